#pragma once

#include <optional>
#include <string>

#include "platform/login_items.h"

namespace tobrel {

// Launch at login through a freedesktop autostart entry, tobrel.desktop in
// $XDG_CONFIG_HOME/autostart, with system-wide entries in $XDG_CONFIG_DIRS/autostart honoured.
//
// An entry counts as ours when the program its Exec line starts is this program (compared after
// resolving symbolic links and, for a bare name, PATH). So a stale entry left by a copy that has
// since moved reads as not registered, and registering again points it here.
class XdgAutostart final : public LoginItems {
  public:
    // `programPath` is the absolute path the entry starts; nothing when it is unknown, which makes
    // the status notFound and registering fail.
    explicit XdgAutostart(std::optional<std::string> programPath = runningProgramPath());

    // $APPIMAGE when it is set to an absolute path (the mounted image vanishes at exit, the image
    // file stays), else /proc/self/exe; nothing when neither can be read.
    static std::optional<std::string> runningProgramPath();

    LoginItemStatus status() const override;
    LoginItemResult registerApp() override;
    LoginItemResult unregisterApp() override;

  private:
    std::string entryText(bool hidden) const;

    std::optional<std::string> programPath_;
};

}  // namespace tobrel
