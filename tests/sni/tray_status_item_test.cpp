/*
 * Checks how the tray item finds, loses and regains its place with a StatusNotifierWatcher, and
 * what it tells on stderr on the way. The tests start a TestHost in the role wanted (accepting,
 * refusing, dropping or silent), build the item and wait for its state to change, since
 * registration goes over D-Bus and is answered later. Where messages are checked, the capture of
 * stderr has to begin before the step that causes them and end after the wait, or lines are
 * missed. Destroying a host takes its watcher off the bus, which is how a panel that quits is
 * played.
 */
#include "platform/sni/tray_status_item.h"

#include <gtest/gtest.h>

#include <memory>

#include <QDBusConnectionInterface>

#include "platform/qt/qt_diagnostics.h"
#include "sample_menu.h"
#include "test_host.h"
#include "tests/support/log_rules.h"

namespace tobrel {
namespace {

using test::sampleMenu;
using test::TestHost;

// These run on a display without any tray, so only a watcher can give the item a place.
class TrayStatusItemTest : public testing::Test {
  protected:
    // Waits until the watcher lists the item under its service name, which is read afresh on each
    // try. item must be set before the call; false means the wait ran out.
    bool registeredWith(TestHost& host) {
        return test::waitUntil([&] {
            return host.registeredItems().contains(item->statusNotifierItem().serviceName());
        });
    }

    TitleIconCache icons{QString()};
    QtDiagnostics diagnostics{false};
    // Declared last, so it is destroyed before the icons and diagnostics above.
    std::unique_ptr<TrayStatusItem> item;
};

// The menu and title are handed over while there is no tray and must outlast that: the panel that
// starts later is asked for both.
TEST_F(TrayStatusItemTest, WithoutAnyTrayHasNoButtonUntilAWatcherAppears) {
    testing::internal::CaptureStderr();
    item = std::make_unique<TrayStatusItem>(icons, TrayStatusItem::Options{}, diagnostics);
    test::install(*item, sampleMenu());
    item->setTitle(test::titleOf("🇩🇪", "\u200923"));
    const std::string told = testing::internal::GetCapturedStderr();

    EXPECT_FALSE(item->hasButton());
    EXPECT_EQ(item->presentation(), TrayStatusItem::Presentation::none);
    EXPECT_NE(told.find("tobrel:"), std::string::npos) << told;
    // Counting newlines proves a single message, not one for each setter called without a tray.
    EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;

    // A panel starts late: the item registers and shows what it was last given.
    TestHost host(QStringLiteral("panel"));
    ASSERT_TRUE(host.startWatcher());
    ASSERT_TRUE(registeredWith(host));
    EXPECT_TRUE(item->hasButton());
    EXPECT_EQ(item->presentation(), TrayStatusItem::Presentation::statusNotifier);
    const QString service = item->statusNotifierItem().serviceName();
    EXPECT_EQ(host.toolTip(service).title, QString::fromUtf8("🇩🇪\u200923"));
    // Counts the top level of sampleMenu; an entry added there changes the 9.
    EXPECT_EQ(host.layout(service).second.children.size(), 9);
}

TEST_F(TrayStatusItemTest, RegistersAgainWithARestartedWatcher) {
    // Held by pointer so that reset() can take the watcher off the bus in mid-test.
    auto first = std::make_unique<TestHost>(QStringLiteral("panel1"));
    ASSERT_TRUE(first->startWatcher());
    item = std::make_unique<TrayStatusItem>(icons, TrayStatusItem::Options{}, diagnostics);
    ASSERT_TRUE(registeredWith(*first));

    testing::internal::CaptureStderr();
    first.reset();
    ASSERT_TRUE(test::waitUntil([&] { return !item->hasButton(); }));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("tobrel:"), std::string::npos);

    // The button is known to be gone here, so this is the slow restart; the quick one below has no
    // such wait.
    auto second = std::make_unique<TestHost>(QStringLiteral("panel2"));
    ASSERT_TRUE(second->startWatcher());
    ASSERT_TRUE(registeredWith(*second));
    EXPECT_TRUE(item->hasButton());

    // A restart so quick that the new watcher is up before the item hears the old one left.
    second.reset();
    TestHost third(QStringLiteral("panel3"));
    ASSERT_TRUE(third.startWatcher());
    ASSERT_TRUE(registeredWith(third));
    // Gives a late notice about the old watcher time to arrive; it must not take away the button
    // won from the new one.
    test::settle();
    EXPECT_TRUE(item->hasButton());
    // Asks the bus itself, where a name left over from an earlier registration would still show
    // beside the current one.
    const QStringList items =
        third.connection().interface()->registeredServiceNames().value().filter(
            QStringLiteral("org.kde.StatusNotifierItem-"));
    EXPECT_EQ(items, QStringList{item->statusNotifierItem().serviceName()});
}

TEST_F(TrayStatusItemTest, StaysWithoutButtonWhenTheWatcherRefusesAndTriesTheNextOne) {
    auto refusing = std::make_unique<TestHost>(QStringLiteral("panel1"));
    // The argument makes the watcher answer a registration with an error.
    ASSERT_TRUE(refusing->startWatcher(true));
    testing::internal::CaptureStderr();
    item = std::make_unique<TrayStatusItem>(icons, TrayStatusItem::Options{}, diagnostics);
    test::install(*item, sampleMenu());
    // Waiting for the call first ties the missing button to the refusal.
    ASSERT_TRUE(test::waitUntil([&] { return refusing->registrationCalls() == 1; }));
    ASSERT_TRUE(test::waitUntil([&] { return !item->hasButton(); }));
    // Said as it happened: a watcher exists and refused, with its reason.
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
    EXPECT_NE(told.find("отказал"), std::string::npos) << told;
    EXPECT_NE(told.find("org.freedesktop.DBus.Error.AccessDenied: refused"), std::string::npos)
        << told;
    // That text belongs to the state with no watcher at all, which is not the case here.
    EXPECT_EQ(told.find("ни StatusNotifierWatcher"), std::string::npos) << told;
    const QStringList names =
        refusing->connection().interface()->registeredServiceNames().value().filter(
            QStringLiteral("org.kde.StatusNotifierItem-"));
    EXPECT_EQ(names.size(), 1) << "no item of Qt's own beside ours";

    refusing.reset();
    TestHost accepting(QStringLiteral("panel2"));
    ASSERT_TRUE(accepting.startWatcher());
    ASSERT_TRUE(registeredWith(accepting));
    EXPECT_TRUE(item->hasButton());
}

// A watcher that loses the item while both stay on the bus (a shell restarting with the item
// already there) gets it again; one that always drops it is not asked for ever.
TEST_F(TrayStatusItemTest, RegistersAgainWhenTheWatcherDropsTheItem) {
    {
        // The block ends the host's life, so the wait after it sees the watcher leave.
        TestHost host(QStringLiteral("panel1"));
        ASSERT_TRUE(host.startWatcher(TestHost::Watcher::droppingFirst));
        item = std::make_unique<TrayStatusItem>(icons, TrayStatusItem::Options{}, diagnostics);
        test::install(*item, sampleMenu());
        // The first registration is dropped and the second kept, which makes two calls.
        ASSERT_TRUE(test::waitUntil([&] { return host.registrationCalls() == 2; }));
        ASSERT_TRUE(registeredWith(host));
        test::settle();
        EXPECT_EQ(host.registrationCalls(), 2);
        EXPECT_TRUE(item->hasButton());
    }
    ASSERT_TRUE(test::waitUntil([&] { return !item->hasButton(); }));

    testing::internal::CaptureStderr();
    TestHost dropping(QStringLiteral("panel2"));
    ASSERT_TRUE(dropping.startWatcher(TestHost::Watcher::dropping));
    ASSERT_TRUE(test::waitUntil([&] { return !item->hasButton(); }));
    test::settle();
    const std::string told = testing::internal::GetCapturedStderr();
    // One first registration plus the renewed ones: with a maximum of 3 that is 4 calls. The
    // renewal spent on the earlier host is not counted against this one.
    EXPECT_EQ(dropping.registrationCalls(), 1 + TrayStatusItem::maxRegainAttempts);
    EXPECT_TRUE(dropping.registeredItems().isEmpty());
    EXPECT_NE(told.find("снова убрал значок"), std::string::npos) << told;
}

TEST_F(TrayStatusItemTest, PutsExactlyOneItemOnTheBus) {
    TestHost host(QStringLiteral("panel"));
    ASSERT_TRUE(host.startWatcher());
    item = std::make_unique<TrayStatusItem>(icons, TrayStatusItem::Options{}, diagnostics);
    item->setTitle(test::titleOf("🇩🇪", " 🟢"));
    test::install(*item, sampleMenu());
    ASSERT_TRUE(registeredWith(host));
    // A fixed half second, as there is no event to wait for when nothing more should appear.
    test::settle(std::chrono::milliseconds(500));

    EXPECT_EQ(host.registeredItems().size(), 1);
    // A name can be on the bus without being registered with the watcher, so both lists are
    // checked.
    const QStringList names = host.connection().interface()->registeredServiceNames().value();
    const QStringList items = names.filter(QStringLiteral("org.kde.StatusNotifierItem-"));
    EXPECT_EQ(items, QStringList{item->statusNotifierItem().serviceName()});
}

TEST_F(TrayStatusItemTest, SaysWhenTheWatcherDoesNotAnswer) {
    TestHost silent(QStringLiteral("panel"));
    ASSERT_TRUE(silent.startWatcher(TestHost::Watcher::silent));
    testing::internal::CaptureStderr();
    // The 300 ms timeout spares the test from waiting out the default one.
    item = std::make_unique<TrayStatusItem>(
        icons, TrayStatusItem::Options{.registrationTimeout = std::chrono::milliseconds(300)},
        diagnostics);
    ASSERT_TRUE(test::waitUntil([&] { return silent.registrationCalls() == 1; }));
    ASSERT_TRUE(test::waitUntil([&] { return !item->hasButton(); }));
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
    EXPECT_NE(told.find("не ответил"), std::string::npos) << told;
}

// A watcher that comes and goes again and again must not fill the log: each state is said when
// it is new, and a line said in the last minute is not said again. Details included: the
// registration is one.
TEST_F(TrayStatusItemTest, SaysEachStateOnceWhileTheWatcherFlaps) {
    QtDiagnostics verbose(true);
    testing::internal::CaptureStderr();
    item = std::make_unique<TrayStatusItem>(icons, TrayStatusItem::Options{}, verbose);
    // Each round brings one arrival and one departure, 100 changes in all, against the two lines
    // allowed below.
    for (int i = 0; i < 50; ++i) {
        TestHost host(QStringLiteral("panel%1").arg(i));
        ASSERT_TRUE(host.startWatcher());
        ASSERT_TRUE(registeredWith(host)) << i;
        ASSERT_TRUE(test::waitUntil([&] { return item->hasButton(); }));
    }
    ASSERT_TRUE(test::waitUntil([&] { return !item->hasButton(); }));
    test::settle();
    const std::string told = testing::internal::GetCapturedStderr();
    // One line for having no tray and one for the registration. This counts on the loop taking
    // less than the minute after which a line may be said again.
    EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 2) << told;
    EXPECT_NE(told.find("зарегистрирован"), std::string::npos) << told;
    EXPECT_NE(told.find("ни StatusNotifierWatcher, ни XEmbed"), std::string::npos) << told;
}

class TrayDiagnosticsTest : public TrayStatusItemTest,
                            public testing::WithParamInterface<test::LogRulesCase> {};

// Each drop is noted, the ones the item comes back from too, only under tobrel.tray.
TEST_P(TrayDiagnosticsTest, NotesEachDropOnlyWhenItsCategoryIsOn) {
    // Set before the item exists, so that its first drop already falls under these rules.
    const test::ScopedLogRules rules(GetParam().rules);
    TestHost dropping(QStringLiteral("panel"));
    ASSERT_TRUE(dropping.startWatcher(TestHost::Watcher::dropping));
    testing::internal::CaptureStderr();
    item = std::make_unique<TrayStatusItem>(icons, TrayStatusItem::Options{}, diagnostics);
    test::install(*item, sampleMenu());
    ASSERT_TRUE(test::waitUntil(
        [&] { return dropping.registrationCalls() == 1 + TrayStatusItem::maxRegainAttempts; }));
    ASSERT_TRUE(test::waitUntil([&] { return !item->hasButton(); }));
    const std::string told = testing::internal::GetCapturedStderr();
    // The prefix carries the category, so messages of another origin are not counted.
    const std::string noted = "tobrel: tobrel.tray: StatusNotifierWatcher (";
    std::size_t lines = 0;
    for (std::size_t at = told.find(noted); at != std::string::npos;
         at = told.find(noted, at + 1)) {
        ++lines;
    }
    // With notes on and a maximum of 3 there are 4 drops: three followed by another registration,
    // the last by giving up. With notes off the count must be 0.
    EXPECT_EQ(lines, GetParam().notes ? 1 + TrayStatusItem::maxRegainAttempts : 0) << told;
    // Compares two bools, so the text must be there with notes on and absent with them off.
    EXPECT_EQ(told.find("registering it again, 3 of 3") != std::string::npos, GetParam().notes)
        << told;
    EXPECT_EQ(told.find("it is not registered again") != std::string::npos, GetParam().notes)
        << told;
}

// The printed form of a case becomes part of the test name, so it must be unique and hold just
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rules, TrayDiagnosticsTest,
                         testing::ValuesIn(test::logRulesCases(QStringLiteral("tobrel.tray"))),
                         testing::PrintToStringParamName());

}  // namespace
}  // namespace tobrel
