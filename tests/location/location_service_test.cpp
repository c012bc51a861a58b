/*
 * Runs the location lookup against a fake HTTP client, checking the request it sends, the session
 * limits it sets and the record it returns. A fake answer has to be registered for the URL before
 * the fetch; without one the fake reports a transfer error. Failures come back as an empty result,
 * and the session count must return to zero.
 */
#include "location/location_service.h"

#include <gtest/gtest.h>

#include "tests/support/fakes.h"
#include "tests/support/test_support.h"

namespace tobrel {
namespace {

using fakes::FakeHttpClient;

const std::string kGeo = "https://geo.test/";

// Carries a lower-case code and an extra "city" member, so one body shows that the code is passed
// on as sent and that other members are ignored.
const std::string kGoodBody =
    R"({"ip":"192.0.2.7","success":true,"country":"Germany","country_code":"de","city":"x"})";

TEST(LocationServiceFetch, ReturnsTheRecordAsDecoded) {
    FakeHttpClient http;
    http.answer(kGeo, 200, kGoodBody);
    const auto location = LocationService::fetch(http, kGeo, {});
    ASSERT_TRUE(location);
    EXPECT_EQ(*location, (Location{"de", "Germany", "192.0.2.7", true}));
    const auto requests = http.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].headers,
              (std::vector<HttpHeader>{{"Cache-Control", "no-cache, no-store"}}));
    const auto limits = http.sessionLimits();
    ASSERT_EQ(limits.size(), 1u);
    EXPECT_EQ(limits[0].idle, std::chrono::seconds(8));
    EXPECT_EQ(limits[0].total, std::chrono::seconds(10));
    // 1u << 20 is 1,048,576 bytes, the largest body the session may accept.
    EXPECT_EQ(limits[0].maxBodyBytes, 1u << 20);
    EXPECT_EQ(http.liveSessions(), 0);
}

struct LookupFailure {
    const char* name;
    long status;
    std::string body;
};

void PrintTo(const LookupFailure& c, std::ostream* os) {
    *os << c.name;
}

class LookupFailureTest : public ::testing::TestWithParam<LookupFailure> {};

TEST_P(LookupFailureTest, GivesNothing) {
    FakeHttpClient http;
    http.answer(kGeo, GetParam().status, GetParam().body);
    EXPECT_FALSE(LocationService::fetch(http, kGeo, {}));
    EXPECT_EQ(http.liveSessions(), 0);
}

// The status cases reuse the good body, so the status alone must cause the refusal, even for 204
// and 206. The cases with status 200 vary the body instead.
INSTANTIATE_TEST_SUITE_P(
    Answers, LookupFailureTest,
    ::testing::Values(
        LookupFailure{"status204", 204, kGoodBody}, LookupFailure{"status206", 206, kGoodBody},
        LookupFailure{"status304", 304, kGoodBody}, LookupFailure{"status404", 404, kGoodBody},
        LookupFailure{"status500", 500, kGoodBody}, LookupFailure{"notJson", 200, "<html>"},
        LookupFailure{"successFalse", 200,
                      R"({"ip":"1","success":false,"country":"Germany","country_code":"DE"})"},
        LookupFailure{"emptyIp", 200,
                      R"({"ip":"","success":true,"country":"Germany","country_code":"DE"})"},
        LookupFailure{"threeLetters", 200,
                      R"({"ip":"1","success":true,"country":"Germany","country_code":"DEU"})"}),
    test::CaseName());

TEST(LocationServiceFetch, TransferErrorsAndUnusableEndpointsGiveNothing) {
    FakeHttpClient http;
    EXPECT_FALSE(LocationService::fetch(http, kGeo, {}));  // unknown URL: transfer error
    EXPECT_FALSE(LocationService::fetch(http, std::nullopt, {}));
    // Two fetches but one request: without an endpoint, fetch must return before it sends
    // anything.
    EXPECT_EQ(http.requests().size(), 1u);
}

}  // namespace
}  // namespace tobrel
