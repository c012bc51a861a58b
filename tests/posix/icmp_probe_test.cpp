#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>

#include "platform/posix/posix_child_process.h"
#include "probe/connection_probe.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_support.h"

namespace tobrel {
namespace {

// The real tool, run directly rather than through the adapter under test, so that a broken
// adapter fails instead of skipping.
bool loopbackEchoIsPermitted() {
    const std::string command =
        std::string(ConnectionProbe::pingExecutable) + " -c 1 -W 1 127.0.0.1 >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

TEST(IcmpProbe, MeasuresTheLoopbackRoundTripWithTheRealTool) {
    if (!loopbackEchoIsPermitted()) {
        GTEST_SKIP() << ConnectionProbe::pingExecutable
                     << " cannot send an echo to 127.0.0.1 here (no raw or ping socket allowed)";
    }
    PosixChildProcess process;
    const std::optional<double> ms = ConnectionProbe::measureICMP(process, "127.0.0.1", {});
    ASSERT_TRUE(ms.has_value());
    EXPECT_GT(*ms, 0.0);
    EXPECT_LT(*ms, 1000.0);  // the tool waits one second for the reply
}

TEST(IcmpProbe, AnAbsentTargetGivesNothing) {
    PosixChildProcess process;
    EXPECT_FALSE(ConnectionProbe::measureICMP(process, std::nullopt, {}).has_value());
}

// Stand-ins for the tool that never end: the probe must give up on them in time, with no result,
// so the cycle can go on to the HTTPS probe.
struct HangingTool {
    const char* name;
    std::string body;

    friend void PrintTo(const HangingTool& c, std::ostream* os) { *os << c.name; }
};

class HangingPing : public ::testing::TestWithParam<HangingTool> {};

TEST_P(HangingPing, IsKilledAtTheTimeLimitAndGivesNothing) {
    const test::ScratchDir folder;
    const std::string tool = folder.script("ping", GetParam().body);

    PosixChildProcess process;
    const auto started = std::chrono::steady_clock::now();
    const std::optional<double> ms =
        ConnectionProbe::measureICMP(process, "probe.invalid", {}, tool);
    const auto took = std::chrono::steady_clock::now() - started;

    EXPECT_FALSE(ms.has_value());
    EXPECT_GE(took, ConnectionProbe::pingTimeLimit);
    EXPECT_LT(took, ConnectionProbe::pingTimeLimit + std::chrono::seconds(2));
}

INSTANTIATE_TEST_SUITE_P(
    Tools, HangingPing,
    ::testing::Values(
        // A reply line already printed does not count while the tool has not ended.
        HangingTool{"never_exits_after_a_reply",
                    "echo '64 bytes from 1.1.1.1: icmp_seq=1 ttl=57 time=12.3 ms'; "
                    "exec sleep 1000"},
        // How a host-name target whose lookup hangs looks from outside: nothing printed, no
        // exit, and termination signals held off while the resolver waits.
        HangingTool{"hangs_in_name_lookup", "trap '' TERM HUP INT; sleep 1000 & wait"}),
    test::CaseName());

}  // namespace
}  // namespace tobrel
