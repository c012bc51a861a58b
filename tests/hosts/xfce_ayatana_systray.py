#!/usr/bin/env python3
"""xfce4-panel with only its status tray, while the Ayatana indicator service runs (it starts
itself under XFCE) and owns the watcher: the status tray then shows the items, and draws no
label."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostlib  # noqa: E402
from xfce_indicator import SERVICE, XfceIndicator  # noqa: E402
from xfce_systray import XfcePanel  # noqa: E402


class XfceAyatanaSystray(XfceIndicator):
    name = "xfce-ayatana-systray"
    plugin = "systray"
    label_gap = 8
    draws_label = False

    # The status tray shows, of the service's items, only those registered before it started:
    # an item registered later never appears there (seen on every try). So the service starts
    # first, then the program, then the panel, as a session's autostart can have it.
    def start(self, session):
        session.spawn("ayatana", [SERVICE])
        if not hostlib.wait_until(lambda: session.has_name("org.kde.StatusNotifierWatcher"), 15):
            raise RuntimeError("no watcher: " + session.log("ayatana"))

    def after_program(self, session):
        XfcePanel.start(self, session)

    def restart(self, session):
        self.stop(session)
        self.start(session)
        hostlib.wait_until(lambda: session.registered_items(), 20)
        self.after_program(session)


if __name__ == "__main__":
    sys.exit(hostlib.run_host(XfceAyatanaSystray()))
