#pragma once

#include <string>
#include <vector>

namespace tobrel {

// The per-user configuration folder: $XDG_CONFIG_HOME when it is set to an absolute path,
// otherwise ~/.config. Read from the environment at each call.
std::string xdgConfigHome();

// The system-wide configuration folders, most important first: the absolute entries of
// $XDG_CONFIG_DIRS, or /etc/xdg when it names none. Read from the environment at each call.
std::vector<std::string> xdgConfigDirs();

// The names in $XDG_CURRENT_DESKTOP, most specific first ("ubuntu:GNOME" gives both); empty
// when it is unset or empty. Read from the environment at each call.
std::vector<std::string> xdgCurrentDesktops();

}  // namespace tobrel
