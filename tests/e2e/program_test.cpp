// The real program from start to quit: what it stores, a second instance, signals.

#include "tests/e2e/program_fixture.h"

namespace tobrel::e2e {
namespace {

TEST_F(ProgramTest, RefreshesStoresTheLocationAndQuitsOnSigterm) {
    server.route("/", TestReply::ok(kAnswer));
    auto program = start();
    ASSERT_TRUE(waitUntil([&] { return stored("lastCountry") == "Germany"; }, 20s)) << log();
    EXPECT_EQ(stored("lastFlag"), kGermanFlag);
    EXPECT_EQ(stored("lastIP"), "192.0.2.7");
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().header("Cache-Control"), "no-cache, no-store");

    // A second start leaves at once and leaves the first alone.
    auto second = start();
    EXPECT_EQ(second->exitStatus(5s), 0) << log();
    EXPECT_TRUE(program->running());

    program->signal(SIGTERM);
    EXPECT_EQ(program->exitStatus(5s), 0) << log();
}

TEST_F(ProgramTest, QuitsPromptlyWhileACycleWaitsOnTheNetwork) {
    TestReply slow = TestReply::ok(kAnswer);
    slow.delayBeforeHeaders = 30s;
    server.route("/", slow);
    auto program = start();
    ASSERT_TRUE(waitUntil([&] { return !server.requests().empty(); }, 20s)) << log();

    const auto asked = Clock::now();
    program->signal(SIGTERM);
    const auto status = program->exitStatus(10s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
    EXPECT_EQ(status, 0) << log();
    EXPECT_LT(took, 1500ms) << "took " << took.count() << " ms";
    EXPECT_FALSE(stored("lastCountry"));
}

}  // namespace
}  // namespace tobrel::e2e
