// The real program in a network namespace of its own (run-in-netns.sh, then run-in-session.sh):
// network changes that can move the public address and a wake from sleep start cycles, noise and
// floods do not start more than the trigger allows, a new country is announced once. The
// test plays the notification daemon on the session bus and logind on the bus the program
// takes for the system bus.

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>

#include <cstring>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QEventLoop>
#include <QTimer>

#include "platform/posix/unique_fd.h"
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

// A tun device whose other end the test holds, as a VPN client does: it has a carrier once up.
UniqueFd openTunnel(const char* name) {
    UniqueFd fd(open("/dev/net/tun", O_RDWR | O_CLOEXEC));
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    if (fd.valid() && ioctl(fd.get(), TUNSETIFF, &request) != 0) {
        fd.reset();
    }
    return fd;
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
        // No IPv6 link-local addresses on new links: they would land in the middle of a phase.
        std::ofstream("/proc/sys/net/ipv6/conf/default/addr_gen_mode") << "1\n";
    }
    void TearDown() override {
        tunnel.reset();
        // There may be nothing to delete: the test can fail before it makes the links.
        [[maybe_unused]] const int deleted =
            std::system("ip link delete tun7 2>/dev/null; ip link delete ve0 2>/dev/null");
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

    // The lookups a phase gave: it waits for the first (up to `first`), then long enough for a
    // trailing one to come as well (the trigger's 10 s spacing and its quiet second).
    std::size_t lookupsOfAPhase(std::size_t before, std::chrono::milliseconds first = 5s) {
        waitUntil([&] { return lookups() > before; }, first);
        if (lookups() > before) {
            test::runFor(12s);
        }
        return lookups() - before;
    }

    test::NotificationDaemon daemon;
    QDBusConnection logind{QString()};
    std::string sessionAddress;
    UniqueFd tunnel;
};

using Millis = std::chrono::milliseconds;
Millis since(Clock::time_point start) {
    return std::chrono::duration_cast<Millis>(Clock::now() - start);
}

// One run, in order, with the timer out of the way (an hour): changes that cannot move the
// public address, a VPN coming up, a burst of real changes, a storm of wakes. Each phase's
// lookups are counted at the service.
TEST_F(ProgramNetworkTest, OnlyChangesThatCanMoveTheAddressRefreshAndNeverInFloods) {
    QtSettingsStore(configPath).set("refreshInterval", "3600");
    server.route("/", TestReply::ok(kAnswer));
    auto program = startProgram();
    ASSERT_TRUE(waitUntil([&] { return stored("lastFlag") == kGermanFlag; }, 10s)) << log();
    ASSERT_EQ(lookups(), 1u);
    EXPECT_TRUE(daemon.calls.empty()) << "the first lookup ever is no change";

    // An address on the loopback, added and removed every 100 ms for 3 s.
    std::size_t before = lookups();
    for (int round = 0; round < 30; ++round) {
        ASSERT_TRUE(ip(round % 2 == 0 ? "address add 10.0.0.1/32 dev lo"
                                      : "address delete 10.0.0.1/32 dev lo"));
        test::runFor(100ms);
    }
    test::runFor(1500ms);
    const std::size_t loopbackChurn = lookups() - before;

    // A veth pair without a default route, as a container runtime makes and drops them.
    before = lookups();
    for (int round = 0; round < 10; ++round) {
        ASSERT_TRUE(ip("link add ve0 type veth peer name ve1") && ip("link set ve0 up") &&
                    ip("link set ve1 up") && ip("address add 172.17.0.2/16 dev ve0") &&
                    ip("-6 address add fd00:17::2/64 dev ve0 nodad") && ip("link set ve0 down") &&
                    ip("link delete ve0"));
        test::runFor(300ms);
    }
    test::runFor(1500ms);
    const std::size_t vethChurn = lookups() - before;
    EXPECT_EQ(loopbackChurn, 0u);
    EXPECT_EQ(vethChurn, 0u);

    // A VPN comes up, and the public address moves to another country.
    server.route("/", TestReply::ok(kDutchAnswer));
    tunnel = openTunnel("tun7");
    ASSERT_TRUE(tunnel.valid());
    before = lookups();
    const auto changed = Clock::now();
    ASSERT_TRUE(ip("link set tun7 up") && ip("address add 10.66.0.2/32 dev tun7") &&
                ip("route add default dev tun7"));
    ASSERT_TRUE(waitUntil([&] { return lookups() > before; }, 3s)) << log();
    const Millis toCycle = since(changed);
    ASSERT_TRUE(waitUntil([&] { return daemon.calls.size() == 1; }, 10s)) << log();
    const Millis toNotice = since(changed);
    const std::size_t tunnelUp = lookupsOfAPhase(before);
    EXPECT_EQ(stored("lastFlag"), kDutchFlag);
    EXPECT_GE(toCycle, 900ms) << "refreshed before the changes had been quiet for a second";
    EXPECT_LE(toCycle, 2500ms);
    EXPECT_EQ(tunnelUp, 1u);
    const auto& notice = daemon.calls.front();
    EXPECT_EQ(notice.appName, QStringLiteral("Tobrel"));
    EXPECT_EQ(notice.summary, QStringLiteral("Страна изменилась"));
    EXPECT_EQ(notice.body, QStringLiteral("Germany \u2192 Netherlands, IP: 198.51.100.2"));
    EXPECT_EQ(notice.replacesId, 0u);

    // 10,000 real changes as fast as ip(8) makes them.
    std::string batch;
    for (int index = 0; index < 5000; ++index) {
        const std::string address = "10.6." + std::to_string(index / 250) + "." +
                                    std::to_string(index % 250 + 1) + "/32 dev tun7\n";
        batch += "address add " + address + "address delete " + address;
    }
    const std::string batchPath = configPath + ".batch";
    std::ofstream(batchPath) << batch;
    before = lookups();
    ASSERT_TRUE(ip("-batch " + batchPath));
    const std::size_t burst = lookupsOfAPhase(before);
    EXPECT_GE(burst, 1u);
    EXPECT_LE(burst, 2u);

    // A storm of wakes from logind itself: 10,000 PrepareForSleep(false).
    before = lookups();
    for (int index = 0; index < 10000; ++index) {
        wake();
    }
    const std::size_t wakeStorm = lookupsOfAPhase(before, 10s);
    EXPECT_GE(wakeStorm, 1u);
    EXPECT_LE(wakeStorm, 2u);
    EXPECT_EQ(daemon.calls.size(), 1u);

    std::printf(
        "lookups: loopback churn %zu, veth churn %zu, tunnel up %zu (change to cycle %lld ms, "
        "to notice %lld ms), 10,000 changes %zu, 10,000 wakes %zu\n",
        loopbackChurn, vethChurn, tunnelUp, static_cast<long long>(toCycle.count()),
        static_cast<long long>(toNotice.count()), burst, wakeStorm);
    program->signal(SIGTERM);
    EXPECT_EQ(program->exitStatus(5s), 0) << log();
}

TEST_F(ProgramNetworkTest, TheKeysTurnBothOffAndAnUnreadableValueSaysSo) {
    {
        QtSettingsStore store(configPath);
        store.setAll({{"lastFlag", kGermanFlag}, {"lastCountry", "Germany"}});
        store.set("refreshOnNetworkChange", "yes");
        store.set("notifyOnCountryChange", "false");
        store.set("refreshInterval", "often");
    }
    server.route("/", TestReply::ok(kDutchAnswer));
    auto program = startProgram();
    // The restored country counts: with notifications on, this first lookup would announce.
    ASSERT_TRUE(waitUntil([&] { return stored("lastFlag") == kDutchFlag; }, 10s)) << log();
    // A change that counts, and a wake: neither refreshes with the key off.
    ASSERT_TRUE(ip("tuntap add dev tun7 mode tun") && ip("address add 10.66.0.3/32 dev tun7"));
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
    const std::string interval =
        "tobrel: refreshInterval = \"often\" is not a whole number of seconds from 15 to 3600; 15 "
        "is used\n";
    const auto intervalAt = text.find(interval);
    EXPECT_NE(intervalAt, std::string::npos) << text;
    EXPECT_EQ(text.find(interval, intervalAt + 1), std::string::npos) << text;
}

}  // namespace
}  // namespace tobrel::e2e
