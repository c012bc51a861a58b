/*
 * Checks how the refresh interval is read from the settings store: a whole number of seconds
 * within the range is taken, and anything else gives the default together with a sentence that
 * says why. An absent key also gives the default, but silently.
 */
#include "app/refresh_interval.h"

#include <gtest/gtest.h>

#include <ostream>

#include "tests/support/fakes.h"
#include "tests/support/test_support.h"

namespace tobrel {
namespace {

using namespace std::chrono_literals;

struct IntervalCase {
    const char* name;
    std::optional<std::string> value;  // nothing: the key holds something that is no text
    std::chrono::seconds interval;
    std::string complaint;  // empty: none
};

void PrintTo(const IntervalCase& c, std::ostream* os) {
    *os << c.name;
}

class RefreshIntervalTest : public ::testing::TestWithParam<IntervalCase> {};

TEST_P(RefreshIntervalTest, IsReadOrKeepsTheDefaultAndSaysWhy) {
    const IntervalCase& c = GetParam();
    fakes::ManualMainThread mainThread;
    fakes::FakeStore store{mainThread};
    if (c.value) {
        store.values["refreshInterval"] = *c.value;
    } else {
        // Marks the key as present with a value that is not text, which is a different state from
        // the absent key tested at the end.
        store.nonText.insert("refreshInterval");
    }
    const RefreshIntervalSetting setting = readRefreshInterval(store);
    EXPECT_EQ(setting.interval, c.interval);
    EXPECT_EQ(setting.complaint.value_or(""), c.complaint);
}

std::string refused(const std::string& value) {
    return "refreshInterval = \"" + value +
           "\" is not a whole number of seconds from 15 to 3600; 15 is used";
}

// Both bounds are accepted, and a value outside them is not moved to the nearest bound: 3601 gives
// 15 s and not 3600 s. The digits may start with zeros, but a sign, a fraction, a unit or a space
// refuses the whole text, and the twenty-digit number must not overflow into the range.
INSTANTIATE_TEST_SUITE_P(
    Values, RefreshIntervalTest,
    ::testing::Values(
        IntervalCase{"Least", "15", 15s, ""}, IntervalCase{"Minute", "60", 60s, ""},
        IntervalCase{"Hour", "3600", 3600s, ""}, IntervalCase{"LeadingZeros", "0060", 60s, ""},
        IntervalCase{"TooShort", "14", 15s, refused("14")},
        IntervalCase{"Zero", "0", 15s, refused("0")},
        IntervalCase{"TooLong", "3601", 15s, refused("3601")},
        IntervalCase{"FarTooLong", "99999999999999999999", 15s, refused("99999999999999999999")},
        IntervalCase{"Negative", "-60", 15s, refused("-60")},
        IntervalCase{"Plus", "+60", 15s, refused("+60")},
        IntervalCase{"Fraction", "60.5", 15s, refused("60.5")},
        IntervalCase{"WithAUnit", "60s", 15s, refused("60s")},
        IntervalCase{"Spaced", " 60", 15s, refused(" 60")},
        IntervalCase{"Text", "often", 15s, refused("often")},
        IntervalCase{"Empty", "", 15s, refused("")},
        IntervalCase{"NoText", std::nullopt, 15s,
                     "refreshInterval = (no text) is not a whole number of seconds from 15 to "
                     "3600; 15 is used"}),
    test::CaseName());

TEST(RefreshIntervalAbsent, IsTheDefaultWithoutAWord) {
    fakes::ManualMainThread mainThread;
    fakes::FakeStore store{mainThread};
    const RefreshIntervalSetting setting = readRefreshInterval(store);
    EXPECT_EQ(setting.interval, 15s);
    // Asks for no complaint at all, which value_or in the test above cannot tell from an empty
    // one.
    EXPECT_FALSE(setting.complaint);
}

}  // namespace
}  // namespace tobrel
