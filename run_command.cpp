/*
 * Carries out the command-line actions that need no tray and turns them into an exit status; the
 * watcher supplies its own. startTray does nothing here and gives 0.
 */
#include "run_command.h"

#include <cstdio>

#include "platform/dbus/dbus_watch.h"
#include "platform/qt/qt_diagnostics.h"

namespace tobrel {

int runCommand(const CommandLine& command, int argc, char** argv) {
    QtDiagnostics diagnostics(false);
    switch (command.action) {
        case CommandLine::Action::showHelp:
            std::fputs(helpText().c_str(), stdout);
            // Output is buffered, so a full disk may show up only at this flush.
            return std::fflush(stdout) == 0 ? 0 : 1;
        case CommandLine::Action::showVersion:
            std::fputs(versionText(TOBREL_VERSION).c_str(), stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        case CommandLine::Action::fail:
            diagnostics.notice(DiagnosticArea::start, command.error);
            return 2;
        case CommandLine::Action::watch:
            return runWatch(command.format, argc, argv, diagnostics);
        case CommandLine::Action::startTray:
            break;
    }
    return 0;
}

}  // namespace tobrel
