#!/usr/bin/env python3
"""A newcomer's first minutes, in a throw-away desktop session, timed: a clean clone, then
scripts/run.sh typed into a terminal (a real pseudo-terminal running an interactive bash), the
item in xfce4-panel, the terminal closed, a second run that replaces the first, the
launch-at-login switch, --stop and --remove. Not part of CTest: it builds the program from
scratch, which costs minutes.

Usage: tests/packaging/newcomer_session.py [REPOSITORY]   (default: this clone)
TOBREL_NEWCOMER_CPUS=0,1 runs the first scripts/run.sh on those cores only.
"""

import os
import pty
import re
import select
import signal
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "hosts"))
import hostlib  # noqa: E402
from xfce_systray import XfcePanel  # noqa: E402

WATCHED = "Запускать при входе в систему"


def running(pid):
    """Whether the process is there and has not ended (a zombie waits only for its reaper)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


class Terminal:
    """An interactive bash on a pseudo-terminal of its own, as a terminal window runs one."""

    def __init__(self, env, cwd):
        self.pid, self.master = pty.fork()
        if self.pid == 0:
            os.chdir(cwd)
            os.execvpe("bash", ["bash", "--norc", "--noprofile", "-i"], env)
        self.output = b""

    def run(self, command, timeout=900):
        """Types `command` and waits for its prompt to come back; its output and status."""
        mark = "__done_%d__" % time.monotonic_ns()
        os.write(self.master, (command + "; echo %s$?\n" % mark).encode())
        start = len(self.output)
        deadline = time.monotonic() + timeout
        pattern = re.compile((mark + r"(\d+)").encode())
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.master], [], [], 1)
            if ready:
                try:
                    self.output += os.read(self.master, 65536)
                except OSError:
                    break
            # The echo of the typed line holds the mark followed by "$?", not by digits.
            found = pattern.search(self.output, start)
            if found:
                text = self.output[start:found.start()].decode(errors="replace")
                return text.split("\n", 1)[-1], int(found.group(1))
        raise RuntimeError("no prompt after %r: %s" % (command, self.output[start:][-2000:]))

    def close(self):
        """The window closed: the pseudo-terminal goes away, the kernel hangs its session up."""
        os.close(self.master)
        for _ in range(50):
            if os.waitpid(self.pid, os.WNOHANG)[0] == self.pid:
                return
            time.sleep(0.1)
        os.kill(self.pid, signal.SIGKILL)
        os.waitpid(self.pid, 0)


def main():
    repository = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..")
    results = hostlib.Results("newcomer")
    session = hostlib.Session("newcomer")
    times = []

    def timed(name, started):
        times.append((name, time.monotonic() - started))

    os.makedirs(hostlib.SHOTS, exist_ok=True)
    try:
        session.start_x()
        XfcePanel().start(session)
        home = session.env["HOME"]
        env = dict(session.env, XDG_CURRENT_DESKTOP="XFCE", TERM="xterm", PS1="$ ",
                   PATH="/usr/local/bin:/usr/bin:/bin")
        clone = os.path.join(home, "tobrel")
        program = os.path.join(home, ".local", "bin", "tobrel")

        def owner():
            try:
                return session.busctl("call", "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                      "org.freedesktop.DBus", "GetConnectionUnixProcessID", "s",
                                      "org.tobrel.Tobrel")["data"][0]
            except RuntimeError:
                return None

        def our_items():
            return [i for i in session.registered_items() if "StatusNotifierItem-" in i
                    and owner() and ("-%d-" % owner()) in i]

        started = time.monotonic()
        subprocess.run(["git", "clone", "-q", repository, clone], check=True, env=env)
        timed("git clone", started)

        first = Terminal(env, clone)
        cpus = os.environ.get("TOBREL_NEWCOMER_CPUS")
        command = ("taskset -c %s " % cpus if cpus else "") + "scripts/run.sh"
        started = time.monotonic()
        said, status = first.run(command)
        timed("first %s, clean clone to the item in the panel" % command, started)
        print(said)
        results.check("scripts/run.sh ends with status 0", status == 0, str(status))
        pid = owner()
        results.check("the installed program owns org.tobrel.Tobrel",
                      pid is not None and os.readlink("/proc/%d/exe" % pid) == program,
                      str(pid))
        results.check("its item is in the panel", hostlib.wait_until(our_items, 10))
        session.screenshot(os.path.join(hostlib.SHOTS, "newcomer-first.png"))
        stat = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
        results.check("it has no controlling terminal and a session of its own",
                      stat[4] == "0" and int(stat[3]) == pid, "tty %s, session %s" % (stat[4], stat[3]))
        streams = [os.readlink("/proc/%d/fd/%d" % (pid, fd)) for fd in (0, 1, 2)]
        results.check("no terminal on its streams",
                      not any(s.startswith("/dev/pts") for s in streams), " ".join(streams))

        started = time.monotonic()
        first.close()
        time.sleep(2)
        alive = running(pid) and owner() == pid and bool(our_items())
        timed("terminal closed, checked still running (2 s wait)", started)
        results.check("closing the terminal leaves it running, item shown", alive)

        second = Terminal(env, clone)
        said, status = second.run("tobrel_bin=%s; $tobrel_bin; echo status=$?" % program)
        results.check("a second start of the program says so in one line",
                      "tobrel: Tobrel уже запущен\r\nstatus=0" in said, said.strip())
        started = time.monotonic()
        said, status = second.run("scripts/run.sh")
        timed("second scripts/run.sh, replaced", started)
        print(said)
        new = owner()
        results.check("a second run replaces it",
                      status == 0 and new not in (None, pid) and not running(pid),
                      "%s -> %s" % (pid, new))
        items = hostlib.wait_until(our_items, 10)
        every = [i for i in session.registered_items() if "StatusNotifierItem-" in i]
        results.check("one item in the panel, the new one's", items and len(every) == 1,
                      " ".join(every))
        session.screenshot(os.path.join(hostlib.SHOTS, "newcomer-second.png"))

        service = hostlib.our_service(session, new)
        _, ids = hostlib.menu_entries(session.layout(service))
        session.menu_event(service, ids[WATCHED])
        entry = os.path.join(session.env["XDG_CONFIG_HOME"], "autostart", "tobrel.desktop")
        text = hostlib.wait_until(lambda: open(entry).read(), 5) or ""
        results.check("the launch-at-login entry starts the installed program",
                      ("\nExec=%s\n" % program) in text and ("\nTryExec=%s\n" % program) in text,
                      text.replace("\n", " | "))
        said, status = second.run("scripts/run.sh --stop")
        print(said)
        results.check("--stop ends it", status == 0 and owner() is None)
        said, status = second.run("scripts/run.sh --remove")
        print(said)
        left = subprocess.run(["find", os.path.join(home, ".local"), "-type", "f"],
                              capture_output=True, text=True).stdout.split()
        results.check("--remove leaves nothing in ~/.local and no autostart entry",
                      status == 0 and not left and not os.path.exists(entry), " ".join(left))
        second.close()
    finally:
        session.close()
        for name, seconds in times:
            print("TIME %6.1f s  %s" % (seconds, name))
    return 1 if results.failed else 0


if __name__ == "__main__":
    sys.exit(main())
