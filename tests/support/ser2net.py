# SPDX-License-Identifier: MIT
"""Debian's ser2net as the serial server of a test driver: on a free
loopback port with a configuration of our own (never the system's, which
names real devices), serving one device."""
import os
import shutil
import socket
import subprocess
import tempfile
import time

DEADLINE = 20.0


class Ser2net:
    """telnet: the com port option (rfc2217://), else raw TCP (tcp://). The
    caller checks listening() and shows the log when it did not come up."""

    def __init__(self, work, device, telnet=True):
        self.folder = tempfile.mkdtemp(dir=work, prefix="ser2net-")
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            self.port = probe.getsockname()[1]
        config = os.path.join(self.folder, "ser2net.yaml")
        with open(config, "w") as f:
            f.write("connection: &vellmar\n"
                    "  accepter: %stcp,127.0.0.1,%d\n"
                    "  connector: serialdev,%s,115200n81,local\n"
                    % ("telnet(rfc2217)," if telnet else "", self.port, device))
        self.mapping = "%s://127.0.0.1:%d" % ("rfc2217" if telnet else "tcp", self.port)
        self.log = os.path.join(self.folder, "ser2net.log")
        with open(self.log, "wb") as out:
            # -n: in the foreground; -u: no lock files left by a killed one.
            self.process = subprocess.Popen(
                [shutil.which("ser2net") or "/usr/sbin/ser2net", "-n", "-u", "-c", config,
                 "-P", os.path.join(self.folder, "ser2net.pid")],
                stdin=subprocess.DEVNULL, stdout=out, stderr=out)
        until = time.monotonic() + DEADLINE
        while not self.listening() and self.process.poll() is None and time.monotonic() < until:
            time.sleep(0.01)

    def listening(self):
        # Read from the kernel's table: a probing connection would take the
        # server's one client place.
        with open("/proc/net/tcp") as table:
            return any(fields[3] == "0A" and int(fields[1].rsplit(":", 1)[1], 16) == self.port
                       for fields in (line.split() for line in table.readlines()[1:]))

    def log_text(self):
        with open(self.log, errors="replace") as f:
            return f.read()

    def close(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=DEADLINE)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)
