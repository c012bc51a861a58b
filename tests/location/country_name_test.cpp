/*
 * Checks that a two-letter code gives a territory's English name together with its normalised
 * code, and that input naming no current territory gives nothing. The cases hold the input and the
 * optional expected pair, and one parameterised test compares the whole optional, so a right name
 * with a wrong code fails as well.
 */
#include "location/country_name.h"

#include <gtest/gtest.h>

#include <ostream>

#include "tests/support/test_support.h"

namespace tobrel {
namespace {

struct NameCase {
    const char* name;
    std::string code;
    std::optional<NamedCountry> country;

    friend void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }
};

class EnglishCountryName : public ::testing::TestWithParam<NameCase> {};

TEST_P(EnglishCountryName, IsIcusForATerritoryAndNothingElse) {
    EXPECT_EQ(englishCountryName(GetParam().code), GetParam().country);
}

// The returned code can differ from the input: "nl" comes back as "NL", and the alias "UK" as
// "GB". The byte pair C3 9F is one character, sharp s, which upper-cases to "SS", the code of
// South Sudan, so the lookup must refuse it before any such mapping.
INSTANTIATE_TEST_SUITE_P(
    Codes, EnglishCountryName,
    ::testing::Values(
        NameCase{"Germany", "DE", NamedCountry{"DE", "Germany"}},
        NameCase{"LowerCase", "nl", NamedCountry{"NL", "Netherlands"}},
        NameCase{"NameWithAnAmpersand", "TT", NamedCountry{"TT", "Trinidad & Tobago"}},
        NameCase{"NameBeyondAscii", "CI", NamedCountry{"CI", "C\u00F4te d\u2019Ivoire"}},
        NameCase{"Kosovo", "XK", NamedCountry{"XK", "Kosovo"}},
        NameCase{"AnAliasBecomesItsTerritory", "UK", NamedCountry{"GB", "United Kingdom"}},
        NameCase{"UnknownToIcu", "XX", std::nullopt},
        NameCase{"TorAsCloudflareSaysIt", "T1", std::nullopt},
        NameCase{"UnassignedLetters", "AA", std::nullopt},
        NameCase{"TheUnknownRegion", "ZZ", std::nullopt}, NameCase{"AGrouping", "EU", std::nullopt},
        NameCase{"NoLongerInUse", "SU", std::nullopt},
        NameCase{"ThreeLetters", "DEU", std::nullopt}, NameCase{"ADigitCode", "001", std::nullopt},
        NameCase{"NotLetters", "D1", std::nullopt}, NameCase{"Empty", "", std::nullopt},
        NameCase{"SharpSIsNoLetterPair", "\xC3\x9F", std::nullopt}),
    test::CaseName());

}  // namespace
}  // namespace tobrel
