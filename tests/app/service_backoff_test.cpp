/*
 * Checks how long a URL is left alone after a service refused it. retryAfterDelay turns the header
 * text into a delay; ServiceBackoff receives answers through take, keeps a separate wait for each
 * URL, and answers mayAsk and askable against a time that the caller passes in. The tests pass
 * made-up times, so nothing has to sleep, and they compare the diagnostic lines word for word.
 */
#include "app/service_backoff.h"

#include <gtest/gtest.h>

#include <ostream>

#include "tests/support/fakes.h"
#include "tests/support/test_support.h"

namespace tobrel {
namespace {

using namespace std::chrono_literals;
using fakes::RecordingDiagnostics;
using Lines = std::vector<RecordingDiagnostics::Line>;

// 2026-12-19 12:00:00 UTC, a Saturday.
const std::chrono::sys_seconds kNoon{1797681600s};
const std::string kGeo = "https://geo.test/";
const std::string kOther = "https://other.test/";
constexpr ServiceBackoff::Service kLookup{"lookup", DiagnosticArea::location};

// --- What a Retry-After asks for

struct DelayCase {
    const char* name;
    std::string value;
    std::optional<std::chrono::seconds> delay;  // nothing: not usable
};

void PrintTo(const DelayCase& c, std::ostream* os) {
    *os << c.name;
}

class RetryAfterDelayTest : public ::testing::TestWithParam<DelayCase> {};

TEST_P(RetryAfterDelayTest, IsSecondsOrADateAndAtMostAnHour) {
    EXPECT_EQ(retryAfterDelay(GetParam().value, kNoon), GetParam().delay);
}

// Digits are seconds, capped at 3600 even when the number is too long for an integer type. A date
// is counted from the given time: 12:30 seen at 12:00 gives 1800 s, and one already reached gives
// zero, not a negative delay. Zero is a usable answer, while no value means that the text was not
// accepted, for example when the day name does not fit the date.
INSTANTIATE_TEST_SUITE_P(
    Values, RetryAfterDelayTest,
    ::testing::Values(
        DelayCase{"Seconds", "120", 120s}, DelayCase{"Zero", "0", 0s},
        DelayCase{"AnHour", "3600", 3600s}, DelayCase{"MoreThanAnHour", "3601", 3600s},
        DelayCase{"HugeNumber", "99999999999999999999999", 3600s},
        DelayCase{"LeadingZeros", "0030", 30s},
        DelayCase{"ADateHalfAnHourAhead", "Sat, 19 Dec 2026 12:30:00 GMT", 1800s},
        DelayCase{"ADateTwoHoursAhead", "Sat, 19 Dec 2026 14:00:00 GMT", 3600s},
        DelayCase{"ADateGoneBy", "Sat, 19 Dec 2026 11:00:00 GMT", 0s},
        DelayCase{"Now", "Sat, 19 Dec 2026 12:00:00 GMT", 0s},
        DelayCase{"ADateWithTheWrongDayName", "Sun, 19 Dec 2026 12:30:00 GMT", std::nullopt},
        DelayCase{"AnObsoleteDateForm", "Saturday, 19-Dec-26 12:30:00 GMT", std::nullopt},
        DelayCase{"Negative", "-5", std::nullopt}, DelayCase{"Plus", "+5", std::nullopt},
        DelayCase{"AFraction", "1.5", std::nullopt}, DelayCase{"SpaceInside", "1 0", std::nullopt},
        DelayCase{"TwoHeaders", "120, 60", std::nullopt}, DelayCase{"Words", "soon", std::nullopt},
        DelayCase{"Empty", "", std::nullopt}),
    test::CaseName());

// --- Waits in a row

struct Refusal {
    long status;
    std::optional<std::string> retryAfter;
};

struct WaitCase {
    const char* name;
    std::vector<Refusal> refusals;  // each as soon as the URL may be asked again
    std::vector<std::chrono::seconds> waits;
};

void PrintTo(const WaitCase& c, std::ostream* os) {
    *os << c.name;
}

class ServiceBackoffTest : public ::testing::Test {
  protected:
    // The monotonic reading starts at 1000 and the wall clock at noon. The cast cuts the wall time
    // to whole seconds, so at(59.5) is 1059.5 and 12:00:59. wallShift moves the wall clock alone.
    ServiceBackoff::Now at(double seconds, std::chrono::seconds wallShift = 0s) const {
        return {1000.0 + seconds,
                kNoon + std::chrono::seconds(static_cast<long>(seconds)) + wallShift};
    }
    void refuse(const std::string& url, long status, std::optional<std::string> retryAfter,
                double when) {
        // The empty second argument says that no answer was used, so the refusal counts and
        // nothing is reset.
        backoff.take({{url, status, std::move(retryAfter)}}, std::nullopt, at(when), kLookup,
                     diagnostics);
    }
    bool mayAsk(const std::string& url, ServiceBackoff::Now now) {
        // Silent diagnostics, so a question asked by a test adds no line to the recorder.
        return backoff.mayAsk(url, now, kLookup, Diagnostics::silent());
    }

    ServiceBackoff backoff;
    RecordingDiagnostics diagnostics;
};

class WaitsInARowTest : public ServiceBackoffTest,
                        public ::testing::WithParamInterface<WaitCase> {};

TEST_P(WaitsInARowTest, LastExactlyAsLongAsAsked) {
    const WaitCase& c = GetParam();
    ASSERT_EQ(c.refusals.size(), c.waits.size());
    double now = 0;
    for (std::size_t i = 0; i < c.refusals.size(); ++i) {
        ASSERT_TRUE(mayAsk(kGeo, at(now))) << "refusal " << i;
        refuse(kGeo, c.refusals[i].status, c.refusals[i].retryAfter, now);
        const auto wait = static_cast<double>(c.waits[i].count());
        // A zero wait has no earlier moment at which the URL would still be held back.
        if (wait > 0) {
            EXPECT_FALSE(mayAsk(kGeo, at(now + wait - 0.5))) << "refusal " << i;
        }
        EXPECT_TRUE(mayAsk(kGeo, at(now + wait))) << "refusal " << i;
        // The next refusal comes exactly when the wait ends, so no idle time is mixed into the
        // doubling.
        now += wait;
    }
}

// Without a usable header the waits are 60, 120, 240 and 480 s, and the next, which would be 960
// s, stops at 900 s. A refusal with its own time still counts as a step: after 60 s and the asked
// 10 s, the third wait is 240 s and not 120 s.
INSTANTIATE_TEST_SUITE_P(
    Refusals, WaitsInARowTest,
    ::testing::Values(
        WaitCase{"RetryAfterInSeconds", {{429, "120"}}, {120s}},
        WaitCase{"RetryAfterAsADate", {{503, "Sat, 19 Dec 2026 12:30:00 GMT"}}, {1800s}},
        WaitCase{"AtMostAnHour", {{429, "86400"}}, {3600s}},
        WaitCase{"ZeroMeansAskAgain", {{429, "0"}}, {0s}},
        WaitCase{"WithoutRetryAfterDoublingUpToFifteenMinutes",
                 {{429, {}}, {503, {}}, {429, {}}, {429, {}}, {429, {}}, {429, {}}},
                 {60s, 120s, 240s, 480s, 900s, 900s}},
        WaitCase{"AnUnusableValueCountsAsNone", {{429, "soon"}, {429, "-1"}}, {60s, 120s}},
        WaitCase{"ItsOwnTimeDoesNotStopTheDoubling",
                 {{429, {}}, {429, "10"}, {429, {}}},
                 {60s, 10s, 240s}}),
    test::CaseName());

TEST_F(ServiceBackoffTest, AnAnswerThatWasUsedEndsTheWaitingAndTheDoubling) {
    refuse(kGeo, 429, std::nullopt, 0);
    refuse(kGeo, 429, std::nullopt, 60);
    EXPECT_FALSE(mayAsk(kGeo, at(179)));
    // Naming the URL as the one whose answer was used resets its doubling. The second refusal
    // waited 120 s, from 60 to 180; the one at 195 waits 60 s again and ends at 255.
    backoff.take({{kGeo, 200, std::nullopt}}, kGeo, at(180), kLookup, diagnostics);
    refuse(kGeo, 429, std::nullopt, 195);
    EXPECT_FALSE(mayAsk(kGeo, at(254)));
    EXPECT_TRUE(mayAsk(kGeo, at(255))) << "the doubling did not start again at 60 s";
}

TEST_F(ServiceBackoffTest, OtherAnswersNeitherWaitNorReset) {
    refuse(kGeo, 429, std::nullopt, 0);
    // A 500 and an answer that was not used (a 200 that did not decode, say) after the wait.
    backoff.take({{kGeo, 500, "3600"}}, std::nullopt, at(60), kLookup, diagnostics);
    // A Retry-After has no effect with status 500, or this question at 61 would be answered with
    // no.
    EXPECT_TRUE(mayAsk(kGeo, at(61)));
    backoff.take({{kGeo, 200, std::nullopt}}, std::nullopt, at(75), kLookup, diagnostics);
    EXPECT_TRUE(mayAsk(kGeo, at(76)));
    // The unused 200 left the count alone, so this second refusal waits 120 s, from 90 to 210.
    refuse(kGeo, 503, std::nullopt, 90);
    EXPECT_FALSE(mayAsk(kGeo, at(209)));
    EXPECT_TRUE(mayAsk(kGeo, at(210)));
}

TEST_F(ServiceBackoffTest, EachUrlWaitsOnItsOwn) {
    refuse(kGeo, 429, "600", 0);
    EXPECT_FALSE(mayAsk(kGeo, at(10)));
    EXPECT_TRUE(mayAsk(kOther, at(10)));
    EXPECT_EQ(backoff.askable({kGeo, kOther}, at(10), kLookup, Diagnostics::silent()),
              std::vector<std::string>{kOther});
}

// A wait is over as soon as either clock has reached its end. This one ends at 13:00 or at
// monotonic 4600; five seconds in, with a shift of two hours, the wall clock shows 14:00:05, which
// is enough.
TEST_F(ServiceBackoffTest, SleepEndsAWaitAndSettingTheClockBackLengthensNone) {
    refuse(kGeo, 429, "3600", 0);
    // Two hours asleep: the monotonic clock stood still, the wall clock did not.
    EXPECT_TRUE(mayAsk(kGeo, at(5, 2h)));
    // The wall clock set back by a day: the monotonic clock still ends the wait in time.
    EXPECT_FALSE(mayAsk(kGeo, at(3599, -24h)));
    EXPECT_TRUE(mayAsk(kGeo, at(3600, -24h)));
}

TEST_F(ServiceBackoffTest, SaysWhichUrlWaitsAndUntilWhen) {
    refuse(kGeo, 429, "3600", 0);
    refuse(kOther, 503, std::nullopt, 0);
    // The control character in the header value must come out as a question mark in the line
    // below.
    refuse("https://third.test/", 429, "later\x01", 0);
    // Only the URL that is still waiting gives a line here; the one without a refusal is passed
    // over in silence. The three lines before it come from take.
    backoff.askable({kGeo, "https://free.test/"}, at(30), kLookup, diagnostics);
    const Lines expected{
        {DiagnosticArea::location,
         "lookup https://geo.test/: HTTP status 429 (Retry-After: 3600): no request for 3600 s, "
         "until 2026-12-19 13:00:00 UTC"},
        {DiagnosticArea::location,
         "lookup https://other.test/: HTTP status 503 (no Retry-After): no request for 60 s, "
         "until 2026-12-19 12:01:00 UTC"},
        {DiagnosticArea::location,
         "lookup https://third.test/: HTTP status 429 (Retry-After: later?, not usable): no "
         "request for 60 s, until 2026-12-19 12:01:00 UTC"},
        {DiagnosticArea::location,
         "lookup https://geo.test/: not asked: the service asked to wait until 2026-12-19 "
         "13:00:00 UTC"},
    };
    EXPECT_EQ(diagnostics.taken(), expected);
}

}  // namespace
}  // namespace tobrel
