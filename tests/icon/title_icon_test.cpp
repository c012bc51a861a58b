#include "platform/icon/title_icon.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/sni/sample_menu.h"
#include "tests/support/test_support.h"

namespace tobrel {
namespace {

using test::titleOf;

struct PresentationCase {
    const char* name;
    const char* indicator;
    const char* label;         // with a host that draws labels
    const char* noLabelBadge;  // with one that does not
};

void PrintTo(const PresentationCase& c, std::ostream* os) {
    *os << c.name;
}

class PresentTitleTest : public testing::TestWithParam<PresentationCase> {};

// A host that draws a label draws the glyph too, in its own font at the panel's size: the icon
// is the flag alone, whatever the style.
TEST_P(PresentTitleTest, PutsTheWholeIndicatorIntoTheLabelWhereOneIsDrawn) {
    const PresentationCase& c = GetParam();
    const std::string flag = "🇩🇪";
    const TitlePresentation title = presentTitle(titleOf(flag, c.indicator), LabelHost::drawsLabel);
    EXPECT_EQ(title.flag, QString::fromStdString(flag));
    EXPECT_EQ(title.badge, QString());
    EXPECT_EQ(title.label, QString::fromUtf8(c.label));
    EXPECT_EQ(title.fullTitle, QString::fromStdString(flag + c.indicator));
}

TEST_P(PresentTitleTest, PutsEveryIndicatorOnTheIconWhereNoLabelIsDrawn) {
    const PresentationCase& c = GetParam();
    const std::string flag = "🇩🇪";
    const TitlePresentation title =
        presentTitle(titleOf(flag, c.indicator), LabelHost::drawsNoLabel);
    EXPECT_EQ(title.flag, QString::fromStdString(flag));
    EXPECT_EQ(title.badge, QString::fromUtf8(c.noLabelBadge));
    EXPECT_EQ(title.label, QString());
    EXPECT_EQ(title.fullTitle, QString::fromStdString(flag + c.indicator));
}

INSTANTIATE_TEST_SUITE_P(
    AllIndicators, PresentTitleTest,
    testing::Values(PresentationCase{"latency_number", "\u200923", "23", "23"},
                    PresentationCase{"latency_four_digits", "\u20091234", "1234", "1234"},
                    PresentationCase{"latency_no_measurement", " ···", "···", "···"},
                    PresentationCase{"color_none", " ⚪️", "⚪️", "⚪️"},
                    PresentationCase{"color_good", " 🟢", "🟢", "🟢"},
                    PresentationCase{"color_fair", " 🟡", "🟡", "🟡"},
                    PresentationCase{"color_poor", " 🔴", "🔴", "🔴"},
                    PresentationCase{"emoji_waiting", " ⏳", "⏳", "⏳"},
                    PresentationCase{"emoji_good", " 🚀", "🚀", "🚀"},
                    PresentationCase{"emoji_fair", " 🙂", "🙂", "🙂"},
                    PresentationCase{"emoji_poor", " 🐢", "🐢", "🐢"},
                    PresentationCase{"empty", "", "", ""}),
    test::CaseName());

// Pixels that are clearly coloured, not grey: a font fallback draws emoji in one colour (or as
// empty boxes), the colour-emoji font never does.
int colouredPixels(const QImage& image, const QRect& area, QRgb near, int tolerance = 60) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qAlpha(p) > 200 && std::abs(qRed(p) - qRed(near)) < tolerance &&
                std::abs(qGreen(p) - qGreen(near)) < tolerance &&
                std::abs(qBlue(p) - qBlue(near)) < tolerance) {
                ++n;
            }
        }
    }
    return n;
}

// The icon as a panel shows it: over a bar of one colour.
QImage onBar(const QImage& icon, QColor bar) {
    QImage out(icon.size(), QImage::Format_ARGB32);
    out.fill(bar);
    QPainter painter(&out);
    painter.drawImage(0, 0, icon);
    painter.end();
    return out;
}

int luminance(QRgb p) {
    return (qRed(p) * 299 + qGreen(p) * 587 + qBlue(p) * 114) / 1000;
}

// The smallest rectangle holding every pixel for which `keep` holds.
template <typename Keep>
QRect boundingBox(const QImage& image, Keep keep) {
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (keep(image.pixel(x, y))) {
                box |= QRect(x, y, 1, 1);
            }
        }
    }
    return box;
}

TEST(RenderTitleIconTest, DrawsTheFlagInColourOnATransparentSquareAtEverySize) {
    const TitlePresentation title = presentTitle(titleOf("🇩🇪", "\u200923"), LabelHost::drawsLabel);
    for (int size : titleIconSizes) {
        SCOPED_TRACE(size);
        const QImage image = renderTitleIcon(title, size);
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
        renderTitleIcon(presentTitle(titleOf("🇩🇪", "\u200923"), LabelHost::drawsLabel), size);
    const QImage badged =
        renderTitleIcon(presentTitle(titleOf("🇩🇪", " 🟢"), LabelHost::drawsNoLabel), size);
    const QRect corner(size / 2, size / 2, size / 2, size / 2);
    const QRect topLeft(0, 0, size / 2, size / 2);

    // Close enough to tell the dot's green from the grey shade around the flag.
    EXPECT_EQ(colouredPixels(plain, corner, qRgb(120, 180, 80), 40), 0);
    EXPECT_GT(colouredPixels(badged, corner, qRgb(120, 180, 80), 40), 20) << "no green dot";
    EXPECT_EQ(plain.copy(topLeft), badged.copy(topLeft));
    // Where the host draws the label, no style draws anything on the flag: the label has it.
    for (const char* indicator : {" ···", " 🟢", " 🚀"}) {
        EXPECT_EQ(plain, renderTitleIcon(
                             presentTitle(titleOf("🇩🇪", indicator), LabelHost::drawsLabel), size))
            << indicator;
    }
}

TEST(RenderTitleIconTest, DrawsTheWhiteFlagPlaceholder) {
    const QImage image =
        renderTitleIcon(presentTitle(titleOf("🏳️", " ···"), LabelHost::drawsLabel), 32);
    EXPECT_GT(colouredPixels(image, image.rect(), qRgb(245, 245, 245), 20), 10);
}

// A dark flag edge on a black bar, a white one on a white bar: the edge the eye sees is where
// the flag really ends, not where its first contrasting stripe begins.
struct EdgeCase {
    const char* name;
    const char* flag;
    QRgb bar;
    int size;
};

void PrintTo(const EdgeCase& c, std::ostream* os) {
    *os << c.name << " at " << c.size;
}

class FlagEdgeTest : public testing::TestWithParam<EdgeCase> {};

TEST_P(FlagEdgeTest, KeepsItsOutlineOnTheBar) {
    const EdgeCase& c = GetParam();
    const QImage icon =
        renderTitleIcon(presentTitle(titleOf(c.flag, ""), LabelHost::drawsLabel), c.size);
    const QRect ink = boundingBox(icon, [](QRgb p) { return qAlpha(p) > 128; });
    const int barLuminance = luminance(c.bar);
    const QRect seen = boundingBox(onBar(icon, QColor::fromRgb(c.bar)), [&](QRgb p) {
        return std::abs(luminance(p) - barLuminance) >= 60;
    });
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_LE(std::abs(seen.left() - ink.left()), 1);
    EXPECT_LE(std::abs(seen.right() - ink.right()), 1);
    EXPECT_LE(std::abs(seen.top() - ink.top()), 1);
    EXPECT_LE(std::abs(seen.bottom() - ink.bottom()), 1);
}

std::vector<EdgeCase> edgeCases() {
    std::vector<EdgeCase> cases;
    for (int size : titleIconSizes) {
        cases.push_back({"germany_on_black", "🇩🇪", qRgb(0, 0, 0), size});
        cases.push_back({"japan_on_white", "🇯🇵", qRgb(255, 255, 255), size});
        cases.push_back({"white_flag_on_white", "🏳️", qRgb(255, 255, 255), size});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(DarkAndLightBars, FlagEdgeTest, testing::ValuesIn(edgeCases()),
                         [](const testing::TestParamInfo<EdgeCase>& param) {
                             return std::string(param.param.name) + "_" +
                                    std::to_string(param.param.size);
                         });

// The number on the icon, read back from the pixels: light ink on a dark plate, one run of ink
// columns per character.
struct Lettering {
    QRect box;
    int glyphs = 0;
    bool darkAround = true;
};

bool isInk(QRgb p) {
    return qAlpha(p) == 255 && qRed(p) >= 230 && qGreen(p) >= 230 && qBlue(p) >= 230;
}

// Only for flags without white: the ink is the plate's lettering and nothing else.
Lettering readLettering(const QImage& icon) {
    Lettering out;
    out.box = boundingBox(icon, isInk);
    if (out.box.isEmpty()) {
        return out;
    }
    bool inRun = false;
    for (int x = out.box.left(); x <= out.box.right(); ++x) {
        bool column = false;
        for (int y = out.box.top(); y <= out.box.bottom(); ++y) {
            column = column || isInk(icon.pixel(x, y));
        }
        if (column && !inRun) {
            ++out.glyphs;
        }
        inRun = column;
    }
    // Every edge of the ink borders dark plate (or the end of the icon), whatever the bar.
    for (int y = out.box.top(); y <= out.box.bottom(); ++y) {
        for (int x = out.box.left(); x <= out.box.right(); ++x) {
            if (!isInk(icon.pixel(x, y))) {
                continue;
            }
            for (const QPoint n :
                 {QPoint(x - 1, y), QPoint(x + 1, y), QPoint(x, y - 1), QPoint(x, y + 1)}) {
                if (!icon.rect().contains(n)) {
                    continue;
                }
                const QRgb p = icon.pixel(n);
                if (!isInk(p) && (qAlpha(p) < 200 || luminance(p) > 60)) {
                    out.darkAround = false;
                }
            }
        }
    }
    return out;
}

struct NumberCase {
    const char* indicator;
    int size;
    int glyphs;     // characters shown
    int minHeight;  // of the ink, in pixels
};

void PrintTo(const NumberCase& c, std::ostream* os) {
    *os << '"' << c.indicator << "\" at " << c.size;
}

class NumberOnIconTest : public testing::TestWithParam<NumberCase> {};

TEST_P(NumberOnIconTest, ShowsEachCharacterLightOnDarkBelowTheFlag) {
    const NumberCase& c = GetParam();
    const QImage icon =
        renderTitleIcon(presentTitle(titleOf("🇩🇪", c.indicator), LabelHost::drawsNoLabel), c.size);
    const Lettering lettering = readLettering(icon);
    ASSERT_FALSE(lettering.box.isEmpty()) << "no number on the icon";
    EXPECT_EQ(lettering.glyphs, c.glyphs);
    EXPECT_GE(lettering.box.height(), c.minHeight);
    EXPECT_TRUE(lettering.darkAround) << "the number must not depend on the bar's colour";
    EXPECT_GE(lettering.box.top(), c.size / 2) << "the number belongs in the lower part";
    // The flag stays whole above it.
    const QRect above(0, 0, c.size, lettering.box.top() - 1);
    EXPECT_GT(colouredPixels(icon, above, qRgb(221, 0, 0)), 0) << "no red stripe";
    EXPECT_GT(colouredPixels(icon, above, qRgb(255, 206, 0)), 0) << "no gold stripe";
}

INSTANTIATE_TEST_SUITE_P(
    PanelSizes, NumberOnIconTest,
    testing::Values(NumberCase{"\u20090", 16, 1, 5}, NumberCase{"\u200923", 16, 2, 5},
                    NumberCase{"\u2009890", 16, 3, 5}, NumberCase{"\u2009128", 18, 3, 6},
                    NumberCase{"\u2009187", 22, 3, 7}, NumberCase{"\u20091234", 22, 4, 7},
                    NumberCase{"\u200923", 24, 2, 7}, NumberCase{"\u20091234", 24, 4, 7},
                    NumberCase{"\u20091234", 29, 4, 9}, NumberCase{"\u20091234", 32, 4, 9},
                    NumberCase{"\u2009890", 32, 3, 10}, NumberCase{"\u20091234", 44, 4, 14},
                    NumberCase{"\u20091234", 48, 4, 14},
                    // Too long for the icon: the thousands as "1k+", or "9k+" when even those
                    // are too many; never fewer digits of the number.
                    NumberCase{"\u20091234", 16, 3, 5}, NumberCase{"\u20099999", 18, 3, 6},
                    NumberCase{"\u200912345", 16, 3, 5}, NumberCase{"\u200912345", 22, 4, 7},
                    NumberCase{"\u20091234567", 16, 3, 5},
                    // No measurement: the three dots, as dots.
                    NumberCase{" ···", 16, 3, 1}, NumberCase{" ···", 22, 3, 2},
                    NumberCase{" ···", 24, 3, 2}),
    [](const testing::TestParamInfo<NumberCase>& param) {
        std::string name;
        for (char ch : std::string(param.param.indicator)) {
            if (ch >= '0' && ch <= '9') {
                name += ch;
            }
        }
        return (name.empty() ? std::string("dots") : name) + "_at_" +
               std::to_string(param.param.size);
    });

// Three digits at 16 px, four from 22 px on.
TEST(NumberOnIconTest, TellsEveryDigitApartAtPanelSizes) {
    for (int size : {16, 18, 22, 24, 29}) {
        SCOPED_TRACE(size);
        std::vector<QImage> seen;
        const std::string prefix = size < 22 ? "\u200912" : "\u2009123";
        for (char digit = '0'; digit <= '9'; ++digit) {
            const std::string number = prefix + digit;
            const QImage icon = renderTitleIcon(
                presentTitle(titleOf("🇩🇪", number.c_str()), LabelHost::drawsNoLabel), size);
            for (const QImage& other : seen) {
                EXPECT_NE(icon, other) << number;
            }
            seen.push_back(icon);
        }
    }
}

// The flag stays recognisable at panel sizes whatever sits on it: its red and its gold stripe
// each keep at least 40 % of the pixels they have on their own.
TEST(BadgeTest, LeavesTheFlagRecognisable) {
    for (int size : {16, 22, 24}) {
        const QImage plain =
            renderTitleIcon(presentTitle(titleOf("🇩🇪", ""), LabelHost::drawsNoLabel), size);
        const int plainRed = colouredPixels(plain, plain.rect(), qRgb(221, 0, 0));
        const int plainGold = colouredPixels(plain, plain.rect(), qRgb(255, 206, 0));
        for (const char* indicator :
             {" 🟢", " ⚪️", " 🔴", " 🚀", " 🐢", " 🙂", " ⏳", "\u20091234", " ···"}) {
            SCOPED_TRACE(testing::Message() << indicator << " at " << size);
            const QImage icon = renderTitleIcon(
                presentTitle(titleOf("🇩🇪", indicator), LabelHost::drawsNoLabel), size);
            const int red = colouredPixels(icon, icon.rect(), qRgb(221, 0, 0));
            const int gold = colouredPixels(icon, icon.rect(), qRgb(255, 206, 0));
            EXPECT_GE(red * 5, plainRed * 2) << red << " of " << plainRed << " red";
            EXPECT_GE(gold * 5, plainGold * 2) << gold << " of " << plainGold << " gold";
        }
    }
}

// A dot covers a corner, never half the flag: at 16 px most of the flag is left as it was.
TEST(BadgeTest, KeepsTheDotToACorner) {
    for (int size : titleIconSizes) {
        SCOPED_TRACE(size);
        const QImage plain =
            renderTitleIcon(presentTitle(titleOf("🇩🇪", ""), LabelHost::drawsNoLabel), size);
        const QImage dot =
            renderTitleIcon(presentTitle(titleOf("🇩🇪", " 🟢"), LabelHost::drawsNoLabel), size);
        int flagPixels = 0;
        int covered = 0;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                if (qAlpha(plain.pixel(x, y)) > 0) {
                    ++flagPixels;
                    covered += plain.pixel(x, y) != dot.pixel(x, y) ? 1 : 0;
                }
            }
        }
        EXPECT_LE(covered * 4, flagPixels) << covered << " of " << flagPixels;
        EXPECT_GT(colouredPixels(dot, dot.rect(), qRgb(120, 180, 80), 40), size * size / 32)
            << "the dot must still show its colour";
    }
}

struct NotAFlagCase {
    const char* name;
    std::string flag;
};

void PrintTo(const NotAFlagCase& c, std::ostream* os) {
    *os << c.name;
}

class NotAFlagTest : public testing::TestWithParam<NotAFlagCase> {};

std::string manyFlags(int pairs) {
    std::string text;
    for (int i = 0; i < pairs; ++i) {
        text += "🇩🇪";
    }
    return text;
}

// Whatever a hand-edited file holds, the icon shows one flag, and no text longer than one flag is
// ever laid out: the glyph canvas would grow with it.
TEST_P(NotAFlagTest, IsDrawnAsTheWhiteFlagAtTheCostOfOne) {
    const NotAFlagCase& c = GetParam();
    for (int size : {16, 48}) {
        SCOPED_TRACE(size);
        const std::size_t before = glyphTextDrawn();
        const QImage icon =
            renderTitleIcon(presentTitle(titleOf(c.flag, ""), LabelHost::drawsLabel), size);
        // At most the white flag itself, U+1F3F3 U+FE0F: three UTF-16 code units.
        EXPECT_LE(glyphTextDrawn() - before, 3u) << "the text itself was laid out";
        const QImage white =
            renderTitleIcon(presentTitle(titleOf("🏳️", ""), LabelHost::drawsLabel), size);
        EXPECT_EQ(icon, white);
        // With an indicator too, the flag part is still the white flag's.
        EXPECT_EQ(
            renderTitleIcon(presentTitle(titleOf(c.flag, " 🚀"), LabelHost::drawsNoLabel), size),
            renderTitleIcon(presentTitle(titleOf("🏳️", " 🚀"), LabelHost::drawsNoLabel), size));
    }
}

INSTANTIATE_TEST_SUITE_P(
    HandEditedFlags, NotAFlagTest,
    testing::Values(NotAFlagCase{"twenty_thousand_pairs_160_kb", manyFlags(20000)},
                    NotAFlagCase{"two_flags", manyFlags(2)}, NotAFlagCase{"empty", ""},
                    NotAFlagCase{"one_regional_indicator", "🇩"},
                    NotAFlagCase{"three_regional_indicators", "🇩🇪🇫"},
                    NotAFlagCase{"flag_and_space", "🇩🇪 "}, NotAFlagCase{"letters", "DE"},
                    NotAFlagCase{"rainbow_flag", "🏳️‍🌈"},
                    NotAFlagCase{"pirate_flag", "🏴‍☠️"},
                    NotAFlagCase{"regional_indicator_and_letter", "🇩E"},
                    NotAFlagCase{"lone_surrogates", std::string("\xed\xa0\xbc\xed\xb7\xa9")}),
    test::CaseName());

TEST(NotAFlagTest, RealFlagsAreNotReplaced) {
    const QImage white =
        renderTitleIcon(presentTitle(titleOf("🏳️", ""), LabelHost::drawsLabel), 24);
    for (const char* flag : {"🇩🇪", "🇯🇵", "🇺🇸", "🇧🇦"}) {
        EXPECT_NE(renderTitleIcon(presentTitle(titleOf(flag, ""), LabelHost::drawsLabel), 24),
                  white)
            << flag;
    }
}

}  // namespace
}  // namespace tobrel
