# SPDX-License-Identifier: MIT
"""The far end of the line for dashkin-echo: a pseudo-terminal mapped as
Com 2, driven the way a person at the other end would type."""

import os
import select
import subprocess
import time
import tty

PROMPT_LETTERS = b"\n\r\n\rType in a few letters input\n\r"
PROMPT_MORE = b"\n\rThank you.  Type in some more intput\n\r"
LETTERS = b"Vellm"
MORE = b"ar\r-2 echo"  # ten bytes, a carriage return among them

# Generous: the machine may be busy; a healthy run takes well under a second.
STEP_DEADLINE = 30.0


class FarEndError(AssertionError):
    pass


def port_environment(com2_path):
    """Every port mapped away from real hardware, Com 2 to com2_path."""
    env = dict(os.environ)
    for number in range(1, 6):
        env[f"DASHKIN_COM{number}"] = f"/nonexistent/vellmar-install-test/com{number}"
    env["DASHKIN_COM2"] = com2_path
    return env


class _Line:
    def __init__(self, master, process):
        self.master = master
        self.process = process
        self.received = b""

    def expect(self, wanted, what):
        """Waits for `wanted` to come next on the line and consumes it; any
        other byte arriving first is a fault."""
        deadline = time.monotonic() + STEP_DEADLINE
        while wanted not in self.received:
            left = deadline - time.monotonic()
            if left <= 0:
                raise FarEndError(f"no {what} within {STEP_DEADLINE:.0f} s; line so far: {self.received!r}")
            ready, _, _ = select.select([self.master], [], [], min(left, 0.2))
            if ready:
                self.received += os.read(self.master, 4096)
            elif self.process.poll() is not None:
                raise FarEndError(f"dashkin-echo ended (status {self.process.returncode}) "
                                  f"before its {what}; line so far: {self.received!r}")
        end = self.received.index(wanted) + len(wanted)
        before, self.received = self.received[:end - len(wanted)], self.received[end:]
        if before:
            raise FarEndError(f"unexpected bytes before the {what}: {before!r}")

    def type(self, data):
        os.write(self.master, data)


def run_echo_test(command, cwd, env_extra=None):
    """Runs dashkin-echo (`command`, a list) in `cwd` against a fresh
    pseudo-terminal as Com 2 and checks the whole conversation and its
    console report. Raises FarEndError on any difference."""
    master, slave = os.openpty()
    try:
        # Raw before the program opens it, so nothing is echoed or translated
        # by the line discipline on our side.
        tty.setraw(slave)
        env = port_environment(os.ttyname(slave))
        env.update(env_extra or {})
        process = subprocess.Popen(command, cwd=cwd, env=env,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            line = _Line(master, process)
            line.expect(PROMPT_LETTERS, "first prompt")
            for letter in LETTERS:
                line.type(bytes([letter]))
                line.expect(bytes([letter]), f"echo of {chr(letter)!r}")
            line.expect(PROMPT_MORE, "second prompt")
            line.type(MORE)
            line.expect(b"You typed in:  " + MORE, "reply to the ten bytes")
            try:
                stdout, stderr = process.communicate(timeout=STEP_DEADLINE)
            except subprocess.TimeoutExpired:
                raise FarEndError("dashkin-echo did not end after its reply")
        finally:
            if process.poll() is None:
                process.kill()
                process.communicate()
    finally:
        os.close(master)
        os.close(slave)

    expected = [f"You typed in a letter with ASCII value:  '{letter}\"" for letter in LETTERS]
    expected.append('You typed in:  "' + MORE.decode("ascii") + '"')
    # The carriage return among the ten bytes stays inside the last report.
    lines = stdout.decode("latin-1").split("\n")
    if lines[-1] == "":
        lines.pop()
    if lines != expected:
        raise FarEndError(f"console report {lines!r}, expected {expected!r}")
    if stderr:
        raise FarEndError(f"standard error not empty: {stderr!r}")
    if process.returncode != 0:
        raise FarEndError(f"exit status {process.returncode}, expected 0")
