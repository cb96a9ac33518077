# SPDX-License-Identifier: MIT
"""The Debian package, built afresh with cpack into a scratch folder: its
control fields and scripts, its file list, its licence and software-centre
files, what lintian says of it, and its programs running from an unpacked
copy of it."""

import argparse
import os
import re
import subprocess
import sys
import tempfile

from check_install import check_installed_data, expected_files

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from farend import FarEndError, run_echo_test  # noqa: E402

# Packages a Depends field must name, with the programs that need them.
DEPENDS_ALWAYS = ["libc6", "libstdc++6"]
# libqt6widgets6 brings the Gui library; the binary may not name it itself.
DEPENDS_TERMINAL = ["libqt6core6", "libqt6widgets6", "qt6-qpa-plugins"]
MAINTAINER = "Vellmar developers <vellmar@localhost.invalid>"
# A private library needs no ldconfig, so no maintainer script at all.
CONTROL_MEMBERS = {"control", "md5sums"}


def fail(message):
    print(f"FAIL: {message}", flush=True)
    sys.exit(1)


def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        fail(f"{' '.join(command)} failed:\n{result.stdout}{result.stderr}")
    return result.stdout


def field(deb, name):
    return run(["dpkg-deb", "-f", deb, name]).strip()


def depended_on(depends):
    # "a (>= 1), b | c" -> {"a", "b", "c"}
    names = set()
    for alternative in re.split(r"[,|]", depends):
        alternative = alternative.strip()
        if alternative:
            names.add(alternative.split()[0].split(":")[0])
    return names


def check_fields(deb, version, with_terminal):
    architecture = run(["dpkg", "--print-architecture"]).strip()
    for name, wanted in [("Package", "vellmar"), ("Version", version),
                         ("Architecture", architecture), ("Maintainer", MAINTAINER)]:
        if field(deb, name) != wanted:
            fail(f"{name} is {field(deb, name)!r}, expected {wanted!r}")
    depends = field(deb, "Depends")
    wanted = DEPENDS_ALWAYS + (DEPENDS_TERMINAL if with_terminal else [])
    missing = [package for package in wanted if package not in depended_on(depends)]
    if missing:
        fail(f"Depends {depends!r} lacks {missing}")
    if not with_terminal and any(p.startswith("libqt6") for p in depended_on(depends)):
        fail(f"Depends {depends!r} names Qt, but nothing in the package uses it")


def check_control_members(deb, scratch):
    control = os.path.join(scratch, "control")
    run(["dpkg-deb", "--control", deb, control])
    members = set(os.listdir(control))
    if members != CONTROL_MEMBERS:
        fail(f"control archive holds {sorted(members)}, expected {sorted(CONTROL_MEMBERS)}")


def check_lintian(deb):
    # Warnings fail as well: each one that is accepted must be overridden
    # with its reason, not left to pile up.
    result = subprocess.run(["lintian", "--fail-on", "error,warning", deb],
                            capture_output=True, text=True)
    if result.returncode != 0:
        fail(f"lintian (status {result.returncode}):\n{result.stdout}{result.stderr}")


def check_contents(deb, libdir, with_terminal):
    listing = run(["dpkg-deb", "-c", deb]).splitlines()
    # "-rwxr-xr-x root/root 12345 2026-01-01 00:00 ./usr/bin/dashkin-echo"
    entries = {}
    for line in listing:
        parts = line.split(None, 5)
        path = parts[5].split(" -> ")[0]
        entries[path] = parts[1]
    wanted, unwanted = expected_files(libdir, with_terminal)
    missing = ["./usr/" + path for path in wanted if "./usr/" + path not in entries]
    stray = ["./usr/" + path for path in unwanted if "./usr/" + path in entries]
    if missing or stray:
        fail(f"package lacks {missing}, holds {stray} it should not; it holds {sorted(entries)}")
    outside = [path for path in entries if path not in ("./", "./usr/") and not path.startswith("./usr/")]
    if outside:
        fail(f"package installs outside /usr: {outside}")
    not_root = [path for path, owner in entries.items() if owner != "root/root"]
    if not_root:
        fail(f"files not owned by root: {not_root}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cpack", required=True)
    parser.add_argument("--config", required=True)
    parser.add_argument("--deb-name", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--libdir", required=True, help="the native library's, under /usr")
    parser.add_argument("--multiarch", required=True, help="the system's multiarch name, or nothing")
    parser.add_argument("--with-terminal", type=int, choices=[0, 1], required=True)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="vellmar-package-") as scratch:
        out = os.path.join(scratch, "out")
        run([args.cpack, "--config", args.config, "-G", "DEB", "-B", out])
        deb = os.path.join(out, args.deb_name)
        if not os.path.isfile(deb):
            fail(f"cpack made no {args.deb_name}; it made {os.listdir(out)}")
        check_fields(deb, args.version, args.with_terminal)
        check_control_members(deb, scratch)
        check_contents(deb, args.libdir, args.with_terminal)
        check_lintian(deb)

        # The unpacked /usr tree is a prefix like any other: the programs
        # must find their library in it.
        root = os.path.join(scratch, "root")
        run(["dpkg-deb", "-x", deb, root])
        check_installed_data(os.path.join(root, "usr"), args.source_dir, args.version, args.multiarch,
                             args.with_terminal)
        elsewhere = os.path.join(scratch, "elsewhere")
        os.mkdir(elsewhere)
        try:
            run_echo_test([os.path.join(root, "usr", "bin", "dashkin-echo")], cwd=elsewhere)
        except FarEndError as error:
            fail(f"dashkin-echo from the package: {error}")
    print(f"{args.deb_name}: fields, dependencies, contents, licence and metadata as expected, "
          f"lintian clean; its dashkin-echo runs", flush=True)


if __name__ == "__main__":
    main()
