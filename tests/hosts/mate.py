#!/usr/bin/env python3
"""MATE panel 1.27 in its default layout, whose top panel has the notification area."""

import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostlib  # noqa: E402


class MatePanel(hostlib.Host):
    name = "mate"
    # A left click calls Activate; a right click opens the menu.
    menu_button = 3
    # The top panel is 24 px high and its notification area draws items at the panel's full
    # height, not at the 22 px a panel of that size has elsewhere.
    icon_size = 24
    env = {"XDG_CURRENT_DESKTOP": "MATE"}
    # The window list and workspace switcher, and the clock, run in processes of their own that
    # never see the item. On 2 cores the switcher has been seen to report, as the panel starts,
    # a spin button it has not made yet (gtk_spin_button_set_value).
    foreign_processes = re.compile(r"^\((wnck-applet|clock-applet):\d+\): ")
    configured = False

    def start(self, session):
        session.spawn("panel", ["mate-panel"], env=self.env)
        if not hostlib.wait_until(lambda: session.has_name("org.kde.StatusNotifierWatcher"), 20):
            raise RuntimeError("no watcher: " + session.log("panel"))
        if not self.configured:
            # The clock sits right of the tray, where a label would be; the panel drops it once
            # it is loaded, and its applet's service then leaves the bus.
            clock = "org.mate.panel.applet.ClockAppletFactory"
            hostlib.wait_until(lambda: session.has_name(clock), 10)
            session.run(["gsettings", "set", "org.mate.panel", "object-id-list",
                         "['menu-bar', 'notification-area', 'show-desktop', 'window-list', "
                         "'workspace-switcher']"], check=True)
            if not hostlib.wait_until(lambda: not session.has_name(clock), 10):
                raise RuntimeError("the clock stayed in the panel")
            self.configured = True
            time.sleep(1)

    window_class = "mate-panel"


if __name__ == "__main__":
    sys.exit(hostlib.run_host(MatePanel()))
