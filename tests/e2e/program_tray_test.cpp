// The real program as a panel sees it: the item registered with a watcher, its title and menu
// read over D-Bus, and a style chosen with a click, all the way to the preferences file.

#include <QDBusConnection>

#include "tests/e2e/program_fixture.h"
#include "tests/sni/test_host.h"

namespace tobrel::e2e {
namespace {

using test::TestHost;
using test::waitUntil;

const QString kGreenTitle = QString::fromStdString(kGermanFlag + " \U0001F7E2");

const DBusMenuLayout* findLabel(const DBusMenuLayout& node, const QString& label) {
    if (node.properties.value(QStringLiteral("label")).toString() == label) {
        return &node;
    }
    for (const DBusMenuLayout& child : node.children) {
        if (const DBusMenuLayout* found = findLabel(child, label)) {
            return found;
        }
    }
    return nullptr;
}

TEST_F(ProgramTest, APanelShowsTheTitleAndMenuAndAClickChoosesTheStyle) {
    server.route("/", TestReply::ok(kAnswer));
    TestHost host(QStringLiteral("panel"));
    ASSERT_TRUE(host.startWatcher());
    auto program = start();

    ASSERT_TRUE(waitUntil([&] { return !host.registeredItems().isEmpty(); }, 20s)) << log();
    const QString item = host.registeredItems().first();
    const QString flagAndThinSpace = QString::fromStdString(kGermanFlag + "\u2009");
    ASSERT_TRUE(
        waitUntil([&] { return host.toolTip(item).title.startsWith(flagAndThinSpace); }, 20s))
        << host.toolTip(item).title.toStdString() << log();

    const DBusMenuLayout menu = host.layout(item).second;
    EXPECT_TRUE(findLabel(menu, QString::fromStdString(kGermanFlag + "  Germany")));
    EXPECT_TRUE(findLabel(menu, QStringLiteral("IP: 192.0.2.7")));
    const DBusMenuLayout* colour = findLabel(menu, QStringLiteral("Цвет"));
    ASSERT_TRUE(colour);

    ASSERT_TRUE(host.click(item, colour->id));
    ASSERT_TRUE(waitUntil([&] { return host.toolTip(item).title == kGreenTitle; }, 10s))
        << host.toolTip(item).title.toStdString();
    EXPECT_EQ(stored("qualityStyle"), "Цвет");

    program->signal(SIGTERM);
    EXPECT_EQ(program->exitStatus(5s), 0) << log();
    // A run where all went well says nothing at all: not its registration, not Qt's chatter.
    EXPECT_EQ(log(), "");
}

TEST_F(ProgramTest, APanelThatStartsLaterShowsTheCurrentTitle) {
    server.route("/", TestReply::ok(kAnswer));
    auto program = start();
    ASSERT_TRUE(waitUntil([&] { return stored("lastCountry") == "Germany"; }, 20s)) << log();

    TestHost host(QStringLiteral("late-panel"));
    ASSERT_TRUE(host.startWatcher());
    ASSERT_TRUE(waitUntil([&] { return !host.registeredItems().isEmpty(); }, 10s)) << log();
    const QString item = host.registeredItems().first();
    const QString flagAndThinSpace = QString::fromStdString(kGermanFlag + "\u2009");
    EXPECT_TRUE(
        waitUntil([&] { return host.toolTip(item).title.startsWith(flagAndThinSpace); }, 2s))
        << host.toolTip(item).title.toStdString();
}

}  // namespace
}  // namespace tobrel::e2e
