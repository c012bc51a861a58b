#include "platform/icon/title_icon.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>

namespace tobrel {

namespace {

constexpr char32_t middleDot = U'\u00B7';

const QString& whiteFlag() {
    static const QString flag = QString::fromUtf8("\U0001F3F3\uFE0F");
    return flag;
}

bool isRegionalIndicator(char32_t c) {
    return c >= U'\U0001F1E6' && c <= U'\U0001F1FF';
}

// One country flag (a pair of regional indicators) or the white flag, nothing more. The length
// is checked first, so a long text is turned down without being looked at.
bool isOneFlag(const QString& text) {
    if (text.size() != 3 && text.size() != 4) {
        return false;
    }
    const QList<uint> points = text.toUcs4();
    if (points.size() == 2 && isRegionalIndicator(points[0]) && isRegionalIndicator(points[1])) {
        return true;
    }
    return text == whiteFlag();
}

thread_local std::size_t glyphTextCount = 0;

// Renders one glyph cluster large and crops it to its visible pixels, so that any emoji font's
// metrics (bitmap strikes, advance wider than the ink) can be fitted into a square afterwards.
// Only ever given one flag or one badge symbol; the canvas is capped all the same.
QImage renderGlyph(const QString& text) {
    glyphTextCount += static_cast<std::size_t>(text.size());
    constexpr int pixelSize = 109;  // the Noto Color Emoji strike is 136 px wide at 109 px
    constexpr int maxWidth = 4 * pixelSize;
    QFont font(QStringLiteral("Noto Color Emoji"));
    font.setPixelSize(pixelSize);
    const QFontMetricsF metrics(font);
    const int width =
        std::min(static_cast<int>(metrics.horizontalAdvance(text)) + pixelSize, maxWidth);
    const QSize canvas(width, static_cast<int>(metrics.height()) + pixelSize / 2);
    QImage image(canvas, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QPointF(pixelSize / 2.0, metrics.ascent() + pixelSize / 4.0), text);
    }
    int left = image.width();
    int right = -1;
    int top = image.height();
    int bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) != 0) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    if (right < 0) {
        return {};
    }
    return image.copy(QRect(QPoint(left, top), QPoint(right, bottom)));
}

// A title is drawn at five sizes from the same two glyphs (the flag and the badge), and the next
// title mostly keeps the flag: the last few crops are kept.
QImage glyph(const QString& text) {
    struct Crop {
        QString text;
        QImage image;
    };
    thread_local std::array<Crop, 3> recent;
    thread_local std::size_t next = 0;
    for (const Crop& crop : recent) {
        if (!crop.text.isNull() && crop.text == text) {
            return crop.image;
        }
    }
    Crop& slot = recent[next];
    next = (next + 1) % recent.size();
    slot = Crop{text, renderGlyph(text)};
    return slot.image;
}

// Where `glyph` lands when scaled to fit `box`, keeping its aspect ratio; centred unless
// `alignment` says otherwise.
QRectF fittedRect(const QImage& glyph, const QRectF& box, Qt::Alignment alignment = {}) {
    const QSizeF fitted = QSizeF(glyph.size()).scaled(box.size(), Qt::KeepAspectRatio);
    double x = box.center().x() - fitted.width() / 2;
    double y = box.center().y() - fitted.height() / 2;
    if (alignment & Qt::AlignLeft) {
        x = box.left();
    }
    if (alignment & Qt::AlignRight) {
        x = box.right() - fitted.width();
    }
    if (alignment & Qt::AlignTop) {
        y = box.top();
    }
    if (alignment & Qt::AlignBottom) {
        y = box.bottom() - fitted.height();
    }
    return QRectF(QPointF(x, y), fitted);
}

// A line one pixel wide around whatever `layer` holds, under it. Mid grey (the default) stands
// apart from a black bar and from a white one, so a black stripe or a white field keeps its edge.
void drawWithShade(QPainter& painter, const QImage& layer, int grey = 128) {
    const int w = layer.width();
    const int h = layer.height();
    QImage shade(layer.size(), QImage::Format_ARGB32_Premultiplied);
    shade.fill(Qt::transparent);
    for (int y = 0; y < h; ++y) {
        auto* out = reinterpret_cast<QRgb*>(shade.scanLine(y));
        for (int x = 0; x < w; ++x) {
            int alpha = 0;
            for (int dy = -1; dy <= 1; ++dy) {
                const int yy = y + dy;
                if (yy < 0 || yy >= h) {
                    continue;
                }
                const auto* in = reinterpret_cast<const QRgb*>(layer.constScanLine(yy));
                for (int dx = -1; dx <= 1; ++dx) {
                    const int xx = x + dx;
                    if (xx >= 0 && xx < w) {
                        alpha = std::max(alpha, qAlpha(in[xx]));
                    }
                }
            }
            const int a = alpha * 220 / 255;
            out[x] = qRgba(grey * a / 255, grey * a / 255, grey * a / 255, a);
        }
    }
    painter.drawImage(0, 0, shade);
    painter.drawImage(0, 0, layer);
}

QImage transparentSquare(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// Pixel digits: crisp at 16 px where any outline font blurs into grey. Rows top to bottom, '#'
// is ink. Three faces of increasing size, scaled by whole pixels for larger icons.
struct Glyph {
    char32_t c;
    std::array<std::string_view, 7> rows;
};

struct Face {
    int height;
    std::span<const Glyph> glyphs;
};

constexpr Glyph small[] = {
    {U'0', {"###", "#.#", "#.#", "#.#", "###"}}, {U'1', {".#.", "##.", ".#.", ".#.", "###"}},
    {U'2', {"###", "..#", "###", "#..", "###"}}, {U'3', {"###", "..#", ".##", "..#", "###"}},
    {U'4', {"#.#", "#.#", "###", "..#", "..#"}}, {U'5', {"###", "#..", "###", "..#", "###"}},
    {U'6', {"###", "#..", "###", "#.#", "###"}}, {U'7', {"###", "..#", "..#", ".#.", ".#."}},
    {U'8', {"###", "#.#", "###", "#.#", "###"}}, {U'9', {"###", "#.#", "###", "..#", "###"}},
    {U'k', {"#..", "#.#", "##.", "#.#", "#.#"}}, {U'-', {"..", "..", "##", "..", ".."}},
    {U'.', {".", ".", ".", ".", "#"}},           {middleDot, {".", ".", "#", ".", "."}},
};

constexpr Glyph narrow[] = {
    {U'0', {".##.", "#..#", "#..#", "#..#", "#..#", "#..#", ".##."}},
    {U'1', {"..#.", ".##.", "..#.", "..#.", "..#.", "..#.", ".###"}},
    {U'2', {".##.", "#..#", "...#", "..#.", ".#..", "#...", "####"}},
    {U'3', {"###.", "...#", "...#", ".##.", "...#", "...#", "###."}},
    {U'4', {"#..#", "#..#", "#..#", "####", "...#", "...#", "...#"}},
    {U'5', {"####", "#...", "###.", "...#", "...#", "#..#", ".##."}},
    {U'6', {".##.", "#...", "#...", "###.", "#..#", "#..#", ".##."}},
    {U'7', {"####", "...#", "..#.", "..#.", ".#..", ".#..", ".#.."}},
    {U'8', {".##.", "#..#", "#..#", ".##.", "#..#", "#..#", ".##."}},
    {U'9', {".##.", "#..#", "#..#", ".###", "...#", "...#", ".##."}},
    {U'k', {"#...", "#...", "#..#", "#.#.", "##..", "#.#.", "#..#"}},
    {U'-', {"...", "...", "...", "###", "...", "...", "..."}},
    {U'.', {"..", "..", "..", "..", "..", "##", "##"}},
    {middleDot, {"..", "..", "##", "##", "..", "..", ".."}},
};

constexpr Glyph wide[] = {
    {U'0', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {U'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {U'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
    {U'3', {"#####", "...#.", "..#..", "...#.", "....#", "#...#", ".###."}},
    {U'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
    {U'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}},
    {U'6', {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."}},
    {U'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
    {U'8', {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}},
    {U'9', {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."}},
    {U'k', {"#....", "#....", "#..#.", "#.#..", "##...", "#.#..", "#..#."}},
    {U'-', {"....", "....", "....", "####", "....", "....", "...."}},
    {U'.', {"..", "..", "..", "..", "..", "##", "##"}},
    {middleDot, {"..", "..", "##", "##", "..", "..", ".."}},
};

constexpr Face smallFace{5, small};
constexpr Face narrowFace{7, narrow};
constexpr Face wideFace{7, wide};

const Glyph* findGlyph(const Face& face, char32_t c) {
    for (const Glyph& g : face.glyphs) {
        if (g.c == c) {
            return &g;
        }
    }
    return nullptr;
}

struct Lettering {
    const Face* face;
    int scale;
    int width;   // ink, glyphs and the gaps between them
    int height;  // ink
};

int textWidth(const Face& face, const std::u32string& text, int scale) {
    int width = 0;
    for (char32_t c : text) {
        const Glyph* g = findGlyph(face, c);
        width += static_cast<int>(g ? g->rows[0].size() : 0) * scale;
    }
    return width + static_cast<int>(text.size() > 0 ? text.size() - 1 : 0) * scale;
}

// The largest face and whole-pixel scale whose lettering fits `width` × `height`.
std::optional<Lettering> chooseLettering(const std::u32string& text, int width, int height) {
    std::optional<Lettering> best;
    for (const Face* face : {&smallFace, &narrowFace, &wideFace}) {
        for (int scale = 1; face->height * scale <= height; ++scale) {
            const int w = textWidth(*face, text, scale);
            if (w > width) {
                break;
            }
            const int h = face->height * scale;
            if (!best || h > best->height || (h == best->height && w > best->width)) {
                best = Lettering{face, scale, w, h};
            }
        }
    }
    return best;
}

// What the plate says and in which lettering: the text as given when it fits, a number too long
// for the icon in thousands ("12k" for 12345 ms), otherwise as many leading characters as fit.
struct PlateText {
    std::u32string text;
    Lettering lettering;
};

std::optional<PlateText> fitPlateText(const QString& badge, int size) {
    std::u32string text;
    for (uint c : badge.left(8).toUcs4()) {
        text.push_back(c == u',' ? U'.' : static_cast<char32_t>(c));
    }
    // About a third of the icon: digits of 5 px at 16, 7 px at 22 and 24; the flag keeps the rest.
    const int maxInk = std::max(5, static_cast<int>(std::lround(size * 0.32)));
    // A pixel of plate on either side where there is room; four digits at 16 px need it all.
    const auto choose = [&] {
        auto inside = chooseLettering(text, size - 2, maxInk);
        return inside ? inside : chooseLettering(text, size, maxInk);
    };
    std::optional<Lettering> lettering = choose();
    const bool allDigits =
        std::all_of(text.begin(), text.end(), [](char32_t c) { return c >= U'0' && c <= U'9'; });
    if (!lettering && allDigits && text.size() > 4) {
        text = badge.size() > 6 ? U"999k" : text.substr(0, text.size() - 3) + U"k";
        lettering = choose();
    }
    while (!lettering && text.size() > 1) {
        text.pop_back();
        lettering = choose();
    }
    if (!lettering) {
        return std::nullopt;
    }
    return PlateText{text, *lettering};
}

// The latency number, or the "no measurement" dots, on a dark plate across the bottom of the
// icon; returns the plate's height so the flag can go above it.
int drawPlate(QPainter& painter, const QString& badge, int size) {
    const std::optional<PlateText> fitted = fitPlateText(badge, size);
    if (!fitted) {
        return 0;
    }
    const std::u32string& text = fitted->text;
    const Lettering* lettering = &fitted->lettering;
    const int pad = std::max(1, size / 24);
    const int plateHeight = lettering->height + 2 * pad;
    const QRectF plate(0, size - plateHeight, size, plateHeight);
    // Rounded only as far as the plate reaches past the lettering: the plate pixels next to the
    // ink stay fully dark.
    const int margin = (size - lettering->width) / 2;
    const double radius = std::min(std::max(1.5, size / 10.0), static_cast<double>(margin));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(24, 24, 24));
    painter.drawRoundedRect(plate, radius, radius);
    painter.restore();

    const int scale = lettering->scale;
    int x = margin;
    const int y = size - plateHeight + pad;
    for (char32_t c : text) {
        const Glyph* g = findGlyph(*lettering->face, c);
        if (!g) {
            continue;
        }
        for (int row = 0; row < lettering->face->height; ++row) {
            const std::string_view line = g->rows[static_cast<std::size_t>(row)];
            for (std::size_t col = 0; col < line.size(); ++col) {
                if (line[col] == '#') {
                    painter.fillRect(x + static_cast<int>(col) * scale, y + row * scale, scale,
                                     scale, Qt::white);
                }
            }
        }
        x += static_cast<int>(g->rows[0].size()) * scale + scale;
    }
    return plateHeight;
}

bool isDot(const QString& badge) {
    QList<uint> points = badge.toUcs4();
    if (!points.isEmpty() && points.back() == 0xFE0F) {
        points.removeLast();
    }
    if (points.size() != 1) {
        return false;
    }
    const uint c = points[0];
    return c == 0x26AA || c == 0x26AB || c == 0x1F534 || c == 0x1F535 ||
           (c >= 0x1F7E0 && c <= 0x1F7E4);
}

// The mean colour of a glyph's ink, for drawing a dot emoji as a plain disc that stays round
// and clear at any size.
QColor inkColour(const QImage& glyph) {
    qint64 r = 0;
    qint64 g = 0;
    qint64 b = 0;
    qint64 n = 0;
    for (int y = 0; y < glyph.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(glyph.constScanLine(y));
        for (int x = 0; x < glyph.width(); ++x) {
            if (qAlpha(line[x]) == 255) {
                r += qRed(line[x]);
                g += qGreen(line[x]);
                b += qBlue(line[x]);
                ++n;
            }
        }
    }
    if (n == 0) {
        return Qt::gray;
    }
    return QColor(static_cast<int>(r / n), static_cast<int>(g / n), static_cast<int>(b / n));
}

// The flag fitted in `box`, on a layer of its own so that its shade follows its outline and
// nothing else.
void drawFlag(QPainter& painter, const QImage& flagGlyph, int size, const QRectF& box,
              Qt::Alignment alignment = {}) {
    QImage flagLayer = transparentSquare(size);
    if (!flagGlyph.isNull()) {
        QPainter layer(&flagLayer);
        layer.setRenderHint(QPainter::SmoothPixmapTransform);
        layer.drawImage(fittedRect(flagGlyph, box.adjusted(1, 1, -1, -1), alignment), flagGlyph);
    }
    drawWithShade(painter, flagLayer);
}

// A disc of the dot's colour in the corner, well under half the icon, ringed dark so a white or
// yellow dot shows on a light bar.
void drawDot(QPainter& painter, const QString& dot, int size) {
    const double d = std::max(7.0, std::round(size * 0.42));
    const QRectF disc(size - d, size - d, d, d);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(40, 40, 40), std::max(1.0, size / 24.0)));
    painter.setBrush(inkColour(glyph(dot)));
    const double inset = painter.pen().widthF() / 2;
    painter.drawEllipse(disc.adjusted(inset, inset, -inset, -inset));
}

// The emoji in the bottom-right corner, with a light halo that keeps it apart from the flag.
void drawEmoji(QPainter& painter, const QString& text, int size) {
    const QImage emoji = glyph(text);
    if (emoji.isNull()) {
        return;
    }
    const double badge = std::ceil(size * (size <= 24 ? 0.62 : 0.56));
    QImage emojiLayer = transparentSquare(size);
    {
        QPainter layer(&emojiLayer);
        layer.setRenderHint(QPainter::SmoothPixmapTransform);
        layer.drawImage(fittedRect(emoji, QRectF(size - badge, size - badge, badge, badge),
                                   Qt::AlignRight | Qt::AlignBottom),
                        emoji);
    }
    drawWithShade(painter, emojiLayer, 240);
}

}  // namespace

QString flagToDraw(const QString& flag) {
    return isOneFlag(flag) ? flag : whiteFlag();
}

std::size_t glyphTextDrawn() {
    return glyphTextCount;
}

bool indicatorWantsBadge(const TitleIndicator& indicator) {
    return indicator.kind == TitleIndicator::Kind::glyph && !indicator.text.empty();
}

TitlePresentation presentTitle(const StatusTitle& title, LabelHost host) {
    const auto fromUtf8 = [](const std::string& text) {
        return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    };
    TitlePresentation shown;
    shown.flag = fromUtf8(title.flag);
    shown.fullTitle = fromUtf8(title.oneLine());
    const TitleIndicator& indicator = title.indicator;
    if (indicator.kind == TitleIndicator::Kind::none || indicator.text.empty()) {
        return shown;
    }
    if (host == LabelHost::drawsNoLabel || indicatorWantsBadge(indicator)) {
        shown.badge = fromUtf8(indicator.text);
        shown.badgeKind = indicator.kind;
    } else {
        shown.label = fromUtf8(indicator.text);
    }
    return shown;
}

QImage renderTitleIcon(const TitlePresentation& title, int size) {
    QImage image = transparentSquare(size);
    const QImage flagGlyph = glyph(flagToDraw(title.flag));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF whole(0, 0, size, size);

    if (title.badge.isEmpty()) {
        drawFlag(painter, flagGlyph, size, whole);
    } else if (title.badgeKind != TitleIndicator::Kind::glyph) {
        // Measure the plate first on a scratch image: the flag takes what is left above it.
        QImage scratch = transparentSquare(size);
        int plateHeight = 0;
        {
            QPainter p(&scratch);
            plateHeight = drawPlate(p, title.badge, size);
        }
        // The flag's shade may reach under the plate: one more row for the flag at 16 px.
        drawFlag(painter, flagGlyph, size, QRectF(0, 0, size, size - plateHeight + 1));
        painter.drawImage(0, 0, scratch);
    } else if (isDot(title.badge)) {
        drawFlag(painter, flagGlyph, size, whole);
        drawDot(painter, title.badge, size);
    } else {
        // An emoji needs room to be read at 16 px: the flag moves up and left, the emoji takes
        // the bottom-right.
        drawFlag(painter, flagGlyph, size, QRectF(0, 0, size * 0.9, size * 0.9),
                 Qt::AlignLeft | Qt::AlignTop);
        drawEmoji(painter, title.badge, size);
    }
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

}  // namespace tobrel
