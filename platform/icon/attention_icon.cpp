#include "platform/icon/attention_icon.h"

#include <algorithm>
#include <cmath>

namespace tobrel {

QImage withAttentionMark(const QImage& icon) {
    QImage marked = icon.convertToFormat(QImage::Format_ARGB32);
    const int size = std::min(marked.width(), marked.height());
    if (size <= 0) {
        return marked;
    }
    // An odd width puts the apex and the "!" on a whole column in the middle.
    int side = std::max(9, static_cast<int>(std::lround(size * 0.56)));
    side += side % 2 == 0 ? 1 : 0;
    const int height = static_cast<int>(std::ceil(side * 0.88));
    const int left = marked.width() - side;
    const int middle = left + side / 2;
    const int ring = std::max(1, static_cast<int>(std::lround(size / 24.0)));
    const QRgb dark = qRgb(32, 32, 32);
    const QRgb amber = qRgb(255, 193, 7);  // the colour of a warning sign

    // Row by row in whole pixels, as the plate's digits are: an outline drawn by a painter
    // blurs into the flag at 16 px. Each row is a centred run that widens from the apex to the
    // full width at the base; its outer `ring` pixels, and the last rows, are the dark ring.
    const auto halfWidth = [&](int y) {
        return static_cast<int>(std::lround(static_cast<double>(y) * (side / 2) / (height - 1)));
    };
    for (int y = 0; y < height; ++y) {
        const int half = halfWidth(y);
        auto* line = reinterpret_cast<QRgb*>(marked.scanLine(y));
        for (int x = middle - half; x <= middle + half; ++x) {
            const bool edge = x < middle - half + ring || x > middle + half - ring ||
                              y >= height - ring || half < ring;
            line[x] = edge ? dark : amber;
        }
    }

    // The "!": a bar and a dot, a ninth of the base wide, one pixel at 16 px.
    const int stroke = std::max(1, static_cast<int>(std::lround(side / 9.0)));
    const int x = middle - stroke / 2;
    const int barTop = static_cast<int>(std::lround(height * 0.34));
    const int dotTop = height - ring - 1 - stroke - std::max(0, stroke - 1);
    const int barBottom = dotTop - std::max(1, stroke);
    const auto fill = [&](int top, int rows) {
        for (int y = top; y < top + rows; ++y) {
            auto* line = reinterpret_cast<QRgb*>(marked.scanLine(y));
            std::fill(line + x, line + x + stroke, dark);
        }
    };
    fill(barTop, std::max(1, barBottom - barTop));
    fill(dotTop, stroke);
    return marked;
}

}  // namespace tobrel
