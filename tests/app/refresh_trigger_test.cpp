/*
 * Drives RefreshTrigger with a hand-moved clock and records when it asks for a refresh. Reported
 * changes are grouped until a quiet spell has passed, refreshes that started are kept apart by the
 * spacing, and a refused attempt is repeated. The cases list change times and the exact attempt
 * times expected from them.
 */
#include "app/refresh_trigger.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "tests/support/fakes.h"
#include "tests/support/test_support.h"

namespace tobrel {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

struct TriggerCase {
    const char* name;
    std::vector<milliseconds> changes;   // when a change is reported, in order
    int refused = 0;                     // how many first attempts find a cycle running
    std::vector<milliseconds> attempts;  // when a refresh is asked for
};

void PrintTo(const TriggerCase& c, std::ostream* os) {
    *os << c.name;
}

// Both ends count, so every(100ms, 0ms, 900ms) gives ten times from 0 to 900 ms. The step must be
// above zero or the loop never ends.
std::vector<milliseconds> every(milliseconds step, milliseconds from, milliseconds to) {
    std::vector<milliseconds> times;
    for (milliseconds at = from; at <= to; at += step) {
        times.push_back(at);
    }
    return times;
}

class RefreshTriggerTest : public ::testing::TestWithParam<TriggerCase> {};

// With a quiet spell of 1 s and a spacing of 10 s, each pattern of changes gives refreshes at
// exactly these moments, and nothing is left ticking afterwards.
TEST_P(RefreshTriggerTest, RefreshesComeExactlyWhenDue) {
    const TriggerCase& c = GetParam();
    fakes::ManualMainThread mainThread;
    std::vector<milliseconds> attempts;
    int refusalsLeft = c.refused;
    RefreshTrigger trigger(mainThread, [&] {
        EXPECT_TRUE(mainThread.isCurrent());
        attempts.push_back(mainThread.elapsed());
        // False means that the refresh could not start. With refused = 2 the counter is 2, 1 and 0
        // at the first three attempts, so the third one succeeds.
        return refusalsLeft-- <= 0;
    });
    for (const milliseconds at : c.changes) {
        // The times count from the start, so only the difference is advanced; a case must list its
        // changes in ascending order.
        mainThread.advance(at - mainThread.elapsed());
        trigger.changed();
    }
    // Leaves time for the last quiet spell, hold and retries to run out, so a surplus refresh
    // would show up in attempts.
    mainThread.advance(60s);
    EXPECT_EQ(attempts, c.attempts);
    EXPECT_EQ(mainThread.liveTimers(), 0u) << "a timer still wakes the program for nothing";
    EXPECT_EQ(mainThread.queued(), 0u) << "the trigger calls, it does not queue";
}

std::vector<milliseconds> concat(std::vector<milliseconds> a, const std::vector<milliseconds>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// In the stream without pauses a refresh comes 10 s after the first change still waiting: the
// change at 0 gives 10000 ms, the next one after that, at 10200, gives 20200, and the one at 20400
// gives 30400. The hold runs from a refresh that started, so a refusal at 1000 ms and a start at
// 2000 ms put the next one at 12000 ms.
INSTANTIATE_TEST_SUITE_P(
    Patterns, RefreshTriggerTest,
    ::testing::Values(
        TriggerCase{"NoChangeNoRefresh", {}, 0, {}},
        TriggerCase{"OneChangeAfterAQuietSecond", {0ms}, 0, {1000ms}},
        TriggerCase{"ABurstGivesOneAfterItsLastChange", every(100ms, 0ms, 900ms), 0, {1900ms}},
        TriggerCase{
            "AChangeSoonAfterARefreshWaitsForTheSpacing", {0ms, 3000ms}, 0, {1000ms, 11000ms}},
        TriggerCase{"ManyChangesInTheHoldGiveOneTrailingRefresh",
                    concat({0ms}, every(500ms, 2000ms, 9000ms)),
                    0,
                    {1000ms, 11000ms}},
        TriggerCase{"AChangeJustBeforeTheHoldEndsStillGetsItsQuietSpell",
                    {0ms, 10500ms},
                    0,
                    {1000ms, 11500ms}},
        TriggerCase{"AChangeAfterTheHoldWaitsOnlyForQuiet", {0ms, 15000ms}, 0, {1000ms, 16000ms}},
        // A change every 300 ms for 30 s never leaves a quiet second.
        TriggerCase{"AStreamWithoutPausesGivesOnePerSpacing",
                    every(300ms, 0ms, 30000ms),
                    0,
                    {10000ms, 20200ms, 30400ms}},
        TriggerCase{
            "ARefusedRefreshIsAskedAgainAfterAQuietSpell", {0ms}, 2, {1000ms, 2000ms, 3000ms}},
        TriggerCase{
            "TheHoldCountsFromTheRefreshThatStarted", {0ms, 2500ms}, 1, {1000ms, 2000ms, 12000ms}},
        TriggerCase{
            "AChangeWhileRefusedRestartsTheQuietSpell", {0ms, 1500ms}, 1, {1000ms, 2500ms}}),
    test::CaseName());

TEST(RefreshTriggerLifetime, NothingIsCalledOnceTheTriggerIsGone) {
    fakes::ManualMainThread mainThread;
    int refreshes = 0;
    auto trigger = std::make_unique<RefreshTrigger>(mainThread, [&] {
        ++refreshes;
        return true;
    });
    trigger->changed();
    // Destroyed while the quiet spell begun by changed() is still running; its timer has to go
    // with it, or the callback would run after the trigger's lifetime.
    trigger.reset();
    mainThread.advance(20s);
    EXPECT_EQ(refreshes, 0);
    EXPECT_EQ(mainThread.liveTimers(), 0u);
}

}  // namespace
}  // namespace tobrel
