// The country-change notice and the advanced on/off keys, through the delegate with fakes.

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "app/app_delegate.h"
#include "app/feature_switches.h"
#include "tests/support/fake_world.h"
#include "tests/support/fakes.h"
#include "tests/support/test_support.h"

namespace tobrel {
namespace {

using namespace fakes;

const std::string kGermanFlag = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";
const std::string kDutchFlag = "\xF0\x9F\x87\xB3\xF0\x9F\x87\xB1";
const std::string kGeo = "https://ipwho.is/";

// One cycle's lookup: an answer, or a failure when code is empty.
struct Lookup {
    std::string code;
    std::string country;
    std::string ip;
};
const Lookup kFails{};

class CountryChangeFixture : public ::testing::Test, protected fakes::FakeWorld {
  protected:
    std::shared_ptr<AppDelegate> delegate;
    AppOptions options;

    void launch() {
        ping.setOutcome({true, 0, pingOutput("12")});
        delegate = std::make_shared<AppDelegate>(services(), options);
        delegate->applicationDidFinishLaunching();
    }

    // Runs the queued cycle with this lookup result.
    void cycle(const Lookup& lookup) {
        if (lookup.code.empty()) {
            http.fail(kGeo);
        } else {
            http.answer(kGeo, 200,
                        R"({"ip":")" + lookup.ip + R"(","success":true,"country":")" +
                            lookup.country + R"(","country_code":")" + lookup.code + R"("})");
        }
        mainThread.runUntilIdle();
        ASSERT_EQ(background.pending(), 2u);
        background.completeFirst(JobPriority::utility);
        mainThread.runUntilIdle();
        ASSERT_EQ(background.pending(), 1u);
        background.complete(0);
        mainThread.runUntilIdle();
        ASSERT_FALSE(delegate->snapshot().isRefreshing);
    }

    void cycles(const std::vector<Lookup>& lookups) {
        for (std::size_t index = 0; index < lookups.size(); ++index) {
            if (index > 0) {
                delegate->requestRefresh();
            }
            cycle(lookups[index]);
        }
    }

    std::vector<std::string> bodies() const {
        std::vector<std::string> result;
        for (const auto& sent : notifier.sent) {
            result.push_back(sent.body);
        }
        return result;
    }
};

struct ChangeCase {
    const char* name;
    std::map<std::string, std::string> stored;
    std::vector<Lookup> lookups;
    std::vector<std::string> bodies;
};

void PrintTo(const ChangeCase& c, std::ostream* os) {
    *os << c.name;
}

class CountryChangeTest : public CountryChangeFixture,
                          public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(CountryChangeTest, NotifiesOncePerChangeOfTheSuccessfulCountry) {
    const ChangeCase& c = GetParam();
    store.values = c.stored;
    launch();
    cycles(c.lookups);
    EXPECT_EQ(bodies(), c.bodies);
    for (const auto& sent : notifier.sent) {
        EXPECT_EQ(sent.headline, "Страна изменилась");
    }
}

const Lookup kGermany{"DE", "Germany", "192.0.2.1"};
const Lookup kGermanyAgain{"de", "Germany", "192.0.2.99"};
const Lookup kNetherlands{"NL", "Netherlands", "198.51.100.2"};

INSTANTIATE_TEST_SUITE_P(
    Cases, CountryChangeTest,
    ::testing::Values(
        ChangeCase{"FirstEverLookup", {}, {kGermany}, {}},
        ChangeCase{"FirstRunThenAnotherCountry",
                   {},
                   {kGermany, kNetherlands},
                   {"Germany \u2192 Netherlands, IP: 198.51.100.2"}},
        ChangeCase{"SameCountryNewAddressAndCase", {}, {kGermany, kGermanyAgain}, {}},
        ChangeCase{"RestoredCountryCounts",
                   {{"lastFlag", kGermanFlag}, {"lastCountry", "Germany"}, {"lastIP", "192.0.2.1"}},
                   {kNetherlands},
                   {"Germany \u2192 Netherlands, IP: 198.51.100.2"}},
        ChangeCase{"RestoredCountryUnchanged",
                   {{"lastFlag", kGermanFlag}, {"lastCountry", "Germany"}},
                   {kGermanyAgain},
                   {}},
        ChangeCase{"RestoredFlagWithoutName",
                   {{"lastFlag", kGermanFlag}},
                   {kNetherlands},
                   {kGermanFlag + " \u2192 Netherlands, IP: 198.51.100.2"}},
        ChangeCase{"RestoredNameWithoutFlagIsNoReference",
                   {{"lastCountry", "Germany"}},
                   {kNetherlands},
                   {}},
        ChangeCase{"FailuresNeitherNotifyNorMoveTheReference",
                   {},
                   {kFails, kGermany, kFails, kNetherlands, kFails, kNetherlands},
                   {"Germany \u2192 Netherlands, IP: 198.51.100.2"}},
        ChangeCase{"ThereAndBack",
                   {},
                   {kGermany, kNetherlands, kGermanyAgain},
                   {"Germany \u2192 Netherlands, IP: 198.51.100.2",
                    "Netherlands \u2192 Germany, IP: 192.0.2.99"}},
        ChangeCase{"OnlyFailures", {{"lastFlag", kGermanFlag}}, {kFails, kFails}, {}},
        // Line breaks of every kind and ESC from the service or the file become U+FFFD, as in
        // the menu: the body keeps one line.
        ChangeCase{"OutsideTextsAreCleaned",
                   {{"lastFlag", kGermanFlag}, {"lastCountry", "Germ\x1B[1many"}},
                   // As JSON escapes: the service sends them so.
                   {{"NL", R"(Nether\nlands\u2028\u0085\u000b\f\r)", R"(198.51.100.2\n<b>x</b>)"}},
                   {"Germ\uFFFD[1many \u2192 Nether\uFFFDlands\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD, IP: "
                    "198.51.100.2\uFFFD<b>x</b>"}}),
    test::CaseName());

TEST_F(CountryChangeFixture, TheNoticeCarriesTheNewFlagAndComesAfterTheNewTitle) {
    store.values = {{"lastFlag", kGermanFlag}, {"lastCountry", "Germany"}};
    launch();
    std::string titleWhenNotified;
    notifier.onNotify = [this, &titleWhenNotified] { titleWhenNotified = item.titles.back(); };
    cycle(kNetherlands);
    ASSERT_EQ(notifier.sent.size(), 1u);
    EXPECT_EQ(notifier.sent[0].iconFlag, kDutchFlag);
    EXPECT_EQ(titleWhenNotified.rfind(kDutchFlag, 0), 0u) << titleWhenNotified;
}

struct SwitchCase {
    const char* name;
    std::map<std::string, std::string> stored;
    bool refreshOnNetworkChange;
    bool notifyOnCountryChange;
    std::vector<std::string> complaints;
    std::set<std::string> nonText = {};
};

void PrintTo(const SwitchCase& c, std::ostream* os) {
    *os << c.name;
}

class SwitchTest : public CountryChangeFixture, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(SwitchTest, ReadsTrueAndFalseAndTurnsAnythingElseOff) {
    const SwitchCase& c = GetParam();
    store.values = c.stored;
    store.nonText = c.nonText;
    const FeatureSwitches switches = readFeatureSwitches(store);
    EXPECT_EQ(switches.refreshOnNetworkChange, c.refreshOnNetworkChange);
    EXPECT_EQ(switches.notifyOnCountryChange, c.notifyOnCountryChange);
    EXPECT_EQ(switches.complaints, c.complaints);

    // The delegate follows what main reads.
    options.notifyOnCountryChange = switches.notifyOnCountryChange;
    launch();
    cycles({kGermany, kNetherlands});
    EXPECT_EQ(notifier.sent.size(), c.notifyOnCountryChange ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SwitchTest,
    ::testing::Values(
        SwitchCase{"Absent", {}, true, true, {}},
        SwitchCase{"BothTrue",
                   {{"refreshOnNetworkChange", "true"}, {"notifyOnCountryChange", "true"}},
                   true,
                   true,
                   {}},
        SwitchCase{"BothFalse",
                   {{"refreshOnNetworkChange", "false"}, {"notifyOnCountryChange", "false"}},
                   false,
                   false,
                   {}},
        SwitchCase{"TyposTurnOff",
                   {{"refreshOnNetworkChange", "yes"}, {"notifyOnCountryChange", "True"}},
                   false,
                   false,
                   {"refreshOnNetworkChange = \"yes\" is neither true nor false; "
                    "treated as false",
                    "notifyOnCountryChange = \"True\" is neither true nor false; "
                    "treated as false"}},
        SwitchCase{"EmptyTurnsOff",
                   {{"notifyOnCountryChange", ""}},
                   true,
                   false,
                   {"notifyOnCountryChange = \"\" is neither true nor false; treated "
                    "as false"}},
        // Written as a list, @Invalid() or a section: no text, and still a setting.
        SwitchCase{"NoTextTurnsOff",
                   {},
                   false,
                   false,
                   {"refreshOnNetworkChange = (no text) is neither true nor false; treated as "
                    "false",
                    "notifyOnCountryChange = (no text) is neither true nor false; treated as "
                    "false"},
                   {"refreshOnNetworkChange", "notifyOnCountryChange"}}),
    test::CaseName());

TEST_F(CountryChangeFixture, RequestRefreshStartsACycleOnlyWhenIdle) {
    launch();
    delegate->requestRefresh();  // the launch's cycle is still queued: dropped
    EXPECT_EQ(mainThread.queued(), 1u);
    cycle(kGermany);
    EXPECT_EQ(background.started(), 2u);
    delegate->requestRefresh();
    EXPECT_TRUE(delegate->snapshot().isRefreshing);
    cycle(kGermany);
    EXPECT_EQ(background.started(), 4u);
}

}  // namespace
}  // namespace tobrel
