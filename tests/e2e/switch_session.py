#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""vellmar on a real X server (Xvfb), driven by real X input (xdotool), with
Com 1 a pseudo-terminal and Com 2 a serial server on loopback that takes the
connection and never answers, so that opening Com 2 waits for the open's
whole bound (3 s).

While a switch to Com 2 waits, the window must go on: another menu opens, a
typed key shows in the typing area, and the window repaints what a resize
uncovers. A SIGTERM meanwhile must end vellmar at once, with status 143,
without the failed open's lines or its fall-back: the connection goes with
the process, and Com 1, which the switch closed, has its settings back.

Usage: switch_session.py PATH-TO-VELLMAR
"""
import os
import socket
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from desktop import (DEADLINE, START, Console, TerminalWindow, mapped_windows, on_xvfb, terminal_env,  # noqa: E402
                     wait_for)

REVERTING = "Requsted serial port couldn't be opened -- reverting"
# What a switch to Com 2 says when its open gives up.
FAILED_SWITCH = ["###ERROR:  You can't get input stream because serial port wasn't opened"] * 2 + [
    "###ERROR:  Couldn't open requested port ", REVERTING]
# Far enough from the 3 s that waiting for the open would take.
ENDS_WITHIN = 2.0
ATTEMPTS = 3


class SilentServer:
    """Takes each connection and never answers; notes when each came and
    when its client let it go."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.mapping = f"rfc2217://127.0.0.1:{self.listener.getsockname()[1]}"
        self.connections = []
        self.lock = threading.Lock()
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            client, _ = self.listener.accept()
            with self.lock:
                self.connections.append([time.monotonic(), None])
                index = len(self.connections) - 1
            threading.Thread(target=self.hold, args=(client, index), daemon=True).start()

    def hold(self, client, index):
        while client.recv(4096):
            pass
        with self.lock:
            self.connections[index][1] = time.monotonic()
        client.close()

    def connection(self, index):
        """When connection index came and went: None for what has not yet."""
        with self.lock:
            return tuple(self.connections[index]) if index < len(self.connections) else (None, None)


def pixel(env, x, y):
    """The colour of the screen at x, y, as (red, green, blue)."""
    out = subprocess.run(["import", "-window", "root", "-crop", f"1x1+{x}+{y}", "-depth", "8", "txt:-"], env=env,
                         capture_output=True, text=True, timeout=DEADLINE).stdout
    values = out.splitlines()[-1].split("(")[1].split(")")[0].split(",")
    return tuple(int(float(value)) for value in values[:3])


def typed_word(window):
    """The first word of the typing area, selected with a double click and
    taken from the X primary selection."""
    window.xdo("mousemove", "--window", window.id, "8", "30", "click", "--repeat", "2", "1")
    return subprocess.run(["xclip", "-o", "-selection", "primary"], env=window.env, capture_output=True,
                          timeout=DEADLINE).stdout.decode("utf-8", "replace")


def check_answers(window, pid, size):
    """What a frozen window could not do: open a menu, show a key, repaint."""
    before = len(mapped_windows(window.env, pid))
    window.xdo("mousemove", "--window", window.id, "75", "10", "click", "1")
    wait_for(lambda: len(mapped_windows(window.env, pid)) > before, "the Clear menu to open")
    window.xdo("key", "Escape")
    wait_for(lambda: len(mapped_windows(window.env, pid)) == before, "the Clear menu to close")

    # Into the typing area: the menu bar may still hold the keys.
    window.xdo("mousemove", "--window", window.id, "200", "150", "click", "1", "type", "k")
    wait_for(lambda: typed_word(window).endswith("k"), "the typed key in the typing area")

    # Near the new lower right corner: uncovered by the resize, black until
    # the window paints it (the receive area is white).
    width, height = size
    window.xdo("windowsize", window.id, str(width), str(height))
    wait_for(lambda: min(pixel(window.env, 100 + width - 10, 100 + height - 10)) > 200,
             "the window to repaint what the resize uncovered")


def run_terminal(vellmar, display, folder):
    master, slave = os.openpty()
    tty.setraw(slave)
    before = termios.tcgetattr(slave)
    os.set_blocking(master, False)
    server = SilentServer()
    env = terminal_env(display)
    env["DASHKIN_COM1"] = os.ttyname(slave)
    env["DASHKIN_COM2"] = server.mapping

    terminal = subprocess.Popen([vellmar], cwd=folder, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    console = Console(terminal.stdout.fileno())
    try:
        window = TerminalWindow(env)
        window.take_keys(master)
        for attempt in range(ATTEMPTS):
            # The Port menu, then its second item: Com 2.
            window.xdo("mousemove", "--window", window.id, "20", "10", "click", "1")
            window.xdo("key", "Down", "Down", "Return")
            wait_for(lambda: server.connection(attempt)[0] is not None, "Com 2's connection")
            check_answers(window, terminal.pid, (500 + 20 * attempt, 650))
            if server.connection(attempt)[1] is None and REVERTING not in console.lines():
                break
            # The switch ended before the checks did, on a slow machine, so
            # they did not all run during it: once more, after its fall-back.
            wait_for(lambda: console.lines().count(REVERTING) == attempt + 1, "the fall-back to Com 1")
        else:
            raise SystemExit(f"FAIL: no switch of {ATTEMPTS} lasted as long as the checks")

        signalled = time.monotonic()
        terminal.terminate()
        status = terminal.wait(timeout=DEADLINE)
        wait_for(lambda: server.connection(attempt)[1] is not None, "Com 2's connection to go")
        took = server.connection(attempt)[1] - signalled
    finally:
        if terminal.poll() is None:
            terminal.kill()
        terminal.wait(timeout=DEADLINE)
        err = terminal.stderr.read()
        after = termios.tcgetattr(slave)
        os.close(master)
        os.close(slave)

    if status != 128 + 15:
        raise SystemExit(f"FAIL: SIGTERM during the switch ended vellmar with status {status}, not 143")
    if took > ENDS_WITHIN:
        raise SystemExit(f"FAIL: the connection went {took:.2f} s after SIGTERM: the ending waited for the open")
    # The switches that ended first said so; the one the signal cut short
    # said nothing.
    if (lines := console.lines()) != START + FAILED_SWITCH * attempt or err:
        raise SystemExit(f"FAIL: console {lines!r}, standard error {err!r}")
    if after != before:
        raise SystemExit("FAIL: Com 1's settings were not put back")
    if os.path.exists(os.path.join(folder, "Vellmar.pref")):
        raise SystemExit("FAIL: a signal saved the port")


def main():
    vellmar = os.path.abspath(sys.argv[1])

    def session(display):
        with tempfile.TemporaryDirectory() as folder:
            run_terminal(vellmar, display, folder)
    on_xvfb(session)


if __name__ == "__main__":
    main()
