/*
 * Checks DBusMenuExporter from the side of a menu host: a menu is set in process, then read,
 * clicked and watched by a TestHost through D-Bus. The fixture joins the two ends. Installing a
 * menu returns the layout a host would fetch, the layout supplies the ids to click, and the action
 * handler records what was chosen. Tests of a change first let the signals of the earlier menu
 * arrive and clear the host's record, then set the next menu and examine which signals follow. A
 * few checks read the exporter's revision, its conversion count or its static property mapping
 * directly.
 */
#include "platform/sni/dbus_menu_exporter.h"

#include <gtest/gtest.h>

#include <optional>

#include <QDBusArgument>

#include "exact_text.h"
#include "sample_menu.h"
#include "test_host.h"
#include "tests/support/test_support.h"

namespace tobrel {
namespace {

using namespace test;

// One call of the action handler. The entry is a copy, so a later setMenu() cannot alter what was
// recorded.
struct Choice {
    MenuAction action;
    MenuEntry entry;
};

// The handler and the host's subscription are set up before a test body runs, so no choice or
// signal of the first menu is missed. Handler calls pile up in choices until a test clears them.
class DBusMenuExporterTest : public testing::Test {
  protected:
    DBusMenuExporterTest() {
        exporter.setActionHandler([this](MenuAction action, const MenuEntry& entry) {
            choices.push_back({action, entry});
        });
        host.listenTo(service);
    }

    // Installs a menu and reads it back the way a host does after LayoutUpdated.
    DBusMenuLayout install(const std::vector<MenuEntry>& menu) {
        exporter.setMenu(menu);
        // The reply pairs the revision with the tree; tests that need the revision call layout()
        // themselves.
        return host.layout(service).second;
    }

    // A subrow of -1 means the row itself, any other value an entry of its submenu. The value()
    // lookups return an empty node for a row that does not exist, so a missing entry fails an
    // expectation instead of reading out of range.
    static QVariantMap props(const DBusMenuLayout& root, int row, int subrow = -1) {
        const DBusMenuLayout& node = root.children.value(row);
        return subrow < 0 ? node.properties : node.children.value(subrow).properties;
    }
    static int idAt(const DBusMenuLayout& root, int row, int subrow = -1) {
        const DBusMenuLayout& node = root.children.value(row);
        return subrow < 0 ? node.id : node.children.value(subrow).id;
    }

    // Keeps the order of arrival and leaves the host's record as it is.
    QList<test::ReceivedSignal> signalsNamed(const QString& name) const {
        QList<test::ReceivedSignal> found;
        for (const auto& s : host.receivedSignals()) {
            if (s.name == name) {
                found.append(s);
            }
        }
        return found;
    }

    // The updates of the one ItemsPropertiesUpdated that must have arrived, by id.
    std::map<int, QVariantMap> onlyUpdate() {
        // Waits for the update first, then settles so that a surplus signal has time to arrive,
        // and only then counts signals of every name. A LayoutUpdated sent beside the property
        // update fails here too.
        EXPECT_TRUE(test::waitUntil([&] { return host.count("ItemsPropertiesUpdated") == 1; }));
        test::settle();
        EXPECT_EQ(host.receivedSignals().size(), 1) << "nothing but one property update";
        std::map<int, QVariantMap> byId;
        const auto updates = signalsNamed("ItemsPropertiesUpdated");
        // The expectations above do not end the function, so without this check a missing signal
        // would lead to reading element 0 of an empty list.
        if (updates.isEmpty()) {
            return byId;
        }
        DBusMenuItemPropertiesList updated;
        // The first argument is an array of structures, which Qt hands over still marshalled; the
        // extraction operator turns it into the list type.
        updates[0].arguments.value(0).value<QDBusArgument>() >> updated;
        for (const DBusMenuItemProperties& item : updated) {
            byId[item.id] = item.properties;
        }
        return byId;
    }

    // Returns as soon as there are at least n choices. A test that wants exactly n must settle
    // afterwards and check the size.
    bool waitForChoices(std::size_t n) {
        return test::waitUntil([&] { return choices.size() >= n; });
    }

    // The unique name of this process's own connection, where the exporter answers. Calls and
    // subscriptions aimed at it cannot reach a menu of another program on the same bus.
    QString service = QDBusConnection::sessionBus().baseService();
    TestHost host{QStringLiteral("host")};
    DBusMenuExporter exporter{QDBusConnection::sessionBus(), QStringLiteral("/MenuBar")};
    std::vector<Choice> choices;
};

// The input marks the middle style and switches the login entry on, so both toggle kinds are seen
// set, and the radio kind also unset.
TEST_F(DBusMenuExporterTest, MapsEveryEntryToItsDBusMenuProperties) {
    SampleMenu in;
    in.style = 1;
    in.launchesAtLogin = true;
    const DBusMenuLayout root = install(sampleMenu(in));

    EXPECT_EQ(root.id, 0);
    EXPECT_EQ(root.properties.value("children-display").toString(), "submenu");
    // Three information lines, two separators, the style submenu, refresh, login and quit make
    // nine rows.
    ASSERT_EQ(root.children.size(), 9);

    // The information lines must be disabled, and carry no toggle type, or a host would draw a
    // mark beside plain text.
    for (int row : {locationRow, addressRow, connectionRow}) {
        EXPECT_FALSE(props(root, row).value("enabled").toBool()) << row;
        EXPECT_FALSE(props(root, row).contains("toggle-type")) << row;
    }
    EXPECT_EQ(props(root, addressRow).value("label").toString(), "IP: 203.0.113.7");
    for (int row : {firstSeparatorRow, secondSeparatorRow}) {
        EXPECT_EQ(props(root, row).value("type").toString(), "separator");
        EXPECT_FALSE(props(root, row).contains("label"));
    }

    const QVariantMap styles = props(root, styleRow);
    EXPECT_EQ(styles.value("label").toString(), "Индикатор качества");
    EXPECT_EQ(styles.value("children-display").toString(), "submenu");
    EXPECT_TRUE(styles.value("enabled").toBool());
    ASSERT_EQ(root.children[styleRow].children.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const QVariantMap style = props(root, styleRow, i);
        EXPECT_EQ(style.value("label").toString(),
                  QString::fromStdString(test::styleTitles[static_cast<std::size_t>(i)]));
        EXPECT_EQ(style.value("toggle-type").toString(), "radio");
        // Style 1 was chosen, so the three states must read 0, 1, 0.
        EXPECT_EQ(style.value("toggle-state").toInt(), i == 1 ? 1 : 0) << i;
    }

    const QVariantMap refresh = props(root, refreshRow);
    EXPECT_EQ(refresh.value("label").toString(), "Обновить сейчас");
    EXPECT_TRUE(refresh.value("enabled").toBool());
    // Hosts bind no keys from dbusmenu (waybar's GTK logs a critical error trying).
    EXPECT_FALSE(refresh.contains("shortcut"));

    const QVariantMap login = props(root, loginRow);
    EXPECT_EQ(login.value("toggle-type").toString(), "checkmark");
    EXPECT_EQ(login.value("toggle-state").toInt(), 1);
    EXPECT_FALSE(login.contains("shortcut"));

    const QVariantMap quit = props(root, quitRow);
    EXPECT_EQ(quit.value("label").toString(), "Завершить Tobrel");
    EXPECT_FALSE(quit.contains("shortcut"));
    EXPECT_FALSE(quit.contains("toggle-type"));

    // Every node has its own id.
    std::set<int> ids{0};
    // Gathers the ids of both levels beside the root's 0. A repeated id would collapse in the set.
    for (const auto& child : root.children) {
        ids.insert(child.id);
        for (const auto& grandchild : child.children) {
            ids.insert(grandchild.id);
        }
    }
    // The root, nine rows and three styles make 13.
    EXPECT_EQ(ids.size(), 13u);
}

// The toggle comes from the entry's own kind, whatever its action: hosts see what the core said.
TEST(DBusMenuToggle, FollowsTheEntrysKindNotItsAction) {
    // Builds a bare entry and returns its toggle as "type/state". The default of -1 stands for a
    // missing toggle-state, so "/-1" means that neither property was sent.
    const auto typeOf = [](MenuAction action, MenuToggle toggle, bool state) {
        MenuEntry entry;
        entry.title = "x";
        entry.action = action;
        entry.toggle = toggle;
        entry.state = state;
        const QVariantMap properties = DBusMenuExporter::propertiesFor(entry);
        return properties.value("toggle-type").toString().toStdString() + "/" +
               std::to_string(properties.value("toggle-state", -1).toInt());
    };
    EXPECT_EQ(typeOf(MenuAction::refreshClicked, MenuToggle::radio, true), "radio/1");
    EXPECT_EQ(typeOf(MenuAction::selectStyle, MenuToggle::checkmark, false), "checkmark/0");
    EXPECT_EQ(typeOf(MenuAction::selectStyle, MenuToggle::none, false), "/-1");
    EXPECT_EQ(typeOf(MenuAction::toggleLaunchAtLogin, MenuToggle::none, false), "/-1");
    // A state set without a kind is still shown, as a checkmark.
    EXPECT_EQ(typeOf(MenuAction::none, MenuToggle::none, true), "checkmark/1");
}

TEST_F(DBusMenuExporterTest, AnswersTheMenuPropertiesAndPartialQueries) {
    const DBusMenuLayout root = install(sampleMenu());
    const QDBusMessage all = host.call(service, "/MenuBar", "org.freedesktop.DBus.Properties",
                                       "GetAll", {"com.canonical.dbusmenu"});
    QVariantMap menu;
    // GetAll returns a dictionary of variants, which also arrives marshalled and has to be
    // extracted before its keys can be read.
    all.arguments().value(0).value<QDBusArgument>() >> menu;
    EXPECT_EQ(menu.value("Version").toUInt(), 3u);
    EXPECT_EQ(menu.value("TextDirection").toString(), "ltr");
    EXPECT_EQ(menu.value("Status").toString(), "normal");
    EXPECT_TRUE(menu.value("IconThemePath").toStringList().isEmpty());

    const int quit = idAt(root, quitRow);
    // Asks for a real id and an unknown one. The unknown id is left out of the answer without
    // failing the call, and the name list limits the properties to the label.
    const QDBusMessage group =
        host.call(service, "/MenuBar", "com.canonical.dbusmenu", "GetGroupProperties",
                  {QVariant::fromValue(QList<int>{quit, 4242}), QStringList{"label"}});
    DBusMenuItemPropertiesList items;
    group.arguments().value(0).value<QDBusArgument>() >> items;
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].id, quit);
    EXPECT_EQ(items[0].properties, (QVariantMap{{"label", "Завершить Tobrel"}}));

    const QDBusMessage one = host.call(service, "/MenuBar", "com.canonical.dbusmenu", "GetProperty",
                                       {quit, QStringLiteral("label")});
    EXPECT_EQ(one.arguments().value(0).value<QDBusVariant>().variant().toString(),
              "Завершить Tobrel");

    // A submenu alone, one level deep, as hosts ask before opening it.
    const auto [revision, styles] = host.layout(service, idAt(root, styleRow), 1);
    EXPECT_EQ(revision, exporter.revision());
    EXPECT_EQ(styles.children.size(), 3);
    // Depth 0 asks for the node alone, so the root comes back without its rows.
    const auto [ignored, shallow] = host.layout(service, 0, 0);
    EXPECT_TRUE(shallow.children.isEmpty());

    // Unlike the group query, a layout request for an unknown parent is an error. The -1 asks for
    // the whole depth.
    const QDBusMessage unknown = host.call(service, "/MenuBar", "com.canonical.dbusmenu",
                                           "GetLayout", {4242, -1, QStringList{}});
    EXPECT_EQ(unknown.type(), QDBusMessage::ErrorMessage);
    const QDBusMessage aboutToShow =
        host.call(service, "/MenuBar", "com.canonical.dbusmenu", "AboutToShow", {0});
    // False tells the host that it need not fetch the layout again before showing the menu.
    EXPECT_FALSE(aboutToShow.arguments().value(0).toBool());
}

TEST_F(DBusMenuExporterTest, TextChangesUpdateOnlyTheChangedLabels) {
    const DBusMenuLayout before = install(sampleMenu());
    const uint revision = exporter.revision();
    // The signal from installing the first menu must arrive before the record is cleared; a late
    // one would be counted against the change under test.
    test::settle();
    host.clearSignals();

    SampleMenu moved;
    moved.locationLine = "🇫🇷  France";
    moved.connectionLine = "Нет соединения";
    exporter.setMenu(sampleMenu(moved));
    const auto updates = onlyUpdate();

    // Whole maps are compared below, so each update may hold the label and nothing else: an
    // unchanged property sent along would fail.
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates.at(idAt(before, locationRow)), (QVariantMap{{"label", "🇫🇷  France"}}));
    EXPECT_EQ(updates.at(idAt(before, connectionRow)), (QVariantMap{{"label", "Нет соединения"}}));
    const auto [newRevision, after] = host.layout(service);
    // New text leaves the structure alone, so the revision stays the same and the ids a host
    // already holds remain valid.
    EXPECT_EQ(newRevision, revision);
    EXPECT_EQ(idAt(after, locationRow), idAt(before, locationRow));
}

TEST_F(DBusMenuExporterTest, RefreshEntryIsDisabledWhileRefreshing) {
    const DBusMenuLayout root = install(sampleMenu());
    const int refresh = idAt(root, refreshRow);
    test::settle();
    host.clearSignals();

    SampleMenu refreshing;
    refreshing.isRefreshing = true;
    exporter.setMenu(sampleMenu(refreshing));
    const auto updates = onlyUpdate();
    // The label and the enabled flag change together and must come as one update of one id.
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates.at(refresh), (QVariantMap{{"label", "Обновление…"}, {"enabled", false}}));

    // The host's call itself succeeds; the click is answered and then leads to no choice. Settling
    // first gives a wrongly delivered one time to show up.
    ASSERT_TRUE(host.click(service, refresh));
    test::settle();
    EXPECT_TRUE(choices.empty()) << "a disabled entry cannot be chosen";
}

TEST_F(DBusMenuExporterTest, StyleChoiceMovesTheRadioMark) {
    const DBusMenuLayout root = install(sampleMenu());
    test::settle();
    host.clearSignals();

    SampleMenu emoji;
    emoji.style = 2;
    exporter.setMenu(sampleMenu(emoji));
    const auto updates = onlyUpdate();
    // The mark moves from style 0 to style 2. Style 1 was off and stays off, so it must not appear
    // among the updates.
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates.at(idAt(root, styleRow, 0)), (QVariantMap{{"toggle-state", 0}}));
    EXPECT_EQ(updates.at(idAt(root, styleRow, 2)), (QVariantMap{{"toggle-state", 1}}));
}

TEST_F(DBusMenuExporterTest, StructureChangesRaiseTheRevision) {
    install(sampleMenu());
    const uint revision = exporter.revision();
    test::settle();
    host.clearSignals();

    std::vector<MenuEntry> shorter = sampleMenu();
    // Removing a row changes the tree itself, which a property update cannot express, so the host
    // has to be told to read the layout again.
    shorter.erase(shorter.begin() + addressRow);
    exporter.setMenu(shorter);
    ASSERT_TRUE(test::waitUntil([&] { return host.count("LayoutUpdated") == 1; }));
    test::settle();
    EXPECT_EQ(host.receivedSignals().size(), 1) << "no property update beside the layout";
    const auto updated = signalsNamed("LayoutUpdated")[0];
    // The first argument is the new revision, the second the parent whose children changed; 0 is
    // the root and so stands for the whole menu.
    EXPECT_GT(updated.arguments.value(0).toUInt(), revision);
    EXPECT_EQ(updated.arguments.value(1).toInt(), 0);

    const auto [newRevision, root] = host.layout(service);
    // The layout fetched after the signal must carry the revision the signal announced, or a host
    // could not tell whether it has caught up.
    EXPECT_EQ(newRevision, updated.arguments.value(0).toUInt());
    EXPECT_EQ(root.children.size(), 8);

    // Sets an equal menu again; neither kind of signal may follow.
    host.clearSignals();
    exporter.setMenu(shorter);
    test::settle();
    EXPECT_TRUE(host.receivedSignals().isEmpty()) << "the same menu again changes nothing";
}

// What a host fixes about an item when it first sees the id and keeps for that id after a
// new layout (libdbusmenu-qt, Plasma's importer): separator or not, submenu or not, toggle.
QString kindIn(const DBusMenuLayout& node) {
    // Joins the three properties into one comparable string, with absent ones left empty. A
    // separator begins with "separator|" and an entry with a radio mark ends in "|radio".
    return node.properties.value("type").toString() + "|" +
           node.properties.value("children-display").toString() + "|" +
           node.properties.value("toggle-type").toString();
}

// Walks all levels below the given node, leaving out the node itself. An id already in the map
// gets its newest kind.
void collectKinds(const DBusMenuLayout& node, std::map<int, QString>& kinds) {
    for (const DBusMenuLayout& child : node.children) {
        kinds[child.id] = kindIn(child);
        collectKinds(child, kinds);
    }
}

// The IPv6 lines come after the address and go again with the network: every other entry keeps
// its id, and no id ever passes to an entry of another kind, which Plasma went on drawing as
// the old one (a separator with the refresh entry's text, the warning as a section title).
TEST_F(DBusMenuExporterTest, LinesThatComeAndGoLeaveEveryIdToItsKind) {
    const std::vector<MenuEntry> plain = sampleMenu();
    std::vector<MenuEntry> withIpv6 = plain;
    MenuEntry line;
    line.enabled = false;
    line.title = "IPv6: 2001:db8::9";
    MenuEntry warning = line;
    warning.title = "\u26A0\uFE0F IPv6 \u2014 другая страна: 🇳🇱  Netherlands";
    // Both lines go in directly after the address, so the rows above keep their positions and
    // those below move down by two.
    withIpv6.insert(withIpv6.begin() + addressRow + 1, {line, warning});

    const DBusMenuLayout before = install(plain);
    std::map<int, QString> kinds;
    collectKinds(before, kinds);
    // The lines come, go and come again. The third step matters because by then ids have been
    // given up, and handing one to an entry of another kind would show.
    for (const auto& menu : {withIpv6, plain, withIpv6}) {
        test::settle();
        host.clearSignals();
        exporter.setMenu(menu);
        // Each step changes the number of rows, so each must announce a new layout before it is
        // read back.
        ASSERT_TRUE(test::waitUntil([&] { return host.count("LayoutUpdated") == 1; }));
        const DBusMenuLayout now = host.layout(service).second;
        ASSERT_EQ(now.children.size(), static_cast<int>(menu.size()));
        std::map<int, QString> seen;
        collectKinds(now, seen);
        // The map remembers every id seen since the first layout, not only those of the previous
        // one. An id that vanished with one menu and returned with a later one is therefore still
        // compared with its earlier kind.
        for (const auto& [id, kind] : seen) {
            const auto earlier = kinds.find(id);
            if (earlier != kinds.end()) {
                EXPECT_EQ(kind.toStdString(), earlier->second.toStdString()) << "id " << id;
            }
            kinds[id] = kind;
        }
    }
    // The entries that were there all along kept their ids.
    const DBusMenuLayout last = host.layout(service).second;
    for (const int row : {static_cast<int>(locationRow), static_cast<int>(addressRow)}) {
        EXPECT_EQ(idAt(last, row), idAt(before, row));
    }
    // The last menu has the two extra lines, so an entry that stood at a row in the plain menu is
    // now found two rows further down, under the same id.
    for (const int row :
         {firstSeparatorRow, styleRow, refreshRow, loginRow, secondSeparatorRow, quitRow}) {
        EXPECT_EQ(idAt(last, row + 2), idAt(before, row)) << row;
    }
    for (int style = 0; style < 3; ++style) {
        EXPECT_EQ(idAt(last, styleRow + 2, style), idAt(before, styleRow, style));
    }
    // A click on the quit entry under its old id still quits.
    ASSERT_TRUE(host.click(service, idAt(before, quitRow)));
    ASSERT_TRUE(waitForChoices(1));
    EXPECT_EQ(choices[0].action, MenuAction::quit);
}

TEST_F(DBusMenuExporterTest, ClicksReachTheHandlerWithTheInstalledEntry) {
    SampleMenu in;
    in.launchesAtLogin = true;
    const std::vector<MenuEntry> menu = sampleMenu(in);
    const DBusMenuLayout root = install(menu);

    // A subrow of -1 marks an entry at the top level, as in idAt().
    struct Click {
        int row;
        int subrow;
        MenuAction action;
    };
    const std::vector<Click> clicks{
        {styleRow, 0, MenuAction::selectStyle},
        {styleRow, 1, MenuAction::selectStyle},
        {styleRow, 2, MenuAction::selectStyle},
        {refreshRow, -1, MenuAction::refreshClicked},
        {loginRow, -1, MenuAction::toggleLaunchAtLogin},
        {quitRow, -1, MenuAction::quit},
    };
    for (const Click& click : clicks) {
        // Names the failing click as one number: row 4 with subrow 2 reads 42. Without a subrow it
        // is one less than ten times the row, so row 8 reads 79.
        SCOPED_TRACE(click.row * 10 + click.subrow);
        // Each round starts empty; otherwise the previous click would satisfy the wait below at
        // once.
        choices.clear();
        ASSERT_TRUE(host.click(service, idAt(root, click.row, click.subrow)));
        ASSERT_TRUE(waitForChoices(1));
        // The wait ends at the first choice, so a click delivered twice shows only after a little
        // more time.
        test::settle(std::chrono::milliseconds(50));
        ASSERT_EQ(choices.size(), 1u);
        EXPECT_EQ(choices[0].action, click.action);
        // Looks up the very entry that was set, so the comparison covers all that MenuEntry's
        // equality covers, not just the action.
        const MenuEntry& installed = click.subrow < 0
                                         ? menu[static_cast<std::size_t>(click.row)]
                                         : menu[static_cast<std::size_t>(click.row)]
                                               .submenu[static_cast<std::size_t>(click.subrow)];
        EXPECT_EQ(choices[0].entry, installed);
    }
    // The represented object is what selectStyle reads.
    EXPECT_EQ(menu[styleRow].submenu[2].representedObject, "Эмодзи");
}

// The click uses an id read before the change. Moving the mark alters no structure, so the id
// still holds, but the handler must get the entry as it now is, with its state set.
TEST_F(DBusMenuExporterTest, ClickAfterAChangeCarriesTheNewEntry) {
    const DBusMenuLayout root = install(sampleMenu());
    SampleMenu emoji;
    emoji.style = 2;
    const std::vector<MenuEntry> changed = sampleMenu(emoji);
    exporter.setMenu(changed);
    ASSERT_TRUE(host.click(service, idAt(root, styleRow, 2)));
    ASSERT_TRUE(waitForChoices(1));
    EXPECT_TRUE(choices[0].entry.state);
    EXPECT_EQ(choices[0].entry, changed[styleRow].submenu[2]);
}

TEST_F(DBusMenuExporterTest, IgnoresEventsThatChooseNothing) {
    const DBusMenuLayout root = install(sampleMenu());
    // In order: an unknown id, a negative one, the root, a separator, a disabled line and the
    // entry that only opens a submenu. Each click gets a normal reply and chooses nothing.
    for (int id : {4242, -1, 0, idAt(root, firstSeparatorRow), idAt(root, locationRow),
                   idAt(root, styleRow)}) {
        EXPECT_TRUE(host.click(service, id)) << id;
    }
    // Hosts also send hover and open events; only "clicked" chooses.
    for (const char* event : {"hovered", "opened", "closed"}) {
        // The quit entry is used because a click on it would act, so only the kind of event can be
        // what keeps it from being chosen.
        host.call(service, "/MenuBar", "com.canonical.dbusmenu", "Event",
                  {idAt(root, quitRow), QString::fromLatin1(event),
                   QVariant::fromValue(QDBusVariant(0)), 0u});
    }
    test::settle();
    EXPECT_TRUE(choices.empty());

    // EventGroup reports unknown ids and still delivers the rest.
    DBusMenuEventList events{
        {4242, "clicked", QDBusVariant(0), 0},
        {idAt(root, quitRow), "clicked", QDBusVariant(0), 0},
    };
    // The group holds one bad id and one good one. The reply lists only the bad one, and the quit
    // click still reaches the handler.
    const QDBusMessage reply = host.call(service, "/MenuBar", "com.canonical.dbusmenu",
                                         "EventGroup", {QVariant::fromValue(events)});
    QList<int> idErrors;
    reply.arguments().value(0).value<QDBusArgument>() >> idErrors;
    EXPECT_EQ(idErrors, QList<int>{4242});
    ASSERT_TRUE(waitForChoices(1));
    EXPECT_EQ(choices[0].action, MenuAction::quit);
}

// Makes one click per id in the given order and keeps repeats, so a test decides the exact
// sequence of a burst.
DBusMenuEventList clicksOn(const std::vector<int>& ids) {
    DBusMenuEventList events;
    for (int id : ids) {
        events.append({id, QStringLiteral("clicked"), QDBusVariant(0), 0});
    }
    return events;
}

TEST_F(DBusMenuExporterTest, ABurstOfClicksActsOncePerEntryInTheOrderOfTheLastClicks) {
    const std::vector<MenuEntry> menu = sampleMenu();
    const DBusMenuLayout root = install(menu);
    const int latency = idAt(root, styleRow, 0);
    const int colour = idAt(root, styleRow, 1);
    const int login = idAt(root, loginRow);

    // 5,000 alternating style clicks ending on "Цвет", 7,000 on the login switch among them,
    // and one unknown id many times.
    std::vector<int> ids;
    for (int i = 0; i < 7000; ++i) {
        if (i < 5000) {
            // Even steps click the first style and odd ones the second. The last clicks fall at
            // step 4998 for the first style, 4999 for the second and 6999 for login, which gives
            // the order expected below.
            ids.push_back(i % 2 == 0 ? latency : colour);
        }
        ids.push_back(login);
        // True at 0, 70 and so on up to 6930, so the unknown id goes in 100 times. With 5,000
        // style and 7,000 login clicks the call carries 12,100 events.
        if (i % 70 == 0) {
            ids.push_back(4242);
        }
    }
    const QDBusMessage reply = host.call(service, "/MenuBar", "com.canonical.dbusmenu",
                                         "EventGroup", {QVariant::fromValue(clicksOn(ids))});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    QList<int> idErrors;
    reply.arguments().value(0).value<QDBusArgument>() >> idErrors;
    // A hundred clicks on the unknown id are reported as one error.
    EXPECT_EQ(idErrors, QList<int>{4242});

    // Three entries were clicked, so three choices are due. The longer pause after this leaves
    // room for a surplus one before the exact count is checked.
    ASSERT_TRUE(waitForChoices(3));
    test::settle(std::chrono::milliseconds(100));
    ASSERT_EQ(choices.size(), 3u);
    EXPECT_EQ(choices[0].entry, menu[styleRow].submenu[0]);
    EXPECT_EQ(choices[1].entry, menu[styleRow].submenu[1]);
    EXPECT_EQ(choices[2].entry, menu[loginRow]);
}

TEST_F(DBusMenuExporterTest, CallsBeyondTheLimitsFailWithoutDoingAnything) {
    const DBusMenuLayout root = install(sampleMenu());
    const int quit = idAt(root, quitRow);
    // Repeats a single valid id, so the call can fail only for its length and not for an unknown
    // entry.
    const QList<int> tooManyIds(200000, quit);
    const QStringList tooManyNames(DBusMenuExporter::maxPropertyNamesPerCall + 1,
                                   QStringLiteral("label"));
    const QString limits = QStringLiteral("org.freedesktop.DBus.Error.LimitsExceeded");
    const auto callMenu = [&](const char* method, const QVariantList& arguments) {
        return host.call(service, "/MenuBar", "com.canonical.dbusmenu", method, arguments);
    };

    // Ids and property names have limits of their own. This call exceeds the first with an
    // acceptable name list, the next one the second with a single id.
    EXPECT_EQ(callMenu("GetGroupProperties",
                       {QVariant::fromValue(tooManyIds), QStringList{QStringLiteral("label")}})
                  .errorName(),
              limits);
    EXPECT_EQ(callMenu("GetGroupProperties", {QVariant::fromValue(QList<int>{quit}), tooManyNames})
                  .errorName(),
              limits);
    EXPECT_EQ(callMenu("GetLayout", {0, -1, tooManyNames}).errorName(), limits);
    EXPECT_EQ(callMenu("AboutToShowGroup", {QVariant::fromValue(tooManyIds)}).errorName(), limits);
    // One more than allowed, to test the edge itself. Every event would quit if delivered, so
    // choices staying empty shows that the call was refused as a whole and not cut off at the
    // limit.
    const std::vector<int> events(DBusMenuExporter::maxIdsPerCall + 1, quit);
    EXPECT_EQ(callMenu("EventGroup", {QVariant::fromValue(clicksOn(events))}).errorName(), limits);
    test::settle();
    EXPECT_TRUE(choices.empty()) << "a refused EventGroup delivers none of its clicks";

    // At the limit the call is served, and an id asked for many times is answered once.
    const QDBusMessage served = callMenu(
        "GetGroupProperties",
        {QVariant::fromValue(QList<int>(DBusMenuExporter::maxIdsPerCall, quit)), QStringList{}});
    ASSERT_EQ(served.type(), QDBusMessage::ReplyMessage) << served.errorMessage().toStdString();
    DBusMenuItemPropertiesList answered;
    served.arguments().value(0).value<QDBusArgument>() >> answered;
    // Repeating one id up to the limit is accepted and yields a single item, so the size of the
    // answer follows the distinct ids and not the length of the request.
    ASSERT_EQ(answered.size(), 1);
    EXPECT_EQ(answered[0].id, quit);
}

TEST_F(DBusMenuExporterTest, AnUnchangedMenuCostsNoConversionAndSendsNothing) {
    install(sampleMenu());
    // Nine rows and the three styles of the submenu make 12; the root is not counted.
    EXPECT_EQ(exporter.entriesConverted(), 12u) << "the first menu converts every entry";
    test::settle(std::chrono::milliseconds(100));
    host.clearSignals();

    // A newly built menu with equal content, so the saving has to come from comparing entries by
    // value and not from recognising the same object.
    exporter.setMenu(sampleMenu());
    EXPECT_EQ(exporter.entriesConverted(), 0u);

    SampleMenu refreshing;
    refreshing.isRefreshing = true;
    exporter.setMenu(sampleMenu(refreshing));
    // The counter covers the latest setMenu() alone: 12, then 0, then 1, and not a running total.
    EXPECT_EQ(exporter.entriesConverted(), 1u) << "only the refresh entry changed";
    // The record has not been cleared since the unchanged menu was set, so finding exactly one
    // signal here also shows that the unchanged menu sent none.
    const std::map<int, QVariantMap> updates = onlyUpdate();
    EXPECT_EQ(updates.size(), 1u);
}

// Adds a text parameter to the fixture, so each case gets its own exporter, host and empty list of
// choices.
class DBusMenuExactTextTest : public DBusMenuExporterTest,
                              public testing::WithParamInterface<ExactText> {};

TEST_P(DBusMenuExactTextTest, HostsShowTheLabelExactly) {
    SampleMenu in;
    // Puts the same text into two rows, once after a flag and once after the "IP: " prefix, so it
    // is checked in two different labels.
    in.locationLine = "🇹🇹  " + GetParam().text;
    in.ip = GetParam().text;
    const DBusMenuLayout root = install(sampleMenu(in));
    // In dbusmenu a single underscore in a label marks an access key and a double one stands for
    // the character itself, so the label sent can differ from the entry's title. What is compared
    // is therefore the result of shownLabel() and not the raw property.
    EXPECT_EQ(test::shownLabel(props(root, locationRow).value("label").toString()),
              QString::fromStdString(in.locationLine));
    EXPECT_EQ(test::shownLabel(props(root, addressRow).value("label").toString()),
              QString::fromStdString("IP: " + in.ip));
}

// Runs the test once for every text in the shared list; CaseName supplies the name of each case in
// the test report.
INSTANTIATE_TEST_SUITE_P(CountryNames, DBusMenuExactTextTest, testing::ValuesIn(test::exactTexts()),
                         test::CaseName());

}  // namespace
}  // namespace tobrel
