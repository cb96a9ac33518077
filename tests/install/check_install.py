# SPDX-License-Identifier: MIT
"""`cmake --install` into a scratch prefix: the layout, and the installed
programs running from a folder outside the build tree."""

import argparse
import os
import subprocess
import sys
import tempfile

from farend import FarEndError, port_environment, run_echo_test

ALWAYS = [
    "bin/dashkin-echo",
    "lib/libdashkin.so",
    "share/man/man1/dashkin-echo.1.gz",
    "share/doc/vellmar/README.md",
]
WITH_TERMINAL = [
    "bin/vellmar",
    "share/applications/vellmar.desktop",
    "share/icons/hicolor/scalable/apps/vellmar.svg",
    "share/man/man1/vellmar.1.gz",
]


def fail(message):
    print(f"FAIL: {message}", flush=True)
    sys.exit(1)


def check_layout(prefix, with_terminal):
    wanted = ALWAYS + (WITH_TERMINAL if with_terminal else [])
    # Without the window there must be no menu entry pointing at it.
    unwanted = [] if with_terminal else WITH_TERMINAL
    missing = [path for path in wanted if not os.path.isfile(os.path.join(prefix, path))]
    stray = [path for path in unwanted if os.path.lexists(os.path.join(prefix, path))]
    if missing or stray:
        fail(f"installed tree: missing {missing}, not expected {stray}")
    for program in [p for p in wanted if p.startswith("bin/")]:
        if not os.access(os.path.join(prefix, program), os.X_OK):
            fail(f"{program} is not executable")


def check_terminal_without_ports(prefix, cwd):
    # With no port to open the terminal ends before making a window, which
    # shows that it loaded the native library from the prefix.
    env = port_environment("/nonexistent/vellmar-install-test/com2")
    env["QT_QPA_PLATFORM"] = "offscreen"
    env["PATH"] = os.path.join(prefix, "bin") + os.pathsep + env.get("PATH", "")
    result = subprocess.run(["vellmar"], cwd=cwd, env=env, capture_output=True, timeout=60)
    lines = result.stdout.decode("latin-1").splitlines()
    if result.returncode != 0 or not lines or lines[-1] != "Couldn't open any serial ports":
        fail(f"installed vellmar without ports: status {result.returncode}, output {lines!r}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--build-dir", required=True)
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
        check_layout(prefix, args.with_terminal)

        # Found through PATH, run from a folder that has nothing of ours.
        path = os.path.join(prefix, "bin") + os.pathsep + os.environ.get("PATH", "")
        try:
            run_echo_test(["dashkin-echo"], cwd=elsewhere, env_extra={"PATH": path})
        except FarEndError as error:
            fail(f"installed dashkin-echo: {error}")
        if args.with_terminal:
            check_terminal_without_ports(prefix, elsewhere)
    print("installed tree complete; installed programs run from another folder", flush=True)


if __name__ == "__main__":
    main()
