// The history of checks: the ring of the last 240, the one latency scale, and the two pictures
// drawn from it (the text bar's blocks and the graph's bars); and the delegate filling it.

#include "app/latency_history.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

#include "app/app_delegate.h"
#include "tests/support/fake_world.h"
#include "tests/support/fakes.h"
#include "tests/support/test_support.h"

namespace tobrel {
namespace {

using namespace fakes;
using test::bytes;
using Source = LatencyMeasurement::Source;

// The source defaults to ICMP, so a call names it just where it decides the expected tone.
HistoryEntry measured(std::int64_t at, double ms, Source source = Source::icmp) {
    return HistoryEntry{at, LatencyMeasurement{ms, source}};
}

// Adds 600 entries in all, so a ring of 240 slots is filled two and a half times and its oldest
// entry lies in the middle of the storage. That makes entries() put the two parts back in order of
// age.
TEST(LatencyHistory, KeepsTheLast240OldestFirst) {
    LatencyHistory history;
    EXPECT_TRUE(history.entries().empty());
    for (std::int64_t at = 1; at <= 3; ++at) {
        history.add(measured(at, 10));
    }
    ASSERT_EQ(history.size(), 3u);
    EXPECT_EQ(history.entries().front().unixMilliseconds, 1);
    EXPECT_EQ(history.entries().back().unixMilliseconds, 3);
    // Past the capacity, and round the ring more than once.
    for (std::int64_t at = 4; at <= 600; ++at) {
        // Each time divisible by 7 has no measurement, so a time that came back with its
        // neighbour's measurement would show up below.
        history.add(at % 7 == 0 ? HistoryEntry{at, std::nullopt} : measured(at, 10));
    }
    const std::vector<HistoryEntry> all = history.entries();
    ASSERT_EQ(all.size(), LatencyHistory::capacity);
    EXPECT_EQ(LatencyHistory::capacity, 240u);
    for (std::size_t index = 0; index < all.size(); ++index) {
        // With 600 added and 240 kept, the oldest survivor is 600 - 240 + 1 = 361 and index 239
        // holds 600. Index 3 is 364 = 7 * 52, an entry without a measurement.
        const std::int64_t at = 361 + static_cast<std::int64_t>(index);
        EXPECT_EQ(all[index].unixMilliseconds, at) << index;
        EXPECT_EQ(all[index].measurement.has_value(), at % 7 != 0) << index;
    }
}

struct StepCase {
    const char* name;
    double milliseconds;
    int step;
    const char8_t* block;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StepCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const StepCase& c, std::ostream* os) {
    *os << c.name;
}

class LatencyStep : public ::testing::TestWithParam<StepCase> {};

// Step 0 lies below 25 ms, and step n from 1 to 6 covers 25 * 2^(n-1) up to but not including 25 *
// 2^n. So 1599 falls in 800 to 1600 and gives 6, while 1600 reaches the cap of 7.
TEST_P(LatencyStep, OneStepPerDoublingFrom25Milliseconds) {
    const StepCase& c = GetParam();
    EXPECT_EQ(latencyStep(c.milliseconds), c.step);
    EXPECT_EQ(blockLine({c.milliseconds}), bytes(c.block));
}

// A lower bound belongs to the higher step, hence the pairs on both sides of 25, 50 and 1600.
// Negative and NaN inputs land on step 0 and infinity on step 7, so these too pick one of the
// eight blocks.
INSTANTIATE_TEST_SUITE_P(
    Bounds, LatencyStep,
    ::testing::Values(
        StepCase{"zero", 0, 0, u8"\u2581"}, StepCase{"just_below_25", 24.99, 0, u8"\u2581"},
        StepCase{"at_25", 25, 1, u8"\u2582"}, StepCase{"below_50", 49.9, 1, u8"\u2582"},
        StepCase{"at_50", 50, 2, u8"\u2583"}, StepCase{"at_100", 100, 3, u8"\u2584"},
        StepCase{"at_200", 200, 4, u8"\u2585"}, StepCase{"at_400", 400, 5, u8"\u2586"},
        StepCase{"below_1600", 1599, 6, u8"\u2587"}, StepCase{"at_1600", 1600, 7, u8"\u2588"},
        StepCase{"far_above", 1e12, 7, u8"\u2588"},
        StepCase{"infinite", std::numeric_limits<double>::infinity(), 7, u8"\u2588"},
        StepCase{"negative", -5, 0, u8"\u2581"},
        StepCase{"not_a_number", std::nan(""), 0, u8"\u2581"}),
    test::CaseName());

TEST(BlockLine, MarksNoConnectionWithACrossAndKeepsTheOrder) {
    // 12 gives step 0, 130 lies in 100 to 200 and gives step 3, and 2500 gives step 7. The missing
    // value takes a place of its own instead of being dropped, so positions still match checks.
    EXPECT_EQ(blockLine({12.0, std::nullopt, 130.0, 2500.0}), bytes(u8"\u2581\u00D7\u2584\u2588"));
    EXPECT_EQ(blockLine({}), "");
}

// A bar is (step + 1) / 8 high: 200 ms is step 4 and gives 5/8, 600 ms is step 5 and gives 6/8. A
// failed check gets full height, the same as step 7 would, so its tone is what tells them apart.
// Eighths are exact in binary, so comparing the doubles for equality works.
TEST(HistoryBars, HeightFollowsTheStepAndToneTheIndicatorsLevel) {
    const std::vector<HistoryBar> bars =
        historyBars({measured(1, 12),
                     measured(2, 200),
                     measured(3, 600),
                     {4, std::nullopt},
                     // The same 250 ms is fine over HTTPS and poor over ICMP.
                     measured(5, 250, Source::https),
                     measured(6, 250, Source::icmp)});
    ASSERT_EQ(bars.size(), 6u);
    EXPECT_EQ(bars[0], (HistoryBar{1.0 / 8, HistoryBar::Tone::good}));
    EXPECT_EQ(bars[1], (HistoryBar{5.0 / 8, HistoryBar::Tone::fair}));
    EXPECT_EQ(bars[2], (HistoryBar{6.0 / 8, HistoryBar::Tone::poor}));
    EXPECT_EQ(bars[3], (HistoryBar{1.0, HistoryBar::Tone::failed}));
    EXPECT_EQ(bars[4].tone, HistoryBar::Tone::good);
    EXPECT_EQ(bars[5].tone, HistoryBar::Tone::fair);
    EXPECT_EQ(bars[4].height, bars[5].height) << "one scale, whatever measured it";
}

// The delegate is a member of the derived class, so the fixture lets go of it before the fakes in
// the FakeWorld base are destroyed.
class HistoryThroughTheDelegate : public ::testing::Test, protected FakeWorld {
  protected:
    std::shared_ptr<AppDelegate> delegate;

    void launch() {
        // The location answer is scripted before the launch, so it is in place for any request the
        // launch sets off.
        http.answer("https://ipwho.is/", 200,
                    R"({"ip":"192.0.2.7","success":true,"country":"Germany","country_code":"DE"})");
        delegate = std::make_shared<AppDelegate>(services());
        delegate->applicationDidFinishLaunching();
    }

    // One cycle whose ping gives `time`, or nothing and then a failing trace.
    void cycle(const std::optional<std::string>& time) {
        ping.setOutcome(time ? ChildOutcome{true, 0, pingOutput(*time)}
                             : ChildOutcome{true, 1, ""});
        // A refresh already under way is used for this cycle; asking for another could make one
        // call stand for two checks.
        if (!delegate->snapshot().isRefreshing) {
            delegate->requestRefresh();
        }
        mainThread.runUntilIdle();
        // The first utility job is finished ahead of the other background work, and the main
        // thread then handles its result before the rest is completed.
        background.completeFirst(JobPriority::utility);
        mainThread.runUntilIdle();
        // Handling one result may queue further jobs, such as the trace after a failed ping, so
        // the count is read again after each job and the cycle ends with nothing pending.
        while (background.pending() > 0) {
            background.complete(0);
            mainThread.runUntilIdle();
        }
    }
};

TEST_F(HistoryThroughTheDelegate, EachCheckIsKeptWithTheTimeItsResultCameIn) {
    launch();
    EXPECT_TRUE(delegate->publicState().history.empty());
    EXPECT_TRUE(item.summaries.back().history.empty());
    cycle("23.4");
    wallClock.advance(std::chrono::seconds(15));
    cycle(std::nullopt);  // no ping, and the trace endpoints answer nothing either
    const PublicState state = delegate->publicState();
    ASSERT_EQ(state.history.size(), 2u);
    // The clock has not moved before the first cycle, so this is its starting time. The second
    // entry is 15 seconds, or 15000 ms, later.
    EXPECT_EQ(state.history[0], (PublicState::HistoryPoint{1797681600000, 23.4}));
    EXPECT_EQ(state.history[1], (PublicState::HistoryPoint{1797681615000, std::nullopt}));
    EXPECT_EQ(item.summaries.back().history,
              (std::vector<HistoryBar>{{1.0 / 8, HistoryBar::Tone::good},
                                       {1.0, HistoryBar::Tone::failed}}));
}

// 250 cycles overflow the ring by 10, dropping indexes 0 to 9. The last index is 249, and 249 % 50
// = 49. Between 240 entries lie 239 gaps of 15000 ms, which is why the span is 15 seconds short of
// an hour.
TEST_F(HistoryThroughTheDelegate, AnHourOfCyclesKeepsTheLast240) {
    launch();
    for (int index = 0; index < 250; ++index) {
        wallClock.advance(std::chrono::seconds(15));
        cycle(std::to_string(index % 50));
    }
    const PublicState state = delegate->publicState();
    ASSERT_EQ(state.history.size(), 240u);
    EXPECT_EQ(state.history.front().latencyMs, 10.0);  // the 11th cycle: 10 % 50
    EXPECT_EQ(state.history.back().latencyMs, 49.0);
    EXPECT_EQ(state.history.back().unixMilliseconds - state.history.front().unixMilliseconds,
              239 * 15000);
    EXPECT_EQ(item.summaries.back().history.size(), 240u);
}

}  // namespace
}  // namespace tobrel
