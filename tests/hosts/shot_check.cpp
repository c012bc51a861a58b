// Reads one region of a panel screenshot the way a person looks at a tray item: where the German
// flag is (a red band with a gold band below and a dark band above), whether its dark stripe
// stands out from the bar, what else is drawn on the icon (a badge or a number) and what is
// drawn beside it (a label), and how many green dots there are. Prints JSON; the host scripts
// judge it. With a reference screenshot it also counts the pixels of the item that changed.
//
// Usage: tobrel_shot_check IMAGE X,Y,W,H LABEL_GAP [REFERENCE]
//        (a label starts at most LABEL_GAP pixels right of the icon)
//        tobrel_shot_check --diff IMAGE OTHER [X,Y,W,H[;X,Y,W,H…]]   (where they differ,
//                                                              outside the rectangles)
//        tobrel_shot_check --diff-inside IMAGE OTHER X,Y,W,H   (where they differ inside it)
//        tobrel_shot_check --lines IMAGE X,Y,W,H   (the text lines of a menu there)

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include <QImage>
#include <QRect>
#include <QRegion>
#include <QString>
#include <QStringList>

#include "tests/hosts/shot_reading.h"

using namespace tobrel::shots;

namespace {

// Where two screenshots differ: the bounding box and the number of pixels, leaving out the
// rectangles `rectangles` (X,Y,W,H, several separated by ';') when given, or only inside them
// with `inside`.
int diff(const char* first, const char* second, const char* rectangles, bool inside = false) {
    QRegion chosen;
    if (rectangles) {
        for (const QString& one : QString::fromLocal8Bit(rectangles).split(';')) {
            const QStringList n = one.split(',');
            if (n.size() == 4) {
                chosen += QRect(n[0].toInt(), n[1].toInt(), n[2].toInt(), n[3].toInt());
            }
        }
    }
    const QImage a(QString::fromLocal8Bit(first));
    const QImage b(QString::fromLocal8Bit(second));
    if (a.isNull() || b.isNull() || a.size() != b.size()) {
        std::fprintf(stderr, "cannot compare %s and %s\n", first, second);
        return 2;
    }
    QRect box;
    int changed = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (chosen.contains(QPoint(x, y)) == inside &&
                distance(at(a, x, y), at(b, x, y)) > 60) {
                ++changed;
                box = box.united(QRect(x, y, 1, 1));
            }
        }
    }
    std::printf("{\"changed\":%d,\"box\":%s}\n", changed,
                box.isValid() ? rect(box).c_str() : "null");
    return 0;
}

// The text lines of a menu: bands of rows with ink, as [top, bottom] pairs; separators (one or
// two rows) are left out.
int lines(const char* file, const char* where) {
    const QImage image(QString::fromLocal8Bit(file));
    const QStringList numbers = QString::fromLocal8Bit(where).split(',');
    if (image.isNull() || numbers.size() != 4) {
        std::fprintf(stderr, "cannot read %s or the region %s\n", file, where);
        return 2;
    }
    const QRect area =
        QRect(numbers[0].toInt(), numbers[1].toInt(), numbers[2].toInt(), numbers[3].toInt())
            .intersected(image.rect());
    // Inside the menu's frame: its own border and shadow are no text.
    QRect inner = area.adjusted(4, 2, -4, -2);
    const Pixel paper = background(image, inner);
    // A compositor's shadow around the menu, or the wallpaper beside it, is in the area too:
    // only the columns and rows that are mostly paper are the menu.
    const auto paperly = [&](int x, int y) { return distance(at(image, x, y), paper) < 30; };
    QRect menu;
    for (int x = inner.left(); x <= inner.right(); ++x) {
        int plain = 0;
        for (int y = inner.top(); y <= inner.bottom(); ++y) {
            plain += paperly(x, y) ? 1 : 0;
        }
        if (plain * 2 >= inner.height()) {
            menu = menu.united(QRect(x, inner.top(), 1, inner.height()));
        }
    }
    QRect rows;
    for (int y = menu.top(); menu.isValid() && y <= menu.bottom(); ++y) {
        int plain = 0;
        for (int x = menu.left(); x <= menu.right(); ++x) {
            plain += paperly(x, y) ? 1 : 0;
        }
        if (plain * 2 >= menu.width()) {
            rows = rows.united(QRect(menu.left(), y, menu.width(), 1));
        }
    }
    inner = rows.isValid() ? rows.adjusted(2, 0, -2, 0) : inner;
    std::string out = "[";
    int top = -1;
    for (int y = inner.top(); y <= inner.bottom() + 1; ++y) {
        int row = 0;
        for (int x = inner.left(); y <= inner.bottom() && x <= inner.right(); ++x) {
            row += distance(at(image, x, y), paper) > 90 ? 1 : 0;
        }
        if (y <= inner.bottom() && row > 0) {
            top = top < 0 ? y : top;
        } else if (top >= 0) {
            if (y - top >= 5) {
                out += (out.size() > 1 ? "," : "") + std::string("[") + std::to_string(top) + "," +
                       std::to_string(y - 1) + "]";
            }
            top = -1;
        }
    }
    std::printf("%s]\n", out.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if ((argc == 4 || argc == 5) && std::string(argv[1]) == "--diff") {
        return diff(argv[2], argv[3], argc == 5 ? argv[4] : nullptr);
    }
    if (argc == 5 && std::string(argv[1]) == "--diff-inside") {
        return diff(argv[2], argv[3], argv[4], true);
    }
    if (argc == 4 && std::string(argv[1]) == "--lines") {
        return lines(argv[2], argv[3]);
    }
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s IMAGE X,Y,W,H LABEL_GAP [REFERENCE]\n", argv[0]);
        return 2;
    }
    const QImage image(QString::fromLocal8Bit(argv[1]));
    const QStringList numbers = QString::fromLocal8Bit(argv[2]).split(',');
    if (image.isNull() || numbers.size() != 4) {
        std::fprintf(stderr, "cannot read %s or the region %s\n", argv[1], argv[2]);
        return 2;
    }
    const QRect region =
        QRect(numbers[0].toInt(), numbers[1].toInt(), numbers[2].toInt(), numbers[3].toInt())
            .intersected(image.rect());
    const ItemReading reading = readItem(image, region, std::atoi(argv[3]));
    std::ostringstream out;
    const Pixel bar = reading.background;
    out << "{\"background\":[" << bar.r << "," << bar.g << "," << bar.b << "],\"flags\":[";
    for (size_t i = 0; i < reading.flags.size(); ++i) {
        out << (i ? "," : "") << rect(reading.flags[i]);
    }
    out << "]";
    if (!reading.flags.empty()) {
        out << ",\"icon\":" << rect(reading.icon)
            << ",\"top_edge\":" << (reading.topEdge ? "true" : "false")
            << ",\"on_icon\":" << reading.onIcon
            << ",\"on_icon_fraction\":" << reading.onIconFraction()
            << ",\"label\":" << (reading.label.isValid() ? rect(reading.label) : "null")
            << ",\"label_pixels\":" << reading.labelPixels
            << ",\"green_dots\":" << reading.greenDots << ",\"item\":" << rect(reading.item);
        if (argc > 4) {
            out << ",\"changed\":"
                << changedAround(image, QImage(QString::fromLocal8Bit(argv[4])), region, reading);
        }
    }
    out << "}\n";
    std::fputs(out.str().c_str(), stdout);
    return 0;
}
