#!/usr/bin/env python3
"""xfce4-panel with the indicator plugin and the Ayatana indicator service, which draw the
label beside the icon."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostlib  # noqa: E402
from xfce_systray import XfcePanel  # noqa: E402

SERVICE = "/usr/libexec/ayatana-indicator-application/ayatana-indicator-application-service"


class XfceIndicator(XfcePanel):
    name = "xfce-indicator"
    plugin = "indicator"
    logs = ["panel", "ayatana"]
    label_gap = 20
    draws_label = True
    variants = []

    def start(self, session):
        session.spawn("ayatana", [SERVICE])
        if not hostlib.wait_until(lambda: session.has_name("org.kde.StatusNotifierWatcher"), 15):
            raise RuntimeError("no watcher: " + session.log("ayatana"))
        super().start(session)


if __name__ == "__main__":
    sys.exit(hostlib.run_host(XfceIndicator()))
