// Compares the icon a panel drew, in a screenshot, with the program's own rendering at the size
// the panel uses, for the host scripts. The title is the loopback services' Germany with the
// indicator the program reports over D-Bus; the rendering is the program's own (the icon library
// the tray item draws with), laid on the colour around the item. Prints JSON; writes the crop,
// the rendering and both side by side at 8× for a person to look at.
//
// Usage: tobrel_icon_match IMAGE X,Y,W,H SIZE STYLE INDICATOR HOST OUT_PREFIX
//          STYLE      latency, color or emoji (the menu's Задержка, Цвет, Эмодзи)
//          INDICATOR  the program's Indicator property, separator included
//          HOST       label (the host draws a label beside the icon) or nolabel
//        tobrel_icon_match --glyphs IMAGE X,Y,W,H R,G,B   (the glyphs of a label there, and
//                                                     how many of its pixels are coloured)

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QString>
#include <QStringList>

#include "platform/icon/plate_lettering.h"
#include "platform/icon/title_icon.h"
#include "tests/hosts/icon_match.h"
#include "tests/hosts/shot_reading.h"

using namespace tobrel;
using namespace tobrel::shots;

namespace {

constexpr const char* germany = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";
constexpr std::string_view thinSpace = "\xE2\x80\x89";

bool parseRect(const char* text, QRect* out) {
    const QStringList n = QString::fromLocal8Bit(text).split(',');
    if (n.size() != 4) {
        return false;
    }
    *out = QRect(n[0].toInt(), n[1].toInt(), n[2].toInt(), n[3].toInt());
    return true;
}

// The indicator as the program builds it for its style: the latency style's digits are a number,
// its dots the placeholder; the other styles' texts are glyphs.
std::optional<TitleIndicator> indicatorOf(const std::string& style, std::string shown) {
    TitleIndicator indicator;
    if (shown.starts_with(thinSpace)) {
        indicator.separator = std::string(thinSpace);
    } else if (shown.starts_with(' ')) {
        indicator.separator = " ";
    }
    indicator.text = shown.substr(indicator.separator.size());
    const bool digits = !indicator.text.empty() &&
                        indicator.text.find_first_not_of("0123456789") == std::string::npos;
    if (indicator.text.empty()) {
        indicator.kind = TitleIndicator::Kind::none;
    } else if (style == "latency") {
        indicator.kind = digits ? TitleIndicator::Kind::number : TitleIndicator::Kind::placeholder;
    } else if (style == "color" || style == "emoji") {
        indicator.kind = TitleIndicator::Kind::glyph;
    } else {
        return std::nullopt;
    }
    return indicator;
}

std::string json(const QString& text) {
    std::string out = "\"";
    for (const char c : text.toStdString()) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

std::string colour(Pixel p) {
    return "[" + std::to_string(p.r) + "," + std::to_string(p.g) + "," + std::to_string(p.b) + "]";
}

// The crop and the rendering side by side, each 8×, for a person to compare.
QImage sideBySide(const QImage& crop, const QImage& wanted) {
    constexpr int zoom = 8;
    const QSize one = crop.size() * zoom;
    QImage out(one.width() * 2 + 4, one.height(), QImage::Format_RGB32);
    out.fill(QColor(128, 128, 128));
    QPainter painter(&out);
    painter.drawImage(0, 0, crop.scaled(one, Qt::IgnoreAspectRatio, Qt::FastTransformation));
    painter.drawImage(one.width() + 4, 0,
                      wanted.scaled(one, Qt::IgnoreAspectRatio, Qt::FastTransformation));
    return out;
}

int glyphs(int argc, char** argv) {
    QRect area;
    const QStringList rgb = QString::fromLocal8Bit(argc == 5 ? argv[4] : "").split(',');
    const QImage shot(QString::fromLocal8Bit(argv[2]));
    if (argc != 5 || shot.isNull() || !parseRect(argv[3], &area) || rgb.size() != 3) {
        std::fprintf(stderr, "usage: %s --glyphs IMAGE X,Y,W,H R,G,B\n", argv[0]);
        return 2;
    }
    const Pixel bar{rgb[0].toInt(), rgb[1].toInt(), rgb[2].toInt()};
    // Coloured pixels: a colour emoji's, where a font's text is grey.
    int coloured = 0;
    const QRect inside = area.intersected(shot.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const Pixel p = at(shot, x, y);
            coloured += std::max({p.r, p.g, p.b}) - std::min({p.r, p.g, p.b}) > 80 ? 1 : 0;
        }
    }
    std::printf("{\"runs\":%d,\"coloured\":%d}\n", glyphRuns(shot, area, bar), coloured);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");  // drawing only
    QGuiApplication app(argc, argv);
    if (argc >= 2 && std::string(argv[1]) == "--glyphs") {
        return glyphs(argc, argv);
    }
    QRect region;
    const int size = argc == 8 ? std::atoi(argv[3]) : 0;
    const std::string hostArg = argc == 8 ? argv[6] : "";
    const auto indicator = argc == 8 ? indicatorOf(argv[4], argv[5]) : std::nullopt;
    const QImage shot(QString::fromLocal8Bit(argc == 8 ? argv[1] : ""));
    if (argc != 8 || shot.isNull() || !parseRect(argv[2], &region) || size < 8 || size > 256 ||
        !indicator || (hostArg != "label" && hostArg != "nolabel")) {
        std::fprintf(stderr,
                     "usage: %s IMAGE X,Y,W,H SIZE latency|color|emoji INDICATOR label|nolabel "
                     "OUT_PREFIX\n",
                     argv[0]);
        return 2;
    }
    region = region.intersected(shot.rect());
    const LabelHost host = hostArg == "label" ? LabelHost::drawsLabel : LabelHost::drawsNoLabel;
    const TitlePresentation presentation = presentTitle(StatusTitle{germany, *indicator}, host);
    const QImage icon = renderTitleIcon(presentation, size);

    // Every placement whose square holds the middle of the flag found; all of the panel when
    // none is found (the host drew something else: the error says how far off it is).
    const ItemReading reading = readItem(shot, region, 8);
    QRect corners = region;
    if (!reading.flags.empty()) {
        const QPoint middle = reading.flags.front().center();
        corners = QRect(middle.x() - size + 1, middle.y() - size + 1, size, size);
    }
    const IconMatch match = bestMatch(shot, icon, corners, reading.background);
    const ItemReading drawnFlag = readItem(match.crop, match.crop.rect(), 0);
    const ItemReading wantedFlag = readItem(match.wanted, match.wanted.rect(), 0);
    const auto flagWidth = [](const ItemReading& r) {
        return r.flags.empty() ? 0 : r.flags.front().width();
    };

    const QString prefix = QString::fromLocal8Bit(argv[7]);
    match.crop.save(prefix + QStringLiteral("-crop.png"));
    match.wanted.save(prefix + QStringLiteral("-wanted.png"));
    sideBySide(match.crop, match.wanted).save(prefix + QStringLiteral("-zoom.png"));

    // What the plate says at this size: the number, or the short form it becomes where the
    // number does not fit; the glyph itself for the dot and the emoji.
    QString lettered = presentation.badge;
    if (const auto plate = letterPlate(presentation.badge.toStdU32String(), size)) {
        lettered = QString::fromStdU32String(plate->text);
    }

    std::ostringstream out;
    out << "{\"rmse\":" << match.rmse
        << ",\"sharp\":" << (match.rmse <= sharpIconRmse ? "true" : "false") << ",\"at\":["
        << match.at.x() << "," << match.at.y() << "," << size << "," << size
        << "],\"background\":" << colour(reading.background)
        << ",\"flag_found\":" << (reading.flags.empty() ? "false" : "true") << ",\"flag_width\":["
        << flagWidth(drawnFlag) << "," << flagWidth(wantedFlag)
        << "],\"badge\":" << json(presentation.badge) << ",\"lettered\":" << json(lettered)
        << ",\"label\":" << json(presentation.label) << "}\n";
    std::fputs(out.str().c_str(), stdout);
    return 0;
}
