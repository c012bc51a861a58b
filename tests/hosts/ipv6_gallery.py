#!/usr/bin/env python3
"""The IPv6 exit, the address at hand and the last checks on a real panel, for the gallery and
for a person's look; not a CTest test (it needs a network namespace and takes a minute a host).

Inside a network namespace of its own (run it through tests/support/run-in-netns.sh) a tun
device gets a global IPv6 address and the default route, as a VPN that carries IPv6 gives one;
the geolocation service on 127.0.0.1 and ::1 answers Germany over IPv4 and the Netherlands over
IPv6. Tobrel runs with a stand-in ping whose times the script sets, and is refreshed some sixty
times so that the history has something to show. Then, each into OUTDIR: the item in the panel
("HOST-item.png", and the same zoomed), the open menu ("HOST-menu.png"), the tooltip
("HOST-tooltip.png"; on sway the tooltip of waybar's text module), and what a middle click put
on the clipboard and in the primary selection (printed; X11 hosts).

Usage: tests/support/run-in-netns.sh tests/hosts/ipv6_gallery.py HOST OUTDIR
       HOST: gnome, plasma, xfce-systray, xfce-indicator, mate, lxqt, trayer, sway-waybar
Environment: TOBREL_PROGRAM, TOBREL_LOOPBACK_SERVICES, TOBREL_SHOT_CHECK, TOBREL_SCREEN_GRAB,
             TOBREL_CLIPBOARD_READER, TOBREL_FAKEPING (an iputils-like stand-in for ping that
             prints the time in $FAKE_PING_FILE)
"""

import json
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import hostlib  # noqa: E402

PROGRAM = os.environ.get("TOBREL_PROGRAM", "")
CLIPBOARD_READER = os.environ.get("TOBREL_CLIPBOARD_READER", "")
FAKEPING = os.environ.get("TOBREL_FAKEPING", "")
DUTCH_V6 = ('{"ip":"2001:db8::9","success":true,"type":"IPv6","country":"Netherlands",'
            '"country_code":"NL"}')
# An hour of a link, compressed: mostly quick, a slow spell, a few spikes.
LATENCIES = ([18, 21, 19, 24, 22, 20, 35, 19, 17, 23] * 3 + [140, 180, 230, 160, 90, 60]
             + [21, 19, 450, 22, 20, 18, 26, 24] + [19, 23, 1200, 21, 18, 22, 20, 25, 19, 34])


def host_for(name):
    if name == "gnome":
        import gnome
        return gnome.Gnome()
    if name == "plasma":
        import plasma
        return plasma.Plasma()
    if name in ("xfce-systray", "xfce-indicator"):
        import xfce_systray
        if name == "xfce-indicator":
            import xfce_indicator
            return xfce_indicator.XfceIndicator()
        return xfce_systray.XfcePanel()
    if name == "mate":
        import mate
        return mate.MatePanel()
    if name == "lxqt":
        import lxqt
        return lxqt.LxqtPanel()
    if name == "trayer":
        import trayer
        return trayer.Trayer()
    if name == "sway-waybar":
        import sway_waybar

        class WithModule(sway_waybar.SwayWaybar):
            """waybar with Tobrel's text module beside the tray, as docs/text-bars suggests."""

            def start(self, session):
                sway_waybar.WAYBAR["modules-right"] = ["custom/tobrel", "tray"]
                sway_waybar.WAYBAR["custom/tobrel"] = {
                    "exec": PROGRAM + " --watch waybar", "return-type": "json",
                    "format": "{}", "tooltip": True}
                super().start(session)
        return WithModule()
    raise SystemExit(f"unknown host {name}")


def ip(*arguments):
    subprocess.run(["ip"] + list(arguments), check=True)


def add_ipv6_path():
    ip("tuntap", "add", "dev", "tun7", "mode", "tun")
    ip("link", "set", "tun7", "up")
    ip("-6", "address", "add", "2001:db8::2/64", "dev", "tun7", "nodad")
    ip("-6", "route", "add", "default", "dev", "tun7")


def start_program(session, host, ping_file):
    """The program with the stand-in ping bound over /usr/bin/ping in a mount namespace of its
    own; as the session's user (sway's nobody) once the mount is made."""
    env = dict(session.env)
    env.update(host.program_env)
    env["FAKE_PING_FILE"] = ping_file
    cert = session.log("services").split("SSL_CERT_FILE=", 1)[1].split()[0]
    env["SSL_CERT_FILE"] = cert
    inner = session._argv([PROGRAM])
    argv = ["unshare", "-m", "sh", "-c", 'mount --bind "$0" /usr/bin/ping && exec "$@"',
            FAKEPING] + inner
    log = open(os.path.join(session.logs, "program.log"), "ab")
    proc = subprocess.Popen(argv, env=env, stdout=log, stderr=subprocess.STDOUT,
                            stdin=subprocess.DEVNULL, start_new_session=True)
    session.children.append(("program", proc))
    return proc


def tobrel_property(session, name):
    return session.busctl("get-property", "org.tobrel.Tobrel", "/org/tobrel/Tobrel",
                          "org.tobrel.Tobrel1", name)["data"]


def refresh_with(session, ping_file, latency):
    with open(ping_file, "w") as f:
        f.write(f"{latency}\n")
    before = len(tobrel_property(session, "History"))
    for _ in range(50):
        session.busctl("call", "org.tobrel.Tobrel", "/org/tobrel/Tobrel", "org.tobrel.Tobrel1",
                       "Refresh")
        if hostlib.wait_until(lambda: len(tobrel_property(session, "History")) > before, 2,
                              step=0.05):
            return True
    return False


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    name, out = sys.argv[1], os.path.abspath(sys.argv[2])
    os.makedirs(out, exist_ok=True)
    host = host_for(name)
    add_ipv6_path()
    session = hostlib.Session(host.name, host.uid)
    session.shot_dir = os.path.join(session.tmp, "shots")
    os.makedirs(session.shot_dir)
    if host.uid is not None:
        os.chown(session.shot_dir, host.uid, host.uid)
    hostlib.SHOTS = out
    ping_file = os.path.join(session.tmp, "ping-time")
    with open(ping_file, "w") as f:
        f.write("21\n")
    os.chmod(ping_file, 0o644)

    def shot(label):
        path = os.path.join(session.shot_dir, label + ".png")
        session.screenshot(path)
        target = os.path.join(out, f"{name}-{label}.png")
        shutil.copyfile(path, target)
        return target

    try:
        if not host.wayland:
            session.start_x(host.screen)
        host.start(session)
        conf = os.path.join(session.env["XDG_CONFIG_HOME"], "tobrel", "tobrel.conf")
        session.spawn("services", [hostlib.SERVICES, conf, DUTCH_V6])
        if not hostlib.wait_until(lambda: "SSL_CERT_FILE=" in session.log("services"), 10):
            raise RuntimeError("no loopback services: " + session.log("services"))
        program = start_program(session, host, ping_file)
        if not hostlib.wait_until(lambda: tobrel_property(session, "IPv6Mismatch"), 20):
            raise RuntimeError("no mismatch seen: " + session.log("program"))
        for latency in LATENCIES:
            if not refresh_with(session, ping_file, latency):
                raise RuntimeError("a refresh did not end: " + session.log("program"))
        print("history:", len(tobrel_property(session, "History")), "checks")
        print("IPv6:", tobrel_property(session, "IPv6Address"),
              tobrel_property(session, "IPv6Country"))
        service = hostlib.our_service(session, program.pid) if host.has_watcher else None
        if service:
            print("Status:", session.item_property(service, "Status"))
            entries, _ = hostlib.menu_entries(session.layout(service))
            print("menu:", json.dumps(entries, ensure_ascii=False))
        time.sleep(2)
        host.park_pointer(session)
        time.sleep(1)
        panel = shot("item")
        region = host.region(session)
        reading = hostlib.shot_check(panel, region, host.label_gap)
        print("reading:", json.dumps(reading))
        icon = reading.get("icon")
        if not icon:
            raise RuntimeError("no flag in the panel")
        x, y, w, h = region
        left = max(x, min(icon[0] - 60, x + region[2] - 160))
        subprocess.run(["convert", panel, "-crop", f"160x{h}+{left}+{y}", "+repage", "-scale",
                        "400%", os.path.join(out, f"{name}-item-zoom.png")], check=True)
        where = (icon[0] + icon[2] // 2, icon[1] + icon[3] // 2)

        # The tooltip: the pointer rests on the item. On sway the text module's tooltip, with the
        # blocks of the last checks: its flag is the leftmost of those on the bar.
        hover = where
        if name == "sway-waybar":
            text_flag = min(reading.get("flags") or [icon], key=lambda f: f[0])
            hover = (text_flag[0] + text_flag[2] // 2, text_flag[1] + text_flag[3] // 2)
        host.move(session, *hover)
        time.sleep(3)
        shot("tooltip")
        host.park_pointer(session)
        time.sleep(1)

        host.click(session, where[0], where[1], host.menu_button)
        time.sleep(2)
        shot("menu")
        host.key(session, "Escape")
        time.sleep(0.5)
        host.key(session, "Escape")
        host.park_pointer(session)
        time.sleep(1)

        # The middle click last (Plasma then shows its clipboard's icon, and the item moves),
        # then what another X client would paste.
        if not host.wayland and CLIPBOARD_READER:
            before = session.run([CLIPBOARD_READER], timeout=20)
            print("before the middle click:", before.stdout.strip())
            host.click(session, where[0], where[1], 2)
            time.sleep(1.5)
            read = session.run([CLIPBOARD_READER], timeout=20)
            print("after a middle click:", read.stdout.strip(), read.stderr.strip()[-300:])
            host.key(session, "Escape")
            host.park_pointer(session)
            time.sleep(1)

        print("program log:", session.log("program")[-600:])
    finally:
        for log in os.listdir(session.logs):
            shutil.copyfile(os.path.join(session.logs, log), os.path.join(out, f"{name}-{log}"))
        session.close()


if __name__ == "__main__":
    main()
