#pragma once

#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/login_items.h"
#include "platform/posix/unique_fd.h"

namespace tobrel {

// Launch at login through a freedesktop autostart entry, tobrel.desktop in
// $XDG_CONFIG_HOME/autostart, with system-wide entries in $XDG_CONFIG_DIRS/autostart honoured.
//
// An entry counts as ours when the program its Exec line starts is this program (compared after
// resolving symbolic links and, for a bare name, PATH). So a stale entry left by a copy that has
// since moved reads as not registered, and registering again points it here. The status is on
// only when the session will really start it: not Hidden, shown in the current desktops
// ($XDG_CURRENT_DESKTOP) by OnlyShowIn and NotShowIn, its TryExec program present, and
// X-GNOME-Autostart-enabled not false where the session obeys that key (GNOME, Cinnamon).
// The entry written carries TryExec, so that removing the program leaves nothing that fails at
// login.
//
// The status is read once and kept: the menu asks for it at every redraw, and reading and
// parsing the entries each time cost more than the rest of the redraw. An inotify watch on each
// autostart folder (or, while one does not exist, on the nearest folder above it) tells when to
// read again; its queue is looked at by status() itself, so nothing wakes the program. The
// switch reads again as well. What an entry's Exec and TryExec lines lead to beyond the folders
// (a PATH folder, a link it goes through, the target of an entry that is itself a link) is seen
// at the next change in the folders.
class XdgAutostart final : public LoginItems {
  public:
    // `programPath` is the absolute path the entry starts; nothing when it is unknown, which makes
    // the status notFound and registering fail.
    explicit XdgAutostart(std::optional<std::string> programPath = runningProgramPath());
    ~XdgAutostart() override;

    XdgAutostart(const XdgAutostart&) = delete;
    XdgAutostart& operator=(const XdgAutostart&) = delete;

    // $APPIMAGE when it is set to an absolute path (the mounted image vanishes at exit, the image
    // file stays), else /proc/self/exe; nothing when neither can be read.
    static std::optional<std::string> runningProgramPath();

    LoginItemStatus status() const override;
    LoginItemResult registerApp() override;
    LoginItemResult unregisterApp() override;

  private:
    bool onItsThread() const;
    std::string entryText(bool hidden) const;
    LoginItemStatus readStatus() const;
    void watch(const std::vector<std::string>& folders) const;
    bool changedSinceWatched() const;

    std::optional<std::string> programPath_;
    std::thread::id thread_;  // the one every call comes from (the main thread)
    mutable std::optional<LoginItemStatus> cached_;
    mutable std::vector<std::string> watchedFolders_;   // the folders cached_ was read from
    mutable std::vector<std::string> readForDesktops_;  // and the current desktops it was read for
    mutable UniqueFd inotify_;
    // For each watch on a folder above an autostart folder, the name below it that matters;
    // watches on the autostart folders themselves are not listed, any event there counts.
    mutable std::map<int, std::string> watchedNames_;
};

}  // namespace tobrel
