# SPDX-License-Identifier: MIT
"""scripts/install-deps against a package manager that another program is
using, in a private apt and dpkg tree with a local repository of empty
packages: no network, and the system's own package database and locks are
never touched, so nothing else running meanwhile notices."""

import argparse
import fcntl
import hashlib
import os
import select
import subprocess
import sys
import tempfile
import time

# The smallest group; its packages come from install-deps itself.
GROUP = "fuzz"
# Skipped, as ctest's SKIP_RETURN_CODE.
SKIP = 77
DEADLINE = 60
# The package manager's locks that another program may hold, under the root.
LOCKS = {
    "dpkg's lock": "var/lib/dpkg/lock-frontend",
    "the package lists' lock": "var/lib/apt/lists/lock",
    "the download folder's lock": "var/cache/apt/archives/lock",
}


def fail(message):
    print(f"FAIL: {message}", flush=True)
    sys.exit(1)


class PackageTree:
    """apt and dpkg with every folder, lock and the package database under
    one scratch folder, reading only a local repository."""

    def __init__(self, scratch):
        self.root = os.path.join(scratch, "root")
        self.repo = os.path.join(scratch, "repo")
        self.admindir = os.path.join(self.root, "var/lib/dpkg")
        for folder in ("etc/apt/apt.conf.d", "etc/apt/preferences.d", "etc/apt/sources.list.d",
                       "var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers",
                       "var/lib/apt/lists/partial", "var/cache/apt/archives/partial", "var/log/apt"):
            os.makedirs(os.path.join(self.root, folder))
        os.makedirs(self.repo)
        open(os.path.join(self.admindir, "status"), "w").close()
        self.publish([])
        with open(os.path.join(self.root, "etc/apt/sources.list"), "w") as file:
            file.write(f"deb [trusted=yes] file:{self.repo} ./\n")
        self.config = os.path.join(scratch, "apt.conf")
        with open(self.config, "w") as file:
            # Read first: apt then takes its own configuration from the
            # root as well, so the system's hooks and sources stay out.
            file.write(f'Dir "{self.root}/";\n'
                       'APT::Sandbox::User "root";\n'
                       f'DPkg::Options:: "--admindir={self.admindir}";\n')
        self.env = dict(os.environ, APT_CONFIG=self.config, DPKG_ADMINDIR=self.admindir, LC_ALL="C")

    def publish(self, names):
        """The repository: an empty package for each name."""
        stanzas = []
        for name in names:
            control = (f"Package: {name}\nVersion: 99\nArchitecture: all\n"
                       "Maintainer: Test <test@localhost.invalid>\nDescription: empty\n")
            build = os.path.join(self.repo, name)
            os.makedirs(os.path.join(build, "DEBIAN"))
            with open(os.path.join(build, "DEBIAN", "control"), "w") as file:
                file.write(control)
            deb = f"{name}_99_all.deb"
            result = subprocess.run(["dpkg-deb", "--build", build, os.path.join(self.repo, deb)],
                                    capture_output=True, text=True)
            if result.returncode != 0:
                fail(f"dpkg-deb --build {name}: {result.stdout}{result.stderr}")
            with open(os.path.join(self.repo, deb), "rb") as file:
                data = file.read()
            stanzas.append(control + f"Filename: ./{deb}\nSize: {len(data)}\n"
                           f"SHA256: {hashlib.sha256(data).hexdigest()}\n")
        with open(os.path.join(self.repo, "Packages"), "w") as file:
            file.write("\n".join(stanzas))

    def installed(self, name):
        result = subprocess.run(["dpkg-query", "-W", "-f", "${Status}", name],
                                capture_output=True, text=True, env=self.env)
        return result.stdout == "install ok installed"

    def install_deps(self, script):
        return subprocess.Popen([script, GROUP], env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def wanted_and_other_failure(script, scratch):
    """With nothing to install from, install-deps stops with apt's own
    message and does not speak of waiting. Returns the packages it wanted."""
    tree = PackageTree(scratch)
    proc = tree.install_deps(script)
    out, err = (stream.decode() for stream in proc.communicate(timeout=DEADLINE))
    prefix = "install-deps: installing "
    lines = out.splitlines()
    if not lines or not lines[0].startswith(prefix):
        fail(f"no line naming the packages to install: {out!r}")
    wanted = lines[0][len(prefix):].split()
    if proc.returncode == 0 or "E: Unable to locate package" not in err:
        fail(f"a package that is nowhere to be had: status {proc.returncode}, stderr {err!r}")
    if len(lines) != 1:
        fail(f"more than the one line before apt's message: {lines!r}")
    return wanted


def read_lines_until(proc, seen, done):
    """Reads proc's standard output into `seen`, line by line, until done(seen)
    or the deadline; false when it ends or the deadline passes first."""
    pending = b""
    deadline = time.monotonic() + DEADLINE
    while not done(seen):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([proc.stdout], [], [], left)[0]:
            return False
        chunk = os.read(proc.stdout.fileno(), 4096)
        if not chunk:
            return False
        pending += chunk
        *lines, pending = pending.split(b"\n")
        seen += [line.decode() for line in lines]
    return True


def waits_for(lock_name, script, scratch, wanted):
    tree = PackageTree(scratch)
    tree.publish(wanted)
    path = os.path.join(tree.root, LOCKS[lock_name])
    holder = os.open(path, os.O_RDWR | os.O_CREAT, 0o640)
    proc = None
    lines = []
    try:
        fcntl.lockf(holder, fcntl.LOCK_EX)
        proc = tree.install_deps(script)
        if not read_lines_until(proc, lines, lambda seen: any("waiting" in line for line in seen)):
            fail(f"{lock_name} held: no line about waiting, status {proc.poll()}, output {lines!r}")
        said = next(line for line in lines if "waiting" in line)
        if path not in said or f"process {os.getpid()}" not in said:
            fail(f"{lock_name} held: the waiting line does not say for what: {said!r}")
        # Held a while longer, over two of its looks a second at the locks: a
        # script that did not wait would be done or failed by then, and one
        # that says so at every look would have said it again.
        time.sleep(2.5)
        if proc.poll() is not None or any(tree.installed(name) for name in wanted):
            fail(f"{lock_name} held: install-deps went on (status {proc.poll()})")
    except BaseException:
        if proc is not None:
            proc.kill()
        raise
    finally:
        os.close(holder)
    # The rest of its output, until it ends.
    read_lines_until(proc, lines, lambda seen: False)
    proc.wait(timeout=DEADLINE)
    err = proc.stderr.read().decode()
    if proc.returncode != 0:
        fail(f"{lock_name} let go: status {proc.returncode}, stderr {err!r}")
    missing = [name for name in wanted if not tree.installed(name)]
    if missing:
        fail(f"{lock_name} let go: {missing} not installed")
    if sum("waiting" in line for line in lines) != 1:
        fail(f"{lock_name}: the wait is not said exactly once: {lines!r}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True)
    args = parser.parse_args()
    if os.geteuid() != 0:
        print("skipped: apt and dpkg run as root only", flush=True)
        sys.exit(SKIP)
    with tempfile.TemporaryDirectory(prefix="vellmar-install-deps-") as scratch:
        wanted = wanted_and_other_failure(args.script, os.path.join(scratch, "empty"))
        for index, lock_name in enumerate(LOCKS):
            waits_for(lock_name, args.script, os.path.join(scratch, f"held{index}"), wanted)
    print("install-deps waits for each of the package manager's locks, says so once, then installs; "
          "a package it cannot get stops it with apt's message", flush=True)


if __name__ == "__main__":
    main()
