#include "platform/sni/qt_tray_status_item.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QKeySequence>
#include <QMenu>

#include "exact_text.h"
#include "sample_menu.h"
#include "test_host.h"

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
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&') {
            if (i + 1 < text.size() && text[i + 1] == u'&') {
                shown += u'&';
                ++i;
            }
            continue;
        }
        shown += text[i];
    }
    return shown;
}

TEST(QtTrayStatusItemTest, BuildsTheMenuFromTheEntries) {
    TitleIconCache icons{QString()};
    QtTrayStatusItem item(icons);
    SampleMenu in;
    in.style = 2;
    in.launchesAtLogin = true;
    item.setMenu(sampleMenu(in));

    const QList<QAction*> actions = rows(item.menu());
    ASSERT_EQ(actions.size(), 9);
    EXPECT_FALSE(actions[test::locationRow]->isEnabled());
    EXPECT_FALSE(actions[test::addressRow]->isEnabled());
    EXPECT_TRUE(actions[test::firstSeparatorRow]->isSeparator());
    EXPECT_TRUE(actions[test::secondSeparatorRow]->isSeparator());
    EXPECT_EQ(actions[test::refreshRow]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_R));
    EXPECT_EQ(actions[test::quitRow]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    EXPECT_TRUE(actions[test::loginRow]->isCheckable());
    EXPECT_TRUE(actions[test::loginRow]->isChecked());
    EXPECT_FALSE(actions[test::quitRow]->isCheckable());

    QMenu* styles = actions[test::styleRow]->menu();
    ASSERT_NE(styles, nullptr);
    EXPECT_EQ(actions[test::styleRow]->text(), "Индикатор качества");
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
    item.setMenu(sampleMenu());
    QMenu* styles = rows(item.menu())[test::styleRow]->menu();

    SampleMenu refreshing;
    refreshing.isRefreshing = true;
    for (int i = 0; i < 5; ++i) {
        item.setMenu(sampleMenu(refreshing));
    }
    const QList<QAction*> actions = rows(item.menu());
    ASSERT_EQ(actions.size(), 9);
    EXPECT_EQ(actions[test::styleRow]->menu(), styles);
    EXPECT_EQ(styles->actions().size(), 3);
    EXPECT_EQ(actions[test::refreshRow]->text(), "Обновление…");
    EXPECT_FALSE(actions[test::refreshRow]->isEnabled());
    EXPECT_EQ(item.menu().findChildren<QMenu*>().size(), 0) << "no submenus pile up";
}

TEST(QtTrayStatusItemTest, ChoicesReachTheHandlerOnALaterTurn) {
    TitleIconCache icons{QString()};
    QtTrayStatusItem item(icons);
    std::vector<std::pair<MenuAction, MenuEntry>> choices;
    item.setActionHandler(
        [&](MenuAction action, const MenuEntry& entry) { choices.emplace_back(action, entry); });
    const std::vector<MenuEntry> menu = sampleMenu();
    item.setMenu(menu);

    QAction* color = rows(item.menu())[test::styleRow]->menu()->actions()[1];
    color->trigger();
    EXPECT_TRUE(choices.empty()) << "the triggering action must outlive the handler's rebuild";
    ASSERT_TRUE(test::waitUntil([&] { return choices.size() == 1; }));
    EXPECT_EQ(choices[0].first, MenuAction::selectStyle);
    EXPECT_EQ(choices[0].second, menu[test::styleRow].submenu[1]);

    rows(item.menu())[test::quitRow]->trigger();
    ASSERT_TRUE(test::waitUntil([&] { return choices.size() == 2; }));
    EXPECT_EQ(choices[1].first, MenuAction::quit);
}

// The menu may be open when a refresh comes (every 15 s): it must stay open, with the same
// rows changed in place.
TEST(QtTrayStatusItemTest, AnOpenMenuStaysOpenAcrossRefreshes) {
    TitleIconCache icons{QString()};
    QtTrayStatusItem item(icons);
    item.setTitle("🇩🇪", "\u200923");
    item.setMenu(sampleMenu());
    item.show();
    item.menu().popup(QPoint(50, 50));
    ASSERT_TRUE(test::waitUntil([&] { return item.menu().isVisible(); }));
    QMenu* styles = rows(item.menu())[test::styleRow]->menu();
    styles->popup(QPoint(150, 80));
    ASSERT_TRUE(test::waitUntil([&] { return styles->isVisible(); }));
    const QList<QAction*> before = rows(item.menu());
    const QList<QAction*> styleRows = styles->actions();

    SampleMenu refreshing;
    refreshing.isRefreshing = true;
    refreshing.connectionLine = "Нет соединения";
    refreshing.style = 2;
    item.setTitle("🇩🇪", " 🟢");
    item.setMenu(sampleMenu(refreshing));
    test::settle(std::chrono::milliseconds(200));
    EXPECT_TRUE(item.menu().isVisible());
    EXPECT_TRUE(styles->isVisible());
    EXPECT_EQ(rows(item.menu()), before);
    EXPECT_EQ(styles->actions(), styleRows);
    EXPECT_EQ(before[test::connectionRow]->text(), "Нет соединения");
    EXPECT_EQ(before[test::refreshRow]->text(), "Обновление…");
    EXPECT_FALSE(before[test::refreshRow]->isEnabled());
    EXPECT_TRUE(styleRows[2]->isChecked());
    EXPECT_FALSE(styleRows[0]->isChecked());
    item.menu().hide();
}

QStringList warnings;
void recordWarning(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type != QtDebugMsg && type != QtInfoMsg) {
        warnings.append(text);
    }
}

TEST(QtTrayStatusItemTest, ShowsWithoutAWarningBeforeTheFirstTitle) {
    TitleIconCache icons{QString()};
    QtTrayStatusItem item(icons);
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(recordWarning);
    item.show();
    qInstallMessageHandler(previous);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString();
    EXPECT_FALSE(item.icon().isNull());
    item.hide();
}

class QtTrayExactTextTest : public testing::TestWithParam<ExactText> {};

TEST_P(QtTrayExactTextTest, ShowsTextsExactly) {
    TitleIconCache icons{QString()};
    QtTrayStatusItem item(icons);
    SampleMenu in;
    in.locationLine = "🇹🇹  " + GetParam().text;
    item.setMenu(sampleMenu(in));
    item.setTitle("🇹🇹", " 🟢");
    EXPECT_EQ(shownText(rows(item.menu())[test::locationRow]->text()),
              QString::fromStdString(in.locationLine));
    // The tooltip is escaped rich text, so markup in a name is shown, not applied.
    const QString tip = item.toolTip();
    EXPECT_EQ(test::unescapeXml(tip), QString::fromStdString("🇹🇹 🟢\n" + in.locationLine +
                                                             "\n" + in.connectionLine));
}

INSTANTIATE_TEST_SUITE_P(CountryNames, QtTrayExactTextTest, testing::ValuesIn(test::exactTexts()),
                         [](const testing::TestParamInfo<ExactText>& param) {
                             return param.param.name;
                         });

}  // namespace
}  // namespace tobrel
