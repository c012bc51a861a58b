/*
 * Drives a real QtTrayStatusItem and checks what the user would meet: the rows of its QMenu, the
 * painted icon, the tooltip and the docking with an XEmbed tray. Entries mostly come from
 * sampleMenu() and go in through test::install(), which sends the summary before the menu; the
 * outcome is read back through menu(), icon() and toolTip(). Every test makes its icon cache
 * before the item, so the item is destroyed first. What depends on the event loop is awaited with
 * test::waitUntil() or test::settle(), not checked at once.
 */
#include "platform/sni/qt_tray_status_item.h"

#include <gtest/gtest.h>

#include <thread>

#include <QAction>
#include <QActionGroup>
#include <QKeySequence>
#include <QMenu>
#include <QPainter>
#include <QProcess>

#include "exact_text.h"
#include "sample_menu.h"
#include "test_host.h"
#include "tests/support/test_support.h"

namespace tobrel {
namespace {

using test::ExactText;
using test::sampleMenu;
using test::SampleMenu;

QList<QAction*> rows(QMenu& menu) {
    return menu.actions();
}

// What a QMenu shows for an action text: `&&` is a literal `&`, a lone `&` marks a mnemonic.
QString shownText(const QString& text) {
    // "A&&B &C" comes out as "A&B C": the first `&` sees its twin, adds one `&` and skips the
    // second, while the one before C is dropped.
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&') {
            if (i + 1 < text.size() && text[i + 1] == u'&') {
                shown += u'&';
                ++i;
            }
            // A lone `&` at the very end also lands here, because the bounds test fails before
            // text[i + 1] is read.
            continue;
        }
        shown += text[i];
    }
    return shown;
}

// The QMenu groups exactly the entries the core marks as radio choices, whatever their action.
TEST(QtTrayStatusItemTest, TogglesFollowTheEntrysKindNotItsAction) {
    TitleIconCache icons{QString()};
    QtTrayStatusItem item(icons);
    // The first style keeps its selectStyle action but loses its radio kind, and the refresh row
    // gains the kind while keeping its own action. An item that went by the action would get both
    // wrong.
    std::vector<MenuEntry> menu = sampleMenu();
    std::vector<MenuEntry>& styles = menu[styleRow].submenu;
    styles[0].toggle = MenuToggle::none;
    // sampleMenu() marks style 0 as the current one, so the state is cleared together with the
    // kind.
    styles[0].state = false;
    menu[refreshRow].toggle = MenuToggle::radio;
    item.setMenu(menu);
    const QList<QAction*> choices = rows(item.menu())[styleRow]->menu()->actions();
    EXPECT_FALSE(choices[0]->isCheckable());
    EXPECT_EQ(choices[0]->actionGroup(), nullptr);
    EXPECT_TRUE(choices[1]->isCheckable());
    ASSERT_NE(choices[1]->actionGroup(), nullptr);
    EXPECT_TRUE(choices[1]->actionGroup()->isExclusive());
    QAction* refresh = rows(item.menu())[refreshRow];
    EXPECT_TRUE(refresh->isCheckable());
    EXPECT_NE(refresh->actionGroup(), nullptr);
    QAction* login = rows(item.menu())[loginRow];
    EXPECT_TRUE(login->isCheckable());
    // A checkmark must stay out of an exclusive group: there a click could not switch it off
    // again.
    EXPECT_EQ(login->actionGroup(), nullptr);
}

// In builds with assertions an adapter stops at a call off the application's thread.
TEST(QtTrayStatusItemDeathTest, ACallOffTheMainThreadStopsTheProgram) {
#ifdef NDEBUG
    GTEST_SKIP() << "assertions are compiled out of this build";
#else
    // This style runs the test binary afresh for the dying statement. A plain fork would copy just
    // the calling thread of a process where Qt may have started others.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TitleIconCache icons{QString()};
    QtTrayStatusItem item(icons);
    // join() holds the statement until the thread has made its call, and the pattern must appear
    // in what the dying process writes to stderr.
    EXPECT_DEATH(std::thread([&] { item.setMenu(sampleMenu()); }).join(), "onQtMainThread");
    // The death happened in a child process, so this item is untouched, and the same call from the
    // main thread must pass.
    item.setMenu(sampleMenu());
#endif
}

TEST(QtTrayStatusItemTest, BuildsTheMenuFromTheEntries) {
    TitleIconCache icons{QString()};
    QtTrayStatusItem item(icons);
    // Neither value is the default, so an item that ignored the state of the entries would be
    // caught.
    SampleMenu in;
    in.style = 2;
    in.launchesAtLogin = true;
    test::install(item, sampleMenu(in));

    const QList<QAction*> actions = rows(item.menu());
    // Three text lines, a separator, the style row, refresh, login, another separator and quit
    // make nine. The assertion stops the test before the row indexes below could run past the end.
    ASSERT_EQ(actions.size(), 9);
    EXPECT_FALSE(actions[locationRow]->isEnabled());
    EXPECT_FALSE(actions[addressRow]->isEnabled());
    EXPECT_TRUE(actions[firstSeparatorRow]->isSeparator());
    EXPECT_TRUE(actions[secondSeparatorRow]->isSeparator());
    // The entry carries just the key "r"; the Ctrl modifier is added by the item.
    EXPECT_EQ(actions[refreshRow]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_R));
    EXPECT_EQ(actions[quitRow]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    EXPECT_TRUE(actions[loginRow]->isCheckable());
    EXPECT_TRUE(actions[loginRow]->isChecked());
    EXPECT_FALSE(actions[quitRow]->isCheckable());

    QMenu* styles = actions[styleRow]->menu();
    ASSERT_NE(styles, nullptr);
    EXPECT_EQ(actions[styleRow]->text(), "Индикатор качества");
    ASSERT_EQ(styles->actions().size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(styles->actions()[i]->isCheckable());
        EXPECT_EQ(styles->actions()[i]->isChecked(), i == 2);
        ASSERT_NE(styles->actions()[i]->actionGroup(), nullptr) << "drawn as a radio button";
        EXPECT_TRUE(styles->actions()[i]->actionGroup()->isExclusive());
    }
}

TEST(QtTrayStatusItemTest, RefillsTheSameMenusInPlace) {
    TitleIconCache icons{QString()};
    QtTrayStatusItem item(icons);
    test::install(item, sampleMenu());
    // Kept to compare addresses later: a rebuilt submenu would be another object, and an open one
    // would close.
    QMenu* styles = rows(item.menu())[styleRow]->menu();

    SampleMenu refreshing;
    refreshing.isRefreshing = true;
    // Several rounds, so that a submenu left over by each install would add up.
    for (int i = 0; i < 5; ++i) {
        test::install(item, sampleMenu(refreshing));
    }
    const QList<QAction*> actions = rows(item.menu());
    ASSERT_EQ(actions.size(), 9);
    EXPECT_EQ(actions[styleRow]->menu(), styles);
    EXPECT_EQ(styles->actions().size(), 3);
    EXPECT_EQ(actions[refreshRow]->text(), "Обновление…");
    EXPECT_FALSE(actions[refreshRow]->isEnabled());
    // findChildren() searches the whole object tree below the menu. The submenu in use is not a
    // child of it either, hence zero and not one.
    EXPECT_EQ(item.menu().findChildren<QMenu*>().size(), 0) << "no submenus pile up";
}

TEST(QtTrayStatusItemTest, ChoicesReachTheHandlerOnALaterTurn) {
    TitleIconCache icons{QString()};
    QtTrayStatusItem item(icons);
    std::vector<std::pair<MenuAction, MenuEntry>> choices;
    item.setActionHandler(
        [&](MenuAction action, const MenuEntry& entry) { choices.emplace_back(action, entry); });
    const std::vector<MenuEntry> menu = sampleMenu();
    test::install(item, menu);

    QAction* color = rows(item.menu())[styleRow]->menu()->actions()[1];
    // trigger() emits its signal before it returns, so a handler called directly would already
    // have filled the list by the next line.
    color->trigger();
    EXPECT_TRUE(choices.empty()) << "the triggering action must outlive the handler's rebuild";
    ASSERT_TRUE(test::waitUntil([&] { return choices.size() == 1; }));
    EXPECT_EQ(choices[0].first, MenuAction::selectStyle);
    // The handler gets the full entry as installed, not just its title, so the two are compared as
    // a whole.
    EXPECT_EQ(choices[0].second, menu[styleRow].submenu[1]);

    rows(item.menu())[quitRow]->trigger();
    ASSERT_TRUE(test::waitUntil([&] { return choices.size() == 2; }));
    EXPECT_EQ(choices[1].first, MenuAction::quit);
}

// The menu may be open when a refresh comes (every 15 s): it must stay open, with the same
// rows changed in place.
TEST(QtTrayStatusItemTest, AnOpenMenuStaysOpenAcrossRefreshes) {
    TitleIconCache icons{QString()};
    QtTrayStatusItem item(icons);
    item.setTitle(test::titleOf("🇩🇪", "\u200923"));
    test::install(item, sampleMenu());
    item.show();
    // popup() returns at once, unlike exec(), which would block the test until the menu closed.
    item.menu().popup(QPoint(50, 50));
    ASSERT_TRUE(test::waitUntil([&] { return item.menu().isVisible(); }));
    QMenu* styles = rows(item.menu())[styleRow]->menu();
    styles->popup(QPoint(150, 80));
    ASSERT_TRUE(test::waitUntil([&] { return styles->isVisible(); }));
    // These are pointers: equal lists later mean the same QAction objects in the same order, not
    // merely rows that look alike.
    const QList<QAction*> before = rows(item.menu());
    const QList<QAction*> styleRows = styles->actions();

    SampleMenu refreshing;
    refreshing.isRefreshing = true;
    refreshing.connectionLine = "Нет соединения";
    refreshing.style = 2;
    item.setTitle(test::titleOf("🇩🇪", " 🟢"));
    test::install(item, sampleMenu(refreshing));
    // Gives a deferred close or rebuild the time to happen, so that the checks below do not pass
    // too early.
    test::settle(std::chrono::milliseconds(200));
    EXPECT_TRUE(item.menu().isVisible());
    EXPECT_TRUE(styles->isVisible());
    EXPECT_EQ(rows(item.menu()), before);
    EXPECT_EQ(styles->actions(), styleRows);
    EXPECT_EQ(before[connectionRow]->text(), "Нет соединения");
    EXPECT_EQ(before[refreshRow]->text(), "Обновление…");
    EXPECT_FALSE(before[refreshRow]->isEnabled());
    // The check mark moves from style 0 to style 2 on the existing rows.
    EXPECT_TRUE(styleRows[2]->isChecked());
    EXPECT_FALSE(styleRows[0]->isChecked());
    item.menu().hide();
}

// Global because qInstallMessageHandler() takes a plain function, which cannot capture anything.
// Tests that use it must clear it first.
QStringList warnings;
void recordWarning(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type != QtDebugMsg && type != QtInfoMsg) {
        warnings.append(text);
    }
}

// A tray that restarts and drops the dock request Qt sends it at once (Budgie's, at times):
// the icon asks once more, or it would stay away until the next restart.
TEST(QtTrayStatusItemTest, DocksAgainWhenARestartedTrayDroppedTheFirstRequest) {
    using namespace std::chrono_literals;
    // Collects the tray's output across reads. readAll() removes what it returns, and a word may
    // arrive in two pieces, so the search runs over the whole text and not over the last piece.
    QByteArray said;
    const auto startTray = [&](QProcess& tray, const QStringList& arguments) {
        // Without this the "ready" and "dock" of the first tray would count for the second one.
        said.clear();
        tray.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        tray.start(QStringLiteral(TOBREL_FAKE_XEMBED_TRAY), arguments);
        return test::waitUntil(
            [&] {
                said += tray.readAll();
                return said.contains("ready");
            },
            5s);
    };
    const auto saysSoon = [&](QProcess& tray, const QByteArray& what) {
        return test::waitUntil(
            [&] {
                said += tray.readAll();
                return said.contains(what);
            },
            6s);
    };

    QProcess first;
    ASSERT_TRUE(startTray(first, {}));
    TitleIconCache icons{QString()};
    QtTrayStatusItem item(icons);
    item.setTitle(test::titleOf("🇩🇪", "\u200923"));
    item.show();
    // The item must really be docked before the tray is killed, otherwise the rest would test a
    // first docking and not a repeated one.
    ASSERT_TRUE(saysSoon(first, "dock")) << said.toStdString();
    first.kill();
    // The old tray must be gone before its successor starts.
    first.waitForFinished();

    QProcess restarted;
    ASSERT_TRUE(startTray(restarted, {QStringLiteral("--drop-first")}));
    // Two stages are expected: the new tray reports that it dropped a request, and a later request
    // then docks.
    EXPECT_TRUE(saysSoon(restarted, "dropped")) << "Qt did not dock with the new tray at all";
    EXPECT_TRUE(saysSoon(restarted, "dock")) << said.toStdString();
    restarted.kill();
    restarted.waitForFinished();
}

TEST(QtTrayStatusItemTest, ShowsWithoutAWarningBeforeTheFirstTitle) {
    TitleIconCache icons{QString()};
    QtTrayStatusItem item(icons);
    warnings.clear();
    // The recording handler is in place just around show(), and the previous one comes back before
    // the checks. Qt warns when a tray icon is shown without a picture.
    const QtMessageHandler previous = qInstallMessageHandler(recordWarning);
    item.show();
    qInstallMessageHandler(previous);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString();
    EXPECT_FALSE(item.icon().isNull());
    item.hide();
}

// An XEmbed tray sizes the slot itself (Fluxbox about 18 px, Budgie 24, trayer its height) and
// Qt paints the icon into it: what is painted is our picture of the slot's own size, never the
// next larger one shrunk, also at twice the scale.
TEST(QtTrayStatusItemTest, PaintsThePictureOfTheSlotsOwnSize) {
    TitleIconCache icons{QString()};
    QtTrayStatusItem item(icons);
    const StatusTitle shown = test::titleOf("🇩🇪", "\u2009128");
    item.setTitle(shown);
    // The expected picture has the number drawn into it, since an XEmbed tray has no place for a
    // label.
    const TitlePresentation drawn = presentTitle(shown, LabelHost::drawsNoLabel);
    for (int slot : {16, 18, 22, 24, 26, 29}) {
        SCOPED_TRACE(slot);
        QImage painted(slot, slot, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels and the icon is blended over them, so the slot must
        // start transparent.
        painted.fill(Qt::transparent);
        {
            // The inner scope ends the painter before the image is read.
            QPainter painter(&painted);
            item.icon().paint(&painter, painted.rect());
        }
        EXPECT_EQ(painted.convertToFormat(QImage::Format_ARGB32), renderTitleIcon(drawn, slot));
        EXPECT_EQ(
            item.icon().pixmap(QSize(slot, slot)).toImage().convertToFormat(QImage::Format_ARGB32),
            renderTitleIcon(drawn, slot));
    }
    // A slot of 18 at twice the scale: 36 device pixels of ours.
    QImage doubled(36, 36, QImage::Format_ARGB32_Premultiplied);
    // With a ratio of 2 the painter counts in logical units, so the 18 by 18 rectangle below
    // covers all 36 by 36 pixels.
    doubled.setDevicePixelRatio(2);
    doubled.fill(Qt::transparent);
    {
        QPainter painter(&doubled);
        item.icon().paint(&painter, QRect(0, 0, 18, 18));
    }
    // Back to plain pixels, as in the 36 px picture it is compared with.
    doubled.setDevicePixelRatio(1);
    EXPECT_EQ(doubled.convertToFormat(QImage::Format_ARGB32), renderTitleIcon(drawn, 36));
}

class QtTrayExactTextTest : public testing::TestWithParam<ExactText> {};

TEST_P(QtTrayExactTextTest, ShowsTextsExactly) {
    TitleIconCache icons{QString()};
    QtTrayStatusItem item(icons);
    SampleMenu in;
    in.locationLine = "🇹🇹  " + GetParam().text;
    test::install(item, sampleMenu(in));
    item.setTitle(test::titleOf("🇹🇹", " 🟢"));
    // The row text holds Qt's `&` escapes, so shownText() first turns it into what the user reads.
    // A name with `&` would otherwise differ from its source.
    EXPECT_EQ(shownText(rows(item.menu())[locationRow]->text()),
              QString::fromStdString(in.locationLine));
    // The tooltip is escaped rich text, so markup in a name is shown, not applied.
    const QString tip = item.toolTip();
    // Undoing the escapes must give three lines: the title as it reads, the location and the
    // connection.
    EXPECT_EQ(test::unescapeXml(tip), QString::fromStdString("🇹🇹 🟢\n" + in.locationLine +
                                                             "\n" + in.connectionLine));
}

INSTANTIATE_TEST_SUITE_P(CountryNames, QtTrayExactTextTest, testing::ValuesIn(test::exactTexts()),
                         test::CaseName());

}  // namespace
}  // namespace tobrel
