/*
 * Drives the ICMP and HTTPS latency probes against scripted fakes. A test sets the outcome or the
 * timed answers first, then calls the probe, then reads back what the fake recorded. Both probes
 * report milliseconds, or an empty result when no measurement was made.
 */
#include <gtest/gtest.h>

#include "probe/connection_probe.h"
#include "tests/support/fakes.h"

namespace tobrel {
namespace {

using namespace fakes;

const std::string kA = "https://a.test/cdn-cgi/trace";
const std::string kB = "https://b.test/cdn-cgi/trace";

TEST(MeasureICMP, RunsOneEchoWithTheToolsUntranslatedOutput) {
    FakeChildProcess process;
    process.setOutcome({true, 0, pingOutput("12.345")});
    const auto ms = ConnectionProbe::measureICMP(process, "192.0.2.1", {});
    ASSERT_TRUE(ms);
    EXPECT_DOUBLE_EQ(*ms, 12.345);
    const auto calls = process.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].executable, "/bin/ping");
    // One echo, at most one second of waiting for its reply, and the target after the options.
    EXPECT_EQ(calls[0].arguments, (std::vector<std::string>{"-c", "1", "-W", "1", "192.0.2.1"}));
    // The C locale keeps ping's decimal point; the output parser finds no time in "time=5,5 ms".
    EXPECT_EQ(calls[0].environment, (ChildProcess::Environment{{"LC_ALL", "C"}}));
    EXPECT_EQ(calls[0].timeLimit, ConnectionProbe::pingTimeLimit) << "a ping may never hang";
}

TEST(MeasureICMP, FailuresGiveNothing) {
    FakeChildProcess process;
    process.setOutcome({false, -1, ""});
    EXPECT_FALSE(ConnectionProbe::measureICMP(process, "192.0.2.1", {}));
    // This output holds a valid time, so only the exit status of 1 can account for the empty
    // result.
    process.setOutcome({true, 1, pingOutput("5")});
    EXPECT_FALSE(ConnectionProbe::measureICMP(process, "192.0.2.1", {}));
    EXPECT_FALSE(ConnectionProbe::measureICMP(process, std::nullopt, {}));
    EXPECT_EQ(process.calls().size(), 2u);  // no target, no child
}

class MeasureHTTPS : public ::testing::Test {
  protected:
    // Must stay above http, whose initializer takes its address.
    FakeClock clock;
    FakeHttpClient http{&clock};
};

TEST_F(MeasureHTTPS, TimesTheFirstAcceptedAnswerAlone) {
    http.fail(kA, 2.0);
    http.answer(kB, 200, "fl=1\nip=192.0.2.7\nts=1\n", 0.25);
    const auto ms = ConnectionProbe::measureHTTPS(http, clock, std::vector{kA, kB}, {});
    ASSERT_TRUE(ms);
    // The second answer's 0.25 s gives 250 ms; counting the failed first attempt's 2.0 s as well
    // would give 2250.
    EXPECT_NEAR(*ms, 250.0, 1e-6);
    const auto requests = http.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].url, kA);
    EXPECT_EQ(requests[1].url, kB);
    EXPECT_EQ(requests[0].session, requests[1].session);  // one session per call
    EXPECT_EQ(requests[0].headers, (std::vector<HttpHeader>{{"Cache-Control", "no-cache"}}));
}

TEST_F(MeasureHTTPS, ARejectedAnswerMovesOnToTheNextEndpoint) {
    http.answer(kA, 204, "ip=192.0.2.7\n", 0.5);
    http.answer(kB, 200, "ip=192.0.2.7\n", 0.125);
    EXPECT_NEAR(*ConnectionProbe::measureHTTPS(http, clock, std::vector{kA, kB}, {}), 125.0, 1e-6);
}

TEST_F(MeasureHTTPS, ARedirectToPlainHttpIsNotAccepted) {
    // The last argument is the final URL; its plain http scheme rejects an otherwise good answer.
    http.answer(kA, 200, "ip=192.0.2.7\n", 0.1, "http://a.test/cdn-cgi/trace");
    EXPECT_FALSE(ConnectionProbe::measureHTTPS(http, clock, std::vector{kA}, {}));
}

TEST_F(MeasureHTTPS, NothingToTryOrCancelledMakesNoRequest) {
    EXPECT_FALSE(ConnectionProbe::measureHTTPS(http, clock, std::vector<std::string>{}, {}));
    EXPECT_FALSE(ConnectionProbe::measureHTTPS(http, clock, std::nullopt, {}));
    std::stop_source stop;
    stop.request_stop();
    // An acceptable answer is ready, so the empty result below comes from the stop requested
    // before the call.
    http.answer(kA, 200, "ip=1\n");
    EXPECT_FALSE(ConnectionProbe::measureHTTPS(http, clock, std::vector{kA}, stop.get_token()));
    EXPECT_TRUE(http.requests().empty());
}

TEST_F(MeasureHTTPS, EachCallHasAFreshSessionWithTheTraceLimitsAndDropsIt) {
    http.answer(kA, 200, "ip=1\n");
    ConnectionProbe::measureHTTPS(http, clock, std::vector{kA}, {});
    ConnectionProbe::measureHTTPS(http, clock, std::vector{kA}, {});
    const auto limits = http.sessionLimits();
    // Two calls open two sessions, and none is left once both have returned.
    ASSERT_EQ(limits.size(), 2u);
    EXPECT_EQ(limits[0].idle, std::chrono::seconds(3));
    EXPECT_EQ(limits[0].total, std::chrono::seconds(4));
    EXPECT_EQ(http.liveSessions(), 0);
}

}  // namespace
}  // namespace tobrel
