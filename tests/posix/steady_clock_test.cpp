/*
 * Sleeps 50 ms between two readings, which must differ by at least 0.05; the loose 5.0 ceiling
 * still catches a clock counting milliseconds.
 */
#include "platform/posix/steady_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tobrel {
namespace {

TEST(SteadyClock, CountsInSeconds) {
    const SteadyClock clock;
    const double start = clock.seconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const double elapsed = clock.seconds() - start;
    EXPECT_GE(elapsed, 0.05);
    EXPECT_LT(elapsed, 5.0);
}

}  // namespace
}  // namespace tobrel
