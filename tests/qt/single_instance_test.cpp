#include "platform/qt/single_instance.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>

namespace tobrel {
namespace {

using Outcome = SingleInstance::Outcome;

// Each "instance" gets a connection of its own, as two processes would: one connection that
// asks twice is told it already owns the name.
QDBusConnection newSessionConnection(const QString& name) {
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
}

TEST(SingleInstanceTest, TheSecondInstanceFindsTheNameTaken) {
    QDBusConnection first = newSessionConnection("first");
    QDBusConnection second = newSessionConnection("second");
    ASSERT_TRUE(first.isConnected()) << "needs the private session bus of run-in-session.sh";
    {
        SingleInstance running(first);
        EXPECT_EQ(running.outcome(), Outcome::owned);
        EXPECT_EQ(first.interface()->serviceOwner("org.tobrel.Tobrel").value(),
                  first.baseService());

        SingleInstance another(second);
        EXPECT_EQ(another.outcome(), Outcome::anotherInstanceRuns);
        EXPECT_EQ(first.interface()->serviceOwner("org.tobrel.Tobrel").value(), first.baseService())
            << "the second instance must not take over";
    }
    // The name goes with its owner, so a later start is the one instance again.
    SingleInstance later(second);
    EXPECT_EQ(later.outcome(), Outcome::owned);
    QDBusConnection::disconnectFromBus("first");
    QDBusConnection::disconnectFromBus("second");
}

TEST(SingleInstanceTest, TheDefaultIsTheSessionBus) {
    SingleInstance running;
    EXPECT_EQ(running.outcome(), Outcome::owned);
    QDBusConnection other = newSessionConnection("other");
    EXPECT_EQ(SingleInstance(other).outcome(), Outcome::anotherInstanceRuns);
    QDBusConnection::disconnectFromBus("other");
}

// A program of another name holding the name keeps Tobrel out; the outcome names it so that the
// user can be told.
TEST(SingleInstanceTest, TellsAnotherProgramHoldingTheNameFromAnInstance) {
    QProcess holder;
    holder.start(QStringLiteral(TOBREL_NAME_HOLDER), {QStringLiteral("org.tobrel.Tobrel")});
    ASSERT_TRUE(holder.waitForReadyRead(10000)) << holder.readAllStandardError().toStdString();
    ASSERT_EQ(holder.readAllStandardOutput().trimmed(), "ready");
    {
        const SingleInstance blocked;
        EXPECT_EQ(blocked.outcome(), Outcome::otherProgramHolds);
        EXPECT_EQ(blocked.ownerProgram(), QStringLiteral("tobrel_name_holder"));
    }
    holder.kill();
    holder.waitForFinished();
}

TEST(SingleInstanceTest, WithoutABusTheOutcomeSaysSo) {
    QDBusConnection none =
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), "none");
    ASSERT_FALSE(none.isConnected());
    EXPECT_EQ(SingleInstance(none).outcome(), Outcome::noBus);
    QDBusConnection::disconnectFromBus("none");
}

}  // namespace
}  // namespace tobrel
