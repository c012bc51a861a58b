#include "platform/icon/history_graph.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include <QPainter>

namespace tobrel {

namespace {

QColor toneColour(HistoryBar::Tone tone) {
    switch (tone) {
        case HistoryBar::Tone::good:
            return QColor(76, 175, 80);
        case HistoryBar::Tone::fair:
            return QColor(255, 193, 7);
        case HistoryBar::Tone::poor:
            return QColor(244, 67, 54);
        case HistoryBar::Tone::failed:
            break;
    }
    return QColor(183, 28, 28);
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

}  // namespace

QImage renderHistoryGraph(const std::vector<HistoryBar>& bars, QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (size.isEmpty()) {
        return image.convertToFormat(QImage::Format_ARGB32);
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(24, 24, 24, 230));
    const double radius = std::max(2.0, size.height() / 12.0);
    painter.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), radius, radius);
    painter.setRenderHint(QPainter::Antialiasing, false);

    const int pad = std::max(1, size.height() / 16);
    const QRect area(pad, pad, size.width() - 2 * pad, size.height() - 2 * pad);
    if (area.width() <= 0 || area.height() <= 0 || bars.empty()) {
        painter.end();
        return image.convertToFormat(QImage::Format_ARGB32);
    }
    // A faint line at the foot of every column, so an hour of fast checks (all short bars)
    // still reads as a graph and not as noise.
    painter.fillRect(area.left(), area.bottom(), area.width(), 1, QColor(255, 255, 255, 40));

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
        const int y = area.bottom() + 1 - barHeight;
        painter.fillRect(x, y, 1, barHeight, toneColour(worst.tone));
        if (worst.tone == HistoryBar::Tone::failed) {
            // A cap that a red bar of a poor check does not have: the outage stands out.
            painter.fillRect(x, y, 1, std::max(1, area.height() / 8), QColor(255, 138, 128));
        }
    }
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

}  // namespace tobrel
