// ConnectionProbe::measureHTTPS wired to the libcurl adapter, against the loopback TLS server.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <stop_token>
#include <thread>

#include "platform/curl/curl_http_session.h"
#include "platform/posix/steady_clock.h"
#include "probe/connection_probe.h"
#include "tests/curl/test_environment.h"
#include "tests/curl/tls_test_server.h"

namespace tobrel::test {
namespace {

using namespace std::chrono_literals;
using Milliseconds = std::chrono::duration<double, std::milli>;

constexpr const char* tracePath = "/cdn-cgi/trace";
// An answer the probe accepts: it has an ip= line with a value, and its lines end in a bare \n.
// The rejected cases further down each change the status or one property of this body.
const std::string traceBody = "fl=123f\nh=127.0.0.1\nip=203.0.113.7\nts=1.5\nvisit_scheme=https\n";

// The wait comes after the server has read the request and before it sends any byte, so the client
// sees it as pure server time.
TestReply traceAnswer(std::chrono::milliseconds delay) {
    TestReply reply = TestReply::ok(traceBody);
    reply.delayBeforeHeaders = delay;
    return reply;
}

// A new server for each test means that requests() and connections() start out empty and that
// routes do not leak from one test to the next.
class HttpsProbeTest : public ::testing::Test {
  protected:
    // The default stop token has no stop source behind it, so a call without one cannot be
    // cancelled.
    std::optional<double> measure(const std::vector<std::string>& endpoints,
                                  std::stop_token stop = {}) {
        return ConnectionProbe::measureHTTPS(client, clock, endpoints, stop);
    }

    // Declared before the client so that the client is destroyed first, while the server is still
    // running.
    TlsTestServer server{runCertificate()};
    CurlHttpClient client{runCurl(), trusting(runCertificate().certificatePath())};
    SteadyClock clock;
};

// The timed span is the whole exchange on a fresh session: connecting, the handshake and the
// server's delay. What it adds beyond the delay is the loopback handshake and request.
struct DelayCase {
    const char* name;
    std::chrono::milliseconds delay;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DelayCase. Failure messages then show the name and not the raw bytes.
void PrintTo(const DelayCase& c, std::ostream* os) {
    *os << c.name;
}

// WithParamInterface and not TestWithParam, since the fixture already derives from ::testing::Test
// and a second such base would be ambiguous.
class TraceTimingTest : public HttpsProbeTest, public ::testing::WithParamInterface<DelayCase> {};

TEST_P(TraceTimingTest, CoversTheServersDelayAndLittleElse) {
    server.route(tracePath, traceAnswer(GetParam().delay));
    // Taken outside the call, so that wall encloses whatever span the probe timed and can serve as
    // its upper bound.
    const auto before = std::chrono::steady_clock::now();
    const std::optional<double> measured = measure({server.url(tracePath)});
    const Milliseconds wall = std::chrono::steady_clock::now() - before;
    ASSERT_TRUE(measured);
    const double delay = Milliseconds(GetParam().delay).count();
    // Goes into the test report only; the limits are judged below.
    RecordProperty("beyond_delay_ms", std::to_string(*measured - delay));
    EXPECT_GE(*measured, delay);
    // With the 200 ms delay the result must lie from 200 up to but not including 250.
    EXPECT_LT(*measured, delay + 50);
    EXPECT_LE(*measured, wall.count());
    // A fresh session: the handshake belongs to the measured request.
    ASSERT_EQ(server.connections().size(), 1u);
    EXPECT_FALSE(server.connections()[0].tlsResumed);
}

INSTANTIATE_TEST_SUITE_P(Delays, TraceTimingTest,
                         ::testing::Values(DelayCase{"no_delay", 0ms},
                                           DelayCase{"delay_200_ms", 200ms},
                                           DelayCase{"delay_600_ms", 600ms}),
                         test::CaseName());

TEST_F(HttpsProbeTest, SendsNoCacheAndTimesEachCallOnItsOwnConnection) {
    server.route(tracePath, traceAnswer(0ms));
    ASSERT_TRUE(measure({server.url(tracePath)}));
    ASSERT_TRUE(measure({server.url(tracePath)}));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Cache-Control"), "no-cache");
    // The connection field is the index the server gave the socket on accept, so different values
    // mean two separate sockets.
    EXPECT_NE(requests[0].connection, requests[1].connection);
    // A resumed session would shorten the second handshake and make the two times incomparable.
    EXPECT_FALSE(server.connections()[1].tlsResumed);
}

// Each answer the probe must not accept: alone it gives nothing; in front of an accepted
// endpoint, the result is the accepted attempt's time alone.
struct RejectedCase {
    const char* name;
    // A function and not a finished URL, because the ports are picked when the fixture's server
    // starts, after the cases have been built.
    std::function<std::string(TlsTestServer&)> endpoint;  // sets up the route, gives its URL
};

void PrintTo(const RejectedCase& c, std::ostream* os) {
    *os << c.name;
}

class RejectedTraceTest : public HttpsProbeTest,
                          public ::testing::WithParamInterface<RejectedCase> {};

TEST_P(RejectedTraceTest, IsNotAcceptedAndTheNextEndpointIsTimedAlone) {
    const std::string rejected = GetParam().endpoint(server);
    EXPECT_EQ(measure({rejected}), std::nullopt);

    server.route("/second", traceAnswer(100ms));
    // The rejected endpoint is asked a second time, now in front. With a 300 ms rejected answer, a
    // time carried over would come to 400 ms or more, far past the limit of 150.
    const std::optional<double> measured = measure({rejected, server.url("/second")});
    ASSERT_TRUE(measured);
    EXPECT_GE(*measured, 100);
    EXPECT_LT(*measured, 150);
    EXPECT_EQ(server.requests().back().target, "/second");
}

// The body defaults to the accepted one, so that in the status cases with a body only the status
// can be the cause of the rejection.
std::function<std::string(TlsTestServer&)> answering(int status, std::string body = traceBody) {
    // Status and body are captured by value because the function runs long after answering() has
    // returned.
    return [status, body](TlsTestServer& server) {
        TestReply reply = TestReply::ok(body);
        reply.status = status;
        // Slow, so that a time carried over from this attempt would show.
        reply.delayBeforeHeaders = 300ms;
        server.route("/first", reply);
        return server.url("/first");
    };
}

// The cases with status 200 keep the status good and spoil the body alone. The one that is not
// UTF-8 even has a valid ip= line ahead of the bytes ff fe, which cannot occur in UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Answers, RejectedTraceTest,
    ::testing::Values(RejectedCase{"no_content_204", answering(204, "")},
                      RejectedCase{"partial_206", answering(206)},
                      RejectedCase{"moved_301_without_location", answering(301)},
                      RejectedCase{"not_modified_304", answering(304, "")},
                      RejectedCase{"not_found_404", answering(404)},
                      RejectedCase{"server_error_500", answering(500)},
                      RejectedCase{"ip_line_without_value", answering(200, "fl=1\nip=\n")},
                      RejectedCase{"ip_line_in_capitals", answering(200, "IP=203.0.113.7\n")},
                      RejectedCase{"crlf_lines", answering(200, "fl=1\r\nip=203.0.113.7\r\n")},
                      RejectedCase{"body_not_utf8", answering(200, "ip=203.0.113.7\n\xff\xfe\n")},
                      RejectedCase{"redirect_to_http",
                                   [](TlsTestServer& server) {
                                       // Both listeners share one route table, so the plain port
                                       // would give an acceptable answer. The rejection is
                                       // therefore due to the step down to http.
                                       server.route("/plain", TestReply::ok(traceBody));
                                       server.route("/first", TestReply::redirect(
                                                                  302, server.plainUrl("/plain")));
                                       return server.url("/first");
                                   }},
                      RejectedCase{
                          "refused_connection",
                          [](TlsTestServer&) { return std::string("https://127.0.0.1:1/"); }}),
    test::CaseName());

TEST_F(HttpsProbeTest, RedirectToHttpsIsFollowedAndTimedWhole) {
    // The Location is a bare path, so the client stays on the same https host and port.
    server.route("/moved", TestReply::redirect(301, tracePath));
    server.route(tracePath, traceAnswer(100ms));
    const std::optional<double> measured = measure({server.url("/moved")});
    ASSERT_TRUE(measured);
    // The delay sits on the second hop, so a result below 100 would mean that only the redirect
    // had been timed.
    EXPECT_GE(*measured, 100);
    EXPECT_EQ(server.requests().size(), 2u);
}

// The trace session's own limits (3 s idle, 4 s total) with the real adapter: a silent first
// endpoint is given up after the idle limit and the second is still tried.
TEST_F(HttpsProbeTest, SilentFirstEndpointIsGivenUpAfterTheIdleLimit) {
    // 5 s is beyond both limits, so the answer cannot arrive before the session gives up.
    server.route("/silent", traceAnswer(5s));
    server.route(tracePath, traceAnswer(0ms));
    const auto before = std::chrono::steady_clock::now();
    const std::optional<double> measured = measure({server.url("/silent"), server.url(tracePath)});
    const Milliseconds wall = std::chrono::steady_clock::now() - before;
    ASSERT_TRUE(measured);
    // The 3 s spent on the silent endpoint must not be part of the result.
    EXPECT_LT(*measured, 50);
    EXPECT_GE(wall.count(), 3000);
    // Below the 4 s total limit, which shows that it was the idle limit that ended the wait.
    EXPECT_LT(wall.count(), 3500);
}

TEST_F(HttpsProbeTest, StopDuringTheFirstEndpointGivesNothingAndTriesNoOther) {
    server.route("/slow", traceAnswer(5s));
    server.route(tracePath, traceAnswer(0ms));
    std::stop_source stop;
    // Declared after the stop source it refers to, so it is joined before that source is
    // destroyed.
    std::jthread stopper([&] {
        std::this_thread::sleep_for(200ms);
        stop.request_stop();
    });
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(measure({server.url("/slow"), server.url(tracePath)}, stop.get_token()),
              std::nullopt);
    // The stop comes about 200 ms in, which leaves some 200 ms for the transfer to be abandoned.
    // Without it the call would last until the 3 s idle limit.
    EXPECT_LT(Milliseconds(std::chrono::steady_clock::now() - before).count(), 400);
    // The server records a request before it waits out the delay, so /slow is listed although its
    // answer was not sent.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, "/slow");
}

}  // namespace
}  // namespace tobrel::test
