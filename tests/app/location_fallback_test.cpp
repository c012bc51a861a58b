/*
 * Checks how a location is taken from a trace answer when the location service has failed. The
 * tests follow the parts separately: reading the stored setting that turns this on, judging from
 * the service's answers whether the failure qualifies, extracting country and address from the
 * trace text, and asking a list of endpoints in turn. The first three are plain table tests on
 * static functions. The last runs against a scripted HTTP client and also pins the diagnostic line
 * left for each endpoint asked.
 */
#include "app/location_fallback.h"

#include <gtest/gtest.h>

#include <ostream>

#include "tests/support/fakes.h"
#include "tests/support/test_support.h"

namespace tobrel {
namespace {

using namespace fakes;
using Lines = std::vector<RecordingDiagnostics::Line>;

const std::string kA = "https://a.test/cdn-cgi/trace";
const std::string kB = "https://b.test/cdn-cgi/trace";
// The wanted lines sit among others, so ip= and loc= have to be found by key and not by position.
const std::string kDutchTrace =
    "fl=29f1\nh=a.test\nip=198.51.100.2\nts=1700000000.1\nvisit_scheme=https\ncolo=AMS\n"
    "loc=NL\ntls=TLSv1.3\nwarp=off\n";

// --- The setting

struct SettingCase {
    const char* name;
    std::optional<std::string> value;  // nothing: absent
    // True means that the key exists but holds something other than text, which is a different
    // case from an absent key: it draws a complaint.
    bool noText = false;
    bool on;
    // Empty stands for no complaint, matching the value_or("") in the test.
    std::string complaint;

    friend void PrintTo(const SettingCase& c, std::ostream* os) { *os << c.name; }
};

class FallbackSetting : public ::testing::TestWithParam<SettingCase> {};

TEST_P(FallbackSetting, IsOffUnlessTrace) {
    const SettingCase& c = GetParam();
    ManualMainThread mainThread;
    // The store is built on the main thread object, so that one is declared first and outlives it.
    FakeStore store{mainThread};
    if (c.value) {
        store.values["locationFallback"] = *c.value;
    }
    if (c.noText) {
        store.nonText.insert("locationFallback");
    }
    const LocationFallback::Setting setting = LocationFallback::read(store);
    EXPECT_EQ(setting.on, c.on);
    EXPECT_EQ(setting.complaint.value_or(""), c.complaint);
}

// The match is exact and case-sensitive: "trace" alone turns the fallback on, while "Trace" and
// "true" leave it off. Absent and "off" are off without a word; the other values are off with a
// complaint quoting what was found. An empty string counts as a value, so it complains too.
INSTANTIATE_TEST_SUITE_P(
    Values, FallbackSetting,
    ::testing::Values(
        SettingCase{"Absent", std::nullopt, false, false, ""},
        SettingCase{"Off", "off", false, false, ""}, SettingCase{"Trace", "trace", false, true, ""},
        SettingCase{"Capitals", "Trace", false, false,
                    "locationFallback = \"Trace\" is neither off nor trace; treated as off"},
        SettingCase{"True", "true", false, false,
                    "locationFallback = \"true\" is neither off nor trace; treated as off"},
        SettingCase{"Empty", "", false, false,
                    "locationFallback = \"\" is neither off nor trace; treated as off"},
        SettingCase{"NoText", std::nullopt, true, false,
                    "locationFallback = (no text) is neither off nor trace; treated as off"}),
    test::CaseName());

// --- Which failures it stands in for

struct FailureCase {
    const char* name;
    // Empty when the transfer failed and no HTTP answer came at all.
    std::vector<ServiceAnswer> answers;
    bool standsIn;

    friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class FallbackStandsIn : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FallbackStandsIn, ForTheServicesFailuresOnly) {
    EXPECT_EQ(LocationFallback::standsInFor(GetParam().answers), GetParam().standsIn);
}

// The status is the one thing that varies between the cases.
ServiceAnswer answered(long status) {
    return {"https://geo.test/", status, std::nullopt};
}

// No answer, 429 and the 5xx statuses listed count as the service's own trouble. A 200 counts as
// well, because a lookup that failed despite it got an answer it could not use. The statuses 404,
// 403, 204 and 301 do not let the fallback step in.
INSTANTIATE_TEST_SUITE_P(Failures, FallbackStandsIn,
                         ::testing::Values(FailureCase{"TransferFailed", {}, true},
                                           FailureCase{"TooManyRequests", {answered(429)}, true},
                                           FailureCase{"Unavailable", {answered(503)}, true},
                                           FailureCase{"ServerError", {answered(500)}, true},
                                           FailureCase{"BadGateway", {answered(502)}, true},
                                           FailureCase{"AnUnusableAnswer", {answered(200)}, true},
                                           FailureCase{"NotFound", {answered(404)}, false},
                                           FailureCase{"Forbidden", {answered(403)}, false},
                                           FailureCase{"NoContent", {answered(204)}, false},
                                           FailureCase{
                                               "ARedirectLeftUnfollowed", {answered(301)}, false}),
                         test::CaseName());

// --- The location in a trace answer

struct AnswerCase {
    const char* name;
    std::string body;
    // Holds a value exactly when why is empty, so each case checks either the location or the
    // reason.
    std::optional<Location> location;
    std::string why;  // when there is none

    friend void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }
};

class FallbackFromTrace : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(FallbackFromTrace, TakesLocAndIp) {
    const AnswerCase& c = GetParam();
    const Result<Location> location = LocationFallback::fromTraceAnswer(c.body);
    // Stops the test on a mismatch, so that below both locations exist or neither does. The reason
    // is read just when there is no location.
    ASSERT_EQ(location.ok(), c.location.has_value()) << (location ? "" : location.reason());
    if (location) {
        EXPECT_EQ(*location, *c.location);
    } else {
        EXPECT_EQ(location.reason(), c.why);
    }
}

// The trace gives a code and no name, so "NL" has to be turned into "Netherlands". Lower case is
// accepted, UK becomes GB, and a carriage return before the line feed is not part of the value. A
// code that names no country is refused, and its escape character appears as "?" in the reason,
// which keeps terminal sequences out of the diagnostics. A missing ip line and an empty one give
// different reasons.
INSTANTIATE_TEST_SUITE_P(
    Answers, FallbackFromTrace,
    ::testing::Values(AnswerCase{"Cloudflare", kDutchTrace,
                                 Location{"NL", "Netherlands", "198.51.100.2", true}, ""},
                      AnswerCase{"Ipv6", "ip=2001:db8::7\nloc=de\n",
                                 Location{"DE", "Germany", "2001:db8::7", true}, ""},
                      AnswerCase{"AnAlias", "ip=192.0.2.1\nloc=UK\n",
                                 Location{"GB", "United Kingdom", "192.0.2.1", true}, ""},
                      AnswerCase{"CrLfLines", "ip=192.0.2.1\r\nloc=FR\r\n",
                                 Location{"FR", "France", "192.0.2.1", true}, ""},
                      AnswerCase{"UnknownCountry", "ip=192.0.2.1\nloc=XX\n", std::nullopt,
                                 "loc=XX is no country ICU knows"},
                      AnswerCase{"Tor", "ip=192.0.2.1\nloc=T1\n", std::nullopt,
                                 "loc=T1 is no country ICU knows"},
                      AnswerCase{"HostileCode", "ip=192.0.2.1\nloc=\x1b[31m\n", std::nullopt,
                                 "loc=?[31m is no country ICU knows"},
                      AnswerCase{"NoLoc", "ip=192.0.2.1\ncolo=AMS\n", std::nullopt, "no loc= line"},
                      AnswerCase{"NoIp", "loc=NL\n", std::nullopt, "no ip= line"},
                      AnswerCase{"EmptyIp", "ip=\nloc=NL\n", std::nullopt, "ip is empty"}),
    test::CaseName());

// --- Asking the endpoints

class FallbackFetch : public ::testing::Test {
  protected:
    std::optional<Location> fetch(const std::vector<std::string>& endpoints) {
        return LocationFallback::fetch(http, endpoints, {}, diagnostics);
    }

    // The client keeps a pointer to the clock, so the clock must be declared before it and be
    // destroyed after it.
    FakeClock clock;
    FakeHttpClient http{&clock};
    RecordingDiagnostics diagnostics;
};

// The first endpoint answers 200 but with an unknown country, so success of the transfer is not
// enough to stop the search. Both requests share one session, which is gone once fetch returns.
// The refusal and the success each leave a line, in the order asked.
TEST_F(FallbackFetch, TakesTheFirstEndpointWhoseAnswerHoldsALocation) {
    http.answer(kA, 200, "ip=192.0.2.1\nloc=XX\n");
    http.answer(kB, 200, kDutchTrace);
    EXPECT_EQ(fetch({kA, kB}), (Location{"NL", "Netherlands", "198.51.100.2", true}));
    const auto requests = http.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].session, requests[1].session) << "one session for the endpoints";
    // Compares the whole list, so an extra header would fail the test as well.
    EXPECT_EQ(requests[0].headers, (std::vector<HttpHeader>{{"Cache-Control", "no-cache"}}));
    const auto limits = http.sessionLimits();
    ASSERT_EQ(limits.size(), 1u);
    EXPECT_EQ(limits[0].idle, std::chrono::seconds(3));
    EXPECT_EQ(limits[0].total, std::chrono::seconds(4));
    EXPECT_EQ(http.liveSessions(), 0);
    const Lines expected{
        {DiagnosticArea::location, "fallback " + kA +
                                       ": no location in the answer: loc=XX is "
                                       "no country ICU knows"},
        {DiagnosticArea::location,
         "fallback " + kB + ": the location is the trace answer's (loc=NL)"},
    };
    EXPECT_EQ(diagnostics.taken(), expected);
}

// Both bodies hold a usable location, so the refusals rest on the status of the first and on the
// plain http final URL of the second. With no endpoint left the result is empty.
TEST_F(FallbackFetch, AnAnswerTheProbeWouldRefuseGivesNoLocation) {
    http.answer(kA, 429, kDutchTrace);
    http.answer(kB, 200, kDutchTrace, 0, "http://b.test/cdn-cgi/trace");
    EXPECT_FALSE(fetch({kA, kB}));
    const Lines expected{
        {DiagnosticArea::location, "fallback " + kA + ": not accepted: HTTP status 429"},
        {DiagnosticArea::location, "fallback " + kB + ": not accepted: the final URL is not https"},
    };
    EXPECT_EQ(diagnostics.taken(), expected);
}

TEST_F(FallbackFetch, AFailedTransferMovesOnAndNoEndpointAsksNothing) {
    http.fail(kA);
    http.answer(kB, 200, kDutchTrace);
    EXPECT_TRUE(fetch({kA, kB}));
    EXPECT_EQ(diagnostics.taken().front().text,
              "fallback " + kA + ": transfer failed: scripted failure");
    // Counted after the first fetch, so that the empty list can be shown to add no request.
    const std::size_t asked = http.requests().size();
    EXPECT_FALSE(fetch({}));
    EXPECT_EQ(http.requests().size(), asked);
    // The one session is that of the first fetch; with no endpoints none is opened.
    EXPECT_EQ(http.sessionLimits().size(), 1u) << "a session made for nothing";
}

}  // namespace
}  // namespace tobrel
