/*
 * Runs the libcurl HTTP client against a TLS server in the same process and checks what a GET
 * returns. A test sets a TestReply on a route, then timedGet makes a session with short limits,
 * fetches the URL and hands back the result with the time it took. The server's records of
 * requests and connections then show what really went over the wire, which matters where nothing
 * may be sent. Groups of tests cover answers, redirects, time and size limits, trust, headers,
 * address families, stopping and clean-up. They rely on the one CurlGlobal and the run certificate
 * that the test environment provides.
 */
#include "platform/curl/curl_http_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <stop_token>
#include <thread>

#include "tests/curl/test_environment.h"
#include "tests/curl/tls_test_server.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_support.h"

namespace tobrel::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using SteadyClock = std::chrono::steady_clock;

// One second idle, three in total and a body of 1 MiB (1 << 20 is 1,048,576 bytes) are the
// defaults; what isn't set here keeps the value of HttpSessionLimits.
HttpSessionLimits quickLimits(std::chrono::milliseconds idle = 1s,
                              std::chrono::milliseconds total = 3s,
                              std::size_t maxBodyBytes = 1 << 20) {
    HttpSessionLimits limits;
    limits.idle = idle;
    limits.total = total;
    limits.maxBodyBytes = maxBodyBytes;
    return limits;
}

double secondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// Under /proc/self/fd the count takes in the descriptor the iteration itself has open. That adds
// the same one to each count, so comparing two of them still works.
std::size_t entriesIn(const char* directory) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory)) {
        ++count;
    }
    return count;
}

// A port on 127.0.0.1 that nothing listens on: bound, then released.
std::uint16_t closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so bind lets the kernel pick a free one and getsockname reads it back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Counts connections, not requests, so a clear-text connection that is opened and dropped shows up
// as well.
std::size_t plainConnections(const TlsTestServer& server) {
    std::size_t count = 0;
    for (const ConnectionRecord& record : server.connections()) {
        count += record.overTls ? 0 : 1;
    }
    return count;
}

// Serves as the message of checks that expect a failure. If the result turns out a success, it has
// a status and body instead of a reason, so both outcomes are handled.
std::string failureText(const HttpResult& result) {
    return result.ok()
               ? "status " + std::to_string(result->status) + ", body \"" + result->body + "\""
               : "error \"" + result.reason() + "\"";
}

// Gives each test its own server and client, so records of requests start empty and nothing cached
// by a client carries over.
class CurlSessionTest : public ::testing::Test {
  protected:
    struct Timed {
        HttpResult result;
        double seconds = 0;
    };

    // Each call makes a new session. The clock starts after the session exists and is read before
    // it is destroyed, so the time covers get alone.
    Timed timedGet(const HttpSessionLimits& limits, const std::string& url,
                   const std::vector<HttpHeader>& headers = {}, std::stop_token stop = {}) {
        const auto session = client.makeSession(limits);
        const auto start = SteadyClock::now();
        HttpResult result = session->get(url, headers, stop);
        return Timed{std::move(result), secondsSince(start)};
    }

    // The client trusts the certificate this server presents. Members are destroyed in reverse, so
    // the client goes before the server.
    TlsTestServer server{runCertificate()};
    CurlHttpClient client{runCurl(), trusting(runCertificate().certificatePath())};
};

// The test main holds the one CurlGlobal; a second would run curl_global_init again, which is
// only safe before threads exist. The refusal is a value that says why, and refusing does not
// forget the first set-up.
TEST(CurlGlobalTest, RefusesASecondSetUp) {
    const auto second = CurlGlobal::setUp();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.reason(), "libcurl is already set up by another CurlGlobal");
    EXPECT_FALSE(CurlGlobal::setUp());
}

// --- Status, final URL and body of answers that are not followed

struct StatusCase {
    const char* name;
    TestReply reply;
    long status;
    std::string body;
};

void PrintTo(const StatusCase& c, std::ostream* os) {
    *os << c.name;
}

// CurlSessionTest is a plain Test, so the parameter comes in through WithParamInterface.
// TestWithParam would bring in a second Test base.
class StatusTest : public CurlSessionTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusTest, ReportsStatusFinalUrlAndWholeBody) {
    server.route("/answer", GetParam().reply);
    const HttpResult result = timedGet(quickLimits(), server.url("/answer")).result;
    // Has to stop the test, as the checks below look inside the result.
    ASSERT_TRUE(result.ok()) << result.reason();
    EXPECT_TRUE(result->isHttp);
    EXPECT_EQ(result->status, GetParam().status);
    EXPECT_EQ(result->finalUrl, server.url("/answer"));
    EXPECT_EQ(result->body, GetParam().body);
}

TestReply withStatus(int status, std::string body) {
    TestReply reply = TestReply::ok(std::move(body));
    reply.status = status;
    return reply;
}

// With no Content-Length the client learns the end of the body from the connection closing.
TestReply closeDelimited(std::string body) {
    TestReply reply = TestReply::ok(std::move(body));
    reply.sendContentLength = false;
    return reply;
}

// Sends the body in pieces: ten bytes with a piece size of 3 go out as 3, 3, 3 and 1, with the
// pause between them.
TestReply trickled(std::string body, std::size_t bytes, std::chrono::milliseconds every) {
    TestReply reply = TestReply::ok(std::move(body));
    reply.trickleBytes = bytes;
    reply.trickleEvery = every;
    return reply;
}

// The length is given because the text holds a zero byte in the middle. 19 covers the 18 bytes
// written out and the literal's own final zero, so the body ends in a zero as well.
const std::string binaryBody("ip=1.2.3.4\n\0\xff\r\nend", 19);

// ok() speaks of the transfer, not the status: 404 and 500 are successes here with their bodies
// kept. A 301 without a Location has nowhere to lead and comes back as the answer.
INSTANTIATE_TEST_SUITE_P(
    Answers, StatusTest,
    ::testing::Values(
        StatusCase{"ok_trace_body", TestReply::ok("fl=1\nip=1.2.3.4\nloc=DE\n"), 200,
                   "fl=1\nip=1.2.3.4\nloc=DE\n"},
        StatusCase{"ok_binary_body", TestReply::ok(binaryBody), 200, binaryBody},
        StatusCase{"ok_empty_body", TestReply::ok(""), 200, ""},
        StatusCase{"ok_body_ended_by_close", closeDelimited("until the end"), 200, "until the end"},
        StatusCase{"ok_body_in_pieces", trickled("abcdefghij", 3, 20ms), 200, "abcdefghij"},
        StatusCase{"no_content_204", withStatus(204, ""), 204, ""},
        StatusCase{"partial_206", withStatus(206, "part"), 206, "part"},
        StatusCase{"moved_301_without_location", withStatus(301, "gone"), 301, "gone"},
        StatusCase{"not_modified_304", withStatus(304, ""), 304, ""},
        StatusCase{"not_found_404", withStatus(404, "nope"), 404, "nope"},
        StatusCase{"server_error_500", withStatus(500, "oops"), 500, "oops"}),
    test::CaseName());

// --- Retry-After of the final response

struct RetryAfterCase {
    const char* name;
    TestReply start;                 // served at /start
    std::optional<TestReply> final;  // served at /final, where /start redirects
    long status;
    // Empty when the final response has no such header.
    std::optional<std::string> retryAfter;
};

void PrintTo(const RetryAfterCase& c, std::ostream* os) {
    *os << c.name;
}

class RetryAfterTest : public CurlSessionTest,
                       public ::testing::WithParamInterface<RetryAfterCase> {};

TEST_P(RetryAfterTest, ComesFromTheFinalResponseOnly) {
    const RetryAfterCase& c = GetParam();
    server.route("/start", c.start);
    if (c.final) {
        server.route("/final", *c.final);
    }
    const HttpResult result = timedGet(quickLimits(), server.url("/start")).result;
    ASSERT_TRUE(result.ok()) << result.reason();
    EXPECT_EQ(result->status, c.status);
    EXPECT_EQ(result->retryAfter, c.retryAfter);
}

TestReply refusal(int status, std::vector<std::pair<std::string, std::string>> headers) {
    TestReply reply = withStatus(status, "slow down");
    reply.headers = std::move(headers);
    return reply;
}

// Adds to the headers instead of replacing them as refusal does, so whatever TestReply::redirect
// has put there stays.
TestReply redirectWith(std::vector<std::pair<std::string, std::string>> headers) {
    TestReply reply = TestReply::redirect(302, "/final");
    reply.headers.insert(reply.headers.end(), headers.begin(), headers.end());
    return reply;
}

// Two headers are joined with a comma, so 1 and 2 become 1, 2, and the blanks around 60 are
// dropped. In the last case the redirect says 99 and the final answer nothing, and the 99 must not
// leak through.
INSTANTIATE_TEST_SUITE_P(
    Headers, RetryAfterTest,
    ::testing::Values(
        RetryAfterCase{"seconds", refusal(429, {{"Retry-After", "120"}}), {}, 429, "120"},
        RetryAfterCase{"date",
                       refusal(503, {{"Retry-After", "Wed, 21 Oct 2037 07:28:00 GMT"}}),
                       {},
                       503,
                       "Wed, 21 Oct 2037 07:28:00 GMT"},
        RetryAfterCase{"none", refusal(429, {}), {}, 429, std::nullopt},
        RetryAfterCase{"name_in_lower_case", refusal(429, {{"retry-after", "5"}}), {}, 429, "5"},
        RetryAfterCase{"spaces_around", refusal(429, {{"Retry-After", "  60 \t"}}), {}, 429, "60"},
        RetryAfterCase{
            "twice", refusal(429, {{"Retry-After", "1"}, {"Retry-After", "2"}}), {}, 429, "1, 2"},
        RetryAfterCase{"on_a_success", refusal(200, {{"Retry-After", "30"}}), {}, 200, "30"},
        RetryAfterCase{"after_a_redirect", redirectWith({}), refusal(429, {{"Retry-After", "7"}}),
                       429, "7"},
        RetryAfterCase{"only_on_the_redirect", redirectWith({{"Retry-After", "99"}}),
                       refusal(429, {}), 429, std::nullopt}),
    test::CaseName());

// --- Redirects

struct RedirectCase {
    const char* name;
    int status;
    // False sends a bare path, which the client has to resolve against the URL it asked for.
    bool absoluteLocation;
};

void PrintTo(const RedirectCase& c, std::ostream* os) {
    *os << c.name;
}

class RedirectTest : public CurlSessionTest, public ::testing::WithParamInterface<RedirectCase> {};

TEST_P(RedirectTest, FollowsToHttpsAndReportsTheFinalUrl) {
    server.route("/final", TestReply::ok("ip=5.6.7.8\n"));
    server.route("/start", TestReply::redirect(GetParam().status, GetParam().absoluteLocation
                                                                      ? server.url("/final")
                                                                      : "/final"));
    const HttpResult result = timedGet(quickLimits(), server.url("/start")).result;
    ASSERT_TRUE(result.ok()) << result.reason();
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->finalUrl, server.url("/final"));
    EXPECT_EQ(result->body, "ip=5.6.7.8\n");
    // One request for /start and one for /final.
    EXPECT_EQ(server.requests().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Redirects, RedirectTest,
                         ::testing::Values(RedirectCase{"moved_301_absolute", 301, true},
                                           RedirectCase{"found_302_relative", 302, false},
                                           RedirectCase{"see_other_303_relative", 303, false},
                                           RedirectCase{"temporary_307_absolute", 307, true},
                                           RedirectCase{"permanent_308_relative", 308, false}),
                         test::CaseName());

struct ChainCase {
    const char* name;
    int hops;  // redirects before the answer; 0 makes the first hop redirect to itself
    bool succeeds;
};

void PrintTo(const ChainCase& c, std::ostream* os) {
    *os << c.name;
}

class RedirectChainTest : public CurlSessionTest,
                          public ::testing::WithParamInterface<ChainCase> {};

// A chain of n hops needs n + 1 requests: /hop/0 up to /hop/n, the last one answering. Ten hops
// thus take eleven requests and succeed.
TEST_P(RedirectChainTest, FollowsAtMostTenRedirects) {
    const int hops = GetParam().hops;
    // Here the path leads back to itself; the loop and the final route below are skipped for zero
    // hops.
    if (hops == 0) {
        server.route("/hop/0", TestReply::redirect(302, "/hop/0"));
    }
    for (int hop = 0; hop < hops; ++hop) {
        server.route("/hop/" + std::to_string(hop),
                     TestReply::redirect(302, "/hop/" + std::to_string(hop + 1)));
    }
    if (hops > 0) {
        server.route("/hop/" + std::to_string(hops), TestReply::ok("arrived"));
    }

    const HttpResult result = timedGet(quickLimits(), server.url("/hop/0")).result;
    if (GetParam().succeeds) {
        ASSERT_TRUE(result.ok()) << result.reason();
        EXPECT_EQ(result->finalUrl, server.url("/hop/" + std::to_string(hops)));
        EXPECT_EQ(result->body, "arrived");
    } else {
        // Eleven hops and the endless loop both stop after eleven requests, the first one and ten
        // followed redirects.
        EXPECT_FALSE(result.ok()) << failureText(result);
        EXPECT_THAT(result.reason(), HasSubstr("redirect"));
        // The eleventh redirect is refused, not followed.
        EXPECT_EQ(server.requests().size(), 11u);
    }
}

INSTANTIATE_TEST_SUITE_P(Chains, RedirectChainTest,
                         ::testing::Values(ChainCase{"one_hop", 1, true},
                                           ChainCase{"ten_hops", 10, true},
                                           ChainCase{"eleven_hops", 11, false},
                                           ChainCase{"loop_to_itself", 0, false}),
                         test::CaseName());

struct ClearTextCase {
    const char* name;
    // A function, because the table is built before the fixture's server exists and has a port.
    std::function<std::string(TlsTestServer&)> prepare;  // gives the URL to request
};

void PrintTo(const ClearTextCase& c, std::ostream* os) {
    *os << c.name;
}

class ClearTextTest : public CurlSessionTest,
                      public ::testing::WithParamInterface<ClearTextCase> {};

TEST_P(ClearTextTest, NeverSendsARequestInClearText) {
    // The target would answer if it were asked, so a failure can't come from a missing route.
    server.route("/trace", TestReply::ok("ip=1.2.3.4\n"));
    const HttpResult result = timedGet(quickLimits(), GetParam().prepare(server)).result;
    EXPECT_FALSE(result.ok()) << failureText(result);
    EXPECT_FALSE(result.reason().empty());
    EXPECT_EQ(plainConnections(server), 0u);
}

// In the redirect cases the first hop goes over TLS and succeeds, so the refusal has to happen at
// the step to http, after a good answer.
INSTANTIATE_TEST_SUITE_P(
    Http, ClearTextTest,
    ::testing::Values(
        ClearTextCase{"plain_url", [](TlsTestServer& s) { return s.plainUrl("/trace"); }},
        ClearTextCase{"redirect_302_to_http",
                      [](TlsTestServer& s) {
                          s.route("/go", TestReply::redirect(302, s.plainUrl("/trace")));
                          return s.url("/go");
                      }},
        ClearTextCase{"redirect_308_to_http_after_an_https_hop",
                      [](TlsTestServer& s) {
                          s.route("/go", TestReply::redirect(301, "/next"));
                          s.route("/next", TestReply::redirect(308, s.plainUrl("/trace")));
                          return s.url("/go");
                      }}),
    test::CaseName());

// --- Time limits. Small limits (1 s idle, 3 s total) keep these quick; the windows are the
// limit itself and half a second past it.

struct LimitCase {
    const char* name;
    TestReply reply;
    HttpSessionLimits limits;
    bool succeeds;
    // A lower bound as well, so that giving up too early fails the test.
    double earliest;  // seconds
    double latest;
};

void PrintTo(const LimitCase& c, std::ostream* os) {
    *os << c.name;
}

class TimeLimitTest : public CurlSessionTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(TimeLimitTest, EndsWithinTheLimitsWindow) {
    server.route("/slow", GetParam().reply);
    const Timed timed = timedGet(GetParam().limits, server.url("/slow"));
    // Stored in gtest's result report, so that the real times can be read when a window is missed.
    RecordProperty("elapsed_ms", std::to_string(timed.seconds * 1000));
    if (GetParam().succeeds) {
        ASSERT_TRUE(timed.result.ok()) << timed.result.reason();
        EXPECT_EQ(timed.result->body, GetParam().reply.body);
    } else {
        EXPECT_FALSE(timed.result.ok()) << failureText(timed.result);
        EXPECT_FALSE(timed.result.reason().empty());
    }
    EXPECT_GE(timed.seconds, GetParam().earliest);
    EXPECT_LE(timed.seconds, GetParam().latest);
}

TestReply delayed(std::chrono::milliseconds delay) {
    TestReply reply = TestReply::ok("ip=1.2.3.4\n");
    reply.delayBeforeHeaders = delay;
    return reply;
}

// Builds on trickled, so a body can trickle up to the point where it stalls: after counts bytes of
// the body, and zero stalls before the first one.
TestReply stalling(std::string body, std::size_t after, std::chrono::milliseconds stall,
                   std::size_t trickleBytes = 0, std::chrono::milliseconds every = 0ms) {
    TestReply reply = trickled(std::move(body), trickleBytes, every);
    reply.stallAfterBytes = after;
    reply.stallFor = stall;
    return reply;
}

// The windows follow from the replies. In the first case the last byte leaves at 0.9 s and the
// idle second runs out at 1.9. Six bytes 0.4 s apart have five gaps, so that body is complete at
// 2.0 s, twice the idle limit, and still succeeds. Forty bytes at 0.2 s would take 7.8 s, so the
// total limit cuts them off at 3.0.
INSTANTIATE_TEST_SUITE_P(
    Limits, TimeLimitTest,
    ::testing::Values(
        // Four bytes at 0, 0.3, 0.6 and 0.9 s, then silence: idle counts from the last byte.
        LimitCase{"pause_longer_than_idle_after_a_trickle", stalling("abcdefghij", 4, 3s, 1, 300ms),
                  quickLimits(), false, 1.9, 2.4},
        LimitCase{"pause_longer_than_idle_before_any_body_byte", stalling("abcdefghij", 0, 3s),
                  quickLimits(), false, 1.0, 1.5},
        LimitCase{"pause_shorter_than_idle_mid_body", stalling("abcdefghij", 5, 700ms),
                  quickLimits(), true, 0.7, 1.2},
        // A byte every 40 % of the idle limit for twice the idle limit.
        LimitCase{"trickle_that_never_pauses_for_idle", trickled("abcdef", 1, 400ms), quickLimits(),
                  true, 2.0, 2.5},
        LimitCase{"delay_before_headers_longer_than_idle", delayed(2500ms), quickLimits(), false,
                  1.0, 1.5},
        LimitCase{"delay_before_headers_shorter_than_idle", delayed(700ms), quickLimits(), true,
                  0.7, 1.2},
        LimitCase{"total_limit_with_a_trickle_that_never_pauses",
                  trickled(std::string(40, 'x'), 1, 200ms), quickLimits(), false, 3.0, 3.5},
        LimitCase{"total_limit_with_a_slow_start_and_a_trickle",
                  [] {
                      TestReply reply = trickled(std::string(40, 'x'), 1, 300ms);
                      // Just under the idle second, and the 300 ms steps after it are too, so the
                      // total limit is the one that ends this transfer.
                      reply.delayBeforeHeaders = 900ms;
                      return reply;
                  }(),
                  quickLimits(), false, 3.0, 3.5}),
    test::CaseName());

// --- Body size limit

struct BodyLimitCase {
    const char* name;
    std::size_t bodyBytes;
    // Tells whether the size is announced. If not, the client can find out only by counting what
    // arrives.
    bool contentLength;
    bool succeeds;
};

void PrintTo(const BodyLimitCase& c, std::ostream* os) {
    *os << c.name;
}

class BodyLimitTest : public CurlSessionTest,
                      public ::testing::WithParamInterface<BodyLimitCase> {};

TEST_P(BodyLimitTest, FailsOnlyPastMaxBodyBytes) {
    TestReply reply = TestReply::ok(std::string(GetParam().bodyBytes, 'b'));
    reply.sendContentLength = GetParam().contentLength;
    server.route("/big", reply);
    const HttpResult result = timedGet(quickLimits(1s, 3s, 1000), server.url("/big")).result;
    if (GetParam().succeeds) {
        ASSERT_TRUE(result.ok()) << result.reason();
        EXPECT_EQ(result->body.size(), GetParam().bodyBytes);
    } else {
        EXPECT_FALSE(result.ok()) << failureText(result);
        // The reason has to name the limit that was set.
        EXPECT_THAT(result.reason(), HasSubstr("1000 bytes"));
    }
}

// The limit is inclusive: 1000 bytes pass and 1001 fail, announced or not. The last case has a
// body of 4 << 20, or 4,194,304 bytes.
INSTANTIATE_TEST_SUITE_P(
    Sizes, BodyLimitTest,
    ::testing::Values(BodyLimitCase{"at_limit_with_length", 1000, true, true},
                      BodyLimitCase{"past_limit_with_length", 1001, true, false},
                      BodyLimitCase{"at_limit_ended_by_close", 1000, false, true},
                      BodyLimitCase{"past_limit_ended_by_close", 1001, false, false},
                      BodyLimitCase{"far_past_limit", 4 << 20, true, false}),
    test::CaseName());

// --- Broken transfers

struct BrokenCase {
    const char* name;
    TestReply reply;
};

void PrintTo(const BrokenCase& c, std::ostream* os) {
    *os << c.name;
}

class BrokenTransferTest : public CurlSessionTest,
                           public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(BrokenTransferTest, FailsAtOnce) {
    server.route("/broken", GetParam().reply);
    const Timed timed = timedGet(quickLimits(), server.url("/broken"));
    EXPECT_FALSE(timed.result.ok()) << failureText(timed.result);
    EXPECT_FALSE(timed.result.reason().empty());
    // Half of the idle limit, so a pass shows that the break itself was noticed and no limit had
    // to run out.
    EXPECT_LT(timed.seconds, 0.5);
}

// Resets the connection after that many body bytes; zero means right after the headers.
TestReply resetting(std::size_t after) {
    TestReply reply = TestReply::ok(std::string(10000, 'r'));
    reply.resetAfterBytes = after;
    return reply;
}

INSTANTIATE_TEST_SUITE_P(Broken, BrokenTransferTest,
                         ::testing::Values(BrokenCase{"reset_mid_body", resetting(4000)},
                                           BrokenCase{"reset_after_headers", resetting(0)},
                                           BrokenCase{"closed_before_the_announced_length",
                                                      [] {
                                                          // closeDelimited switches the server's own
                                                          // Content-Length off, so the one added here stands
                                                          // alone. It promises 100 bytes, of which 5 arrive.
                                                          TestReply reply = closeDelimited("short");
                                                          reply.headers.emplace_back(
                                                              "Content-Length", "100");
                                                          return reply;
                                                      }()}),
                         test::CaseName());

TEST_F(CurlSessionTest, RefusedConnectionFailsAtOnce) {
    const Timed timed =
        timedGet(quickLimits(), "https://127.0.0.1:" + std::to_string(closedPort()) + "/");
    EXPECT_FALSE(timed.result.ok());
    // Leaves out the first letter, so the text matches with a capital or a small c.
    EXPECT_THAT(timed.result.reason(), HasSubstr("onnect"));
    EXPECT_LT(timed.seconds, 0.5);
}

// The kernel completes the TCP handshake for a listener that never accepts, so the client's
// ClientHello goes unanswered: the idle limit must hold during the TLS handshake too.
TEST_F(CurlSessionTest, SilentPeerDuringTheTlsHandshakeHitsTheIdleLimit) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);

    // The idle limit is 1 s and the total 3 s, so an end between 1.0 and 1.5 s can be put down to
    // the idle limit.
    const Timed timed = timedGet(
        quickLimits(1s, 3s), "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/");
    ::close(listener);
    EXPECT_FALSE(timed.result.ok()) << failureText(timed.result);
    EXPECT_GE(timed.seconds, 1.0);
    EXPECT_LE(timed.seconds, 1.5);
}

// A service that takes seconds to answer (a held refresh cycle): the waiting thread sleeps until
// the answer comes or a limit falls due, instead of waking every so often to look at the clock.
TEST_F(CurlSessionTest, SilentPeerAfterTheRequestCostsNoWakeUpsMeanwhile) {
    TestReply late = TestReply::ok("late");
    late.delayBeforeHeaders = 3s;
    server.route("/late", late);
    // RUSAGE_THREAD counts for the calling thread alone, so the sleeps of the server's threads
    // stay out of the figure.
    rusage before{};
    ::getrusage(RUSAGE_THREAD, &before);
    // Limits of 8 and 10 s lie well past the 3 s answer, so neither of them falls due during the
    // wait.
    const Timed timed = timedGet(quickLimits(8s, 10s), server.url("/late"));
    rusage after{};
    ::getrusage(RUSAGE_THREAD, &after);
    ASSERT_TRUE(timed.result.ok()) << timed.result.reason();
    EXPECT_GE(timed.seconds, 3.0);
    // Connecting, the TLS handshake's round trips and the answer; a look every 250 ms would be
    // a dozen more.
    EXPECT_LT(after.ru_nvcsw - before.ru_nvcsw, 8)
        << "times the calling thread went to sleep during the transfer";
}

// --- Trust

struct TrustCase {
    const char* name;
    // A function, so the options are made while the test runs. It receives the second certificate,
    // which exists only inside the test.
    std::function<CurlHttpClient::Options(const TestCertificate& other)> options;
    bool trusted;
};

void PrintTo(const TrustCase& c, std::ostream* os) {
    *os << c.name;
}

class TrustTest : public CurlSessionTest, public ::testing::WithParamInterface<TrustCase> {};

TEST_P(TrustTest, AcceptsOnlyTheTrustedCertificate) {
    // Not the one the server presents; the cases that trust it must be refused.
    const TestCertificate other;
    // The fixture's client already trusts the right certificate, so each case builds one with its
    // own options.
    CurlHttpClient particular(runCurl(), GetParam().options(other));
    server.route("/", TestReply::ok("hello"));
    const HttpResult result = particular.makeSession(quickLimits())->get(server.url("/"), {}, {});
    if (GetParam().trusted) {
        ASSERT_TRUE(result.ok()) << result.reason();
        EXPECT_EQ(result->body, "hello");
    } else {
        EXPECT_FALSE(result.ok()) << failureText(result);
        EXPECT_THAT(result.reason(), HasSubstr("certificate"));
        // The handshake fails first, so no request reaches the server.
        EXPECT_TRUE(server.requests().empty());
    }
}

// The first case depends on the test environment having set SSL_CERT_FILE to the run certificate
// before the client is made. The last one gives no file or directory, and the system store doesn't
// hold that certificate.
INSTANTIATE_TEST_SUITE_P(
    Certificates, TrustTest,
    ::testing::Values(
        TrustCase{"run_certificate_named_by_SSL_CERT_FILE",
                  [](const TestCertificate&) { return CurlHttpClient::Options::fromEnvironment(); },
                  true},
        TrustCase{"run_certificate_in_a_hashed_directory",
                  [](const TestCertificate&) {
                      CurlHttpClient::Options options;
                      // OpenSSL looks certificates up in such a directory by file names made from
                      // a hash of the subject, so a bare copy of the file wouldn't be found.
                      options.caDir = runCertificate().certificateDirectory();
                      return options;
                  },
                  true},
        TrustCase{"another_certificate_file",
                  [](const TestCertificate& other) { return trusting(other.certificatePath()); },
                  false},
        TrustCase{"another_certificate_directory",
                  [](const TestCertificate& other) {
                      CurlHttpClient::Options options;
                      options.caDir = other.certificateDirectory();
                      return options;
                  },
                  false},
        TrustCase{"system_store_only",
                  [](const TestCertificate&) { return CurlHttpClient::Options{}; }, false}),
    test::CaseName());

// The certificates are parsed once for all sessions and read again only when the bundle
// changes: a replaced, rewritten or removed bundle counts from the next request on, and an
// unchanged one is not even opened again.
class TrustedBundleTest : public CurlSessionTest {
  protected:
    void write(const std::string& path, const std::string& from) {
        std::filesystem::copy_file(from, path, std::filesystem::copy_options::overwrite_existing);
    }
    // A new session for each call but the same client throughout, so what bundleClient keeps
    // between sessions shows.
    HttpResult get() {
        return bundleClient.makeSession(quickLimits())->get(server.url("/"), {}, {});
    }
    // How often the bundle was opened since the last call.
    int opens() {
        int count = 0;
        // Aligned for inotify_event, because the bytes are read in place as such structs.
        alignas(inotify_event) char buffer[4096];
        // The descriptor is non-blocking: read returns -1 once the queue is empty, which ends the
        // outer loop.
        for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                count += (event->mask & IN_OPEN) ? 1 : 0;
                // Events vary in size: a fixed header followed by len bytes for the file name.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return count;
    }

    void SetUp() override {
        server.route("/", TestReply::ok("hello"));
        // Written before the watch is added, so the open made by this copy isn't counted.
        write(bundle, runCertificate().certificatePath());
        watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // Closes are watched too: inotify merges an event with an identical one still queued.
        ASSERT_GE(::inotify_add_watch(watch, folder.path().c_str(), IN_OPEN | IN_CLOSE), 0);
    }
    void TearDown() override { ::close(watch); }

    // The order matters: bundle is built from folder's path, and bundleClient from bundle.
    ScratchDir folder;
    const std::string bundle = folder.path() + "/bundle.pem";
    const TestCertificate other;
    // Made before SetUp has written the bundle, so at this point the path names no file yet.
    CurlHttpClient bundleClient{runCurl(), trusting(bundle)};
    int watch = -1;
};

TEST_F(TrustedBundleTest, IsReadOnceWhileUnchanged) {
    for (int i = 0; i < 5; ++i) {
        const HttpResult result = get();
        ASSERT_TRUE(result.ok()) << result.reason();
    }
    // Five requests made with five sessions share a single read of the bundle.
    EXPECT_EQ(opens(), 1);
    EXPECT_EQ(server.connections().size(), 5u);  // still a connection and handshake each
}

TEST_F(TrustedBundleTest, ChangesCountFromTheNextRequest) {
    // Loads the first certificate, so the steps below start from a bundle already read.
    ASSERT_TRUE(get().ok());
    // Replaced by another file holding another certificate.
    const std::string staged = folder.path() + "/staged.pem";
    write(staged, other.certificatePath());
    // Renaming puts a different file under the same path in one step, while the rewrite below
    // keeps the file and changes its contents.
    std::filesystem::rename(staged, bundle);
    HttpResult result = get();
    EXPECT_FALSE(result.ok()) << failureText(result);
    EXPECT_THAT(result.reason(), HasSubstr("certificate"));
    // Rewritten in place, same file.
    {
        std::ifstream in(runCertificate().certificatePath(), std::ios::binary);
        std::ofstream out(bundle, std::ios::binary | std::ios::trunc);
        out << in.rdbuf();
    }
    result = get();
    EXPECT_TRUE(result.ok()) << result.reason();
    // Gone: no certificate is trusted, and the reason names the file.
    std::filesystem::remove(bundle);
    result = get();
    EXPECT_FALSE(result.ok()) << failureText(result);
    EXPECT_THAT(result.reason(), HasSubstr(bundle));
    // Of the four attempts the first and third arrived; the other two ended before a request was
    // sent.
    EXPECT_EQ(server.requests().size(), 2u);
}

// --- Request headers

struct HeaderCase {
    const char* name;
    std::vector<HttpHeader> headers;
    const char* header;
    const char* expected;  // nullptr: the header must not arrive
};

void PrintTo(const HeaderCase& c, std::ostream* os) {
    *os << c.name;
}

class RequestHeaderTest : public CurlSessionTest,
                          public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(RequestHeaderTest, ArrivesAtTheServer) {
    server.route("/", TestReply::ok("ok"));
    const HttpResult result = timedGet(quickLimits(), server.url("/"), GetParam().headers).result;
    ASSERT_TRUE(result.ok()) << result.reason();
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto value = requests[0].header(GetParam().header);
    // An expected empty string isn't the same as nullptr: the header has to arrive with an empty
    // value.
    if (GetParam().expected) {
        EXPECT_EQ(value, std::optional<std::string>(GetParam().expected));
    } else {
        EXPECT_EQ(value, std::nullopt);
    }
}

// libcurl drops a header given as a name and colon with nothing behind them, so the empty value
// needs its own form. The last four cases look at what the session sends unasked.
INSTANTIATE_TEST_SUITE_P(
    Headers, RequestHeaderTest,
    ::testing::Values(HeaderCase{"trace_cache_control",
                                 {{"Cache-Control", "no-cache"}},
                                 "Cache-Control",
                                 "no-cache"},
                      HeaderCase{"lookup_cache_control",
                                 {{"Cache-Control", "no-cache, no-store"}},
                                 "Cache-Control",
                                 "no-cache, no-store"},
                      HeaderCase{"empty_value", {{"X-Empty", ""}}, "X-Empty", ""},
                      HeaderCase{"usual_user_agent", {}, "User-Agent", "Tobrel"},
                      HeaderCase{"usual_accept", {}, "Accept", "*/*"},
                      HeaderCase{"no_cache_control_unless_asked", {}, "Cache-Control", nullptr},
                      HeaderCase{"no_cookie", {}, "Cookie", nullptr}),
    test::CaseName());

TEST_F(CurlSessionTest, RefusesHeadersThatWouldSplitTheRequest) {
    server.route("/", TestReply::ok("ok"));
    // Line breaks in a value would start a new header. The last three have a name with a blank, no
    // name, and a name with a colon.
    const std::vector<std::vector<HttpHeader>> refused = {
        {{"Cache-Control", "no-cache\r\nX-Injected: 1"}},
        {{"Cache-Control", "no-cache\nX-Injected: 1"}},
        {{"Bad Name", "x"}},
        {{"", "x"}},
        {{"X-Colon:", "x"}},
    };
    for (const auto& headers : refused) {
        const HttpResult result = timedGet(quickLimits(), server.url("/"), headers).result;
        EXPECT_FALSE(result.ok()) << headers[0].first;
        EXPECT_THAT(result.reason(), HasSubstr("header"));
    }
    // The headers are checked before connecting, so not even a handshake takes place.
    EXPECT_TRUE(server.connections().empty());
}

// --- Stop

// --- A session held to one address family

struct FamilyCase {
    const char* name;
    AddressFamily family;
    std::string host;                       // of the URL, with the server's port
    std::optional<std::string> answeredBy;  // "ipv4", "ipv6", or nothing for a failure
};

void PrintTo(const FamilyCase& c, std::ostream* os) {
    *os << c.name;
}

// Has a fixture of its own because the server must listen on both families at one port number.
class FamilyTest : public ::testing::TestWithParam<FamilyCase> {
  protected:
    TlsTestServer server{runCertificate(), TlsTestServer::Listen::bothFamilies};
    CurlHttpClient client{runCurl(), trusting(runCertificate().certificatePath())};
};

TEST_P(FamilyTest, ConnectsOverThatFamilyOnlyAndNeverFallsBack) {
    const FamilyCase& c = GetParam();
    // The flag is true for IPv6. The two routes share a path, so the body tells which family
    // carried the request.
    server.routeByFamily(false, "/who", TestReply::ok("ipv4"));
    server.routeByFamily(true, "/who", TestReply::ok("ipv6"));
    HttpSessionLimits limits = quickLimits();
    limits.family = c.family;
    const auto session = client.makeSession(limits);
    const HttpResult result =
        session->get("https://" + c.host + ":" + std::to_string(server.port()) + "/who", {}, {});
    if (!c.answeredBy) {
        EXPECT_FALSE(result.ok()) << failureText(result);
        // Failing isn't enough: a request over the other family would show up here.
        EXPECT_TRUE(server.requests().empty());
        return;
    }
    ASSERT_TRUE(result.ok()) << result.reason();
    EXPECT_EQ(result->body, *c.answeredBy);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].overIpv6, *c.answeredBy == "ipv6");
}

// localhost stands for both loopback addresses, so the family setting decides. A literal fixes the
// family itself, and the session can then reach it only if its setting allows that family.
INSTANTIATE_TEST_SUITE_P(
    Families, FamilyTest,
    ::testing::Values(
        FamilyCase{"localhost_over_ipv4", AddressFamily::ipv4, "localhost", "ipv4"},
        FamilyCase{"localhost_over_ipv6", AddressFamily::ipv6, "localhost", "ipv6"},
        // A literal of the other family has no address this session may use.
        FamilyCase{"ipv4_literal_over_ipv6", AddressFamily::ipv6, "127.0.0.1", std::nullopt},
        FamilyCase{"ipv6_literal_over_ipv4", AddressFamily::ipv4, "[::1]", std::nullopt},
        FamilyCase{"ipv6_literal_either", AddressFamily::any, "[::1]", "ipv6"},
        FamilyCase{"ipv4_literal_either", AddressFamily::any, "127.0.0.1", "ipv4"}),
    test::CaseName());

TEST_F(CurlSessionTest, StopRequestedBeforehandSendsNothing) {
    server.route("/", TestReply::ok("ok"));
    std::stop_source stop;
    stop.request_stop();
    // The token is already stopped when get starts, so get has to look at it before connecting and
    // not just while waiting.
    const Timed timed = timedGet(quickLimits(), server.url("/"), {}, stop.get_token());
    EXPECT_FALSE(timed.result.ok());
    EXPECT_LT(timed.seconds, 0.1);
    EXPECT_TRUE(server.connections().empty());
}

struct StopCase {
    const char* name;
    TestReply reply;
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class StopTest : public CurlSessionTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopTest, AbortsMidTransferAtOnce) {
    server.route("/slow", GetParam().reply);
    std::stop_source stop;
    SteadyClock::time_point stoppedAt;
    std::jthread stopper([&] {
        // Long enough for the transfer to be under way: the first reply is still holding back its
        // headers, the second has sent a few bytes.
        std::this_thread::sleep_for(300ms);
        stoppedAt = SteadyClock::now();
        stop.request_stop();
    });
    // Limits of 10 and 20 s can't fall due first, so the stop is what ends the transfer.
    const Timed timed = timedGet(quickLimits(10s, 20s), server.url("/slow"), {}, stop.get_token());
    // Taken before the join, so waiting for the other thread doesn't add to the lag.
    const auto returnedAt = SteadyClock::now();
    // stoppedAt is written by the other thread and is read only after this join, which puts the
    // two accesses in order.
    stopper.join();
    EXPECT_FALSE(timed.result.ok()) << failureText(timed.result);
    EXPECT_THAT(timed.result.reason(), HasSubstr("cancel"));
    const double lag = std::chrono::duration<double>(returnedAt - stoppedAt).count();
    RecordProperty("stop_lag_ms", std::to_string(lag * 1000));
    EXPECT_LT(lag, 0.1);
}

INSTANTIATE_TEST_SUITE_P(Stops, StopTest,
                         ::testing::Values(StopCase{"waiting_for_headers", delayed(5s)},
                                           StopCase{"mid_body_trickle",
                                                    trickled(std::string(100, 't'), 1, 100ms)}),
                         test::CaseName());

// --- Isolation and clean-up

TEST_F(CurlSessionTest, ConcurrentSessionsEachHaveTheirOwnConnectionAndAnswer) {
    for (const char* name : {"/a", "/b"}) {
        TestReply reply = TestReply::ok(std::string("answer ") + name);
        // Holds both answers back, so the two transfers overlap.
        reply.delayBeforeHeaders = 300ms;
        server.route(name, reply);
    }
    // Overwritten by the threads; if one didn't run, the test fails with this text.
    HttpResult a = Failure{"not run"};
    HttpResult b = Failure{"not run"};
    {
        // Each thread writes its own result, and the end of the block joins both before the
        // results are read.
        std::jthread first([&] { a = timedGet(quickLimits(), server.url("/a")).result; });
        std::jthread second([&] { b = timedGet(quickLimits(), server.url("/b")).result; });
    }
    ASSERT_TRUE(a.ok()) << a.reason();
    ASSERT_TRUE(b.ok()) << b.reason();
    EXPECT_EQ(a->body, "answer /a");
    EXPECT_EQ(b->body, "answer /b");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].connection, requests[1].connection);
    EXPECT_EQ(server.connections().size(), 2u);
}

// Within a session a later request may reuse the connection or resume the TLS session; across
// sessions neither happens, even while the first session is still alive.
TEST_F(CurlSessionTest, SessionsShareNoConnectionAndNoTlsSession) {
    server.route("/keep", TestReply::ok("kept"));
    server.route("/close", closeDelimited("closed"));

    const auto first = client.makeSession(quickLimits());
    ASSERT_TRUE(first->get(server.url("/keep"), {}, {}).ok());
    ASSERT_TRUE(first->get(server.url("/keep"), {}, {}).ok());
    ASSERT_EQ(server.connections().size(), 1u) << "the session reuses its own connection";
    // The first /close still goes over connection 0, which the server then closes. The second
    // needs a new one, connection 1, and that makes two in total.
    ASSERT_TRUE(first->get(server.url("/close"), {}, {}).ok());
    ASSERT_TRUE(first->get(server.url("/close"), {}, {}).ok());
    ASSERT_EQ(server.connections().size(), 2u);
    ASSERT_TRUE(server.connections()[1].tlsResumed) << "the session resumes its own TLS session";

    const auto second = client.makeSession(quickLimits());
    ASSERT_TRUE(second->get(server.url("/keep"), {}, {}).ok());
    const auto connections = server.connections();
    ASSERT_EQ(connections.size(), 3u);
    EXPECT_TRUE(connections[2].handshakeDone);
    EXPECT_FALSE(connections[2].tlsResumed);
    // Connections are numbered from zero, so 2 is the third one, opened for the second session.
    EXPECT_EQ(server.requests().back().connection, 2u);
}

TEST_F(CurlSessionTest, SessionsLeaveNoConnectionDescriptorOrThreadBehind) {
    server.route("/ok", TestReply::ok("fine"));
    server.route("/big", TestReply::ok(std::string(5000, 'x')));
    server.route("/missing", withStatus(404, "none"));
    // With 1000 bytes as the limit, /big fails at 5000, so the clean-up after an aborted transfer
    // is covered along with success and 404.
    const auto limits = quickLimits(1s, 3s, 1000);
    // The first transfer of the process sets up what libcurl and OpenSSL keep for good.
    ASSERT_TRUE(timedGet(limits, server.url("/ok")).result.ok());
    // The server runs in this process, so its descriptors and threads are in the counts too and
    // have to settle first.
    ASSERT_TRUE(server.waitUntilAllClosed(5s));
    const std::size_t descriptors = entriesIn("/proc/self/fd");
    const std::size_t threads = entriesIn("/proc/self/task");

    const char* targets[] = {"/ok", "/big", "/missing"};
    // The targets take turns: 34 times /ok, 33 times /big and 33 times /missing. Together with the
    // first transfer this makes 101 connections, one for each session.
    for (int i = 0; i < 100; ++i) {
        timedGet(limits, server.url(targets[i % 3]));
    }
    EXPECT_EQ(server.connections().size(), 101u);
    EXPECT_TRUE(server.waitUntilAllClosed(5s)) << server.openConnections() << " still open";
    EXPECT_EQ(entriesIn("/proc/self/fd"), descriptors);
    EXPECT_EQ(entriesIn("/proc/self/task"), threads);
}

}  // namespace
}  // namespace tobrel::test
