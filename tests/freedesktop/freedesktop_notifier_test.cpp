// The notifier against a notification daemon on the private session bus.

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <string>
#include <thread>

#include "platform/freedesktop/freedesktop_notifier.h"
#include "platform/qt/qt_diagnostics.h"
#include "tests/freedesktop/notification_daemon.h"
#include "tests/support/event_loop.h"
#include "tests/support/log_rules.h"

namespace tobrel {
namespace {

using namespace std::chrono_literals;
using test::NotificationDaemon;

const std::string kHeadline = "Страна изменилась";
const std::string kGermanFlag = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";
const std::string kDutchFlag = "\xF0\x9F\x87\xB3\xF0\x9F\x87\xB1";

using test::waitUntil;

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

class FreedesktopNotifierTest : public ::testing::Test {
  protected:
    void TearDown() override { daemon.stop(); }

    NotificationDaemon daemon;
};

TEST_F(FreedesktopNotifierTest, EachNotificationReplacesOurPreviousOne) {
    ASSERT_TRUE(daemon.start());
    FreedesktopNotifier notifier;
    const std::string bodies[] = {"Germany \u2192 Netherlands, IP: 198.51.100.2",
                                  "Netherlands \u2192 Germany, IP: 192.0.2.1",
                                  "Germany \u2192 Netherlands, IP: 198.51.100.3"};
    for (std::size_t index = 0; index < 3; ++index) {
        notifier.notify(kHeadline, bodies[index], index % 2 == 0 ? kDutchFlag : kGermanFlag);
        ASSERT_TRUE(waitUntil([&] { return daemon.calls.size() == index + 1; }));
    }
    const auto& calls = daemon.calls;
    EXPECT_EQ(calls[0].replacesId, 0u);
    EXPECT_EQ(calls[1].replacesId, calls[0].givenId);
    EXPECT_EQ(calls[2].replacesId, calls[0].givenId);
    for (std::size_t index = 0; index < 3; ++index) {
        const auto& call = calls[index];
        EXPECT_EQ(call.appName, QStringLiteral("Tobrel"));
        EXPECT_EQ(call.summary, q(kHeadline));
        EXPECT_EQ(call.body, q(bodies[index]));
        EXPECT_TRUE(call.actions.isEmpty());
        EXPECT_EQ(call.expireTimeout, -1);
        EXPECT_EQ(call.hints.value(QStringLiteral("desktop-entry")).toString(),
                  QStringLiteral("tobrel"));
        ASSERT_TRUE(call.hasImage) << "no image-data hint of type (iiibiiay)";
        EXPECT_EQ(call.image.width, 48);
        EXPECT_EQ(call.image.height, 48);
        EXPECT_TRUE(call.image.hasAlpha);
        EXPECT_EQ(call.image.bitsPerSample, 8);
        EXPECT_EQ(call.image.channels, 4);
        EXPECT_GE(call.image.rowStride, 48 * 4);
        EXPECT_EQ(call.image.data.size(), call.image.rowStride * 48);
        // The flag covers a good part of the square; an empty picture means no glyph was drawn.
        EXPECT_GT(call.image.opaquePixels, 48 * 48 / 4);
    }
    EXPECT_NE(calls[0].image.data, calls[1].image.data) << "both flags drew the same picture";
}

TEST_F(FreedesktopNotifierTest, NotificationsSentInARowWaitForTheIdAndOnlyTheNewestGoes) {
    ASSERT_TRUE(daemon.start());
    FreedesktopNotifier notifier;
    notifier.notify(kHeadline, "first", kDutchFlag);
    notifier.notify(kHeadline, "second", kGermanFlag);
    notifier.notify(kHeadline, "third", kDutchFlag);
    ASSERT_TRUE(waitUntil([&] { return daemon.calls.size() == 2; }));
    tobrel::test::runFor(300ms);
    ASSERT_EQ(daemon.calls.size(), 2u);
    EXPECT_EQ(daemon.calls[0].body, QStringLiteral("first"));
    EXPECT_EQ(daemon.calls[1].body, QStringLiteral("third"));
    EXPECT_EQ(daemon.calls[1].replacesId, daemon.calls[0].givenId);
}

// A daemon that draws markup gets the body with every markup character as an entity, so a
// country name cannot bold, link or load an image; one that draws plain text gets it as it is.
TEST_F(FreedesktopNotifierTest, EscapesTheBodyForADaemonThatReadsMarkup) {
    const std::string body =
        R"(<b>Germany</b> → <a href="https://x.test/">N</a> <img src="file:///etc/passwd"/> & 'q')";
    ASSERT_TRUE(daemon.start());
    FreedesktopNotifier notifier;
    notifier.notify(kHeadline, body, kDutchFlag);
    ASSERT_TRUE(waitUntil([&] { return daemon.calls.size() == 1; }));
    EXPECT_EQ(daemon.calls[0].body, q(body));

    daemon.capabilities = {QStringLiteral("body"), QStringLiteral("body-markup")};
    notifier.notify(kHeadline, body, kGermanFlag);
    ASSERT_TRUE(waitUntil([&] { return daemon.calls.size() == 2; }));
    EXPECT_EQ(daemon.calls[1].body,
              QStringLiteral("&lt;b&gt;Germany&lt;/b&gt; → &lt;a href=&quot;https://x.test/&quot;"
                             "&gt;N&lt;/a&gt; &lt;img src=&quot;file:///etc/passwd&quot;/&gt; "
                             "&amp; &apos;q&apos;"));
    EXPECT_EQ(daemon.capabilityQueries, 2) << "the daemon may have changed between the two";
}

// In builds with assertions an adapter stops at a call off the application's thread.
TEST(FreedesktopNotifierDeathTest, ACallOffTheMainThreadStopsTheProgram) {
#ifdef NDEBUG
    GTEST_SKIP() << "assertions are compiled out of this build";
#else
    // Not re-run from the start: that would start a second stand-in system bus, which outlives
    // the dying process and keeps its output open. The assertion comes before any D-Bus call.
    GTEST_FLAG_SET(death_test_style, "fast");
    FreedesktopNotifier notifier;
    EXPECT_DEATH(std::thread([&] { notifier.notify(kHeadline, "x", kDutchFlag); }).join(),
                 "onQtMainThread");
#endif
}

std::vector<QString> logged;
void recordMessage(QtMsgType, const QMessageLogContext&, const QString& text) {
    logged.push_back(text);
}

TEST_F(FreedesktopNotifierTest, WithoutADaemonNothingIsStartedOrPrinted) {
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    const QString name = QStringLiteral("org.freedesktop.Notifications");
    // Make the name activatable by a stand-in that only leaves a mark, ahead of the installed
    // daemons: a call that allowed activation would start it.
    const QString data = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"));
    ASSERT_FALSE(data.isEmpty()) << "run this inside run-in-session.sh";
    const QString services = data + QStringLiteral("/dbus-1/services");
    const QString mark = data + QStringLiteral("/activated");
    ASSERT_TRUE(QDir().mkpath(services));
    {
        QFile file(services + QStringLiteral("/org.freedesktop.Notifications.service"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("[D-BUS Service]\nName=%1\nExec=/bin/sh -c 'touch %2'\n")
                       .arg(name, mark)
                       .toUtf8());
    }
    const QDBusMessage reload = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ReloadConfig")));
    ASSERT_EQ(reload.type(), QDBusMessage::ReplyMessage) << reload.errorMessage().toStdString();
    ASSERT_TRUE(bus->activatableServiceNames().value().contains(name));

    logged.clear();
    const QtMessageHandler previous = qInstallMessageHandler(recordMessage);
    {
        FreedesktopNotifier notifier;
        notifier.notify(kHeadline, "nobody listens", kDutchFlag);
        tobrel::test::runFor(500ms);
        EXPECT_FALSE(QFile::exists(mark)) << "a daemon was started on our behalf";
        EXPECT_FALSE(bus->isServiceRegistered(name).value());

        // A daemon that comes later gets the next one, as a new notification.
        ASSERT_TRUE(daemon.start());
        notifier.notify(kHeadline, "now someone does", kDutchFlag);
        ASSERT_TRUE(waitUntil([&] { return daemon.calls.size() == 1; }));
        EXPECT_EQ(daemon.calls[0].replacesId, 0u);
        EXPECT_EQ(daemon.calls[0].body, QStringLiteral("now someone does"));
    }
    qInstallMessageHandler(previous);
    EXPECT_TRUE(logged.empty()) << logged.front().toStdString();
}

class NotifierDiagnosticsTest : public FreedesktopNotifierTest,
                                public ::testing::WithParamInterface<test::LogRulesCase> {};

// Without a daemon the call fails; why is noted only under tobrel.notify.
TEST_P(NotifierDiagnosticsTest, NotesAFailedCallOnlyWhenItsCategoryIsOn) {
    const test::ScopedLogRules rules(GetParam().rules);
    QtDiagnostics diagnostics(false);
    FreedesktopNotifier notifier(QDBusConnection::sessionBus(), diagnostics);
    testing::internal::CaptureStderr();
    notifier.notify(kHeadline, "nobody listens", kDutchFlag);
    // A call on the same connection is answered after the bus has refused the one before.
    const QString name = QStringLiteral("org.freedesktop.Notifications");
    ASSERT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(name).value());
    ASSERT_TRUE(daemon.start());
    // Sent only once the first one's answer has been taken in.
    notifier.notify(kHeadline, "now someone does", kDutchFlag);
    ASSERT_TRUE(waitUntil([&] { return daemon.calls.size() == 1; }));
    const std::string told = testing::internal::GetCapturedStderr();
    const std::string line =
        "tobrel: tobrel.notify: Notify: org.freedesktop.DBus.Error.NameHasNoOwner: ";
    EXPECT_EQ(told.find(line) != std::string::npos, GetParam().notes) << told;
    EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), GetParam().notes ? 1 : 0) << told;
}

INSTANTIATE_TEST_SUITE_P(Rules, NotifierDiagnosticsTest,
                         ::testing::ValuesIn(test::logRulesCases(QStringLiteral("tobrel.notify"))),
                         ::testing::PrintToStringParamName());

}  // namespace
}  // namespace tobrel
