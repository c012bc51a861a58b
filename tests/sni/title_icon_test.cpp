/*
 * Checks how a flag and an indicator become a tray title, and how that title is drawn. A table of
 * indicators runs through presentTitle(), which must put each one in the badge or the label. The
 * drawing tests pass such titles on to renderTitleIcon() and count pixels near an expected colour,
 * so they do not depend on exact shapes. They need a colour emoji font, because a one-colour
 * fallback yields none of the flag's stripes.
 */
#include "platform/sni/title_icon.h"

#include <gtest/gtest.h>

#include <ostream>

namespace tobrel {
namespace {

struct PresentationCase {
    const char* name;
    // Given with its leading space, as it follows the flag; badge and label are the expected parts
    // without it, and at most one of them is filled.
    const char* indicator;
    const char* badge;
    const char* label;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the struct's namespace;
// otherwise failures would show the raw bytes of the pointers.
void PrintTo(const PresentationCase& c, std::ostream* os) {
    *os << c.name;
}

class PresentTitleTest : public testing::TestWithParam<PresentationCase> {};

TEST_P(PresentTitleTest, SplitsTheIndicatorIntoBadgeOrLabel) {
    const PresentationCase& c = GetParam();
    const std::string flag = "🇩🇪";
    const TitlePresentation title = presentTitle(flag, c.indicator, LabelHost::drawsLabel);
    EXPECT_EQ(title.flag, QString::fromStdString(flag));
    EXPECT_EQ(title.badge, QString::fromUtf8(c.badge));
    EXPECT_EQ(title.label, QString::fromUtf8(c.label));
    // The full title keeps the separator that the label loses: flag, thin space and "23" here, but
    // "23" alone in label.
    EXPECT_EQ(title.fullTitle, QString::fromStdString(flag + c.indicator));
    EXPECT_EQ(indicatorWantsBadge(c.indicator), *c.badge != '\0');
}

INSTANTIATE_TEST_SUITE_P(
    AllIndicators, PresentTitleTest,
    testing::Values(PresentationCase{"latency_number", "\u200923", "", "23"},
                    PresentationCase{"latency_four_digits", "\u20091234", "", "1234"},
                    PresentationCase{"latency_no_measurement", " ···", "", "···"},
                    PresentationCase{"color_none", " ⚪️", "⚪️", ""},
                    PresentationCase{"color_good", " 🟢", "🟢", ""},
                    PresentationCase{"color_fair", " 🟡", "🟡", ""},
                    PresentationCase{"color_poor", " 🔴", "🔴", ""},
                    PresentationCase{"emoji_waiting", " ⏳", "⏳", ""},
                    PresentationCase{"emoji_good", " 🚀", "🚀", ""},
                    PresentationCase{"emoji_fair", " 🙂", "🙂", ""},
                    PresentationCase{"emoji_poor", " 🐢", "🐢", ""},
                    PresentationCase{"empty", "", "", ""}),
    [](const testing::TestParamInfo<PresentationCase>& param) { return param.param.name; });

// Pixels that are clearly coloured, not grey: a font fallback draws emoji in one colour (or as
// empty boxes), the colour-emoji font never does.
int colouredPixels(const QImage& image, const QRect& area, QRgb near, int tolerance = 60) {
    int n = 0;
    // QRect's bottom() and right() are the last row and column inside it, hence <=.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            // Near (221, 0, 0) with tolerance 60, red must be 162 to 255 and green and blue below
            // 60, which no grey can meet. The alpha limit leaves out faint edge pixels.
            if (qAlpha(p) > 200 && std::abs(qRed(p) - qRed(near)) < tolerance &&
                std::abs(qGreen(p) - qGreen(near)) < tolerance &&
                std::abs(qBlue(p) - qBlue(near)) < tolerance) {
                ++n;
            }
        }
    }
    return n;
}

TEST(RenderTitleIconTest, DrawsTheFlagInColourOnATransparentSquareAtEverySize) {
    const TitlePresentation title = presentTitle("🇩🇪", "\u200923", LabelHost::drawsLabel);
    for (int size : titleIconSizes) {
        SCOPED_TRACE(size);
        const QImage image = renderTitleIcon(title, size);
        // Asserted, not just expected, because the corner reads below need an image of this size.
        ASSERT_EQ(image.size(), QSize(size, size));
        EXPECT_EQ(image.format(), QImage::Format_ARGB32);
        // A flag is wider than tall: fitted to the width, it leaves the top row clear.
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
        EXPECT_EQ(qAlpha(image.pixel(size - 1, 0)), 0);
        EXPECT_GT(colouredPixels(image, image.rect(), qRgb(221, 0, 0)), 0) << "no red stripe";
        EXPECT_GT(colouredPixels(image, image.rect(), qRgb(255, 206, 0)), 0) << "no gold stripe";
    }
}

TEST(RenderTitleIconTest, PutsTheBadgeInTheBottomRightCornerOnly) {
    const int size = 48;
    const QImage plain =
        renderTitleIcon(presentTitle("🇩🇪", "\u200923", LabelHost::drawsLabel), size);
    const QImage badged = renderTitleIcon(presentTitle("🇩🇪", " 🟢", LabelHost::drawsLabel), size);
    // At size 48 this covers pixels 24 to 47 both ways and topLeft 0 to 23, so they share none.
    const QRect corner(size / 2, size / 2, size / 2, size / 2);
    const QRect topLeft(0, 0, size / 2, size / 2);

    // Close enough to tell the dot's green from the grey shade around the flag.
    EXPECT_EQ(colouredPixels(plain, corner, qRgb(120, 180, 80), 40), 0);
    EXPECT_GT(colouredPixels(badged, corner, qRgb(120, 180, 80), 40), 20) << "no green dot";
    // An exact match shows that adding a badge neither moves nor rescales the flag in this
    // quarter.
    EXPECT_EQ(plain.copy(topLeft), badged.copy(topLeft));
    // The latency style draws no badge at all: the number goes beside the icon.
    EXPECT_EQ(plain, renderTitleIcon(presentTitle("🇩🇪", " ···", LabelHost::drawsLabel), size));
}

TEST(RenderTitleIconTest, DrawsTheWhiteFlagPlaceholder) {
    const QImage image =
        renderTitleIcon(presentTitle("🏳️", " ···", LabelHost::drawsLabel), 32);
    // Near-white has equal channels, so here grey from 226 upwards does count; the test shows that
    // something light and opaque was drawn.
    EXPECT_GT(colouredPixels(image, image.rect(), qRgb(245, 245, 245), 20), 10);
}

}  // namespace
}  // namespace tobrel
