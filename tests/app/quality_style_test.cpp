/*
 * Checks how a quality style and an optional connection check become the short indicator text, and
 * how a style is written as its raw word and read back. The same inputs go through
 * qualityIndicator, which gives the joined text, and titleIndicator, which gives separator, text
 * and kind apart, so the two forms cannot drift from each other. Separate tests pin the rounding
 * of whole milliseconds and the refusal of texts that only resemble a style word.
 */
#include "app/quality_style.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <ostream>
#include <string>

#include "tests/support/test_support.h"

namespace tobrel {
namespace {

using test::bytes;
using Source = LatencyMeasurement::Source;

std::optional<ConnectionCheck> noCheck() {
    return std::nullopt;
}

std::optional<ConnectionCheck> unreachable() {
    return ConnectionCheck{false, std::nullopt};
}

// The flag is true but there is no latency, so there is nothing to print; the latency style then
// shows its dots although the connection is up.
std::optional<ConnectionCheck> reachableWithoutMeasurement() {
    return ConnectionCheck{true, std::nullopt};
}

// The source matters as much as the number, since the same milliseconds score differently over
// ICMP and HTTPS; callers that leave it out get ICMP.
std::optional<ConnectionCheck> measured(double milliseconds, Source source = Source::icmp) {
    return ConnectionCheck{true, LatencyMeasurement{milliseconds, source}};
}

// ICMP latencies whose scores sit on the class boundaries.
constexpr double score100 = 10;
// The names give the score and the values give milliseconds. 145 ms scores 75, the lowest score of
// the best class, and 150 ms scores 74, the highest of the middle one.
constexpr double score75 = 145;
constexpr double score74 = 150;
constexpr double score40 = 310;
constexpr double score39 = 315;
constexpr double score0 = 600;

// These texts begin with the plain space that titleIndicator returns as its separator, since
// IndicatorCase compares the joined form.
const std::string dots = bytes(u8" \u00B7\u00B7\u00B7");
const std::string whiteCircle = bytes(u8" \u26AA\uFE0F");
const std::string green = bytes(u8" \U0001F7E2");
const std::string yellow = bytes(u8" \U0001F7E1");
const std::string red = bytes(u8" \U0001F534");
const std::string hourglass = bytes(u8" \u23F3");
const std::string rocket = bytes(u8" \U0001F680");
const std::string smile = bytes(u8" \U0001F642");
const std::string turtle = bytes(u8" \U0001F422");

// A number is set off by a thin space, U+2009, where the dots and glyphs get an ordinary one.
std::string thinSpaced(const char* number) {
    return bytes(u8"\u2009") + number;
}

struct IndicatorCase {
    const char* name;
    QualityStyle style;
    std::optional<ConnectionCheck> connection;
    std::string expected;

    // GoogleTest finds this friend through the argument's type and prints the case name in a
    // failure instead of a dump of the object.
    friend void PrintTo(const IndicatorCase& c, std::ostream* os) { *os << c.name; }
};

class Indicator : public testing::TestWithParam<IndicatorCase> {};

TEST_P(Indicator, IsExactText) {
    const IndicatorCase& c = GetParam();
    EXPECT_EQ(qualityIndicator(c.style, c.connection), c.expected);
    const TitleIndicator indicator = titleIndicator(c.style, c.connection);
    // Joining the two parts must give the same bytes as qualityIndicator, so a change to the
    // separator or the text in one function alone fails here.
    EXPECT_EQ(indicator.separator + indicator.text, c.expected);
}

// What an adapter reads instead of the text: a number, the latency style's dots, or a glyph, and
// the separator apart from the indicator itself.
struct KindCase {
    const char* name;
    QualityStyle style;
    std::optional<ConnectionCheck> connection;
    TitleIndicator::Kind kind;
    // Kept apart from the text because joining would hide a space that moved from one part to the
    // other: " " with "23" and "" with " 23" look the same once joined.
    std::string separator;
    std::string text;

    friend void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }
};

class IndicatorKind : public testing::TestWithParam<KindCase> {};

TEST_P(IndicatorKind, SaysWhatTheIndicatorIs) {
    const KindCase& c = GetParam();
    const TitleIndicator indicator = titleIndicator(c.style, c.connection);
    EXPECT_EQ(indicator.kind, c.kind);
    EXPECT_EQ(indicator.separator, c.separator);
    EXPECT_EQ(indicator.text, c.text);
}

using Kind = TitleIndicator::Kind;

// Only the latency style has a placeholder kind: without a measurement it gives dots, while color
// and emoji give a glyph in both states. The unreachable latency case shows that a failed check is
// treated like a missing one.
INSTANTIATE_TEST_SUITE_P(
    EachStyle, IndicatorKind,
    testing::Values(KindCase{"latency_measured", QualityStyle::latency, measured(23.4),
                             Kind::number, bytes(u8"\u2009"), "23"},
                    KindCase{"latency_waiting", QualityStyle::latency, noCheck(), Kind::placeholder,
                             " ", bytes(u8"\u00B7\u00B7\u00B7")},
                    KindCase{"latency_unreachable", QualityStyle::latency, unreachable(),
                             Kind::placeholder, " ", bytes(u8"\u00B7\u00B7\u00B7")},
                    KindCase{"color_measured", QualityStyle::color, measured(23.4), Kind::glyph,
                             " ", bytes(u8"\U0001F7E2")},
                    KindCase{"color_waiting", QualityStyle::color, noCheck(), Kind::glyph, " ",
                             bytes(u8"\u26AA\uFE0F")},
                    KindCase{"emoji_measured", QualityStyle::emoji, measured(23.4), Kind::glyph,
                             " ", bytes(u8"\U0001F680")},
                    KindCase{"emoji_waiting", QualityStyle::emoji, noCheck(), Kind::glyph, " ",
                             bytes(u8"\u23F3")}),
    test::CaseName{});

INSTANTIATE_TEST_SUITE_P(
    NoMeasurement, Indicator,
    testing::Values(
        IndicatorCase{"latency_before_first_check", QualityStyle::latency, noCheck(), dots},
        IndicatorCase{"latency_unreachable", QualityStyle::latency, unreachable(), dots},
        IndicatorCase{"latency_reachable_without_measurement", QualityStyle::latency,
                      reachableWithoutMeasurement(), dots},
        IndicatorCase{"color_before_first_check", QualityStyle::color, noCheck(), whiteCircle},
        IndicatorCase{"color_unreachable", QualityStyle::color, unreachable(), whiteCircle},
        IndicatorCase{"emoji_before_first_check", QualityStyle::emoji, noCheck(), hourglass},
        IndicatorCase{"emoji_unreachable", QualityStyle::emoji, unreachable(), hourglass}),
    test::CaseName{});

// Both sides of the two class boundaries are tried: 75 to 100 is the best class, 40 to 74 the
// middle one and 0 to 39 the worst. With color, 145 ms gives green, 150 and 310 ms give yellow,
// and 315 ms gives red.
INSTANTIATE_TEST_SUITE_P(
    Classes, Indicator,
    testing::Values(IndicatorCase{"color_score100", QualityStyle::color, measured(score100), green},
                    IndicatorCase{"color_score75", QualityStyle::color, measured(score75), green},
                    IndicatorCase{"color_score74", QualityStyle::color, measured(score74), yellow},
                    IndicatorCase{"color_score40", QualityStyle::color, measured(score40), yellow},
                    IndicatorCase{"color_score39", QualityStyle::color, measured(score39), red},
                    IndicatorCase{"color_score0", QualityStyle::color, measured(score0), red},
                    IndicatorCase{"emoji_score100", QualityStyle::emoji, measured(score100),
                                  rocket},
                    IndicatorCase{"emoji_score75", QualityStyle::emoji, measured(score75), rocket},
                    IndicatorCase{"emoji_score74", QualityStyle::emoji, measured(score74), smile},
                    IndicatorCase{"emoji_score40", QualityStyle::emoji, measured(score40), smile},
                    IndicatorCase{"emoji_score39", QualityStyle::emoji, measured(score39), turtle},
                    IndicatorCase{"emoji_score0", QualityStyle::emoji, measured(score0), turtle},
                    // The class follows the score of the measurement's own source: 1000 ms is
                    // 71 over HTTPS but 0 over ICMP.
                    IndicatorCase{"color_https_1000", QualityStyle::color,
                                  measured(1000, Source::https), yellow},
                    IndicatorCase{"color_icmp_1000", QualityStyle::color, measured(1000), red},
                    IndicatorCase{"emoji_https_floor", QualityStyle::emoji,
                                  measured(5000, Source::https), turtle},
                    // The reachability flag plays no part; only the measurement does.
                    IndicatorCase{"color_unreachable_with_measurement", QualityStyle::color,
                                  ConnectionCheck{false, LatencyMeasurement{score100}}, green}),
    test::CaseName{});

// The number is printed without a unit or a thousands separator: 1234.6 becomes 1235. Even 0.4 is
// shown, as 0, because a measurement exists. The source changes nothing here, unlike in the glyph
// styles.
INSTANTIATE_TEST_SUITE_P(
    LatencyNumber, Indicator,
    testing::Values(
        IndicatorCase{"rounds_down", QualityStyle::latency, measured(23.4), thinSpaced("23")},
        IndicatorCase{"rounds_up_without_grouping", QualityStyle::latency, measured(1234.6),
                      thinSpaced("1235")},
        IndicatorCase{"below_one", QualityStyle::latency, measured(0.4), thinSpaced("0")},
        // printf rounds an exact half to even, unlike std::round.
        IndicatorCase{"half_to_even", QualityStyle::latency, measured(2.5), thinSpaced("2")},
        IndicatorCase{"no_unit_whatever_the_score", QualityStyle::latency, measured(2999.6),
                      thinSpaced("3000")},
        IndicatorCase{"https_source", QualityStyle::latency, measured(187.6, Source::https),
                      thinSpaced("188")}),
    test::CaseName{});

// Whole milliseconds come out as printf's "%.0f" prints them, halves and huge values included.
TEST(WholeMilliseconds, RoundLikePrintf) {
    // Halves go to the even neighbour under the default rounding mode: 0.5 gives 0, 1.5 and 2.5
    // both give 2, and 3.5 gives 4. 4503599627370495.5 lies just below 2^52, from where on doubles
    // have no halves. 1e21 is beyond a 64-bit integer, so a conversion through one would fail
    // here.
    for (const double value : {0.0, 0.4999, 0.5, 1.5, 2.5, 3.5, 23.4, 999.5, 1234.6,
                               4503599627370495.5, 1e21, 1.7976931348623157e308}) {
        // The largest double has 309 digits before the point, so 400 bytes hold it with the
        // terminating null and nothing is cut off.
        char expected[400];
        std::snprintf(expected, sizeof expected, "%.0f", value);
        EXPECT_EQ(wholeMilliseconds(value), expected) << value;
    }
}

struct StyleCase {
    const char* name;
    QualityStyle style;
    std::string raw;

    friend void PrintTo(const StyleCase& c, std::ostream* os) { *os << c.name; }
};

class StyleRawValue : public testing::TestWithParam<StyleCase> {};

TEST_P(StyleRawValue, IsTheRussianWordAndMapsBack) {
    const StyleCase& c = GetParam();
    EXPECT_EQ(rawValue(c.style), c.raw);
    // Reading the same word back must give the style it came from, or a style written as its raw
    // value would return as another one or as none.
    EXPECT_EQ(qualityStyleFromRaw(c.raw), c.style);
}

INSTANTIATE_TEST_SUITE_P(
    AllStyles, StyleRawValue,
    testing::Values(StyleCase{"latency", QualityStyle::latency,
                              "\xD0\x97\xD0\xB0\xD0\xB4\xD0\xB5\xD1\x80\xD0\xB6\xD0\xBA\xD0\xB0"},
                    StyleCase{"color", QualityStyle::color, "\xD0\xA6\xD0\xB2\xD0\xB5\xD1\x82"},
                    StyleCase{"emoji", QualityStyle::emoji,
                              "\xD0\xAD\xD0\xBC\xD0\xBE\xD0\xB4\xD0\xB7\xD0\xB8"}),
    test::CaseName{});

struct UnknownStyleCase {
    const char* name;
    std::string text;

    friend void PrintTo(const UnknownStyleCase& c, std::ostream* os) { *os << c.name; }
};

class StyleFromUnknownText : public testing::TestWithParam<UnknownStyleCase> {};

// Unknown text gives an empty optional and not a default style, so the caller can tell it from a
// style that was really named.
TEST_P(StyleFromUnknownText, GivesNoStyle) {
    EXPECT_EQ(qualityStyleFromRaw(GetParam().text), std::nullopt);
}

// The match is exact: another letter case, an English name, a space on either side, a shortened
// word and the empty string are refused. Trimming or case folding in qualityStyleFromRaw would
// break these cases.
INSTANTIATE_TEST_SUITE_P(NearMisses, StyleFromUnknownText,
                         testing::Values(UnknownStyleCase{"empty", ""},
                                         UnknownStyleCase{"lower_case_latency",
                                                          bytes(u8"задержка")},
                                         UnknownStyleCase{"lower_case_color", bytes(u8"цвет")},
                                         UnknownStyleCase{"lower_case_emoji", bytes(u8"эмодзи")},
                                         UnknownStyleCase{"upper_case_color", bytes(u8"ЦВЕТ")},
                                         UnknownStyleCase{"translation_latency", "latency"},
                                         UnknownStyleCase{"translation_color", "Color"},
                                         UnknownStyleCase{"translation_emoji", "emoji"},
                                         UnknownStyleCase{"trailing_space", bytes(u8"Цвет ")},
                                         UnknownStyleCase{"leading_space", bytes(u8" Эмодзи")},
                                         UnknownStyleCase{"prefix_only", bytes(u8"Задерж")}),
                         test::CaseName{});

}  // namespace
}  // namespace tobrel
