#!/usr/bin/env python3
"""sway 1.7 headless with waybar's tray, Wayland only (no Xwayland, no X display), the whole
session as an unprivileged user since sway refuses root."""

import glob
import json
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostlib  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
NOBODY = 65534
SWAY = """xwayland disable
output HEADLESS-1 resolution 1024x600 background #404040 solid_color
"""
WAYBAR = {"layer": "top", "position": "top", "height": 28, "modules-right": ["tray"],
          "tray": {"icon-size": 22, "spacing": 8}}


class SwayWaybar(hostlib.Host):
    name = "sway-waybar"
    uid = NOBODY
    wayland = True
    logs = ["waybar"]
    # No keyboard exists; the pointer is a virtual one of our own.
    style_choice = "clicks of a virtual pointer in waybar's menu"
    program_env = {"XDG_SESSION_TYPE": "wayland"}
    compositor = False

    def start(self, session):
        if not self.compositor:
            config = os.path.join(session.tmp, "sway.conf")
            with open(config, "w") as f:
                f.write(SWAY)
            session.spawn("sway", ["sway", "-c", config],
                          env={"WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1",
                               "WLR_RENDERER": "pixman"})
            runtime = session.env["XDG_RUNTIME_DIR"]
            found = hostlib.wait_until(lambda: glob.glob(os.path.join(runtime, "sway-ipc.*.sock"))
                                       and glob.glob(os.path.join(runtime, "wayland-*[0-9]")), 15)
            if not found:
                raise RuntimeError("sway did not start: " + session.log("sway"))
            session.env["WAYLAND_DISPLAY"] = os.path.basename(
                sorted(glob.glob(os.path.join(runtime, "wayland-*[0-9]")))[0])
            session.env["SWAYSOCK"] = glob.glob(os.path.join(runtime, "sway-ipc.*.sock"))[0]
            session.update_activation_environment("WAYLAND_DISPLAY", "SWAYSOCK")
            self.config = os.path.join(session.tmp, "waybar.json")
            with open(self.config, "w") as f:
                json.dump(WAYBAR, f)
            self.compositor = True
            # The session's only input device, kept for the whole run.
            env = dict(session.env)
            self.pointer = subprocess.Popen(
                session._argv([sys.executable, os.path.join(HERE, "virtual_pointer.py"),
                               "1024", "600"]),
                env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                stderr=open(os.path.join(session.logs, "pointer.log"), "ab"), text=True,
                start_new_session=True)
            session.children.append(("pointer", self.pointer))
            if self.pointer.stdout.readline().strip() != "ok":
                raise RuntimeError("no virtual pointer: " + session.log("pointer"))
        session.spawn("waybar", ["waybar", "-c", self.config])
        if not hostlib.wait_until(lambda: session.has_name("org.kde.StatusNotifierWatcher"), 15):
            raise RuntimeError("no watcher: " + session.log("waybar"))
        time.sleep(1)

    def region(self, session):
        return (0, 0, 1024, 28)

    def pointer_command(self, command):
        self.pointer.stdin.write(command + "\n")
        self.pointer.stdin.flush()
        if self.pointer.stdout.readline().strip() != "ok":
            raise RuntimeError("the virtual pointer stopped")

    def glide(self, x, y):
        """Moves in steps, as a hand does: menus react to motion inside them, not to a jump."""
        start = getattr(self, "at", (4, 4))
        for step in range(1, 7):
            self.pointer_command(f"move {start[0] + (x - start[0]) * step // 6} "
                                 f"{start[1] + (y - start[1]) * step // 6}")
            time.sleep(0.03)
        self.at = (x, y)

    def click(self, session, x, y, button):
        self.glide(x, y)
        time.sleep(0.2)
        self.pointer_command(f"click {button}")

    def move(self, session, x, y):
        self.glide(x, y)

    def park_pointer(self, session):
        # On the bar's empty left end: the drawn pointer stays inside the panel, which the
        # comparisons of screenshots leave out, and no tooltip opens there.
        self.glide(4, 4)

    def key(self, session, *keys):
        pass  # there is no keyboard

    def windows(self, session):
        return set()

    def choose_style(self, session, where, style):
        """With the pointer alone, as there is no keyboard: the menu opened with a click, its
        fourth text line (the style submenu) hovered, then the style's line of the submenu
        clicked. Lines are found in screenshots, since row heights depend on the theme."""
        def shot(name):
            path = session.screenshot(os.path.join(session.shot_dir, name + ".png"))
            shutil.copyfile(path, os.path.join(hostlib.SHOTS, name + ".png"))
            return path

        # The pointer is drawn: it is at the item in both screenshots, and later inside the
        # menu, which the second comparison leaves out.
        self.move(session, *where)
        time.sleep(0.3)
        before = shot("walk-before")
        self.click(session, where[0], where[1], 1)
        time.sleep(1)
        menu = shot("walk-menu")
        box = hostlib.shot_diff(before, menu, self.region(session))["box"]
        if not box:
            return False
        lines = hostlib.text_lines(menu, box)
        if len(lines) != 7:  # three information lines and four entries
            print(f"menu at {box}: text lines {lines}")
            return False
        row = lines[3]
        self.glide(box[0] + box[2] // 3, (row[0] + row[1]) // 2)
        time.sleep(1)
        submenu = shot("walk-submenu")
        # The submenu opens beside the menu, left of it at the screen's right edge; the menu,
        # its highlighted row and the bar above it are left out.
        sub = hostlib.shot_diff(menu, submenu, (box[0], 0, 1024 - box[0], box[1] + box[3]))["box"]
        sub_lines = hostlib.text_lines(submenu, sub) if sub else []
        if len(sub_lines) != 3:
            print(f"submenu at {sub}: text lines {sub_lines}")
            return False
        row = sub_lines[hostlib.STYLES.index(style)]
        self.glide(sub[0] + sub[2] // 2, (row[0] + row[1]) // 2)
        time.sleep(0.3)
        self.pointer_command("click 1")
        return True

if __name__ == "__main__":
    sys.exit(hostlib.run_host(SwayWaybar()))
