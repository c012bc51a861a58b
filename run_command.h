#pragma once

#include "app/command_line.h"

namespace tobrel {

// Everything the command line asks for other than the tray itself: help, the version, an error
// (status 2), the text-bar watcher or the addresses. Returns the exit status.
int runCommand(const CommandLine& command, int argc, char** argv);

}  // namespace tobrel
