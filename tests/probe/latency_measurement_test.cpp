/*
 * Pins the score that a latency gets on each source's scale: 100 up to a best threshold, then a
 * straight fall cut to a whole number, down to a floor. Tables of single values fix the rounding
 * and the extreme inputs, and a sweep in tenths of a millisecond checks the shape between them.
 */
#include "probe/latency_measurement.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>

#include "tests/support/test_support.h"

namespace tobrel {
namespace {

using Source = LatencyMeasurement::Source;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

struct ScoreCase {
    const char* name;
    Source source;
    double milliseconds;
    std::int64_t score;

    // GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
    // struct's raw bytes.
    friend void PrintTo(const ScoreCase& c, std::ostream* os) { *os << c.name; }
};

class QualityScore : public testing::TestWithParam<ScoreCase> {};

TEST_P(QualityScore, MatchesTheScale) {
    const ScoreCase& c = GetParam();
    EXPECT_EQ((LatencyMeasurement{c.milliseconds, c.source}.qualityScore()), c.score);
}

// Past 30 ms the score loses 100 points over 470 ms and the fraction is dropped: 100 ms gives 100
// - 100 * 70 / 470 = 85.1, so 85, and 300 ms gives 42.55, so 42. NaN gets the floor, not 100.
INSTANTIATE_TEST_SUITE_P(
    Icmp, QualityScore,
    testing::Values(
        ScoreCase{"zero", Source::icmp, 0, 100},
        ScoreCase{"at_best_threshold", Source::icmp, 30, 100},
        ScoreCase{"just_past_best_threshold", Source::icmp, 30.1, 99},
        ScoreCase{"ms77", Source::icmp, 77, 90}, ScoreCase{"ms100", Source::icmp, 100, 85},
        ScoreCase{"ms124", Source::icmp, 124, 80}, ScoreCase{"ms265", Source::icmp, 265, 50},
        ScoreCase{"ms300", Source::icmp, 300, 42},
        // These land on a whole number only when multiply and add round apart.
        ScoreCase{"unfused_349_6", Source::icmp, 349.6, 32},
        ScoreCase{"unfused_354_3", Source::icmp, 354.3, 31},
        ScoreCase{"unfused_406", Source::icmp, 406, 20},
        ScoreCase{"just_below_floor_threshold", Source::icmp, 499.9, 0},
        ScoreCase{"at_floor_threshold", Source::icmp, 500, 0},
        ScoreCase{"ms1000", Source::icmp, 1000, 0}, ScoreCase{"negative", Source::icmp, -5, 100},
        ScoreCase{"lowest", Source::icmp, std::numeric_limits<double>::lowest(), 100},
        ScoreCase{"largest", Source::icmp, std::numeric_limits<double>::max(), 0},
        ScoreCase{"plus_infinity", Source::icmp, inf, 0},
        ScoreCase{"minus_infinity", Source::icmp, -inf, 100},
        ScoreCase{"nan_scores_worst", Source::icmp, nan, 0}),
    test::CaseName{});

// Here the expected values fit a loss of 99 points over 2800 ms, which meets the floor of 1
// without a jump: 2971 ms gives 100 - 99 * 2771 / 2800 = 2.025, so 2, while 2972 ms gives 1.99, so
// 1.
INSTANTIATE_TEST_SUITE_P(
    Https, QualityScore,
    testing::Values(
        ScoreCase{"zero", Source::https, 0, 100}, ScoreCase{"ms100", Source::https, 100, 100},
        ScoreCase{"at_best_threshold", Source::https, 200, 100},
        ScoreCase{"just_past_best_threshold", Source::https, 200.5, 99},
        ScoreCase{"ms1000", Source::https, 1000, 71}, ScoreCase{"ms1600", Source::https, 1600, 50},
        ScoreCase{"ms2971", Source::https, 2971, 2}, ScoreCase{"ms2972", Source::https, 2972, 1},
        ScoreCase{"ms2999", Source::https, 2999, 1},
        ScoreCase{"at_floor_threshold", Source::https, 3000, 1},
        ScoreCase{"ms5000", Source::https, 5000, 1}, ScoreCase{"negative", Source::https, -1, 100},
        ScoreCase{"largest", Source::https, std::numeric_limits<double>::max(), 1},
        ScoreCase{"plus_infinity", Source::https, inf, 1},
        ScoreCase{"minus_infinity", Source::https, -inf, 100},
        ScoreCase{"nan_scores_worst", Source::https, nan, 1}),
    test::CaseName{});

struct ScaleCase {
    const char* name;
    Source source;
    double best;  // up to here the score is 100
    // From this latency on, the score is exactly floor.
    double floorFrom;
    std::int64_t floor;

    friend void PrintTo(const ScaleCase& c, std::ostream* os) { *os << c.name; }
};

class ScoreScale : public testing::TestWithParam<ScaleCase> {};

// A finer net than the table: over the whole span the score never rises with the latency,
// 100 is reached only at the best threshold, and nothing between leaves the clamp range.
TEST_P(ScoreScale, FallsMonotonicallyWithinItsRange) {
    const ScaleCase& c = GetParam();
    // Starting at the maximum lets the first step use the same comparison as the rest.
    std::int64_t previous = 100;
    // Covers -10 ms to 6000 ms, past both floors. Dividing a whole count by 10.0 lands exactly on
    // the thresholds, where adding 0.1 again and again would drift.
    for (int tenth = -100; tenth <= 60000; ++tenth) {
        const double m = tenth / 10.0;
        const std::int64_t score = LatencyMeasurement{m, c.source}.qualityScore();
        ASSERT_LE(score, previous) << "at " << m << " ms";
        if (m <= c.best) {
            ASSERT_EQ(score, 100) << "at " << m << " ms";
        } else if (m >= c.floorFrom) {
            ASSERT_EQ(score, c.floor) << "at " << m << " ms";
        } else {
            // Just past the threshold the dropped fraction already costs a point: 30.1 ms scores
            // 99.
            ASSERT_LE(score, 99) << "at " << m << " ms";
            ASSERT_GE(score, c.floor) << "at " << m << " ms";
        }
        previous = score;
    }
}

INSTANTIATE_TEST_SUITE_P(BothSources, ScoreScale,
                         testing::Values(ScaleCase{"icmp", Source::icmp, 30, 500, 0},
                                         ScaleCase{"https", Source::https, 200, 3000, 1}),
                         test::CaseName{});

}  // namespace
}  // namespace tobrel
