#!/usr/bin/env python3
"""trayer: an XEmbed system tray and nothing else, so the program shows Qt's own tray icon and
menu."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostlib  # noqa: E402


class Trayer(hostlib.Host):
    name = "trayer"
    has_watcher = False

    def start(self, session):
        session.spawn("panel", ["trayer", "--edge", "top", "--align", "right", "--widthtype",
                                "request", "--height", "28", "--transparent", "false",
                                "--tint", "0xdddddd", "--SetDockType", "true"])
        if not hostlib.wait_until(lambda: session.xdotool("search", "--class", "trayer"), 10):
            raise RuntimeError("trayer did not start: " + session.log("panel"))

    window_class = "trayer"


if __name__ == "__main__":
    sys.exit(hostlib.run_host(Trayer()))
