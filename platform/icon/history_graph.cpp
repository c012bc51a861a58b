#include "platform/icon/history_graph.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace tobrel {

namespace {

QRgb toneColour(HistoryBar::Tone tone) {
    switch (tone) {
        case HistoryBar::Tone::good:
            return qRgb(76, 175, 80);
        case HistoryBar::Tone::fair:
            return qRgb(255, 193, 7);
        case HistoryBar::Tone::poor:
            return qRgb(244, 67, 54);
        case HistoryBar::Tone::failed:
            break;
    }
    return qRgb(183, 28, 28);
}

int worseness(HistoryBar::Tone tone) {
    switch (tone) {
        case HistoryBar::Tone::good:
            return 0;
        case HistoryBar::Tone::fair:
            return 1;
        case HistoryBar::Tone::poor:
            return 2;
        case HistoryBar::Tone::failed:
            break;
    }
    return 3;
}

// The dark plate with its corners cut round, pixel by pixel.
void fillPlate(QImage& image) {
    const int w = image.width();
    const int h = image.height();
    const int radius = std::max(2, h / 12);
    const QRgb plate = qRgba(24, 24, 24, 230);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // Distance into the corner's square, measured from its rounding's centre.
            const int dx = std::max({radius - 1 - x, x - (w - radius), 0});
            const int dy = std::max({radius - 1 - y, y - (h - radius), 0});
            const bool outside = dx > 0 && dy > 0 && dx * dx + dy * dy > radius * radius;
            line[x] = outside ? qRgba(0, 0, 0, 0) : plate;
        }
    }
}

void fillColumn(QImage& image, int x, int top, int bottom, QRgb colour) {
    for (int y = top; y < bottom; ++y) {
        reinterpret_cast<QRgb*>(image.scanLine(y))[x] = colour;
    }
}

}  // namespace

// Pixel by pixel rather than with a painter: every read of a tooltip draws it, and the raster
// engine would bring in code (and resident pages) that nothing else of a start needs.
QImage renderHistoryGraph(const std::vector<HistoryBar>& bars, QSize size) {
    QImage image(size, QImage::Format_ARGB32);
    if (size.isEmpty()) {
        return image;
    }
    fillPlate(image);
    const int pad = std::max(1, size.height() / 16);
    const QRect area(pad, pad, size.width() - 2 * pad, size.height() - 2 * pad);
    if (area.width() <= 0 || area.height() <= 0 || bars.empty()) {
        return image;
    }
    // A faint line at the foot of every column, so an hour of fast checks (all short bars)
    // still reads as a graph and not as noise.
    for (int x = area.left(); x <= area.right(); ++x) {
        fillColumn(image, x, area.bottom(), area.bottom() + 1, qRgba(60, 60, 60, 232));
    }

    const std::size_t count = bars.size();
    const int columns = area.width();
    // Oldest on the left, the newest check in the rightmost column: a column per check as long
    // as they fit, so that a few checks after a start stay a few thin bars at the right.
    const std::size_t shown = std::min<std::size_t>(count, static_cast<std::size_t>(columns));
    const double perColumn = static_cast<double>(count) / static_cast<double>(shown);
    for (std::size_t column = 0; column < shown; ++column) {
        const double index = static_cast<double>(column);
        const auto first = static_cast<std::size_t>(std::floor(index * perColumn));
        const auto last =
            std::max(first + 1, static_cast<std::size_t>(std::floor((index + 1) * perColumn)));
        HistoryBar worst = bars[first];
        for (std::size_t at = first + 1; at < last && at < count; ++at) {
            const HistoryBar& bar = bars[at];
            if (worseness(bar.tone) > worseness(worst.tone) ||
                (bar.tone == worst.tone && bar.height > worst.height)) {
                worst = bar;
            }
        }
        const double height = std::clamp(worst.height, 0.0, 1.0);
        const int barHeight = std::max(1, static_cast<int>(std::lround(height * area.height())));
        const int x = area.right() + 1 - static_cast<int>(shown - column);
        const int top = area.bottom() + 1 - barHeight;
        fillColumn(image, x, top, area.bottom() + 1, toneColour(worst.tone));
        if (worst.tone == HistoryBar::Tone::failed) {
            // A cap that a red bar of a poor check does not have: the outage stands out.
            fillColumn(image, x, top, top + std::max(1, area.height() / 8), qRgb(255, 138, 128));
        }
    }
    return image;
}

}  // namespace tobrel
