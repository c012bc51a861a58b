/*
 * Checks the state offered to scripts against what the title and the menu show for the same
 * inputs. makePublicState takes the flag, country, address, staleness, last connection check and
 * quality style; the tests compare the resulting fields, among them a country code read back from
 * the flag and a title made of flag and indicator. Further tests cover the cleaning of outside
 * text and the score thresholds behind the quality levels.
 */
#include "app/public_state.h"

#include <gtest/gtest.h>

#include <ostream>

#include "tests/support/test_support.h"
#include "text/display_text.h"

namespace tobrel {
namespace {

using test::bytes;
using Source = LatencyMeasurement::Source;

struct FlagCase {
    const char* name;
    std::string flag;
    // Empty when the flag is not exactly two regional indicators.
    std::string code;
};

void PrintTo(const FlagCase& c, std::ostream* out) {
    *out << c.name;
}

class CountryCodeOfFlag : public ::testing::TestWithParam<FlagCase> {};

TEST_P(CountryCodeOfFlag, ReadsBackExactlyTwoRegionalIndicators) {
    EXPECT_EQ(countryCodeOfFlag(GetParam().flag), GetParam().code);
}

// Indicators run from U+1F1E6 for A to U+1F1FF for Z, so U+1F1E9 is three past A and reads as D.
// Each takes four bytes in UTF-8, making a flag eight bytes long. "DEDEDEDE" is also eight bytes,
// so length alone cannot decide. The out-of-range cases differ from an indicator just in their
// last bytes, and the cut-off one ends after seven, where reading a full second character would
// overrun.
INSTANTIATE_TEST_SUITE_P(
    Flags, CountryCodeOfFlag,
    ::testing::Values(FlagCase{"germany", bytes(u8"\U0001F1E9\U0001F1EA"), "DE"},
                      FlagCase{"first_and_last_letters", bytes(u8"\U0001F1E6\U0001F1FF"), "AZ"},
                      FlagCase{"white_flag", bytes(u8"\U0001F3F3\uFE0F"), ""},
                      FlagCase{"empty", "", ""},
                      FlagCase{"one_indicator", bytes(u8"\U0001F1E9"), ""},
                      FlagCase{"three_indicators", bytes(u8"\U0001F1E9\U0001F1EA\U0001F1EB"), ""},
                      FlagCase{"indicator_and_text", bytes(u8"\U0001F1E9x"), ""},
                      // U+1F1E5 and U+1F200 sit just outside the indicators.
                      FlagCase{"below_the_range", "\xF0\x9F\x87\xA5\xF0\x9F\x87\xA6", ""},
                      FlagCase{"above_the_range", "\xF0\x9F\x87\xA6\xF0\x9F\x88\x80", ""},
                      FlagCase{"letters", "DEDEDEDE", ""},
                      FlagCase{"cut_off_bytes", std::string("\xF0\x9F\x87\xA9\xF0\x9F\x87", 7),
                               ""}),
    test::CaseName{});

struct StateCase {
    const char* name;
    // Nothing means that no check has finished yet, as opposed to a check that found no
    // connection.
    std::optional<ConnectionCheck> connection;
    QualityStyle style;
    bool reachable;
    std::optional<double> latencyMs;
    std::string latencySource;
    std::optional<int> score;
    std::string indicator;
    std::string connectionLine;
};

void PrintTo(const StateCase& c, std::ostream* out) {
    *out << c.name;
}

class PublicStateOf : public ::testing::TestWithParam<StateCase> {};

// The flag, country and address stay the same in each case, so the differences come from the
// connection and the style alone.
TEST_P(PublicStateOf, AgreesWithTheTitleAndTheMenu) {
    const StateCase& c = GetParam();
    const std::string flag = bytes(u8"\U0001F1E9\U0001F1EA");
    const PublicState state =
        makePublicState(flag, "Germany", "192.0.2.7", false, c.connection, c.style);
    EXPECT_EQ(state.countryCode, "DE");
    EXPECT_EQ(state.country, "Germany");
    EXPECT_EQ(state.flag, flag);
    EXPECT_EQ(state.ip, "192.0.2.7");
    EXPECT_FALSE(state.locationIsStale);
    EXPECT_EQ(state.reachable, c.reachable);
    EXPECT_EQ(state.latencyMs, c.latencyMs);
    EXPECT_EQ(state.latencySource, c.latencySource);
    EXPECT_EQ(state.score, c.score);
    EXPECT_EQ(state.style, rawValue(c.style));
    EXPECT_EQ(state.indicator, c.indicator);
    // The indicator brings its own leading space, a thin one (U+2009) before a latency number, so
    // the title is plain concatenation.
    EXPECT_EQ(state.title, flag + c.indicator);
    EXPECT_EQ(state.connectionLine, c.connectionLine);
}

// The first two cases are both unreachable for a script, and the indicator and the connection line
// tell them apart. The state keeps the latency as measured while the texts round it: 23.4 is shown
// as 23 and 2999.6 as 3000. A reachable connection without a measurement has neither latency nor
// score.
INSTANTIATE_TEST_SUITE_P(
    Connections, PublicStateOf,
    ::testing::Values(
        StateCase{"before_the_first_check", std::nullopt, QualityStyle::latency, false,
                  std::nullopt, "", std::nullopt, bytes(u8" \u00B7\u00B7\u00B7"),
                  bytes(u8"Проверка соединения\u2026")},
        StateCase{"unreachable", ConnectionCheck{false, std::nullopt}, QualityStyle::color, false,
                  std::nullopt, "", std::nullopt, bytes(u8" \u26AA\uFE0F"), "Нет соединения"},
        StateCase{"reachable_unmeasured", ConnectionCheck{true, std::nullopt}, QualityStyle::emoji,
                  true, std::nullopt, "", std::nullopt, bytes(u8" \u23F3"), "Соединение активно"},
        StateCase{"icmp_unrounded", ConnectionCheck{true, LatencyMeasurement{23.4, Source::icmp}},
                  QualityStyle::latency, true, 23.4, "icmp", 100, bytes(u8"\u200923"),
                  bytes(u8"Соединение активно \u00B7 Задержка ICMP: 23 мс")},
        StateCase{"https_poor", ConnectionCheck{true, LatencyMeasurement{2999.6, Source::https}},
                  QualityStyle::color, true, 2999.6, "https", 1, bytes(u8" \U0001F534"),
                  bytes(u8"Соединение активно \u00B7 Задержка HTTPS: 3000 мс")}),
    test::CaseName{});

// A flag that cannot be read back costs just the country code, which becomes empty; the text
// itself still goes into the flag and the title.
TEST(PublicState, StaleRestoredValuesAndAnyStoredFlagPassUnchanged) {
    const PublicState state =
        makePublicState("not a flag", "", "—", true, std::nullopt, QualityStyle::latency);
    EXPECT_EQ(state.countryCode, "");
    EXPECT_EQ(state.flag, "not a flag");
    EXPECT_EQ(state.country, "");
    EXPECT_TRUE(state.locationIsStale);
    EXPECT_EQ(state.title, bytes(u8"not a flag \u00B7\u00B7\u00B7"));
}

// What scripts read is what the menu shows: no line break, control or overlong text from the
// service reaches a script's line.
TEST(PublicState, OutsideTextsAreShownAsTheMenuShowsThem) {
    // Long enough to be cut, which the closing ellipsis check relies on.
    const std::string longCountry(300, 'x');
    const std::string country = bytes(u8"Ger\nmany\u2028") + longCountry;
    const PublicState state =
        makePublicState(bytes(u8"\U0001F1E9\U0001F1EA\n"), country, "203.0.113.5\r\nX-Forged: 1",
                        false, std::nullopt, QualityStyle::latency);
    // Each control character becomes one U+FFFD, so the line feed here gives one and the CR LF in
    // the address gives two. The title is built from the cleaned flag, not the raw one.
    EXPECT_EQ(state.flag, bytes(u8"\U0001F1E9\U0001F1EA\uFFFD"));
    EXPECT_EQ(state.title, bytes(u8"\U0001F1E9\U0001F1EA\uFFFD \u00B7\u00B7\u00B7"));
    EXPECT_EQ(state.ip, bytes(u8"203.0.113.5\uFFFD\uFFFDX-Forged: 1"));
    // Ties the country to the menu's own text function; the two checks after it hold even if that
    // function changes.
    EXPECT_EQ(state.country, displayText(country));
    EXPECT_EQ(state.country.find('\n'), std::string::npos);
    EXPECT_TRUE(state.country.ends_with(bytes(u8"\u2026")));
}

// Both bounds are inclusive: 75 is still good and 40 still fair, and one point less drops a level.
TEST(QualityLevels, FollowTheColourStyleThresholds) {
    EXPECT_EQ(qualityLevelOfScore(100), QualityLevel::good);
    EXPECT_EQ(qualityLevelOfScore(75), QualityLevel::good);
    EXPECT_EQ(qualityLevelOfScore(74), QualityLevel::fair);
    EXPECT_EQ(qualityLevelOfScore(40), QualityLevel::fair);
    EXPECT_EQ(qualityLevelOfScore(39), QualityLevel::poor);
    EXPECT_EQ(qualityLevelOfScore(0), QualityLevel::poor);
    EXPECT_EQ(qualityName(std::nullopt), "none");
    EXPECT_EQ(qualityName(QualityLevel::fair), "fair");
    // ICMP latencies whose scores sit on the boundaries: 75, 74, 40, 39.
    const auto levelAt = [](double ms) {
        return qualityLevel(ConnectionCheck{true, LatencyMeasurement{ms, Source::icmp}});
    };
    EXPECT_EQ(levelAt(145), QualityLevel::good);
    EXPECT_EQ(levelAt(150), QualityLevel::fair);
    EXPECT_EQ(levelAt(310), QualityLevel::fair);
    EXPECT_EQ(levelAt(315), QualityLevel::poor);
    // Reachable but unmeasured gives no level at all, just as no check does, and not the lowest
    // one.
    EXPECT_EQ(qualityLevel(ConnectionCheck{true, std::nullopt}), std::nullopt);
    EXPECT_EQ(qualityLevel(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace tobrel
