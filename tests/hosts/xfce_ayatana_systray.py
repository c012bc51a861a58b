#!/usr/bin/env python3
"""xfce4-panel with only its status tray, while the Ayatana indicator service runs (it starts
itself under XFCE) and owns the watcher: the status tray then shows the items, and draws no
label."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostlib  # noqa: E402
from xfce_indicator import XfceIndicator  # noqa: E402


class XfceAyatanaSystray(XfceIndicator):
    name = "xfce-ayatana-systray"
    plugin = "systray"
    label_gap = 8
    draws_label = False


if __name__ == "__main__":
    sys.exit(hostlib.run_host(XfceAyatanaSystray()))
