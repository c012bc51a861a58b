#!/usr/bin/env python3
"""Fluxbox 1.3 with its toolbar at the top holding the XEmbed system tray, which gives an icon
about 18 px: a size no tray item offers by default."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostlib  # noqa: E402
from xembed_wm import XembedWm  # noqa: E402

INIT = """session.styleOverlay: ~/.fluxbox/overlay
session.screen0.toolbar.visible: true
session.screen0.toolbar.placement: TopCenter
session.screen0.toolbar.widthPercent: 100
session.screen0.toolbar.tools: prevworkspace, workspacename, nextworkspace, iconbar, systemtray
"""


class Fluxbox(XembedWm):
    name = "fluxbox"
    argv = ["fluxbox"]
    window_class = "fluxbox"
    icon_size = 18

    def configure(self, session):
        folder = os.path.join(session.env["HOME"], ".fluxbox")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "init"), "w") as f:
            f.write(INIT)
        # No wallpaper: the style's would call fbsetbg, whose complaint opens a window.
        with open(os.path.join(folder, "overlay"), "w") as f:
            f.write("background: none\n")

    def region(self, session):
        # The toolbar across the top of the screen.
        return (0, 0, 800, 24)


if __name__ == "__main__":
    sys.exit(hostlib.run_host(Fluxbox()))
