#include "platform/icon/title_icon.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <optional>
#include <string>

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>

#include "platform/icon/plate_lettering.h"

namespace tobrel {

namespace {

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

// Without a source of its own, a title is drawn at every size from the same two glyphs (the
// flag and the badge), and the next title mostly keeps the flag: the last few crops are kept.
QImage recentGlyph(const QString& text) {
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
    slot = Crop{text, drawGlyphWithFont(text)};
    return slot.image;
}

QImage glyphFor(const QString& text, GlyphSource* source) {
    return source != nullptr ? source->glyph(text) : recentGlyph(text);
}

// `glyph` scaled to fit `box` (kept in proportion) at a whole-pixel size and place: an area
// average from the large crop, so that a 16 px flag keeps its stripes instead of the moiré a
// sampling transform leaves, and no edge falls between two pixels.
void drawFitted(QPainter& painter, const QImage& glyph, const QRect& box,
                Qt::Alignment alignment = {}) {
    if (glyph.isNull() || box.width() < 1 || box.height() < 1) {
        return;
    }
    QSize fitted = glyph.size().scaled(box.size(), Qt::KeepAspectRatio);
    fitted = fitted.expandedTo(QSize(1, 1));
    int x = box.left() + (box.width() - fitted.width()) / 2;
    int y = box.top() + (box.height() - fitted.height()) / 2;
    if (alignment & Qt::AlignLeft) {
        x = box.left();
    }
    if (alignment & Qt::AlignRight) {
        x = box.right() + 1 - fitted.width();
    }
    if (alignment & Qt::AlignTop) {
        y = box.top();
    }
    if (alignment & Qt::AlignBottom) {
        y = box.bottom() + 1 - fitted.height();
    }
    painter.drawImage(QPoint(x, y),
                      glyph.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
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

std::u32string toUcs4(const QString& text) {
    std::u32string out;
    for (uint c : text.left(64).toUcs4()) {
        out.push_back(static_cast<char32_t>(c));
    }
    return out;
}

const QColor plateColour(24, 24, 24);

// The latency number, or the "no measurement" dots, in the program's own pixel digits on a dark
// plate across the bottom of `image` (a transparent square of `size`); returns the plate's
// height so the flag can go above it. Every edge of the ink borders plate, whatever colour the
// panel is.
int drawPlate(QImage& image, const QString& badge, int size) {
    const std::optional<PlateLettering> lettering = letterPlate(toUcs4(badge), size);
    if (!lettering) {
        return 0;
    }
    const int pad = lettering->scale;
    const int plateHeight = lettering->height + 2 * pad;
    const int top = size - plateHeight;
    const int left = (size - lettering->width) / 2;
    {
        // Rounded only as far as the plate reaches past the lettering: the plate pixels next to
        // the ink stay fully dark.
        const double radius = std::min(std::max(1.5, size / 10.0), static_cast<double>(left));
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(plateColour);
        painter.drawRoundedRect(QRectF(0, top, size, plateHeight), radius, radius);
    }
    // The ink is whole pixels: set straight into the lines (a painter's fillRect per pixel was
    // most of the drawing of a new number).
    for (int y = 0; y < lettering->height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(top + pad + y));
        for (int x = 0; x < lettering->width; ++x) {
            if (lettering->inkAt(x, y)) {
                line[left + x] = qRgba(255, 255, 255, 255);
            }
        }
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
    const QImage argb = glyph.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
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

// The flag fitted in `box` (less a pixel all round for its shade), with its shade, on a layer
// of its own so that the shade follows its outline and nothing else. Every number of a title is
// drawn on the same few layers (one per size and box), so the last ones are kept: a new number
// then costs its plate alone.
QImage flagLayer(const QString& flag, GlyphSource* glyphs, int size, const QRect& box,
                 Qt::Alignment alignment) {
    struct Layer {
        std::size_t source = 0;
        QString flag;
        QRect box;
        int alignment = 0;
        QImage image;
    };
    thread_local std::array<Layer, 24> layers;
    thread_local std::size_t next = 0;
    const int align = static_cast<int>(alignment);
    const std::size_t source = glyphs != nullptr ? glyphs->identity() : 0;
    for (const Layer& layer : layers) {
        if (!layer.image.isNull() && layer.source == source && layer.image.width() == size &&
            layer.box == box && layer.alignment == align && layer.flag == flag) {
            return layer.image;
        }
    }
    QImage fitted = transparentSquare(size);
    {
        QPainter layer(&fitted);
        drawFitted(layer, glyphFor(flag, glyphs), box.adjusted(1, 1, -1, -1), alignment);
    }
    QImage shaded = transparentSquare(size);
    {
        QPainter painter(&shaded);
        drawWithShade(painter, fitted);
    }
    layers[next] = Layer{source, flag, box, align, shaded};
    next = (next + 1) % layers.size();
    return shaded;
}

void drawFlag(QPainter& painter, const QString& flag, GlyphSource* glyphs, int size,
              const QRect& box, Qt::Alignment alignment = {}) {
    painter.drawImage(0, 0, flagLayer(flag, glyphs, size, box, alignment));
}

// A disc of the dot's colour in the corner, well under half the icon, ringed dark so a white or
// yellow dot shows on a light bar.
void drawDot(QPainter& painter, const QImage& dotGlyph, int size) {
    const double d = std::max(7.0, std::round(size * 0.44));
    const QRectF disc(size - d, size - d, d, d);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(40, 40, 40), std::max(1.0, std::round(size / 20.0))));
    painter.setBrush(inkColour(dotGlyph));
    const double inset = painter.pen().widthF() / 2;
    painter.drawEllipse(disc.adjusted(inset, inset, -inset, -inset));
    painter.restore();
}

// The emoji in the bottom-right corner, as large as it can be while the flag stays a flag,
// with a light halo that keeps it apart from the flag.
void drawEmoji(QPainter& painter, const QImage& emoji, int size) {
    if (emoji.isNull()) {
        return;
    }
    const int badge = static_cast<int>(std::ceil(size * (size <= 24 ? 0.62 : 0.56)));
    QImage emojiLayer = transparentSquare(size);
    {
        QPainter layer(&emojiLayer);
        drawFitted(layer, emoji, QRect(size - badge, size - badge, badge, badge),
                   Qt::AlignRight | Qt::AlignBottom);
    }
    drawWithShade(painter, emojiLayer, 240);
}

}  // namespace

GlyphSource::GlyphSource() {
    static std::atomic<std::size_t> sources{0};
    identity_ = ++sources;
}

QImage drawGlyphWithFont(const QString& text) {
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
    // Not premultiplied, so that a crop kept as a PNG comes back pixel for pixel.
    return image.copy(QRect(QPoint(left, top), QPoint(right, bottom)))
        .convertToFormat(QImage::Format_ARGB32);
}

QString flagToDraw(const QString& flag) {
    return isOneFlag(flag) ? flag : whiteFlag();
}

std::size_t glyphTextDrawn() {
    return glyphTextCount;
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
    if (host == LabelHost::drawsNoLabel) {
        shown.badge = fromUtf8(indicator.text);
        shown.badgeKind = indicator.kind;
    } else {
        shown.label = fromUtf8(indicator.text);
    }
    return shown;
}

QImage renderTitleIcon(const TitlePresentation& title, int size, GlyphSource* glyphs) {
    QImage image = transparentSquare(size);
    const QString flag = flagToDraw(title.flag);
    QPainter painter(&image);
    const QRect whole(0, 0, size, size);

    if (title.badge.isEmpty()) {
        drawFlag(painter, flag, glyphs, size, whole);
    } else if (title.badgeKind != TitleIndicator::Kind::glyph) {
        // Measure the plate first on a scratch image: the flag takes what is left above it.
        QImage scratch = transparentSquare(size);
        const int plateHeight = drawPlate(scratch, title.badge, size);
        // The flag's shade may reach under the plate: one more row for the flag.
        drawFlag(painter, flag, glyphs, size, QRect(0, 0, size, size - plateHeight + 1));
        painter.drawImage(0, 0, scratch);
    } else if (isDot(title.badge)) {
        drawFlag(painter, flag, glyphs, size, whole);
        drawDot(painter, glyphFor(title.badge, glyphs), size);
    } else {
        // An emoji needs room to be read at 16 px: the flag moves up and left, the emoji takes
        // the bottom-right.
        const int flagBox = static_cast<int>(std::lround(size * 0.9));
        drawFlag(painter, flag, glyphs, size, QRect(0, 0, flagBox, flagBox),
                 Qt::AlignLeft | Qt::AlignTop);
        drawEmoji(painter, glyphFor(title.badge, glyphs), size);
    }
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

}  // namespace tobrel
