/*
 * Drives a whole AppDelegate against fake services and checks what the user would see: titles,
 * menu rows, stored values, alerts and notifications. Nothing runs by itself: launching queues a
 * cycle on the fake main thread, running that queue starts background jobs, and a test completes
 * those jobs in the order it wants before running the queue again. Time moves only when a test
 * advances it. The later fixtures build on the first one and add waiting periods and the location
 * fallback, so a change to the basic cycle shows up in many tests at once.
 */
#include "app/app_delegate.h"

#include "app/status_menu.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/support/fake_world.h"
#include "tests/support/fakes.h"
#include "tests/support/test_support.h"

namespace tobrel {
namespace {

using namespace fakes;

const std::string kWhiteFlag = "\xF0\x9F\x8F\xB3\xEF\xB8\x8F";
const std::string kGermanFlag = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";
const std::string kFrenchFlag = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";
const std::string kNoMeasurement = " \u00B7\u00B7\u00B7";
const std::string kGreen = " \U0001F7E2";
const std::string kRefreshNow = "Обновить сейчас";
const std::string kRefreshing = "Обновление\u2026";
const std::string kStale = " \u00B7 последние данные";
const std::string kGeo = "https://ipwho.is/";
// Both trace addresses have to match ConnectionProbe::defaultTraceEndpoints(), in the same order,
// because the tests without an override script their answers under these names.
const std::string kTrace1 = "https://1.1.1.1/cdn-cgi/trace";
const std::string kTrace2 = "https://www.cloudflare.com/cdn-cgi/trace";

// The arguments are pasted into the JSON without escaping, so they must not contain quotes or
// backslashes.
std::string geoBody(const std::string& code, const std::string& country, const std::string& ip) {
    return R"({"ip":")" + ip + R"(","success":true,"type":"IPv4","country":")" + country +
           R"(","country_code":")" + code + R"(","connection":{"asn":1}})";
}

// Holds the fake services and the delegate under test. The scripted answers belong to the fakes,
// so a test may set them before or after launch, as long as the job that uses them has not run.
class AppDelegateTest : public ::testing::Test, protected fakes::FakeWorld {
  protected:
    std::shared_ptr<AppDelegate> delegate;

    // Calling this a second time replaces the delegate but keeps the fake services, which is how a
    // test imitates a restart with the same stored settings.
    void make() { delegate = std::make_shared<AppDelegate>(services()); }
    void launch() {
        make();
        delegate->applicationDidFinishLaunching();
    }

    void pingAnswers(const std::string& time) { ping.setOutcome({true, 0, pingOutput(time)}); }
    // The tool starts but ends with status 1, so parsePingResult gives nothing and the cycle goes
    // on to the HTTPS probe.
    void pingFails() { ping.setOutcome({true, 1, ""}); }
    void geoAnswers(const std::string& code, const std::string& country, const std::string& ip) {
        http.answer(kGeo, 200, geoBody(code, country, ip));
    }

    // Starts the queued cycle and finishes both of its jobs, the connection first.
    void runCycle() {
        mainThread.runUntilIdle();
        // A failed ASSERT leaves only this helper, not the test that called it, so the
        // expectations after the call may then fail as a consequence.
        ASSERT_EQ(background.pending(), 2u);
        background.completeFirst(JobPriority::utility);
        mainThread.runUntilIdle();
        // The lookup is still waiting at index 0, so a count of two means that a new job was added
        // behind it, at index 1. After a successful ping only the lookup is left and this block is
        // skipped.
        if (background.pending() == 2) {  // ICMP gave nothing: the HTTPS probe runs now
            background.complete(1);
            mainThread.runUntilIdle();
        }
        ASSERT_EQ(background.pending(), 1u);
        background.complete(0);
        mainThread.runUntilIdle();
        ASSERT_EQ(background.pending(), 0u);
    }

    const MenuEntry& line(std::size_t index) const { return item.menu().at(index); }
    const MenuEntry& refreshEntry() const { return item.menu().at(refreshRow); }
};

// The queue is not run, so no job can have answered yet. An absent connection reads as "being
// checked", which is a different state from a known connection that is not reachable.
TEST_F(AppDelegateTest, FirstRunShowsPlaceholdersUntilSomethingIsKnown) {
    launch();
    EXPECT_EQ(item.titles.front(), kWhiteFlag + kNoMeasurement);
    EXPECT_EQ(line(locationRow).title, kWhiteFlag + "  Определяем страну\u2026" + kStale);
    EXPECT_EQ(line(addressRow).title, "IP: \u2014");
    EXPECT_EQ(line(connectionRow).title, "Проверка соединения\u2026");
    const auto state = delegate->snapshot();
    EXPECT_TRUE(state.locationIsStale);
    EXPECT_FALSE(state.connection);
}

// The first render shows the idle menu and the second the same menu with the refresh entry
// disabled, because the first cycle has been requested by then.
TEST_F(AppDelegateTest, LaunchRendersTwiceAndLeavesTheFirstCycleQueued) {
    launch();
    EXPECT_EQ(application.accessoryCalls, 1);
    ASSERT_EQ(item.renders(), 2u);
    EXPECT_EQ(item.menus[0].at(refreshRow).title, kRefreshNow);
    EXPECT_EQ(item.menus[1].at(refreshRow).title, kRefreshing);
    EXPECT_FALSE(item.menus[1].at(refreshRow).enabled);

    // Queued, not begun: no job has started yet, and the timer exists.
    EXPECT_EQ(mainThread.queued(), 1u);
    EXPECT_EQ(background.started(), 0u);
    EXPECT_TRUE(delegate->snapshot().isRefreshing);
    EXPECT_EQ(mainThread.liveTimers(), 1u);

    mainThread.runUntilIdle();
    ASSERT_EQ(background.pending(), 2u);
    EXPECT_EQ(background.priorityOf(0), JobPriority::utility);  // the ping runs at low priority
    EXPECT_EQ(background.priorityOf(1), JobPriority::normal);
}

// One set of stored values and the three texts that must be restored from it.
struct RestoreCase {
    const char* name;
    std::map<std::string, std::string> stored;
    std::string flag, country, ip;
};

// GoogleTest finds this function by argument-dependent lookup and prints the case name in a
// failure instead of the raw bytes of the struct.
void PrintTo(const RestoreCase& c, std::ostream* os) {
    *os << c.name;
}

class RestoreTest : public AppDelegateTest, public ::testing::WithParamInterface<RestoreCase> {};

// A missing key gets its own placeholder without touching the others: with only lastFlag stored,
// the flag is restored while country and address show placeholders. A key stored as empty text
// counts as present and stays empty.
TEST_P(RestoreTest, EachKeyFallsBackOnItsOwn) {
    const RestoreCase& c = GetParam();
    store.values = c.stored;
    launch();
    const auto state = delegate->snapshot();
    EXPECT_EQ(state.flag, c.flag);
    EXPECT_EQ(state.country, c.country);
    EXPECT_EQ(state.ip, c.ip);
    EXPECT_TRUE(state.locationIsStale);
    EXPECT_EQ(item.titles.front(), c.flag + kNoMeasurement);
    EXPECT_EQ(line(locationRow).title, c.flag + "  " + c.country + kStale);
    // Restoring only reads. Placeholders must not be written back, or the next run would take them
    // for real values.
    EXPECT_TRUE(store.writes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Keys, RestoreTest,
    ::testing::Values(RestoreCase{"all",
                                  {{"lastFlag", kGermanFlag},
                                   {"lastCountry", "Germany"},
                                   {"lastIP", "192.0.2.7"}},
                                  kGermanFlag,
                                  "Germany",
                                  "192.0.2.7"},
                      RestoreCase{"flagOnly",
                                  {{"lastFlag", kGermanFlag}},
                                  kGermanFlag,
                                  "Определяем страну\u2026",
                                  "\u2014"},
                      RestoreCase{"emptyTextsStayEmpty",
                                  {{"lastFlag", ""}, {"lastCountry", ""}, {"lastIP", ""}},
                                  "",
                                  "",
                                  ""}),
    test::CaseName());

// Without a button there is nowhere to put a title, but the menu is still rebuilt: twice at launch
// and once at the end of the cycle, three renders in all.
TEST_F(AppDelegateTest, WithoutAButtonTheMenuIsStillKeptAndTheCyclesRun) {
    item.button = false;
    // The service's code is given in lower case here and still has to lead to the German flag.
    geoAnswers("de", "Germany", "192.0.2.7");
    pingAnswers("12.3");
    launch();
    EXPECT_TRUE(item.titles.empty());
    EXPECT_EQ(item.renders(), 2u);
    runCycle();
    EXPECT_EQ(item.renders(), 3u);
    EXPECT_TRUE(item.titles.empty());
    EXPECT_EQ(line(locationRow).title, kGermanFlag + "  Germany");
}

// No title is recorded while the button is missing. When it appears, the delegate must send the
// current title at once, not wait for the next cycle to render.
TEST_F(AppDelegateTest, APanelThatStartsLaterGetsTheCurrentTitle) {
    item.button = false;
    pingAnswers("7");
    launch();
    runCycle();
    EXPECT_TRUE(item.titles.empty());

    item.button = true;
    ASSERT_TRUE(item.buttonAppeared);
    item.buttonAppeared();
    ASSERT_EQ(item.titles.size(), 1u);
    // The escape takes exactly four hex digits, so this is U+2009, a thin space, followed by the
    // digit 7. The flag is still the white one because no lookup answer was scripted.
    EXPECT_EQ(item.titles.back(), kWhiteFlag + "\u20097");
}

// The full path of a good cycle. The title and the connection row show 23.4 ms as 23, and the
// three location values reach the store in one batch and in a fixed order.
TEST_F(AppDelegateTest, SuccessfulCycleShowsAndStoresTheLocation) {
    geoAnswers("de", "Germany", "192.0.2.7");
    pingAnswers("23.4");
    launch();
    runCycle();
    EXPECT_EQ(item.titles.back(), kGermanFlag + "\u200923");
    EXPECT_EQ(line(locationRow).title, kGermanFlag + "  Germany");
    EXPECT_EQ(line(addressRow).title, "IP: 192.0.2.7");
    EXPECT_EQ(line(connectionRow).title, "Соединение активно \u00B7 Задержка ICMP: 23 мс");
    EXPECT_EQ(refreshEntry().title, kRefreshNow);
    EXPECT_TRUE(refreshEntry().enabled);
    const std::vector<std::pair<std::string, std::string>> expected{
        {"lastFlag", kGermanFlag}, {"lastCountry", "Germany"}, {"lastIP", "192.0.2.7"}};
    EXPECT_EQ(store.writes, expected);
    EXPECT_EQ(store.batches, std::vector<std::size_t>{3});  // written together

    // Unchanged answers are written again, in the same order.
    delegate->refreshClicked();
    runCycle();
    // Three writes from the first cycle and three from the second.
    ASSERT_EQ(store.writes.size(), 6u);
    EXPECT_EQ(std::vector(store.writes.begin() + 3, store.writes.end()), expected);
}

// The two jobs started are the ping and the lookup. A third job, or a request to an address other
// than the lookup's, would mean that the HTTPS probe ran without need.
TEST_F(AppDelegateTest, IcmpSuccessSkipsTheHttpsProbe) {
    pingAnswers("5");
    launch();
    runCycle();
    EXPECT_EQ(background.started(), 2u);
    for (const auto& request : http.requests()) {
        EXPECT_EQ(request.url, kGeo);
    }
    ASSERT_EQ(ping.calls().size(), 1u);
}

TEST_F(AppDelegateTest, HttpsProbeRunsWhenPingGivesNothing) {
    pingFails();
    // The answer takes 0.1875 s, a value that binary floating point holds exactly, so the measured
    // 187.5 ms can be compared directly. The menu row rounds it to 188.
    http.answer(kTrace1, 200, "fl=1\nip=192.0.2.7\n", 0.1875);
    launch();
    runCycle();
    const auto state = delegate->snapshot();
    ASSERT_TRUE(state.connection && state.connection->measurement);
    EXPECT_EQ(state.connection->measurement->source, LatencyMeasurement::Source::https);
    EXPECT_DOUBLE_EQ(state.connection->measurement->milliseconds, 187.5);
    EXPECT_EQ(line(connectionRow).title, "Соединение активно \u00B7 Задержка HTTPS: 188 мс");
}

// No HTTP answer is scripted, so the ping, the trace and the lookup all fail. The connection is
// then known to be down, while the location keeps its placeholder and nothing is stored.
TEST_F(AppDelegateTest, NoConnectionAndAFailedLookupOnAFirstRun) {
    pingFails();
    launch();
    runCycle();
    const auto state = delegate->snapshot();
    ASSERT_TRUE(state.connection);
    EXPECT_FALSE(state.connection->isReachable);
    EXPECT_FALSE(state.connection->measurement);
    EXPECT_EQ(line(connectionRow).title, "Нет соединения");
    EXPECT_EQ(item.titles.back(), kWhiteFlag + kNoMeasurement);
    EXPECT_EQ(line(locationRow).title, kWhiteFlag + "  Определяем страну\u2026" + kStale);
    EXPECT_TRUE(state.locationIsStale);
    EXPECT_TRUE(store.writes.empty());
}

TEST_F(AppDelegateTest, AFailedLookupKeepsTheLastLocationMarkedStale) {
    pingAnswers("5");
    geoAnswers("FR", "France", "198.51.100.1");
    launch();
    runCycle();
    EXPECT_FALSE(delegate->snapshot().locationIsStale);

    // The body would be a valid answer for Germany, but status 500 must win: France stays on
    // screen and in the store, now marked as stale, and the count of writes stays at the three
    // from the first cycle.
    http.answer(kGeo, 500, geoBody("DE", "Germany", "192.0.2.7"));
    delegate->refreshClicked();
    runCycle();
    const auto state = delegate->snapshot();
    EXPECT_TRUE(state.locationIsStale);
    EXPECT_EQ(state.flag, kFrenchFlag);
    EXPECT_EQ(line(locationRow).title, kFrenchFlag + "  France" + kStale);
    EXPECT_EQ(line(addressRow).title, "IP: 198.51.100.1");
    EXPECT_EQ(store.writes.size(), 3u);
    EXPECT_EQ(store.values["lastCountry"], "France");
}

// Completes the jobs in the opposite order to runCycle. A lookup that finishes early has to wait
// for the connection result, and then both show up in one single render.
TEST_F(AppDelegateTest, TheConnectionIsStoredBeforeTheLocationIsApplied) {
    pingAnswers("42");
    geoAnswers("DE", "Germany", "192.0.2.7");
    launch();
    mainThread.runUntilIdle();

    // The lookup finishes first: nothing is applied until the connection is in.
    background.completeFirst(JobPriority::normal);
    mainThread.runUntilIdle();
    EXPECT_TRUE(delegate->snapshot().isRefreshing);
    EXPECT_TRUE(store.writes.empty());
    const std::size_t renders = item.renders();

    background.completeFirst(JobPriority::utility);
    mainThread.runUntilIdle();
    EXPECT_FALSE(delegate->snapshot().isRefreshing);
    EXPECT_EQ(store.writes.size(), 3u);
    EXPECT_EQ(item.renders(), renders + 1);
}

// The ping's result is in the snapshot while the lookup still runs, yet the render count stays at
// the two from launch. Another cause of a render, here a style choice, then shows it.
TEST_F(AppDelegateTest, StoringTheConnectionDoesNotRedrawButTheNextRenderShowsIt) {
    pingAnswers("10");
    launch();
    mainThread.runUntilIdle();
    background.completeFirst(JobPriority::utility);
    mainThread.runUntilIdle();
    EXPECT_EQ(item.renders(), 2u);
    EXPECT_TRUE(delegate->snapshot().connection);

    item.choose("Цвет");
    // 10 ms is below the 30 ms limit of the ICMP scale, so it scores 100 and gets the green mark.
    EXPECT_EQ(item.titles.back(), kWhiteFlag + kGreen);
    EXPECT_EQ(line(connectionRow).title, "Соединение активно \u00B7 Задержка ICMP: 10 мс");
    EXPECT_EQ(refreshEntry().title, kRefreshing);
    EXPECT_FALSE(refreshEntry().enabled);
}

// A click during a running cycle must leave no trace: no render, no queued task and no third job.
TEST_F(AppDelegateTest, ARefreshDuringACycleChangesNothing) {
    launch();
    mainThread.runUntilIdle();
    const std::size_t renders = item.renders();
    delegate->refreshClicked();
    EXPECT_EQ(item.renders(), renders);
    EXPECT_EQ(mainThread.queued(), 0u);
    EXPECT_EQ(background.started(), 2u);
}

// Ticks are due 15, 30 and 45 s after launch. The first two meet a running cycle and are dropped;
// the cycle is then finished by hand, and only the tick at 45 s starts the next pair of jobs,
// which makes four.
TEST_F(AppDelegateTest, TicksDuringALongCycleAreLostNotMadeUp) {
    pingAnswers("5");
    launch();
    mainThread.runUntilIdle();
    EXPECT_EQ(background.started(), 2u);

    // The first tick comes 15 s after launch; the cycle still runs, so it is dropped.
    mainThread.advance(std::chrono::milliseconds(14999));
    EXPECT_EQ(mainThread.queued(), 0u);
    mainThread.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(mainThread.queued(), 1u);
    mainThread.runUntilIdle();
    mainThread.advance(std::chrono::seconds(15));
    mainThread.runUntilIdle();
    EXPECT_EQ(background.started(), 2u);

    // Completing a job removes it from the list, so index 0 names the ping the first time and the
    // lookup the second time. The ping succeeded, so no probe follows.
    background.complete(0);
    background.complete(0);
    mainThread.runUntilIdle();
    EXPECT_FALSE(delegate->snapshot().isRefreshing);

    // Nothing happens until the next tick, which starts exactly one cycle.
    mainThread.advance(std::chrono::seconds(14));
    mainThread.runUntilIdle();
    EXPECT_EQ(background.started(), 2u);
    mainThread.advance(std::chrono::seconds(1));
    mainThread.runUntilIdle();
    EXPECT_EQ(background.started(), 4u);
}

// Checks both sides of the limit, 599 s and 600 s, for two periods in a row, so an interval used
// only for the first tick would be noticed.
TEST_F(AppDelegateTest, TheTimerKeepsTheIntervalItIsGiven) {
    pingAnswers("5");
    delegate = std::make_shared<AppDelegate>(
        services(), AppOptions{.refreshInterval = std::chrono::seconds(600)});
    delegate->applicationDidFinishLaunching();
    runCycle();
    mainThread.advance(std::chrono::seconds(599));
    EXPECT_EQ(mainThread.queued(), 0u);
    mainThread.advance(std::chrono::seconds(1));
    runCycle();
    mainThread.advance(std::chrono::seconds(599));
    EXPECT_EQ(mainThread.queued(), 0u);
    mainThread.advance(std::chrono::seconds(1));
    EXPECT_EQ(mainThread.queued(), 1u);
}

// The tick's task is already queued when the last owner goes away, so it must not keep the
// delegate alive or use it afterwards. The timer has to disappear together with the delegate.
TEST_F(AppDelegateTest, ATickAfterTheDelegateIsGoneDoesNothing) {
    launch();
    runCycle();
    mainThread.advance(std::chrono::seconds(15));
    ASSERT_EQ(mainThread.queued(), 1u);  // the tick's task
    const std::size_t started = background.started();
    delegate.reset();
    mainThread.runUntilIdle();
    EXPECT_EQ(background.started(), started);
    EXPECT_EQ(mainThread.liveTimers(), 0u);
}

// The counterpart of the tick test: once its jobs run, the cycle itself owns the delegate, so its
// results are still stored after the test lets go. The delegate must be released when the cycle
// ends.
TEST_F(AppDelegateTest, ARunningCycleKeepsTheDelegateAlive) {
    geoAnswers("DE", "Germany", "192.0.2.7");
    pingAnswers("5");
    launch();
    mainThread.runUntilIdle();
    std::weak_ptr<AppDelegate> weak = delegate;
    delegate.reset();
    EXPECT_FALSE(weak.expired());
    background.complete(0);
    background.complete(0);
    mainThread.runUntilIdle();
    EXPECT_EQ(store.writes.size(), 3u);
    EXPECT_TRUE(weak.expired());
}

TEST_F(AppDelegateTest, InvalidOverridesFailTheirJobsInsteadOfUsingTheDefaults) {
    // Each value is unusable for its own reason: the target starts with a dash and would reach the
    // tool as an option, the trace address is not https, and the last address has no host.
    store.values = {{"pingTarget", "-f"},
                    {"traceEndpoints", "http://example.test/cdn-cgi/trace"},
                    {"geolocationEndpoint", "https://"}};
    launch();
    runCycle();
    // runCycle has seen the usual jobs start, but none of them may contact anything. Falling back
    // on the default addresses would show up here as a call or a request.
    EXPECT_TRUE(ping.calls().empty());
    EXPECT_TRUE(http.requests().empty());
    EXPECT_FALSE(delegate->snapshot().connection->isReachable);
    EXPECT_TRUE(delegate->snapshot().locationIsStale);
}

TEST_F(AppDelegateTest, ValidOverridesAreUsed) {
    store.values = {{"pingTarget", "192.0.2.1"},
                    {"traceEndpoints", "https://a.test/t  https://b.test/t"},
                    {"geolocationEndpoint", "https://geo.test/"}};
    pingFails();
    // About the smallest body that qualifies: "ip=" and one more character.
    http.answer("https://b.test/t", 200, "ip=1\n");
    http.answer("https://geo.test/", 200, geoBody("DE", "Germany", "192.0.2.7"));
    launch();
    runCycle();
    ASSERT_EQ(ping.calls().size(), 1u);
    EXPECT_EQ(ping.calls()[0].arguments.back(), "192.0.2.1");
    EXPECT_EQ(delegate->snapshot().connection->measurement->source,
              LatencyMeasurement::Source::https);
    EXPECT_EQ(delegate->snapshot().country, "Germany");
}

TEST_F(AppDelegateTest, ChoosingAStyleStoresItAndRedraws) {
    // On the ICMP scale, (300 - 30) / -470 * 100 + 100 is about 42.55, which is truncated to 42.
    pingAnswers("300");  // score 42
    launch();
    runCycle();
    const std::size_t renders = item.renders();
    item.choose("Эмодзи");
    EXPECT_EQ(store.values["qualityStyle"], "Эмодзи");
    EXPECT_EQ(item.renders(), renders + 1);
    EXPECT_EQ(item.titles.back(), kWhiteFlag + " \U0001F642");
    const auto& styles = item.menu().at(styleRow).submenu;
    // Exactly one of the three styles may be checked, and it has to be the one just chosen.
    ASSERT_EQ(styles.size(), 3u);
    EXPECT_FALSE(styles[0].state);
    EXPECT_FALSE(styles[1].state);
    EXPECT_TRUE(styles[2].state);

    // The choice outlives the run.
    make();
    delegate->applicationDidFinishLaunching();
    // The new delegate reads the style from the store but has no measurement yet, so it shows that
    // style's waiting mark instead of the usual dots.
    EXPECT_EQ(item.titles.back(), kWhiteFlag + " \u23F3");
}

// The delegate keeps no copy of the choice: each choice goes to the store, the checked one too,
// so another writer's change of the file can never make a choice the user sees vanish. (The
// store itself skips a write that would leave its file as it is.)
TEST_F(AppDelegateTest, ChoosingTheStoredStyleAgainWritesItAgain) {
    launch();
    item.choose("Цвет");
    ASSERT_EQ(store.writes.size(), 1u);
    const std::size_t renders = item.renders();
    store.values["qualityStyle"] = "Эмодзи";  // another writer, behind the menu's back
    // The menu still shows this style as checked while the store already holds another. Skipping
    // the write because the choice looks unchanged would leave the other writer's value in place.
    item.choose("Цвет");
    EXPECT_EQ(store.values["qualityStyle"], "Цвет");
    for (int i = 0; i < 10; ++i) {
        item.choose("Цвет");
    }
    // One write before the outside change, one after it and ten from the loop make 12. The render
    // count was taken after the first choice, so it grows by 11.
    EXPECT_EQ(store.writes.size(), 12u);
    EXPECT_EQ(item.renders(), renders + 11) << "each choice redraws";
}

// A hand-edited or hostile store: what is shown is one safe line, what is stored stays as it is.
TEST_F(AppDelegateTest, RestoredTextsAreShownSafelyAndKeptAsStored) {
    std::string flags;
    // 20,000 flags of eight bytes each make 160,000 bytes, far more than a title may carry.
    for (int i = 0; i < 20000; ++i) {
        flags += "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";
    }
    // The length is given because the text contains a zero byte; without it the string would end
    // after "Ger". The 21 bytes are 3 + 1 + 4 + 1 + 12.
    const std::string country = std::string("Ger\0many\nIP: 10.0.0.1", 21);
    store.values["lastFlag"] = flags;
    store.values["lastCountry"] = country;
    store.values["lastIP"] = "10.0.0.1\u202E";
    launch();

    const std::string title = item.titles.back();
    EXPECT_LT(title.size(), 1100u) << "the title carries the whole stored flag";
    // The shortened flag must end in an ellipsis directly before the placeholder. U+2026 takes
    // three bytes in UTF-8, hence the 3.
    EXPECT_EQ(title.rfind("\u2026" + kNoMeasurement), title.size() - kNoMeasurement.size() - 3);
    const std::vector<MenuEntry> menu = item.menu();
    ASSERT_EQ(menu.size(), 9u);
    for (const std::size_t line : {0u, 1u}) {
        EXPECT_EQ(menu[line].title.find('\n'), std::string::npos) << line;
        EXPECT_EQ(menu[line].title.find('\0'), std::string::npos) << line;
    }
    EXPECT_LT(menu[locationRow].title.size(), 2200u);
    // U+2068 and U+2069 isolate the direction of the text between them, so the override character
    // U+202E inside the address cannot reorder what surrounds it. The stored character itself is
    // kept.
    EXPECT_EQ(menu[addressRow].title, "IP: \u206810.0.0.1\u202E\u2069");
    EXPECT_EQ(store.values["lastFlag"], flags);
    EXPECT_EQ(store.values["lastCountry"], country);
    EXPECT_TRUE(store.writes.empty());
}

// The title of the entry is a valid style name in each case, which shows that only
// representedObject decides. It must match a name exactly: missing, lower-case, English and empty
// values are ignored without a render.
TEST_F(AppDelegateTest, StyleChoicesThatNameNoStyleChangeNothing) {
    launch();
    const std::size_t renders = item.renders();
    for (const std::optional<std::string>& object :
         {std::optional<std::string>{}, std::optional<std::string>{"цвет"},
          std::optional<std::string>{"Color"}, std::optional<std::string>{""}}) {
        MenuEntry entry;
        entry.action = MenuAction::selectStyle;
        entry.title = "Цвет";
        entry.representedObject = object;
        delegate->selectStyle(entry);
    }
    EXPECT_EQ(item.renders(), renders);
    EXPECT_TRUE(store.writes.empty());
}

// Style names are compared with their case, so this text matches none. The latency style is used
// and checked in the menu, but the stored text is not corrected.
TEST_F(AppDelegateTest, AStoredTextThatIsNoStyleMeansLatencyAndIsLeftAlone) {
    store.values["qualityStyle"] = "эмодзи";
    launch();
    EXPECT_EQ(item.titles.back(), kWhiteFlag + kNoMeasurement);
    EXPECT_TRUE(item.menu().at(styleRow).submenu.at(0).state);
    EXPECT_EQ(store.values["qualityStyle"], "эмодзи");
}

// A status of the login service before the click, whether its call fails, the call that is
// expected and the check mark that should follow.
struct LoginCase {
    const char* name;
    LoginItemStatus status;
    bool fails;
    const char* expectedCall;
    bool checkedAfter;
};

void PrintTo(const LoginCase& c, std::ostream* os) {
    *os << c.name;
}

class LoginSwitchTest : public AppDelegateTest, public ::testing::WithParamInterface<LoginCase> {};

// Only the status "enabled" leads to unregister; the other three lead to register. The check mark
// follows what the service reports after the call, so a failed unregister leaves it set and a
// failed register leaves it clear.
TEST_P(LoginSwitchTest, AsksTheServiceAndShowsWhatItNowReports) {
    const LoginCase& c = GetParam();
    loginItems.current = c.status;
    if (c.fails) {
        loginItems.failWith = "Каталог /x/autostart недоступен для записи";
    }
    launch();
    // Before the click the mark is set for "enabled" alone, so an item that still requires
    // approval appears unchecked.
    EXPECT_EQ(item.menu().at(loginRow).state, c.status == LoginItemStatus::enabled);
    const std::size_t renders = item.renders();

    item.choose("Запускать при входе в систему");

    EXPECT_EQ(loginItems.calls, std::vector<std::string>{c.expectedCall});
    EXPECT_EQ(item.renders(), renders + 1);
    EXPECT_EQ(item.menu().at(loginRow).state, c.checkedAfter);
    if (c.fails) {
        ASSERT_EQ(alert.shown.size(), 1u);
        EXPECT_EQ(alert.shown[0].first, "Не удалось изменить автозапуск");
        // The service's own explanation has to reach the user unchanged, under a fixed heading.
        EXPECT_EQ(alert.shown[0].second, "Каталог /x/autostart недоступен для записи");
    } else {
        EXPECT_TRUE(alert.shown.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, LoginSwitchTest,
    ::testing::Values(
        LoginCase{"enabled", LoginItemStatus::enabled, false, "unregister", false},
        LoginCase{"notRegistered", LoginItemStatus::notRegistered, false, "register", true},
        LoginCase{"requiresApproval", LoginItemStatus::requiresApproval, false, "register", true},
        LoginCase{"notFoundFails", LoginItemStatus::notFound, true, "register", false},
        LoginCase{"enabledFailsToUnregister", LoginItemStatus::enabled, true, "unregister", true}),
    test::CaseName());

TEST_F(AppDelegateTest, QuitEndsTheApplication) {
    launch();
    item.choose("Завершить Tobrel");
    EXPECT_EQ(application.terminateCalls, 1);
}

// Choosing the entry queues one task and disables the entry at once, before a job has started. The
// second cycle then brings the count of started jobs from two to four.
TEST_F(AppDelegateTest, RefreshEntryStartsACycleOnlyWhenIdle) {
    pingAnswers("5");
    launch();
    runCycle();
    EXPECT_EQ(refreshEntry().keyEquivalent, "r");
    item.choose(kRefreshNow);
    EXPECT_EQ(refreshEntry().title, kRefreshing);
    EXPECT_EQ(mainThread.queued(), 1u);
    runCycle();
    EXPECT_EQ(background.started(), 4u);
}

// Scripts see what the panel shows: one report per render, taken after the title and the menu.
TEST_F(AppDelegateTest, TheStateObserverSeesEveryRenderAsThePanelDoes) {
    geoAnswers("de", "Germany", "192.0.2.7");
    pingAnswers("23.4");
    make();
    std::vector<PublicState> seen;
    std::vector<std::size_t> rendersBefore;
    // Set before launch so that the first render is reported too; the comparisons below match
    // reports and renders by index and need equal counts.
    delegate->setStateObserver([&](const PublicState& state) {
        seen.push_back(state);
        rendersBefore.push_back(item.renders());
    });
    // Before the first render: the restored placeholders, as the first title will be.
    EXPECT_EQ(delegate->publicState().title, kWhiteFlag + kNoMeasurement);
    delegate->applicationDidFinishLaunching();
    runCycle();
    ASSERT_EQ(seen.size(), item.renders());
    ASSERT_EQ(seen.size(), item.titles.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].title, item.titles[i]) << i;
        EXPECT_EQ(seen[i].connectionLine, item.menus[i].at(connectionRow).title) << i;
        // At report i, counted from 0, the item must already have i + 1 renders, which shows that
        // the menu was installed before the observer was called.
        EXPECT_EQ(rendersBefore[i], i + 1) << "reported before its menu was installed";
    }
    const PublicState& last = seen.back();
    // The service sent "de", while the published code is in upper case.
    EXPECT_EQ(last.countryCode, "DE");
    EXPECT_EQ(last.country, "Germany");
    EXPECT_EQ(last.ip, "192.0.2.7");
    EXPECT_FALSE(last.locationIsStale);
    EXPECT_TRUE(last.reachable);
    // The published latency keeps its fraction, although the title shows 23.
    EXPECT_EQ(last.latencyMs, 23.4);
    EXPECT_EQ(last.latencySource, "icmp");
    EXPECT_EQ(last.style, "Задержка");
    EXPECT_EQ(last, delegate->publicState());

    // A style choice is a render like any other.
    item.choose("Цвет");
    EXPECT_EQ(seen.back().style, "Цвет");
    EXPECT_EQ(seen.back().title, kGermanFlag + kGreen);
}

// The return value says whether a cycle was started. The second call comes before the queued cycle
// has begun and is dropped already at that point: no render and no second task.
TEST_F(AppDelegateTest, RequestRefreshActsAsTheRefreshEntry) {
    pingAnswers("5");
    launch();
    runCycle();
    EXPECT_TRUE(delegate->requestRefresh());
    EXPECT_EQ(refreshEntry().title, kRefreshing);
    const std::size_t renders = item.renders();
    EXPECT_FALSE(delegate->requestRefresh());  // dropped while the cycle runs
    EXPECT_EQ(item.renders(), renders);
    EXPECT_EQ(mainThread.queued(), 1u);
    runCycle();
    EXPECT_EQ(refreshEntry().title, kRefreshNow);
}

// The title says what its indicator is, and the summary is the menu's own location and
// connection lines, render for render.
TEST_F(AppDelegateTest, EveryRenderSaysTheIndicatorsKindAndSummarisesTheMenu) {
    geoAnswers("de", "Germany", "192.0.2.7");
    pingAnswers("23.4");
    launch();
    runCycle();
    item.choose("Цвет");
    using Kind = TitleIndicator::Kind;
    // One entry for each render: two at launch without a measurement, one at the end of the cycle
    // and one for the style choice. The last field is the separator, a thin space before a number
    // and an ordinary one otherwise.
    const std::vector<TitleIndicator> expected{
        {Kind::placeholder, "\u00B7\u00B7\u00B7", " "},
        {Kind::placeholder, "\u00B7\u00B7\u00B7", " "},
        {Kind::number, "23", "\u2009"},
        {Kind::glyph, "\U0001F7E2", " "},
    };
    ASSERT_EQ(item.shownTitles.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(item.shownTitles[i].indicator, expected[i]) << i;
    }
    EXPECT_EQ(item.shownTitles.back().flag, kGermanFlag);
    ASSERT_EQ(item.summaries.size(), item.renders());
    for (std::size_t i = 0; i < item.renders(); ++i) {
        EXPECT_EQ(item.summaries[i].location, item.menus[i].at(locationRow).title) << i;
        EXPECT_EQ(item.summaries[i].connection, item.menus[i].at(connectionRow).title) << i;
    }
}

// --- Services that ask to be left alone

class BackoffTest : public AppDelegateTest {
  protected:
    // Diagnostics are attached before launch so that the lines of the first cycle are recorded as
    // well. That cycle is only queued here, so each test can still script its answers first.
    void SetUp() override {
        make();
        delegate->setDiagnostics(diagnostics);
        delegate->applicationDidFinishLaunching();
    }

    // Runs the queued cycle to its end, whichever jobs it starts.
    void runAnyCycle() {
        mainThread.runUntilIdle();
        while (background.pending() > 0) {
            background.complete(0);
            mainThread.runUntilIdle();
        }
        ASSERT_FALSE(delegate->snapshot().isRefreshing);
    }
    // Both clocks move by the same amount, to keep elapsed time and time of day in step. The main
    // thread's timers are not advanced here, so these tests start their cycles by request and not
    // by ticks.
    void later(std::chrono::seconds by) {
        clock.advance(static_cast<double>(by.count()));
        wallClock.advance(by);
    }
    void nextCycle(std::chrono::seconds after = std::chrono::seconds(15)) {
        later(after);
        // A refusal here would mean that the previous cycle is still running.
        ASSERT_TRUE(delegate->requestRefresh());
        runAnyCycle();
    }
    std::size_t asked(const std::string& url) const {
        std::size_t count = 0;
        for (const auto& request : http.requests()) {
            count += request.url == url ? 1 : 0;
        }
        return count;
    }
    std::vector<std::string> linesWith(const std::string& part) const {
        std::vector<std::string> found;
        for (const auto& line : diagnostics.taken()) {
            if (line.text.find(part) != std::string::npos) {
                found.push_back(line.text);
            }
        }
        return found;
    }

    RecordingDiagnostics diagnostics;
};

// The refusal comes at 15 s, so the wait ends at 3615 s. The ten cycles up to 3015 s must not ask
// again, and the one at exactly 3615 s must: the wait is over at its end time, not after it.
TEST_F(BackoffTest, TheLookupWaitsAsTheServiceAsksAndTheLocationIsKeptStale) {
    pingAnswers("9");
    geoAnswers("de", "Germany", "192.0.2.7");
    runAnyCycle();
    ASSERT_FALSE(delegate->snapshot().locationIsStale);
    const std::size_t writes = store.writes.size();

    http.refuse(kGeo, 429, "3600");
    nextCycle();
    EXPECT_EQ(asked(kGeo), 2u);
    for (int cycle = 0; cycle < 10; ++cycle) {
        nextCycle(std::chrono::seconds(300));
    }
    EXPECT_EQ(asked(kGeo), 2u) << "asked again before the hour was over";
    const auto state = delegate->snapshot();
    EXPECT_TRUE(state.locationIsStale);
    EXPECT_EQ(state.flag, kGermanFlag);
    EXPECT_EQ(state.country, "Germany");
    EXPECT_EQ(line(locationRow).title, kGermanFlag + "  Germany" + kStale);
    EXPECT_EQ(store.writes.size(), writes);
    EXPECT_EQ(line(connectionRow).title, "Соединение активно \u00B7 Задержка ICMP: 9 мс")
        << "the connection check goes on as usual";
    // Each of the ten skipped lookups leaves its own line.
    EXPECT_EQ(linesWith("not asked").size(), 10u);

    // The hour is over (15 + 10 x 300 + 600 s): asked again, and the answer counts.
    geoAnswers("nl", "Netherlands", "198.51.100.2");
    nextCycle(std::chrono::seconds(600));
    EXPECT_EQ(asked(kGeo), 3u);
    EXPECT_FALSE(delegate->snapshot().locationIsStale);
    EXPECT_EQ(delegate->snapshot().country, "Netherlands");
}

// The lookup is refused at 0, 60 and 180 s. A cycle one second before each wait ends, at 59 s and
// at 179 s, must not ask, so the second wait is twice the first.
TEST_F(BackoffTest, WithoutRetryAfterTheLookupWaitsAMinuteThenTwo) {
    pingAnswers("9");
    http.refuse(kGeo, 503, std::nullopt);
    runAnyCycle();
    nextCycle(std::chrono::seconds(59));
    EXPECT_EQ(asked(kGeo), 1u);
    nextCycle(std::chrono::seconds(1));
    EXPECT_EQ(asked(kGeo), 2u);
    nextCycle(std::chrono::seconds(119));
    EXPECT_EQ(asked(kGeo), 2u);
    nextCycle(std::chrono::seconds(1));
    EXPECT_EQ(asked(kGeo), 3u);
    EXPECT_EQ(linesWith("HTTP status 503 (no Retry-After)").size(), 3u);
}

// A status of 500 and a failed transfer are plain failures, so all three cycles ask the service
// again after only 15 s.
TEST_F(BackoffTest, OtherFailuresOfTheLookupStartNoWait) {
    pingAnswers("9");
    http.answer(kGeo, 500, "down");
    runAnyCycle();
    http.fail(kGeo);
    nextCycle();
    nextCycle();
    EXPECT_EQ(asked(kGeo), 3u);
    EXPECT_TRUE(linesWith("not asked").empty());
}

// A waiting endpoint is passed over and the next in the list is tried, so the connection still
// counts as reachable as long as one of them answers.
TEST_F(BackoffTest, ATraceEndpointThatAskedToWaitIsSkippedAsAFailedOne) {
    pingFails();  // no time: the trace probe runs
    geoAnswers("de", "Germany", "192.0.2.7");
    http.refuse(kTrace1, 429, "600");
    http.answer(kTrace2, 200, "fl=1\nip=192.0.2.7\n");
    runAnyCycle();
    EXPECT_EQ(asked(kTrace1), 1u);
    EXPECT_EQ(asked(kTrace2), 1u);
    ASSERT_TRUE(delegate->snapshot().connection->isReachable);

    nextCycle();
    EXPECT_EQ(asked(kTrace1), 1u) << "asked while it waits";
    EXPECT_EQ(asked(kTrace2), 2u);
    EXPECT_TRUE(delegate->snapshot().connection->isReachable);
    EXPECT_EQ(linesWith("trace " + kTrace1 +
                        ": not asked: the service asked to wait until "
                        "2026-12-19 12:10:00 UTC"),
              std::vector<std::string>{"trace " + kTrace1 +
                                       ": not asked: the service asked to wait until "
                                       "2026-12-19 12:10:00 UTC"});

    // Both wait: the connection counts as down, and neither is asked.
    http.refuse(kTrace2, 503, "600");
    // The first of these cycles still asks the second endpoint and is told to wait; the second
    // asks neither. That makes three requests to the second endpoint in all.
    nextCycle();
    nextCycle();
    EXPECT_EQ(asked(kTrace1), 1u);
    EXPECT_EQ(asked(kTrace2), 3u);
    EXPECT_FALSE(delegate->snapshot().connection->isReachable);
    EXPECT_FALSE(delegate->snapshot().locationIsStale) << "the lookup goes on as usual";

    // The first one's ten minutes are over.
    http.answer(kTrace1, 200, "fl=1\nip=192.0.2.7\n");
    // This cycle runs at 645 s, after the first endpoint's wait ended at 600 s. Its good answer
    // ends the probe.
    nextCycle(std::chrono::seconds(600));
    EXPECT_EQ(asked(kTrace1), 2u);
    EXPECT_TRUE(delegate->snapshot().connection->isReachable);
}

// --- The trace endpoint's location when the lookup fails

const std::string kDutchTrace = "fl=1\nip=198.51.100.2\ncolo=AMS\nloc=NL\n";
const std::string kDutchFlag = "\xF0\x9F\x87\xB3\xF0\x9F\x87\xB1";

// A run that remembers Germany from the last one, with the setting on.
class FallbackTest : public BackoffTest {
  protected:
    // Replaces the base SetUp without calling it, because the stored location and the option have
    // to be in place before the delegate is built and launched.
    void SetUp() override {
        store.values = {
            {"lastFlag", kGermanFlag}, {"lastCountry", "Germany"}, {"lastIP", "192.0.2.7"}};
        delegate = std::make_shared<AppDelegate>(services(), AppOptions{.locationFallback = true});
        delegate->setDiagnostics(diagnostics);
        delegate->applicationDidFinishLaunching();
        // The ping succeeds, so the HTTPS probe does not run and a request to a trace address can
        // come only from the fallback.
        pingAnswers("9");
        http.answer(kTrace1, 200, kDutchTrace);
    }
};

// One way for the lookup to fail, and whether the trace may then stand in for it.
struct FallbackCase {
    const char* name;
    std::function<void(FakeHttpClient&)> lookup;  // how the geolocation service answers
    bool fallsBack;
};

void PrintTo(const FallbackCase& c, std::ostream* os) {
    *os << c.name;
}

class FallbackCaseTest : public FallbackTest, public ::testing::WithParamInterface<FallbackCase> {};

// A fallback location is treated like a looked-up one: it is not stale, is stored in one batch and
// announces the change of country. Without a fallback the old location stays, marked as stale, and
// nothing is written.
TEST_P(FallbackCaseTest, StandsInForTheServicesFailuresOnly) {
    GetParam().lookup(http);
    runAnyCycle();
    const auto state = delegate->snapshot();
    if (GetParam().fallsBack) {
        EXPECT_EQ(asked(kTrace1), 1u);
        EXPECT_FALSE(state.locationIsStale);
        EXPECT_EQ(state.flag, kDutchFlag);
        EXPECT_EQ(state.country, "Netherlands");
        EXPECT_EQ(state.ip, "198.51.100.2");
        EXPECT_EQ(line(locationRow).title, kDutchFlag + "  Netherlands");
        EXPECT_EQ(line(addressRow).title, "IP: 198.51.100.2");
        EXPECT_EQ(store.values["lastCountry"], "Netherlands");
        EXPECT_EQ(store.batches, std::vector<std::size_t>{3});
        ASSERT_EQ(notifier.sent.size(), 1u) << "a country from the trace is a change like any";
        EXPECT_EQ(notifier.sent[0].body, "Germany \u2192 Netherlands, IP: 198.51.100.2");
    } else {
        EXPECT_EQ(asked(kTrace1), 0u) << "the ping measured: nothing else asks the trace";
        EXPECT_TRUE(state.locationIsStale);
        EXPECT_EQ(state.country, "Germany");
        EXPECT_TRUE(store.writes.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lookups, FallbackCaseTest,
    ::testing::Values(
        FallbackCase{"TransferFailed", [](FakeHttpClient& h) { h.fail(kGeo); }, true},
        FallbackCase{"TooManyRequests", [](FakeHttpClient& h) { h.refuse(kGeo, 429, "3600"); },
                     true},
        FallbackCase{"Unavailable", [](FakeHttpClient& h) { h.refuse(kGeo, 503, {}); }, true},
        FallbackCase{"ServerError", [](FakeHttpClient& h) { h.answer(kGeo, 500, "oops"); }, true},
        FallbackCase{"NotJson",
                     [](FakeHttpClient& h) { h.answer(kGeo, 200, "<html>sign in</html>"); }, true},
        FallbackCase{"NotUsable",
                     [](FakeHttpClient& h) {
                         // Valid JSON that reports success but has an empty address, so it cannot
                         // be used as a location.
                         h.answer(kGeo, 200,
                                  R"({"ip":"","success":true,"country":"X",)"
                                  R"("country_code":"DE"})");
                     },
                     true},
        FallbackCase{"NotFound", [](FakeHttpClient& h) { h.answer(kGeo, 404, "no"); }, false},
        FallbackCase{"Forbidden", [](FakeHttpClient& h) { h.answer(kGeo, 403, "no"); }, false}),
    test::CaseName());

TEST_F(FallbackTest, ASuccessfulLookupAsksNoTrace) {
    geoAnswers("fr", "France", "203.0.113.9");
    runAnyCycle();
    EXPECT_EQ(asked(kTrace1), 0u);
    EXPECT_EQ(delegate->snapshot().country, "France");
}

// The setting is not https, which is the user's mistake and not an outage, so the trace is not
// asked. The value is set after launch but still counts, because the first cycle is only queued.
TEST_F(FallbackTest, AnUnusableGeolocationSettingIsNoFailureOfTheService) {
    store.values["geolocationEndpoint"] = "http://geo.test/";
    runAnyCycle();
    EXPECT_EQ(asked(kTrace1), 0u);
    EXPECT_TRUE(delegate->snapshot().locationIsStale);
}

// The fallback is a third job, queued once the lookup has failed. Until it ends the cycle counts
// as running and nothing is drawn, so the user does not see a stale location flash up in between.
TEST_F(FallbackTest, TheCycleEndsOnlyOnceTheFallbackHas) {
    http.refuse(kGeo, 503, std::nullopt);
    mainThread.runUntilIdle();
    background.completeFirst(JobPriority::utility);  // the ping
    background.complete(0);                          // the lookup
    mainThread.runUntilIdle();
    ASSERT_EQ(background.pending(), 1u) << "the fallback's request";
    EXPECT_TRUE(delegate->snapshot().isRefreshing);
    const std::size_t renders = item.renders();
    background.complete(0);
    mainThread.runUntilIdle();
    EXPECT_FALSE(delegate->snapshot().isRefreshing);
    EXPECT_EQ(item.renders(), renders + 1) << "one render, at the end";
    EXPECT_EQ(delegate->snapshot().country, "Netherlands");
}

// The service is asked once and then left alone, while the trace is asked in all three cycles. The
// location stays fresh although the lookup is waiting.
TEST_F(FallbackTest, WhileTheServiceWaitsEachCycleTakesTheTrace) {
    http.refuse(kGeo, 429, "3600");
    runAnyCycle();
    nextCycle();
    nextCycle();
    EXPECT_EQ(asked(kGeo), 1u);
    EXPECT_EQ(asked(kTrace1), 3u);
    EXPECT_FALSE(delegate->snapshot().locationIsStale);
    EXPECT_EQ(delegate->snapshot().country, "Netherlands");
}

// Both answers have a valid ip= line, but their loc values name no country, so the fallback goes
// on to the second endpoint and then gives up. The remembered location stays and nothing is
// stored.
TEST_F(FallbackTest, ATraceWithoutACountryLeavesTheLocationStale) {
    http.answer(kTrace1, 200, "ip=198.51.100.2\nloc=XX\n");
    http.answer(kTrace2, 200, "ip=198.51.100.2\nloc=T1\n");
    http.fail(kGeo);
    runAnyCycle();
    EXPECT_EQ(asked(kTrace1), 1u);
    EXPECT_EQ(asked(kTrace2), 1u);
    EXPECT_TRUE(delegate->snapshot().locationIsStale);
    EXPECT_EQ(delegate->snapshot().country, "Germany");
    EXPECT_TRUE(store.writes.empty());
    EXPECT_EQ(linesWith("fallback " + kTrace2 +
                        ": no location in the answer: loc=T1 is no "
                        "country ICU knows")
                  .size(),
              1u);
}

// The first cycle learns of the wait from the fallback's own request. The second cycle skips that
// endpoint, notes it once and takes the location from the other one.
TEST_F(FallbackTest, ATraceEndpointThatWaitsIsSkippedHereToo) {
    http.refuse(kTrace1, 429, "600");
    http.answer(kTrace2, 200, kDutchTrace);
    http.fail(kGeo);
    runAnyCycle();
    nextCycle();
    EXPECT_EQ(asked(kTrace1), 1u);
    EXPECT_EQ(asked(kTrace2), 2u);
    EXPECT_EQ(delegate->snapshot().country, "Netherlands");
    EXPECT_EQ(linesWith("fallback " + kTrace1 + ": not asked").size(), 1u);
}

// Uses the fixture without the option, which shows that the fallback is off by default even when
// the trace has a usable answer ready.
TEST_F(BackoffTest, WithoutTheSettingAFailedLookupAsksNoTrace) {
    pingAnswers("9");
    http.answer(kTrace1, 200, kDutchTrace);
    http.refuse(kGeo, 503, std::nullopt);
    runAnyCycle();
    EXPECT_EQ(asked(kTrace1), 0u);
    EXPECT_TRUE(delegate->snapshot().locationIsStale);
}

using AppDelegateDeathTest = AppDelegateTest;

// The fakes catch a call off the main thread in tests; in the program, builds with assertions
// (Debug, and so the sanitizer run) stop at the delegate's door.
TEST_F(AppDelegateDeathTest, AnEntryPointCalledOffTheMainThreadStopsTheProgram) {
#ifdef NDEBUG
    GTEST_SKIP() << "assertions are compiled out of this build";
#else
    // In this style GoogleTest starts the test program afresh for the child and runs this test
    // again up to the death statement, instead of forking a process that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    launch();
    mainThread.runUntilIdle();
    // The thread is created inside the statement, so it exists only in the child that is meant to
    // die. The parent's delegate is untouched and can be used again below.
    EXPECT_DEATH(std::thread([this] { delegate->requestRefresh(); }).join(),
                 "called off the main thread");
    // The same call on the main thread is fine.
    delegate->requestRefresh();
#endif
}

}  // namespace
}  // namespace tobrel
