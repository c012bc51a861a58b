#pragma once

// How a person reads a tray item off a panel screenshot: where the German flag is (a red band
// with a gold band below and a dark band above), whether its dark stripe stands out from the
// bar, what else is drawn on the icon (a badge or a number), what is drawn beside it (a label)
// and how many green dots there are.

#include <string>
#include <vector>

#include <QImage>
#include <QRect>

namespace tobrel::shots {

struct Pixel {
    int r, g, b;
};

Pixel at(const QImage& image, int x, int y);
int distance(Pixel a, Pixel b);  // the sum of the channels' differences
// The most common colour of the region: the bar behind the items.
Pixel background(const QImage& image, const QRect& region);
std::string rect(const QRect& r);  // [x,y,width,height]

struct ItemReading {
    std::vector<QRect> flags;   // every flag found in the region
    Pixel background{0, 0, 0};  // the item's own: the commonest colour around the first flag
    // The rest is of the first flag only, and empty without one.
    QRect icon;            // the flag and the ink touching it
    bool topEdge = false;  // the flag's dark stripe stands off the bar (or has an outline)
    int onIcon = 0;        // pixels of the icon that are neither flag nor outline
    QRect label;           // ink beside the icon, starting at most labelGap pixels right of it
    int labelPixels = 0;
    int greenDots = 0;  // in the icon and the label
    QRect item;         // icon and label together

    double onIconFraction() const {
        return icon.isEmpty() ? 0 : static_cast<double>(onIcon) / (icon.width() * icon.height());
    }
};

ItemReading readItem(const QImage& image, const QRect& region, int labelGap);

// Pixels changed between two screenshots around the item of `reading` (read off `image`): the
// icon and where a label would be.
int changedAround(const QImage& image, const QImage& reference, const QRect& region,
                  const ItemReading& reading);

}  // namespace tobrel::shots
