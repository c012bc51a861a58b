#!/usr/bin/env python3
"""Budgie 10.7 panel with budgie-wm; its System Tray applet is an XEmbed tray only, so the
program shows Qt's own tray icon and menu there."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostlib  # noqa: E402


class Budgie(hostlib.Host):
    name = "budgie"
    screen = "1024x600x24"
    has_watcher = False
    logs = ["panel", "wm"]
    icon_size = 24
    # The notification and sound applets sit 9 px right of the tray; Budgie draws no label.
    label_gap = 4
    env = {"XDG_CURRENT_DESKTOP": "Budgie:GNOME", "XDG_SESSION_TYPE": "x11"}
    configured = False
    window_class = "budgie-panel"

    def start(self, session):
        if not self.configured:
            session.env.update(self.env)
            session.update_activation_environment("DISPLAY", *self.env)
            session.spawn("wm", ["budgie-wm", "--x11", "--replace"])
            hostlib.wait_until(lambda: "window id" in session.run(
                ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]).stdout, 20)
            self.configured = True
        session.spawn("panel", ["budgie-panel", "--replace"])
        if not hostlib.wait_until(lambda: session.xdotool("search", "--onlyvisible", "--class",
                                                          "budgie-panel"), 30):
            raise RuntimeError("no panel: " + session.log("panel")[-2000:])
        time.sleep(2)

    def stop(self, session):
        for name, child in session.children:
            if name == "panel":
                session.stop(child)


if __name__ == "__main__":
    sys.exit(hostlib.run_host(Budgie()))
