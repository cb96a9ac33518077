#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""vellmar under a real X server (Xvfb), driven by real X input (xdotool).

Keystrokes typed into the window must reach the pseudo-terminal as bytes,
and bytes written to the pseudo-terminal must show in the receive area. The
receive area is read the way a user would copy it: by selecting it with the
mouse and taking the X primary selection.

Usage: keys_and_echo.py PATH-TO-VELLMAR
"""
import os
import subprocess
import sys
import tempfile
import time
import tty

DEADLINE = 20.0


def wait_for(condition, what):
    end = time.monotonic() + DEADLINE
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise SystemExit(f"FAIL: timed out waiting for {what}")


def start_xvfb():
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_end, 16)
        if not chunk:
            raise SystemExit("FAIL: Xvfb did not start")
        number += chunk
    os.close(read_end)
    return server, ":" + number.decode().strip()


def read_pty(master, count):
    got = b""

    def enough():
        nonlocal got
        try:
            got += os.read(master, 4096)
        except BlockingIOError:
            pass
        return len(got) >= count
    wait_for(enough, f"{count} bytes on the pseudo-terminal")
    return got


def main():
    vellmar = os.path.abspath(sys.argv[1])
    server, display = start_xvfb()
    master, slave = os.openpty()
    tty.setraw(slave)
    os.set_blocking(master, False)
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb")
    for number in range(1, 6):
        env[f"DASHKIN_COM{number}"] = f"/nonexistent/vellmar-e2e/com{number}"
    env["DASHKIN_COM1"] = os.ttyname(slave)
    x = dict(env)

    def xdo(*args):
        return subprocess.run(["xdotool", *args], env=x, check=True, capture_output=True,
                              text=True, timeout=DEADLINE).stdout

    with tempfile.TemporaryDirectory() as folder:
        terminal = subprocess.Popen([vellmar], cwd=folder, env=env, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)
        try:
            # Only a mapped window: the toolkit also makes an unmapped one of
            # the same name, which cannot take the focus.
            window = wait_for(
                lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Vellmar$"],
                                       env=x, capture_output=True, text=True).stdout.split(),
                "the window")[0]
            xdo("windowfocus", "--sync", window)
            # A mapped window may not take keys yet on a loaded machine: probe
            # with one key until it reaches the port, then start for real.
            probes, seen = 0, b""

            def take():
                nonlocal seen
                try:
                    seen += os.read(master, 4096)
                except BlockingIOError:
                    pass

            def probe_arrived():
                nonlocal probes
                xdo("key", "x")
                probes += 1
                deadline = time.monotonic() + 1.0
                while time.monotonic() < deadline and not seen:
                    take()
                    time.sleep(0.05)
                return bool(seen)
            wait_for(probe_arrived, "the typing area to take keys")
            # Probes still on their way must not count as typing.
            wait_for(lambda: take() or len(seen) >= probes, "the probes to arrive")
            if seen != b"x" * probes:
                raise SystemExit(f"FAIL: probing with {probes} x keys gave {seen!r}")

            xdo("type", "--delay", "30", "hello\u00e9")
            xdo("key", "--delay", "30", "Return", "BackSpace", "Tab", "ctrl+c")
            sent = read_pty(master, 11)
            expected = b"hello\xe9\r\n\b\t\x03"
            if sent != expected:
                raise SystemExit(f"FAIL: typed {expected!r} but the port got {sent!r}")

            os.write(master, b"pong\x07\xe9\r\nsecond line")
            geometry = dict(line.split("=") for line in xdo("getwindowgeometry", "--shell", window).split())
            left, top = int(geometry["X"]), int(geometry["Y"])
            width, height = int(geometry["WIDTH"]), int(geometry["HEIGHT"])
            want = "pong\u2407\u00e9\nsecond line"

            def selected():
                # Drag from the receive area's lower right corner up past its
                # top edge: that selects all it shows.
                xdo("mousemove", str(left + width - 30), str(top + height - 10), "mousedown", "1")
                xdo("mousemove", str(left + width // 2), str(top + height * 3 // 4))
                xdo("mousemove", str(left + 10), str(top + height // 2 - 40), "sleep", "0.2", "mouseup", "1")
                copied = subprocess.run(["xclip", "-o", "-selection", "primary", "-target", "UTF8_STRING"],
                                        env=x, capture_output=True, timeout=DEADLINE).stdout.decode("utf-8", "replace")
                return copied if want in copied else None
            wait_for(selected, f"{want!r} in the receive area")
        finally:
            terminal.terminate()
            out, err = terminal.communicate(timeout=DEADLINE)
            server.terminate()
            server.wait(timeout=DEADLINE)
        lines = out.decode().splitlines()
        if lines[-1:] != ["Opening serial port Comm1"] or err:
            raise SystemExit(f"FAIL: console {lines!r}, standard error {err!r}")
    print("PASS")


if __name__ == "__main__":
    main()
