// The history's graph, drawn for real: where each check's bar lands, how tall and in which
// colour, and that the worst check of a column is the one shown.

#include "platform/icon/history_graph.h"

#include <gtest/gtest.h>

#include <vector>

namespace tobrel {
namespace {

using Tone = HistoryBar::Tone;

// The height of the coloured run at column x, from the bottom of the drawing area up, and the
// colour at its foot.
struct Column {
    int height = 0;
    QRgb foot = 0;
};

Column columnAt(const QImage& image, int x, int pad) {
    Column column;
    const int bottom = image.height() - 1 - pad;
    column.foot = image.pixel(x, bottom);
    for (int y = bottom; y >= pad; --y) {
        const QRgb pixel = image.pixel(x, y);
        const bool coloured =
            qAlpha(pixel) == 255 && std::max({qRed(pixel), qGreen(pixel), qBlue(pixel)}) > 120;
        if (!coloured) {
            break;
        }
        ++column.height;
    }
    return column;
}

bool isGreen(QRgb pixel) {
    return qGreen(pixel) > 150 && qRed(pixel) < 120 && qBlue(pixel) < 120;
}

bool isRed(QRgb pixel) {
    return qRed(pixel) > 150 && qGreen(pixel) < 100 && qBlue(pixel) < 100;
}

TEST(HistoryGraph, OneColumnPerCheckNewestAtTheRightEdge) {
    std::vector<HistoryBar> bars(240, HistoryBar{0.25, Tone::good});
    bars[0] = HistoryBar{0.5, Tone::fair};  // the oldest
    bars[200] = HistoryBar{1.0, Tone::failed};
    bars[239] = HistoryBar{0.75, Tone::poor};  // the newest
    const QImage image = renderHistoryGraph(bars, QSize(246, 51));
    ASSERT_EQ(image.size(), QSize(246, 51));
    EXPECT_EQ(image.format(), QImage::Format_ARGB32);
    const int pad = 51 / 16;  // 3
    const int area = 51 - 2 * pad;
    const auto at = [&](int index) { return columnAt(image, pad + index, pad); };
    EXPECT_NEAR(at(0).height, area / 2, 1);
    EXPECT_NEAR(at(1).height, area / 4, 1);
    EXPECT_TRUE(isGreen(at(1).foot));
    EXPECT_EQ(at(200).height, area) << "an outage stands full height";
    EXPECT_TRUE(isRed(at(200).foot));
    EXPECT_NEAR(at(239).height, area * 3 / 4, 1);
    EXPECT_TRUE(isRed(at(239).foot));
    // The plate is dark, not transparent: the graph reads on a light tooltip too.
    EXPECT_EQ(qAlpha(image.pixel(image.width() / 2, 1)), 230);
}

TEST(HistoryGraph, AFewChecksStandAtTheRightLeavingTheLeftEmpty) {
    const std::vector<HistoryBar> bars{{0.25, Tone::good}, {1.0, Tone::failed}};
    const QImage image = renderHistoryGraph(bars, QSize(48, 48));
    const int pad = 3;
    EXPECT_EQ(columnAt(image, pad, pad).height, 0);
    EXPECT_EQ(columnAt(image, 48 / 2, pad).height, 0) << "the first half has no checks";
    // The newest in the rightmost column of the drawing area, the one before it beside it.
    EXPECT_TRUE(isRed(columnAt(image, 48 - pad - 1, pad).foot));
    EXPECT_EQ(columnAt(image, 48 - pad - 1, pad).height, 48 - 2 * pad);
    EXPECT_TRUE(isGreen(columnAt(image, 48 - pad - 2, pad).foot));
    EXPECT_EQ(columnAt(image, 48 - pad - 3, pad).height, 0);
}

TEST(HistoryGraph, ASqueezedColumnShowsItsWorstCheck) {
    // An hour in a 48 px square: five checks a column, one of them an outage.
    std::vector<HistoryBar> bars(240, HistoryBar{0.125, Tone::good});
    bars[102] = HistoryBar{1.0, Tone::failed};
    bars[180] = HistoryBar{0.625, Tone::fair};
    const QImage image = renderHistoryGraph(bars, QSize(48, 48));
    const int pad = 3;
    const int columns = 48 - 2 * pad;
    int tall = 0;
    int amber = 0;
    for (int x = pad; x < pad + columns; ++x) {
        const Column column = columnAt(image, x, pad);
        tall += column.height == columns ? 1 : 0;
        amber += qRed(column.foot) > 200 && qGreen(column.foot) > 150 && qBlue(column.foot) < 80;
    }
    EXPECT_EQ(tall, 1) << "the outage was averaged away or smeared";
    EXPECT_EQ(amber, 1);
}

TEST(HistoryGraph, NoChecksIsThePlateAlone) {
    const QImage image = renderHistoryGraph({}, QSize(48, 48));
    for (int x = 3; x < 45; ++x) {
        EXPECT_EQ(columnAt(image, x, 3).height, 0);
    }
    EXPECT_TRUE(renderHistoryGraph({}, QSize(0, 0)).isNull() ||
                renderHistoryGraph({}, QSize(0, 0)).size().isEmpty());
}

}  // namespace
}  // namespace tobrel
