# SPDX-License-Identifier: MIT
"""The terminals under measurement. Each one is started on a pty of the
bench, and offers the same few verbs: wait until it is ready, inject a key,
say where its received text can be read back, and stop. What each can do,
which decides what is measured of it and how the report shows it, is said
on its class; SUBJECTS lists them all, in the report's order."""

import os
import signal
import subprocess
import time

from ptys import Pty


def proc_cpu_seconds(pid):
    """User plus system time of the whole process (finished threads included)."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks


def thread_cpu_seconds(pid):
    """{thread id: CPU seconds} of the live threads of a process."""
    ticks = os.sysconf("SC_CLK_TCK")
    found = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            found[int(tid)] = (int(fields[11]) + int(fields[12])) / ticks
        except OSError:
            pass
    return found


def run_ns(pid):
    """Nanoseconds on a CPU of the live threads (scheduler statistics: exact,
    where utime and stime come in clock ticks)."""
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                total += int(f.read().split()[0])
        except OSError:
            pass
    return total


def pin_to_cpu(pid, cpu):
    """Keeps every thread of a process on one CPU; threads it starts later
    inherit it."""
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            os.sched_setaffinity(int(tid), {cpu})
        except OSError:
            pass


def proc_status_kib(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return None


def holds_path(pid, path):
    """Whether the process has `path` open (any of its descriptors)."""
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                if os.readlink(f"/proc/{pid}/fd/{fd}") == path:
                    return True
            except OSError:
                pass
    except OSError:
        pass
    return False


class NotAvailable(Exception):
    """This terminal cannot take part in a measurement; the text says why."""


class Subject:
    name = "?"
    # The Debian package it comes from; None for ours.
    package = None
    # Its colour in the chart.
    colour = None
    # A console program has no window: its screen is a console pty of the
    # bench, read back as `console_out`.
    has_window = False
    # Whether it opens the bench's pty at all.
    opens_port = True
    # Whether its port is open once it is ready, rather than later or never.
    port_open_when_ready = True
    # Whether its port is opened from its window after the start
    # (open_port()).
    opens_port_by_hand = False
    # Whether the keys typed into it reach its port.
    sends_keys = True
    # The terminal under test: what only it is measured for (its display
    # probe, the text areas' scenarios, the other idle states) is blank for
    # the peers.
    ours = False

    def __init__(self, ctx):
        self.ctx = ctx
        self.proc = None
        self.pty = None
        self.window = None
        self.home = None

    # -- life cycle -------------------------------------------------------
    def env(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith("DASHKIN_COM")}
        env["DISPLAY"] = self.ctx.display_name
        env["HOME"] = self.home
        env["XDG_CONFIG_HOME"] = os.path.join(self.home, ".config")
        env["XDG_RUNTIME_DIR"] = os.path.join(self.home, "run")
        env["NO_AT_BRIDGE"] = "1"
        env.pop("SESSION_MANAGER", None)
        return env

    def fresh_home(self):
        self.home = self.ctx.tempdir(self.name)
        os.makedirs(os.path.join(self.home, ".config"), exist_ok=True)
        os.makedirs(os.path.join(self.home, "run"), mode=0o700, exist_ok=True)

    def start(self, pty=None):
        """Start on `pty` (a new one if None); returns seconds from the
        process start until it is ready (window shown, port open)."""
        self.pty = pty or Pty()
        self.fresh_home()
        self.prepare()
        t0 = time.monotonic()
        self.proc = self.spawn()
        ready = self.wait_ready(t0)
        return ready - t0

    def prepare(self):
        pass

    def spawn(self):
        raise NotImplementedError

    def wait_ready(self, t0):
        raise NotImplementedError

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=3)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None
        if self.pty is not None:
            self.pty.close()
            self.pty = None

    # -- measurement verbs --------------------------------------------------
    @property
    def pid(self):
        return self.proc.pid

    def port_open(self):
        return holds_path(self.pid, self.pty.path)

    def key(self, char):
        """Inject one key (press and release) for `char`; returns the time
        just before the press went out."""
        raise NotImplementedError

    def received(self):
        """Everything received and shown so far, as bytes, or None."""
        return None

    def shown_events(self):
        """(monotonic ns, piece) of each piece put on the screen, or None."""
        return None

    def retained(self):
        """What its receive area holds now, or None when that cannot be read
        back."""
        return None


class XSubject(Subject):
    title_prefix = "?"
    has_window = True

    def wait_ready(self, t0):
        dpy = self.ctx.display
        window = None
        deadline = t0 + 20
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise NotAvailable(f"exited with status {self.proc.returncode} before showing a window")
            window = dpy.find_mapped(lambda t: t.startswith(self.title_prefix))
            if window is not None and self.ready_extra():
                break
            time.sleep(0.0005)
        else:
            raise NotAvailable("no window within 20 s")
        self.window = window
        return time.monotonic()

    def ready_extra(self):
        return True

    def focus(self):
        self.ctx.display.focus(self.window)

    def origin(self):
        attrs = self.ctx.display.geometry(self.window)
        return attrs.x, attrs.y

    def key(self, char):
        dpy = self.ctx.display
        code = self.ctx.keycode(char)
        t = time.monotonic()
        dpy.key(code, True)
        dpy.key(code, False)
        return t


class Picocom(Subject):
    """The console reference: no window; its keyboard and screen are a
    console pty of the bench, so keys are written to that console and its
    output is read back from it."""
    name = "picocom"
    package = "picocom"
    colour = "#7f7f7f"

    def spawn(self):
        self.console = Pty()
        self.console_out = bytearray()
        return subprocess.Popen(
            ["picocom", "-b", "9600", "--noreset", self.pty.path],
            stdin=self.console.slave, stdout=self.console.slave, stderr=self.console.slave,
            env=self.env(), cwd=self.home, start_new_session=True)

    def drain_console(self):
        self.console_out += self.console.read_master()

    def wait_ready(self, t0):
        deadline = t0 + 10
        while time.monotonic() < deadline:
            self.drain_console()
            if b"Terminal ready" in self.console_out and self.port_open():
                return time.monotonic()
            if self.proc.poll() is not None:
                raise NotAvailable(f"exited: {bytes(self.console_out[-200:])!r}")
            time.sleep(0.0002)
        raise NotAvailable("not ready within 10 s")

    def key(self, char):
        t = time.monotonic()
        os.write(self.console.master, char.encode())
        return t

    def received(self):
        self.drain_console()
        return bytes(self.console_out)

    def console_fds(self):
        return [self.console.master]

    def stop(self):
        super().stop()
        if getattr(self, "console", None) is not None:
            self.console.close()
            self.console = None


class CuteCom(XSubject):
    """A Qt GUI terminal. Its port is opened with its own "Open" button; on
    a pty it then reports a failed modem-line query in a modal dialog."""
    name = "CuteCom"
    package = "cutecom"
    colour = "#1f77b4"
    title_prefix = "CuteCom"
    port_open_when_ready = False
    opens_port_by_hand = True
    # Its input line is off once the error is shown.
    sends_keys = False
    # Places in its fixed first-run layout, relative to the window.
    OPEN_BUTTON = (50, 43)
    LOG_CHECKBOX = (205, 640)
    INPUT_FIELD = (130, 243)

    def prepare(self):
        conf = os.path.join(self.home, ".config", "CuteCom")
        os.makedirs(conf, exist_ok=True)
        with open(os.path.join(conf, "CuteCom5.conf"), "w") as f:
            f.write("[sessions]\n1\\BaudRate=9600\n1\\DataBits=8\n"
                    f"1\\Device={self.pty.path}\n1\\FlowControl=0\n1\\OpenMode=3\n"
                    "1\\Parity=0\n1\\StopBits=1\n1\\autoReconnect=false\n1\\name=Default\n"
                    "1\\showCtrlCharacters=false\n1\\showTimestamp=false\nsize=1\n")
        self.log_path = os.path.join(self.home, "cutecom.log")

    def spawn(self):
        return subprocess.Popen(["cutecom"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                stdin=subprocess.DEVNULL, env=self.env(), cwd=self.home,
                                start_new_session=True)

    def open_port(self, log=False):
        """Click "Open" (after ticking its log file when asked); returns once
        the pty is open, or raises."""
        x, y = self.origin()
        if log:
            self.ctx.display.click(x + self.LOG_CHECKBOX[0], y + self.LOG_CHECKBOX[1])
            time.sleep(0.2)
        self.ctx.display.click(x + self.OPEN_BUTTON[0], y + self.OPEN_BUTTON[1])
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            if self.port_open():
                return
            time.sleep(0.005)
        raise NotAvailable("did not open the pty after its Open button")

    def received(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read()
        except OSError:
            return None


class GtkTerm(XSubject):
    """A GTK GUI terminal, which does not open the bench's pty."""
    name = "GtkTerm"
    package = "gtkterm"
    colour = "#9467bd"
    title_prefix = "GTKTerm"
    opens_port = False
    port_open_when_ready = False

    def prepare(self):
        # Its own settings file, naming the bench's pty, so that it never
        # falls back to its default device.
        with open(os.path.join(self.home, ".config", ".gtktermrc"), "w") as f:
            f.write(f"[default]\nport\t= {self.pty.path}\nspeed\t= 9600\nbits\t= 8\nstopbits\t= 1\n"
                    "parity\t= none\nflow\t= none\nwait_delay\t= 0\nwait_char\t= -1\n"
                    "rs485_rts_time_before_tx\t= 30\nrs485_rts_time_after_tx\t= 30\n"
                    "echo\t= False\ncrlfauto\t= False\ntimestamp\t= False\n")

    def spawn(self):
        return subprocess.Popen(["gtkterm", "-p", self.pty.path, "-s", "9600"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                stdin=subprocess.DEVNULL, env=self.env(), cwd=self.home,
                                start_new_session=True)


class Vellmar(XSubject):
    """Ours. Com 1 is the bench's pty, Com 2 to 5 lead nowhere. The display
    probe (a preloaded library, see probe/) plays an assistive technology and
    reports each piece the receive area takes, and each run of old lines it
    cuts, with its time, so that arrival on screen and the shown text can be
    checked; with `use_stalls`, also each time the event thread was held up
    for more than 20 ms."""
    name = "Vellmar"
    colour = "#d62728"
    title_prefix = "Vellmar"
    ours = True
    use_probe = True
    use_stalls = False
    # Com 1 by another name for the same pty (a link to it), when set.
    com1 = None

    def prepare(self):
        self.probe_log = os.path.join(self.home, "probe.log")
        self._log_buf, self._log_pos = b"", 0
        self._log_records, self._cut_records, self._stall_records = [], [], []

    def spawn(self):
        env = self.env()
        env["DASHKIN_COM1"] = self.com1 or self.pty.path
        for n in range(2, 6):
            env[f"DASHKIN_COM{n}"] = f"/nonexistent/vellmar-bench/com{n}"
        if self.ctx.probe and self.use_probe:
            env["LD_PRELOAD"] = self.ctx.probe
            env["VELLMAR_PROBE_LOG"] = self.probe_log
            if self.use_stalls:
                env["VELLMAR_PROBE_STALLS"] = "1"
        self.stdout_path = os.path.join(self.home, "stdout.txt")
        out = open(self.stdout_path, "wb")
        proc = subprocess.Popen([self.ctx.vellmar], stdout=out, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL, env=env, cwd=self.home,
                                start_new_session=True)
        out.close()
        return proc

    def ready_extra(self):
        return self.port_open()

    def console_text(self):
        with open(self.stdout_path, "rb") as f:
            return f.read()

    def _read_log(self):
        """Reads the probe log on from where the last call stopped. Each
        record is a header line b'<ns> <I|R|S> <length>' and the text."""
        try:
            with open(self.probe_log, "rb") as f:
                f.seek(self._log_pos)
                more = f.read()
        except OSError:
            return
        self._log_pos += len(more)
        data = self._log_buf + more
        pos = 0
        while True:
            eol = data.find(b"\n", pos)
            if eol < 0:
                break
            stamp, kind, length = data[pos:eol].split()
            start, end = eol + 1, eol + 1 + int(length)
            if end > len(data):
                break
            records = {b"I": self._log_records, b"R": self._cut_records, b"S": self._stall_records}[kind]
            records.append((int(stamp), data[start:end]))
            pos = end
        self._log_buf = data[pos:]

    def received(self):
        if not self.ctx.probe or not self.use_probe:
            return None
        self._read_log()
        return b"".join(piece for _, piece in self._log_records)

    def retained(self):
        """What the receive area holds now: everything it took, less what it
        cut from the start (checked to be that very start), or None."""
        received = self.received()
        if received is None:
            return None
        cut = b"".join(piece for _, piece in self._cut_records)
        if not received.startswith(cut):
            return b""
        return received[len(cut):]

    def shown_events(self):
        if not self.ctx.probe or not self.use_probe:
            return None
        self._read_log()
        return self._log_records

    def stalls(self):
        """(monotonic ns when it ended, seconds) of each time the event thread
        was held up for more than 20 ms, or None without the stall timer."""
        if not self.ctx.probe or not self.use_probe or not self.use_stalls:
            return None
        self._read_log()
        return [(stamp, int(gap) / 1e9) for stamp, gap in self._stall_records]

    def paste_key(self):
        """Ctrl+V into the focused window; returns the time of the press."""
        dpy = self.ctx.display
        control, v = self.ctx.keycode("Control_L"), self.ctx.keycode("v")
        t = time.monotonic()
        dpy.key(control, True)
        dpy.key(v, True)
        dpy.key(v, False)
        dpy.key(control, False)
        return t


SUBJECTS = [Picocom, CuteCom, GtkTerm, Vellmar]


def subject_named(name):
    return next(subject for subject in SUBJECTS if subject.name == name)
