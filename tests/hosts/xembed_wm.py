"""A window manager with an XEmbed system tray of its own and no SNI watcher, so the program
shows Qt's own tray icon and menu: the base of the IceWM and Fluxbox hosts."""

import os
import sys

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
        for attempt in range(2):
            wm = session.spawn("panel", self.argv)
            if hostlib.wait_until(lambda: wm.poll() is not None or "window id" in session.run(
                    ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]).stdout, 15) \
                    and wm.poll() is None:
                break
            # IceWM has said it could not open a display that answered xprop just before and
            # after (an X server starting over as its last client left; Xvfb now runs with
            # -noreset). A window manager that gave up before the program starts is started
            # once more, with a note; a second failure fails the run.
            answers = session.run(["xprop", "-root", "-len", "0"]).returncode == 0
            print(f"NOTE {self.name}: the window manager ended (try {attempt + 1}; the display "
                  f"{'answers' if answers else 'does not answer'}): "
                  + session.log("panel")[-300:].replace("\n", " | "), flush=True)
            session.stop(wm)
        else:
            raise RuntimeError("no window manager: " + session.log("panel")[-2000:])
        # Qt's tray icon docks as soon as the tray's selection is taken; the checks wait for
        # the flag to show.

    def stop(self, session):
        for name, child in session.children:
            if name == "panel":
                session.stop(child)
