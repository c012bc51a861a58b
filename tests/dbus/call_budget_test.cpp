#include "platform/dbus/call_budget.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace tobrel {
namespace {

using namespace std::chrono_literals;
using Verdict = CallBudget::Verdict;
using Clock = CallBudget::Clock;

// Calls of one sender at given times, and what each must be told.
struct Calls {
    const char* name;
    CallBudget::Limits limits;
    // Milliseconds after the first call, and the verdict expected.
    std::vector<std::pair<int, Verdict>> calls;
};

void PrintTo(const Calls& calls, std::ostream* out) {
    *out << calls.name;
}

class CallBudgetTest : public testing::TestWithParam<Calls> {};

TEST_P(CallBudgetTest, ServesRefusesAndIgnoresAsTheBucketsHold) {
    CallBudget budget(GetParam().limits);
    const Clock::time_point start = Clock::now();
    int index = 0;
    for (const auto& [at, expected] : GetParam().calls) {
        EXPECT_EQ(budget.take(":1.7", start + std::chrono::milliseconds(at)), expected)
            << "call " << index << " at " << at << " ms";
        ++index;
    }
}

constexpr CallBudget::Limits small{2, 10, 1, 2};
constexpr auto serve = Verdict::serve;
constexpr auto refuse = Verdict::refuse;
constexpr auto ignore = Verdict::ignore;

INSTANTIATE_TEST_SUITE_P(
    Senders, CallBudgetTest,
    testing::Values(
        // Two at once are served, the third is refused, the fourth left unanswered.
        Calls{"burst_then_refusal_then_silence",
              small,
              {{0, serve}, {0, serve}, {0, refuse}, {0, ignore}, {0, ignore}}},
        // 10 a second: after 100 ms one call more is served.
        Calls{"refills_at_its_rate",
              small,
              {{0, serve}, {0, serve}, {0, refuse}, {100, serve}, {100, ignore}}},
        // Refusals refill at 2 a second, apart from the calls.
        Calls{"refusals_refill_on_their_own",
              {1, 1, 1, 2},
              {{0, serve}, {0, refuse}, {0, ignore}, {500, refuse}, {500, ignore}}},
        // A long pause fills the bucket up to the burst and no further.
        Calls{"refills_no_further_than_the_burst",
              small,
              {{0, serve}, {0, serve}, {60000, serve}, {60000, serve}, {60000, refuse}}},
        // A clock that goes back gives nothing.
        Calls{"time_going_back_gives_nothing",
              small,
              {{1000, serve}, {1000, serve}, {0, refuse}, {0, ignore}}},
        // A panel's pace, four calls a second, is never refused.
        Calls{"a_panel_is_served",
              {},
              [] {
                  std::vector<std::pair<int, Verdict>> calls;
                  for (int i = 0; i < 400; ++i) {
                      calls.emplace_back(i * 250, serve);
                  }
                  return calls;
              }()}),
    [](const testing::TestParamInfo<Calls>& param) { return std::string(param.param.name); });

TEST(CallBudget, EachSenderHasBucketsOfItsOwn) {
    CallBudget budget(small);
    const Clock::time_point now = Clock::now();
    EXPECT_EQ(budget.take(":1.7", now), serve);
    EXPECT_EQ(budget.take(":1.7", now), serve);
    EXPECT_EQ(budget.take(":1.7", now), refuse);
    EXPECT_EQ(budget.take(":1.8", now), serve) << "another sender is untouched by the first";
}

// The program changing faster than the budget refills (a burst of refreshes): a panel that
// reads on each signal must get every read, or it keeps showing an older number.
TEST(CallBudget, AChangeGivesEveryReaderItsReadsUpToTheBurst) {
    CallBudget budget({4, 1, 1, 0.1});
    const Clock::time_point now = Clock::now();
    for (int change = 0; change < 100; ++change) {
        budget.grant(2);
        EXPECT_EQ(budget.take(":1.panel", now), serve) << "change " << change;
        EXPECT_EQ(budget.take(":1.panel", now), serve) << "change " << change;
    }
    // Granted calls fill the bucket no further than the burst.
    budget.grant(100);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(budget.take(":1.panel", now), serve) << i;
    }
    EXPECT_EQ(budget.take(":1.panel", now), refuse);
}

TEST(CallBudget, ForgetsSendersAsGoodAsNewButNotTheOnesOverBudget) {
    CallBudget budget({2, 1, 1, 0.1});
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(budget.take(":1.flood", start), serve);
    EXPECT_EQ(budget.take(":1.flood", start), serve);
    EXPECT_EQ(budget.take(":1.flood", start), refuse);
    EXPECT_EQ(budget.take(":1.flood", start), ignore);
    for (std::size_t i = 0; i < CallBudget::keptSenders * 2; ++i) {
        EXPECT_EQ(budget.take(":2." + std::to_string(i), start), serve);
    }
    // 1.5 s later the others' buckets are full again; the flood's refusals are not.
    const Clock::time_point later = start + 1500ms;
    EXPECT_EQ(budget.take(":3.0", later), serve);
    EXPECT_EQ(budget.sendersKept(), 2u);
    EXPECT_EQ(budget.take(":1.flood", later), serve);
    EXPECT_EQ(budget.take(":1.flood", later), ignore) << "a forgotten flood would start afresh";
}

TEST(CallBudget, KeepsBoundedMemoryUnderManyBusySenders) {
    CallBudget budget(small);
    const Clock::time_point now = Clock::now();
    for (std::size_t i = 0; i < CallBudget::maxSenders * 4; ++i) {
        const std::string sender = ":9." + std::to_string(i);
        budget.take(sender, now);
        budget.take(sender, now);  // empties its bucket: not as good as new
        EXPECT_LE(budget.sendersKept(), CallBudget::maxSenders);
    }
}

}  // namespace
}  // namespace tobrel
