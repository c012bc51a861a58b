#!/usr/bin/env python3
"""IceWM 3.3 with its taskbar at the bottom, whose tray is XEmbed only."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostlib  # noqa: E402
from xembed_wm import XembedWm  # noqa: E402


PREFERENCES = """TaskBarShowClock=0
TaskBarShowCPUStatus=0
TaskBarShowNetStatus=0
TaskBarShowMEMStatus=0
TaskBarShowMailboxStatus=0
TaskBarShowApm=0
"""


class IceWm(XembedWm):
    name = "icewm"
    argv = ["icewm"]
    window_class = "icewm"
    icon_size = 24

    def configure(self, session):
        # The tray alone at the taskbar's right end: the clock and the load monitors beside it
        # change every second, where the item and its label are looked at.
        folder = os.path.join(session.env["HOME"], ".icewm")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "preferences"), "w") as f:
            f.write(PREFERENCES)

    def region(self, session):
        # The taskbar along the bottom of the screen.
        return (0, 480 - 28, 800, 28)


if __name__ == "__main__":
    sys.exit(hostlib.run_host(IceWm()))
