#!/usr/bin/env python3
"""GNOME Shell 43 on X11 with the AppIndicator extension, which owns the watcher and draws the
label beside the icon on the black top bar."""

import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostlib  # noqa: E402


class Gnome(hostlib.Host):
    name = "gnome"
    screen = "1024x600x24"
    # The extension's icons are 16 px in the shell's default theme; the label beside them.
    icon_size = 16
    draws_label = True
    logs = ["shell"]
    # The shell draws its menus inside its own window; a window would be a second menu.
    menu_windows = 0
    style_choice = "a click, then the keyboard in the shell's menu"
    # The AppIndicator extension (46), while a restarted shell is still busy, can run two reads
    # of a new item's Id and Menu at once and then fail in its own error handler, dropping the
    # item it was setting up (our answers to both reads were valid, seen with dbus-monitor).
    # On a slower machine (2 cores) the failure is followed, a few ms later, by a second line
    # about the proxy it has just lost. The same race can surface in its handler of a new name
    # owner instead, as "Impossible to get basic properties" with the same error. The item
    # registers again when the watcher drops it; the checks above show it back.
    restart_race = re.compile(
        r"(While initalizing proxy for|Impossible to get basic properties:?) .*Argument two may"
        r" not be null|org\.kde\.StatusNotifierItem-\d+-\d+, Impossible to get basic properties: "
        r"TypeError: this\._proxy is undefined")
    env = {"XDG_CURRENT_DESKTOP": "GNOME", "XDG_SESSION_TYPE": "x11"}
    configured = False

    def configure(self, session):
        if not self.configured:
            session.env.update(self.env)
            session.update_activation_environment("DISPLAY", *self.env)
            for key, value in (("enabled-extensions", "['ubuntu-appindicators@ubuntu.com']"),
                               ("disable-user-extensions", "false")):
                session.run(["gsettings", "set", "org.gnome.shell", key, value], check=True)
            self.configured = True
        # Left by a shell that was stopped: it would make the next one disable extensions.
        marker = os.path.join(session.env["XDG_RUNTIME_DIR"], "gnome-shell-disable-extensions")
        if os.path.exists(marker):
            os.remove(marker)

    def start(self, session):
        self.configure(session)
        session.spawn("shell", ["gnome-shell", "--x11", "--replace", "--sm-disable"])
        if not hostlib.wait_until(lambda: session.has_name("org.kde.StatusNotifierWatcher"), 40):
            raise RuntimeError("no watcher: " + session.log("shell")[-2000:])
        time.sleep(1)
        self.key(session, "Escape")  # out of the overview it starts in
        time.sleep(1)

    def region(self, session):
        return (0, 0, 1024, 28)

    def choose_style(self, session, where, style):
        """The menu opened with a click; the submenu opens in place, so the keyboard walks to
        the style: the first enabled entry is the style submenu."""
        x, y = where
        self.click(session, x, y, 1)
        time.sleep(1)
        self.key(session, "Down", "Right")
        time.sleep(0.5)
        for _ in range(hostlib.STYLES.index(style)):
            self.key(session, "Down")
        self.key(session, "Return")
        time.sleep(0.5)
        return True


if __name__ == "__main__":
    sys.exit(hostlib.run_host(Gnome()))
