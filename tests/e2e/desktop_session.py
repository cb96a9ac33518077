#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""vellmar on a real X server (Xvfb), driven by real X input (xdotool), twice:
as it is, and in a screen reader's session (a private D-Bus session with the
AT-SPI bus up and accessibility switched on). With --remote, once, with Com 1
on a serial server on loopback (Debian's ser2net, its device the
pseudo-terminal).

Each time, keystrokes typed into the window must reach the pseudo-terminal
as bytes, and bytes written to the pseudo-terminal must show in the receive
area, read the way a user copies it: by selecting it with the mouse and
taking the X primary selection. The first time, the window must carry its
icon and the class its desktop entry names; text pasted into the
typing area from the real clipboard and primary selection (xclip owns them)
must go out as typed, the paste key's own control byte not at all; a paste
while no program owns them must send nothing and leave the terminal
running; and the copy keys must put the receive area's text on the real
clipboard and send nothing. The second time a real AT-SPI client
(pyatspi) must also find the receive area and read from it the same text,
lines and characters, be told of text inserted and removed, and clear it
with the "Clear Buffers" item's action.

Usage: desktop_session.py [--remote] PATH-TO-VELLMAR
"""
import configparser
import os
import subprocess
import sys
import tempfile
import tty

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from desktop import (DEADLINE, TerminalWindow, drain_all, mapped_windows, on_xvfb, read_far,  # noqa: E402
                     read_line, terminal_env, wait_for, window_geometry)
from ser2net import Ser2net  # noqa: E402

SHOWN = "pong\u2407\u00e9\nsecond line"
DESKTOP_ENTRY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging",
                             "org.vellmar.Vellmar.desktop")


class AccessibilityBus:
    """A private D-Bus session with the AT-SPI bus launched on it and
    accessibility switched on, as a screen reader's desktop has it."""

    def __init__(self, display):
        read_end, write_end = os.pipe()
        self.session = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", f"--print-address={write_end}"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(write_end)
        self.env = {"DISPLAY": display, "DBUS_SESSION_BUS_ADDRESS": read_line(read_end, "dbus-daemon"),
                    "QT_ACCESSIBILITY": "1"}
        env = dict(os.environ, **self.env)
        self.launcher = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], env=env,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)

        def send(*args):
            return subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                                   *args], env=env, capture_output=True, timeout=DEADLINE).returncode == 0
        wait_for(lambda: send("org.a11y.Bus.GetAddress"), "the AT-SPI bus")
        for switch in ("IsEnabled", "ScreenReaderEnabled"):
            if not send("org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status", f"string:{switch}",
                        "variant:boolean:true"):
                raise SystemExit(f"FAIL: could not switch on {switch}")

    def close(self):
        # Each in a process group of its own, so that the buses they
        # started go with them.
        for proc in (self.launcher, self.session):
            try:
                os.killpg(proc.pid, 15)
            except ProcessLookupError:
                pass
            proc.wait(timeout=DEADLINE)


def long_paste():
    """About 100 KB of numbered lines, and what pasting them sends."""
    text, sent = [], []
    size, i = 0, 0
    while size < 100 * 1024:
        line = f"line {i} of a long paste \u00e9"
        text.append(line + "\n")
        sent.append(line.encode("latin-1") + b"\r\n")
        size += len(sent[-1])
        i += 1
    return "".join(text), b"".join(sent)


def selection_text(env, name):
    """What the X selection `name` holds as text, or None when no program
    owns it."""
    result = subprocess.run(["xclip", "-o", "-selection", name, "-target", "UTF8_STRING"], env=env,
                            capture_output=True, timeout=DEADLINE)
    return result.stdout.decode("utf-8", "replace") if result.returncode == 0 else None


class Selection:
    """One X selection owned by xclip, in the foreground so that it can be
    ended; it also ends by itself once another program takes the selection.
    With text None, no program owns it: a paste then gets data of no format
    at all."""

    def __init__(self, env, name, text):
        self.owner = None
        if text is None:
            # The last owner (an xclip of an earlier case) may still be going.
            wait_for(lambda: selection_text(env, name) is None, f"no program to own the {name} selection")
            return
        self.owner = subprocess.Popen(["xclip", "-quiet", "-i", "-selection", name], env=env,
                                      stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.owner.stdin.write(text.encode("utf-8"))
        self.owner.stdin.close()
        # Served once xclip hands it out: read back to be sure it owns it.
        wait_for(lambda: selection_text(env, name) == text, f"xclip to own the {name} selection")

    def close(self):
        if self.owner is None:
            return
        if self.owner.poll() is None:
            self.owner.terminate()
        self.owner.wait(timeout=DEADLINE)


def check_paste(window, pid, master):
    """Each case pastes, then types one key: the port gets the paste as
    typing would send it, then the key, and nothing else. With nothing to
    paste the terminal must not end: the key still arrives."""
    geometry = window_geometry(window.env, window.id)
    # The middle of the typing area, the window's upper half.
    middle = (str(geometry["X"] + geometry["WIDTH"] // 2), str(geometry["Y"] + geometry["HEIGHT"] // 4))
    command = "ab\nc"
    command_sent = b"ab\r\nc"
    text, sent = long_paste()

    def keys(*names):
        return lambda: window.xdo("key", *names)

    def middle_click():
        window.xdo("mousemove", *middle, "click", "2")

    def menu_paste():
        # Paste by its mnemonic, then Escape: were Paste enabled with
        # nothing to paste, the menu would be gone and Escape sent.
        shown = len(mapped_windows(window.env, pid))
        window.xdo("mousemove", *middle, "click", "3")
        wait_for(lambda: len(mapped_windows(window.env, pid)) > shown, "the typing area's context menu")
        window.xdo("key", "p", "Escape")
        wait_for(lambda: len(mapped_windows(window.env, pid)) == shown, "the context menu to close")

    cases = [
        ("Ctrl+V with nothing owning the clipboard", "clipboard", None, keys("ctrl+v"), b""),
        ("Shift+Insert with nothing owning the clipboard", "clipboard", None, keys("shift+Insert"), b""),
        ("the context menu with nothing owning the clipboard", "clipboard", None, menu_paste, b""),
        ("a middle click with nothing owning the primary selection", "primary", None, middle_click, b""),
        ("Ctrl+V", "clipboard", command, keys("ctrl+v"), command_sent),
        ("Shift+Insert", "clipboard", command, keys("shift+Insert"), command_sent),
        ("Latin-1 and beyond", "clipboard", "\u00e9\u20ac", keys("ctrl+v"), b"\xe9?"),
        ("an empty clipboard", "clipboard", "", keys("ctrl+v"), b""),
        ("a middle click", "primary", "pri\r\nmary", middle_click, b"pri\r\nmary"),
        ("100 KB", "clipboard", text, keys("ctrl+v"), sent),
    ]
    for name, selection, content, paste, expected in cases:
        drain_all(master)
        owner = Selection(window.env, selection, content)
        try:
            paste()
            window.xdo("key", "k")
            got = read_far(master, len(expected) + 1)
        finally:
            owner.close()
        if got != expected + b"k":
            at = next((i for i, (a, b) in enumerate(zip(got, expected + b"k")) if a != b), min(len(got), len(expected)))
            raise SystemExit(f"FAIL: pasting {name}: {len(got)} bytes, not {len(expected) + 1}, "
                             f"first difference at {at}: {got[at:at + 20]!r}")


def check_copy_keys(window, master):
    """The receive area's keys, pressed with the focus in the typing area:
    the clipboard gets the receive area's selection and the port nothing
    but the key typed after them."""
    geometry = window_geometry(window.env, window.id)
    # Low in the receive area, below its text.
    below = (str(geometry["X"] + geometry["WIDTH"] // 2), str(geometry["Y"] + geometry["HEIGHT"] * 7 // 8))
    selected = selection_text(window.env, "primary")
    if not selected:
        raise SystemExit("FAIL: nothing is selected in the receive area")
    cases = [
        ("Ctrl+Shift+C", [["key", "ctrl+shift+c"]], selected),
        ("Ctrl+Insert", [["key", "ctrl+Insert"]], selected),
        # A click drops the selection; Ctrl+Shift+A selects all of it again.
        ("Ctrl+Shift+A, Ctrl+Shift+C", [["mousemove", *below, "click", "1"], ["key", "ctrl+shift+a"],
                                        ["key", "ctrl+shift+c"]], SHOWN),
    ]
    for name, steps, expected in cases:
        drain_all(master)
        owner = Selection(window.env, "clipboard", "before")
        try:
            for step in steps:
                window.xdo(*step)
            window.xdo("key", "k")
            got = read_far(master, 1)
            wait_for(lambda: selection_text(window.env, "clipboard") == expected, f"{name} to copy {expected!r}")
        finally:
            owner.close()
        got += drain_all(master)
        if got != b"k":
            raise SystemExit(f"FAIL: {name} sent {got[:-1]!r} before the key typed after it")


def check_desktop_identity(window):
    """The window names the class its desktop entry expects and carries
    its icon, in the sizes built into the program."""
    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str
    entry.read(DESKTOP_ENTRY, encoding="utf-8")
    def xprop(*args):
        return subprocess.run(["xprop", "-id", window.id, "-notype", *args], env=window.env, check=True,
                              capture_output=True, text=True, timeout=DEADLINE).stdout.split("=", 1)[-1]
    wm_class = xprop("WM_CLASS")
    wanted = entry["Desktop Entry"]["StartupWMClass"]
    if [name.strip().strip('"') for name in wm_class.split(",")][-1:] != [wanted]:
        raise SystemExit(f"FAIL: the window's class is {wm_class.strip()}, its desktop entry expects {wanted!r}")
    # Each image: width, height, then width x height pixels.
    numbers = [int(n) for n in xprop("32c", "_NET_WM_ICON").replace(",", " ").split() if n.isdigit()]
    sizes, at = [], 0
    while at + 2 <= len(numbers):
        width, height = numbers[at], numbers[at + 1]
        sizes.append((width, height))
        at += 2 + width * height
    if sorted(sizes) != [(48, 48), (64, 64), (128, 128), (256, 256)]:
        raise SystemExit(f"FAIL: the window's icon comes in the sizes {sizes}")


def run_terminal(vellmar, display, bus=None, remote=False):
    master, slave = os.openpty()
    tty.setraw(slave)
    os.set_blocking(master, False)
    env = terminal_env(display)
    if bus:
        env.update(bus.env)
    server = Ser2net(tempfile.gettempdir(), os.ttyname(slave)) if remote else None
    if server and not server.listening():
        log = server.log_text()
        server.close()
        raise SystemExit(f"FAIL: ser2net did not come up: {log!r}")
    env["DASHKIN_COM1"] = server.mapping if remote else os.ttyname(slave)

    with tempfile.TemporaryDirectory() as folder:
        terminal = subprocess.Popen([vellmar], cwd=folder, env=env, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)
        try:
            window = TerminalWindow(env)
            window.take_keys(master)
            window.xdo("type", "--delay", "30", "hello\u00e9")
            window.xdo("key", "--delay", "30", "Return", "BackSpace", "Tab", "ctrl+c")
            sent = read_far(master, 11)
            expected = b"hello\xe9\r\n\b\t\x03"
            if sent != expected:
                raise SystemExit(f"FAIL: typed {expected!r} but the port got {sent!r}")
            if not bus and not remote:
                check_desktop_identity(window)
                check_paste(window, terminal.pid, master)

            reader = ScreenReader() if bus else None
            os.write(master, b"pong\x07\xe9\r\nsecond line")
            window.wait_until_shown(SHOWN)
            if not bus and not remote:
                check_copy_keys(window, master)
            if reader:
                reader.check(master)
        finally:
            terminal.terminate()
            out, err = terminal.communicate(timeout=DEADLINE)
            if server:
                server.close()
            os.close(master)
            os.close(slave)
        lines = out.decode().splitlines()
        if lines[-1:] != ["Opening serial port Comm1"] or err:
            raise SystemExit(f"FAIL: console {lines!r}, standard error {err!r}")


class ScreenReader:
    """A real AT-SPI client in this process, on the private session."""

    def __init__(self):
        import pyatspi
        from gi.repository import GLib
        self.pyatspi = pyatspi
        self.context = GLib.MainContext.default()
        self.events = []
        pyatspi.Registry.registerEventListener(self.on_text_changed, "object:text-changed")
        desktop = pyatspi.Registry.getDesktop(0)
        self.app = wait_for(lambda: next((a for a in desktop if a is not None and a.name == "vellmar"), None),
                            "vellmar among the accessible applications")
        self.receive = wait_for(lambda: self.find("Receive area"), "the receive area")

    def find(self, name):
        return self.pyatspi.findDescendant(self.app, lambda a: a is not None and a.name == name)

    def on_text_changed(self, event):
        try:
            if event.source.name == "Receive area":
                self.events.append((event.type.minor if hasattr(event.type, "minor") else str(event.type),
                                    event.detail1, event.any_data))
        except Exception:  # an object already gone: not ours to judge here
            pass

    def pump(self):
        while self.context.iteration(False):
            pass

    def check(self, master):
        a = self.pyatspi
        area = self.receive
        if area.getRoleName() != "text":
            raise SystemExit(f"FAIL: the receive area's role is {area.getRoleName()!r}, not 'text'")
        states = area.getState()
        if not states.contains(a.STATE_READ_ONLY) or states.contains(a.STATE_EDITABLE) \
                or not states.contains(a.STATE_MULTI_LINE):
            raise SystemExit(f"FAIL: the receive area's states are {states.getStates()!r}")
        text = area.queryText()
        wait_for(lambda: text.getText(0, -1) == SHOWN, f"{SHOWN!r} through the text interface", self.pump)
        if text.characterCount != len(SHOWN):
            raise SystemExit(f"FAIL: {text.characterCount} characters, not {len(SHOWN)}")
        cases = [(2, a.TEXT_BOUNDARY_LINE_START, ("pong\u2407\u00e9\n", 0, 7)),
                 (9, a.TEXT_BOUNDARY_LINE_START, ("second line", 7, 18)),
                 (4, a.TEXT_BOUNDARY_CHAR, ("\u2407", 4, 5))]
        for offset, boundary, want in cases:
            got = text.getTextAtOffset(offset, boundary)
            if tuple(got) != want:
                raise SystemExit(f"FAIL: text at {offset} ({boundary}) is {tuple(got)!r}, not {want!r}")
        wait_for(lambda: "second line" in "".join(e[2] for e in self.events if "insert" in e[0]),
                 "a text-inserted event with the new text", self.pump)

        # Clear Buffers through its action, as a screen reader user does it.
        self.find("Clear Buffers").queryAction().doAction(0)
        wait_for(lambda: text.characterCount == 0, "the receive area to be emptied", self.pump)
        wait_for(lambda: any("delete" in e[0] for e in self.events), "a text-removed event", self.pump)
        os.write(master, b"after")
        wait_for(lambda: text.getText(0, -1) == "after", "'after' on a fresh line", self.pump)
        typing = self.find("Typing area")
        if typing.getRoleName() != "text" or not typing.getState().contains(a.STATE_EDITABLE):
            raise SystemExit("FAIL: the typing area is not an editable text")


def main():
    remote = sys.argv[1:2] == ["--remote"]
    vellmar = os.path.abspath(sys.argv[-1])

    def session(display):
        if remote:
            run_terminal(vellmar, display, remote=True)
            return
        run_terminal(vellmar, display)
        bus = AccessibilityBus(display)
        try:
            # This process is the screen reader: it talks on the same bus.
            os.environ.update(bus.env)
            run_terminal(vellmar, display, bus)
        finally:
            bus.close()
    on_xvfb(session)


if __name__ == "__main__":
    main()
