#include "app/http_date.h"

#include <gtest/gtest.h>

#include <ostream>

#include "tests/support/test_support.h"

namespace tobrel {
namespace {

using std::chrono::sys_seconds;

struct DateCase {
    const char* name;
    std::string text;
    std::optional<long long> unixSeconds;  // nothing: not a date
};

void PrintTo(const DateCase& c, std::ostream* os) {
    *os << c.name;
}

class ImfFixdateTest : public ::testing::TestWithParam<DateCase> {};

TEST_P(ImfFixdateTest, ReadsExactlyTheOneForm) {
    const DateCase& c = GetParam();
    const std::optional<sys_seconds> parsed = parseImfFixdate(c.text);
    ASSERT_EQ(parsed.has_value(), c.unixSeconds.has_value()) << c.text;
    if (parsed) {
        EXPECT_EQ(parsed->time_since_epoch().count(), *c.unixSeconds);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Dates, ImfFixdateTest,
    ::testing::Values(
        DateCase{"TheExampleOfTheStandard", "Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        DateCase{"TheEpoch", "Thu, 01 Jan 1970 00:00:00 GMT", 0},
        DateCase{"ALeapDay", "Sat, 29 Feb 2020 12:00:00 GMT", 1582977600},
        DateCase{"ALeapSecond", "Sat, 31 Dec 2016 23:59:60 GMT", 1483228800},
        DateCase{"FarAhead", "Fri, 31 Dec 9999 23:59:59 GMT", 253402300799},
        DateCase{"TheWrongDayName", "Mon, 06 Nov 1994 08:49:37 GMT", std::nullopt},
        DateCase{"NoSuchDay", "Mon, 30 Feb 2026 08:49:37 GMT", std::nullopt},
        DateCase{"NotALeapYear", "Sun, 29 Feb 2026 08:49:37 GMT", std::nullopt},
        DateCase{"HourTwentyFour", "Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
        DateCase{"MinuteSixty", "Sun, 06 Nov 1994 08:60:00 GMT", std::nullopt},
        DateCase{"MonthInLowerCase", "Sun, 06 nov 1994 08:49:37 GMT", std::nullopt},
        DateCase{"DayNameInCapitals", "SUN, 06 Nov 1994 08:49:37 GMT", std::nullopt},
        DateCase{"AnotherZone", "Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
        DateCase{"OneDigitDay", "Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
        DateCase{"TwoDigitYear", "Sun, 06 Nov 94 08:49:37 GMT", std::nullopt},
        DateCase{"TheObsoleteRfc850Form", "Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt},
        DateCase{"TheObsoleteAsctimeForm", "Sun Nov  6 08:49:37 1994", std::nullopt},
        DateCase{"ASpaceBefore", " Sun, 06 Nov 1994 08:49:37 GMT", std::nullopt},
        DateCase{"SomethingAfter", "Sun, 06 Nov 1994 08:49:37 GMTx", std::nullopt},
        DateCase{"ASignInTheYear", "Sun, 06 Nov +994 08:49:37 GMT", std::nullopt},
        DateCase{"ANulInside",
                 std::string("Sun, 06 Nov 1994 08:49\0"
                             "37 GMT",
                             29),
                 std::nullopt},
        DateCase{"Empty", "", std::nullopt}),
    test::CaseName());

TEST(UtcText, SaysTheDateAndTimeInUtc) {
    EXPECT_EQ(utcText(sys_seconds{std::chrono::seconds(784111777)}), "1994-11-06 08:49:37 UTC");
    EXPECT_EQ(utcText(sys_seconds{std::chrono::seconds(1797685200)}), "2026-12-19 13:00:00 UTC");
    EXPECT_EQ(utcText(sys_seconds{std::chrono::seconds(0)}), "1970-01-01 00:00:00 UTC");
}

}  // namespace
}  // namespace tobrel
