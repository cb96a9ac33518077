# SPDX-License-Identifier: MIT
"""What the end-to-end tests share: deadline waits, an Xvfb server, the far
end of a line and vellmar's console read without blocking, and vellmar's
window driven with real X input (xdotool) and read the way a user copies its
text (xclip)."""
import os
import subprocess
import time

DEADLINE = 20.0
# What vellmar says as it starts with no preferences file and Com 1 open.
START = [
    "preferences file 'Vellmar.pref' not found / didn't open or there was a problem opening serial port.  "
    "Searching for serial port",
    "Opening serial port Comm1",
]


def wait_for(condition, what, poll=None):
    end = time.monotonic() + DEADLINE
    while time.monotonic() < end:
        if poll:
            poll()
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise SystemExit(f"FAIL: timed out waiting for {what}")


def read_line(fd, who):
    line = b""
    while not line.endswith(b"\n"):
        chunk = os.read(fd, 256)
        if not chunk:
            raise SystemExit(f"FAIL: {who} did not start")
        line += chunk
    os.close(fd)
    return line.decode().strip()


def start_xvfb():
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    return server, ":" + read_line(read_end, "Xvfb")


def on_xvfb(body):
    """Runs body(display) with an Xvfb server of its own, and says PASS when
    it returns."""
    server, display = start_xvfb()
    try:
        body(display)
    finally:
        server.terminate()
        server.wait(timeout=DEADLINE)
    print("PASS")


def missing_ports():
    """Every port mapped to a path that does not exist; a test maps the ones
    it uses over these."""
    return {f"DASHKIN_COM{n}": f"/nonexistent/vellmar-e2e/com{n}" for n in range(1, 6)}


def terminal_env(display):
    """The environment of a terminal on the X server `display`, on no
    session bus and with every port missing."""
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb")
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    env.update(missing_ports())
    return env


def mapped_windows(env, pid):
    """Every mapped top-level window of the process: a dialog would be one more."""
    return subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], env=env,
                          capture_output=True, text=True, timeout=DEADLINE).stdout.split()


def window_geometry(env, window):
    """The window's X, Y, WIDTH and HEIGHT on the screen."""
    shell = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], env=env, check=True,
                           capture_output=True, text=True, timeout=DEADLINE).stdout
    geometry = dict(line.split("=") for line in shell.split())
    return {key: int(geometry[key]) for key in ("X", "Y", "WIDTH", "HEIGHT")}


def drain(fd):
    """What a non-blocking descriptor holds now, without waiting."""
    try:
        return os.read(fd, 4096)
    except BlockingIOError:
        return b""


def drain_all(fd):
    """Everything a non-blocking descriptor holds now, without waiting."""
    got = b""
    while chunk := drain(fd):
        got += chunk
    return got


def read_far(fd, count):
    """At least count bytes from the far end of the line, within the deadline."""
    got = b""

    def enough():
        nonlocal got
        got += drain(fd)
        return len(got) >= count
    wait_for(enough, f"{count} bytes at the far end")
    return got


class Console:
    """vellmar's standard output, read as it comes."""

    def __init__(self, fd):
        self.fd = fd
        os.set_blocking(fd, False)
        self.text = b""

    def lines(self):
        self.text += drain_all(self.fd)
        return self.text.decode().splitlines()

    def wait_for_line(self, line):
        wait_for(lambda: line in self.lines(), f"the console line {line!r}")


class TerminalWindow:
    """vellmar's mapped window on the X server in env["DISPLAY"]."""

    def __init__(self, env):
        self.env = env
        # Only a mapped window: the toolkit also makes an unmapped one of
        # the same name, which cannot take the focus.
        self.id = wait_for(
            lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Vellmar$"],
                                   env=env, capture_output=True, text=True).stdout.split(),
            "the window")[0]

    def xdo(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, check=True, capture_output=True,
                              text=True, timeout=DEADLINE).stdout

    def take_keys(self, far):
        """Focuses the window and waits until typed keys reach the far end
        (a non-blocking descriptor); nothing typed is left on its way."""
        self.xdo("windowfocus", "--sync", self.id)
        # A mapped window may not take keys yet on a loaded machine: probe
        # with one key until it reaches the port, then start for real.
        probes, seen = 0, b""

        def take():
            nonlocal seen
            seen += drain(far)

        def probe_arrived():
            nonlocal probes
            self.xdo("key", "x")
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

    def receive_text(self):
        """What the receive area shows, selected with the mouse and taken from
        the X primary selection."""
        geometry = window_geometry(self.env, self.id)
        left, top, width, height = (geometry[key] for key in ("X", "Y", "WIDTH", "HEIGHT"))
        # Drag from the receive area's lower right corner up past its top
        # edge: that selects all it shows.
        self.xdo("mousemove", str(left + width - 30), str(top + height - 10), "mousedown", "1")
        self.xdo("mousemove", str(left + width // 2), str(top + height * 3 // 4))
        self.xdo("mousemove", str(left + 10), str(top + height // 2 - 40), "sleep", "0.2", "mouseup", "1")
        return subprocess.run(["xclip", "-o", "-selection", "primary", "-target", "UTF8_STRING"], env=self.env,
                              capture_output=True, timeout=DEADLINE).stdout.decode("utf-8", "replace")

    def wait_until_shown(self, text):
        wait_for(lambda: text in self.receive_text(), f"{text!r} in the receive area")
