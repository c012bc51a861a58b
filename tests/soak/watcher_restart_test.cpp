// Panels restart: after an update, a crash, a change of theme. Each time the item must register
// with the new watcher at once and show what is current, including what changed while no panel
// was there. The watcher goes away and comes back 100 times; in between, a cycle brings a new
// location, or another style is chosen, or nothing happens at all (an immediate restart).

#include <QCoreApplication>
#include <filesystem>
#include <iostream>
#include <memory>

#include <gtest/gtest.h>

#include "platform/qt/qt_settings_store.h"
#include "tests/curl/tls_test_server.h"
#include "tests/soak/harness.h"

namespace tobrel::soak {
namespace {

using namespace std::chrono_literals;
using namespace test;

// The restart's number picks the change that precedes it. For 1 to 100 the remainder by 3 is 1 for
// 34 restarts (a new location), 2 for 33 (another style) and 0 for 33 (nothing).
constexpr int restarts = 100;
constexpr auto registrationLimit = 1000ms;

// Empty when the view shows `lookup` (accepted, not stale), an ICMP measurement and `style`.
std::string problemsWith(const ItemWatch::Settled& view, const Lookup& lookup, Style style) {
    // Each mismatch adds a line that starts with its own line break, so the caller can append the
    // result straight to its description of the restart.
    std::string problems;
    const std::string location = lookup.flag() + "  " + lookup.country;
    if (view.menu.location != location) {
        problems += "\n  location line '" + view.menu.location + "', expected '" + location + "'";
    }
    if (view.menu.address != "IP: " + lookup.ip) {
        problems += "\n  address line '" + view.menu.address + "'";
    }
    const std::optional<Measurement> measurement = parseConnectionLine(view.menu.connection);
    // Without an ICMP measurement the comparison ends here, because the title is checked against
    // indicators derived from it. The style is then not compared either.
    if (!measurement || measurement->source != Source::icmp) {
        problems += "\n  connection line '" + view.menu.connection + "'";
        return problems;
    }
    bool titleFits = false;
    // One matching candidate is enough. The tooltip title must be the flag followed directly by
    // the indicator, with nothing between them.
    for (const std::string& indicator : possibleIndicators(style, measurement)) {
        titleFits = titleFits || view.title.toolTipTitle == lookup.flag() + indicator;
    }
    if (!titleFits) {
        problems += "\n  title '" + view.title.toolTipTitle + "'";
    }
    if (view.menu.checkedStyle != static_cast<int>(style)) {
        problems += "\n  style " + std::to_string(view.menu.checkedStyle) + " checked";
    }
    return problems;
}

class WatcherRestarts : public ::testing::Test {
  protected:
    TestCertificate certificate;
    TlsTestServer server{certificate};
    std::string logPath = configHome() + "/program.log";

    // No answer for /lookup is set here, so a test has to route one before it starts the program.
    void SetUp() override {
        std::filesystem::remove(settingsPath());
        server.route("/cdn-cgi/trace", TestReply::ok("ip=203.0.113.7\n"));
        QtSettingsStore store(settingsPath());
        store.set("pingTarget", "127.0.0.1");
        store.set("traceEndpoints", server.url("/cdn-cgi/trace"));
        store.set("geolocationEndpoint", server.url("/lookup"));
    }

    std::string log() const { return readFile(logPath); }
};

TEST_F(WatcherRestarts, TheItemComesBackAtOnceWithTheCurrentTitleAndMenu) {
    int number = 1;
    Lookup current = lookupNumber(number);
    server.route("/lookup", TestReply::ok(current.answer()));
    Style style = Style::latency;

    auto program = startProgram(TOBREL_PROGRAM, certificate.certificatePath(), logPath);
    // The name comes from the process id and the program is started only once, so the same service
    // is expected at every watcher below.
    const QString service = itemService(program->pid());
    auto watcher = std::make_unique<test::TestHost>(QStringLiteral("watcher-0"));
    ASSERT_TRUE(watcher->startWatcher());
    ASSERT_TRUE(waitUntil([&] { return watcher->registeredItems().contains(service); }, 30s))
        << log();

    // Reads and clicks the item while no panel is there, as no panel could.
    test::TestHost controller(QStringLiteral("controller"));
    ItemWatch control(controller, service);
    // The cycle of the start has to be over before the loop, whose first restart asks for a
    // refresh of its own.
    ASSERT_TRUE(control.waitUntilIdle(30s)) << log();

    std::vector<std::string> failures;
    Clock::duration slowest{0};
    for (int restart = 1; restart <= restarts && failures.size() < 10; ++restart) {
        // The old watcher goes first, so the change below falls into the gap. The controller
        // stays, but it is never started as a watcher.
        watcher.reset();
        std::string happened = "nothing";
        if (restart % 3 == 1) {
            current = lookupNumber(++number);
            server.route("/lookup", TestReply::ok(current.answer()));
            ASSERT_TRUE(control.refresh(30s)) << "restart " << restart << "\n" << log();
            happened = "a new location";
        } else if (restart % 3 == 2) {
            // Steps through the values 0, 1 and 2 and wraps round: restarts 2, 5 and 8 each pick a
            // style different from the one before, and the third change is back at the first
            // style.
            style = static_cast<Style>((static_cast<int>(style) + 1) % 3);
            ASSERT_TRUE(control.chooseStyle(static_cast<int>(style)));
            // Waits until the item's own menu carries the new check mark, so that a slow change of
            // style is not mistaken for an outdated view at the new watcher.
            ASSERT_TRUE(waitUntil(
                [&] {
                    const auto menu = control.menu();
                    return menu && menu->checkedStyle == static_cast<int>(style);
                },
                10s));
            happened = "another style";
        }

        watcher = std::make_unique<test::TestHost>(QStringLiteral("watcher-%1").arg(restart));
        // Taken before the watcher starts, so the reported time includes the start itself, while
        // the limit below counts only from the moment startWatcher() has returned.
        const auto started = Clock::now();
        ASSERT_TRUE(watcher->startWatcher());
        const std::string what = "restart " + std::to_string(restart) + " after " + happened;
        if (!waitUntil([&] { return watcher->registeredItems().contains(service); },
                       registrationLimit)) {
            // A late registration is noted and the wait goes on, so the view of this restart is
            // still compared. Only an item that stays away for another 30 s ends the test.
            failures.push_back(what + ": not registered within 1 s");
            ASSERT_TRUE(
                waitUntil([&] { return watcher->registeredItems().contains(service); }, 30s))
                << what << ": never registered\n"
                << log();
        }
        slowest = std::max(slowest, Clock::now() - started);
        // The service is known to be in the list by now, so any other size means additional
        // entries.
        if (watcher->registeredItems().size() != 1) {
            failures.push_back(what + ": registered " +
                               std::to_string(watcher->registeredItems().size()) + " items");
        }

        // What the new panel reads, through its own connection.
        ItemWatch seen(*watcher, service);
        const std::optional<ItemWatch::Settled> view = seen.settled(10s);
        ASSERT_TRUE(view) << what << "\n" << log();
        // The expected values carry over between restarts: after restart 3, where nothing happens,
        // the view must show the location from restart 1 and the style from restart 2.
        if (const std::string problems = problemsWith(*view, current, style); !problems.empty()) {
            failures.push_back(what + problems);
        }
    }

    for (const std::string& failure : failures) {
        ADD_FAILURE() << failure;
    }
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(30s), 0) << log();
    // Read only after the program has ended, so that reports written at exit, such as leaks, are
    // in the log. The front() below is evaluated only if the expectation fails, when there is a
    // first report.
    const std::vector<std::string> reports = sanitizerReports(logPath);
    EXPECT_TRUE(reports.empty()) << reports.front();
    std::cout << restarts << " watcher restarts; the slowest registration took "
              << std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count() << " ms"
              << std::endl;
}

}  // namespace
}  // namespace tobrel::soak
