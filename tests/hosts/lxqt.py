#!/usr/bin/env python3
"""LXQt panel 1.2 with its default configuration (status notifier plugin at the bottom)."""

import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostlib  # noqa: E402


class LxqtPanel(hostlib.Host):
    name = "lxqt"
    # A left click calls Activate; a right click opens the menu.
    menu_button = 3
    env = {"XDG_CONFIG_DIRS": "/etc/xdg:/usr/share", "QT_QPA_PLATFORM": "xcb",
           "XDG_CURRENT_DESKTOP": "LXQt"}

    def start(self, session):
        folder = os.path.join(session.env["XDG_CONFIG_HOME"], "lxqt")
        os.makedirs(folder, exist_ok=True)
        shutil.copyfile("/usr/share/lxqt/panel.conf", os.path.join(folder, "panel.conf"))
        session.spawn("panel", ["lxqt-panel"], env=self.env)
        if not hostlib.wait_until(lambda: session.has_name("org.kde.StatusNotifierWatcher"), 20):
            raise RuntimeError("no watcher: " + session.log("panel"))

    window_class = "lxqt-panel"


if __name__ == "__main__":
    sys.exit(hostlib.run_host(LxqtPanel()))
