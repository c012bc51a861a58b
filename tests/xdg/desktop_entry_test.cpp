/*
 * Checks the reading and writing of desktop entry text and of the command line in its Exec value.
 * The first tests parse small entries and read keys as strings, booleans and lists, and send
 * awkward strings through escaping and back. The two tables then cover the second layer, in which
 * quoteExecArgument writes one argument and splitExecLine takes a line apart. The layers are
 * tested apart, so the Exec texts here carry no desktop string escapes.
 */
#include "platform/xdg/desktop_entry.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/xdg/exec_line.h"
#include "tests/support/test_support.h"

namespace tobrel {
namespace {

TEST(DesktopEntryTest, ReadsOnlyTheMainGroup) {
    DesktopEntry entry = DesktopEntry::parse(
        "# comment\n"
        "Exec=before-any-group\n"
        "[Desktop Entry]\r\n"
        "Name = Tobrel\r\n"
        "Name[ru]=Тобрел\n"
        "Comment=\\sleading space\\nsecond line\\\\\n"
        "Hidden=true\n"
        "Hidden=false\n"
        "no equals sign\n"
        "[Desktop Action other]\n"
        "Exec=other\n");
    EXPECT_EQ(entry.string("Name"), "Tobrel");
    EXPECT_EQ(entry.string("Name[ru]"), "Тобрел");
    EXPECT_EQ(entry.string("Comment"), " leading space\nsecond line\\");
    EXPECT_EQ(entry.string("Exec"), std::nullopt);
    EXPECT_FALSE(entry.boolean("Hidden", true)) << "the last of a repeated key counts";
}

TEST(DesktopEntryTest, BooleansFallBackOnAnythingElse) {
    // Most fallbacks are the opposite of the value written, so a pass cannot come from the
    // fallback. C is read with both fallbacks to show that yes means neither true nor false, and E
    // shows that spaces around the value are dropped.
    DesktopEntry entry =
        DesktopEntry::parse("[Desktop Entry]\nA=true\nB=0\nC=yes\nD=\nE= false \n");
    EXPECT_TRUE(entry.boolean("A", false));
    EXPECT_FALSE(entry.boolean("B", true));
    EXPECT_TRUE(entry.boolean("C", true));
    EXPECT_FALSE(entry.boolean("C", false));
    EXPECT_TRUE(entry.boolean("D", true));
    EXPECT_FALSE(entry.boolean("E", true));
    EXPECT_TRUE(entry.boolean("Missing", true));
}

TEST(DesktopEntryTest, ListsSplitOnUnescapedSemicolons) {
    // The parser sees D as a\;b;c\\;\sd;; and must find the separators before it undoes the
    // escapes. The first semicolon is escaped and stays in the item; the one after c follows an
    // escaped backslash, so it separates.
    DesktopEntry entry = DesktopEntry::parse(
        "[Desktop Entry]\nA=GNOME;KDE;\nB=XFCE\nC=\nD=a\\;b;c\\\\;\\sd;;\nE=;\n");
    using List = std::vector<std::string>;
    EXPECT_EQ(entry.list("A"), (List{"GNOME", "KDE"}));
    EXPECT_EQ(entry.list("B"), (List{"XFCE"})) << "the last ';' may be left out";
    EXPECT_EQ(entry.list("C"), List{});
    // The empty item between the last two semicolons is left out.
    EXPECT_EQ(entry.list("D"), (List{"a;b", "c\\", " d"}));
    EXPECT_EQ(entry.list("E"), List{});
    // A missing key gives no list at all, while a key with an empty value, like C, gives an empty
    // one.
    EXPECT_EQ(entry.list("Missing"), std::nullopt);
}

TEST(DesktopEntryTest, StringEscapesRoundTrip) {
    for (std::string text : {"", " ", "  two", "a\\b", "\\n literally", "tab\there", "cr\rlf\n",
                             "trailing ", "Привет 🏳️"}) {
        std::string escaped = escapeDesktopString(text);
        // A raw newline would end the key's line and cut the value short.
        EXPECT_EQ(escaped.find('\n'), std::string::npos) << escaped;
        // The parser drops plain spaces after the equals sign, so a leading space must be written
        // as an escape to survive.
        EXPECT_FALSE(!escaped.empty() && escaped.front() == ' ') << escaped;
        DesktopEntry entry = DesktopEntry::parse("[Desktop Entry]\nK=" + escaped + "\n");
        EXPECT_EQ(entry.string("K"), text) << escaped;
    }
}

struct QuoteCase {
    std::string name;
    std::string argument;
    std::string quoted;  // as it stands in the Exec value, before the string escapes
};

void PrintTo(const QuoteCase& c, std::ostream* os) {
    *os << c.name;
}

class ExecQuotingTest : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(ExecQuotingTest, QuotesAndReadsBack) {
    const QuoteCase& c = GetParam();
    EXPECT_EQ(quoteExecArgument(c.argument), c.quoted);
    // The result must be exactly one argument. For the empty argument that is a list holding one
    // empty string, which is why it is written as a pair of quotes and not as nothing.
    EXPECT_EQ(splitExecLine(c.quoted), std::vector<std::string>{c.argument});
}

// Two rules work independently. Spaces and shell characters put the argument in double quotes,
// inside which the double quote, backtick, dollar and backslash also get a backslash. A percent
// sign is doubled with or without quotes and does not call for them, so that %U in a path reads
// back as text and not as a field code.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExecQuotingTest,
    ::testing::Values(QuoteCase{"Plain", "/usr/bin/tobrel", "/usr/bin/tobrel"},
                      QuoteCase{"NonAscii", "/opt/Программы/tobrel", "/opt/Программы/tobrel"},
                      QuoteCase{"Space", "/opt/My Apps/tobrel", "\"/opt/My Apps/tobrel\""},
                      QuoteCase{"DoubleQuote", "/a\"b", "\"/a\\\"b\""},
                      QuoteCase{"SingleQuote", "/a'b", "\"/a'b\""},
                      QuoteCase{"Dollar", "/$HOME/x", "\"/\\$HOME/x\""},
                      QuoteCase{"Backtick", "/a`b`", "\"/a\\`b\\`\""},
                      QuoteCase{"Backslash", "/a\\b", "\"/a\\\\b\""},
                      QuoteCase{"PercentUnquoted", "/100%/x", "/100%%/x"},
                      QuoteCase{"PercentQuoted", "/100% u/%U", "\"/100%% u/%%U\""},
                      QuoteCase{"ShellCharacters", "/a;b&c|d<e>f(g)*?~#",
                                "\"/a;b&c|d<e>f(g)*?~#\""},
                      QuoteCase{"TabAndNewline", "/a\tb\nc", "\"/a\tb\nc\""},
                      QuoteCase{"Empty", "", "\"\""}),
    test::CaseName());

struct SplitCase {
    std::string name;
    std::string exec;
    // Nothing here means that the line cannot be split, as with a quote left open; an empty line
    // is valid and gives an empty list.
    std::optional<std::vector<std::string>> arguments;
};

void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << c.name;
}

class ExecSplittingTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(ExecSplittingTest, ReadsLikeALauncher) {
    const SplitCase& c = GetParam();
    EXPECT_EQ(splitExecLine(c.exec), c.arguments);
}

using Args = std::vector<std::string>;

// A field code standing alone vanishes with its argument, but inside one only the code goes,
// leaving --file= behind. Quoted and plain pieces that touch form one argument. Within double
// quotes the backslash before n is kept, while outside them a backslash makes the next space part
// of the argument.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExecSplittingTest,
    ::testing::Values(
        SplitCase{"FieldCodesDropped", "tobrel %U --x %f", Args{"tobrel", "--x"}},
        SplitCase{"FieldCodeInsideAnArgument", "tobrel --file=%f", Args{"tobrel", "--file="}},
        SplitCase{"Spaces", "  a \t b  ", Args{"a", "b"}},
        SplitCase{"QuotedWithArguments", "\"/a b/c\" --flag", Args{"/a b/c", "--flag"}},
        SplitCase{"QuotedNextToPlain", "x\"y z\"w", Args{"xy zw"}},
        SplitCase{"OtherBackslashKeptInQuotes", "\"a\\nb\"", Args{"a\\nb"}},
        SplitCase{"ShellStyleOutsideQuotes", "/a\\ b 'c d'", Args{"/a b", "c d"}},
        SplitCase{"EmptyQuoted", "a \"\"", Args{"a", ""}},
        SplitCase{"LonePercentAtEnd", "a%", Args{"a%"}}, SplitCase{"Nothing", "", Args{}},
        SplitCase{"OpenDoubleQuote", "\"/a b", std::nullopt},
        SplitCase{"OpenSingleQuote", "'/a b", std::nullopt}),
    test::CaseName());

}  // namespace
}  // namespace tobrel
