#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""vellmar ignores its command line, the toolkit's own options included.

On a real X server (Xvfb), each list of words must give what no words give:
the same console lines, the same port, the same window (title, place, size,
class) or none, and the same exit status when a kill ends it. The same on
the offscreen platform, where words that name the X server must not bring a
window there.

Usage: command_line.py PATH-TO-VELLMAR
"""
import fcntl
import os
import struct
import subprocess
import sys
import tempfile
import termios
import time
import tty

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from desktop import DEADLINE, mapped_windows, missing_ports, on_xvfb, wait_for, window_geometry  # noqa: E402

# How long a window that must not come is looked for.
NO_WINDOW_GRACE = 2.0
# Runs of one row that another program spoilt (see Ports.foreign), before
# the row counts as failed.
ATTEMPTS = 3
LOCK_FOLDERS = ("/run/lock", "/var/lock")


def dead_display():
    """A display name that no X server on this machine answers to."""
    for number in range(4711, 4811):
        if not os.path.exists(f"/tmp/.X11-unix/X{number}") and not os.path.exists(f"/tmp/.X{number}-lock"):
            return f":{number}"
    raise SystemExit("FAIL: no free display number for a display that does not answer")


class Ports:
    """Com 2 to 4 on pseudo-terminals, Com 1 and 5 missing: the search says
    something for Com 1 and opens Com 2."""

    def __init__(self):
        self.ptys = {}
        for number in (2, 3, 4):
            master, slave = os.openpty()
            tty.setraw(slave)
            os.set_blocking(master, False)
            self.ptys[number] = (master, slave)

    def env(self):
        mapping = missing_ports()
        for number, (_, slave) in self.ptys.items():
            mapping[f"DASHKIN_COM{number}"] = os.ttyname(slave)
        return mapping

    def held(self):
        """The ports someone holds the exclusive lock of."""
        held = []
        for number, (_, slave) in self.ptys.items():
            fd = os.open(os.ttyname(slave), os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError:
                held.append(number)
            finally:
                os.close(fd)
        return held

    def foreign(self, pid):
        """Whether a program other than pid holds the lock file of one of
        our pseudo-terminals. The machine is shared: a program that lost its
        own pseudo-terminal keeps opening its name again, and a freed number
        is soon one of ours."""
        for _, slave in self.ptys.values():
            name = "LCK.." + os.ttyname(slave)[len("/dev/"):].replace("/", "_")
            for folder in LOCK_FOLDERS:
                try:
                    with open(os.path.join(folder, name), "rb") as lock:
                        holder = lock.read().strip()
                except OSError:
                    continue
                if holder != str(pid).encode():
                    return True
        return False

    def read_by_terminal(self):
        """Sends a byte to every port, to be called before the terminal
        starts; the returned test is true once the terminal has read one.
        A byte written to a pseudo-terminal reaches its port end a moment
        later, so it is waited for here: none unread right after the write
        would prove nothing."""
        def unread(slave):
            return struct.unpack("i", fcntl.ioctl(slave, termios.FIONREAD, b"\0" * 4))[0]
        for master, slave in self.ptys.values():
            os.write(master, b"x")
            wait_for(lambda: unread(slave) == 1, "the byte on the port")
        return lambda: any(unread(slave) == 0 for _, slave in self.ptys.values())

    def close(self):
        for master, slave in self.ptys.values():
            os.close(master)
            os.close(slave)


def describe(x, window):
    def run(*args):
        return subprocess.run(args, env=x, capture_output=True, text=True, check=True, timeout=DEADLINE).stdout
    geometry = window_geometry(x, window)
    return {
        "title": run("xdotool", "getwindowname", window).strip(),
        "geometry": tuple(geometry[k] for k in ("X", "Y", "WIDTH", "HEIGHT")),
        "class": run("xprop", "-id", window, "WM_CLASS").strip(),
    }


class Spoilt(Exception):
    """Another program took one of the run's pseudo-terminals."""


def observe(vellmar, platform, display, words):
    """What a user sees of one run: lines, port, window, status. Raises
    Spoilt when another program took one of its pseudo-terminals."""
    ports = Ports()
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM=platform, **ports.env())
    env.pop("WAYLAND_DISPLAY", None)
    x = dict(os.environ, DISPLAY=display)
    with tempfile.TemporaryDirectory() as folder:
        consumed = ports.read_by_terminal()
        terminal = subprocess.Popen([vellmar, *words], cwd=folder, env=env, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)
        try:
            # Running with its receive loop, or ended.
            try:
                wait_for(lambda: terminal.poll() is not None or consumed(), "the receive loop or the end")
            except SystemExit:
                if ports.foreign(terminal.pid):
                    raise Spoilt() from None
                raise
            window = None
            if terminal.poll() is None:
                held = ports.held()
                deadline = DEADLINE if platform == "xcb" else NO_WINDOW_GRACE
                end = time.monotonic() + deadline
                while time.monotonic() < end and terminal.poll() is None:
                    found = mapped_windows(x, terminal.pid)
                    if found:
                        if len(found) != 1:
                            raise SystemExit(f"FAIL: {words!r} gave {len(found)} windows")
                        window = describe(x, found[0])
                        break
                    time.sleep(0.05)
                terminal.terminate()
            else:
                held = []
            spoilt = ports.foreign(terminal.pid)
            out, err = terminal.communicate(timeout=DEADLINE)
        finally:
            if terminal.poll() is None:
                terminal.kill()
                terminal.wait()
            ports.close()
    if spoilt:
        raise Spoilt()
    if err:
        raise SystemExit(f"FAIL: {words!r} wrote to standard error: {err!r}")
    return {"lines": out.decode().splitlines(), "status": terminal.returncode, "held": held, "window": window}


def observe_unspoilt(vellmar, platform, display, words):
    """observe(), again with fresh pseudo-terminals when another program
    spoilt the run: that says nothing about the terminal."""
    for _ in range(ATTEMPTS):
        try:
            return observe(vellmar, platform, display, words)
        except Spoilt:
            print(f"another program took a pseudo-terminal of the run {platform} {words!r}: again", flush=True)
    raise SystemExit(f"FAIL: {platform} {words!r}: another program took its pseudo-terminals {ATTEMPTS} times")


def main():
    vellmar = os.path.abspath(sys.argv[1])
    on_xvfb(lambda display: check_all(vellmar, display))


def check_all(vellmar, display):
    dead = dead_display()
    geometry = ["200x150+300+40"]
    rows = {
        "xcb": [
            ["-qwindowtitle", "X"],
            ["-qwindowgeometry", *geometry],
            ["-title", "X"],
            ["-geometry", *geometry],
            ["-name", "other", "-reverse"],
            ["-platform", "offscreen"],
            ["-display", dead],
            ["-platform", "xcb", "-display", dead],
            ["--port", "3", "Vellmar.pref", "hello world"],
        ],
        "offscreen": [
            ["-platform", "xcb", "-display", dead],
            ["-platform", "xcb"],
            ["-qwindowtitle", "X", "x y z"],
        ],
    }
    failures = []
    for platform, lists in rows.items():
        plain = observe_unspoilt(vellmar, platform, display, [])
        # Without words it works, or the table proves nothing.
        if plain["lines"][-1:] != ["Opening serial port Comm2"] or plain["held"] != [2] or plain["status"] != 143:
            raise SystemExit(f"FAIL: without words on {platform}: {plain!r}")
        if platform == "xcb" and (plain["window"] is None or plain["window"]["title"] != "Vellmar"
                                  or plain["window"]["geometry"] != (100, 100, 400, 600)):
            raise SystemExit(f"FAIL: the window without words: {plain['window']!r}")
        if platform == "offscreen" and plain["window"] is not None:
            raise SystemExit(f"FAIL: an X window on the offscreen platform: {plain['window']!r}")
        for words in lists:
            got = observe_unspoilt(vellmar, platform, display, words)
            if got != plain:
                failures.append(f"{platform} {words!r}: {got!r}, not {plain!r}")
    if failures:
        raise SystemExit("FAIL: " + "\nFAIL: ".join(failures))


if __name__ == "__main__":
    main()
