#include "run_command.h"

#include <cstdio>

#include "platform/dbus/dbus_address_query.h"
#include "platform/dbus/dbus_watch.h"

namespace tobrel {

int runCommand(const CommandLine& command, int argc, char** argv) {
    switch (command.action) {
        case CommandLine::Action::showHelp:
            std::fputs(helpText().c_str(), stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        case CommandLine::Action::showVersion:
            std::fputs(versionText(TOBREL_VERSION).c_str(), stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        case CommandLine::Action::fail:
            std::fprintf(stderr, "tobrel: %s\n", command.error.c_str());
            return 2;
        case CommandLine::Action::watch:
            return runWatch(command.format, argc, argv);
        case CommandLine::Action::printAddresses:
            return runPrintAddresses(argc, argv);
        case CommandLine::Action::startTray:
            break;
    }
    return 0;
}

}  // namespace tobrel
