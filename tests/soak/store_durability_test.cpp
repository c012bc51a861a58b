// The preferences survive SIGKILL at any moment: the program is killed again and again during a
// run of successful cycles, and after every kill the file must parse and its three location
// keys must come from one and the same lookup. Each lookup answers with a code, a country and an
// address of its own, so keys from two lookups cannot pass for one.
//
// Half of the kills fall at a random moment of a cycle; the other half follow a write of the
// file by up to a few milliseconds, which is where a location written in pieces would show.

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QSettings>
#include <filesystem>
#include <iostream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/qt/qt_settings_store.h"
#include "tests/curl/tls_test_server.h"
#include "tests/soak/harness.h"

namespace tobrel::soak {
namespace {

using namespace std::chrono_literals;
using namespace test;

constexpr int successfulCycles = 200;

// Reports renames onto the preferences file, which is how a complete write lands.
class WriteWatch {
  public:
    explicit WriteWatch(const std::string& folder)
        : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
          watch_(inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO | IN_CREATE)) {}
    ~WriteWatch() { ::close(fd_); }
    WriteWatch(const WriteWatch&) = delete;
    WriteWatch& operator=(const WriteWatch&) = delete;

    bool usable() const { return fd_ >= 0 && watch_ >= 0; }

    void drain() {
        alignas(inotify_event) char buffer[4096];
        while (::read(fd_, buffer, sizeof buffer) > 0) {
        }
    }

    // True once the file named `name` has been written within `timeout`.
    bool waitForWrite(const std::string& name, std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        alignas(inotify_event) char buffer[4096];
        while (Clock::now() < deadline) {
            pollfd watched{fd_, POLLIN, 0};
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (::poll(&watched, 1, static_cast<int>(left.count())) <= 0) {
                continue;
            }
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && name == event->name) {
                    return true;
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return false;
    }

  private:
    int fd_;
    int watch_;
};

class StoreDurability : public ::testing::Test {
  protected:
    TestCertificate certificate;
    TlsTestServer server{certificate};
    std::string logPath = configHome() + "/program.log";
    int nextLookup = 1;

    void SetUp() override {
        std::filesystem::remove(settingsPath());
        std::filesystem::create_directories(std::filesystem::path(settingsPath()).parent_path());
        server.route("/cdn-cgi/trace", TestReply::ok("ip=203.0.113.7\n"));
        QtSettingsStore store(settingsPath());
        store.set("pingTarget", "127.0.0.1");
        store.set("traceEndpoints", server.url("/cdn-cgi/trace"));
        store.set("geolocationEndpoint", server.url("/lookup"));
    }

    // The next lookup answers with a location no earlier lookup gave.
    void nextAnswer() {
        server.route("/lookup", TestReply::ok(lookupNumber(nextLookup++).answer()));
    }

    // Empty when the file parses and holds one lookup's location (or none yet).
    std::string problemsWithTheFile(int& lookupFound) const {
        QSettings file(QString::fromStdString(settingsPath()), QSettings::IniFormat);
        if (file.status() != QSettings::NoError) {
            return "the preferences file does not parse";
        }
        const QtSettingsStore store(settingsPath());
        if (store.string("geolocationEndpoint") != server.url("/lookup") ||
            store.string("pingTarget") != "127.0.0.1") {
            return "keys written before the run are gone";
        }
        const auto flag = store.string("lastFlag");
        const auto country = store.string("lastCountry");
        const auto ip = store.string("lastIP");
        if (!flag && !country && !ip) {
            lookupFound = 0;
            return {};
        }
        // The number ends the country name; the address and the flag must belong to it.
        if (!flag || !country || !ip) {
            return "only some location keys are present";
        }
        const int number = std::atoi(country->substr(country->rfind(' ') + 1).c_str());
        const Lookup lookup = lookupNumber(number);
        if (lookup.country != *country || lookup.ip != *ip || lookup.flag() != *flag) {
            return "location keys from different lookups: country '" + *country + "', ip '" + *ip +
                   "', flag '" + *flag + "'";
        }
        lookupFound = number;
        return {};
    }

    std::string log() const { return readFile(logPath); }
};

TEST_F(StoreDurability, EveryKillLeavesTheLocationOfOneLookup) {
    std::mt19937 random = seededRandom("store durability");
    std::bernoulli_distribution killThisCycle(0.2);
    std::bernoulli_distribution afterAWrite(0.5);
    std::uniform_int_distribution<int> microsecondsAfterWrite(0, 3000);
    std::uniform_real_distribution<double> partOfACycle(0.0, 1.5);

    WriteWatch writes(std::filesystem::path(settingsPath()).parent_path().string());
    ASSERT_TRUE(writes.usable());

    int completed = 0;
    int kills = 0;
    int killsAfterWrites = 0;
    int mixed = 0;
    std::vector<std::string> failures;
    std::vector<double> cycleMilliseconds{50.0};

    while (completed < successfulCycles) {
        nextAnswer();
        auto program = startProgram(TOBREL_PROGRAM, certificate.certificatePath(), logPath);
        const pid_t pid = program->pid();
        test::TestHost host(QStringLiteral("durability-panel-%1").arg(pid));
        ASSERT_TRUE(host.startWatcher());
        ASSERT_TRUE(
            waitUntil([&] { return host.registeredItems().contains(itemService(pid)); }, 30s))
            << log();
        ItemWatch item(host, itemService(pid));
        ASSERT_TRUE(item.waitUntilIdle(30s)) << log();
        ++completed;  // the cycle of the start

        while (completed < successfulCycles) {
            nextAnswer();
            if (!killThisCycle(random)) {
                const auto took = item.refresh(30s);
                ASSERT_TRUE(took) << log();
                cycleMilliseconds.push_back(
                    std::chrono::duration<double, std::milli>(*took).count());
                ++completed;
                continue;
            }
            ASSERT_TRUE(item.waitUntilIdle(30s));
            writes.drain();
            ASSERT_TRUE(host.click(item.service(), item.menu()->refreshId));
            if (afterAWrite(random)) {
                if (writes.waitForWrite("tobrel.conf", 10s)) {
                    std::this_thread::sleep_for(
                        std::chrono::microseconds(microsecondsAfterWrite(random)));
                    ++killsAfterWrites;
                }
            } else {
                std::sort(cycleMilliseconds.begin(), cycleMilliseconds.end());
                const double median = cycleMilliseconds[cycleMilliseconds.size() / 2];
                std::this_thread::sleep_for(
                    std::chrono::duration<double, std::milli>(median * partOfACycle(random)));
            }
            program->signal(SIGKILL);
            ASSERT_EQ(program->wait(10s), -SIGKILL);
            ++kills;
            int found = -1;
            if (const std::string problem = problemsWithTheFile(found); !problem.empty()) {
                ++mixed;
                if (failures.size() < 10) {
                    failures.push_back("kill " + std::to_string(kills) + ": " + problem);
                }
            }
            break;
        }
        if (program->running()) {
            program->signal(SIGTERM);
            EXPECT_EQ(program->wait(30s), 0) << log();
        }
    }

    for (const std::string& failure : failures) {
        ADD_FAILURE() << failure;
    }
    EXPECT_EQ(mixed, 0) << "of " << kills << " kills";
    EXPECT_GT(killsAfterWrites, 0) << "no kill followed a write; the test proved nothing";
    const std::vector<std::string> reports = sanitizerReports(logPath);
    EXPECT_TRUE(reports.empty()) << reports.front();
    std::cout << completed << " successful cycles, " << kills << " kills (" << killsAfterWrites
              << " right after a write), " << mixed << " left keys of two lookups" << std::endl;
}

}  // namespace
}  // namespace tobrel::soak
