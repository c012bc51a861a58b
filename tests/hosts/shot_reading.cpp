#include "tests/hosts/shot_reading.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>
#include <vector>

namespace tobrel::shots {

Pixel at(const QImage& image, int x, int y) {
    const QRgb c = image.pixel(x, y);
    return {qRed(c), qGreen(c), qBlue(c)};
}

int distance(Pixel a, Pixel b) {
    return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
}

namespace {

bool isRed(Pixel p) {
    return p.r > 150 && p.g < 90 && p.b < 90;
}
bool isGold(Pixel p) {
    return p.r > 200 && p.g > 150 && p.b < 90;
}
bool isDark(Pixel p) {
    return std::max({p.r, p.g, p.b}) < 80;
}
// Black, red, gold and the blends between them along the stripes' edges.
bool isFlagLike(Pixel p) {
    return p.b < 70 && p.g <= p.r * 0.85 + 20;
}
bool isGreen(Pixel p) {
    return p.g > 110 && p.g > p.r + 40 && p.g > p.b + 40;
}

// 8-connected components of the pixels in `area` for which `member` holds.
template <typename Member>
std::vector<QRect> components(const QImage& image, const QRect& area, Member member,
                              std::vector<int>* sizes = nullptr) {
    std::vector<char> seen(static_cast<size_t>(area.width() * area.height()), 0);
    std::vector<QRect> found;
    auto index = [&](int x, int y) {
        return static_cast<size_t>((y - area.top()) * area.width() + (x - area.left()));
    };
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (seen[index(x, y)] || !member(at(image, x, y))) {
                continue;
            }
            QRect box(x, y, 1, 1);
            int size = 0;
            std::vector<QPoint> stack{{x, y}};
            seen[index(x, y)] = 1;
            while (!stack.empty()) {
                const QPoint p = stack.back();
                stack.pop_back();
                ++size;
                box = box.united(QRect(p, QSize(1, 1)));
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        const QPoint q(p.x() + dx, p.y() + dy);
                        if (!area.contains(q) || seen[index(q.x(), q.y())]) {
                            continue;
                        }
                        if (member(at(image, q.x(), q.y()))) {
                            seen[index(q.x(), q.y())] = 1;
                            stack.push_back(q);
                        }
                    }
                }
            }
            found.push_back(box);
            if (sizes) {
                sizes->push_back(size);
            }
        }
    }
    return found;
}

struct Flag {
    QRect box;  // dark, red and gold bands together
    QRect red;
    bool topEdge = false;  // the dark band ends in something lighter above it
};

// Counts the rows above `red` whose pixels across the red band's middle are mostly dark.
int darkRowsAbove(const QImage& image, const QRect& region, const QRect& red, int limit) {
    const int left = red.left() + red.width() / 5;
    const int right = red.right() - red.width() / 5;
    int rows = 0;
    int blend = 0;
    for (int y = red.top() - 1; y >= region.top() && rows + blend < limit; --y) {
        int dark = 0;
        for (int x = left; x <= right; ++x) {
            dark += isDark(at(image, x, y)) ? 1 : 0;
        }
        if (dark * 10 < (right - left + 1) * 6) {
            // The wave blends red into black over a row or two.
            if (rows == 0 && blend < 2) {
                ++blend;
                continue;
            }
            break;
        }
        ++rows;
    }
    return rows == 0 ? 0 : rows + blend;
}

std::vector<Flag> findFlags(const QImage& image, const QRect& region) {
    std::vector<Flag> flags;
    std::vector<int> sizes;
    const auto reds = components(image, region, isRed, &sizes);
    for (size_t i = 0; i < reds.size(); ++i) {
        const QRect blob = reds[i];
        if (blob.width() < 8 || blob.height() < 2 || sizes[i] < blob.width() * 2) {
            continue;
        }
        // The band: the longest run of rows red across a third of the blob. A badge's red
        // (a rocket's flame) joins the blob but not the band.
        int runTop = -1;
        int bestTop = -1;
        int bestHeight = 0;
        for (int y = blob.top(); y <= blob.bottom() + 1; ++y) {
            int row = 0;
            for (int x = blob.left(); y <= blob.bottom() && x <= blob.right(); ++x) {
                row += isRed(at(image, x, y)) ? 1 : 0;
            }
            if (y <= blob.bottom() && row * 3 >= blob.width()) {
                runTop = runTop < 0 ? y : runTop;
            } else if (runTop >= 0) {
                if (y - runTop > bestHeight) {
                    bestTop = runTop;
                    bestHeight = y - runTop;
                }
                runTop = -1;
            }
        }
        if (bestHeight < 2) {
            continue;
        }
        const QRect red(blob.left(), bestTop, blob.width(), bestHeight);
        // Gold directly below, across at least a third of it (a badge may cover the rest).
        const QRect below(red.left(), red.bottom() + 1, red.width(), red.height() + 2);
        const QRect goldArea = below.intersected(region);
        int gold = 0;
        int goldBottom = red.bottom();
        for (int y = goldArea.top(); y <= goldArea.bottom(); ++y) {
            int row = 0;
            for (int x = goldArea.left(); x <= goldArea.right(); ++x) {
                row += isGold(at(image, x, y)) ? 1 : 0;
            }
            if (row * 3 >= red.width()) {
                gold += 1;
                goldBottom = y;
            }
        }
        if (gold * 2 < red.height()) {
            continue;
        }
        const int limit = red.height() * 2;
        const int dark = darkRowsAbove(image, region, red, limit);
        if (dark * 2 < red.height()) {
            continue;
        }
        Flag flag;
        flag.red = red;
        // The edge shows when some row above the red band, the dark stripe or an outline over
        // it, stands off the bar; on a black bar without an outline none does. The two rows
        // next to the red band are left out: the wave blends them.
        const Pixel bar = background(image, region);
        for (int y = red.top() - 3; y >= std::max(region.top(), red.top() - 2 * red.height());
             --y) {
            int distinct = 0;
            const int left = red.left() + red.width() / 5;
            const int right = red.right() - red.width() / 5;
            for (int x = left; x <= right; ++x) {
                distinct += distance(at(image, x, y), bar) > 60 ? 1 : 0;
            }
            if (distinct * 10 >= (right - left + 1) * 6) {
                flag.topEdge = true;
                break;
            }
        }
        // Without an edge the dark band runs into a dark bar; take the red band's height then.
        const bool bandEnds = dark < limit && red.top() - dark > region.top();
        const int top = red.top() - (bandEnds ? dark : red.height());
        flag.box = QRect(QPoint(red.left(), top), QPoint(red.right(), goldBottom));
        flags.push_back(flag);
    }
    return flags;
}

}  // namespace

// The most common colour of the region: the bar behind the items.
Pixel background(const QImage& image, const QRect& region) {
    std::map<QRgb, int> counts;
    for (int y = region.top(); y <= region.bottom(); ++y) {
        for (int x = region.left(); x <= region.right(); ++x) {
            ++counts[image.pixel(x, y) & 0xffffff];
        }
    }
    const auto most = std::max_element(counts.begin(), counts.end(),
                                       [](auto& a, auto& b) { return a.second < b.second; });
    return {qRed(most->first), qGreen(most->first), qBlue(most->first)};
}

std::string rect(const QRect& r) {
    std::ostringstream out;
    out << "[" << r.x() << "," << r.y() << "," << r.width() << "," << r.height() << "]";
    return out.str();
}

ItemReading readItem(const QImage& image, const QRect& region, int labelGap) {
    const std::vector<Flag> flags = findFlags(image, region);
    // The item's own background: the commonest colour a few pixels around the flag (a panel
    // may give the tray a colour of its own); the whole panel's when there is no flag.
    Pixel bar = background(image, region);
    if (!flags.empty()) {
        const QRect& box = flags.front().box;
        std::map<QRgb, int> counts;
        const QRect outer = box.adjusted(-7, -7, 7, 7).intersected(region);
        const QRect near = box.adjusted(-3, -3, 3, 3);
        for (int y = outer.top(); y <= outer.bottom(); ++y) {
            for (int x = outer.left(); x <= outer.right(); ++x) {
                if (!near.contains(x, y)) {
                    ++counts[image.pixel(x, y) & 0xffffff];
                }
            }
        }
        if (!counts.empty()) {
            const auto most = std::max_element(
                counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; });
            bar = {qRed(most->first), qGreen(most->first), qBlue(most->first)};
        }
    }
    const auto ink = [&](Pixel p) { return distance(p, bar) > 90; };

    ItemReading reading;
    reading.background = bar;
    for (const Flag& flag : flags) {
        reading.flags.push_back(flag.box);
    }
    if (!flags.empty()) {
        const Flag& flag = flags.front();
        // The icon: the ink touching the flag (a number's pill or a badge drawn on or beside the
        // flag belongs to it; a label the host draws keeps a gap), below it and at most half a
        // flag further right (more when a badge hides part of it), where badges go.
        // A badge over the flag's right part hides that part from the bands; the flag is about
        // 1.6 times as wide as high.
        const int hidden = std::max(0, flag.box.height() * 16 / 10 - flag.box.width());
        const QRect window = flag.box
                                 .adjusted(-3, -flag.box.height() / 2,
                                           flag.box.width() / 2 + hidden, flag.box.height())
                                 .intersected(region);
        std::vector<char> member(static_cast<size_t>(window.width() * window.height()), 0);
        auto slot = [&](int x, int y) -> char& {
            return member[static_cast<size_t>((y - window.top()) * window.width() +
                                              (x - window.left()))];
        };
        std::vector<QPoint> stack;
        for (int y = flag.red.top(); y <= flag.red.bottom(); ++y) {
            for (int x = flag.red.left(); x <= flag.red.right(); ++x) {
                if (window.contains(x, y) && isRed(at(image, x, y)) && !slot(x, y)) {
                    slot(x, y) = 1;
                    stack.emplace_back(x, y);
                }
            }
        }
        // The two rows under the flag join it too: on a mid-grey bar the flag's blended edge
        // and its shade there are neither ink nor flag, and would cut a number's plate off the
        // icon.
        const QRect joined = flag.box.adjusted(0, 0, 0, 2);
        QRect icon = flag.box;
        while (!stack.empty()) {
            const QPoint p = stack.back();
            stack.pop_back();
            icon = icon.united(QRect(p, QSize(1, 1)));
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const QPoint q(p.x() + dx, p.y() + dy);
                    if (window.contains(q) && !slot(q.x(), q.y()) &&
                        (ink(at(image, q.x(), q.y())) || joined.contains(q))) {
                        slot(q.x(), q.y()) = 1;
                        stack.push_back(q);
                    }
                }
            }
        }
        // On the icon, besides the flag: what lies outside the flag (two pixels off its edge,
        // where an outline or the wave's blending lies; four for grey, where an outline's shade
        // lies), what inside it is neither flag colour (a badge over it), and coloured pixels on
        // its edge (a badge's rim, not a grey outline).
        const QRect inner = flag.box.adjusted(2, 2, -2, -2);
        const QRect ring = flag.box.adjusted(-2, -2, 2, 2);
        const QRect shade = flag.box.adjusted(-4, -4, 4, 4);
        int onIcon = 0;
        for (int y = window.top(); y <= window.bottom(); ++y) {
            for (int x = window.left(); x <= window.right(); ++x) {
                if (!slot(x, y)) {
                    continue;
                }
                const Pixel p = at(image, x, y);
                // Coloured, and not of the flag's reds and golds blended with an outline.
                const bool saturated = std::max({p.r, p.g, p.b}) - std::min({p.r, p.g, p.b}) > 60 &&
                                       !(p.r >= p.g && p.g >= p.b - 10);
                if ((!ring.contains(x, y) && ink(p) && (saturated || !shade.contains(x, y))) ||
                    (ink(p) && !isFlagLike(p) && (inner.contains(x, y) || saturated))) {
                    ++onIcon;
                }
            }
        }
        // Beside the icon, level with it: the ink that starts within labelGap pixels (the next
        // item starts further off), up to the first gap of ten empty columns.
        const int rowsTop = std::max(region.top(), icon.top() - 2);
        const int rowsBottom = std::min(region.bottom(), icon.bottom() + 2);
        QRect label;
        int labelPixels = 0;
        int empty = 0;
        for (int x = icon.right() + 2; x <= region.right(); ++x) {
            int column = 0;
            for (int y = rowsTop; y <= rowsBottom; ++y) {
                const bool ofIcon = window.contains(x, y) && slot(x, y);
                if (!ofIcon && ink(at(image, x, y))) {
                    ++column;
                    label = label.united(QRect(x, y, 1, 1));
                }
            }
            labelPixels += column;
            empty = column || labelPixels == 0 ? 0 : empty + 1;
            if (empty >= 10 || (labelPixels == 0 && x > icon.right() + labelGap)) {
                break;
            }
        }
        const QRect item = label.isValid() ? icon.united(label) : icon;
        std::vector<int> greenSizes;
        const auto greens = components(image, item, isGreen, &greenSizes);
        int greenDots = 0;
        for (size_t i = 0; i < greens.size(); ++i) {
            greenDots += greenSizes[i] >= 4 ? 1 : 0;
        }
        reading.icon = icon;
        reading.topEdge = flag.topEdge;
        reading.onIcon = onIcon;
        reading.label = label;
        reading.labelPixels = labelPixels;
        reading.greenDots = greenDots;
        reading.item = item;
    }
    return reading;
}

int changedAround(const QImage& image, const QImage& reference, const QRect& region,
                  const ItemReading& reading) {
    if (reading.flags.empty() || reference.isNull() || reference.size() != image.size()) {
        return 0;
    }
    // The icon and where a label would be, in either screenshot.
    const QRect around =
        QRect(reading.icon.left(), region.top(), reading.icon.width() + 48, region.height())
            .intersected(region);
    int changed = 0;
    for (int y = around.top(); y <= around.bottom(); ++y) {
        for (int x = around.left(); x <= around.right(); ++x) {
            changed += distance(at(image, x, y), at(reference, x, y)) > 60 ? 1 : 0;
        }
    }
    return changed;
}

}  // namespace tobrel::shots
