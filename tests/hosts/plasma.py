#!/usr/bin/env python3
"""KDE Plasma 5.27: kwin_x11, kded5 (whose module owns the watcher) and plasmashell's system
tray in the default bottom panel."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostlib  # noqa: E402


class Plasma(hostlib.Host):
    name = "plasma"
    screen = "1024x600x24"
    logs = ["kded", "plasmashell"]
    window_class = "plasmashell"
    env = {"XDG_CURRENT_DESKTOP": "KDE", "KDE_FULL_SESSION": "true", "KDE_SESSION_VERSION": "5",
           "QT_QPA_PLATFORM": "xcb"}
    wm_started = False
    # Then the shell again at twice the scale, as a HiDPI screen has it: the tray's 22 px are
    # 44 device pixels.
    variants = [("2x", 44)]
    # How Plasma's own scaling setting starts the shell: the shell turns Qt's scaling off unless
    # PLASMA_USE_QT_SCALING is set, and QT_SCALE_FACTOR alone then doubles its 22 px pictures
    # instead of asking for the 44 px ones.
    scaled_env = {"PLASMA_USE_QT_SCALING": "1", "QT_SCREEN_SCALE_FACTORS": "2"}
    shell_env = None

    def start(self, session):
        if not self.wm_started:
            session.env.update(self.env)
            session.update_activation_environment("DISPLAY", *self.env)
            session.spawn("kwin", ["kwin_x11"])
            self.wm_started = True
            self.logs = self.logs + ["kwin"]
        session.spawn("kded", ["kded5"])
        if not hostlib.wait_until(lambda: session.has_name("org.kde.StatusNotifierWatcher"), 30):
            raise RuntimeError("no watcher: " + session.log("kded"))
        session.spawn("plasmashell", ["plasmashell"], env=self.shell_env)
        if not hostlib.wait_until(lambda: any(n.startswith("org.kde.StatusNotifierHost")
                                              for n in session.bus_names()), 30):
            raise RuntimeError("no tray: " + session.log("plasmashell"))
        time.sleep(3)

    def stop(self, session):
        for name, child in session.children:
            if name in ("kded", "plasmashell"):
                session.stop(child)
        hostlib.wait_until(lambda: not session.has_name("org.kde.StatusNotifierWatcher"), 10)

    def switch_variant(self, session, variant):
        for name, child in session.children:
            if name == "plasmashell":
                session.stop(child)
        self.shell_env = self.scaled_env
        session.spawn("plasmashell", ["plasmashell"], env=self.shell_env)
        if not hostlib.wait_until(lambda: any(n.startswith("org.kde.StatusNotifierHost")
                                              for n in session.bus_names()), 30):
            raise RuntimeError("no tray: " + session.log("plasmashell"))
        time.sleep(3)

    def region(self, session):
        # The panel: the widest plasmashell window at the bottom of the screen.
        rects = [self.geometry(session, w) for w in session.xdotool(
            "search", "--onlyvisible", "--class", "plasmashell").split()]
        panels = [r for r in rects if r[3] < 100]
        if not panels:
            raise RuntimeError(f"no panel among {rects}")
        return max(panels, key=lambda r: r[2])


if __name__ == "__main__":
    sys.exit(hostlib.run_host(Plasma()))
