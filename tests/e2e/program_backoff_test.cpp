// The real program against services on loopback that answer 429 or 503: each form of
// Retry-After is honoured, counted in requests at the service while scripts ask for refresh
// after refresh over D-Bus, as fast as the program takes them.

#include <time.h>

#include <cstdio>
#include <ostream>

#include "tests/e2e/program_fixture.h"
#include "tests/support/test_support.h"

namespace tobrel::e2e {
namespace {

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

// The calendar time `offset` from now as an HTTP date (IMF-fixdate).
std::string httpDate(std::chrono::seconds offset) {
    const time_t when = ::time(nullptr) + offset.count();
    tm parts{};
    gmtime_r(&when, &parts);
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[parts.tm_wday],
                  parts.tm_mday, months[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour,
                  parts.tm_min, parts.tm_sec);
    return text;
}

TestReply refusal(int status, std::optional<std::string> retryAfter) {
    TestReply reply;
    reply.status = status;
    reply.body = "slow down";
    if (retryAfter) {
        reply.headers.emplace_back("Retry-After", *retryAfter);
    }
    return reply;
}

class ProgramBackoffTest : public ProgramTest {
  protected:
    void SetUp() override {
        ProgramTest::SetUp();
        // No timer cycle during a case: every cycle is one the test asked for.
        QtSettingsStore(configPath).set("refreshInterval", "3600");
    }

    std::size_t asked(const std::string& target) const {
        std::size_t count = 0;
        for (const auto& request : server.requests()) {
            count += request.target == target ? 1 : 0;
        }
        return count;
    }

    // A property of the running program, as a script reads it with gdbus.
    std::string property(const std::string& name) const {
        const std::string command =
            "gdbus call --session -d org.tobrel.Tobrel -o /org/tobrel/Tobrel -m "
            "org.freedesktop.DBus.Properties.Get org.tobrel.Tobrel1 " +
            name + " 2>&1";
        std::string out;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[256];
            while (std::fgets(buffer, sizeof buffer, pipe)) {
                out += buffer;
            }
            ::pclose(pipe);
        }
        return out;
    }

    // One more cycle, seen ending in the service (a request) or in the log (a URL not asked).
    // A Refresh that comes while the last cycle still ends is dropped: it is asked again.
    bool cycle(const std::string& target, const std::string& notAsked) {
        const std::size_t before = asked(target) + occurrences(log(), notAsked);
        for (int attempt = 0; attempt < 10; ++attempt) {
            if (std::system("gdbus call --session -d org.tobrel.Tobrel -o /org/tobrel/Tobrel "
                            "-m org.tobrel.Tobrel1.Refresh >/dev/null") != 0) {
                return false;
            }
            if (waitUntil([&] { return asked(target) + occurrences(log(), notAsked) > before; },
                          1s)) {
                test::runFor(100ms);  // the rest of the cycle
                return true;
            }
        }
        return false;
    }
};

struct LookupCase {
    const char* name;
    int status;
    std::optional<std::string> retryAfter;
    std::size_t requests;  // at the service, for the first lookup and five refreshes
};

void PrintTo(const LookupCase& c, std::ostream* os) {
    *os << c.name;
}

class LookupBackoffTest : public ProgramBackoffTest,
                          public ::testing::WithParamInterface<LookupCase> {};

TEST_P(LookupBackoffTest, TheServiceIsAskedOnlyAsOftenAsItAllows) {
    const LookupCase& c = GetParam();
    server.route("/", refusal(c.status, c.retryAfter));
    auto program = start({}, {"--verbose"});
    ASSERT_TRUE(waitUntil([&] { return asked("/") == 1; }, 20s)) << log();
    const std::string notAsked = "lookup " + server.url("/") + ": not asked";
    for (int refresh = 0; refresh < 5; ++refresh) {
        ASSERT_TRUE(cycle("/", notAsked)) << log();
    }
    std::printf("%s: %zu requests at the service for 6 cycles\n", c.name, asked("/"));
    EXPECT_EQ(asked("/"), c.requests) << log();
    EXPECT_EQ(occurrences(log(), notAsked), 6 - c.requests) << log();
    EXPECT_EQ(asked("/cdn-cgi/trace"), 0u) << "without locationFallback no trace stands in";
    program->signal(SIGTERM);
    EXPECT_EQ(program->exitStatus(5s), 0) << log();
    EXPECT_FALSE(stored("lastCountry")) << "a refusal is no location";
}

INSTANTIATE_TEST_SUITE_P(
    Forms, LookupBackoffTest,
    ::testing::Values(LookupCase{"RetryAfterSeconds", 429, "3600", 1},
                      LookupCase{"RetryAfterDateInAnHour", 429, httpDate(std::chrono::hours(1)), 1},
                      LookupCase{"RetryAfterDateGoneBy", 503, httpDate(-std::chrono::hours(1)), 6},
                      LookupCase{"NoRetryAfter", 429, std::nullopt, 1},
                      LookupCase{"UnusableRetryAfter", 503, "in a while", 1},
                      LookupCase{"ServerErrorIsNoRefusal", 500, "3600", 6}),
    test::CaseName());

// A service that keeps refusing is honoured each time: two seconds asked, two seconds waited.
TEST_F(ProgramBackoffTest, ARepeatedRefusalIsHonouredEachTime) {
    server.route("/", refusal(429, "2"));
    auto program = start({}, {"--verbose"});
    ASSERT_TRUE(waitUntil([&] { return asked("/") == 1; }, 20s)) << log();
    const std::string notAsked = "lookup " + server.url("/") + ": not asked";
    ASSERT_TRUE(cycle("/", notAsked)) << log();
    EXPECT_EQ(asked("/"), 1u);
    test::runFor(2100ms);
    ASSERT_TRUE(cycle("/", notAsked)) << log();
    EXPECT_EQ(asked("/"), 2u);
    ASSERT_TRUE(cycle("/", notAsked)) << log();
    EXPECT_EQ(asked("/"), 2u);
    std::printf("repeated 429 with Retry-After: 2: %zu requests for 4 cycles in %s\n", asked("/"),
                "about 2.5 s");
    const std::string text = log();
    EXPECT_EQ(occurrences(text, "lookup " + server.url("/") +
                                    ": HTTP status 429 (Retry-After: 2): no request for 2 s, "
                                    "until "),
              2u)
        << text;
    program->signal(SIGTERM);
    EXPECT_EQ(program->exitStatus(5s), 0) << log();
}

// The trace endpoints, when the ping gives nothing: the one that asked to wait is skipped, the
// next one is asked in its place every cycle.
TEST_F(ProgramBackoffTest, ATraceEndpointThatAskedToWaitIsSkipped) {
    {
        QtSettingsStore store(configPath);
        store.set("pingTarget", "-n");  // no usable target: the ping fails, the trace runs
        store.set("traceEndpoints", server.url("/t1") + " " + server.url("/t2"));
    }
    server.route("/", TestReply::ok(kAnswer));
    server.route("/t1", refusal(429, "3600"));
    server.route("/t2", TestReply::ok("fl=1\nip=192.0.2.7\n"));
    auto program = start({}, {"--verbose"});
    ASSERT_TRUE(waitUntil([&] { return asked("/t2") == 1; }, 20s)) << log();
    for (int refresh = 0; refresh < 5; ++refresh) {
        ASSERT_TRUE(cycle("/t2", "\x01never")) << log();
    }
    std::printf("trace endpoint with 429: %zu requests to it, %zu to the next, for 6 cycles\n",
                asked("/t1"), asked("/t2"));
    EXPECT_EQ(asked("/t1"), 1u);
    EXPECT_EQ(asked("/t2"), 6u);
    EXPECT_EQ(occurrences(log(), "trace " + server.url("/t1") + ": not asked"), 5u) << log();
    program->signal(SIGTERM);
    EXPECT_EQ(program->exitStatus(5s), 0) << log();
}

// With locationFallback=trace, a refused lookup's place is taken by the trace endpoint's answer:
// the location is shown and stored as current, once per cycle while the service waits.
TEST_F(ProgramBackoffTest, WithTheFallbackTheTraceAnswerGivesTheLocation) {
    QtSettingsStore(configPath).set("locationFallback", "trace");
    server.route("/", refusal(429, "3600"));
    server.route("/cdn-cgi/trace",
                 TestReply::ok("fl=1\nip=198.51.100.2\ncolo=AMS\nloc=NL\nwarp=off\n"));
    auto program = start({}, {"--verbose"});
    ASSERT_TRUE(waitUntil([&] { return stored("lastCountry") == "Netherlands"; }, 20s)) << log();
    EXPECT_EQ(stored("lastFlag"), "\xF0\x9F\x87\xB3\xF0\x9F\x87\xB1");
    EXPECT_EQ(stored("lastIP"), "198.51.100.2");
    // Current, not last-known data, as a panel's script and the menu see it.
    EXPECT_EQ(property("LocationIsStale"), "(<false>,)\n");
    EXPECT_EQ(property("Country"), "(<'Netherlands'>,)\n");
    EXPECT_EQ(property("CountryCode"), "(<'NL'>,)\n");
    EXPECT_EQ(property("IP"), "(<'198.51.100.2'>,)\n");
    for (int refresh = 0; refresh < 3; ++refresh) {
        ASSERT_TRUE(cycle("/cdn-cgi/trace", "\x01never")) << log();
    }
    std::printf("fallback: %zu requests to the geolocation service, %zu to the trace, 4 cycles\n",
                asked("/"), asked("/cdn-cgi/trace"));
    EXPECT_EQ(asked("/"), 1u);
    EXPECT_EQ(asked("/cdn-cgi/trace"), 4u);
    EXPECT_EQ(occurrences(log(), "fallback " + server.url("/cdn-cgi/trace") +
                                     ": the location is the trace answer's (loc=NL)"),
              4u)
        << log();
    program->signal(SIGTERM);
    EXPECT_EQ(program->exitStatus(5s), 0) << log();
}

TEST_F(ProgramBackoffTest, AnUnknownFallbackValueIsSaidOnceAndCountsAsOff) {
    QtSettingsStore(configPath).set("locationFallback", "cloudflare");
    server.route("/", refusal(503, std::nullopt));
    auto program = start();
    ASSERT_TRUE(waitUntil([&] { return asked("/") == 1; }, 20s)) << log();
    test::runFor(300ms);
    program->signal(SIGTERM);
    EXPECT_EQ(program->exitStatus(5s), 0) << log();
    EXPECT_EQ(asked("/cdn-cgi/trace"), 0u);
    EXPECT_EQ(occurrences(log(),
                          "tobrel: locationFallback = \"cloudflare\" is neither off nor "
                          "trace; treated as off\n"),
              1u)
        << log();
}

}  // namespace
}  // namespace tobrel::e2e
