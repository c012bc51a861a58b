// The probes and the lookup say why a check failed, in one line each, through the Diagnostics
// port: the line a user with a stale flag reads after `tobrel --verbose`.

#include <gtest/gtest.h>

#include <mutex>
#include <ostream>
#include <stop_token>
#include <string>
#include <vector>

#include "location/location_service.h"
#include "probe/connection_probe.h"
#include "tests/support/fakes.h"

namespace tobrel {
namespace {

using namespace fakes;

// The .test domain is reserved and never resolves publicly. These strings also serve as keys: a
// reply is scripted for a URL, and the same constant is then used to build the expected line, so
// the two cannot drift apart.
const std::string kA = "https://a.test/cdn-cgi/trace";
const std::string kB = "https://b.test/cdn-cgi/trace";
const std::string kGeo = "https://geo.test/";
// A complete, usable answer. The lookup cases pair it with status 200 for success and with 503 for
// failure, so only the status differs between those two.
const std::string kGermany =
    R"({"country_code":"DE","country":"Germany","ip":"203.0.113.7","success":true})";

using Lines = std::vector<RecordingDiagnostics::Line>;
constexpr DiagnosticArea probe = DiagnosticArea::probe;
constexpr DiagnosticArea location = DiagnosticArea::location;

// One scripted ping and the lines it must leave. An empty expected list also means that a round
// trip must be measured; a target of nullopt stands for a setting that could not be used.
struct PingCase {
    const char* name;
    std::optional<std::string> target;
    ChildOutcome outcome;
    Lines expected;

    // GoogleTest finds this by argument-dependent lookup, and PrintToStringParamName turns what it
    // prints into the test's name suffix. Each name must therefore be unique in its suite and hold
    // only letters, digits and underscores.
    friend void PrintTo(const PingCase& c, std::ostream* os) { *os << c.name; }
};

class PingDiagnostics : public ::testing::TestWithParam<PingCase> {};

TEST_P(PingDiagnostics, SaysWhyThereIsNoRoundTrip) {
    const PingCase& c = GetParam();
    FakeChildProcess process;
    process.setOutcome(c.outcome);
    RecordingDiagnostics diagnostics;
    const auto ms = ConnectionProbe::measureICMP(process, c.target, {}, diagnostics);
    // Ties the result to the diagnostics in both directions: a failure without a line fails the
    // test, and so does a line beside a measured time.
    EXPECT_EQ(ms.has_value(), c.expected.empty());
    EXPECT_EQ(diagnostics.taken(), c.expected);
}

// The first two outcome fields separate the failures: false with -1 is a tool that never started,
// while true with -1 is one that started but left no exit status. Output is quoted on a single
// line, so the newline after "received" comes out as a question mark. The unusable setting is
// given a successful ping outcome, so a probe that ran ping anyway would return a time and fail
// the case.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, PingDiagnostics,
    ::testing::Values(
        PingCase{"reply_says_nothing", "192.0.2.1", {true, 0, pingOutput("12.5")}, {}},
        PingCase{"tool_missing",
                 "192.0.2.1",
                 {false, -1, ""},
                 {{probe, "ping 192.0.2.1: could not start /bin/ping"}}},
        PingCase{"no_reply",
                 "192.0.2.1",
                 {true, 1, "1 packets transmitted, 0 received\n"},
                 {{probe,
                   "ping 192.0.2.1: exit status 1 (output: 1 packets transmitted, 0 "
                   "received?)"}}},
        PingCase{"killed_at_the_deadline",
                 "192.0.2.1",
                 {true, -1, ""},
                 {{probe,
                   "ping 192.0.2.1: ended without an exit status (killed after 3000 ms, "
                   "or by a signal)"}}},
        PingCase{"success_without_a_time",
                 "192.0.2.1",
                 {true, 0, "pong"},
                 {{probe,
                   "ping 192.0.2.1: exit status 0, but no round trip in its output "
                   "(output: pong)"}}},
        PingCase{"unusable_setting",
                 std::nullopt,
                 {true, 0, pingOutput("1")},
                 {{probe, "ping: the pingTarget setting is not a usable host; no ping is sent"}}}),
    ::testing::PrintToStringParamName());

// The first endpoint fails in transfer and the second answers 404, so the probe has to go on after
// a failure and report both, in list order.
TEST(TraceDiagnostics, SaysWhyEachEndpointFailed) {
    FakeClock clock;
    FakeHttpClient http{&clock};
    http.fail(kA);
    http.answer(kB, 404, "no route");
    RecordingDiagnostics diagnostics;
    EXPECT_FALSE(ConnectionProbe::measureHTTPS(http, clock, std::vector{kA, kB}, {}, diagnostics));
    EXPECT_EQ(diagnostics.taken(),
              (Lines{{probe, "trace " + kA + ": transfer failed: scripted failure"},
                     {probe, "trace " + kB + ": not accepted: HTTP status 404"}}));

    // A fresh recorder keeps the two lines above out of this comparison. The exact match also
    // shows that no endpoint is reported when there is no list.
    RecordingDiagnostics unusable;
    EXPECT_FALSE(ConnectionProbe::measureHTTPS(http, clock, std::nullopt, {}, unusable));
    EXPECT_EQ(unusable.taken(),
              (Lines{{probe,
                      "trace: the traceEndpoints setting is not a list of https URLs; no "
                      "request is made"}}));
}

// The expected text holds only the reason; the test body adds the area and the "lookup <URL>: "
// prefix.
struct LookupCase {
    const char* name;
    long status;  // 0: the transfer fails
    std::string body;
    std::string expected;  // empty: the lookup succeeds and says nothing

    friend void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }
};

class LookupDiagnostics : public ::testing::TestWithParam<LookupCase> {};

TEST_P(LookupDiagnostics, NamesTheStepThatFailed) {
    const LookupCase& c = GetParam();
    FakeHttpClient http;
    if (c.status == 0) {
        http.fail(kGeo);
    } else {
        http.answer(kGeo, c.status, c.body);
    }
    RecordingDiagnostics diagnostics;
    const auto found = LocationService::fetch(http, kGeo, {}, diagnostics);
    EXPECT_EQ(found.has_value(), c.expected.empty());
    // Builds the whole list, not just the text, so a second line for the same failure would break
    // the comparison.
    const Lines expected =
        c.expected.empty() ? Lines{} : Lines{{location, "lookup " + kGeo + ": " + c.expected}};
    EXPECT_EQ(diagnostics.taken(), expected);
}

// Each case gets past the steps before the one it names. The 503 carries a good body, so the
// status must be judged before the content; the missing member leaves the others in place, so
// country_code is the one named. For the long body, 5001 bytes go in and 200 are quoted: the
// bracket and 199 ones, then the ellipsis.
INSTANTIATE_TEST_SUITE_P(
    Steps, LookupDiagnostics,
    ::testing::Values(
        LookupCase{"usable", 200, kGermany, ""},
        LookupCase{"transfer", 0, "", "transfer failed: scripted failure"},
        LookupCase{"status", 503, kGermany, "HTTP status 503"},
        LookupCase{"not_json", 200, "<html>\n<p>Sign in",
                   "the answer does not decode: the answer is not a JSON object (body starts: "
                   "<html>?<p>Sign in)"},
        LookupCase{"missing_member", 200, R"({"country":"Germany","ip":"x","success":true})",
                   "the answer does not decode: member missing or not a string: country_code "
                   "(body starts: {\"country\":\"Germany\",\"ip\":\"x\",\"success\":true})"},
        // A long answer is cut to a few hundred bytes: no log line carries a whole body.
        LookupCase{"long_body", 200, "[" + std::string(5000, '1'),
                   "the answer does not decode: the answer is not a JSON object (body starts: [" +
                       std::string(199, '1') + "…)"},
        LookupCase{"not_usable", 200,
                   R"({"country_code":"DE","country":"Germany","ip":"x","success":false})",
                   "the answer is not usable: success is false"}),
    ::testing::PrintToStringParamName());

// Both calls share one recorder, so the single expected line proves that the second call added
// none. The stop is requested before that fetch begins, which keeps the result free of timing.
TEST(LookupSettingDiagnostics, AnUnusableSettingAndAStoppedLookupSayWhatHappened) {
    FakeHttpClient http;
    RecordingDiagnostics diagnostics;
    EXPECT_FALSE(LocationService::fetch(http, std::nullopt, {}, diagnostics));
    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(LocationService::fetch(http, kGeo, stop.get_token(), diagnostics));
    // Only the setting: a lookup stopped by the program itself is no failure to explain.
    EXPECT_EQ(diagnostics.taken(),
              (Lines{{location,
                      "lookup: the geolocationEndpoint setting is not an https URL; no "
                      "lookup is made"}}));
}

}  // namespace
}  // namespace tobrel
