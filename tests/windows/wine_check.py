#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the Windows build under Wine with pseudo-terminals as Com 1 to 6.

This process holds the master side of every pseudo-terminal and plays the
far end of the line; Wine's com links point at the slave sides. Called by
scripts/windows-check with a freshly made Wine prefix. Prints one line per
check and exits non-zero when any fails.
"""

import argparse
import os
import select
import shutil
import socket
import signal
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty

# The serial server helper is shared with the end-to-end tests; no bytecode
# left in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from ser2net import Ser2net  # noqa: E402

DEADLINE = 60.0  # seconds; a failure here means "stuck", not "slow"
PORTS = range(1, 7)  # the com links the checks use: com1 to com6
STATUS_CONTROL_C_EXIT = 0xC000013A


def say(line):
    print(line, flush=True)


class Wine:
    """One Wine session on an existing prefix, with a server whose PID we know."""

    def __init__(self, prefix):
        self.prefix = prefix
        self.env = dict(os.environ)
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            self.env.pop(name, None)
        self.env.update(WINEPREFIX=prefix, WINEDEBUG="-all", WINEARCH="win64",
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        self.server = None

    def start(self):
        self.server = subprocess.Popen(["/usr/lib/wine/wineserver", "-f", "-p"], env=self.env,
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        subprocess.run(["/usr/lib/wine/wine64", "wineboot"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=DEADLINE, check=True)

    def stop(self):
        subprocess.run(["/usr/lib/wine/wineserver", "-k"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if self.server is not None:
            try:
                self.server.wait(timeout=DEADLINE)
            except subprocess.TimeoutExpired:
                self.server.kill()
                self.server.wait()

    def com_link(self, number):
        return os.path.join(self.prefix, "dosdevices", "com%d" % number)

    def link(self, devices):
        """Points com1 to com6 at the given paths; a port not given has no link.

        Done before every run: a session start links com1 to the host's own
        serial device, which no test may reach.
        """
        for number in PORTS:
            link = self.com_link(number)
            if os.path.lexists(link):
                os.unlink(link)
            if devices.get(number):
                os.symlink(devices[number], link)

    def start_program(self, exe, output, cwd=None, extra_env=None):
        """Starts exe with its output going to a file (Wine's services would
        hold a pipe open until the session ends)."""
        env = dict(self.env)
        env.update(extra_env or {})
        out = open(output, "wb")
        process = subprocess.Popen(["/usr/lib/wine/wine64", exe], env=env, cwd=cwd,
                                   stdin=subprocess.DEVNULL, stdout=out, stderr=out)
        out.close()
        return process

    def run(self, exe, output, args=(), cwd=None, extra_env=None, timeout=DEADLINE * 3):
        env = dict(self.env)
        env.update(extra_env or {})
        with open(output, "wb") as out:
            process = subprocess.Popen(["/usr/lib/wine/wine64", exe] + list(args), env=env, cwd=cwd,
                                       stdin=subprocess.DEVNULL, stdout=out, stderr=out)
        try:
            return process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            return None


class FarEnd:
    """The master side of one pseudo-terminal, playing one role.

    The slave side stays open here too, so that the master does not read as
    hung up between two programs' opens.
    """

    def __init__(self, role, link=None):
        self.link = link
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        self.path = os.ttyname(self.slave)
        self.role = role
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=getattr(self, "_" + role), daemon=True)
        self.thread.start()

    def _wait_readable(self):
        while not self.stopping.is_set():
            ready, _, _ = select.select([self.master], [], [], 0.05)
            if ready:
                return True
        return False

    def _echo(self):
        while self._wait_readable():
            view = memoryview(os.read(self.master, 4096))
            while view:
                view = view[os.write(self.master, view):]

    def _stalled(self):
        pass  # never reads, never writes: the slave's output buffer fills up

    def _hangup(self):
        if self._wait_readable():
            os.close(self.master)
            os.close(self.slave)
            self.master = self.slave = None

    def _replug(self):
        """Unplugged on the first byte, plugged back at once as another
        pseudo-terminal under the same link, which echoes."""
        if not self._wait_readable():
            return
        os.close(self.master)
        os.close(self.slave)
        self.master = self.slave = None
        os.unlink(self.link)
        master, slave = os.openpty()
        tty.setraw(slave)
        os.symlink(os.ttyname(slave), self.link)
        self.master, self.slave = master, slave
        self._echo()

    def close(self):
        self.stopping.set()
        self.thread.join()
        for fd in (self.master, self.slave):
            if fd is not None:
                os.close(fd)


# What a willing serial server sends on connect: BINARY both ways, the com
# port option, and 9600 8N1 confirmed.
WILLING_SERVER = bytes([255, 253, 0, 255, 251, 0, 255, 253, 44,
                        255, 250, 44, 101, 0, 0, 0x25, 0x80, 255, 240, 255, 250, 44, 102, 8, 255, 240,
                        255, 250, 44, 103, 1, 255, 240, 255, 250, 44, 104, 1, 255, 240])


class FloodingServer:
    """A hostile serial server on loopback: to each client what a willing one
    sends, "before", Telnet NOPs for some seconds, then "after the flood";
    then it waits for the client to close."""

    def __init__(self, seconds=2.0):
        self.seconds = seconds
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.listener.settimeout(0.05)
        self.mapping = "rfc2217://127.0.0.1:%d" % self.listener.getsockname()[1]
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while not self.stopping.is_set():
            try:
                client, _ = self.listener.accept()
            except socket.timeout:
                continue
            with client:
                self._flood(client)

    def _flood(self, client):
        nops = b"\xff\xf1" * (1 << 19)
        client.settimeout(DEADLINE)
        try:
            client.sendall(WILLING_SERVER + b"before")
            until = time.monotonic() + self.seconds
            while time.monotonic() < until and not self.stopping.is_set():
                client.sendall(nops)
            client.sendall(b"after the flood")
            while client.recv(4096):
                pass
        except OSError:
            pass

    def close(self):
        self.stopping.set()
        self.thread.join()
        self.listener.close()


class Line:
    """A scripted far end: sends bytes and expects exact bytes back, with a
    deadline per expectation. Everything received is kept."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        self.path = os.ttyname(self.slave)
        self.received = bytearray()

    def send(self, data):
        os.write(self.master, data)

    def expect(self, data):
        start = len(self.received)
        until = time.monotonic() + DEADLINE
        while len(self.received) - start < len(data):
            left = until - time.monotonic()
            if left <= 0:
                break
            ready, _, _ = select.select([self.master], [], [], min(left, 0.1))
            if ready:
                self.received += os.read(self.master, 4096)
        got = bytes(self.received[start:start + len(data)])
        if got != data:
            raise AssertionError("expected %r on the line, got %r" % (data, bytes(self.received[start:])))

    def close(self):
        os.close(self.master)
        os.close(self.slave)


def console_text(lines):
    # Windows programs end their console lines with CR LF.
    return "".join(line + "\r\n" for line in lines).encode("latin-1")


def show(path):
    with open(path, "rb") as f:
        for line in f.read().decode("latin-1").splitlines():
            say("    " + line)


def opened_elsewhere(path):
    """Whether a process other than this one has path open (Wine opens a
    device in its server or in the program's own process)."""
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == os.getpid():
            continue
        try:
            fds = os.listdir("/proc/%s/fd" % pid)
        except OSError:
            continue
        for fd in fds:
            try:
                if os.readlink("/proc/%s/fd/%s" % (pid, fd)) == path:
                    return True
            except OSError:
                pass
    return False


class Checks:
    def __init__(self, wine, bin_dir, work):
        self.wine = wine
        self.bin = bin_dir
        self.work = work
        self.failed = []
        self.passed = []
        self.not_testable = []

    def record(self, name, ok, detail=""):
        say("windows-check: %s %s%s" % ("ok  " if ok else "FAIL", name, (": " + detail) if detail else ""))
        (self.passed if ok else self.failed).append(name)

    def port_class_tests(self):
        ends = {2: FarEnd("echo"), 3: FarEnd("stalled"), 4: FarEnd("hangup"), 5: FarEnd("hangup"),
                6: FarEnd("replug", link=self.wine.com_link(6))}
        try:
            self.wine.link({n: end.path for n, end in ends.items()})
            output = os.path.join(self.work, "win32-port-test.txt")
            status = self.wine.run(os.path.join(self.bin, "win32-port-test.exe"), output)
        finally:
            for end in ends.values():
                end.close()
        with open(output, "rb") as f:
            text = f.read().decode("latin-1")
        # Each skip with the reason that its own test printed.
        skipped = []
        reason = ""
        for line in text.splitlines():
            if line.startswith("[ RUN      ]"):
                reason = ""
            elif "not testable" in line:
                reason = line.strip()
            elif line.startswith("[  SKIPPED ]") and line.endswith(" ms)"):
                skipped.append((line.split("]", 1)[1].rsplit("(", 1)[0].strip(), reason))
        passed = [line for line in text.splitlines() if line.startswith("[       OK ]")]
        for name, reason in skipped:
            self.not_testable.append(name)
            say("windows-check: not testable here %s (%s)" % (name, reason or "skipped"))
        ok = status == 0 and "[  PASSED  ]" in text
        self.record("port class tests (%d passed, %d not testable)" % (len(passed), len(skipped)), ok,
                    "" if ok else "exit status %s" % status)
        if not ok:
            show(output)

    def remote_port_tests(self):
        if not os.path.exists("/usr/sbin/ser2net") and not shutil.which("ser2net"):
            self.record("remote port tests", False, "ser2net is not installed (scripts/install-deps test)")
            return
        ends = [FarEnd("echo"), FarEnd("echo")]
        servers = []
        refusing = socket.socket()
        flooding = FloodingServer()
        try:
            servers = [Ser2net(self.work, ends[0].path, True), Ser2net(self.work, ends[1].path, False)]
            refusing.bind(("127.0.0.1", 0))
            down = [s for s in servers if not s.listening()]
            if down:
                self.record("remote port tests", False, "ser2net did not come up")
                show(down[0].log)
                return
            self.wine.link({})
            output = os.path.join(self.work, "remote-port-test.txt")
            status = self.wine.run(os.path.join(self.bin, "remote-port-test.exe"), output, extra_env={
                "VELLMAR_REMOTE_ECHO": servers[0].mapping,
                "VELLMAR_REMOTE_RAW_ECHO": servers[1].mapping,
                "VELLMAR_REMOTE_REFUSED": "rfc2217://127.0.0.1:%d" % refusing.getsockname()[1],
                "VELLMAR_REMOTE_FLOOD": flooding.mapping})
        finally:
            refusing.close()
            flooding.close()
            for server in servers:
                server.close()
            for end in ends:
                end.close()
        with open(output, "rb") as f:
            text = f.read().decode("latin-1")
        passed = [line for line in text.splitlines() if line.startswith("[       OK ]")]
        ok = status == 0 and "[  PASSED  ]" in text
        self.record("remote port tests against ser2net (%d passed)" % len(passed), ok,
                    "" if ok else "exit status %s" % status)
        if not ok:
            show(output)

    def echo_test_end_to_end(self, remote=False, settings=False):
        """With remote, Com 2 is the line behind ser2net on loopback, named
        by DASHKIN_COM2, and no com link exists. With settings,
        DASHKIN_COM2_SETTINGS=57600,8N2 takes the place of the echo test's
        9600 8N1: under Wine the device-control block shows on the line as
        the pty's settings, so the line shows the block was set as asked."""
        name = "dashkin-echo end to end" + (" with Com 2 on ser2net" if remote else "") \
            + (" with DASHKIN_COM2_SETTINGS=57600,8N2" if settings else "")
        line = Line()
        server = None
        output = os.path.join(self.work, "dashkin-echo%s%s.txt" % ("-remote" if remote else "",
                                                                    "-settings" if settings else ""))
        try:
            extra_env = {"DASHKIN_COM2_SETTINGS": "57600,8N2"} if settings else {}
            if remote:
                server = Ser2net(self.work, line.path, True)
                if not server.listening():
                    self.record(name, False, "ser2net did not come up")
                    show(server.log)
                    return
                extra_env["DASHKIN_COM2"] = server.mapping
            self.wine.link({} if remote else {2: line.path})
            process = self.wine.start_program(os.path.join(self.bin, "dashkin-echo.exe"), output,
                                              extra_env=extra_env)
            try:
                line.expect(b"\n\r\n\rType in a few letters input\n\r")
                applied = termios.tcgetattr(line.slave)
                line.send(b"A")
                line.expect(b"A")
                line.send(b"\r")
                line.expect(b"\r")
                # Three more letters, and in the same burst 12 bytes that
                # count towards the ten of the second round.
                line.send(b"bcd" + b"EFGHijklmnop")
                line.expect(b"bcd" + b"\n\rThank you.  Type in some more intput\n\r"
                            + b"You typed in:  EFGHijklmnop")
                status = process.wait(timeout=DEADLINE)
            except (AssertionError, subprocess.TimeoutExpired) as error:
                process.kill()
                process.wait()
                self.record(name, False, str(error))
                show(output)
                return
        finally:
            if server:
                server.close()
            line.close()
        with open(output, "rb") as f:
            printed = f.read()
        wanted = console_text(["You typed in a letter with ASCII value:  '%d\"" % value
                               for value in (65, 13, 98, 99, 100)] + ['You typed in:  "EFGHijklmnop"'])
        line_settings = ((applied[4], applied[5]), bool(applied[2] & termios.CSTOPB))
        ok = status == 0 and printed == wanted \
            and (not settings or line_settings == ((termios.B57600, termios.B57600), True))
        self.record(name, ok, "" if ok else "exit status %s, console %r, rates and two stop bits %s"
                    % (status, printed, line_settings))
        if settings:
            for what, reason in (("dashkin-echo at 74880", "Wine sets no rate but the standard ones on a pty"),
                                 ("dashkin-echo at 7E1", "a pty under Wine keeps only 8 data bits without parity")):
                self.not_testable.append(what)
                say("windows-check: not testable here %s (%s)" % (what, reason))

    def echo_test_across_a_replug(self):
        """Com 2 pulled between two letters (its far end hangs up and its
        link goes) and plugged back as another device under the same link:
        the echo test carries on with the new one and prints nothing new."""
        first, second = Line(), None
        link = self.wine.com_link(2)
        output = os.path.join(self.work, "dashkin-echo-replug.txt")
        try:
            self.wine.link({2: first.path})
            process = self.wine.start_program(os.path.join(self.bin, "dashkin-echo.exe"), output)
            try:
                first.expect(b"\n\r\n\rType in a few letters input\n\r")
                first.send(b"A")
                first.expect(b"A")
                first.close()
                first = None
                os.unlink(link)
                second = Line()
                os.symlink(second.path, link)
                # Typed once Wine has the new device open, as a person would.
                until = time.monotonic() + DEADLINE
                while not opened_elsewhere(second.path) and time.monotonic() < until:
                    time.sleep(0.05)
                if not opened_elsewhere(second.path):
                    raise AssertionError("the device under the link was never opened")
                second.send(b"bcde")
                second.expect(b"bcde\n\rThank you.  Type in some more intput\n\r")
                second.send(b"0123456789")
                second.expect(b"You typed in:  0123456789")
                status = process.wait(timeout=DEADLINE)
            except (AssertionError, subprocess.TimeoutExpired) as error:
                process.kill()
                process.wait()
                self.record("dashkin-echo across a replug of Com 2", False, str(error))
                show(output)
                return
        finally:
            for line in (first, second):
                if line is not None:
                    line.close()
        with open(output, "rb") as f:
            printed = f.read()
        wanted = console_text(["You typed in a letter with ASCII value:  '%d\"" % value
                               for value in (65, 98, 99, 100, 101)] + ['You typed in:  "0123456789"'])
        ok = status == 0 and printed == wanted
        self.record("dashkin-echo across a replug of Com 2", ok,
                    "" if ok else "exit status %s, console %r" % (status, printed))

    def echo_test_ended_by_ctrl_c(self):
        """Ctrl+C reaches a console program as a control event (Wine turns
        SIGINT into one): the port's settings found at open are put back
        before the program ends with STATUS_CONTROL_C_EXIT. Under Wine the
        rate is what a restored device-control block shows on the line."""
        line = Line()
        output = os.path.join(self.work, "dashkin-echo-ctrl-c.txt")
        settings = termios.tcgetattr(line.slave)
        settings[4] = settings[5] = termios.B19200
        termios.tcsetattr(line.slave, termios.TCSANOW, settings)
        try:
            self.wine.link({2: line.path})
            process = self.wine.start_program(os.path.join(self.bin, "dashkin-echo.exe"), output)
            try:
                line.expect(b"\n\r\n\rType in a few letters input\n\r")
                opened = termios.tcgetattr(line.slave)[4]
                process.send_signal(signal.SIGINT)
                status = process.wait(timeout=DEADLINE)
            except (AssertionError, subprocess.TimeoutExpired) as error:
                process.kill()
                process.wait()
                self.record("dashkin-echo ended by Ctrl+C", False, str(error))
                return
            after = termios.tcgetattr(line.slave)[4]
        finally:
            line.close()
        with open(output, "rb") as f:
            printed = f.read()
        # A Windows exit code reaches the Unix side as its low byte.
        ok = status == STATUS_CONTROL_C_EXIT & 0xFF and opened == termios.B9600 and after == termios.B19200 \
            and printed == b""
        self.record("dashkin-echo ended by Ctrl+C puts Com 2 back", ok,
                    "" if ok else "exit status %s, rate %s while open, %s after, console %r"
                    % (status, opened, after, printed))

    def echo_test_with_unusable_settings(self):
        """A value not of the form, or one for a raw TCP bridge: the
        library's own line before the port class's three, exit status 1, and
        the bridge is never connected to."""
        line = Line()
        bridge = socket.socket()
        try:
            bridge.bind(("127.0.0.1", 0))
            bridge.listen(4)
            tcp = "tcp://127.0.0.1:%d" % bridge.getsockname()[1]
            rows = [
                (None, "115200,8X1", 'DASHKIN_COM2_SETTINGS="115200,8X1" is not a speed and framing such as '
                                     "115200,8N1"),
                (tcp, "115200", 'DASHKIN_COM2_SETTINGS="115200" is not for a tcp:// port: a raw TCP bridge keeps '
                                "its own settings"),
            ]
            for number, (mapping, value, said) in enumerate(rows):
                name = "dashkin-echo with DASHKIN_COM2_SETTINGS=%s%s" % (value, " on " + mapping if mapping else "")
                output = os.path.join(self.work, "dashkin-echo-unusable-%d.txt" % number)
                self.wine.link({} if mapping else {2: line.path})
                extra_env = {"DASHKIN_COM2_SETTINGS": value}
                if mapping:
                    extra_env["DASHKIN_COM2"] = mapping
                status = self.wine.run(os.path.join(self.bin, "dashkin-echo.exe"), output, extra_env=extra_env)
                with open(output, "rb") as f:
                    printed = f.read()
                wanted = console_text(["###ERROR:  " + said]
                                      + ["###ERROR:  You can't get input stream because serial port wasn't opened"] * 2
                                      + ["###ERROR:  Couldn't open requested port "])
                # A connection made and closed again still waits to be accepted.
                connected = bool(select.select([bridge], [], [], 0)[0])
                ok = status == 1 and printed == wanted and not connected
                self.record(name, ok, "" if ok else "exit status %s, bridge connected %s, console %r"
                            % (status, connected, printed))
        finally:
            bridge.close()
            line.close()

    def echo_test_without_port(self):
        output = os.path.join(self.work, "dashkin-echo-no-port.txt")
        self.wine.link({})
        status = self.wine.run(os.path.join(self.bin, "dashkin-echo.exe"), output)
        with open(output, "rb") as f:
            printed = f.read()
        wanted = console_text(["###ERROR:  You can't get input stream because serial port wasn't opened"] * 2
                              + ["###ERROR:  Couldn't open requested port "])
        ok = status == 1 and printed == wanted
        self.record("dashkin-echo without Com 2", ok,
                    "" if ok else "exit status %s, console %r" % (status, printed))

    def library_only_beside_the_program(self):
        """A dashkin.dll in the current folder or on PATH must not be taken."""
        program_dir = tempfile.mkdtemp(dir=self.work, prefix="program-")
        planted_dir = tempfile.mkdtemp(dir=self.work, prefix="planted-")
        shutil.copy(os.path.join(self.bin, "dashkin-echo.exe"), program_dir)
        shutil.copy(os.path.join(self.bin, "dashkin.dll"), planted_dir)
        output = os.path.join(self.work, "dashkin-echo-no-library.txt")
        self.wine.link({})
        status = self.wine.run(os.path.join(program_dir, "dashkin-echo.exe"), output, cwd=planted_dir,
                               extra_env={"WINEPATH": "Z:" + planted_dir.replace("/", "\\")})
        with open(output, "rb") as f:
            printed = f.read().decode("latin-1")
        lines = printed.splitlines()
        ok = (status == 1 and len(lines) == 1
              and lines[0].startswith("dashkin-echo: cannot load the native serial library dashkin.dll: "))
        self.record("dashkin.dll taken only from the program's folder", ok,
                    "" if ok else "exit status %s, console %r" % (status, printed))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--bin", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()

    wine = Wine(args.prefix)
    checks = Checks(wine, os.path.abspath(args.bin), os.path.abspath(args.work))
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    wine.start()
    try:
        checks.port_class_tests()
        checks.remote_port_tests()
        checks.echo_test_end_to_end()
        checks.echo_test_end_to_end(remote=True)
        checks.echo_test_end_to_end(settings=True)
        checks.echo_test_across_a_replug()
        checks.echo_test_ended_by_ctrl_c()
        checks.echo_test_with_unusable_settings()
        checks.echo_test_without_port()
        checks.library_only_beside_the_program()
    finally:
        wine.link({})
        wine.stop()
    say("windows-check: %d passed, %d failed, %d not testable under Wine%s" % (
        len(checks.passed), len(checks.failed), len(checks.not_testable),
        (" (" + ", ".join(checks.not_testable) + ")") if checks.not_testable else ""))
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main())
