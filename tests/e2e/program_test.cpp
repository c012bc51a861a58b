// The real program from start to quit: what it stores, a second instance, signals.

#include <sys/inotify.h>

#include <iterator>

#include <QProcess>

#include "tests/e2e/program_fixture.h"
#include "tests/support/scratch_dir.h"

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

    // A second start leaves at once with one line, and leaves the first alone.
    auto second = start();
    EXPECT_EQ(second->exitStatus(5s), 0) << log();
    EXPECT_TRUE(program->running());
    const std::string said = log();
    const std::string line = "tobrel: Tobrel уже запущен\n";
    EXPECT_NE(said.find(line), std::string::npos) << said;
    EXPECT_EQ(said.find(line), said.rfind(line)) << said;

    program->signal(SIGTERM);
    EXPECT_EQ(program->exitStatus(5s), 0) << log();
}

// Another program that holds the instance's name keeps Tobrel from starting: the user is told
// which one, and the start fails.
TEST_F(ProgramTest, AStartRefusedByAnotherProgramOnTheNameSaysSoAndFails) {
    QProcess holder;
    holder.start(QStringLiteral(TOBREL_NAME_HOLDER), {QStringLiteral("org.tobrel.Tobrel")});
    ASSERT_TRUE(holder.waitForReadyRead(10000));
    ASSERT_EQ(holder.readAllStandardOutput().trimmed(), "ready");
    auto program = start();
    EXPECT_EQ(program->exitStatus(10s), 1) << log();
    holder.kill();
    holder.waitForFinished();
    EXPECT_EQ(log(),
              "tobrel: имя org.tobrel.Tobrel на сеансовой шине занято другой программой "
              "(tobrel_name_holder); Tobrel не запускается, пока она его держит\n");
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

// GnuTLS comes into the process with libcurl but is never used: its set-up, which reads its
// system priority file, must not run, while lookups over OpenSSL still work.
TEST_F(ProgramTest, LeavesGnuTlsUnsetWhileLookupsWork) {
    test::ScratchDir folder;
    const std::string priorities =
        folder.file("gnutls.config", "[overrides]\n", std::filesystem::perms::owner_read);
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(::inotify_add_watch(watch, priorities.c_str(), IN_OPEN), 0);
    server.route("/", TestReply::ok(kAnswer));
    auto program = start({"GNUTLS_SYSTEM_PRIORITY_FILE=" + priorities});
    ASSERT_TRUE(waitUntil([&] { return stored("lastCountry") == "Germany"; }, 20s)) << log();

    std::ifstream maps("/proc/" + std::to_string(program->id()) + "/maps");
    const std::string mapped{std::istreambuf_iterator<char>(maps), {}};
    alignas(inotify_event) char events[4096];
    const ssize_t opened = ::read(watch, events, sizeof events);
    ::close(watch);
    if (mapped.find("libgnutls") == std::string::npos) {
        GTEST_SKIP() << "this libcurl does not bring GnuTLS in";
    }
    EXPECT_LE(opened, 0) << "GnuTLS set itself up and read " << priorities;
    program->signal(SIGTERM);
    EXPECT_EQ(program->exitStatus(5s), 0) << log();
}

// Why the flag is stale, said on standard error only when asked for: by --verbose or by Qt's
// logging rules, which also have the last word over --verbose.
struct DiagnosticsCase {
    const char* name;
    std::vector<std::string> environment;
    std::vector<std::string> arguments;
    bool explains;

    friend void PrintTo(const DiagnosticsCase& c, std::ostream* os) { *os << c.name; }
};

class ProgramDiagnostics : public ProgramTest,
                           public ::testing::WithParamInterface<DiagnosticsCase> {};

TEST_P(ProgramDiagnostics, ExplainAFailedLookupOnlyWhenAsked) {
    const DiagnosticsCase& c = GetParam();
    TestReply busy = TestReply::ok(kAnswer);
    busy.status = 503;
    server.route("/", busy);
    server.route("/cdn-cgi/trace", TestReply::ok("not a trace"));
    {
        QtSettingsStore store(configPath);
        store.set("pingTarget", "-x");  // an option, never a host: refused before any ping
    }
    // The log is shared by the tests of this run: only what this start wrote counts.
    const std::size_t before = log().size();
    const auto written = [&] { return log().substr(before); };
    auto program = start(c.environment, c.arguments);
    const std::string lookupLine =
        "tobrel: tobrel.location: lookup " + server.url("/") + ": HTTP status 503\n";
    const std::string traceLine = "tobrel: tobrel.probe: trace " + server.url("/cdn-cgi/trace") +
                                  ": not accepted: the body has no ip= line\n";
    const std::string pingLine =
        "tobrel: tobrel.probe: ping: the pingTarget setting is not a usable host; no ping is "
        "sent\n";
    if (c.explains) {
        ASSERT_TRUE(waitUntil(
            [&] {
                const std::string text = written();
                return text.find(lookupLine) != std::string::npos &&
                       text.find(traceLine) != std::string::npos;
            },
            20s))
            << written();
        EXPECT_NE(written().find(pingLine), std::string::npos) << written();
    } else {
        // Both failed answers have been sent; the cycle has had time to take them in.
        ASSERT_TRUE(waitUntil([&] { return server.requests().size() >= 2; }, 20s)) << log();
        std::this_thread::sleep_for(1s);
    }
    program->signal(SIGTERM);
    EXPECT_EQ(program->exitStatus(5s), 0) << log();
    if (!c.explains) {
        EXPECT_EQ(written().find("tobrel."), std::string::npos) << written();
    }
    EXPECT_FALSE(stored("lastCountry"));
}

// The first failed write is said once in any case; why, and at every write, only when asked.
TEST_P(ProgramDiagnostics, ExplainAnUnwritableSettingsFileOnlyWhenAsked) {
    const DiagnosticsCase& c = GetParam();
    TestReply slow = TestReply::ok(kAnswer);
    slow.delayBeforeHeaders = 3s;  // time to take the file away while the lookup waits
    server.route("/", slow);
    const std::size_t before = log().size();
    const auto written = [&] { return log().substr(before); };
    auto program = start(c.environment, c.arguments);
    const auto asked = [&] {
        for (const auto& request : server.requests()) {
            if (request.target == "/") {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(waitUntil(asked, 20s)) << log();
    // The settings are read; a folder now stands where the file was, and nothing can replace it.
    std::filesystem::remove(configPath);
    std::filesystem::create_directory(configPath);

    const std::string saidOnce = "tobrel: не удалось записать настройки в " + configPath;
    const std::string storeLine = "tobrel: tobrel.store: write " + configPath +
                                  ": something other than a regular file stands there, or a file "
                                  "stands where a folder goes; the values are kept for this run "
                                  "only\n";
    ASSERT_TRUE(waitUntil([&] { return written().find(saidOnce) != std::string::npos; }, 20s))
        << written();
    program->signal(SIGTERM);
    EXPECT_EQ(program->exitStatus(5s), 0) << log();
    EXPECT_EQ(written().find(storeLine) != std::string::npos, c.explains) << written();
    if (!c.explains) {
        EXPECT_EQ(written().find("tobrel: tobrel."), std::string::npos) << written();
    }
    std::filesystem::remove(configPath);
}

INSTANTIATE_TEST_SUITE_P(
    Switches, ProgramDiagnostics,
    ::testing::Values(
        DiagnosticsCase{"silent_by_default", {}, {}, false},
        DiagnosticsCase{"verbose", {}, {"--verbose"}, true},
        DiagnosticsCase{"logging_rules", {"QT_LOGGING_RULES=tobrel.*=true"}, {}, true},
        DiagnosticsCase{
            "rules_override_verbose", {"QT_LOGGING_RULES=tobrel.*=false"}, {"--verbose"}, false}),
    ::testing::PrintToStringParamName());

}  // namespace
}  // namespace tobrel::e2e
