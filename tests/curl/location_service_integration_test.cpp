// LocationService::fetch wired to the libcurl adapter, against the loopback TLS server.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <thread>

#include "location/location_service.h"
#include "platform/curl/curl_http_session.h"
#include "tests/curl/test_environment.h"
#include "tests/curl/tls_test_server.h"

namespace tobrel::test {
namespace {

using namespace std::chrono_literals;
using Seconds = std::chrono::duration<double>;

// Builds the JSON by plain joining, with no escaping, so arguments must not hold quotes or
// backslashes unless that is wanted. The success argument goes in without quotes: true gives a
// JSON boolean, while "\"true\"" gives a string.
std::string answer(const std::string& code, const std::string& country = "Germany",
                   const std::string& ip = "203.0.113.7", const char* success = "true") {
    return R"({"ip":")" + ip + R"(","success":)" + success + R"(,"type":"IPv4","country":")" +
           country + R"(","country_code":")" + code +
           R"(","connection":{"asn":3320,"org":"Example"},"timezone":{"utc":"+01:00"}})";
}

class LocationLookupTest : public ::testing::Test {
  protected:
    std::optional<Location> fetch(const std::string& endpoint) {
        return LocationService::fetch(client, endpoint, {});
    }

    // The server must outlive the client, hence this order of members. The client trusts exactly
    // the certificate the server presents.
    TlsTestServer server{runCertificate()};
    CurlHttpClient client{runCurl(), trusting(runCertificate().certificatePath())};
};

// The code is sent in lower case and expected back in lower case, so a change that normalised it
// would show here.
TEST_F(LocationLookupTest, ReturnsTheServicesAnswerAsSent) {
    server.route("/", TestReply::ok(answer("de")));
    const std::optional<Location> location = fetch(server.url("/"));
    ASSERT_TRUE(location);
    EXPECT_EQ(*location, (Location{"de", "Germany", "203.0.113.7", true}));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].header("Cache-Control"), "no-cache, no-store");
}

// Also carries a country name outside ASCII and an IPv6 address through the whole path, to show
// that neither is altered or refused.
TEST_F(LocationLookupTest, FollowsARedirectToHttps) {
    server.route("/", TestReply::redirect(301, "/json/"));
    server.route("/json/", TestReply::ok(answer("SS", "Straße", "2001:db8::1")));
    const std::optional<Location> location = fetch(server.url("/"));
    ASSERT_TRUE(location);
    EXPECT_EQ(location->country, "Straße");
    EXPECT_EQ(location->ip, "2001:db8::1");
}

struct RejectedCase {
    const char* name;
    // Called inside the test, since the URL holds a port that is known only once the fixture's
    // server is listening.
    std::function<std::string(TlsTestServer&)> endpoint;  // sets up the route, gives its URL
};

// Must stay in the namespace of RejectedCase, where GoogleTest looks it up by argument type.
void PrintTo(const RejectedCase& c, std::ostream* os) {
    *os << c.name;
}

class RejectedLookupTest : public LocationLookupTest,
                           public ::testing::WithParamInterface<RejectedCase> {};

TEST_P(RejectedLookupTest, GivesNothing) {
    // The endpoint function runs first and sets the route, so the reply is in place before the
    // lookup connects.
    EXPECT_EQ(fetch(GetParam().endpoint(server)), std::nullopt);
}

// The body has no default here: each case names it, so that a good body under a bad status and a
// bad body under status 200 are easy to tell apart.
std::function<std::string(TlsTestServer&)> answering(int status, std::string body) {
    // Copies status and body into the function, which outlives this call.
    return [status, body](TlsTestServer& server) {
        TestReply reply = TestReply::ok(body);
        reply.status = status;
        server.route("/", reply);
        return server.url("/");
    };
}

// Each case spoils one thing. The truncated answer stops after 40 characters, inside the key
// "type", and so leaves a string open. The body past the cap is a complete answer followed by
// 1,048,577 spaces; blanks after the value are still valid JSON, so only its size can get it
// refused.
INSTANTIATE_TEST_SUITE_P(Answers, RejectedLookupTest,
                         ::
                             testing::Values(RejectedCase{"no_content_204", answering(204, "")},
                                             RejectedCase{"partial_206",
                                                          answering(206, answer("DE"))},
                                             RejectedCase{"not_modified_304", answering(304, "")},
                                             RejectedCase{"not_found_404",
                                                          answering(404, answer("DE"))},
                                             RejectedCase{"server_error_500",
                                                          answering(500, answer("DE"))},
                                             RejectedCase{
                                                 "body_not_json",
                                                 answering(200, "<html>rate limited</html>")},
                                             RejectedCase{"empty_body", answering(200, "")},
                                             RejectedCase{
                                                 "truncated_json",
                                                 answering(200, answer("DE").substr(0, 40))},
                                             RejectedCase{"array_at_top_level",
                                                          answering(200, "[" + answer("DE") + "]")},
                                             RejectedCase{
                                                 "success_false",
                                                 answering(200, answer("DE", "Germany",
                                                                       "203.0.113.7", "false"))},
                                             RejectedCase{"success_as_string", answering(200, answer(
                                                                                                  "DE",
                                                                                                  "Germany",
                                                                                                  "203.0.113.7",
                                                                                                  "\"true\""))},
                                             RejectedCase{
                                                 "empty_ip",
                                                 answering(200, answer("DE", "Germany", ""))},
                                             RejectedCase{"empty_country",
                                                          answering(200, answer("DE", ""))},
                                             RejectedCase{"three_letter_code",
                                                          answering(200, answer("DEU"))},
                                             RejectedCase{"one_letter_code",
                                                          answering(200, answer("D"))},
                                             RejectedCase{"code_with_digit",
                                                          answering(200, answer("D1"))},
                                             RejectedCase{"accented_capitals",
                                                          answering(200, answer("ÉÉ"))},
                                             RejectedCase{
                                                 "body_past_the_cap", answering(200,
                                                                                answer("DE") +
                                                                                    std::string((1 << 20) + 1,
                                                                                                ' '))},
                                             RejectedCase{"redirect_to_http",
                                                          [](TlsTestServer& server) {
                                                              // A good answer waits on the plain port, so a client
                                                              // that followed the redirect would succeed and fail
                                                              // the test.
                                                              server.route(
                                                                  "/plain",
                                                                  TestReply::ok(answer("DE")));
                                                              // Absolute, since a bare path would keep the client
                                                              // on the TLS port.
                                                              server.route("/",
                                                                           TestReply::redirect(
                                                                               302, server.plainUrl(
                                                                                        "/plain")));
                                                              return server.url("/");
                                                          }},
                                             RejectedCase{"plain_http_endpoint",
                                                          [](TlsTestServer& server) {
                                                              // Routes serve both listeners, so the plain URL
                                                              // would give a valid answer if the lookup accepted
                                                              // http.
                                                              server.route(
                                                                  "/", TestReply::ok(answer("DE")));
                                                              return server.plainUrl("/");
                                                          }}),
                         test::CaseName());

// Nothing is expected to listen on port 1 of the loopback address, so the connection is refused at
// once. The half second shows that the lookup does not sit out its 8 s idle limit.
TEST_F(LocationLookupTest, NoServerGivesNothingAtOnce) {
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(fetch("https://127.0.0.1:1/"), std::nullopt);
    EXPECT_LT(Seconds(std::chrono::steady_clock::now() - before).count(), 0.5);
}

TEST_F(LocationLookupTest, TwoLookupsAtOnceEachGetTheirOwnAnswer) {
    // The two addresses differ, so swapped or shared answers would be noticed.
    TestReply first = TestReply::ok(answer("DE", "Germany", "203.0.113.1"));
    TestReply second = TestReply::ok(answer("FR", "France", "203.0.113.2"));
    // Holding both answers back for 300 ms keeps the first lookup open while the second one
    // starts.
    first.delayBeforeHeaders = second.delayBeforeHeaders = 300ms;
    server.route("/one", first);
    server.route("/two", second);
    std::optional<Location> one, two;
    {
        // Both threads use the same client object, and each writes only its own result. The end of
        // the block joins them, so the results are read without a lock afterwards.
        std::jthread a([&] { one = fetch(server.url("/one")); });
        std::jthread b([&] { two = fetch(server.url("/two")); });
    }
    ASSERT_TRUE(one);
    ASSERT_TRUE(two);
    EXPECT_EQ(one->ip, "203.0.113.1");
    EXPECT_EQ(two->ip, "203.0.113.2");
    const auto connections = server.connections();
    // Guards the two indexed reads below.
    ASSERT_EQ(connections.size(), 2u);
    // Neither lookup may pick up a TLS session from the other.
    EXPECT_FALSE(connections[0].tlsResumed);
    EXPECT_FALSE(connections[1].tlsResumed);
}

// The lookup's own limits, 8 s idle and 10 s total, with the real adapter. Each case is a test
// of its own so that CTest runs them side by side.
struct LimitCase {
    const char* name;
    TestReply reply;
    bool succeeds;
    // Both bounds are inclusive. The lower one catches a lookup that ends too soon, the upper one
    // a limit that is not enforced.
    double earliest;  // seconds
    double latest;
};

void PrintTo(const LimitCase& c, std::ostream* os) {
    *os << c.name;
}

class LookupLimitTest : public LocationLookupTest,
                        public ::testing::WithParamInterface<LimitCase> {};

TEST_P(LookupLimitTest, HoldsTheLookupsLimits) {
    // The route copies the reply, so the shared parameter stays unchanged.
    server.route("/", GetParam().reply);
    const auto before = std::chrono::steady_clock::now();
    const std::optional<Location> location = fetch(server.url("/"));
    const double elapsed = Seconds(std::chrono::steady_clock::now() - before).count();
    // Kept in the test report, so that a drift towards a bound can be seen before it fails.
    RecordProperty("elapsed_ms", std::to_string(elapsed * 1000));
    // An expectation and not an assertion, so the elapsed time is still judged when the outcome is
    // wrong.
    EXPECT_EQ(location.has_value(), GetParam().succeeds);
    EXPECT_GE(elapsed, GetParam().earliest);
    EXPECT_LE(elapsed, GetParam().latest);
}

// The answer padded to `pieces` × `bytes`, sent one piece per `every`.
TestReply trickledAnswer(std::size_t pieces, std::size_t bytes, std::chrono::milliseconds every) {
    std::string body = answer("DE");
    // Resizing would also cut, so pieces times bytes must be no less than the answer's length. It
    // is 159 bytes here, against 200 and 300 in the cases below. The padding is blanks, which
    // leave the JSON valid.
    body.resize(pieces * bytes, ' ');
    TestReply reply = TestReply::ok(body);
    reply.trickleBytes = bytes;
    reply.trickleEvery = every;
    return reply;
}

// The server pauses before every piece but the first. Ten pieces at 1 s therefore take 9 s: longer
// than the idle limit, but with no silence near it, so the lookup succeeds. Fifteen pieces would
// take 14 s and are cut off by the total limit at 10 s.
INSTANTIATE_TEST_SUITE_P(
    Limits, LookupLimitTest,
    ::testing::Values(
        LimitCase{"steady_trickle_for_9_s", trickledAnswer(10, 20, 1s), true, 9.0, 9.5},
        LimitCase{"pause_of_7_5_s_before_the_answer",
                  [] {
                      TestReply reply = TestReply::ok(answer("DE"));
                      // Half a second short of the idle limit, so the lookup must still wait for
                      // it.
                      reply.delayBeforeHeaders = 7500ms;
                      return reply;
                  }(),
                  true, 7.5, 8.0},
        LimitCase{"pause_of_8_s_mid_body",
                  [] {
                      TestReply reply = TestReply::ok(answer("DE"));
                      // Some of the body has already arrived, which shows that the idle limit also
                      // holds in the middle of a transfer.
                      reply.stallAfterBytes = 10;
                      // One second more than the idle limit. A lookup that did not enforce the
                      // limit would get the rest at 9 s and succeed, failing both the outcome and
                      // the upper bound.
                      reply.stallFor = 9s;
                      return reply;
                  }(),
                  false, 8.0, 8.5},
        LimitCase{"not_complete_after_10_s", trickledAnswer(15, 20, 1s), false, 10.0, 10.5}),
    test::CaseName());

}  // namespace
}  // namespace tobrel::test
