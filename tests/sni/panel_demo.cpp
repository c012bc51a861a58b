// A stand-in for the program in front of real panels: a TrayStatusItem with a fixed title and
// the real menu's entries. It prints what the panel tests wait for, one line at a time:
// "presentation NAME" when the item finds (or loses) a host, "chosen ACTION OBJECT" for each
// menu choice. A style choice redraws the title and menu as the program would.

#include <cstdio>
#include <string>

#include <QApplication>
#include <QTimer>

#include "platform/qt/qt_diagnostics.h"
#include "platform/sni/tray_status_item.h"
#include "sample_menu.h"

namespace {

using tobrel::MenuAction;
using tobrel::TrayStatusItem;

const char* actionName(MenuAction action) {
    switch (action) {
        case MenuAction::selectStyle:
            return "selectStyle";
        case MenuAction::refreshClicked:
            return "refreshClicked";
        case MenuAction::toggleLaunchAtLogin:
            return "toggleLaunchAtLogin";
        case MenuAction::quit:
            return "quit";
        case MenuAction::none:
            break;
    }
    return "none";
}

const char* presentationName(TrayStatusItem::Presentation presentation) {
    switch (presentation) {
        case TrayStatusItem::Presentation::statusNotifier:
            return "statusNotifier";
        case TrayStatusItem::Presentation::xembed:
            return "xembed";
        case TrayStatusItem::Presentation::none:
            break;
    }
    return "none";
}

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    tobrel::TitleIconCache icons{QString()};
    // Verbose, so that the panel tests can read what became of the item with the watcher.
    tobrel::QtDiagnostics diagnostics(true);
    TrayStatusItem item(icons, TrayStatusItem::Options{}, diagnostics);
    tobrel::test::SampleMenu menu;
    const std::vector<std::string> indicators{"\u200923", " 🟢", " 🚀"};

    const auto render = [&] {
        item.setTitle(
            tobrel::test::titleOf("🇩🇪", indicators[static_cast<std::size_t>(menu.style)]));
        tobrel::test::install(item, tobrel::test::sampleMenu(menu));
    };
    item.setActionHandler([&](MenuAction action, const tobrel::MenuEntry& entry) {
        say(std::string("chosen ") + actionName(action) + " " +
            entry.representedObject.value_or(entry.title));
        if (action == MenuAction::selectStyle) {
            for (std::size_t i = 0; i < tobrel::test::styleTitles.size(); ++i) {
                if (entry.representedObject == tobrel::test::styleTitles[i]) {
                    menu.style = static_cast<int>(i);
                }
            }
            render();
        } else if (action == MenuAction::quit) {
            QApplication::quit();
        }
    });
    QObject::connect(&item, &TrayStatusItem::presentationChanged, [&] {
        say(std::string("presentation ") + presentationName(item.presentation()));
    });
    say(std::string("presentation ") + presentationName(item.presentation()));
    say("service " + item.statusNotifierItem().serviceName().toStdString());
    render();
    // TOBREL_DEMO_REFRESH_MS: a refresh cycle that often, as the program's timer brings one
    // ("Обновление…", then the result), for checking that an open menu survives it.
    QTimer refresh;
    if (const int ms = qEnvironmentVariableIntValue("TOBREL_DEMO_REFRESH_MS"); ms > 0) {
        QObject::connect(&refresh, &QTimer::timeout, [&] {
            menu.isRefreshing = !menu.isRefreshing;
            render();
            if (!menu.isRefreshing) {
                say("refreshed");
            }
        });
        refresh.start(ms);
    }
    return QApplication::exec();
}
