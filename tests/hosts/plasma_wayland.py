#!/usr/bin/env python3
"""KDE Plasma 5.27 on Wayland: kwin_wayland drawing into an Xvfb window (its X11 backend),
kded5 and plasmashell as its Wayland clients, and the program as one too. Looked at and clicked
through the Xvfb window."""

import os
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostlib  # noqa: E402
from plasma import Plasma  # noqa: E402

SOCKET = "wayland-host"
WAYLAND = {"WAYLAND_DISPLAY": SOCKET, "QT_QPA_PLATFORM": "wayland", "DISPLAY": None}


class PlasmaWayland(Plasma):
    name = "plasma-wayland"
    env = {"XDG_CURRENT_DESKTOP": "KDE", "KDE_FULL_SESSION": "true", "KDE_SESSION_VERSION": "5",
           "XDG_SESSION_TYPE": "wayland"}
    program_env = WAYLAND
    program_wayland = True
    variants = []  # the scale is checked on X11
    # Plasma's menus are Wayland popups inside kwin's window, no X windows.
    menu_windows = 0
    style_choice = "clicks in Plasma's menu, found in screenshots"

    def start(self, session):
        if not self.wm_started:
            session.env.update(self.env)
            # A copy: the installed one has a file capability, which makes exec fail as root.
            kwin = os.path.join(session.tmp, "kwin_wayland")
            shutil.copyfile("/usr/bin/kwin_wayland", kwin)
            os.chmod(kwin, 0o755)
            session.spawn("kwin", [kwin, "--x11-display", session.env["DISPLAY"], "--width",
                                   "1024", "--height", "600", "--socket", SOCKET,
                                   "--no-lockscreen", "--no-global-shortcuts"])
            socket = os.path.join(session.env["XDG_RUNTIME_DIR"], SOCKET)
            if not hostlib.wait_until(lambda: os.path.exists(socket), 20):
                raise RuntimeError("kwin_wayland did not start: " + session.log("kwin")[-2000:])
            # Not in the session's own environment: screenshots are of the Xvfb screen.
            session.update_activation_environment("WAYLAND_DISPLAY", *self.env,
                                                  env={"WAYLAND_DISPLAY": SOCKET})
            self.wm_started = True
            self.logs = self.logs + ["kwin"]
        session.spawn("kded", ["kded5"], env=WAYLAND)
        if not hostlib.wait_until(lambda: session.has_name("org.kde.StatusNotifierWatcher"), 30):
            raise RuntimeError("no watcher: " + session.log("kded"))
        session.spawn("plasmashell", ["plasmashell"], env=WAYLAND)
        if not hostlib.wait_until(lambda: any(n.startswith("org.kde.StatusNotifierHost")
                                              for n in session.bus_names()), 30):
            raise RuntimeError("no tray: " + session.log("plasmashell"))
        time.sleep(3)

    def region(self, session):
        # The default panel along the bottom of kwin's window, which fills the screen.
        return (0, 600 - 44, 1024, 44)

    def choose_style(self, session, where, style):
        return self.choose_style_by_sight(session, where, style)


if __name__ == "__main__":
    sys.exit(hostlib.run_host(PlasmaWayland()))
