// Runs against the score compiled with -march=native -ffp-contract=fast -O2: the results must be
// the ones of separately rounded steps, whatever the compiler was allowed to fuse.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>

#include "probe/latency_measurement.h"
#include "tests/support/test_support.h"

namespace tobrel {
namespace {

using Source = LatencyMeasurement::Source;

struct WitnessCase {
    const char* name;
    Source source;
    double milliseconds;
    std::int64_t score;

    friend void PrintTo(const WitnessCase& c, std::ostream* os) { *os << c.name; }
};

class ScoreUnderContraction : public testing::TestWithParam<WitnessCase> {};

TEST_P(ScoreUnderContraction, KeepsTheUnfusedResult) {
    const WitnessCase& c = GetParam();
    EXPECT_EQ((LatencyMeasurement{c.milliseconds, c.source}.qualityScore()), c.score);
}

INSTANTIATE_TEST_SUITE_P(Witnesses, ScoreUnderContraction,
                         testing::Values(WitnessCase{"icmp_349_6", Source::icmp, 349.6, 32},
                                         WitnessCase{"icmp_354_3", Source::icmp, 354.3, 31},
                                         WitnessCase{"icmp_406", Source::icmp, 406, 20},
                                         WitnessCase{"icmp_77", Source::icmp, 77, 90},
                                         WitnessCase{"icmp_265", Source::icmp, 265, 50},
                                         WitnessCase{"icmp_500", Source::icmp, 500, 0},
                                         WitnessCase{"https_1000", Source::https, 1000, 71},
                                         WitnessCase{"https_2971", Source::https, 2971, 2},
                                         WitnessCase{"https_2972", Source::https, 2972, 1}),
                         test::CaseName{});

// Guards the witnesses themselves: each really moves under one fused multiply-add, so the test
// above can tell fused code from unfused code.
TEST(ScoreWitnesses, MoveWhenMultiplyAndAddAreFused) {
    const struct {
        double milliseconds;
        std::int64_t fusedScore;
    } witnesses[] = {{349.6, 31}, {354.3, 30}, {406, 19}};
    for (const auto& w : witnesses) {
        const double quotient = (w.milliseconds - 30.0) / -470.0;
        EXPECT_EQ(static_cast<std::int64_t>(std::fma(quotient, 100.0, 100.0)), w.fusedScore)
            << w.milliseconds << " ms";
    }
}

}  // namespace
}  // namespace tobrel
