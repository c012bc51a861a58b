/*
 * Derives the configuration folders and the current desktops from environment variables, read
 * afresh at every call, so a changed variable shows at the next one. Folders come out absolute and
 * without trailing slashes, in order of precedence, so callers can append "/autostart" to them.
 */
#include "platform/xdg/xdg_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace tobrel {

namespace {

std::string homeDirectory() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return home;
    }
    // A session started without HOME (some service managers do that) still has a passwd entry.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system names no limit, hence the fallback size.
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry also returns 0, with `found` left null. pw_dir points into `buffer`,
    // so it is copied out on return.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return found->pw_dir;
    }
    return "/";
}

std::string withoutTrailingSlashes(std::string path) {
    // Stops at one character, so "/" and "///" both give "/" rather than an empty path.
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// The non-empty items of a colon-separated variable.
std::vector<std::string> colonSeparated(const char* variable) {
    std::vector<std::string> items;
    const char* value = std::getenv(variable);
    std::string_view rest = value != nullptr ? value : "";
    while (!rest.empty()) {
        std::size_t colon = rest.find(':');
        if (std::string_view item = rest.substr(0, colon); !item.empty()) {
            items.emplace_back(item);
        }
        // "a::b" leaves ":b", then "b"; the empty item between is dropped above.
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return items;
}

}  // namespace

std::string xdgConfigHome() {
    // The base-directory rules say a relative value is invalid and must be ignored.
    if (const char* value = std::getenv("XDG_CONFIG_HOME"); value != nullptr && value[0] == '/') {
        return withoutTrailingSlashes(value);
    }
    std::string home = withoutTrailingSlashes(homeDirectory());
    // A home of "/" gives "/.config", not "//.config".
    return (home == "/" ? "" : home) + "/.config";
}

std::vector<std::string> xdgConfigDirs() {
    std::vector<std::string> dirs;
    for (std::string& item : colonSeparated("XDG_CONFIG_DIRS")) {
        if (item.front() == '/') {
            dirs.push_back(withoutTrailingSlashes(std::move(item)));
        }
    }
    // Also reached when the variable holds relative items only.
    if (dirs.empty()) {
        dirs.emplace_back("/etc/xdg");
    }
    return dirs;
}

std::vector<std::string> xdgCurrentDesktops() {
    return colonSeparated("XDG_CURRENT_DESKTOP");
}

}  // namespace tobrel
