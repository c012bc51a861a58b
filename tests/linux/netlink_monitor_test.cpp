// The network watcher against the kernel: each case runs in a network namespace of its own
// (run-in-netns.sh) and changes real links, addresses and routes there with ip(8).

#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

#include "platform/linux/netlink_monitor.h"
#include "tests/qt/event_loop.h"

extern char** environ;

namespace tobrel {
namespace {

using namespace std::chrono_literals;
using Command = std::vector<std::string>;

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
    waitpid(pid, &status, 0);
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

class NetlinkMonitorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Only a namespace of our own may be changed; refuse the machine's.
        ASSERT_EQ(links(), std::vector<std::string>{"lo"})
            << "not in a fresh network namespace: run this through run-in-netns.sh";
        // New links would otherwise make an IPv6 link-local address a second or two after they
        // come up: a real change, but one that lands in the middle of the case.
        std::ofstream("/proc/sys/net/ipv6/conf/default/addr_gen_mode") << "1\n";
    }

    void watch(std::chrono::milliseconds quiet = 1s, std::chrono::milliseconds longest = 5s) {
        monitor = std::make_unique<NetlinkMonitor>(
            [this] {
                ++calls;
                if (calls == 1) {
                    firstCallAfter = sinceChange.elapsed();
                }
            },
            quiet, longest);
        ASSERT_TRUE(monitor->isWatching());
    }

    void change(const std::vector<Command>& commands) {
        sinceChange.start();
        runAll(commands);
    }

    // Turns the loop until the first call, or for `deadline` at most.
    void waitForCall(std::chrono::milliseconds deadline) {
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (calls > 0) {
                loop.quit();
            }
        });
        poll.start(20ms);
        QTimer::singleShot(deadline, &loop, &QEventLoop::quit);
        loop.exec();
    }

    std::unique_ptr<NetlinkMonitor> monitor;
    int calls = 0;
    qint64 firstCallAfter = -1;
    QElapsedTimer sinceChange;
};

const Command kAddVeth{"ip", "link", "add", "ve0", "type", "veth", "peer", "name", "ve1"};
const Command kVethUp0{"ip", "link", "set", "ve0", "up"};
const Command kVethUp1{"ip", "link", "set", "ve1", "up"};
const Command kAddress{"ip", "address", "add", "10.9.0.1/24", "dev", "ve0"};
const Command kRoute{"ip", "route", "add", "default", "via", "10.9.0.2"};

struct ChangeCase {
    const char* name;
    std::vector<Command> before;  // done before watching starts: not seen
    std::vector<Command> change;
};

void PrintTo(const ChangeCase& c, std::ostream* os) {
    *os << c.name;
}

class ChangeTest : public NetlinkMonitorTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ChangeTest, OneCallWithinTwoSecondsOfTheChange) {
    const ChangeCase& c = GetParam();
    runAll(c.before);
    watch();
    change(c.change);
    waitForCall(3s);
    ASSERT_EQ(calls, 1) << "no call within 3 s";
    EXPECT_LE(firstCallAfter, 2000);
    EXPECT_GE(firstCallAfter, 900) << "called before the events had been quiet for a second";
    tobrel::testing::runFor(1500ms);
    EXPECT_EQ(calls, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Kernel, ChangeTest,
    ::testing::Values(
        ChangeCase{"TunAdded", {}, {{"ip", "tuntap", "add", "dev", "tun7", "mode", "tun"}}},
        ChangeCase{"TunRemoved",
                   {{"ip", "tuntap", "add", "dev", "tun7", "mode", "tun"}},
                   {{"ip", "link", "delete", "tun7"}}},
        ChangeCase{"VethPairAdded", {}, {kAddVeth}},
        ChangeCase{"VethPairRemoved", {kAddVeth}, {{"ip", "link", "delete", "ve0"}}},
        ChangeCase{
            "LinkGoesDown", {kAddVeth, kVethUp0, kVethUp1}, {{"ip", "link", "set", "ve0", "down"}}},
        ChangeCase{"Ipv4AddressAdded", {kAddVeth}, {kAddress}},
        ChangeCase{
            "Ipv6AddressRemoved",
            {kAddVeth, {"ip", "-6", "address", "add", "fd00:9::1/64", "dev", "ve0", "nodad"}},
            {{"ip", "-6", "address", "delete", "fd00:9::1/64", "dev", "ve0"}}},
        ChangeCase{"DefaultRouteAdded", {kAddVeth, kVethUp0, kVethUp1, kAddress}, {kRoute}},
        ChangeCase{"DefaultRouteChanged",
                   {kAddVeth, kVethUp0, kVethUp1, kAddress, kRoute},
                   {{"ip", "route", "replace", "default", "via", "10.9.0.3"}}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(NetlinkMonitorTest, ABurstOfFiftyChangesGivesOneCall) {
    runAll({kAddVeth});
    watch();
    sinceChange.start();
    for (int index = 1; index <= 50; ++index) {
        const std::string address = "10.8.0." + std::to_string(index) + "/32";
        ASSERT_EQ(run({"ip", "address", "add", address, "dev", "ve0"}), 0);
    }
    const qint64 burst = sinceChange.elapsed();
    ASSERT_LT(burst, 900) << "the burst itself had a quiet second in it";
    waitForCall(3s);
    tobrel::testing::runFor(1500ms);
    EXPECT_EQ(calls, 1);
}

TEST_F(NetlinkMonitorTest, AStreamWithoutPausesStillGivesACall) {
    runAll({kAddVeth});
    watch(1s, 2s);
    sinceChange.start();
    // A change every 300 ms for 3.6 s never leaves a quiet second.
    for (int index = 0; index < 12; ++index) {
        const char* verb = index % 2 == 0 ? "add" : "delete";
        ASSERT_EQ(run({"ip", "address", verb, "10.7.0.1/32", "dev", "ve0"}), 0);
        tobrel::testing::runFor(300ms);
    }
    EXPECT_GE(calls, 1) << "a stream that never pauses must not postpone the call for ever";
}

TEST_F(NetlinkMonitorTest, NothingHappensWhileTheNetworkIsQuiet) {
    runAll({kAddVeth, kVethUp0, kVethUp1, kAddress, kRoute});
    watch();
    const long switchesBefore = mainThreadSwitches();
    tobrel::testing::runFor(3s);
    const long switchesAfter = mainThreadSwitches();
    EXPECT_EQ(calls, 0);
    // The loop sleeps in poll(): the one wake-up is the test's own timer ending the wait.
    EXPECT_LE(switchesAfter - switchesBefore, 3);
}

}  // namespace
}  // namespace tobrel
