#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A newcomer's first `make demo`: the time from the command in a fresh
clone (its own first build, of only what the demo runs) until the
terminal's window is mapped. Run by `make bench` through bench/run.py, or by
hand: bench/first_demo.py --jobs 0 2 (0: make's default, every core)."""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import xdisplay  # noqa: E402

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# cmake's progress lines, one per build step: "[ 42%] Building CXX object ...".
BUILD_STEP = re.compile(rb"^\[ *\d+%\] ", re.M)

# A fresh clone's first build and a start; far more than either takes.
TIMEOUT = 1800


def demo_environment(display_name):
    """The caller's environment without anything that would change the
    demo: a make of the caller's own (its variables reach a sub-make through
    MAKEFLAGS) or a port mapping. Com 1 is then the demo's virtual device and
    Com 2 to 5 lead nowhere."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("DASHKIN_COM") and k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL", "BUILD")}
    env.update({f"DASHKIN_COM{n}": f"/nonexistent/vellmar-bench/com{n}" for n in range(2, 6)})
    env.update(DISPLAY=display_name, QT_QPA_PLATFORM="xcb")
    return env


def stop(proc):
    """Ends make and everything it started (the demo script, the device and
    the terminal: one process group), in order first."""
    for sig, wait in ((signal.SIGTERM, 10), (signal.SIGKILL, None)):
        try:
            os.killpg(proc.pid, sig)
        except ProcessLookupError:
            break
        try:
            proc.wait(timeout=wait)
            break
        except subprocess.TimeoutExpired:
            pass


def measure(display_name, jobs=0, source=SOURCE):
    """{"jobs", "every_cpu", "seconds", "steps"} of one fresh clone of
    `source`'s committed HEAD; "note" instead of "seconds" when no window
    came."""
    result = {"jobs": jobs or len(os.sched_getaffinity(0)), "every_cpu": not jobs}
    scratch = tempfile.mkdtemp(prefix="vellmar-first-demo.")
    display = xdisplay.Display(display_name)
    proc = None
    try:
        clone = os.path.join(scratch, "vellmar")
        cloned = subprocess.run(["git", "clone", "--quiet", source, clone], capture_output=True, text=True)
        if cloned.returncode != 0:
            return dict(result, note=f"git clone failed: {cloned.stderr.strip()}", steps=0, tail="")
        log_path = os.path.join(scratch, "make.log")
        with open(log_path, "wb") as log:
            command = ["make", "demo"] + ([f"JOBS={jobs}"] if jobs else [])
            t0 = time.monotonic()
            proc = subprocess.Popen(command, cwd=clone, env=demo_environment(display_name),
                                    stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                    start_new_session=True)
            while True:
                if display.find_mapped(lambda name: name.startswith("Vellmar")) is not None:
                    result["seconds"] = time.monotonic() - t0
                    break
                if proc.poll() is not None:
                    result["note"] = f"make demo ended with status {proc.returncode} before a window"
                    break
                if time.monotonic() - t0 > TIMEOUT:
                    result["note"] = f"no window within {TIMEOUT} s"
                    break
                time.sleep(0.05)
        with open(log_path, "rb") as log:
            output = log.read()
        result["steps"] = len(BUILD_STEP.findall(output))
        if "note" in result:
            result["tail"] = output[-2000:].decode("utf-8", "replace")
    finally:
        if proc is not None:
            stop(proc)
        display.close()
        shutil.rmtree(scratch, ignore_errors=True)
    return result


def summary(result):
    jobs = f"JOBS={result['jobs']}"
    if "seconds" not in result:
        return f"{jobs}: {result['note']}"
    return f"{jobs}: {result['seconds']:.0f} s to the window, {result['steps']} build steps"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--jobs", type=int, nargs="+", default=[0, 2],
                        help="make's JOBS for each run; 0 leaves make's default (every core)")
    args = parser.parse_args()
    xvfb, display_name = xdisplay.start_xvfb()
    failed = False
    try:
        for jobs in args.jobs:
            result = measure(display_name, jobs)
            print(f"first demo, {summary(result)}", flush=True)
            if "seconds" not in result:
                print(result["tail"], flush=True)
                failed = True
    finally:
        xvfb.terminate()
        xvfb.wait()
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
