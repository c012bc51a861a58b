#!/usr/bin/env python3
"""Enlightenment 0.25 with its default shelf at the bottom, whose Systray gadget is its own SNI
host and watcher (it draws the item's icon and opens its own menu from the dbusmenu)."""

import os
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostlib  # noqa: E402


DATA = "/usr/share/enlightenment/data/config"


class Enlightenment(hostlib.Host):
    name = "enlightenment"
    screen = "1024x600x24"
    logs = ["panel"]
    icon_size = 29
    # E's menus are drawn in its compositor's canvas, no X windows.
    menu_windows = 0
    # Its menu highlights the style row under the synthetic pointer but opens the submenu only
    # now and then (on 2 cores seldom); the menu's opening at the item is checked.
    choose_by_click = False
    env = {"XDG_CURRENT_DESKTOP": "Enlightenment"}
    configured = False

    def start(self, session):
        if not self.configured:
            session.env.update(self.env)
            session.update_activation_environment("DISPLAY", *self.env)
            # The standard profile as the default one: without a profile of its own E opens
            # its first-start wizard instead of the desktop.
            config = os.path.join(session.env["HOME"], ".e", "e", "config")
            os.makedirs(config)
            shutil.copytree(os.path.join(DATA, "standard"), os.path.join(config, "default"))
            shutil.copy(os.path.join(DATA, "profile.cfg"), config)
            self.configured = True
        session.spawn("panel", ["enlightenment_start"])
        if not hostlib.wait_until(lambda: session.has_name("org.kde.StatusNotifierWatcher"), 40):
            raise RuntimeError("no watcher: " + session.log("panel")[-2000:])
        # The battery gadget finds no acpid and says so in a dialog, which would cover the
        # screen's middle and stand in the shelf's task list.
        dialog = hostlib.wait_until(lambda: session.xdotool(
            "search", "--onlyvisible", "--name", "ACPI Error").split(), 10)
        for window in dialog or []:
            session.xdotool("windowclose", window)
        time.sleep(1)

    def region(self, session):
        # The default shelf along the bottom.
        return (0, 600 - 44, 1024, 44)


if __name__ == "__main__":
    sys.exit(hostlib.run_host(Enlightenment()))
