# SPDX-License-Identifier: MIT
"""Pseudo-terminals as the far end of a serial line, and the flood data."""

import fcntl
import os
import struct
import termios
import tty

LINE_BYTES = 82                      # 80 characters, CR, LF
SHORT_LINE_BYTES = 16
FLOOD_BYTES = 10 * 1024 * 1024
_ALPHABET = bytes(range(33, 127)) * 2
# The bytes a terminal shows as control pictures: all below 0x20 but Tab,
# LF and CR, and DEL.
CONTROLS = bytes(b for b in range(32) if b not in (9, 10, 13)) + b"\x7f"
LONG_LINE_BYTES = 1 << 20


def flood_line(number, length=LINE_BYTES, controls=False):
    """Line `number` of the flood, `length` bytes: its number, a space,
    printable bytes that depend on the number (so a swapped or altered byte
    shows), CR LF. With `controls`, every eighth of those bytes is a control
    byte instead."""
    start = (number * 7) % 94
    body = _ALPHABET[start:start + length - 11]
    if controls:
        body = bytes(CONTROLS[(number + i) % len(CONTROLS)] if i % 8 == 7 else b for i, b in enumerate(body))
    return b"%08d " % number + body + b"\r\n"


def flood_data(total=FLOOD_BYTES, length=LINE_BYTES, controls=False):
    count = -(-total // length)
    return b"".join(flood_line(n, length, controls) for n in range(count)), count


def long_line(total=LONG_LINE_BYTES):
    """`total` bytes of one line without an end: numbered records, so that
    a lost or moved piece shows."""
    return b"".join(b"%07d," % i for i in range(-(-total // 8)))[:total]


def check_lines(text, count, length=LINE_BYTES, first=0):
    """Loss check of a received flood: every numbered line from `first` to
    the last present once, in order, byte for byte, and no other. Lines that
    are not flood lines (a banner, typed echoes) are skipped. Returns (ok,
    description)."""
    expected = first
    bad = []
    for raw in text.replace(b"\r\n", b"\n").replace(b"\r", b"\n").split(b"\n"):
        if len(raw) < 9 or not raw[:8].isdigit() or raw[8:9] != b" ":
            continue
        number = int(raw[:8])
        if number != expected:
            bad.append(f"expected line {expected}, got line {number}")
        elif raw + b"\r\n" != flood_line(number, length):
            bad.append(f"line {number} altered")
        if len(bad) > 5:
            break
        expected = number + 1
    what = f"all {count} lines" if first == 0 else f"exactly the newest {count - first} lines"
    if not bad and expected == count:
        return True, f"{what}, in order, unchanged"
    if bad:
        return False, f"{len(bad)} fault(s), first: {bad[0]}"
    return False, f"only lines {first} to {expected - 1} of {count} arrived"


class Pty:
    """A pty pair: the terminal opens `path`, the bench drives `master`.
    The bench keeps the slave open too (never reading it), so a terminal that
    closes and reopens the port does not hang the line up, and the slave's
    input queue can be inspected."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        tty.setraw(self.master)
        self.path = os.ttyname(self.slave)
        flags = fcntl.fcntl(self.master, fcntl.F_GETFL)
        fcntl.fcntl(self.master, fcntl.F_SETFL, flags | os.O_NONBLOCK)

    def queued_for_terminal(self):
        """Bytes waiting in the slave's read buffer."""
        buf = fcntl.ioctl(self.slave, termios.FIONREAD, b"\0\0\0\0")
        return struct.unpack("i", buf)[0]

    def read_master(self):
        chunks = []
        while True:
            try:
                chunk = os.read(self.master, 65536)
            except BlockingIOError:
                break
            except OSError:
                break
            if not chunk:
                break
            chunks.append(chunk)
        return b"".join(chunks)

    def close(self):
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass


def measure_capacity():
    """How many bytes a pty accepts from its writer while nobody reads the
    other end: the most one read per pass can ever find waiting. Written a
    byte at a time, as a serial line delivers them (large writes are cut off
    earlier, at a buffer boundary)."""
    pty = Pty()
    try:
        total = 0
        block = b"x"
        while True:
            try:
                written = os.write(pty.master, block)
            except BlockingIOError:
                break
            if written <= 0:
                break
            total += written
        return total
    finally:
        pty.close()
