# SPDX-License-Identifier: MIT
"""`cmake --install` into a scratch prefix: the layout, the licence and
software-centre files, the paths the manual pages name, and the installed
programs running from a folder outside the build tree."""

import argparse
import filecmp
import gzip
import os
import re
import subprocess
import sys
import tempfile

from check_docs import installed_paths, png_size

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from farend import FarEndError, port_environment, run_echo_test  # noqa: E402

APP_ID = "org.vellmar.Vellmar"
ICON_SIZES = [48, 64, 128, 256]
DOC = "share/doc/vellmar"


def expected_files(libdir, with_terminal):
    """(wanted, unwanted): paths under the prefix. libdir is the native
    library's private folder."""
    always = [
        "bin/dashkin-echo",
        f"{libdir}/libdashkin.so",
        "share/man/man1/dashkin-echo.1.gz",
        f"{DOC}/README.md",
        f"{DOC}/copyright",
        f"{DOC}/changelog.gz",
    ]
    terminal = [
        "bin/vellmar",
        f"share/applications/{APP_ID}.desktop",
        f"share/metainfo/{APP_ID}.metainfo.xml",
        "share/icons/hicolor/scalable/apps/vellmar.svg",
        "share/man/man1/vellmar.1.gz",
    ] + [f"share/icons/hicolor/{size}x{size}/apps/vellmar.png" for size in ICON_SIZES]
    # Never where the system's library search would find it. Without the
    # window, no menu entry or metadata may point at it.
    unwanted = ["lib/libdashkin.so"] + ([] if with_terminal else terminal)
    return always + (terminal if with_terminal else []), unwanted


def fail(message):
    print(f"FAIL: {message}", flush=True)
    sys.exit(1)


def check_layout(prefix, libdir, with_terminal):
    wanted, unwanted = expected_files(libdir, with_terminal)
    missing = [path for path in wanted if not os.path.isfile(os.path.join(prefix, path))]
    stray = [path for path in unwanted if os.path.lexists(os.path.join(prefix, path))]
    if missing or stray:
        fail(f"installed tree: missing {missing}, not expected {stray}")
    for program in [p for p in wanted if p.startswith("bin/")]:
        if not os.access(os.path.join(prefix, program), os.X_OK):
            fail(f"{program} is not executable")


def check_man_page_files(prefix, source_dir, multiarch, with_terminal):
    """Every path of the installed tree that an installed manual page names
    under FILES is there: <prefix>/... from the prefix, ../... from bin/,
    a name ending in / a folder."""
    pages = ["dashkin-echo.1"] + (["vellmar.1"] if with_terminal else [])
    for page in pages:
        named = installed_paths(os.path.join(source_dir, "packaging", page))
        if not named:
            fail(f"{page} names no installed path under FILES")
        for name in named:
            path = name.replace("<multiarch>", multiarch)
            if path.startswith("<prefix>/"):
                where = os.path.join(prefix, path[len("<prefix>/"):])
            elif path.startswith("../"):
                where = os.path.join(prefix, "bin", path)
            else:
                fail(f"{page}: {name} under FILES is neither in <prefix> nor relative to the program's folder")
            if not (os.path.isdir(where) if name.endswith("/") else os.path.exists(where)):
                fail(f"{page} names {name} under FILES; the installed tree has no {os.path.normpath(where)}")


def check_installed_data(prefix, source_dir, version, multiarch, with_terminal):
    """The copyright file, the change log, the icons, the metadata and the
    manual pages' paths as installed under prefix (a --prefix install, or
    usr/ of the package)."""
    check_man_page_files(prefix, source_dir, multiarch, with_terminal)
    doc = os.path.join(prefix, DOC)
    if not filecmp.cmp(os.path.join(doc, "copyright"),
                       os.path.join(source_dir, "packaging", "copyright"), shallow=False):
        fail(f"{doc}/copyright is not packaging/copyright")
    with gzip.open(os.path.join(doc, "changelog.gz"), "rb") as file:
        changelog = file.read()
    with open(os.path.join(source_dir, "packaging", "changelog"), "rb") as file:
        if changelog != file.read():
            fail(f"{doc}/changelog.gz does not hold packaging/changelog")
    if not re.match(rf"vellmar \({re.escape(version)}\) ".encode(), changelog):
        fail(f"the change log's newest entry is not for {version}: {changelog.splitlines()[0]!r}")
    if not with_terminal:
        return
    for size in ICON_SIZES:
        icon = os.path.join(prefix, f"share/icons/hicolor/{size}x{size}/apps/vellmar.png")
        if png_size(icon) != (size, size):
            fail(f"{icon} is {png_size(icon)}, not {size}x{size}")
    # Reads the metadata where a software centre finds it, with the desktop
    # entry it names; exits non-zero on warnings as well.
    result = subprocess.run(["appstreamcli", "validate-tree", "--no-net", prefix],
                            capture_output=True, text=True)
    if result.returncode != 0:
        fail(f"appstreamcli validate-tree --no-net {prefix}:\n{result.stdout}{result.stderr}")


def check_terminal_without_ports(prefix, cwd):
    # With no port to open the terminal ends before making a window, which
    # shows that it loaded the native library from the prefix; not doing
    # its job is a failure, status 1.
    env = port_environment("/nonexistent/vellmar-install-test/com2")
    env["QT_QPA_PLATFORM"] = "offscreen"
    env["PATH"] = os.path.join(prefix, "bin") + os.pathsep + env.get("PATH", "")
    result = subprocess.run(["vellmar"], cwd=cwd, env=env, capture_output=True, timeout=60)
    lines = result.stdout.decode("latin-1").splitlines()
    if result.returncode != 1 or not lines or lines[-1] != "Couldn't open any serial ports":
        fail(f"installed vellmar without ports: status {result.returncode}, output {lines!r}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--libdir", required=True, help="the native library's, under the prefix")
    parser.add_argument("--version", required=True)
    parser.add_argument("--multiarch", required=True, help="the system's multiarch name, or nothing")
    parser.add_argument("--with-terminal", type=int, choices=[0, 1], required=True)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="vellmar-install-") as scratch:
        # A blank in the prefix catches paths that are pasted together unquoted.
        prefix = os.path.join(scratch, "some prefix")
        elsewhere = os.path.join(scratch, "elsewhere")
        os.mkdir(elsewhere)
        result = subprocess.run([args.cmake, "--install", args.build_dir, "--prefix", prefix],
                                capture_output=True, text=True)
        if result.returncode != 0:
            fail(f"cmake --install failed:\n{result.stdout}{result.stderr}")
        check_layout(prefix, args.libdir, args.with_terminal)
        check_installed_data(prefix, args.source_dir, args.version, args.multiarch, args.with_terminal)

        # Found through PATH, run from a folder that has nothing of ours.
        path = os.path.join(prefix, "bin") + os.pathsep + os.environ.get("PATH", "")
        try:
            run_echo_test(["dashkin-echo"], cwd=elsewhere, env_extra={"PATH": path})
        except FarEndError as error:
            fail(f"installed dashkin-echo: {error}")
        if args.with_terminal:
            check_terminal_without_ports(prefix, elsewhere)
    print("installed tree complete with its licence, icons and metadata; "
          "installed programs run from another folder", flush=True)


if __name__ == "__main__":
    main()
