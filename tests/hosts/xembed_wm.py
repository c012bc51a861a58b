"""A window manager with an XEmbed system tray of its own and no SNI watcher, so the program
shows Qt's own tray icon and menu: the base of the IceWM and Fluxbox hosts."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostlib  # noqa: E402


class XembedWm(hostlib.Host):
    has_watcher = False
    screen = "800x480x24"
    argv = []

    def configure(self, session):
        pass

    def start(self, session):
        self.configure(session)
        session.spawn("panel", self.argv)
        if not hostlib.wait_until(lambda: "window id" in session.run(
                ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]).stdout, 15):
            raise RuntimeError("no window manager: " + session.log("panel")[-2000:])
        # The tray selection is taken once the toolbar is drawn, a moment after the check.
        hostlib.wait_until(lambda: "window id" in session.run(
            ["xprop", "-root", "_NET_SYSTEM_TRAY_S0"]).stdout or self.tray_owned(session), 10)
        time.sleep(1)

    def tray_owned(self, session):
        return session.run(["xdotool", "search", "--onlyvisible", "--class",
                            self.window_class]).stdout.strip() != ""

    def stop(self, session):
        for name, child in session.children:
            if name == "panel":
                session.stop(child)
