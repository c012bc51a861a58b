#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/watch_format.h"

namespace tobrel {

// What the arguments ask for. Checked before anything starts, so that no mistyped option ever
// starts a second tray item by accident.
struct CommandLine {
    enum class Action {
        startTray,       // no arguments (or only --verbose): the program itself
        watch,           // --watch FORMAT
        printAddresses,  // --ip: the running instance's public addresses
        showHelp,        // -h, --help
        showVersion,     // --version
        fail,            // anything else; `error` says why, in one line
    };
    Action action = Action::startTray;
    WatchFormat format = WatchFormat::plain;
    bool verbose = false;  // --verbose: say on stderr why checks fail
    std::string error;
};

// `arguments` without the program name.
CommandLine parseCommandLine(const std::vector<std::string_view>& arguments);

std::string helpText();
std::string versionText(std::string_view version);

}  // namespace tobrel
