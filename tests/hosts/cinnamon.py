#!/usr/bin/env python3
"""Cinnamon 5.6 on X11 with its default bottom panel, where xapp-sn-watcher owns the watcher and
turns each item into an XApp status icon that the panel's xapp-status applet draws."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostlib  # noqa: E402

SN_WATCHER = "/usr/libexec/xapps/sn-watcher/xapp-sn-watcher"


class Cinnamon(hostlib.Host):
    name = "cinnamon"
    screen = "1024x600x24"
    logs = ["shell", "snwatcher"]
    # A left click calls Activate; a right click opens xapp's own menu, drawn by the shell.
    menu_button = 3
    icon_size = 24
    env = {"XDG_CURRENT_DESKTOP": "X-Cinnamon", "XDG_SESSION_TYPE": "x11",
           "XDG_SESSION_DESKTOP": "cinnamon"}
    configured = False

    def start(self, session):
        if not self.configured:
            session.env.update(self.env)
            session.update_activation_environment("DISPLAY", *self.env)
            # The menu and the two trays only: the printer, network and clock applets would
            # stand right beside the item, where a label is looked for.
            session.run(["gsettings", "set", "org.cinnamon", "enabled-applets",
                         "['panel1:left:0:menu@cinnamon.org', "
                         "'panel1:right:0:systray@cinnamon.org', "
                         "'panel1:right:1:xapp-status@cinnamon.org']"], check=True)
            self.configured = True
        session.spawn("shell", ["cinnamon", "--replace", "--sm-disable"])
        hostlib.wait_until(lambda: session.has_name("org.Cinnamon"), 40)
        session.spawn("snwatcher", [SN_WATCHER])
        if not hostlib.wait_until(lambda: session.has_name("org.kde.StatusNotifierWatcher"), 20):
            raise RuntimeError("no watcher: " + session.log("shell")[-2000:]
                               + session.log("snwatcher")[-2000:])
        time.sleep(2)

    def region(self, session):
        # The default bottom panel, drawn by the shell in its own stage window.
        return (0, 600 - 40, 1024, 40)


if __name__ == "__main__":
    sys.exit(hostlib.run_host(Cinnamon()))
