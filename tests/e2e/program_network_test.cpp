// The real program in a network namespace of its own (run-in-netns.sh, then run-in-session.sh):
// network changes and a wake from sleep start cycles, a new country is announced once. The
// test plays the notification daemon on the session bus and logind on the bus the program
// takes for the system bus.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QEventLoop>
#include <QTimer>

#include "tests/e2e/program_fixture.h"
#include "tests/freedesktop/notification_daemon.h"

namespace tobrel::e2e {
namespace {

const std::string kDutchFlag = "\xF0\x9F\x87\xB3\xF0\x9F\x87\xB1";
const std::string kDutchAnswer =
    R"({"ip":"198.51.100.2","success":true,"country":"Netherlands","country_code":"NL"})";

bool ip(const std::string& arguments) {
    return std::system(("ip " + arguments).c_str()) == 0;
}

class ProgramNetworkTest : public ProgramTest {
  protected:
    void SetUp() override {
        ProgramTest::SetUp();
        ASSERT_TRUE(daemon.start());
        sessionAddress = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        logind = QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                               QStringLiteral("tobrel-test-logind"));
        ASSERT_TRUE(logind.registerService(QStringLiteral("org.freedesktop.login1")));
    }
    void TearDown() override {
        // There may be nothing to delete: the test can fail before it makes the link.
        [[maybe_unused]] const int deleted = std::system("ip link delete tun7 2>/dev/null");
        daemon.stop();
        QDBusConnection::disconnectFromBus(QStringLiteral("tobrel-test-logind"));
    }

    std::unique_ptr<Program> startProgram() {
        // The session bus stands in for the system bus too: the test owns logind's name there.
        return std::make_unique<Program>(
            std::vector<std::string>{"SSL_CERT_FILE=" + certificate.certificatePath(),
                                     "DBUS_SYSTEM_BUS_ADDRESS=" + sessionAddress},
            logPath);
    }

    std::size_t lookups() const {
        std::size_t count = 0;
        for (const auto& request : server.requests()) {
            count += request.target == "/" ? 1 : 0;
        }
        return count;
    }

    void wake() {
        QDBusMessage signal = QDBusMessage::createSignal(
            QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"));
        signal << false;
        logind.send(signal);
    }

    test::NotificationDaemon daemon;
    QDBusConnection logind{QString()};
    std::string sessionAddress;
};

using Millis = std::chrono::milliseconds;
Millis since(Clock::time_point start) {
    return std::chrono::duration_cast<Millis>(Clock::now() - start);
}

// One run, in order, before the program's first timer tick at 15 s: the first cycle, a new
// tun device, a quiet spell, a wake, a burst of changes.
TEST_F(ProgramNetworkTest, NetworkChangesAndWakesStartCyclesAndANewCountryIsAnnounced) {
    server.route("/", TestReply::ok(kAnswer));
    auto program = startProgram();
    const auto launched = Clock::now();
    ASSERT_TRUE(waitUntil([&] { return stored("lastFlag") == kGermanFlag; }, 10s)) << log();
    ASSERT_EQ(lookups(), 1u);
    EXPECT_TRUE(daemon.calls.empty()) << "the first lookup ever is no change";

    // A VPN comes up and the public address moves to another country.
    server.route("/", TestReply::ok(kDutchAnswer));
    const auto changed = Clock::now();
    ASSERT_TRUE(ip("tuntap add dev tun7 mode tun"));
    ASSERT_TRUE(waitUntil([&] { return lookups() == 2; }, 3s)) << log();
    const Millis toCycle = since(changed);
    ASSERT_TRUE(waitUntil([&] { return daemon.calls.size() == 1; }, 10s)) << log();
    const Millis toNotice = since(changed);
    EXPECT_EQ(stored("lastFlag"), kDutchFlag);
    EXPECT_LE(toCycle, 2000ms);
    std::printf("network change to cycle start: %lld ms, to new title and notice: %lld ms\n",
                static_cast<long long>(toCycle.count()), static_cast<long long>(toNotice.count()));
    const auto& notice = daemon.calls.front();
    EXPECT_EQ(notice.appName, QStringLiteral("Tobrel"));
    EXPECT_EQ(notice.summary, QStringLiteral("Страна изменилась"));
    EXPECT_EQ(notice.body, QStringLiteral("Germany \u2192 Netherlands, IP: 198.51.100.2"));
    EXPECT_EQ(notice.replacesId, 0u);

    // Quiet: nothing until the timer.
    test::runFor(2500ms);
    EXPECT_EQ(lookups(), 2u) << "a cycle without a change";

    // Waking from sleep refreshes at once, without waiting for a quiet second. Same country:
    // nothing to announce.
    const auto woke = Clock::now();
    wake();
    ASSERT_TRUE(waitUntil([&] { return lookups() == 3; }, 2s)) << log();
    EXPECT_LE(since(woke), 1000ms);

    // Fifty changes in a row give one cycle.
    test::runFor(1000ms);  // the wake's cycle has ended; a change during it would be dropped
    std::string batch = "ip -batch - <<'EOF'\n";
    for (int index = 1; index <= 50; ++index) {
        batch += "address add 10.6.0." + std::to_string(index) + "/32 dev tun7\n";
    }
    batch += "EOF\n";
    ASSERT_EQ(std::system(batch.c_str()), 0);
    ASSERT_TRUE(waitUntil([&] { return lookups() == 4; }, 3s)) << log();
    test::runFor(1500ms);
    EXPECT_EQ(lookups(), 4u);
    ASSERT_LT(since(launched), 15s) << "the timer's first tick fell into the run";
    EXPECT_EQ(daemon.calls.size(), 1u);

    program->signal(SIGTERM);
    EXPECT_EQ(program->exitStatus(5s), 0) << log();
}

TEST_F(ProgramNetworkTest, TheKeysTurnBothOffAndAnUnreadableValueSaysSo) {
    {
        QtSettingsStore store(configPath);
        store.setAll({{"lastFlag", kGermanFlag}, {"lastCountry", "Germany"}});
        store.set("refreshOnNetworkChange", "yes");
        store.set("notifyOnCountryChange", "false");
    }
    server.route("/", TestReply::ok(kDutchAnswer));
    auto program = startProgram();
    // The restored country counts: with notifications on, this first lookup would announce.
    ASSERT_TRUE(waitUntil([&] { return stored("lastFlag") == kDutchFlag; }, 10s)) << log();
    ASSERT_TRUE(ip("tuntap add dev tun7 mode tun"));
    wake();
    test::runFor(2500ms);
    EXPECT_EQ(lookups(), 1u);
    EXPECT_TRUE(daemon.calls.empty());
    program->signal(SIGTERM);
    EXPECT_EQ(program->exitStatus(5s), 0) << log();
    // One line for the value nobody can read; the log also holds the other run's lines.
    const std::string complaint =
        "tobrel: refreshOnNetworkChange = \"yes\" is neither true nor false; treated as false\n";
    const std::string text = log();
    const auto at = text.find(complaint);
    EXPECT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.find(complaint, at + 1), std::string::npos) << text;
    EXPECT_EQ(text.find("notifyOnCountryChange"), std::string::npos) << text;
}

}  // namespace
}  // namespace tobrel::e2e
