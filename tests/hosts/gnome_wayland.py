#!/usr/bin/env python3
"""GNOME Shell 43 as a Wayland compositor nested in an Xvfb window, with the AppIndicator
extension, and the program as a Wayland client of it. Looked at and clicked through the Xvfb
window the shell draws into."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostlib  # noqa: E402
from gnome import Gnome  # noqa: E402

SOCKET = "wayland-host"


class GnomeWayland(Gnome):
    name = "gnome-wayland"
    screen = "1024x600x24"
    env = {"XDG_CURRENT_DESKTOP": "GNOME", "XDG_SESSION_TYPE": "wayland"}
    program_env = {"WAYLAND_DISPLAY": SOCKET, "QT_QPA_PLATFORM": "wayland", "DISPLAY": None}
    program_wayland = True
    # The program is a client of the shell: a shell restarted takes it along, as logging out
    # does. The X11 host checks the restart.
    restartable = False

    def start(self, session):
        self.configure(session)
        session.spawn("shell", ["gnome-shell", "--nested", "--wayland", "--wayland-display",
                                SOCKET, "--sm-disable"],
                      env={"MUTTER_DEBUG_DUMMY_MODE_SPECS": "1024x600"})
        socket = os.path.join(session.env["XDG_RUNTIME_DIR"], SOCKET)
        if not hostlib.wait_until(lambda: os.path.exists(socket)
                                  and session.has_name("org.kde.StatusNotifierWatcher"), 60):
            raise RuntimeError("no shell: " + session.log("shell")[-2000:])
        time.sleep(1)
        self.key(session, "Escape")  # out of the overview it starts in
        time.sleep(1)

    def region(self, session):
        # The top bar of the shell's window, which fills the screen from its corner.
        return (0, 0, 1024, 28)


if __name__ == "__main__":
    sys.exit(hostlib.run_host(GnomeWayland()))
