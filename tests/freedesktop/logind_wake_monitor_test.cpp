// The wake watcher against a stand-in system bus (test_main.cpp) where the test itself plays
// logind: it owns org.freedesktop.login1 and sends PrepareForSleep.

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QEventLoop>
#include <QTimer>
#include <memory>

#include "app/refresh_trigger.h"
#include "platform/freedesktop/logind_wake_monitor.h"
#include "platform/qt/qt_main_thread.h"
#include "tests/support/event_loop.h"

namespace tobrel {
namespace {

using namespace std::chrono_literals;

const QString kLogind = QStringLiteral("org.freedesktop.login1");

// One connection of its own to the stand-in system bus, optionally owning logind's name.
class Peer {
  public:
    explicit Peer(const QString& connectionName, bool ownsLogind) : name(connectionName) {
        bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(
            QString::fromLocal8Bit(qgetenv("DBUS_SYSTEM_BUS_ADDRESS")), name));
        if (ownsLogind) {
            owns = bus->registerService(kLogind);
        }
    }
    ~Peer() {
        bus.reset();
        QDBusConnection::disconnectFromBus(name);
    }

    void releaseName() { bus->unregisterService(kLogind); }

    void prepareForSleep(bool sleeping) {
        QDBusMessage signal = QDBusMessage::createSignal(
            QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"));
        signal << sleeping;
        bus->send(signal);
    }

    bool owns = false;

  private:
    QString name;
    std::unique_ptr<QDBusConnection> bus;
};

class LogindWakeMonitorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(QDBusConnection::systemBus().isConnected()) << "no stand-in system bus";
        monitor = std::make_unique<LogindWakeMonitor>([this] { ++wakes; });
        ASSERT_TRUE(monitor->isWatching());
    }

    // Whether one wake arrives within a generous deadline after the peer's signal.
    bool wakeArrives(Peer& peer) {
        const int before = wakes;
        peer.prepareForSleep(false);
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (wakes > before) {
                loop.quit();
            }
        });
        poll.start(10ms);
        QTimer::singleShot(5s, &loop, &QEventLoop::quit);
        loop.exec();
        return wakes == before + 1;
    }

    // Wakes caused by `sender`'s signal: a wake from `owner` follows it as a marker, and a
    // little time after the marker gives a stray one the chance to show.
    int wakesFrom(Peer& sender, bool sleeping, Peer& owner) {
        const int before = wakes;
        sender.prepareForSleep(sleeping);
        if (!wakeArrives(owner)) {
            ADD_FAILURE() << "the owner's wake did not arrive";
        }
        tobrel::test::runFor(200ms);
        return wakes - before - 1;
    }

    std::unique_ptr<LogindWakeMonitor> monitor;
    int wakes = 0;
};

TEST_F(LogindWakeMonitorTest, OnlyTheWakeFromLogindCounts) {
    Peer logind(QStringLiteral("logind"), true);
    Peer impostor(QStringLiteral("impostor"), false);
    ASSERT_TRUE(logind.owns);
    EXPECT_TRUE(wakeArrives(logind));
    EXPECT_EQ(wakesFrom(logind, true, logind), 0) << "going to sleep is no wake";
    EXPECT_EQ(wakesFrom(impostor, false, logind), 0) << "a signal from another connection counted";
    EXPECT_TRUE(wakeArrives(logind));
}

TEST_F(LogindWakeMonitorTest, FollowsLogindWhenItStartsLaterOrRestarts) {
    // The monitor was made before anyone owned the name.
    Peer first(QStringLiteral("logind-first"), true);
    ASSERT_TRUE(first.owns);
    EXPECT_TRUE(wakeArrives(first));

    first.releaseName();
    Peer second(QStringLiteral("logind-second"), true);
    ASSERT_TRUE(second.owns);
    EXPECT_TRUE(wakeArrives(second));
    EXPECT_EQ(wakesFrom(first, false, second), 0) << "the former owner still counted";
}

// logind is trusted, not believed to be sparing: a storm of wakes from the owner itself is
// reported wake for wake, and the trigger the program puts behind it makes one refresh of it.
TEST_F(LogindWakeMonitorTest, AStormOfWakesGivesOneRefreshBehindTheTrigger) {
    Peer logind(QStringLiteral("logind-storm"), true);
    ASSERT_TRUE(logind.owns);
    QtMainThread mainThread;
    int refreshes = 0;
    RefreshTrigger trigger(mainThread, [&] {
        ++refreshes;
        return true;
    });
    LogindWakeMonitor stormed([&] { trigger.changed(); });
    ASSERT_TRUE(stormed.isWatching());
    const int before = wakes;
    for (int index = 0; index < 10000; ++index) {
        logind.prepareForSleep(false);
    }
    EXPECT_TRUE(tobrel::test::waitUntil([&] { return wakes - before == 10000; }, 30s))
        << wakes - before << " of 10000 wakes reported";
    EXPECT_TRUE(tobrel::test::waitUntil([&] { return refreshes > 0; }, 3s));
    tobrel::test::runFor(1500ms);
    EXPECT_EQ(refreshes, 1);
}

TEST(LogindWakeMonitorWithoutBus, WatchesNothingAndSaysNothing) {
    const QDBusConnection none = QDBusConnection::connectToBus(
        QStringLiteral("unix:path=/nonexistent/tobrel/system_bus_socket"),
        QStringLiteral("no-system-bus"));
    LogindWakeMonitor monitor([] { ADD_FAILURE() << "woke without a bus"; }, none);
    EXPECT_FALSE(monitor.isWatching());
    QDBusConnection::disconnectFromBus(QStringLiteral("no-system-bus"));
}

}  // namespace
}  // namespace tobrel
