#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/posix/posix_child_process.h"
#include "probe/connection_probe.h"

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

}  // namespace
}  // namespace tobrel
