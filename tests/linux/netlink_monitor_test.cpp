// The network watcher against the kernel: each case runs in a network namespace of its own
// (run-in-netns.sh) and changes real links, addresses and routes there with ip(8). The rules
// themselves are tested byte for byte in netlink_change_filter_test.cpp; here the kernel's own
// messages go through them, and the watcher through the refresh trigger the program uses.

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include "app/refresh_trigger.h"
#include "platform/linux/netlink_monitor.h"
#include "platform/posix/unique_fd.h"
#include "platform/qt/qt_main_thread.h"
#include "tests/support/event_loop.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace tobrel {
namespace {

using namespace std::chrono_literals;
using Command = std::vector<std::string>;

// Runs ip(8) while the event loop goes on turning, as the program's would: the watcher reads
// the kernel's messages as they come, and its socket does not overflow.
int run(const Command& command) {
    std::vector<char*> argv;
    for (const auto& word : command) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    test::waitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 60s);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void runAll(const std::vector<Command>& commands) {
    for (const auto& command : commands) {
        std::string text;
        for (const auto& word : command) {
            text += word + ' ';
        }
        ASSERT_EQ(run(command), 0) << text;
    }
}

// The links of this process's own namespace (/proc/self/net follows it; /sys/class/net does not).
std::vector<std::string> links() {
    std::ifstream dev("/proc/self/net/dev");
    std::vector<std::string> names;
    std::string line;
    while (std::getline(dev, line)) {
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            name.erase(0, name.find_first_not_of(' '));
            names.push_back(name);
        }
    }
    return names;
}

long mainThreadSwitches() {
    std::ifstream status("/proc/self/task/" + std::to_string(syscall(SYS_gettid)) + "/status");
    std::string line;
    long total = 0;
    while (std::getline(status, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
            line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
            total += std::stol(line.substr(line.find(':') + 1));
        }
    }
    return total;
}

// A tun device whose other end this process holds, as a VPN client does: it has a carrier, so
// it is really up once set up, and it goes away when the descriptor is closed.
UniqueFd openTunnel(const char* name) {
    UniqueFd fd(open("/dev/net/tun", O_RDWR | O_CLOEXEC));
    if (!fd.valid()) {
        return fd;
    }
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    if (ioctl(fd.get(), TUNSETIFF, &request) != 0) {
        fd.reset();
    }
    return fd;
}

class NetlinkMonitorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Only a namespace of our own may be changed; refuse the machine's.
        ASSERT_EQ(links(), std::vector<std::string>{"lo"})
            << "not in a fresh network namespace: run this through run-in-netns.sh";
        // New links would otherwise make an IPv6 link-local address a second or two after they
        // come up: no change that counts, but one that lands in the middle of the case.
        std::ofstream("/proc/sys/net/ipv6/conf/default/addr_gen_mode") << "1\n";
    }
    void TearDown() override {
        monitor.reset();
        trigger.reset();
        tunnel.reset();
    }

    // Watches the kernel; each report of a change that counts goes to the trigger, which turns
    // them into refreshes as the program does (with a shorter spacing, to keep cases short).
    void watch(std::chrono::milliseconds quiet = 1s, std::chrono::milliseconds spacing = 3s) {
        trigger = std::make_unique<RefreshTrigger>(
            mainThread,
            [this] {
                refreshes.push_back(sinceChange.elapsed());
                return true;
            },
            quiet, spacing);
        monitor = std::make_unique<NetlinkMonitor>([this] {
            ++reports;
            lastReport = sinceChange.elapsed();
            trigger->changed();
        });
        ASSERT_TRUE(monitor->isWatching());
    }

    void change(const std::vector<Command>& commands) {
        sinceChange.start();
        runAll(commands);
    }

    // The kernel has queued its messages by the time ip(8) returns; one turn of the loop takes
    // them all.
    void takeMessages() { test::runFor(200ms); }

    void attachTunnel() {
        tunnel = openTunnel("tun8");
        ASSERT_TRUE(tunnel.valid()) << "no /dev/net/tun";
    }

    QtMainThread mainThread;
    std::unique_ptr<RefreshTrigger> trigger;
    std::unique_ptr<NetlinkMonitor> monitor;
    UniqueFd tunnel;
    int reports = 0;
    qint64 lastReport = -1;
    std::vector<qint64> refreshes;  // ms after the change began
    QElapsedTimer sinceChange;
};

const Command kAddVeth{"ip", "link", "add", "ve0", "type", "veth", "peer", "name", "ve1"};
const Command kVethUp0{"ip", "link", "set", "ve0", "up"};
const Command kVethUp1{"ip", "link", "set", "ve1", "up"};
const Command kAddress{"ip", "address", "add", "10.9.0.1/24", "dev", "ve0"};
const Command kAddress6{"ip", "-6", "address", "add", "2001:db8:9::1/64", "dev", "ve0", "nodad"};
const Command kRoute{"ip", "route", "add", "default", "via", "10.9.0.2"};
const Command kRoute6{"ip", "-6", "route", "add", "default", "via", "2001:db8:9::2"};
const Command kAddTun{"ip", "tuntap", "add", "dev", "tun7", "mode", "tun"};
const Command kTunnelUp{"ip", "link", "set", "tun8", "up"};
const std::vector<Command> kVethWithAddresses{kAddVeth, kVethUp0, kVethUp1, kAddress, kAddress6};
const std::vector<Command> kVethWithDefaultRoutes{kAddVeth,  kVethUp0, kVethUp1, kAddress,
                                                  kAddress6, kRoute,   kRoute6};

std::vector<Command> operator+(std::vector<Command> a, const std::vector<Command>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct ChangeCase {
    const char* name;
    bool tunnel = false;          // tun8 exists, held by the test, before anything else
    std::vector<Command> before;  // done before watching starts: learnt from the dump
    std::vector<Command> change;
    bool closeTunnel = false;  // the change ends with the test letting go of tun8
};

void PrintTo(const ChangeCase& c, std::ostream* os) {
    *os << c.name;
}

class CountedChangeTest : public NetlinkMonitorTest,
                          public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(CountedChangeTest, IsReportedAtOnce) {
    const ChangeCase& c = GetParam();
    if (c.tunnel) {
        attachTunnel();
    }
    runAll(c.before);
    watch();
    change(c.change);
    if (c.closeTunnel) {
        tunnel.reset();
    }
    takeMessages();
    EXPECT_GE(reports, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Kernel, CountedChangeTest,
    ::testing::Values(
        ChangeCase{"ATunnelComesUp", true, {}, {kTunnelUp}},
        ChangeCase{"ATunnelGoesDown", true, {kTunnelUp}, {{"ip", "link", "set", "tun8", "down"}}},
        ChangeCase{"ATunnelThatIsUpGoesAway", true, {kTunnelUp}, {}, true},
        ChangeCase{"AnAddressOnATunnel",
                   false,
                   {kAddTun},
                   {{"ip", "address", "add", "10.66.0.2/32", "dev", "tun7"}}},
        ChangeCase{"ADefaultRouteAppears", false, kVethWithAddresses, {kRoute}},
        ChangeCase{"AnIpv6DefaultRouteAppears", false, kVethWithAddresses, {kRoute6}},
        ChangeCase{"ADefaultRouteChanges",
                   false,
                   kVethWithDefaultRoutes,
                   {{"ip", "route", "replace", "default", "via", "10.9.0.3"}}},
        ChangeCase{"ADefaultRouteGoes",
                   false,
                   kVethWithDefaultRoutes,
                   {{"ip", "-6", "route", "delete", "default"}}},
        ChangeCase{"ADefaultRouteInAnotherTable",
                   true,
                   {kTunnelUp},
                   {{"ip", "route", "add", "default", "dev", "tun8", "table", "51820"}}},
        ChangeCase{"AnAddressOnTheDefaultRouteLink",
                   false,
                   kVethWithDefaultRoutes,
                   {{"ip", "address", "add", "10.9.0.5/24", "dev", "ve0"}}},
        ChangeCase{"AnIpv6AddressLeavesTheDefaultRouteLink",
                   false,
                   kVethWithDefaultRoutes,
                   {{"ip", "-6", "address", "delete", "2001:db8:9::1/64", "dev", "ve0"}}},
        ChangeCase{"TheDefaultRouteLinkLosesItsCarrier",
                   false,
                   kVethWithDefaultRoutes,
                   {{"ip", "link", "set", "ve1", "down"}}},
        ChangeCase{"TheDefaultRouteLinkGoesDown",
                   false,
                   kVethWithDefaultRoutes,
                   {{"ip", "link", "set", "ve0", "down"}}}),
    test::CaseName());

struct NoiseCase {
    const char* name;
    std::vector<Command> before;
    std::vector<Command> churn;  // done ten times over
};

void PrintTo(const NoiseCase& c, std::ostream* os) {
    *os << c.name;
}

class NoiseTest : public NetlinkMonitorTest, public ::testing::WithParamInterface<NoiseCase> {};

TEST_P(NoiseTest, IsNeverReported) {
    const NoiseCase& c = GetParam();
    runAll(c.before);
    watch();
    sinceChange.start();
    for (int round = 0; round < 10; ++round) {
        runAll(c.churn);
    }
    takeMessages();
    EXPECT_EQ(reports, 0);
}

const Command kLoAdd{"ip", "address", "add", "10.0.0.1/32", "dev", "lo"};
const Command kLoDelete{"ip", "address", "delete", "10.0.0.1/32", "dev", "lo"};

INSTANTIATE_TEST_SUITE_P(
    Kernel, NoiseTest,
    ::testing::Values(
        NoiseCase{"AddressesOnLoopback",
                  {},
                  {kLoAdd,
                   kLoDelete,
                   {"ip", "-6", "address", "add", "fd00:1::1/128", "dev", "lo"},
                   {"ip", "-6", "address", "delete", "fd00:1::1/128", "dev", "lo"}}},
        NoiseCase{"LoopbackDownAndUp",
                  {},
                  {{"ip", "link", "set", "lo", "down"}, {"ip", "link", "set", "lo", "up"}}},
        NoiseCase{
            "AVethPairWithoutADefaultRoute",
            {},
            kVethWithAddresses +
                std::vector<Command>{{"ip", "link", "set", "ve0", "down"},
                                     kVethUp0,
                                     {"ip", "route", "add", "10.20.0.0/16", "via", "10.9.0.2"},
                                     {"ip", "route", "delete", "10.20.0.0/16"},
                                     {"ip", "link", "delete", "ve0"}}},
        NoiseCase{"AContainerBridge",
                  {{"ip", "link", "add", "br0", "type", "bridge"},
                   {"ip", "link", "set", "br0", "up"},
                   {"ip", "address", "add", "172.17.0.1/16", "dev", "br0"}},
                  {kAddVeth,
                   {"ip", "link", "set", "ve1", "master", "br0"},
                   kVethUp1,
                   kVethUp0,
                   {"ip", "address", "add", "172.17.0.2/16", "dev", "ve0"},
                   {"ip", "link", "delete", "ve0"}}},
        NoiseCase{"LinkLocalAndHostAddressesOnTheDefaultRouteLink",
                  kVethWithDefaultRoutes,
                  {{"ip", "address", "add", "169.254.3.3/16", "dev", "ve0", "scope", "link"},
                   {"ip", "address", "delete", "169.254.3.3/16", "dev", "ve0"},
                   {"ip", "address", "add", "10.9.9.9/32", "dev", "ve0", "scope", "host"},
                   {"ip", "address", "delete", "10.9.9.9/32", "dev", "ve0"},
                   {"ip", "-6", "address", "add", "fe80::5/64", "dev", "ve0", "nodad"},
                   {"ip", "-6", "address", "delete", "fe80::5/64", "dev", "ve0"}}},
        NoiseCase{"Ipv6LifetimeRefreshesOfAnAddressThatStays",
                  kVethWithDefaultRoutes +
                      std::vector<Command>{{"ip", "-6", "address", "add", "2001:db8:9::7/64", "dev",
                                            "ve0", "nodad", "valid_lft", "3600", "preferred_lft",
                                            "1800"}},
                  {{"ip", "-6", "address", "change", "2001:db8:9::7/64", "dev", "ve0", "nodad",
                    "valid_lft", "3500", "preferred_lft", "1700"},
                   {"ip", "-6", "address", "change", "2001:db8:9::7/64", "dev", "ve0", "nodad",
                    "valid_lft", "3600", "preferred_lft", "1800"}}},
        NoiseCase{"OtherRoutesBesideTheDefaultOne",
                  kVethWithDefaultRoutes,
                  {{"ip", "route", "add", "10.20.0.0/16", "via", "10.9.0.2"},
                   {"ip", "route", "delete", "10.20.0.0/16"},
                   {"ip", "-6", "route", "add", "2001:db8:20::/48", "via", "2001:db8:9::2"},
                   {"ip", "-6", "route", "delete", "2001:db8:20::/48"}}},
        NoiseCase{"ATunnelThatNeverComesUp", {}, {kAddTun, {"ip", "link", "delete", "tun7"}}}),
    test::CaseName());

// The case the program is for: a VPN connects. Its changes come within a few milliseconds and
// give one refresh, once they have been quiet for a second; nothing is left pending after it.
TEST_F(NetlinkMonitorTest, ATunnelWithADefaultRouteComingUpGivesExactlyOneRefresh) {
    attachTunnel();
    runAll(kVethWithDefaultRoutes);
    watch();
    change({kTunnelUp,
            {"ip", "address", "add", "10.66.0.2/32", "dev", "tun8"},
            {"ip", "route", "add", "0.0.0.0/1", "dev", "tun8"},
            {"ip", "route", "replace", "default", "dev", "tun8"}});
    ASSERT_TRUE(test::waitUntil([&] { return !refreshes.empty(); }, 3s)) << "no refresh";
    EXPECT_GE(refreshes.front(), 900) << "refreshed before the changes had been quiet a second";
    EXPECT_LE(refreshes.front(), 2000);
    test::runFor(1500ms);
    EXPECT_EQ(refreshes.size(), 1u);
    EXPECT_LT(lastReport, refreshes.front()) << "a change after the refresh: another would come";
}

// 10,000 real changes as fast as ip(8) can make them. They may reach the watcher in more than
// one spell; the trigger still gives one refresh, or two with the trailing one.
TEST_F(NetlinkMonitorTest, ABurstOfTenThousandChangesGivesOneOrTwoRefreshes) {
    runAll({kAddTun});
    watch();
    std::string batch;
    for (int index = 0; index < 5000; ++index) {
        const std::string address = "10.6." + std::to_string(index / 250) + "." +
                                    std::to_string(index % 250 + 1) + "/32 dev tun7\n";
        batch += "address add " + address + "address delete " + address;
    }
    const std::string path = ::testing::TempDir() + "tobrel-burst.batch";
    std::ofstream(path) << batch;
    change({{"ip", "-batch", path}});
    const qint64 burst = sinceChange.elapsed();
    ASSERT_TRUE(test::waitUntil([&] { return !refreshes.empty(); }, 10s)) << "no refresh";
    // The spacing here is 3 s: a trailing refresh, if any, has come well within 5 s.
    test::runFor(5s);
    std::printf("10,000 changes in %lld ms: %d reports, %zu refreshes\n",
                static_cast<long long>(burst), reports, refreshes.size());
    EXPECT_GE(refreshes.size(), 1u);
    EXPECT_LE(refreshes.size(), 2u);
}

TEST_F(NetlinkMonitorTest, AStreamWithoutPausesStillGivesARefresh) {
    runAll({kAddTun});
    watch(1s, 2s);
    sinceChange.start();
    // A change every 300 ms for 3.6 s never leaves a quiet second.
    for (int index = 0; index < 12; ++index) {
        const char* verb = index % 2 == 0 ? "add" : "delete";
        ASSERT_EQ(run({"ip", "address", verb, "10.7.0.1/32", "dev", "tun7"}), 0);
        tobrel::test::runFor(300ms);
    }
    EXPECT_GE(refreshes.size(), 1u)
        << "a stream that never pauses must not postpone the refresh for ever";
}

TEST_F(NetlinkMonitorTest, NothingHappensWhileTheNetworkIsQuiet) {
    runAll(kVethWithDefaultRoutes);
    watch();
    const long switchesBefore = mainThreadSwitches();
    tobrel::test::runFor(3s);
    const long switchesAfter = mainThreadSwitches();
    EXPECT_EQ(reports, 0);
    EXPECT_TRUE(refreshes.empty());
    // The loop sleeps in poll(): the one wake-up is the test's own timer ending the wait.
    EXPECT_LE(switchesAfter - switchesBefore, 3);
}

}  // namespace
}  // namespace tobrel
