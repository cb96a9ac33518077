#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""vellmar on a real X server (Xvfb), driven by real X input (xdotool), with
Com 1 mapped to a link that socat keeps pointing at a pseudo-terminal: the
far end of the line is socat's standard input and output.

The far end goes away (socat ends and takes its link with it) and comes back
under the same link on a new pseudo-terminal, as an adapter that is pulled
and plugged back. The receive area must keep its text, the window must
stay as it was, and keys typed meanwhile must go nowhere; once the link is
back, the next typed keys must reach the
new far end and its text must show, without picking anything in the menu;
and the console must say each change once.

Usage: replug_session.py PATH-TO-VELLMAR
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from desktop import (DEADLINE, START, Console, TerminalWindow, mapped_windows, on_xvfb, read_far,  # noqa: E402
                     terminal_env, wait_for)

LOST = "Port Comm1 lost, waiting for it to return"
BACK = "Port Comm1 is back"


class FarEnd:
    """socat holding a pseudo-terminal under `link`: what is sent here goes
    down the line, what the line carries comes out on `fd`."""

    def __init__(self, link):
        self.link = link
        self.socat = subprocess.Popen(["socat", f"pty,link={link},rawer", "STDIO"], stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.fd = self.socat.stdout.fileno()
        os.set_blocking(self.fd, False)
        wait_for(lambda: os.path.lexists(link) or self.socat.poll() is not None, "socat's link")
        if self.socat.poll() is not None:
            raise SystemExit(f"FAIL: socat ended with status {self.socat.returncode}")

    def send(self, data):
        self.socat.stdin.write(data)
        self.socat.stdin.flush()

    def end(self):
        """The device goes: socat closes the pseudo-terminal and removes the link."""
        if self.socat.poll() is None:
            self.socat.terminate()
        self.socat.wait(timeout=DEADLINE)
        self.socat.stdin.close()
        self.socat.stdout.close()
        wait_for(lambda: not os.path.lexists(self.link), "the link to go")


def run_terminal(vellmar, display, folder):
    link = os.path.join(folder, "com1")
    env = terminal_env(display)
    env["DASHKIN_COM1"] = link

    errors = os.path.join(folder, "stderr")
    far = FarEnd(link)
    try:
        with open(errors, "wb") as file:
            terminal = subprocess.Popen([vellmar], cwd=folder, env=env, stdout=subprocess.PIPE, stderr=file)
    except BaseException:
        far.end()
        raise
    console = Console(terminal.stdout.fileno())
    try:
        window = TerminalWindow(env)
        window.take_keys(far.fd)
        window.xdo("type", "--delay", "30", "one")
        if (sent := read_far(far.fd, 3)) != b"one":
            raise SystemExit(f"FAIL: typed 'one' but the first far end got {sent!r}")
        far.send(b"before\r\n")
        window.wait_until_shown("before\n")
        windows = mapped_windows(env, terminal.pid)

        far.end()
        console.wait_for_line(LOST)
        # Keys typed while the port is away go nowhere, and the window goes
        # on answering: the selection below is made after the window has
        # taken the keys.
        window.xdo("type", "--delay", "30", "lost")
        if (shown := window.receive_text()) != "before\n":
            raise SystemExit(f"FAIL: with the far end gone the receive area shows {shown!r}")

        far = FarEnd(link)
        console.wait_for_line(BACK)
        window.xdo("type", "--delay", "30", "two")
        if (sent := read_far(far.fd, 3)) != b"two":
            raise SystemExit(f"FAIL: typed 'lost' while away and 'two' once back, but the new far end got {sent!r}")
        far.send(b"after")
        window.wait_until_shown("before\nafter")
        if (now := mapped_windows(env, terminal.pid)) != windows:
            raise SystemExit(f"FAIL: the terminal's windows were {windows!r} and are now {now!r}")
    finally:
        terminal.terminate()
        terminal.wait(timeout=DEADLINE)
        far.end()
    lines = console.lines()
    with open(errors, "rb") as file:
        err = file.read()
    if lines != START + [LOST, BACK] or err:
        raise SystemExit(f"FAIL: console {lines!r}, standard error {err!r}")


def main():
    vellmar = os.path.abspath(sys.argv[1])

    def session(display):
        with tempfile.TemporaryDirectory() as folder:
            run_terminal(vellmar, display, folder)
    on_xvfb(session)


if __name__ == "__main__":
    main()
