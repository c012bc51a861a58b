// BusThreadObject on a private session bus: what its reader answers without the main loop, what
// reaches the owner on the main thread, and what a sender over its budget is told.

#include "platform/dbus/bus_thread_object.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QThread>
#include <atomic>
#include <thread>
#include <vector>

#include "tests/support/event_loop.h"

namespace tobrel {
namespace {

using namespace std::chrono_literals;

const QString path = QStringLiteral("/Test");
const QString interface = QStringLiteral("org.tobrel.Test");

// Answers Click on the main thread and records where and what it was asked.
class FakeOwner final : public QDBusVirtualObject {
  public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        members.push_back(message.member());
        onMainThread = onMainThread && QThread::currentThread() == thread();
        if (message.member() != QLatin1String("Click")) {
            return false;
        }
        connection.send(message.createReply(QStringLiteral("clicked")));
        return true;
    }

    std::vector<QString> members;
    bool onMainThread = true;
};

// Answers Read with `value`, from whichever thread it runs on.
BusThreadObject::Reader readerAnswering(QString value, std::atomic<int>* offMainThread) {
    QThread* main = QThread::currentThread();
    return [value, offMainThread, main](const QDBusMessage& call) -> std::optional<QDBusMessage> {
        if (call.member() != QLatin1String("Read")) {
            return std::nullopt;
        }
        if (QThread::currentThread() != main) {
            ++*offMainThread;
        }
        return call.createReply(value);
    };
}

QDBusMessage callOf(const QString& member) {
    return QDBusMessage::createMethodCall(QDBusConnection::sessionBus().baseService(), path,
                                          interface, member);
}

class BusThreadObjectTest : public testing::Test {
  protected:
    QDBusConnection client =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("client"));
    FakeOwner owner;
    std::atomic<int> offMainThread{0};

    ~BusThreadObjectTest() override {
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    }

    // A call made and waited for on a thread of its own, with the main loop left still.
    QDBusMessage callWhileTheMainLoopWaits(const QString& member) {
        QDBusMessage reply;
        std::thread caller([&] { reply = client.call(callOf(member), QDBus::Block, 5000); });
        caller.join();
        return reply;
    }

    QDBusMessage callTurningTheLoop(const QString& member, int timeoutMs = 5000) {
        QDBusPendingCall pending = client.asyncCall(callOf(member), timeoutMs);
        test::waitUntil([&] { return pending.isFinished(); }, 10s);
        return pending.reply();
    }
};

TEST_F(BusThreadObjectTest, ReadsAreAnsweredWhileTheMainLoopWaits) {
    BusThreadObject object(QDBusConnection::sessionBus(), path, owner);
    ASSERT_TRUE(object.isExported());
    ASSERT_TRUE(object.servesOnBusThread());
    object.setReader(readerAnswering(QStringLiteral("one"), &offMainThread));
    // QtDBus holds back what a new connection receives until the main loop has turned once, so
    // that objects can be registered first; the program's loop has turned long before a panel
    // calls.
    test::runFor(50ms);
    for (int i = 0; i < 5; ++i) {
        const QDBusMessage reply = callWhileTheMainLoopWaits(QStringLiteral("Read"));
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        EXPECT_EQ(reply.arguments().value(0).toString(), "one");
    }
    EXPECT_EQ(offMainThread, 5);
    EXPECT_TRUE(owner.members.empty());

    // A new picture answers the very next read.
    object.setReader(readerAnswering(QStringLiteral("two"), &offMainThread));
    EXPECT_EQ(callWhileTheMainLoopWaits(QStringLiteral("Read")).arguments().value(0).toString(),
              "two");
}

TEST_F(BusThreadObjectTest, WhatTheReaderLeavesReachesTheOwnerOnTheMainThreadInOrder) {
    BusThreadObject object(QDBusConnection::sessionBus(), path, owner);
    object.setReader(readerAnswering(QStringLiteral("one"), &offMainThread));
    EXPECT_EQ(callTurningTheLoop(QStringLiteral("Click")).arguments().value(0).toString(),
              "clicked");
    // Without a reader every call goes to the owner; what it does not know is an unknown method.
    object.dropReader();
    const QDBusMessage read = callTurningTheLoop(QStringLiteral("Read"));
    EXPECT_EQ(read.errorName(), "org.freedesktop.DBus.Error.UnknownMethod");
    EXPECT_EQ(owner.members, (std::vector<QString>{"Click", "Read"}));
    EXPECT_TRUE(owner.onMainThread);
}

TEST_F(BusThreadObjectTest, ASenderOverItsBudgetIsRefusedThenIgnoredWhileOthersAreServed) {
    BusThreadObject::Options options;
    options.budget = {4, 0.001, 2, 0.001};
    std::atomic<std::size_t> work{0};
    options.noteWork = [&](std::size_t units) { work += units; };
    BusThreadObject object(QDBusConnection::sessionBus(), path, owner, options);
    object.setReader(readerAnswering(QStringLiteral("one"), &offMainThread));
    std::vector<QDBusPendingCall> flood;
    for (int i = 0; i < 10; ++i) {
        flood.push_back(client.asyncCall(callOf(QStringLiteral("Read")), 1500));
    }
    test::waitUntil(
        [&] {
            return std::all_of(flood.begin(), flood.end(),
                               [](const QDBusPendingCall& call) { return call.isFinished(); });
        },
        10s);
    int served = 0;
    int refused = 0;
    int unanswered = 0;
    for (const QDBusPendingCall& call : flood) {
        const QDBusMessage reply = call.reply();
        served += reply.type() == QDBusMessage::ReplyMessage ? 1 : 0;
        refused += reply.errorName() == "org.freedesktop.DBus.Error.LimitsExceeded" ? 1 : 0;
        unanswered += reply.errorName() == "org.freedesktop.DBus.Error.NoReply" ? 1 : 0;
    }
    EXPECT_EQ(served, 4);
    EXPECT_EQ(refused, 2);
    EXPECT_EQ(unanswered, 4);
    EXPECT_EQ(work, 10u) << "every call counts for the heap policy, served or not";

    // The panel, on its own connection, still has its whole budget.
    const QDBusMessage panel = QDBusConnection::sessionBus().call(
        QDBusMessage::createMethodCall(QDBusConnection::sessionBus().baseService(), path, interface,
                                       QStringLiteral("Read")),
        QDBus::BlockWithGui, 5000);
    EXPECT_EQ(panel.type(), QDBusMessage::ReplyMessage) << panel.errorMessage().toStdString();
}

TEST_F(BusThreadObjectTest, IntrospectionIsWhatTheOwnerSet) {
    BusThreadObject object(QDBusConnection::sessionBus(), path, owner);
    object.setIntrospection(QStringLiteral("  <interface name=\"org.tobrel.Test\"/>\n"));
    QDBusMessage introspect = QDBusMessage::createMethodCall(
        QDBusConnection::sessionBus().baseService(), path,
        QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
    QDBusPendingCall pending = client.asyncCall(introspect, 5000);
    test::waitUntil([&] { return pending.isFinished(); }, 10s);
    EXPECT_TRUE(pending.reply().arguments().value(0).toString().contains(
        QStringLiteral("<interface name=\"org.tobrel.Test\"/>")));
}

// Destroyed with calls still on their way to it: neither a crash nor a hang, and the path is
// free again at once.
TEST_F(BusThreadObjectTest, GoesAwayWithCallsOnTheirWay) {
    for (int round = 0; round < 20; ++round) {
        auto object = std::make_unique<BusThreadObject>(QDBusConnection::sessionBus(), path, owner);
        ASSERT_TRUE(object->isExported()) << "round " << round;
        object->setReader(readerAnswering(QStringLiteral("one"), &offMainThread));
        for (int i = 0; i < 50; ++i) {
            client.asyncCall(callOf(i % 2 == 0 ? QStringLiteral("Read") : QStringLiteral("Click")));
        }
        object.reset();
    }
    // The calls still on their way reach whatever is at the path when they arrive, within the
    // budget of their sender; another sender is answered by the new object.
    BusThreadObject last(QDBusConnection::sessionBus(), path, owner);
    last.setReader(readerAnswering(QStringLiteral("last"), &offMainThread));
    QDBusConnection other =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("other"));
    QDBusPendingCall pending = other.asyncCall(callOf(QStringLiteral("Read")), 5000);
    test::waitUntil([&] { return pending.isFinished(); }, 10s);
    EXPECT_EQ(pending.reply().arguments().value(0).toString(), "last")
        << pending.reply().errorMessage().toStdString();
    QDBusConnection::disconnectFromBus(QStringLiteral("other"));
}

}  // namespace
}  // namespace tobrel
