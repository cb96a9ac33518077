#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Side-by-side measurements of Vellmar and the peer terminals on the same
pseudo-terminal data. Run through `make bench`; see docs/benchmarks.md.

Everything runs in a private mount namespace where every /dev/ttyS* is
replaced by /dev/null and the lock-file folder is private, so no terminal
started here can reach a real serial port or leave lock files behind."""

import argparse
import datetime
import json
import os
import platform
import random
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import first_demo  # noqa: E402
import ptys  # noqa: E402
import report  # noqa: E402
import xdisplay  # noqa: E402
from subjects import (SUBJECTS, NotAvailable, Vellmar, pin_to_cpu, proc_cpu_seconds,  # noqa: E402
                      proc_status_kib, run_ns, thread_cpu_seconds)

NS_FLAG = "VELLMAR_BENCH_NAMESPACE"


def log(line):
    print(line, flush=True)


def enter_private_namespace():
    if os.environ.get(NS_FLAG) == "1":
        for dev in sorted(os.listdir("/dev")):
            if dev.startswith("ttyS"):
                subprocess.run(["mount", "--bind", "/dev/null", f"/dev/{dev}"], check=True)
        lockdir = os.path.realpath("/var/lock")
        if os.path.isdir(lockdir):
            subprocess.run(["mount", "-t", "tmpfs", "tmpfs", lockdir], check=True)
        return
    if os.geteuid() != 0:
        sys.exit("bench: needs root (a private mount namespace hides the real serial ports)")
    env = dict(os.environ, **{NS_FLAG: "1"})
    os.execvpe("unshare", ["unshare", "-m", "--propagation", "private",
                           sys.executable, os.path.abspath(__file__), *sys.argv[1:]], env)


class Context:
    def __init__(self, args):
        self.args = args
        self.vellmar = args.vellmar
        self.probe = args.probe
        self.root = tempfile.mkdtemp(prefix="vellmar-bench.")
        self.xvfb = None
        self.display_name = None
        self.display = None
        self._keycodes = {}
        self._counter = 0

    def tempdir(self, name):
        self._counter += 1
        path = os.path.join(self.root, f"{self._counter:03d}-{name}")
        os.makedirs(path)
        return path

    def start_x(self):
        self.xvfb, self.display_name = xdisplay.start_xvfb()
        self.display = xdisplay.Display(self.display_name)

    def keycode(self, char):
        if char not in self._keycodes:
            self._keycodes[char] = self.display.keycode(char)
        return self._keycodes[char]

    def close(self):
        if self.display is not None:
            self.display.close()
        if self.xvfb is not None:
            self.xvfb.terminate()
            self.xvfb.wait()
        shutil.rmtree(self.root, ignore_errors=True)


# -- single figures ------------------------------------------------------------

def wait_key_on_wire(subject, char, t0, timeout):
    """Seconds from t0 until `char` is read at the pty master, or None."""
    master = subject.pty.master
    deadline = t0 + timeout
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return None
        ready, _, _ = select.select([master], [], [], left)
        if ready:
            try:
                data = os.read(master, 4096)
            except OSError:
                return None
            now = time.monotonic()
            if char.encode() in data:
                return now - t0


def key_latencies(subject, count, gap=(0.01, 0.04), warmup=0):
    """Latencies of `count` keys, after `warmup` keys that are timed but kept
    apart (the very first key into a window pays for its first paint)."""
    letters = "abcdefghijklmnopqrstuvwxyz"
    got, lost = [], 0
    subject.pty.read_master()
    for i in range(warmup + count):
        if i == warmup:
            first, got, lost = got, [], 0
        char = letters[i % len(letters)]
        t0 = subject.key(char)
        latency = wait_key_on_wire(subject, char, t0, 1.0)
        if latency is None:
            lost += 1
        else:
            got.append(latency)
        time.sleep(random.uniform(*gap))
        subject.pty.read_master()
    if warmup:
        return got, lost, first
    return got, lost


def measure_launch(ctx, cls, repeats):
    times, note = [], None
    for _ in range(repeats):
        subject = cls(ctx)
        try:
            times.append(subject.start())
        except NotAvailable as e:
            note = str(e)
            break
        finally:
            subject.stop()
    return times, note


class Floor:
    """The bare 50 ms poll on its own pty, and both it and the process `pid`
    kept on one CPU: here a wake-up costs up to half as much again on one
    CPU as on another, and that changes from minute to minute, while two
    polls on one CPU cost the same within a few per cent."""

    def __init__(self, program, pid):
        self.pty = ptys.Pty()
        self.proc = subprocess.Popen([program, self.pty.path], start_new_session=True)
        self.pid = self.proc.pid
        cpu = max(os.sched_getaffinity(0))
        pin_to_cpu(self.pid, cpu)
        pin_to_cpu(pid, cpu)

    def stop(self):
        self.proc.terminate()
        self.proc.wait()
        self.pty.close()


def floor_beside(ctx, pid):
    """A Floor beside the process `pid`, or None without the poll program."""
    return Floor(ctx.args.wake_floor, pid) if ctx.args.wake_floor else None


def measure_idle(ctx, classes, seconds, focused=False, settle=2):
    """All terminals idle side by side, each on its own pty with its port
    open where it can open one, and the bare 50 ms poll beside Vellmar, on
    its CPU. With `focused`, the one terminal given has the keyboard
    focus."""
    running, results = [], {}
    for cls in classes:
        subject = cls(ctx)
        try:
            subject.start()
            if subject.opens_port_by_hand:
                subject.open_port()
            running.append(subject)
        except NotAvailable as e:
            results[cls.name] = {"note": str(e)}
            subject.stop()
    if focused:
        for subject in running:
            subject.focus()
    ours = [s for s in running if s.ours]
    floor = floor_beside(ctx, ours[0].pid) if ours else None
    time.sleep(settle)
    start = {s.name: (time.monotonic(), run_ns(s.pid), thread_cpu_seconds(s.pid)) for s in running}
    if floor is not None:
        floor_start = (time.monotonic(), run_ns(floor.pid))
    time.sleep(seconds)
    if floor is not None:
        results["_floor"] = 100.0 * (run_ns(floor.pid) - floor_start[1]) / 1e9 / (time.monotonic() - floor_start[0])
        floor.stop()
    for s in running:
        t0, c0, threads0 = start[s.name]
        cpu = (run_ns(s.pid) - c0) / 1e9
        wall = time.monotonic() - t0
        threads = thread_cpu_seconds(s.pid)
        main_thread = threads.get(s.pid, 0) - threads0.get(s.pid, 0)
        results[s.name] = {
            "cpu_percent": 100.0 * cpu / wall,
            "main_thread_percent": 100.0 * main_thread / wall,
            "other_threads_percent": 100.0 * (cpu - main_thread) / wall,
            "rss_mib": proc_status_kib(s.pid, "VmRSS") / 1024,
            "port_open": s.port_open(),
        }
        s.stop()
    return results


def measure_away(ctx, seconds, settle=2):
    """Vellmar idle with its port's device gone, beside the bare 50 ms poll:
    Com 1 is a link to the bench's pty, and the pty hangs up and the link
    goes, as a pulled adapter does. The port then tries to open the link
    again every 400 ms while the receive loop goes on polling."""
    subject = Vellmar(ctx)
    folder = ctx.tempdir("away")
    pty = ptys.Pty()
    subject.com1 = os.path.join(folder, "com1")
    os.symlink(pty.path, subject.com1)
    results = {}
    floor = None
    try:
        subject.start(pty)
        subject.pty = None
        pty.close()
        os.unlink(subject.com1)
        deadline = time.monotonic() + 10
        while b"Port Comm1 lost" not in subject.console_text():
            if time.monotonic() > deadline:
                raise NotAvailable("the pulled device was not noticed within 10 s")
            time.sleep(0.05)
        floor = floor_beside(ctx, subject.pid)
        time.sleep(settle)
        t0, c0 = time.monotonic(), run_ns(subject.pid)
        if floor is not None:
            f0 = run_ns(floor.pid)
        time.sleep(seconds)
        wall = time.monotonic() - t0
        results["Vellmar"] = {"cpu_percent": 100.0 * (run_ns(subject.pid) - c0) / 1e9 / wall}
        if floor is not None:
            results["_floor"] = 100.0 * (run_ns(floor.pid) - f0) / 1e9 / wall
    except NotAvailable as e:
        results["Vellmar"] = {"note": str(e)}
    finally:
        subject.stop()
        if floor is not None:
            floor.stop()
    return results


def measure_wire_to_screen(subject, count):
    """A marker written at the far end until the terminal shows it."""
    latencies, missing = [], 0
    for i in range(count):
        marker = b"<M%05d>" % i
        time.sleep(random.uniform(0.02, 0.09))
        t0 = time.monotonic_ns()
        os.write(subject.pty.master, marker + b"\r\n")
        deadline = time.monotonic() + 2
        shown = None
        while shown is None and time.monotonic() < deadline:
            if not subject.has_window:
                subject.drain_console()
                if marker in subject.console_out:
                    shown = time.monotonic_ns()
            else:
                for stamp, piece in reversed(subject.shown_events()):
                    if marker in piece:
                        shown = stamp
                        break
            if shown is None:
                time.sleep(0.0005)
        if shown is None:
            missing += 1
        else:
            latencies.append((shown - t0) / 1e9)
    return latencies, missing


def flood(subject, data, count, key_every=0.1, timeout=180, length=ptys.LINE_BYTES, last=None, rate=None):
    """Write the flood as fast as the pty takes it (or at `rate` bytes a
    second), type a key every `key_every` seconds meanwhile, and follow the
    terminal until the last line (or the bytes `last`) is shown (or, when
    its screen cannot be read back, until the pty holds nothing more for
    it)."""
    master = subject.pty.master
    last_line = last or ptys.flood_line(count - 1, length)
    consoles = [] if subject.has_window else subject.console_fds()
    letters = "abcdefghijklmnopqrstuvwxyz"
    accepted = []                     # (monotonic, bytes) of each write
    key_lat, keys_lost = [], 0
    pending = None                    # (char, t0)
    next_key = time.monotonic() + key_every
    key_index = 0
    pos = 0
    cpu0 = proc_cpu_seconds(subject.pid)
    main0 = thread_cpu_seconds(subject.pid).get(subject.pid, 0)
    run0 = run_ns(subject.pid)
    t_start = time.monotonic()
    t_written = None
    t_end = None
    empty_since = None
    while t_end is None:
        now = time.monotonic()
        if now - t_start > timeout:
            break
        if pending is None and now >= next_key:
            char = letters[key_index % 26]
            key_index += 1
            pending = (char, subject.key(char))
            next_key = pending[1] + key_every
        elif pending is not None and now - pending[1] > 2:
            keys_lost += 1
            pending = None
        until = len(data) if rate is None else min(len(data), int((now - t_start) * rate))
        wants_write = [master] if pos < until else []
        ready_r, ready_w, _ = select.select([master] + consoles, wants_write, [], 0.002)
        if master in ready_w:
            while pos < until:
                try:
                    n = os.write(master, data[pos:min(until, pos + 65536)])
                except BlockingIOError:
                    break
                accepted.append((time.monotonic(), n))
                pos += n
            if pos >= len(data):
                t_written = time.monotonic()
        if master in ready_r:
            try:
                typed = os.read(master, 4096)
            except OSError:
                typed = b""
            if pending is not None and pending[0].encode() in typed:
                key_lat.append(time.monotonic() - pending[1])
                pending = None
        if consoles and ready_r:
            subject.drain_console()
        if pos < len(data):
            continue
        # Everything is written: is it all through?
        if not subject.has_window:
            if subject.console_out.endswith(last_line) or last_line in subject.console_out[-4096:]:
                t_end = time.monotonic()
        elif subject.shown_events() is not None:
            events = subject.shown_events()
            if events and last_line.rstrip() in events[-1][1] or (
                    len(events) > 1 and last_line.rstrip() in events[-2][1] + events[-1][1]):
                t_end = events[-1][0] / 1e9
        else:
            if subject.pty.queued_for_terminal() == 0:
                empty_since = empty_since or time.monotonic()
                if time.monotonic() - empty_since > 0.3:
                    t_end = empty_since
            else:
                empty_since = None
        if subject.proc.poll() is not None:
            break
    finished = t_end is not None
    time.sleep(0.5)                   # let the last piece be laid out
    cpu = proc_cpu_seconds(subject.pid) - cpu0 if subject.proc.poll() is None else None
    peak = proc_status_kib(subject.pid, "VmHWM") if subject.proc.poll() is None else None
    main_cpu = thread_cpu_seconds(subject.pid).get(subject.pid, 0) - main0 if cpu is not None else None
    run = (run_ns(subject.pid) - run0) / 1e9 if cpu is not None else None
    result = {
        "finished": finished,
        "written_s": (t_written - t_start) if t_written else None,
        "elapsed_s": (t_end - t_start) if finished else None,
        "cpu_s": cpu,
        "main_thread_cpu_s": main_cpu,
        "run_s": run,
        "peak_rss_mib": peak / 1024 if peak else None,
        "keys_during": key_lat,
        "keys_during_lost": keys_lost,
        "passes": passes_of(accepted, t_start),
        "alive": subject.proc.poll() is None,
    }
    if finished:
        result["rate_mib_s"] = len(data) / result["elapsed_s"] / (1 << 20)
    return result


def passes_of(accepted, t_start, gap=0.01):
    """Group the writer's accepted writes into the terminal's read passes:
    after the first fill, room only opens when the terminal reads, so writes
    less than `gap` apart belong to one pass."""
    sizes, current, last = [], 0, None
    for t, n in accepted:
        if last is not None and t - last > gap:
            sizes.append(current)
            current = 0
        current += n
        last = t
    if current:
        sizes.append(current)
    return sizes[1:]                  # the first group is the initial fill


# -- the run -------------------------------------------------------------------

# The cursor blink stops after 10 s without a key.
FOCUSED_SETTLE = 12


def run(ctx, args):
    capacity = ptys.measure_capacity()
    bound = capacity * 20
    log(f"bench: a pty holds {capacity} bytes before its writer waits; "
        f"one read per 50 ms pass moves at most {bound / (1 << 20):.3f} MiB/s")
    data, count = ptys.flood_data(args.flood_bytes)
    classes = [c for c in SUBJECTS if c.name in args.only]
    results = {c.name: {} for c in classes}
    results["_capacity"] = capacity

    log("bench: launch to window shown")
    for cls in classes:
        times, note = measure_launch(ctx, cls, args.launches)
        results[cls.name]["launch"] = {"times": times, "note": note}
        log(f"  {cls.name}: {', '.join(f'{t * 1000:.0f}' for t in times)} ms {note or ''}")

    log(f"bench: idle, {args.idle_seconds} s side by side")
    for name, value in measure_idle(ctx, classes, args.idle_seconds).items():
        if name == "_floor":
            results["_floor"] = value
            log(f"  a bare 50 ms poll: {value:.3f} %")
            continue
        results[name]["idle"] = value
        log(f"  {name}: {value}")
    if Vellmar in classes:
        # Focused, after the typing area's cursor has stopped blinking.
        log(f"bench: Vellmar idle with the focus, {args.idle_seconds} s after {FOCUSED_SETTLE} s")
        focused = measure_idle(ctx, [Vellmar], args.idle_seconds, focused=True, settle=FOCUSED_SETTLE)
        results["_floor_focused"] = focused.get("_floor")
        results["Vellmar"]["idle_focused"] = focused.get("Vellmar", {})
        log(f"  Vellmar: {focused.get('Vellmar')}, a bare 50 ms poll beside it: {focused.get('_floor')}")
        log(f"bench: Vellmar with its port's device gone, {args.idle_seconds} s")
        away = measure_away(ctx, args.idle_seconds)
        results["_floor_away"] = away.get("_floor")
        results["Vellmar"]["idle_away"] = away.get("Vellmar", {})
        log(f"  Vellmar: {away.get('Vellmar')}, a bare 50 ms poll beside it: {away.get('_floor')}")

    for cls in classes:
        subject = cls(ctx)
        log(f"bench: {cls.name}")
        try:
            subject.start()
        except NotAvailable as e:
            results[cls.name]["note"] = str(e)
            subject.stop()
            continue
        try:
            results[cls.name].update(per_subject(ctx, subject, args, data, count))
        except NotAvailable as e:
            results[cls.name]["note"] = str(e)
            log(f"  stopped: {e}")
        finally:
            subject.stop()
    if Vellmar in classes:
        results["Vellmar"]["scenarios"] = run_scenarios(ctx, list(SCENARIOS))

    # Last, so that no other figure follows a build's heat.
    results["_first_demo"] = []
    for jobs in args.first_demo_jobs:
        log(f"bench: a fresh clone's make demo{f' JOBS={jobs}' if jobs else ''} until the window")
        results["_first_demo"].append(first_demo.measure(ctx.display_name, jobs))
        log(f"  {first_demo.summary(results['_first_demo'][-1])}")
    return results


def per_subject(ctx, subject, args, data, count):
    out = {}
    if not subject.opens_port:
        time.sleep(1)
        probe = b"probe\r\n"
        os.write(subject.pty.master, probe)
        time.sleep(1)
        out["cannot_open"] = {
            "holds_pty": subject.port_open(),
            "unread_after_1s": subject.pty.queued_for_terminal(),
            "written": len(probe),
        }
        log(f"  pty open: {out['cannot_open']['holds_pty']}, "
            f"{out['cannot_open']['unread_after_1s']} of {len(probe)} probe bytes still unread after 1 s")
        return out

    if subject.opens_port_by_hand:
        subject.open_port(log=True)
        time.sleep(0.5)
        out["open_after_click"] = subject.port_open()
    if subject.has_window:
        subject.focus()
        time.sleep(0.3)

    got, lost, first = key_latencies(subject, args.keys, warmup=3)
    out["keys"] = {"latencies": got, "lost": lost, "warmup": first}
    log(f"  key to wire: {len(got)} arrived, {lost} never reached the wire"
        + f" (warm-up keys: {', '.join(f'{x * 1000:.2f}' for x in first)} ms)"
        + (f", median {statistics.median(got) * 1000:.2f} ms, "
           f"p95 {report.percentile(got, 95) * 1000:.2f} ms" if got else ""))
    if subject.opens_port_by_hand:
        out["port_open_after_keys"] = subject.port_open()

    # Where its screen can be read back: a console, or the display probe.
    if not subject.has_window or subject.shown_events() is not None:
        lat, missing = measure_wire_to_screen(subject, args.markers)
        out["wire_to_screen"] = {"latencies": lat, "missing": missing}
        if lat:
            log(f"  wire to screen: p50 {statistics.median(lat) * 1000:.1f} ms, "
                f"p99 {report.percentile(lat, 99) * 1000:.1f} ms, max {max(lat) * 1000:.1f} ms, {missing} missing")

    result = fresh_flood(subject, data, count)
    if subject.shown_events():
        sizes = [len(piece) for _, piece in subject.shown_events()]
        result["appends"] = {"count": len(sizes), "median_bytes": statistics.median(sizes), "max_bytes": max(sizes)}
        log(f"  appends: {result['appends']}")
    received = subject.received()
    if received is None:
        result["loss"] = (None, "the received text cannot be read back")
    else:
        result["loss"] = ptys.check_lines(received, count)
    retained = subject.retained()
    if retained is not None:
        result["retained"] = ptys.check_lines(retained, count, first=max(0, count - RECEIVE_LINES))
    if result["alive"]:
        after, lost_after = key_latencies(subject, 5, gap=(0.05, 0.05))
        result["key_after"] = {"latencies": after, "lost": lost_after}
    out["flood"] = result
    log(f"  flood: {summary_of_flood(result)}")
    if subject.ours and subject.ctx.probe:
        # The same flood without the probe: the program as users run it.
        bare = fresh_flood(subject, data, count, probe=False)
        out["flood_without_probe"] = flood_figures(bare)
        log(f"  flood without the probe: {out['flood_without_probe']}")

    # Ingest against the flood's size (10 MiB is the flood above; without
    # the probe for Vellmar).
    out["series"] = {}
    for mib in args.series:
        series_data, series_count = ptys.flood_data(mib << 20)
        out["series"][mib] = flood_figures(fresh_flood(subject, series_data, series_count, probe=False))
        log(f"  {mib} MiB flood: {out['series'][mib]}")

    if subject.ours:
        # The same 10 MiB in short lines: many more lines for the same bytes.
        short_data, short_count = ptys.flood_data(len(data), ptys.SHORT_LINE_BYTES)
        short = fresh_flood(subject, short_data, short_count, length=ptys.SHORT_LINE_BYTES)
        figures = flood_figures(short)
        received = subject.received()
        if received is not None:
            figures["loss"] = ptys.check_lines(received, short_count, ptys.SHORT_LINE_BYTES)
            figures["retained"] = ptys.check_lines(subject.retained(), short_count, ptys.SHORT_LINE_BYTES,
                                                   first=max(0, short_count - RECEIVE_LINES))
        out["short_lines"] = figures
        out["short_lines_without_probe"] = flood_figures(
            fresh_flood(subject, short_data, short_count, length=ptys.SHORT_LINE_BYTES, probe=False))
        log(f"  10 MiB of {ptys.SHORT_LINE_BYTES}-byte lines: {out['short_lines']}; "
            f"without the probe: {out['short_lines_without_probe']}")
    return out


# The receive area keeps this many lines.
RECEIVE_LINES = 100000


def fresh_flood(subject, data, count, length=ptys.LINE_BYTES, probe=True):
    """The flood into a fresh instance of the terminal, so that what it shows
    is only the flood. `probe`: Vellmar with its display probe."""
    subject.stop()
    if subject.ours:
        subject.use_probe = probe
    try:
        subject.start()
        if subject.opens_port_by_hand:
            subject.open_port(log=True)
        if subject.has_window:
            subject.focus()
            time.sleep(0.3)
        return flood(subject, data, count, length=length)
    finally:
        if subject.ours:
            subject.use_probe = True


# -- the text areas' own scenarios (Vellmar only) ------------------------------

def stall_figures(subject, since):
    """The event thread's stalls over 20 ms from monotonic `since` on."""
    stalls = [gap for stamp, gap in subject.stalls() or [] if stamp / 1e9 >= since]
    return {"longest_stall_s": max(stalls, default=0.0), "stalls_over_100ms": sum(1 for g in stalls if g > 0.1),
            "stalls_over_20ms": len(stalls)}


# The long line arrives over several seconds, in many read passes.
LONG_LINE_RATE = 200 * 1024


def measure_long_line(ctx):
    """A 1 MiB line without a line end into a fresh Vellmar, at 200 KiB/s,
    a key typed every 100 ms meanwhile; with the event thread's stalls. The
    receive area must hold it as one line, unchanged."""
    subject = Vellmar(ctx)
    subject.use_stalls = True
    data = ptys.long_line()
    try:
        subject.start()
        subject.focus()
        time.sleep(0.3)
        t0 = time.monotonic()
        result = flood(subject, data, 1, last=data[-16:], rate=LONG_LINE_RATE)
        received = subject.received()
        result["one_line_unchanged"] = received == data
        result.update(stall_figures(subject, t0))
        return result
    finally:
        subject.use_stalls = False
        subject.stop()


class ClipboardOwner:
    """The X clipboard owned by xclip, holding `text`."""

    def __init__(self, ctx, text):
        if not shutil.which("xclip"):
            raise NotAvailable("xclip is not installed")
        self.env = dict(os.environ, DISPLAY=ctx.display_name)
        self.proc = subprocess.Popen(["xclip", "-quiet", "-i", "-selection", "clipboard"], env=self.env,
                                     stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.proc.stdin.write(text)
        self.proc.stdin.close()
        deadline = time.monotonic() + 20
        while subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=self.env,
                             capture_output=True, timeout=20).stdout != text:
            if time.monotonic() > deadline:
                raise NotAvailable("xclip did not take the clipboard within 20 s")
            time.sleep(0.05)

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        self.proc.wait()


def measure_paste(ctx, size=ptys.LONG_LINE_BYTES):
    """A one-line paste of `size` bytes (Ctrl+V, the clipboard owned by
    xclip) into a fresh Vellmar: the time until its last byte is read at the
    pty master, whether all of them came in order, the event thread's stalls
    from the key on, and a key typed once it is all out."""
    data = ptys.long_line(size)
    owner = ClipboardOwner(ctx, data)
    subject = Vellmar(ctx)
    subject.use_stalls = True
    try:
        subject.start()
        subject.focus()
        time.sleep(0.3)
        subject.pty.read_master()
        t0 = subject.paste_key()
        got = bytearray()
        deadline = t0 + 120
        while len(got) < len(data) and time.monotonic() < deadline:
            ready, _, _ = select.select([subject.pty.master], [], [], 0.1)
            if ready:
                got += subject.pty.read_master()
        t_end = time.monotonic()
        time.sleep(0.5)
        after, lost = key_latencies(subject, 5, gap=(0.05, 0.05))
        result = {"bytes": len(data), "sent_s": t_end - t0, "in_order": bytes(got) == data,
                  "key_after": {"latencies": after, "lost": lost}, "alive": subject.proc.poll() is None}
        result.update(stall_figures(subject, t0))
        return result
    finally:
        subject.use_stalls = False
        subject.stop()
        owner.close()


def measure_controls(ctx, repeats=7):
    """The cost of drawing control bytes as boxes: 10 MiB of lines with a
    control byte in every eighth place, against the same flood of plain
    text, each into a fresh Vellmar without the probe, in turn; the median
    CPU figure of each, from the scheduler's nanoseconds (the flood takes a
    few tenths of a second of CPU, a few clock ticks). The median, as on a
    shared machine the lowest of a few runs is one lucky run: the lowest
    of five gave 0.97x to 1.20x for one build."""
    plain, count = ptys.flood_data(ptys.FLOOD_BYTES)
    boxed, _ = ptys.flood_data(ptys.FLOOD_BYTES, controls=True)
    subject = Vellmar(ctx)
    runs = {"plain": [], "controls": []}
    try:
        for _ in range(repeats):
            for name, data in (("plain", plain), ("controls", boxed)):
                runs[name].append(flood_figures(fresh_flood(subject, data, count, probe=False)))
    finally:
        subject.stop()
    out = {}
    for name, figures in runs.items():
        ran = sorted((r for r in figures if r.get("run_s") is not None), key=lambda r: r["run_s"])
        out[name] = ran[len(ran) // 2] if ran else {}
    if out["plain"].get("run_s") and out["controls"].get("run_s"):
        out["ratio"] = out["controls"]["run_s"] / out["plain"]["run_s"]
    return out


SCENARIOS = {"long-line": measure_long_line, "paste": measure_paste, "controls": measure_controls}


def run_scenarios(ctx, names):
    results = {}
    for name in names:
        log(f"bench: Vellmar, {name}")
        try:
            if name == "paste":
                # One result for each size, smallest first.
                results[name] = []
                for mib in sorted(ctx.args.paste_mib):
                    results[name].append(measure_paste(ctx, mib << 20))
                    log(f"  {report.scenario_summary(name, results[name][-1])}")
                continue
            results[name] = SCENARIOS[name](ctx)
        except NotAvailable as e:
            results[name] = {"note": str(e)}
        log(f"  {report.scenario_summary(name, results[name])}")
    return results


def flood_figures(r):
    return {k: r.get(k) for k in ("cpu_s", "main_thread_cpu_s", "run_s", "peak_rss_mib", "rate_mib_s", "finished")}


def summary_of_flood(r):
    parts = []
    if r.get("rate_mib_s"):
        parts.append(f"{r['rate_mib_s']:.3f} MiB/s")
    if r.get("cpu_s") is not None:
        parts.append(f"CPU {r['cpu_s']:.2f} s")
    if r.get("peak_rss_mib"):
        parts.append(f"peak RSS {r['peak_rss_mib']:.1f} MiB")
    if r["passes"]:
        parts.append(f"median pass {statistics.median(r['passes']):.0f} B")
    if r["keys_during"]:
        parts.append(f"keys during: max {max(r['keys_during']) * 1000:.1f} ms")
    parts.append(f"loss check: {r['loss'][1]}")
    return ", ".join(parts)


def machine():
    cpu = "unknown"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    return {"nproc": os.cpu_count(), "cpu": cpu, "kernel": platform.release(), "load": load,
            "date": datetime.datetime.now().astimezone().strftime("%Y-%m-%d %H:%M %Z")}


def versions():
    found = {}
    for pkg in [c.package for c in SUBJECTS if c.package] + ["xvfb", "libqt6widgets6"]:
        r = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", pkg], capture_output=True, text=True)
        found[pkg] = r.stdout.strip() or "?"
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--vellmar", required=True)
    parser.add_argument("--probe", help="the display probe library (LD_PRELOAD)")
    parser.add_argument("--gbench", help="the append-cost Google Benchmark program")
    parser.add_argument("--wake-floor", help="the bare 50 ms poll program (floor of idle CPU)")
    parser.add_argument("--out", help="Markdown report to write")
    parser.add_argument("--json", help="raw results to write, for a closer look")
    parser.add_argument("--command", default="make bench", help="the command named in the report")
    parser.add_argument("--only", nargs="*", default=[c.name for c in SUBJECTS])
    parser.add_argument("--idle-seconds", type=float, default=30)
    parser.add_argument("--flood-bytes", type=int, default=ptys.FLOOD_BYTES)
    parser.add_argument("--keys", type=int, default=60)
    parser.add_argument("--markers", type=int, default=150)
    parser.add_argument("--launches", type=int, default=5)
    parser.add_argument("--series", type=int, nargs="*", default=[1, 50],
                        help="flood sizes in MiB measured besides the main flood")
    parser.add_argument("--svg", help="the chart to draw (with Debian's matplotlib)")
    parser.add_argument("--first-demo-jobs", type=int, nargs="*", default=[0, 2],
                        help="make's JOBS for each fresh clone's make demo; 0 leaves make's default")
    parser.add_argument("--paste-mib", type=int, nargs="+", default=[1, 10],
                        help="the sizes of the one-line pastes, each into a fresh instance")
    parser.add_argument("--scenarios", nargs="+", choices=list(SCENARIOS),
                        help="run only these scenarios of Vellmar's text areas, print their figures, "
                             "and write no report")
    args = parser.parse_args()
    enter_private_namespace()
    args.vellmar = os.path.abspath(args.vellmar)
    if args.probe:
        args.probe = os.path.abspath(args.probe) if os.path.exists(args.probe) else None
    if args.gbench and not os.access(args.gbench, os.X_OK):
        args.gbench = None
    if args.wake_floor:
        args.wake_floor = os.path.abspath(args.wake_floor) if os.access(args.wake_floor, os.X_OK) else None
    if not os.access(args.vellmar, os.X_OK):
        args.only = [n for n in args.only if n != Vellmar.name]
        log(f"bench: {args.vellmar} not built; measuring the peers only")

    ctx = Context(args)
    if args.scenarios:
        try:
            ctx.start_x()
            results = run_scenarios(ctx, args.scenarios)
        finally:
            ctx.close()
        if args.json:
            with open(args.json, "w") as f:
                json.dump(results, f, indent=1, default=str)
        return
    load_before = machine()["load"]
    started = time.monotonic()
    try:
        ctx.start_x()
        results = run(ctx, args)
    finally:
        ctx.close()
    gbench = report.run_gbench(args.gbench) if args.gbench else None
    info = {"machine": machine(), "load_before": load_before, "versions": versions(), "command": args.command,
            "duration_s": time.monotonic() - started, "args": vars(args)}
    table = report.table(results, gbench, info)
    print(table.text, flush=True)
    raw = args.json or os.path.join(tempfile.mkdtemp(prefix="vellmar-bench."), "results.json")
    with open(raw, "w") as f:
        json.dump({"results": results, "gbench": gbench, "info": info}, f, indent=1, default=str)
    svg = None
    if args.svg:
        # Debian's own Python, which has matplotlib.
        drawn = subprocess.run(["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "plot.py"),
                                raw, args.svg])
        if drawn.returncode == 0:
            svg = os.path.relpath(args.svg, os.path.dirname(os.path.abspath(args.out))) if args.out else args.svg
            log(f"bench: drew {args.svg}")
    if args.out:
        with open(args.out, "w") as f:
            f.write(report.markdown(results, gbench, info, table, svg))
        log(f"bench: wrote {args.out}")


if __name__ == "__main__":
    main()
