#include "location/country_flag.h"

#include <gtest/gtest.h>
#include <unicode/uloc.h>

#include <ostream>
#include <string>

#include "location/unicode_case.h"
#include "tests/support/test_support.h"

namespace tobrel {
namespace {

using test::bytes;

const std::string white(whiteFlag);
const std::string germany = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";  // U+1F1E9 U+1F1EA

struct FlagCase {
    const char* name;
    std::string code;
    std::string flag;

    friend void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.name; }
};

class CountryFlag : public testing::TestWithParam<FlagCase> {};

TEST_P(CountryFlag, IsExactGlyph) {
    const FlagCase& c = GetParam();
    EXPECT_EQ(countryFlag(c.code), c.flag);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, CountryFlag,
    testing::Values(FlagCase{"upper_case", "DE", germany}, FlagCase{"lower_case", "de", germany},
                    FlagCase{"mixed_case", "dE", germany},
                    FlagCase{"first_and_last_letter", "AZ", "\xF0\x9F\x87\xA6\xF0\x9F\x87\xBF"},
                    // One character that upper-cases to two letters: S S.
                    FlagCase{"sharp_s", bytes(u8"\u00DF"), "\xF0\x9F\x87\xB8\xF0\x9F\x87\xB8"},
                    // Any two shiftable code points are returned, letters or not.
                    FlagCase{"two_digits", "12", "\xF0\x9F\x87\x96\xF0\x9F\x87\x97"},
                    FlagCase{"empty", "", white}, FlagCase{"one_letter", "D", white},
                    FlagCase{"three_letters", "DEU", white},
                    FlagCase{"sharp_s_and_a_letter", bytes(u8"D\u00DF"), white},
                    // Values above U+F0E5A are dropped before counting.
                    FlagCase{"large_value_dropped", bytes(u8"D\U00100000E"), germany},
                    FlagCase{"large_value_leaves_one", bytes(u8"D\U00100000"), white},
                    FlagCase{"just_above_bound_dropped", bytes(u8"\U000F0E5BDE"), germany},
                    // The largest shiftable value lands on U+10FFFF.
                    FlagCase{"largest_shiftable", bytes(u8"D\U000F0E5A"),
                             "\xF0\x9F\x87\xA9\xF4\x8F\xBF\xBF"},
                    // A stray byte reads as U+FFFD, which shifts to U+2F1A2.
                    FlagCase{"ill_formed_byte", "D\xFF", "\xF0\x9F\x87\xA9\xF0\xAF\x86\xA2"}),
    test::CaseName{});

struct UpperCase {
    const char* name;
    std::string text;
    std::string upper;

    friend void PrintTo(const UpperCase& c, std::ostream* os) { *os << c.name; }
};

class FullUpperCase : public testing::TestWithParam<UpperCase> {};

TEST_P(FullUpperCase, MapsByTheDefaultRules) {
    const UpperCase& c = GetParam();
    EXPECT_EQ(toUpperFull(c.text), c.upper);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, FullUpperCase,
    testing::Values(UpperCase{"ascii", "de", "DE"}, UpperCase{"empty", "", ""},
                    UpperCase{"sharp_s_grows", bytes(u8"Stra\u00DFe"), "STRASSE"},
                    UpperCase{"ligature_st", bytes(u8"\uFB05"), "ST"},
                    UpperCase{"dotted_i_stays_plain", "i", "I"},
                    UpperCase{"dotless_i", bytes(u8"\u0131"), "I"},
                    UpperCase{"cyrillic", bytes(u8"ру"), bytes(u8"РУ")},
                    UpperCase{"already_upper", "DE", "DE"},
                    UpperCase{"stray_byte",
                              "a\xFF"
                              "b",
                              "A\xEF\xBF\xBD"
                              "B"},
                    UpperCase{"truncated_sequence", "a\xE2\x82", "A\xEF\xBF\xBD"}),
    test::CaseName{});

// The mapping must not follow the process's default locale: under Turkish rules "i" would
// become U+0130 and "is" would give no flag of two letters A to Z.
TEST(FullUpperCaseLocale, IgnoresTurkishDefaultLocale) {
    const std::string previous = uloc_getDefault();
    UErrorCode status = U_ZERO_ERROR;
    uloc_setDefault("tr_TR", &status);
    ASSERT_TRUE(U_SUCCESS(status));
    const std::string upper = toUpperFull("is");
    const std::string flag = countryFlag("is");
    status = U_ZERO_ERROR;
    uloc_setDefault(previous.c_str(), &status);
    EXPECT_EQ(upper, "IS");
    EXPECT_EQ(flag, "\xF0\x9F\x87\xAE\xF0\x9F\x87\xB8");
}

}  // namespace
}  // namespace tobrel
