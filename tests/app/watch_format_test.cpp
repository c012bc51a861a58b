/*
 * Compares the text that watchLine and watchPreamble give for the waybar, i3bar and plain formats
 * with expected strings, byte for byte. stateWith builds a PublicState through makePublicState,
 * and a table of cases passes it on with a format and a flag for the first line of the output. The
 * later tests cover awkward input: JSON lines must parse back to the shown text, and singleLine
 * must turn controls and separators into U+FFFD so that no text breaks a line in two.
 */
#include "app/watch_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <ostream>

#include "tests/support/test_support.h"

namespace tobrel {
namespace {

using test::bytes;
using Source = LatencyMeasurement::Source;

const std::string de = bytes(u8"\U0001F1E9\U0001F1EA");

// The address is fixed, so the tooltips expected below can spell it out. An empty check stands for
// a connection not checked yet, which shows as three middle dots in the title.
PublicState stateWith(std::string flag, std::string country, std::optional<ConnectionCheck> check,
                      QualityStyle style = QualityStyle::latency, bool stale = false) {
    return makePublicState(flag, country, "192.0.2.7", stale, check, style);
}

ConnectionCheck icmp(double ms) {
    return ConnectionCheck{true, LatencyMeasurement{ms, Source::icmp}};
}

struct LineCase {
    const char* name;
    WatchFormat format;
    // Without a state the formats still differ: waybar gets a full object of class none, i3bar an
    // empty array and plain an empty string.
    std::optional<PublicState> state;
    // True for the first line of the output. It matters to i3bar, where later lines are further
    // elements of one array and need a leading comma: the empty line is [] first and ,[]
    // afterwards.
    bool first;
    std::string expected;
};

void PrintTo(const LineCase& c, std::ostream* out) {
    *out << c.name;
}

class WatchLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(WatchLine, IsExactlyTheExpectedBytes) {
    const LineCase& c = GetParam();
    EXPECT_EQ(watchLine(c.format, c.state, c.first), c.expected);
}

// The numbers: 23.4 ms shows as 23 after a thin space, with class good and percentage 100, while
// 150 ms gives fair and 74. In the markup case the thin space ends one literal and 150 starts the
// next, because a hex escape would swallow the digits. Strings with broken bytes carry an explicit
// length. The lone bytes FF and C3 become one U+FFFD each, but the cut-off sequence E2 82 becomes
// a single one.
INSTANTIATE_TEST_SUITE_P(
    Formats, WatchLine,
    ::testing::Values(
        LineCase{"waybar_no_instance", WatchFormat::waybar, std::nullopt, true,
                 R"({"text":"","tooltip":"","class":"none","alt":"none"})"},
        LineCase{"waybar_good", WatchFormat::waybar, stateWith(de, "Germany", icmp(23.4)), true,
                 bytes(u8"{\"text\":\"\U0001F1E9\U0001F1EA\u200923\",\"tooltip\":\"\U0001F1E9"
                       u8"\U0001F1EA  Germany\\nIP: 192.0.2.7\\nСоединение активно \u00B7 Задержка "
                       u8"ICMP: 23 мс\",\"class\":\"good\",\"alt\":\"good\",\"percentage\":100}")},
        LineCase{"waybar_unmeasured_stale", WatchFormat::waybar,
                 stateWith(de, "Germany", ConnectionCheck{false, std::nullopt}, QualityStyle::color,
                           true),
                 false,
                 bytes(u8"{\"text\":\"\U0001F1E9\U0001F1EA \u26AA\uFE0F\",\"tooltip\":\"\U0001F1E9"
                       u8"\U0001F1EA  Germany \u00B7 последние данные\\nIP: 192.0.2.7\\nНет "
                       u8"соединения\",\"class\":\"none\",\"alt\":\"none\"}")},
        // Pango reads waybar's text and tooltip as markup; JSON needs its own escapes on top.
        LineCase{"waybar_markup_and_json_escapes", WatchFormat::waybar,
                 stateWith("<b>&", "T & \"T\" <i>\\", icmp(150)), true,
                 "{\"text\":\"&lt;b&gt;&amp;\xE2\x80\x89"
                 "150\",\"tooltip\":\"&lt;b&gt;&amp;  T "
                 "&amp; \\\"T\\\" &lt;i&gt;\\\\\\nIP: 192.0.2.7\\n" +
                     bytes(u8"Соединение активно \u00B7 Задержка ICMP: 150 мс") +
                     "\",\"class\":\"fair\",\"alt\":\"fair\",\"percentage\":74}"},
        // The menu's lines already show controls and broken bytes as U+FFFD, one line each.
        LineCase{"waybar_controls_and_broken_bytes", WatchFormat::waybar,
                 stateWith(de, std::string("a\x01\tb\x7F\xFF\xC3", 7), std::nullopt), true,
                 bytes(u8"{\"text\":\"\U0001F1E9\U0001F1EA \u00B7\u00B7\u00B7\",\"tooltip\":\""
                       u8"\U0001F1E9\U0001F1EA  a\uFFFD\uFFFDb\uFFFD\uFFFD\uFFFD\\nIP: 192.0.2.7\\n"
                       u8"Проверка соединения\u2026\",\"class\":\"none\",\"alt\":\"none\"}")},
        LineCase{"i3bar_first", WatchFormat::i3bar,
                 stateWith(de, "Germany", icmp(23.4), QualityStyle::emoji), true,
                 bytes(u8"[{\"name\":\"tobrel\",\"full_text\":\"\U0001F1E9\U0001F1EA \U0001F680"
                       u8"\",\"short_text\":\"\U0001F1E9\U0001F1EA\",\"color\":\"#4CAF50\"}]")},
        LineCase{"i3bar_later_poor", WatchFormat::i3bar, stateWith(de, "Germany", icmp(600)), false,
                 bytes(u8",[{\"name\":\"tobrel\",\"full_text\":\"\U0001F1E9\U0001F1EA\u2009600\","
                       u8"\"short_text\":\"\U0001F1E9\U0001F1EA\",\"color\":\"#F44336\"}]")},
        LineCase{
            "i3bar_quotes_stay_plain_text", WatchFormat::i3bar,
            stateWith("\"<&>\"\n", "", std::nullopt), true,
            bytes(u8"[{\"name\":\"tobrel\",\"full_text\":\"\\\"<&>\\\"\uFFFD \u00B7\u00B7\u00B7\","
                  u8"\"short_text\":\"\\\"<&>\\\"\uFFFD\",\"color\":\"#9E9E9E\"}]")},
        LineCase{"i3bar_no_instance_first", WatchFormat::i3bar, std::nullopt, true, "[]"},
        LineCase{"i3bar_no_instance_later", WatchFormat::i3bar, std::nullopt, false, ",[]"},
        LineCase{"plain", WatchFormat::plain, stateWith(de, "Germany", icmp(23.4)), false,
                 bytes(u8"\U0001F1E9\U0001F1EA\u200923")},
        LineCase{"plain_keeps_one_line", WatchFormat::plain,
                 stateWith(std::string("a\nb\r\x1B[1m\xE2\x82", 10), "", std::nullopt), true,
                 bytes(u8"a\uFFFDb\uFFFD\uFFFD[1m\uFFFD \u00B7\u00B7\u00B7")},
        LineCase{"plain_no_instance", WatchFormat::plain, std::nullopt, true, ""}),
    test::CaseName{});

// The bracket opens an array that stays open while lines follow, which is why watchLine puts a
// comma before later i3bar lines.
TEST(WatchPreamble, OnlyI3barHasAHeaderAndOpensItsEndlessArray) {
    EXPECT_EQ(watchPreamble(WatchFormat::i3bar),
              (std::vector<std::string>{R"({"version":1})", "["}));
    EXPECT_TRUE(watchPreamble(WatchFormat::waybar).empty());
    EXPECT_TRUE(watchPreamble(WatchFormat::plain).empty());
}

// Whatever the texts hold, a strict JSON parser reads each line back to the very text shown.
TEST(WatchLine, JsonLinesParseBackToTheTextsForAnyBytes) {
    // The broken entries each fail UTF-8 differently: ED A0 80 encodes a surrogate, F4 90 80 80
    // lies past U+10FFFF, C0 AF is an overlong slash and F0 9F 87 lacks its fourth byte. The entry
    // with a zero byte needs its length, or the string would end before it.
    const std::vector<std::string> texts{"",
                                         "\"",
                                         "\\",
                                         std::string("\0x", 2),
                                         "\x1F\x7F",
                                         "\xED\xA0\x80",
                                         "\xF4\x90\x80\x80",
                                         "\xC0\xAF",
                                         bytes(u8"\u2028\u2029\U0010FFFF"),
                                         "}]\n,[",
                                         "\xF0\x9F\x87"};
    for (const std::string& text : texts) {
        const PublicState state = stateWith(text, text, icmp(23.4));
        // parse throws on malformed JSON and on invalid UTF-8, so a wrong escape or a raw byte
        // fails the test here.
        const auto i3bar = nlohmann::json::parse(watchLine(WatchFormat::i3bar, state, true));
        ASSERT_EQ(i3bar.size(), 1u);
        EXPECT_EQ(i3bar[0]["full_text"], singleLine(state.title)) << text;
        const std::string later = watchLine(WatchFormat::i3bar, state, false);
        ASSERT_EQ(later.front(), ',');
        EXPECT_EQ(nlohmann::json::parse(later.substr(1)), i3bar);
        const auto waybar = nlohmann::json::parse(watchLine(WatchFormat::waybar, state, true));
        EXPECT_EQ(waybar["class"], "good");
        const std::string plain = watchLine(WatchFormat::plain, state, true);
        EXPECT_EQ(plain.find('\n'), std::string::npos);
        EXPECT_EQ(plain, singleLine(plain));
    }
}

TEST(SingleLine, ReplacesControlsAndLineSeparatorsOfEveryKind) {
    // Replacement goes by code point, not by byte: further down, U+0085 takes two bytes and U+2028
    // three, yet each leaves one U+FFFD.
    EXPECT_EQ(singleLine(std::string("\0\n", 2)), bytes(u8"\uFFFD\uFFFD"));
    // C1 controls (CSI, NEL) and the Unicode line and paragraph separators too.
    EXPECT_EQ(singleLine(bytes(u8"a\u009B2Jb\u0085c\u2028d\u2029")),
              bytes(u8"a\uFFFD2Jb\uFFFDc\uFFFDd\uFFFD"));
}

TEST(WatchLine, TheWaybarTooltipKeepsEveryPartOnItsOwnLine) {
    PublicState state = stateWith("🇩🇪", "Germany", icmp(23.4));
    // Written into the finished state, past makePublicState, so the breaks reach watchLine as they
    // are.
    state.ip = "203.0.113.5\nforged line";
    state.connectionLine = "Соединение\u2028forged";
    const auto waybar = nlohmann::json::parse(watchLine(WatchFormat::waybar, state, true));
    const std::string tooltip = waybar["tooltip"];
    // Parsing has turned the JSON escapes into real line feeds. Two of them separate three parts:
    // location, address and connection.
    EXPECT_EQ(std::count(tooltip.begin(), tooltip.end(), '\n'), 2) << tooltip;
    EXPECT_NE(tooltip.find(bytes(u8"IP: 203.0.113.5\uFFFDforged line")), std::string::npos)
        << tooltip;
}

}  // namespace
}  // namespace tobrel
