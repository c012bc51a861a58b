/*
 * Checks that consoleLine turns untrusted text into one harmless terminal line: a table feeds it
 * control characters, separators, direction marks and broken bytes, and a separate test covers the
 * length limit.
 */
#include "text/console_text.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace tobrel {
namespace {

struct LineCase {
    const char* name;
    std::string given;
    std::string shown;
};

void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

class ConsoleLine : public testing::TestWithParam<LineCase> {};

TEST_P(ConsoleLine, NothingInsideStartsALineOrDrivesTheTerminal) {
    EXPECT_EQ(consoleLine(GetParam().given), GetParam().shown);
}

// One question mark stands for a whole character, not for each of its bytes: C2 9B gives a single
// one. In the broken row FF and C3 give one each, and the z after C3 survives. Literals are split
// where a following digit or letter would be read into the hex escape.
INSTANTIATE_TEST_SUITE_P(
    Lines, ConsoleLine,
    testing::Values(LineCase{"russian_stays", "страна: Германия", "страна: Германия"},
                    LineCase{"forged_line", "name\nforged: line\r", "name?forged: line?"},
                    LineCase{"title_escape", "a\x1b]0;owned\x07z", "a?]0;owned?z"},
                    LineCase{"colour_escape", "\x1b[31mred", "?[31mred"},
                    LineCase{"tab_and_del", "a\tb\x7f", "a?b?"},
                    LineCase{"c1_csi_and_nel",
                             "a\xc2\x9b"
                             "31m\xc2\x85z",
                             "a?31m?z"},
                    LineCase{"line_separators", "a\xe2\x80\xa8z\xe2\x80\xa9", "a?z?"},
                    LineCase{"direction_controls",
                             "\xe2\x80\xae"
                             "evil\xe2\x81\xa6",
                             "?evil?"},
                    LineCase{"broken_utf8", "a\xff\xc3z", "a??z"}),
    [](const testing::TestParamInfo<LineCase>& param) { return std::string(param.param.name); });

TEST(ConsoleLineLimit, ALongLineIsCutAtACharacterAndSaysSo) {
    const std::string million(1'000'000, 'x');
    const std::string cut = consoleLine(million);
    // The limit counts the kept text only; the ellipsis adds its three UTF-8 bytes on top.
    EXPECT_LE(cut.size(), consoleLineLimit + 3);
    EXPECT_EQ(cut.substr(cut.size() - 3), "\xe2\x80\xa6");

    // Two-byte letters: the cut never splits one.
    std::string russian;
    for (int i = 0; i < 1000; ++i) {
        russian += "ж";
    }
    // Five letters take 10 of the 11 bytes and a sixth would end at 12, so five stay.
    const std::string shown = consoleLine(russian, 11);
    EXPECT_EQ(shown, "жжжжж\xe2\x80\xa6");
    EXPECT_EQ(consoleLine("short", 11), "short");
}

}  // namespace
}  // namespace tobrel
