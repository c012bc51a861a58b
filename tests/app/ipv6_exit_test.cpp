// The IPv6 exit through the delegate with fakes: which lookups a cycle runs over which family,
// what the menu, the item and the notifications then say, and when a cycle ends.

#include "app/ipv6_exit.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/app_delegate.h"
#include "app/status_menu.h"
#include "tests/support/fake_world.h"
#include "tests/support/fakes.h"
#include "tests/support/test_support.h"

namespace tobrel {
namespace {

using namespace fakes;
using test::bytes;

const std::string kGermanFlag = bytes(u8"\U0001F1E9\U0001F1EA");
const std::string kDutchFlag = bytes(u8"\U0001F1F3\U0001F1F1");
const std::string kGeo = "https://ipwho.is/";
const std::string kWarning = bytes(u8"\u26A0\uFE0F IPv6 \u2014 другая страна: ");

// What one lookup answers; `fails` for a transfer error.
struct Answer {
    std::string code;
    std::string country;
    std::string ip;
    bool fails = false;
};
const Answer kFails{"", "", "", true};
const Answer kGermany{"DE", "Germany", "192.0.2.7"};
const Answer kGermanyV6{"de", "Germany", "2001:db8::7"};
const Answer kNetherlandsV6{"NL", "Netherlands", "2001:db8::9"};

std::string body(const Answer& answer) {
    return R"({"ip":")" + answer.ip + R"(","success":true,"country":")" + answer.country +
           R"(","country_code":")" + answer.code + R"("})";
}

class Ipv6ExitFixture : public ::testing::Test, protected FakeWorld {
  protected:
    std::shared_ptr<AppDelegate> delegate;
    AppOptions options;

    void launch() {
        ping.setOutcome({true, 0, pingOutput("12")});
        delegate = std::make_shared<AppDelegate>(services(), options);
        delegate->applicationDidFinishLaunching();
    }

    void script(AddressFamily family, const Answer& answer) {
        if (answer.fails) {
            http.failOver(family, kGeo);
        } else {
            http.answerOver(family, kGeo, 200, body(answer));
        }
    }

    // Runs the queued cycle: the connection first, then the location jobs in the order
    // started, or the IPv6 one first with `ipv6First`.
    void cycle(const Answer& v4, const std::optional<Answer>& v6, bool ipv6First = false) {
        script(AddressFamily::any, v4);
        script(AddressFamily::ipv4, v4);
        if (v6) {
            script(AddressFamily::ipv6, *v6);
        } else {
            http.failOver(AddressFamily::ipv6, kGeo);
        }
        mainThread.runUntilIdle();
        background.completeFirst(JobPriority::utility);
        mainThread.runUntilIdle();
        while (background.pending() > 0) {
            background.complete(ipv6First ? background.pending() - 1 : 0);
            mainThread.runUntilIdle();
        }
        ASSERT_FALSE(delegate->snapshot().isRefreshing);
    }

    void next(const Answer& v4, const std::optional<Answer>& v6) {
        delegate->requestRefresh();
        cycle(v4, v6);
    }

    // The menu's lines between the address and the connection.
    std::vector<std::string> ipv6Lines() const {
        const std::vector<MenuEntry>& menu = item.menu();
        const std::size_t from = addressRow + 1;
        const std::size_t to = menu.size() - (menuRowCount - connectionRow);
        std::vector<std::string> lines;
        for (std::size_t at = from; at < to; ++at) {
            EXPECT_FALSE(menu[at].enabled) << menu[at].title;
            lines.push_back(menu[at].title);
        }
        return lines;
    }

    std::vector<AddressFamily> families() const {
        std::vector<AddressFamily> all;
        for (const HttpSessionLimits& limits : http.sessionLimits()) {
            all.push_back(limits.family);
        }
        return all;
    }
};

struct ExitCase {
    const char* name;
    bool route;
    bool ipv6Lookup;
    Answer v4;
    std::optional<Answer> v6;
    std::vector<AddressFamily> families;
    std::vector<std::string> lines;
    bool mismatch;
};

void PrintTo(const ExitCase& c, std::ostream* os) {
    *os << c.name;
}

class Ipv6ExitTest : public Ipv6ExitFixture, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(Ipv6ExitTest, TheCycleLooksOverWhatTheRoutesAllowAndTheMenuSaysWhatItFound) {
    const ExitCase& c = GetParam();
    routes.ipv6 = c.route;
    options.ipv6Lookup = c.ipv6Lookup;
    launch();
    cycle(c.v4, c.v6);

    EXPECT_EQ(families(), c.families);
    EXPECT_EQ(ipv6Lines(), c.lines);
    const std::string warning = c.mismatch ? c.lines.back() : std::string();
    EXPECT_EQ(item.attention.back(), warning);
    EXPECT_EQ(item.summaries.back().warning, warning);
    const PublicState state = delegate->publicState();
    EXPECT_EQ(state.ipv6Mismatch, c.mismatch);
    EXPECT_EQ(state.ipv6Address.empty(), c.lines.empty());
    // Every other row where menuIndex says it is.
    const std::vector<MenuEntry>& menu = item.menu();
    ASSERT_EQ(menu.size(), menuRowCount + c.lines.size());
    const ShownState shown = delegate->snapshot();
    EXPECT_EQ(menu[menuIndex(addressRow, shown)].title,
              c.v4.fails ? bytes(u8"IP: \u2014") : "IP: 192.0.2.7");
    EXPECT_EQ(menu[menuIndex(connectionRow, shown)].title,
              bytes(u8"Соединение активно \u00B7 Задержка ICMP: 12 мс"));
    EXPECT_EQ(menu[menuIndex(quitRow, shown)].title, "Завершить Tobrel");
    std::size_t mismatchNotices = 0;
    for (const FakeNotifier::Sent& sent : notifier.sent) {
        mismatchNotices += sent.topic == NoticeTopic::ipv6Exit ? 1 : 0;
    }
    EXPECT_EQ(mismatchNotices, c.mismatch ? 1u : 0u);
}

using F = AddressFamily;
INSTANTIATE_TEST_SUITE_P(
    Cases, Ipv6ExitTest,
    ::testing::Values(
        // No IPv6 path: one lookup of either family, as ever, and the menu of before.
        ExitCase{"no_route", false, true, kGermany, kNetherlandsV6, {F::any}, {}, false},
        ExitCase{"switched_off", true, false, kGermany, kNetherlandsV6, {F::any}, {}, false},
        // A code in another case is the same country.
        ExitCase{"same_country",
                 true,
                 true,
                 kGermany,
                 kGermanyV6,
                 {F::ipv4, F::ipv6},
                 {"IPv6: 2001:db8::7"},
                 false},
        ExitCase{"another_country",
                 true,
                 true,
                 kGermany,
                 kNetherlandsV6,
                 {F::ipv4, F::ipv6},
                 {"IPv6: 2001:db8::9", kWarning + kDutchFlag + "  Netherlands"},
                 true},
        ExitCase{"ipv6_fails", true, true, kGermany, kFails, {F::ipv4, F::ipv6}, {}, false},
        // With IPv4 unknown this time, nothing can be said of a mismatch.
        ExitCase{"ipv4_fails",
                 true,
                 true,
                 kFails,
                 kNetherlandsV6,
                 {F::ipv4, F::ipv6},
                 {"IPv6: 2001:db8::9"},
                 false}),
    test::CaseName());

TEST_F(Ipv6ExitFixture, TheCycleEndsOnlyWhenTheIpv6LookupHasEndedToo) {
    routes.ipv6 = true;
    launch();
    script(F::ipv4, kGermany);
    script(F::ipv6, kNetherlandsV6);
    mainThread.runUntilIdle();
    ASSERT_EQ(background.pending(), 3u);
    background.completeFirst(JobPriority::utility);
    background.complete(0);  // the IPv4 lookup
    mainThread.runUntilIdle();
    EXPECT_TRUE(delegate->snapshot().isRefreshing);
    EXPECT_EQ(item.menu().at(refreshRow).title, bytes(u8"Обновление\u2026"));
    EXPECT_FALSE(delegate->snapshot().ipv6);
    background.complete(0);
    mainThread.runUntilIdle();
    EXPECT_FALSE(delegate->snapshot().isRefreshing);
    EXPECT_TRUE(delegate->snapshot().ipv6);
}

TEST_F(Ipv6ExitFixture, EitherLookupMayEndFirst) {
    routes.ipv6 = true;
    launch();
    cycle(kGermany, kNetherlandsV6, true);
    EXPECT_TRUE(delegate->publicState().ipv6Mismatch);
    EXPECT_EQ(delegate->publicState().countryCode, "DE");
    EXPECT_EQ(delegate->publicState().ipv6CountryCode, "NL");
}

TEST_F(Ipv6ExitFixture, TheRoutesAreAskedAtTheStartOfEveryCycle) {
    launch();
    cycle(kGermany, kNetherlandsV6);
    EXPECT_EQ(routes.asked, 1);
    EXPECT_EQ(ipv6Lines().size(), 0u);
    routes.ipv6 = true;  // a VPN with IPv6 comes up
    next(kGermany, kNetherlandsV6);
    EXPECT_EQ(routes.asked, 2);
    EXPECT_EQ(ipv6Lines().size(), 2u);
    routes.ipv6 = false;  // and goes: the IPv6 lines go with it
    next(kGermany, kNetherlandsV6);
    EXPECT_EQ(ipv6Lines().size(), 0u);
    EXPECT_EQ(item.attention.back(), "");
    EXPECT_EQ(families(), (std::vector<F>{F::any, F::ipv4, F::ipv6, F::any}));
}

// Announced when it begins; a cycle with a failed lookup neither ends nor repeats it; it ends
// when both agree or the IPv6 path goes.
TEST_F(Ipv6ExitFixture, AMismatchIsAnnouncedOnceWhileItLasts) {
    struct Step {
        bool route;
        Answer v4;
        std::optional<Answer> v6;
    };
    const std::vector<Step> steps{
        {true, kGermany, kNetherlandsV6},  // 0 begins: told
        {true, kGermany, kNetherlandsV6},  // 1 lasts
        {true, kGermany, kFails},          // 2 IPv6 unknown
        {true, kFails, kNetherlandsV6},    // 3 IPv4 unknown
        {true, kGermany, kNetherlandsV6},  // 4 still the same mismatch
        {true, kGermany, kGermanyV6},      // 5 ends
        {true, kGermany, kNetherlandsV6},  // 6 begins again: told
        {false, kGermany, std::nullopt},   // 7 the path goes: ended
        {true, kGermany, kNetherlandsV6},  // 8 told again
    };
    std::vector<std::size_t> toldAt;
    for (std::size_t index = 0; index < steps.size(); ++index) {
        routes.ipv6 = steps[index].route;
        const std::size_t before = notifier.sent.size();
        if (index == 0) {
            launch();
            cycle(steps[index].v4, steps[index].v6);
        } else {
            next(steps[index].v4, steps[index].v6);
        }
        if (notifier.sent.size() > before) {
            toldAt.push_back(index);
        }
    }
    EXPECT_EQ(toldAt, (std::vector<std::size_t>{0, 6, 8}));
    EXPECT_EQ(notifier.sent.size(), 3u);
    for (const FakeNotifier::Sent& sent : notifier.sent) {
        EXPECT_EQ(sent.topic, NoticeTopic::ipv6Exit);
        EXPECT_EQ(sent.headline, "IPv6 выходит из другой страны");
        EXPECT_EQ(sent.body, bytes(u8"IPv4: Germany \u00B7 IPv6: Netherlands"));
        EXPECT_EQ(sent.iconFlag, kDutchFlag);
    }
}

TEST_F(Ipv6ExitFixture, TheNoticeAndTheLinesShowTheServicesTextsByTheDisplayRule) {
    routes.ipv6 = true;
    launch();
    // JSON escapes: the decoded texts hold a line break, a control and an escape sequence.
    cycle(Answer{"DE", "Ger\\nmany", "192.0.2.7"},
          Answer{"NL", "Nether\\u0001lands", "2001:db8::\\u001b[9"});
    const std::string replacement = bytes(u8"\uFFFD");
    const std::vector<std::string> lines = ipv6Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "IPv6: 2001:db8::" + replacement + "[9");
    EXPECT_EQ(lines[1], kWarning + kDutchFlag + "  Nether" + replacement + "lands");
    ASSERT_EQ(notifier.sent.size(), 1u);
    EXPECT_EQ(
        notifier.sent[0].body,
        "IPv4: Ger" + replacement + bytes(u8"many \u00B7 IPv6: Nether") + replacement + "lands");
    EXPECT_EQ(delegate->publicState().ipv6Country, "Nether" + replacement + "lands");
}

// The service counts its clients by address: a 429 to the IPv6 lookup is a wait for that one,
// and the IPv4 lookup goes on being asked.
TEST_F(Ipv6ExitFixture, AServiceThatAsksTheIpv6LookupToWaitStillAnswersTheIpv4One) {
    routes.ipv6 = true;
    launch();
    http.answerOver(F::ipv6, kGeo, 429, "slow down");
    script(F::ipv4, kGermany);
    mainThread.runUntilIdle();
    background.completeFirst(JobPriority::utility);
    mainThread.runUntilIdle();
    while (background.pending() > 0) {
        background.complete(0);
        mainThread.runUntilIdle();
    }
    ASSERT_FALSE(delegate->snapshot().isRefreshing);
    EXPECT_FALSE(delegate->snapshot().ipv6);
    const std::size_t before = http.requests().size();

    next(kGermany, kNetherlandsV6);  // within the wait
    std::vector<F> asked;
    for (std::size_t at = before; at < http.requests().size(); ++at) {
        asked.push_back(http.requests()[at].family);
    }
    EXPECT_EQ(asked, (std::vector<F>{F::ipv4})) << "the IPv6 lookup was asked while it waits";
    EXPECT_FALSE(delegate->snapshot().locationIsStale);
    EXPECT_FALSE(delegate->snapshot().ipv6);

    clock.advance(61);  // the default first wait is a minute
    wallClock.advance(std::chrono::seconds(61));
    next(kGermany, kNetherlandsV6);
    EXPECT_TRUE(delegate->snapshot().ipv6) << "asked again once the wait was over";
}

// With locationFallback the trace's location stands in for a failed IPv4 lookup, and is what
// the IPv6 exit is held against; the IPv6 lookup has no stand-in.
TEST_F(Ipv6ExitFixture, TheTracesLocationStandsInForTheIpv4SideOnly) {
    routes.ipv6 = true;
    options.locationFallback = true;
    launch();
    http.answer("https://1.1.1.1/cdn-cgi/trace", 200, "fl=1\nip=198.51.100.2\nloc=NL\n");
    cycle(kFails, kGermanyV6);
    ShownState shown = delegate->snapshot();
    EXPECT_FALSE(shown.locationIsStale);
    EXPECT_EQ(shown.flag, kDutchFlag);
    EXPECT_EQ(ipv6Lines(), (std::vector<std::string>{"IPv6: 2001:db8::7",
                                                     kWarning + kGermanFlag + "  Germany"}));
    next(kFails, kFails);
    shown = delegate->snapshot();
    EXPECT_FALSE(shown.ipv6) << "a failed IPv6 lookup has no stand-in";
    EXPECT_EQ(ipv6Lines(), std::vector<std::string>{});
}

TEST(Ipv6Mismatch, NeedsBothLookupsOfTheCycleAndTwoCountries) {
    const Ipv6Exit dutch{"2001:db8::9", kDutchFlag, "Netherlands"};
    const Ipv6Exit german{"2001:db8::7", kGermanFlag, "Germany"};
    EXPECT_TRUE(ipv6Mismatch(kGermanFlag, false, dutch));
    EXPECT_FALSE(ipv6Mismatch(kGermanFlag, false, german));
    EXPECT_FALSE(ipv6Mismatch(kGermanFlag, true, dutch)) << "IPv4 is only the last known";
    EXPECT_FALSE(ipv6Mismatch(kGermanFlag, false, std::nullopt));
}

}  // namespace
}  // namespace tobrel
