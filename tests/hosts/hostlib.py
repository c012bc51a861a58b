"""The real program on a real panel, in a throw-away session, looked at as a person would.

Each host script describes how its panel starts, where the panel lies on the screen, how it
is clicked and at which size it draws an icon; run_host() does the rest: loopback services, the
program behind a stand-in ping, the three styles, each with the latencies a person meets (42,
128, 890, 1234 ms, stepped by a refresh, not a restart), the icon compared with the program's
own rendering at the host's size, the label where the host draws one, the menu, a restart of
the host and the host's log. Every check prints one line, PASS or FAIL; the script exits 1 when
any check failed. Screenshots, the crops and their comparisons stay in the folder given by
TOBREL_HOST_SHOTS; readings.jsonl there has one line per comparison.
"""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

PROGRAM = os.environ.get("TOBREL_PROGRAM", "")
SERVICES = os.environ.get("TOBREL_LOOPBACK_SERVICES", "")
SHOT_CHECK = os.environ.get("TOBREL_SHOT_CHECK", "")
ICON_MATCH = os.environ.get("TOBREL_ICON_MATCH", "")
SCREEN_GRAB = os.environ.get("TOBREL_SCREEN_GRAB", "")
SHOTS = os.environ.get("TOBREL_HOST_SHOTS", "screenshots")
# Stands in for the ping program, so that the program measures the latencies the test chooses.
FAKE_PING = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fakeping")

STYLES = ["Задержка", "Цвет", "Эмодзи"]
STYLE_KEYS = {"Задержка": "latency", "Цвет": "color", "Эмодзи": "emoji"}
# Two, three and four digits, and 128 for the digits a shrunk image confuses (8 and B); the
# other styles need fewer: 42 and 128 are good, 1234 poor.
LATENCIES = ["42", "128", "890", "1234"]
GALLERY_LATENCIES = ["42", "128", "1234"]
# Each style goes through its latencies in this order from the one it finds, so that starting
# at 890 the latency style ends at 128 and the colour style at 42: the other styles are first
# seen at a good latency, with the green dot the checks of the first screenshot look for.
START_LATENCY = "890"
FLAG = "\U0001F1E9\U0001F1EA"
# The menu after the first successful cycle, separators as "-".
EXPECTED_MENU = [
    FLAG + "  Germany",
    "IP: 192.0.2.7",
    re.compile(r"Соединение активно · Задержка ICMP: \d+ мс"),
    "-",
    ("Индикатор качества", STYLES),
    "Обновить сейчас",
    "Запускать при входе в систему",
    "-",
    "Завершить Tobrel",
]
# What may not appear in a host's stderr: anything about our item.
ITEM_LOG_PATTERN = re.compile(
    r"tobrel|StatusNotifierItem-\d+|IconAccessibleDesc|AttentionAccessibleDesc"
    r"|/MenuBar|com\.canonical\.dbusmenu", re.IGNORECASE)
HOST_LOG_PATTERN = re.compile(ITEM_LOG_PATTERN.pattern + r"|Gtk-CRITICAL", re.IGNORECASE)
# Notes that an item arrived, printed for every item: no error. Plasma's; Cinnamon's xapp-status
# applet's.
HOST_NOTICE = re.compile(r'^Registering "[^"]*" to system tray$'
                         r'|JS LOG: \[LookingGlass/info\] Adding XAppStatusIcon: \S+ \(:[0-9.]+'
                         r'/org/x/StatusIcon/Icon\)$')
# Warnings the program itself must not print on any host.
PROGRAM_LOG_PATTERN = re.compile(r"QSystemTrayIcon|Gtk-|CRITICAL|qt\.qpa|Could not|abort",
                                 re.IGNORECASE)


def wait_until(condition, timeout, step=0.2):
    deadline = time.monotonic() + timeout
    while True:
        try:
            value = condition()
        except Exception:  # a host still starting answers with errors
            value = None
        if value:
            return value
        if time.monotonic() > deadline:
            return value
        time.sleep(step)


class Results:
    def __init__(self, host):
        self.host = host
        self.failed = []

    def check(self, name, passed, detail=""):
        line = f"{'PASS' if passed else 'FAIL'} {self.host}: {name}"
        if detail:
            line += f" ({detail})"
        print(line, flush=True)
        if not passed:
            self.failed.append(name)
        return passed


class Session:
    """Own HOME and XDG folders, a session bus, a stand-in system bus and, for X hosts, Xvfb.

    With uid set, everything runs as that user (sway refuses root): the folders belong to it
    and every child drops to it through setpriv."""

    def __init__(self, name, uid=None):
        self.name = name
        self.uid = uid
        self.tmp = tempfile.mkdtemp(prefix=f"host-matrix-{name}.")
        os.chmod(self.tmp, 0o755)
        self.children = []
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith(("XDG_", "DBUS_", "WAYLAND_", "QT_", "SWAYSOCK",
                                         "DISPLAY", "SESSION_MANAGER", "DESKTOP_SESSION",
                                         "GNOME_", "KDE_"))
                    and k.lower() not in ("http_proxy", "https_proxy", "all_proxy", "no_proxy")}
        for key, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"),
                         ("XDG_CACHE_HOME", "cache"), ("XDG_DATA_HOME", "data"),
                         ("XDG_RUNTIME_DIR", "runtime"), ("TMPDIR", "tmp")):
            path = os.path.join(self.tmp, sub)
            os.makedirs(path)
            self.env[key] = path
        os.chmod(self.env["XDG_RUNTIME_DIR"], 0o700)
        self.env["LANG"] = "C.UTF-8"
        self.env["NO_AT_BRIDGE"] = "1"
        self.fake_ping_file = os.path.join(self.tmp, "ping-time")
        self.logs = os.path.join(self.tmp, "logs")
        os.makedirs(self.logs)
        os.chmod(self.logs, 0o777)
        if uid is not None:
            for root, dirs, files in os.walk(self.tmp):
                for entry in dirs + files:
                    os.chown(os.path.join(root, entry), uid, uid)
            os.chown(self.tmp, uid, uid)
        self.env["DBUS_SESSION_BUS_ADDRESS"], _ = self._bus("session")
        # The shells ask the login service and friends on the system bus; a private bus
        # without them answers "no such service" instead of leaving them waiting.
        self.env["DBUS_SYSTEM_BUS_ADDRESS"], _ = self._bus("system")

    def _argv(self, argv):
        if self.uid is None:
            return argv
        return ["setpriv", f"--reuid={self.uid}", f"--regid={self.uid}", "--clear-groups",
                "--"] + argv

    def _bus(self, name):
        # In the foreground, so that what the services it starts print lands in its log.
        log = open(os.path.join(self.logs, "bus-" + name + ".log"), "ab")
        proc = subprocess.Popen(self._argv(["dbus-daemon", "--session", "--nofork",
                                            "--print-address=1"]),
                                env=self.env, stdout=subprocess.PIPE, stderr=log,
                                stdin=subprocess.DEVNULL, start_new_session=True)
        log.close()
        address = proc.stdout.readline().decode().strip()
        if not address:
            raise RuntimeError("dbus-daemon did not start")
        self.children.append(("bus-" + name, proc))
        return address, proc

    def start_x(self, size="800x480x24"):
        """An Xvfb of the session's own that answers. Sessions start side by side, and nested
        shells take display numbers for their Xwayland too: a server that names its display
        and then does not answer there is stopped and another one started."""
        for attempt in range(3):
            proc, display = self._xvfb(size)
            self.env["DISPLAY"] = display
            if proc.poll() is None and wait_until(
                    lambda: self.run(["xprop", "-root", "-len", "0"],
                                     timeout=5).returncode == 0, 10):
                break
            print(f"NOTE {self.name}: Xvfb on {display} did not answer (try {attempt + 1}): "
                  + self.log("xvfb")[-300:].replace("\n", " | "), flush=True)
            self.stop(proc)
            self.children.remove(("xvfb", proc))
        else:
            raise RuntimeError("no Xvfb answered")
        self.xvfb = proc
        # Services the bus starts later (panel applets, xfconfd) need the display too.
        self.update_activation_environment("DISPLAY")
        return self.env["DISPLAY"]

    def _xvfb(self, size):
        read_end, write_end = os.pipe()
        # -noreset: by default the server starts over each time its last client leaves, and a
        # client connecting meanwhile (a window manager right after a probe of the display)
        # is refused: "Can't open display".
        proc = self.spawn("xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0", size,
                                   "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,))
        os.close(write_end)
        display = b""
        deadline = time.monotonic() + 20
        while not display.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            display += chunk
        os.close(read_end)
        if not display.strip():
            raise RuntimeError("Xvfb did not start")
        return proc, ":" + display.decode().strip()

    def update_activation_environment(self, *names, env=None):
        self.run(["dbus-update-activation-environment"] + list(names), env=env, check=True)

    def spawn(self, name, argv, env=None, pass_fds=(), as_user=True):
        log = open(os.path.join(self.logs, name + ".log"), "ab")
        full_env = dict(self.env)
        full_env.update(env or {})
        # None unsets: a Wayland client nested in an X session must not see the X display.
        full_env = {k: v for k, v in full_env.items() if v is not None}
        proc = subprocess.Popen(self._argv(argv) if as_user else argv, env=full_env, stdout=log,
                                stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                start_new_session=True, pass_fds=pass_fds)
        log.close()
        self.children.append((name, proc))
        return proc

    def reachable(self, program):
        """The path to run `program` by as the session's user: a copy in the session's own
        folder when there is such a user (the build folder may be closed to others, as a
        clone in a folder of mode 700 is), the program itself otherwise."""
        if self.uid is None:
            return program
        folder = os.path.join(self.tmp, "bin")
        os.makedirs(folder, exist_ok=True)
        os.chown(folder, self.uid, self.uid)
        copy = os.path.join(folder, os.path.basename(program))
        shutil.copy2(program, copy)
        os.chmod(copy, 0o755)
        return copy

    def spawn_with_fake_ping(self, name, argv, env=None):
        """argv in a mount namespace of its own in which the stand-in lies over /usr/bin/ping
        (/bin/ping is the same file), reading its time from fake_ping_file. Mounting needs
        root; the drop to the session's user, if any, comes after it. The program keeps the
        process id: unshare, sh and setpriv each exec the next."""
        wrapped = ["unshare", "--mount", "--", "sh", "-c",
                   'mount --bind "$0" /usr/bin/ping && exec "$@"', FAKE_PING] + self._argv(argv)
        full_env = dict(env or {})
        full_env["FAKE_PING_FILE"] = self.fake_ping_file
        return self.spawn(name, wrapped, env=full_env, as_user=False)

    def set_ping_time(self, milliseconds):
        with open(self.fake_ping_file + ".new", "w") as f:
            f.write(milliseconds)
        os.chmod(self.fake_ping_file + ".new", 0o644)
        os.replace(self.fake_ping_file + ".new", self.fake_ping_file)

    def run(self, argv, env=None, check=False, timeout=30):
        full_env = dict(self.env)
        full_env.update(env or {})
        return subprocess.run(self._argv(argv), env=full_env, capture_output=True, text=True,
                              check=check, timeout=timeout)

    def log(self, name):
        try:
            with open(os.path.join(self.logs, name + ".log"), errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    @staticmethod
    def stop(proc, timeout=5):
        if proc.poll() is not None:
            return
        try:
            os.killpg(proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            return
        try:
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()

    def close(self):
        for name, child in reversed(self.children):
            self.stop(child, timeout=3)
        shutil.rmtree(self.tmp, ignore_errors=True)

    # --- D-Bus, through busctl's JSON

    def busctl(self, *args, timeout=10):
        result = self.run(["busctl", "--address=" + self.env["DBUS_SESSION_BUS_ADDRESS"],
                           "--json=short", "--timeout=5", "--"] + list(args), timeout=timeout)
        if result.returncode != 0:
            raise RuntimeError(result.stderr.strip())
        return json.loads(result.stdout) if result.stdout.strip() else None

    def bus_names(self):
        return self.busctl("call", "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "ListNames")["data"][0]

    def has_name(self, name):
        return name in self.bus_names()

    def registered_items(self):
        return self.busctl("get-property", "org.kde.StatusNotifierWatcher",
                           "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                           "RegisteredStatusNotifierItems")["data"]

    def item_property(self, service, name):
        return self.busctl("get-property", service, "/StatusNotifierItem",
                           "org.kde.StatusNotifierItem", name)["data"]

    def layout(self, service):
        reply = self.busctl("call", service, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                            "iias", "0", "-1", "0")
        return reply["data"][1]

    def program_property(self, name):
        """One property of the program's own interface for scripts."""
        return self.busctl("get-property", "org.tobrel.Tobrel", "/org/tobrel/Tobrel",
                           "org.tobrel.Tobrel1", name)["data"]

    def refresh(self):
        self.busctl("call", "org.tobrel.Tobrel", "/org/tobrel/Tobrel", "org.tobrel.Tobrel1",
                    "Refresh")

    def menu_event(self, service, item_id):
        self.busctl("call", service, "/MenuBar", "com.canonical.dbusmenu", "Event", "isvu",
                    str(item_id), "clicked", "i", "0", "0")

    # --- the screen

    def screenshot(self, path):
        if "WAYLAND_DISPLAY" in self.env:
            result = self.run(["grim", path + ".tmp.png"])
            if result.returncode == 0:
                shutil.copyfile(path + ".tmp.png", path)
                os.remove(path + ".tmp.png")
        else:
            result = self.run([SCREEN_GRAB, path])
        if result.returncode != 0:
            raise RuntimeError("screenshot failed: " + result.stderr)
        return path

    def xdotool(self, *args):
        return self.run(["xdotool"] + [str(a) for a in args]).stdout


def menu_entries(node):
    """The layout as the nested list form of EXPECTED_MENU, and the ids by label."""
    entries, ids = [], {}
    for child in node[2]:
        item_id, props, children = child["data"]
        values = {k: v["data"] for k, v in props.items()}
        if values.get("type") == "separator":
            entries.append("-")
            continue
        label = values.get("label", "")
        ids[label] = item_id
        if values.get("toggle-type") == "radio":
            ids.setdefault("checked", {})[label] = values.get("toggle-state") == 1
        if children:
            sub, sub_ids = menu_entries(child["data"])
            ids.update(sub_ids)
            entries.append((label, sub))
        else:
            entries.append(label)
    return entries, ids


def menu_matches(actual, expected):
    if len(actual) != len(expected):
        return False
    for a, e in zip(actual, expected):
        if isinstance(e, re.Pattern):
            if not isinstance(a, str) or not e.fullmatch(a):
                return False
        elif isinstance(e, tuple):
            if not isinstance(a, tuple) or a[0] != e[0] or list(a[1]) != list(e[1]):
                return False
        elif a != e:
            return False
    return True


def shot_check(image, region, label_gap, reference=None):
    """The screenshot checker's reading of one region: the flags found, the indicator's ink."""
    argv = [SHOT_CHECK, image, ",".join(str(v) for v in region), str(label_gap)]
    if reference:
        argv.append(reference)
    result = subprocess.run(argv, capture_output=True, text=True, timeout=30)
    if result.returncode != 0:
        raise RuntimeError("shot check failed: " + result.stderr)
    return json.loads(result.stdout)


def text_lines(image, rect):
    result = subprocess.run([SHOT_CHECK, "--lines", image, ",".join(str(v) for v in rect)],
                            capture_output=True, text=True, timeout=30)
    if result.returncode != 0:
        raise RuntimeError("shot lines failed: " + result.stderr)
    return json.loads(result.stdout)


def shot_diff(first, second, skip=None):
    """Where two screenshots differ, leaving out one rectangle or a list of them."""
    argv = [SHOT_CHECK, "--diff", first, second]
    if skip:
        rects = skip if isinstance(skip[0], (list, tuple)) else [skip]
        argv.append(";".join(",".join(str(v) for v in r) for r in rects))
    result = subprocess.run(argv, capture_output=True, text=True, timeout=30)
    if result.returncode != 0:
        raise RuntimeError("shot diff failed: " + result.stderr)
    return json.loads(result.stdout)


def icon_match(image, region, size, style, indicator, draws_label, prefix):
    """The icon in the screenshot against the program's own rendering of `size` pixels for the
    indicator the program reports: the error, where, and the files of the crop and the
    comparison (prefix-crop.png, -wanted.png, -zoom.png)."""
    result = subprocess.run([ICON_MATCH, image, ",".join(str(v) for v in region), str(size),
                             STYLE_KEYS[style], indicator, "label" if draws_label else "nolabel",
                             prefix], capture_output=True, text=True, timeout=30)
    if result.returncode != 0:
        raise RuntimeError("icon match failed: " + result.stderr)
    return json.loads(result.stdout)


def label_glyphs(image, rect, background):
    """The runs of inked columns (a panel font's digits keep gaps) and the coloured pixels of a
    label."""
    result = subprocess.run([ICON_MATCH, "--glyphs", image, ",".join(str(v) for v in rect),
                             ",".join(str(v) for v in background)],
                            capture_output=True, text=True, timeout=30)
    if result.returncode != 0:
        raise RuntimeError("label glyphs failed: " + result.stderr)
    return json.loads(result.stdout)


def changed_inside(first, second, rect):
    result = subprocess.run([SHOT_CHECK, "--diff-inside", first, second,
                             ",".join(str(v) for v in rect)],
                            capture_output=True, text=True, timeout=30)
    if result.returncode != 0:
        raise RuntimeError("shot diff failed: " + result.stderr)
    return json.loads(result.stdout)["changed"]


class Host:
    """What differs from panel to panel; the defaults fit an X11 panel with a watcher."""

    name = ""
    # The size in pixels at which the host draws an item's icon, as its source and the
    # configuration here give it (a 2× scale counts device pixels). What it shows there must be
    # the program's own rendering of that size.
    icon_size = 22
    # Whether the host draws the item's label beside the icon: then the label must carry the
    # indicator, and the icon is the program's rendering for a host that draws labels.
    draws_label = False
    # Further set-ups of the same running host (another icon size, another scale), as
    # (name, icon size); switch_variant() turns the host to one. Each is stepped through the
    # styles and latencies again; styles are chosen over dbusmenu there, since the clicks are
    # checked once.
    variants = []
    uid = None
    screen = "800x480x24"
    has_watcher = True
    # The button that opens the menu for choosing a style; a left click is checked apart.
    menu_button = 1
    # Top-level windows a left click maps: the host's own menu, or ours; never both.
    menu_windows = 1
    program_env = {}
    logs = ["panel"]
    wayland = False  # a Wayland compositor of its own instead of Xvfb
    # The program talks Wayland: on a compositor of its own, or on one nested in an Xvfb window
    # (whose menus are no X windows then).
    program_wayland = None  # None: as `wayland`
    style_choice = "a click in the host's menu"
    # False: styles are chosen over dbusmenu, for a host whose menu does not take synthetic
    # pointer events reliably; the left click that opens the menu is still checked.
    choose_by_click = True
    # Whether the host is restarted under the running program, which must show the item again.
    restartable = True
    # A host's own error that its restart can print about any item it is still setting up,
    # which the item survives (the checks above show it back); None for none. Only lines
    # printed after the restart are measured against it.
    restart_race = None
    # Processes of the host that never see an item (applets beside the tray); their GTK
    # criticals are theirs, and only a line that names the item counts against us. None for none.
    foreign_processes = None

    def start(self, session):
        raise NotImplementedError

    # How far right of the icon a label drawn by the host starts; further off is the next item.
    label_gap = 8
    # The class of the panel's window, whose rectangle is where the item is looked for.
    window_class = None

    def stop(self, session):
        watcher = None
        if self.has_watcher:
            try:
                watcher = session.busctl("call", "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                         "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                         "s", "org.kde.StatusNotifierWatcher")["data"][0]
            except RuntimeError:
                pass
        for name, child in session.children:
            if name in self.logs:
                session.stop(child)
        # The watcher may live in a helper of the panel (an applet, a service of its own).
        if watcher:
            try:
                os.kill(watcher, signal.SIGTERM)
            except ProcessLookupError:
                pass
            wait_until(lambda: not session.has_name("org.kde.StatusNotifierWatcher"), 10)

    def restart(self, session):
        self.stop(session)
        self.start(session)

    def after_program(self, session):
        """What of the host starts once the program's item is registered; nothing for most."""

    def switch_variant(self, session, variant):
        raise NotImplementedError

    def region(self, session):
        """The panel's rectangle on the screen: x, y, width, height; the widest visible window
        of window_class."""
        out = session.xdotool("search", "--onlyvisible", "--class", self.window_class)
        rects = [self.geometry(session, window) for window in out.split()]
        if not rects:
            raise RuntimeError(f"no window of class {self.window_class}")
        return max(rects, key=lambda r: (r[2], -r[1]))

    def park_pointer(self, session):
        session.xdotool("mousemove", 300, 300)

    def move(self, session, x, y):
        session.xdotool("mousemove", x, y)

    def click(self, session, x, y, button):
        session.xdotool("mousemove", x, y, "sleep", "0.2", "click", button)

    def key(self, session, *keys):
        for key in keys:
            session.xdotool("key", key)

    def windows(self, session):
        out = session.xdotool("search", "--onlyvisible", "--maxdepth", "1", "--class", ".")
        return set(out.split())

    def geometry(self, session, window):
        out = session.xdotool("getwindowgeometry", "--shell", window)
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def choose_style(self, session, where, style):
        """A real choice: the menu opened with a click, the keyboard down to the style submenu
        (its rows' heights depend on the theme), then a click on the style's row of the
        three-row submenu. Returns False when a step did not happen."""
        x, y = where
        before = self.windows(session)
        self.click(session, x, y, self.menu_button)
        if not wait_until(lambda: self.windows(session) - before, 10):
            return False
        time.sleep(1)  # the menu takes the keyboard once it is drawn
        before = self.windows(session)
        self.key(session, "Down", "Right")
        new = wait_until(lambda: self.windows(session) - before, 5)
        if not new:
            self.key(session, "Escape", "Escape")
            return False
        time.sleep(0.5)  # a menu may be placed again right after it is mapped
        sx, sy, sw, sh = self.geometry(session, sorted(new)[0])
        row = STYLES.index(style)
        session.xdotool("mousemove", sx + sw // 2, sy + sh * (2 * row + 1) // 6)
        time.sleep(0.3)
        session.xdotool("click", 1)
        return True

    def choose_style_by_sight(self, session, where, style):
        """For menus that are no X windows (a compositor's own, a nested Wayland one): the
        menu opened with a click, its style row hovered, the style's row of the submenu
        clicked; rows are found in screenshots. The style submenu is the fourth row from the
        end: the information rows above it may be too dim to be found."""
        def shot(name):
            path = session.screenshot(os.path.join(session.shot_dir, name + ".png"))
            shutil.copyfile(path, os.path.join(SHOTS, name + ".png"))  # kept for a failure
            return path

        before = shot("walk-before")
        self.click(session, where[0], where[1], self.menu_button)
        time.sleep(1)
        menu = shot("walk-menu")
        box = shot_diff(before, menu, self.region(session))["box"]
        lines = text_lines(menu, box) if box else []
        if len(lines) < 4:
            print(f"menu at {box}: text lines {lines}")
            return False
        row = lines[-4]
        # In steps, as a hand moves: menus react to motion inside them, not to a jump.
        target = (box[0] + box[2] // 3, (row[0] + row[1]) // 2)
        for step in range(1, 7):
            self.move(session, where[0] + (target[0] - where[0]) * step // 6,
                      where[1] + (target[1] - where[1]) * step // 6)
            time.sleep(0.03)

        def opened():
            # Beside the menu; the menu itself, with its highlighted row, and the panel, where
            # the item may be drawn otherwise, are left out.
            submenu = shot("walk-submenu")
            sub = shot_diff(menu, submenu, [box, self.region(session)])["box"]
            return (submenu, sub) if sub else None

        found = wait_until(opened, 3, step=0.3)  # a busy host opens it late
        if found:
            time.sleep(0.3)  # drawn in full
            found = opened() or found
        submenu, sub = found or (None, None)
        sub_lines = text_lines(submenu, sub) if sub else []
        if len(sub_lines) != 3:
            print(f"submenu at {sub}: text lines {sub_lines}")
            return False
        row = sub_lines[STYLES.index(style)]
        self.click(session, sub[0] + sub[2] // 2, (row[0] + row[1]) // 2, 1)
        return True


def watcher_state(session):
    """Who owns the watcher and what it holds, for a failure's detail."""
    try:
        pid = session.busctl("call", "org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", "GetConnectionUnixProcessID", "s",
                             "org.kde.StatusNotifierWatcher")["data"][0]
        with open(f"/proc/{pid}/comm") as f:
            owner = f.read().strip()
        return (f"watcher {owner}, items {session.registered_items()}, host registered "
                + str(session.busctl("get-property", "org.kde.StatusNotifierWatcher",
                                     "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                     "IsStatusNotifierHostRegistered")["data"]))
    except (RuntimeError, OSError, KeyError, TypeError) as error:
        return f"watcher: {error}"


def embed_state(session, pid):
    """Where the program's windows sit, for a failure's detail on an XEmbed tray: a tray icon
    that the tray took in has the tray's socket as parent; one still on the root window was
    never taken in (or was dropped)."""
    try:
        lines = []
        for window in session.xdotool("search", "--pid", pid).split():
            info = session.run(["xwininfo", "-id", window, "-children"]).stdout
            parent = re.search(r"Parent window id: (\S+)( \(the root window\))?", info)
            size = session.run(["xwininfo", "-id", window]).stdout
            width = re.search(r"Width: (\d+)", size)
            height = re.search(r"Height: (\d+)", size)
            mapped = re.search(r"Map State: (\S+)", size)
            if not (parent and width and height and mapped):
                continue
            lines.append(f"{window} {width[1]}x{height[1]} {mapped[1]} "
                         f"{'on the root window' if parent[2] else 'in ' + parent[1]}")
        return "our windows: " + ("; ".join(lines) if lines else "none")
    except (RuntimeError, OSError, subprocess.SubprocessError) as error:
        return f"our windows: {error}"


def stored_style(session):
    path = os.path.join(session.env["XDG_CONFIG_HOME"], "tobrel", "tobrel.conf")
    try:
        with open(path, encoding="utf-8") as f:
            for line in f:
                if line.startswith("qualityStyle="):
                    return line.split("=", 1)[1].strip()
    except FileNotFoundError:
        pass
    return "Задержка"  # the default, when nothing is stored


def our_service(session, pid):
    prefix = f"org.kde.StatusNotifierItem-{pid}-"
    return next((n for n in session.bus_names() if n.startswith(prefix)), None)


def make_gallery(target, region, cells, menu):
    """One picture of the host as a person sees it: for each style a row, for each of the
    latencies 42, 128 and 1234 a strip of the panel around the item at 100 % beside the item at
    4×, the style and latency below; then the panel with the open menu."""
    x, y, w, h = region
    rows = []
    for style in STYLES:
        row = []
        for latency in GALLERY_LATENCIES:
            if (style, latency) not in cells:
                continue
            path, box = cells[(style, latency)]
            left = max(x, min(box[0] - 48, x + w - 144))
            strip_width = min(144, w)
            zx, zy = max(0, box[0] - 3), max(y, box[1] - 3)
            zoom = f"{box[2] + 6}x{min(box[3] + 6, y + h - zy)}+{zx}+{zy}"
            row += ["(", "(", path, "+gravity", "-crop", f"{strip_width}x{h}+{left}+{y}",
                    "+repage", ")", "(", "-size", f"8x{h}", "xc:white", ")", "(", path,
                    "+gravity", "-crop", zoom, "+repage", "-scale", "400%", ")",
                    "-background", "white", "-gravity", "center", "+append", "+size", "-font",
                    "DejaVu-Sans", "-pointsize", "13", f"label:{style} · {latency} мс",
                    "-append", "-bordercolor", "white", "-border", "6", ")"]
        if row:
            rows += ["("] + row + ["-gravity", "north", "+append", ")"]
    if not rows:
        return
    argv = ["convert"] + rows + ["-background", "white", "-gravity", "west", "-append"]
    if menu:
        path, box, icon = menu
        # The menu may reach past the panel's own window (trayer's is only as wide as its icons).
        left = max(0, min(box[0], icon[0]) - 8)
        right = max(box[0] + box[2], icon[0] + icon[2]) + 8
        top = min(y, box[1])
        bottom = max(y + h, box[1] + box[3])
        argv = (["convert", "(", path, "+gravity", "-crop", f"{right - left}x{bottom - top}+{left}+{top}",
                 "+repage", ")", "("] + argv[1:] + [")", "-background", "white", "-gravity",
                "west", "-append"])
    argv += ["-strip", "-colors", "256", "PNG8:" + target]
    subprocess.run(argv, check=True, timeout=60)


def run_host(host):
    results = Results(host.name)
    os.makedirs(SHOTS, exist_ok=True)
    for old in os.listdir(SHOTS):
        os.remove(os.path.join(SHOTS, old))
    session = Session(host.name, host.uid)
    shot_dir = os.path.join(session.tmp, "shots")
    session.shot_dir = shot_dir
    os.makedirs(shot_dir)
    if host.uid is not None:
        os.chown(shot_dir, host.uid, host.uid)

    def shot(name):
        path = os.path.join(shot_dir, name + ".png")
        session.screenshot(path)
        shutil.copyfile(path, os.path.join(SHOTS, name + ".png"))
        return path

    def look(path, reference=None):
        return shot_check(path, host.region(session), host.label_gap, reference)

    def item_shown():
        return len(look(shot("waiting"))["flags"]) == 1

    def around(item):
        """Where the item's icon and label are drawn, with room for a longer label."""
        x, y, w, h = host.region(session)
        left = max(x, item[0] - 64)
        return (left, y, min(x + w, item[0] + item[2] + 64) - left, h)

    def drawn(name, previous, area):
        """A screenshot once the host has drawn a change in `area` since `previous`, and two
        screenshots in a row agree there; after 4 s without a change, the last one."""
        path = os.path.join(shot_dir, name + ".png")
        deadline = time.monotonic() + 4
        session.screenshot(path)
        while changed_inside(previous, path, area) == 0 and time.monotonic() < deadline:
            time.sleep(0.2)
            session.screenshot(path)
        for _ in range(5):
            time.sleep(0.2)
            again = session.screenshot(path + ".again.png")
            if changed_inside(path, again, area) == 0:
                break
            os.replace(again, path)
        shutil.copyfile(path, os.path.join(SHOTS, name + ".png"))
        return path

    def measure(latency):
        """Points the stand-in ping at `latency` and asks for refreshes until the program has
        measured it (a refresh asked for while one runs is dropped)."""
        session.set_ping_time(latency)
        asked = [0.0]

        def arrived():
            if session.program_property("LatencyMs") == float(latency):
                return True
            if time.monotonic() - asked[0] > 2:
                asked[0] = time.monotonic()
                session.refresh()
            return False
        return wait_until(arrived, 12, step=0.1)

    def judge(path, name, tag, style, latency, size, indicator, service):
        """The icon against the program's own rendering, and the label where the host draws
        one; returns the screenshot judged and the item's box in it."""
        prefix = os.path.join(SHOTS, name)

        def assess(path):
            checks = []
            match = icon_match(path, host.region(session), size, style, indicator,
                               host.draws_label, prefix)
            detail = (f"RMSE {match['rmse']:.3f} at {match['at']}, flag {match['flag_width'][0]}"
                      f" px wide, ours {match['flag_width'][1]} px; {name}-zoom.png")
            if not host.draws_label:
                checks.append((f"{tag}: the icon is the program's own {size} px rendering",
                               match["sharp"], detail))
            box = match["at"]
            record = {"host": host.name, "shot": name, "style": style, "latency": latency,
                      "size": size, "indicator": indicator, "rmse": round(match["rmse"], 4),
                      "at": match["at"], "flag_width": match["flag_width"],
                      "badge": match.get("badge", ""), "lettered": match.get("lettered", ""),
                      "crop": name + "-crop.png"}
            if host.draws_label and service:
                label = session.item_property(service, "XAyatanaLabel")
                checks.append((f"{tag}: the label is the indicator",
                               label.strip() == indicator.strip(),
                               f"label {label!r}, indicator {indicator!r}"))
                reading = look(path)
                glyphs = {"runs": 0, "coloured": 0}
                if reading["flags"] and reading["label"]:
                    glyphs = label_glyphs(path, reading["label"], reading["background"])
                    box = reading["item"]
                if style == STYLES[0]:
                    drawn_well = glyphs["runs"] == len(latency)
                    what = f"{glyphs['runs']} glyph(s) for {len(latency)} digits"
                else:
                    drawn_well = glyphs["coloured"] >= 12
                    what = f"{glyphs['coloured']} coloured px"
                checks.append((f"{tag}: the label is drawn beside the icon", drawn_well,
                               f"{what} at {reading.get('label')}"))
                record.update(label=label, label_glyphs=glyphs)
            record["item"] = box
            return checks, box, record, detail

        checks, box, record, detail = assess(path)
        if not all(passed for _, passed, _ in checks):
            # A host may take a moment longer to draw; what it then shows is what counts.
            time.sleep(0.7)
            path = shot(name)
            checks, box, record, detail = assess(path)
        for check in checks:
            results.check(*check)
        if host.draws_label:
            # What reads here is the label; the icon is the flag, which a host may scale
            # without harm. Kept for the record.
            print(f"NOTE {host.name}: {tag}: the icon against the program's own {size} px "
                  f"rendering ({detail})", flush=True)
        with open(os.path.join(SHOTS, "readings.jsonl"), "a", encoding="utf-8") as f:
            f.write(json.dumps(record, ensure_ascii=False) + "\n")
        return path, box

    def step_latencies(style, variant, size, path, item, service, cells):
        """The style at each latency, starting with the one measured now: the program measures
        the stand-in ping after a refresh; then the icon and label are judged. Returns the last
        screenshot and the item's box in it."""
        wanted = LATENCIES if style == STYLES[0] else GALLERY_LATENCIES
        current = str(round(session.program_property("LatencyMs")))
        if current in wanted:
            at = wanted.index(current)
            wanted = wanted[at:] + wanted[:at]
        indicator = session.program_property("Indicator")
        for latency in wanted:
            tag = f"{variant + ': ' if variant else ''}{style} {latency} мс"
            name = (f"{host.name}{'-' + variant if variant else ''}-{STYLES.index(style) + 1}"
                    f"-{latency}")
            if latency != current:
                if not measure(latency):
                    results.check(f"{tag}: the program measured the stand-in ping", False,
                                  f"LatencyMs {session.program_property('LatencyMs')}")
                    continue
                current = latency
                now = session.program_property("Indicator")
                path = drawn(name, path, around(item)) if now != indicator else shot(name)
                indicator = now
            else:
                shutil.copyfile(path, os.path.join(SHOTS, name + ".png"))
            path, item = judge(path, name, tag, style, latency, size, indicator, service)
            cells[(style, latency)] = (path, item)
        return path, item

    try:
        if not host.wayland:
            session.start_x(host.screen)
        host.start(session)
        conf = os.path.join(session.env["XDG_CONFIG_HOME"], "tobrel", "tobrel.conf")
        session.spawn("services", [session.reachable(SERVICES), conf])
        ready = wait_until(lambda: "SSL_CERT_FILE=" in session.log("services"), 10)
        if not ready:
            raise RuntimeError("loopback services did not start: " + session.log("services"))
        cert = session.log("services").split("SSL_CERT_FILE=", 1)[1].split()[0]
        env = {"SSL_CERT_FILE": cert}
        env.update(host.program_env)
        # What the first cycle, at start, measures.
        session.set_ping_time(START_LATENCY)
        program = session.spawn_with_fake_ping("program", [session.reachable(PROGRAM)], env=env)

        service = None
        if host.has_watcher:
            service = wait_until(lambda: our_service(session, program.pid), 20)
            registered = wait_until(
                lambda: any(service and service in entry or entry.startswith(":")
                            for entry in session.registered_items()), 10)
            results.check("the item is registered with the host's watcher", bool(registered),
                          f"{service}: {session.registered_items() if registered else ''}")
            host.after_program(session)
            measured = wait_until(lambda: "Соединение активно" in json.dumps(
                session.layout(service), ensure_ascii=False), 20)
            entries, ids = menu_entries(session.layout(service))
            results.check("the menu read over dbusmenu has the exact texts",
                          bool(measured) and menu_matches(entries, EXPECTED_MENU),
                          json.dumps(entries, ensure_ascii=False))
        else:
            # The first cycle takes well under a second against loopback.
            time.sleep(3)
            ids = {}
        shown = wait_until(item_shown, 20)
        results.check("the flag appears in the panel", bool(shown),
                      "" if shown else watcher_state(session) if host.has_watcher
                      else embed_state(session, program.pid))
        time.sleep(1)  # hosts redraw a moment after the properties change

        previous = None
        where = None
        cells = {}
        menu_shot = None
        for style in STYLES:
            if style != stored_style(session) and not host.choose_by_click and service:
                session.menu_event(service, ids[style])
                results.check(f"{style}: chosen over dbusmenu",
                              bool(wait_until(lambda: stored_style(session) == style, 5)))
                host.park_pointer(session)
                time.sleep(1.5)
            elif style != stored_style(session):
                chosen = False
                for _ in range(2):  # the first menu after a start can be slow to take keys
                    chosen = where and host.choose_style(session, where, style)
                    chosen = chosen and wait_until(lambda: stored_style(session) == style, 5)
                    if chosen:
                        break
                    host.key(session, "Escape", "Escape")
                    time.sleep(1)
                how = host.style_choice
                if not chosen and service:
                    # Recorded as a failure; the dbusmenu event lets the remaining checks run.
                    session.menu_event(service, ids[style])
                    chosen = wait_until(lambda: stored_style(session) == style, 5)
                    how = "dbusmenu Event, after the click failed"
                    results.check(f"{style}: chosen with a click in the menu", False, how)
                results.check(f"{style}: chosen", bool(chosen), how)
                host.park_pointer(session)  # a hovered item is drawn highlighted
                time.sleep(1.5)
            path = shot(f"{host.name}-{STYLES.index(style) + 1}")
            reading = look(path, previous)
            flags = reading["flags"]
            results.check(f"{style}: the flag is shown exactly once", len(flags) == 1,
                          f"flags at {flags}")
            if not flags:
                previous = path
                continue
            where = (reading["icon"][0] + reading["icon"][2] // 2,
                     reading["icon"][1] + reading["icon"][3] // 2)
            results.check(f"{style}: the flag's dark stripe stands out from the bar",
                          reading["top_edge"], f"bar {reading['background']}")
            on_icon = reading["on_icon"] >= 12 and reading["on_icon_fraction"] >= 0.03
            beside = reading["label_pixels"] >= 6
            results.check(f"{style}: the indicator is shown exactly once",
                          on_icon + beside == 1,
                          f"on the icon {reading['on_icon']} px, beside it "
                          f"{reading['label_pixels']} px at {reading['label']}")
            dots = 1 if style == "Цвет" else 0
            results.check(f"{style}: {dots} green dot(s)", reading["green_dots"] == dots,
                          f"{reading['green_dots']} seen")
            if previous:
                results.check(f"{style}: the change of style shows", reading["changed"] >= 20,
                              f"{reading['changed']} px changed")
            previous, _ = step_latencies(style, "", host.icon_size, path, reading["item"],
                                         service, cells)

        if where:
            before_windows = host.windows(session) if not host.wayland \
                else set()
            # Away from the item, whose tooltip would otherwise be in the first screenshot.
            host.park_pointer(session)
            time.sleep(0.5)
            before = shot(f"{host.name}-before-click")
            host.click(session, where[0], where[1], 1)
            time.sleep(1.5)
            after = shot(f"{host.name}-menu")
            # The menu is what changed off the panel (the item itself is drawn pressed).
            region = host.region(session)
            change = shot_diff(before, after, region)
            box = change["box"]
            opened = box is not None and box[2] >= 80 and box[3] >= 50
            results.check("a left click opens a menu on the screen", opened, f"changed {box}")
            if opened:
                menu_shot = (after, box, [where[0] - 12, where[1] - 12, 24, 24])
                # Beside the item, not anywhere on the screen: the menu's nearest column within
                # a few pixels of the item's.
                gap = max(box[0] - (where[0] + 12), (where[0] - 12) - (box[0] + box[2]), 0)
                results.check("the menu opens at the item", gap <= 40,
                              f"menu {box}, item at x {where[0]}")
            if service:
                # The open menu as the host reads it: the same texts, the chosen style marked.
                entries, now = menu_entries(session.layout(service))
                checked = now.get("checked", {})
                results.check("the opened menu has the exact texts, the chosen style marked",
                              menu_matches(entries, EXPECTED_MENU)
                              and checked == {s: s == stored_style(session) for s in STYLES},
                              f"marks {checked}")
            if not host.wayland:
                new = host.windows(session) - before_windows
                results.check(f"the click maps {host.menu_windows} menu window(s)",
                              len(new) == host.menu_windows, f"{len(new)} new")
            host.key(session, "Escape")
            time.sleep(0.5)
            host.key(session, "Escape")
            host.park_pointer(session)
            time.sleep(1)

        make_gallery(os.path.join(SHOTS, f"gallery-{host.name}.png"), host.region(session),
                     cells, menu_shot)

        logged_before_restart = {name: len(session.log(name)) for name in host.logs}
        if host.restartable:
            host.restart(session)
            if service:
                back = wait_until(lambda: any(service in e for e in session.registered_items()),
                                  20)
                results.check("after the host's restart the item is registered again",
                              bool(back))
            host.park_pointer(session)
            back = wait_until(item_shown, 20)
            shot(f"{host.name}-restarted")
            results.check("after the host's restart the flag is shown again", bool(back),
                          "" if back else watcher_state(session) if service
                          else embed_state(session, program.pid))

        for variant, size in host.variants:
            host.switch_variant(session, variant)
            host.park_pointer(session)
            shown = wait_until(item_shown, 20)
            results.check(f"{variant}: the flag appears in the panel", bool(shown))
            if not shown or not service:
                continue
            time.sleep(1)
            path = shot(f"{host.name}-{variant}")
            item = look(path)["item"]
            cells = {}
            first = stored_style(session)
            for style in [first] + [s for s in STYLES if s != first]:
                if style != stored_style(session):
                    session.menu_event(service, ids[style])
                    results.check(f"{variant}: {style} chosen over dbusmenu",
                                  bool(wait_until(lambda: stored_style(session) == style, 5)))
                    path = drawn(f"{host.name}-{variant}-{STYLES.index(style) + 1}", path,
                                 around(item))
                path, item = step_latencies(style, variant, size, path, item, service, cells)
            make_gallery(os.path.join(SHOTS, f"gallery-{host.name}-{variant}.png"),
                         host.region(session), cells, None)

        # The bus's log has what the services it started printed (applets, the Ayatana
        # service); its own lines about activation name the requester and are no error.
        def after_restart_race(name, text, line):
            return (host.restart_race is not None and host.restart_race.search(line)
                    and text.find(line, logged_before_restart.get(name, len(text))) >= 0)

        def foreign(line):
            return (host.foreign_processes is not None and host.foreign_processes.search(line)
                    and not ITEM_LOG_PATTERN.search(line))

        lines = [line for name in host.logs + ["bus-session"]
                 for text in [session.log(name)]
                 for line in text.splitlines()
                 if HOST_LOG_PATTERN.search(line) and not line.startswith("dbus-daemon[")
                 and not HOST_NOTICE.search(line) and not after_restart_race(name, text, line)
                 and not foreign(line)]
        results.check("the host's log has no line about the item", not lines,
                      "; ".join(lines[:6]))
        lines = [line for line in session.log("program").splitlines()
                 if PROGRAM_LOG_PATTERN.search(line)]
        results.check("the program prints no warning", not lines, "; ".join(lines[:6]))
        results.check("the program is still running", program.poll() is None)
        if host.wayland if host.program_wayland is None else host.program_wayland:
            try:
                with open(f"/proc/{program.pid}/maps") as f:
                    maps = f.read()
            except OSError:
                maps = ""
            results.check("the program runs on Qt's Wayland platform",
                          "platforms/libqwayland" in maps and "platforms/libqxcb" not in maps)
    except Exception as error:  # a host that did not start is a failure too
        results.check("the run completed", False, repr(error))
    finally:
        for name in os.listdir(session.logs):
            shutil.copyfile(os.path.join(session.logs, name), os.path.join(SHOTS, name))
        session.close()
    print(f"{host.name}: {len(results.failed)} check(s) failed" if results.failed
          else f"{host.name}: all checks passed")
    return 1 if results.failed else 0
