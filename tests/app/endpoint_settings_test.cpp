#include "app/endpoint_settings.h"

#include <gtest/gtest.h>

#include <set>

#include "tests/support/fakes.h"

namespace tobrel {
namespace {

struct TextCase {
    std::string text;
    bool valid;
};

void PrintTo(const TextCase& c, std::ostream* os) {
    *os << '"' << c.text << "\" " << c.valid;
}

class HttpsUrlTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(HttpsUrlTest, AcceptsOnlyAbsoluteHttpsUrls) {
    EXPECT_EQ(isAbsoluteHttpsUrl(GetParam().text), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, HttpsUrlTest,
    ::testing::Values(TextCase{"https://ipwho.is/", true}, TextCase{"https://ipwho.is", true},
                      TextCase{"https://1.1.1.1/cdn-cgi/trace", true},
                      TextCase{"https://127.0.0.1:8443/", true},
                      TextCase{"https://[::1]:8443/x?y=1", true},
                      TextCase{"https://geo.example/?fields=ip%2Ccountry", true},
                      TextCase{"http://ipwho.is/", false}, TextCase{"HTTPS://ipwho.is/", false},
                      TextCase{"https://", false}, TextCase{"https:///path", false},
                      TextCase{"https://user:secret@host/", false},
                      TextCase{"https://host:0/", false}, TextCase{"https://host:99999/", false},
                      TextCase{"https://host:/", false}, TextCase{"https://ho st/", false},
                      TextCase{"https://host/a b", false}, TextCase{"https://host/#frag", false},
                      TextCase{"https://host/%zz", false}, TextCase{"https://-host/", false},
                      TextCase{"ftp://host/", false}, TextCase{"", false},
                      TextCase{"https://[::1/", false}, TextCase{"https://host/\n", false}));

class PingTargetTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(PingTargetTest, AcceptsAddressesAndPlainHostNamesOnly) {
    EXPECT_EQ(isValidPingTarget(GetParam().text), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, PingTargetTest,
    ::testing::Values(TextCase{"1.1.1.1", true}, TextCase{"127.0.0.1", true}, TextCase{"::1", true},
                      TextCase{"2606:4700:4700::1111", true}, TextCase{"::ffff:192.0.2.1", true},
                      TextCase{"one.one.one.one", true}, TextCase{"localhost", true},
                      TextCase{"-f", false}, TextCase{"-c1000", false}, TextCase{"", false},
                      TextCase{"1.1.1.256", false}, TextCase{"host name", false},
                      TextCase{"host;reboot", false}, TextCase{"1:2:3:4:5:6:7:8:9", false},
                      TextCase{"1::2::3", false}, TextCase{"a-.b", false},
                      TextCase{std::string(64, 'a'), false}));

TEST(ReadEndpoints, DefaultsOverridesAndUnusableOverrides) {
    fakes::ManualMainThread mainThread;
    fakes::FakeStore store{mainThread};

    Endpoints defaults = readEndpoints(store);
    EXPECT_EQ(defaults.pingTarget, "1.1.1.1");
    EXPECT_EQ(defaults.traceEndpoints,
              (std::vector<std::string>{"https://1.1.1.1/cdn-cgi/trace",
                                        "https://www.cloudflare.com/cdn-cgi/trace"}));
    EXPECT_EQ(defaults.geolocationEndpoint, "https://ipwho.is/");

    store.values = {{"pingTarget", "192.0.2.1"},
                    {"traceEndpoints", " https://a.test/t\thttps://b.test/t "},
                    {"geolocationEndpoint", "https://geo.test/"}};
    Endpoints chosen = readEndpoints(store);
    EXPECT_EQ(chosen.pingTarget, "192.0.2.1");
    EXPECT_EQ(chosen.traceEndpoints,
              (std::vector<std::string>{"https://a.test/t", "https://b.test/t"}));
    EXPECT_EQ(chosen.geolocationEndpoint, "https://geo.test/");

    // One bad URL spoils the list; an empty text is no list. Neither falls back.
    store.values = {{"pingTarget", "--help"},
                    {"traceEndpoints", "https://a.test/t http://b.test/t"},
                    {"geolocationEndpoint", ""}};
    Endpoints unusable = readEndpoints(store);
    EXPECT_FALSE(unusable.pingTarget);
    EXPECT_FALSE(unusable.traceEndpoints);
    EXPECT_FALSE(unusable.geolocationEndpoint);
    store.values = {{"traceEndpoints", "   "}};
    EXPECT_FALSE(readEndpoints(store).traceEndpoints);
}

// As a hand edit leaves the store: some keys hold something that is no text.
class StoreWithNonTexts final : public fakes::FakeStore {
  public:
    using FakeStore::FakeStore;
    bool contains(const std::string& key) const override {
        return nonTexts.count(key) != 0 || FakeStore::contains(key);
    }
    std::set<std::string> nonTexts;
};

TEST(ReadEndpoints, KeyHoldingNoTextIsUnusableNotAbsent) {
    fakes::ManualMainThread mainThread;
    StoreWithNonTexts store{mainThread};
    const Endpoints defaults = readEndpoints(store);

    store.nonTexts = {"pingTarget"};
    Endpoints endpoints = readEndpoints(store);
    EXPECT_FALSE(endpoints.pingTarget);
    EXPECT_EQ(endpoints.traceEndpoints, defaults.traceEndpoints);
    EXPECT_EQ(endpoints.geolocationEndpoint, defaults.geolocationEndpoint);

    store.nonTexts = {"traceEndpoints", "geolocationEndpoint"};
    endpoints = readEndpoints(store);
    EXPECT_EQ(endpoints.pingTarget, defaults.pingTarget);
    EXPECT_FALSE(endpoints.traceEndpoints);
    EXPECT_FALSE(endpoints.geolocationEndpoint);

    // Another key holding no text changes nothing.
    store.nonTexts = {"lastIP"};
    endpoints = readEndpoints(store);
    EXPECT_EQ(endpoints.pingTarget, defaults.pingTarget);
    EXPECT_EQ(endpoints.traceEndpoints, defaults.traceEndpoints);
    EXPECT_EQ(endpoints.geolocationEndpoint, defaults.geolocationEndpoint);
}

}  // namespace
}  // namespace tobrel
