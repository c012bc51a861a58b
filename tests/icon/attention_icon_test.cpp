// The warning sign on the title icon, drawn for real at every size and with every indicator:
// where it lands, that it reads (amber ringed dark, a dark mark inside), and that it leaves
// the rest of the icon (the flag's other corners, the plate and its digits) as it was.

#include "platform/icon/attention_icon.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

#include "platform/icon/icon_cache.h"
#include "platform/icon/title_icon.h"
#include "tests/sni/sample_menu.h"
#include "tests/support/test_support.h"

namespace tobrel {
namespace {

bool isAmber(QRgb pixel) {
    return qAlpha(pixel) == 255 && qRed(pixel) > 230 && qGreen(pixel) > 160 &&
           qGreen(pixel) < 220 && qBlue(pixel) < 60;
}

bool isDark(QRgb pixel) {
    return qAlpha(pixel) > 200 && qRed(pixel) < 70 && qGreen(pixel) < 70 && qBlue(pixel) < 70;
}

struct MarkCase {
    const char* name;
    const char* indicator;
};

void PrintTo(const MarkCase& c, std::ostream* os) {
    *os << c.name;
}

class AttentionMarkTest : public testing::TestWithParam<MarkCase> {};

TEST_P(AttentionMarkTest, SitsInTheTopRightCornerAndLeavesTheRestAlone) {
    const TitlePresentation title =
        presentTitle(test::titleOf("🇩🇪", GetParam().indicator), LabelHost::drawsNoLabel);
    for (const int size : titleIconSizes) {
        SCOPED_TRACE(size);
        const QImage plain = renderTitleIcon(title, size);
        const QImage marked = withAttentionMark(plain);
        ASSERT_EQ(marked.size(), plain.size());
        EXPECT_EQ(marked.format(), QImage::Format_ARGB32);
        int side = std::max(9, static_cast<int>(std::lround(size * 0.56)));
        side += side % 2 == 0 ? 1 : 0;
        const int height = static_cast<int>(std::ceil(side * 0.88));
        int amber = 0;
        int changedOutside = 0;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const QRgb pixel = marked.pixel(x, y);
                const bool inMark = x >= size - side && y <= height;
                if (inMark) {
                    amber += isAmber(pixel) ? 1 : 0;
                } else if (pixel != plain.pixel(x, y)) {
                    ++changedOutside;
                }
            }
        }
        EXPECT_EQ(changedOutside, 0) << "the sign reaches past its corner";
        // A triangle covers half its box; its fill, within the ring, a good part of that.
        EXPECT_GE(amber, side * height / 6) << "too little of the sign is amber";
        // The "!": dark pixels down the middle of the triangle, amber on both sides of them.
        const int middle = size - side + side / 2;
        int dark = 0;
        for (int y = height / 3; y < height - 1; ++y) {
            dark += isDark(marked.pixel(middle, y)) ? 1 : 0;
        }
        EXPECT_GE(dark, 2) << "no mark in the sign";
        const int aside = std::max(1, side / 6);
        EXPECT_TRUE(isAmber(marked.pixel(middle - aside, height * 2 / 3)));
        EXPECT_TRUE(isAmber(marked.pixel(middle + aside, height * 2 / 3)));
    }
}

INSTANTIATE_TEST_SUITE_P(EveryIndicator, AttentionMarkTest,
                         testing::Values(MarkCase{"number_on_a_plate", "\u20091234"},
                                         MarkCase{"placeholder", " \u00B7\u00B7\u00B7"},
                                         MarkCase{"dot", " 🟢"}, MarkCase{"emoji", " 🚀"},
                                         MarkCase{"none", ""}),
                         test::CaseName());

TEST(AttentionMark, TheCacheKeepsTheMarkedAndThePlainTitleApart) {
    TitleIconCache cache{QString()};
    TitlePresentation title =
        presentTitle(test::titleOf("🇩🇪", "\u200923"), LabelHost::drawsNoLabel);
    const auto plain = cache.icons(title);
    title.attention = true;
    const auto marked = cache.icons(title);
    EXPECT_EQ(cache.renderCount(), 2u);
    ASSERT_EQ(marked->images.size(), plain->images.size());
    for (std::size_t index = 0; index < plain->images.size(); ++index) {
        EXPECT_EQ(marked->images[index], withAttentionMark(plain->images[index])) << index;
    }
    EXPECT_NE(marked->name, plain->name) << "a host that keeps icons by name must see a new one";
    EXPECT_NE(*marked->png(22), *plain->png(22));
    EXPECT_EQ(cache.icons(title), marked);
    EXPECT_EQ(cache.renderCount(), 2u);
}

}  // namespace
}  // namespace tobrel
