# SPDX-License-Identifier: MIT
"""The side-by-side table (console and Markdown) and the append-cost
benchmark's results."""

import json
import statistics
import subprocess

NAMES = ["picocom", "CuteCom", "GtkTerm", "Vellmar"]
PEERS = ["picocom", "CuteCom"]


def _pct(values, p):
    ordered = sorted(values)
    k = (len(ordered) - 1) * p / 100
    lo = int(k)
    hi = min(lo + 1, len(ordered) - 1)
    return ordered[lo] + (ordered[hi] - ordered[lo]) * (k - lo)


def _ms(seconds):
    return f"{seconds * 1000:.2f}" if seconds < 0.01 else f"{seconds * 1000:.1f}"


def _why_not(r, name, what):
    """The cell text of a terminal that has no figure for `what`."""
    if name == "GtkTerm":
        return "cannot open"
    if "note" in r:
        return "n/a"
    if what == "send" and name == "CuteCom":
        return "no byte sent"
    return "n/a"


class Cell:
    def __init__(self, text, value=None):
        self.text = text
        self.value = value


def row_key(r, name):
    keys = r.get("keys")
    if not keys or not keys["latencies"]:
        return Cell(_why_not(r, name, "send"))
    lat = keys["latencies"]
    lost = f", {keys['lost']} lost" if keys["lost"] else ""
    return Cell(f"{_ms(statistics.median(lat))} / {_ms(_pct(lat, 95))} ms{lost}",
                (statistics.median(lat), _pct(lat, 95)))


def row_wire(r, name):
    w = r.get("wire_to_screen")
    if not w or not w["latencies"]:
        return Cell("n/a")
    lat = w["latencies"]
    where = " (console)" if name == "picocom" else ""
    lost = f", {w['missing']} missing" if w["missing"] else ""
    return Cell(f"{_ms(_pct(lat, 99))} ms{where}{lost}", _pct(lat, 99))


def row_idle_cpu(r, name):
    idle = r.get("idle")
    if not idle or "cpu_percent" not in idle:
        return Cell("n/a")
    return Cell(f"{idle['cpu_percent']:.3f} %", idle["cpu_percent"])


def row_idle_rss(r, name):
    idle = r.get("idle")
    if not idle or "rss_mib" not in idle:
        return Cell("n/a")
    return Cell(f"{idle['rss_mib']:.1f} MiB", idle["rss_mib"])


def _flood(r, name):
    f = r.get("flood")
    if name == "GtkTerm" or not f:
        return None
    return f


def row_flood_cpu(r, name):
    f = _flood(r, name)
    if not f or f.get("cpu_s") is None:
        return Cell(_why_not(r, name, "flood"))
    extra = " (no rendering)" if name == "picocom" else ""
    return Cell(f"{f['cpu_s']:.2f} s{extra}", f["cpu_s"])


def row_flood_rss(r, name):
    f = _flood(r, name)
    if not f or not f.get("peak_rss_mib"):
        return Cell(_why_not(r, name, "flood"))
    return Cell(f"{f['peak_rss_mib']:.1f} MiB", f["peak_rss_mib"])


def row_flood_rate(r, name, bound):
    f = _flood(r, name)
    if not f or not f.get("rate_mib_s"):
        if f and not f["finished"]:
            return Cell("did not finish")
        return Cell(_why_not(r, name, "flood"))
    share = 100 * f["rate_mib_s"] * (1 << 20) / bound
    return Cell(f"{f['rate_mib_s']:.3f} MiB/s ({share:.0f} % of bound)", f["rate_mib_s"])


def row_after(r, name):
    f = _flood(r, name)
    if not f or not f.get("key_after") or not f["key_after"]["latencies"]:
        return Cell(_why_not(r, name, "send"))
    lat = f["key_after"]["latencies"]
    return Cell(f"{_ms(lat[0])} ms (median of {len(lat)}: {_ms(statistics.median(lat))})", lat[0])


def row_stall(r, name):
    f = _flood(r, name)
    if not f or not f["keys_during"]:
        return Cell(_why_not(r, name, "send"))
    lat = f["keys_during"]
    over = sum(1 for x in lat if x > 0.05)
    lost = f", {f['keys_during_lost']} lost" if f["keys_during_lost"] else ""
    return Cell(f"max {_ms(max(lat))} ms, {over} of {len(lat)} over 50 ms{lost}", max(lat))


def row_launch(r, name):
    launch = r.get("launch")
    if not launch or not launch["times"]:
        return Cell("n/a")
    t = statistics.median(launch["times"])
    what = {"picocom": " (console)", "CuteCom": " (window only)", "GtkTerm": " (window only)"}.get(name, "")
    return Cell(f"{_ms(t)} ms{what}", t)


def row_loss(r, name):
    f = _flood(r, name)
    if name == "GtkTerm":
        return Cell("cannot open")
    if not f:
        return Cell("n/a")
    ok, text = f["loss"]
    return Cell(("ok: " if ok else ("FAIL: " if ok is False else "")) + text, ok)


def _passes(r, name, capacity):
    f = _flood(r, name)
    if not f or not f["passes"]:
        return Cell("n/a")
    if name != "Vellmar" and f.get("rate_mib_s") and f["rate_mib_s"] * (1 << 20) > 2 * capacity * 20:
        return Cell("reads continuously")
    p = f["passes"]
    full = sum(1 for x in p if x >= capacity * 0.95)
    return Cell(f"median {statistics.median(p):.0f} B, {100 * full / len(p):.0f} % of {len(p)} passes took a full pty",
                statistics.median(p))


class Table:
    def __init__(self, rows, text, capacity):
        self.rows = rows
        self.text = text
        self.capacity = capacity


def _check(value, target):
    if value is None or target is None:
        return ""
    return "met" if target(value) else "MISSED"


def table(results, gbench, info):
    capacity = results["_capacity"]
    bound = capacity * 20
    rows = [
        ("key to wire, median / p95", row_key, "<= 1.0 / 2.0 ms",
         lambda v: v[0] <= 0.001 and v[1] <= 0.002),
        ("wire to screen, p99", row_wire, "<= 60 ms", lambda v: v <= 0.060),
        ("idle CPU over the idle period", row_idle_cpu,
         "<= 0.1 %" + (f" (a bare 50 ms poll here: {results['_floor']:.3f} %)" if "_floor" in results else ""),
         lambda v: v <= 0.1),
        ("idle RSS", row_idle_rss, "<= 40 MiB", lambda v: v <= 40),
        ("10 MiB flood: terminal CPU", row_flood_cpu, "<= 0.5 s", lambda v: v <= 0.5),
        ("10 MiB flood: peak RSS", row_flood_rss, "<= 80 MiB", lambda v: v <= 80),
        ("10 MiB flood: sustained rate", lambda r, n: row_flood_rate(r, n, bound),
         f">= 90 % of {bound / (1 << 20):.3f} MiB/s", lambda v: v * (1 << 20) >= 0.9 * bound),
        ("10 MiB flood: bytes taken per read pass", lambda r, n: _passes(r, n, capacity),
         f"a full pty ({capacity} B)", lambda v: v >= capacity * 0.95),
        ("10 MiB flood: key to wire during it", row_stall, "no stall over 50 ms", lambda v: v <= 0.05),
        ("key typed right after the flood", row_after, "<= 5 ms", lambda v: v <= 0.005),
        ("launch to window shown, port open", row_launch, "<= 100 ms", lambda v: v <= 0.1),
        ("loss check of the flood", row_loss, "all lines", lambda v: v is True),
    ]
    built = []
    # Ratios would mislead where a peer's figure is near nothing or is not
    # the same quantity (picocom's "screen" is its console).
    no_ratio = {"wire to screen, p99", "idle CPU over the idle period", "loss check of the flood",
                "10 MiB flood: bytes taken per read pass"}
    for label, fn, target_text, target in rows:
        cells = {n: fn(results.get(n, {}), n) for n in NAMES}
        vel = cells["Vellmar"]
        verdict = _check(vel.value, target) if "Vellmar" in results else ""
        ratios = {}
        for peer in PEERS:
            pv = cells[peer].value
            vv = vel.value
            if isinstance(pv, tuple):
                pv, vv = pv[0], (vv[0] if isinstance(vv, tuple) else vv)
            if label not in no_ratio and isinstance(pv, (int, float)) and isinstance(vv, (int, float)) \
                    and not isinstance(pv, bool) and pv > 0:
                ratios[peer] = f"{vv / pv:.2f}x"
            else:
                ratios[peer] = ""
        built.append((label, cells, target_text, verdict, ratios))
    if gbench:
        cells = {n: Cell("n/a") for n in NAMES}
        cells["Vellmar"] = Cell(gbench["summary"], gbench["spread"])
        built.append(("append cost against area size", cells, "flat within 2x",
                      _check(gbench["spread"], lambda v: v <= 2.0), {p: "" for p in PEERS}))
    header = ["figure"] + NAMES + ["target (Vellmar)", "verdict"] + [f"Vellmar / {p}" for p in PEERS]
    lines = [header] + [[label] + [cells[n].text for n in NAMES] + [t, v] + [ratios[p] for p in PEERS]
                        for label, cells, t, v, ratios in built]
    widths = [max(len(line[i]) for line in lines) for i in range(len(header))]
    text = "\n".join("  ".join(cell.ljust(widths[i]) for i, cell in enumerate(line)).rstrip()
                     for line in lines)
    return Table(built, text, capacity)


def run_gbench(program):
    """Runs the append-cost benchmark. Its spread, per piece size, is the
    slowest over the fastest time per append across the area sizes; the
    figure is the worst spread."""
    proc = subprocess.run([program, "--benchmark_format=json"], capture_output=True, text=True)
    if proc.returncode != 0:
        return {"summary": f"failed ({proc.returncode})", "spread": None, "rows": []}
    data = json.loads(proc.stdout)
    rows, by_piece = [], {}
    for b in data["benchmarks"]:
        if b.get("run_type", "iteration") != "iteration":
            continue
        family = b["name"].split("/")[0]
        parts = dict(p.split(":", 1) for p in b["name"].split("/")[1:] if ":" in p)
        shown, piece = int(parts["shown"]), int(parts["piece"])
        rows.append((family, shown, piece, b["real_time"], b["time_unit"]))
        if family == "appendCost":
            by_piece.setdefault(piece, []).append((shown, b["real_time"]))
    spreads = {piece: max(t for _, t in v) / min(t for _, t in v) for piece, v in by_piece.items()}
    unit = rows[0][4] if rows else "us"
    summary = "; ".join(
        f"{piece}-line piece: " + ", ".join(f"{shown // 1000}k {t:.0f}" for shown, t in sorted(v))
        + f" {unit} ({spreads[piece]:.1f}x)" for piece, v in sorted(by_piece.items()))
    return {"summary": summary, "spread": max(spreads.values()) if spreads else None, "rows": rows,
            "spreads": spreads}


def markdown(results, gbench, info, tab):
    m = info["machine"]
    out = ["# Benchmarks", "",
           "Produced by `bench/run.py`; do not edit by hand, run the command again.", "",
           f"- Command: `{info['command']}`",
           f"- Date: {m['date']}",
           f"- Machine: {m['nproc']} CPUs ({m['cpu']}), Linux {m['kernel']}",
           "- Peers (Debian packages): " + ", ".join(f"{k} {v}" for k, v in info["versions"].items()),
           f"- Whole run: {info['duration_s']:.0f} s; load average {info.get('load_before', '?')} before, "
           f"{m.get('load', '?')} after (other work on the machine shows first in the p95 figures)", "",
           "## Results", ""]
    header = ["figure"] + NAMES + ["target (Vellmar)", "verdict"] + [f"Vellmar / {p}" for p in PEERS]
    out.append("| " + " | ".join(header) + " |")
    out.append("|" + "---|" * len(header))
    for label, cells, target, verdict, ratios in tab.rows:
        row = [label] + [cells[n].text for n in NAMES] + [target, verdict] + [ratios[p] for p in PEERS]
        out.append("| " + " | ".join(c.replace("|", "\\|") for c in row) + " |")
    out.append("")
    if gbench and gbench["rows"]:
        out += ["### Append cost against area size (Google Benchmark, bench/append/)", "",
                "| case | lines already shown | piece appended | time per append, laid out and painted |",
                "|---|---|---|---|"]
        names = {"appendCost": "as the terminal does it",
                 "appendCostWithTheToolkitsCap": "the text area's own block cap instead (for comparison)"}
        out += [f"| {names.get(family, family)} | {shown} | {piece} line(s) | {t:.0f} {unit} |"
                for family, shown, piece, t, unit in gbench["rows"]]
        out += ["", "The terminal's ReceiveDisplay turns the piece into text, which is inserted "
                "at the end of a QPlainTextEdit set up like the receive area (read-only, fixed font, "
                "100,000-line cap, no undo, 400 x 270, offscreen platform); the clock stops after "
                "the toolkit has laid out and painted. A 143-line piece is about what one read "
                "pass brings during a flood.", ""]
    out += observations(results, tab)
    out += misses(tab)
    out += proposal(gbench)
    out += METHOD.format(capacity=tab.capacity, bound=tab.capacity * 20 / (1 << 20)).splitlines()
    return "\n".join(out) + "\n"


METHOD = """## How each figure is measured

All terminals run under one Xvfb (no window manager) inside a private mount
namespace in which every /dev/ttyS* is /dev/null and the lock-file folder is
a private tmpfs: nothing started here can reach a real serial port. Each
terminal gets its own pseudo-terminal; the bench drives the master side, the
terminal opens the slave path (Vellmar through `DASHKIN_COM1`, Com 2 to 5
mapped to paths that do not exist). Peers run as black boxes with a fresh
home folder and a settings file that names the pty. Process figures come
from /proc: CPU is user plus system time of the whole process, RSS is
VmRSS, peak RSS is VmHWM.

- Key to wire: a real key press and release through XTEST (one client
  connection held by the bench, no process start per key) into the focused
  window, timed from just before the press until the byte is read at the pty
  master. Letters a to z in turn, 10 to 40 ms apart; a key that does not
  arrive within 1 s counts as lost. picocom has no window: the byte is
  written to its console pty instead.
- Wire to screen: a marker line written at the pty master until it is on
  the screen. For Vellmar a small preloaded library (bench/probe/) wraps the
  text area's append call and logs the monotonic time once the piece has
  been appended, with the piece itself; for picocom, until the marker is
  read from its console. Markers 20 to 90 ms apart, so they fall anywhere
  in the 50 ms poll.
- Idle: all terminals started side by side, 2 s to settle, then CPU time
  over the idle period and VmRSS at its end. CuteCom with its port opened,
  GtkTerm with its port not open (it cannot open one).
- Flood: 10 MiB of 82-byte numbered lines (80 characters, CR LF; each line's
  71 filler bytes depend on its number), written to the pty master as fast
  as it takes them, into a fresh instance of the terminal. The pty takes
  {capacity} bytes before its writer must wait, so a terminal that reads once
  per 50 ms pass can move at most {capacity} B x 20/s = {bound:.3f} MiB/s:
  that is the poll bound. The rate is the flood's size over the time from
  the first write until the last line is shown (picocom: on its console;
  Vellmar: appended, per the probe; CuteCom: until the pty holds nothing
  more for it). CPU is taken from the first write to 0.5 s after the end.
  Bytes taken per pass: the writer's accepted writes, grouped wherever it
  had to wait more than 10 ms; a pass that takes a full pty left nothing
  behind. The bound assumes a pass reads only what was waiting when it
  began; a reader that keeps reading while the writer refills can beat it.
  A key is typed every 100 ms during the flood (an event-loop stall shows
  as a late key), and five more right after it.
- Loss check: the received text (picocom: its console; Vellmar: the
  appended pieces, per the probe; CuteCom: its own log file, switched on in
  its window) must hold every numbered line once, in order, byte for byte.
- Launch: from the process start until a window with the terminal's title
  is mapped (Vellmar: and the pty is open, which it opens before its window;
  CuteCom and GtkTerm: window only, as their ports open later or never;
  picocom: until it prints "Terminal ready" with the pty open). Median of
  several starts.
"""


def observations(results, tab):
    out = ["## What each terminal did", ""]
    g = results.get("GtkTerm", {}).get("cannot_open")
    if g:
        held = "yet it holds a descriptor on it" if g["holds_pty"] else "it holds no descriptor on it"
        out.append(f"- GtkTerm: started with `-p` naming the pty and a settings file naming it too, "
                   f"it shows its window (status line \"No open port\" when this bench was written) but "
                   f"does not open the pty: {held}, and {g['unread_after_1s']} of "
                   f"{g['written']} bytes written at the far end were still unread a second later.")
    c = results.get("CuteCom", {})
    if c:
        keys = c.get("keys", {})
        out.append(f"- CuteCom: opens the pty with its Open button (pty open afterwards: "
                   f"{c.get('open_after_click')}), then at once shows a modal error (\"Inappropriate ioctl "
                   f"for device\" when this bench was written: a modem-line query that a pty does not "
                   f"answer) and disables its input line; dismissing the error closes the port. Of "
                   f"{len(keys.get('latencies', [])) + keys.get('lost', 0)} keys typed, "
                   f"{len(keys.get('latencies', []))} reached the wire. It still receives while the error is "
                   f"shown: the flood's text is read back from its own log file.")
    out.append("- picocom: a console program, so its 'window' is the bench's console pty: keys are "
               "written to that console and its screen is what it writes there.")
    v = results.get("Vellmar", {})
    f = v.get("flood", {})
    if f.get("appends"):
        a = f["appends"]
        main = f.get("main_thread_cpu_s")
        out.append(f"- Vellmar, flood: {a['count']} appends, median piece {a['median_bytes'] / 1024:.0f} KiB, "
                   f"largest {a['max_bytes'] / 1024:.0f} KiB; the toolkit's insertion took "
                   f"{a['total_insert_s']:.2f} s in all (median {a['median_insert_s'] * 1000:.1f} ms, "
                   f"longest {a['max_insert_s'] * 1000:.0f} ms)"
                   + (f"; CPU {main:.2f} s on the event thread, {f['cpu_s'] - main:.2f} s on the others"
                      if main is not None and f.get("cpu_s") is not None else "") + ".")
    bare = v.get("flood_without_probe")
    if bare and bare.get("cpu_s") is not None:
        rate = f", {bare['rate_mib_s']:.3f} MiB/s until the pty was drained" if bare.get("rate_mib_s") else ""
        out.append(f"- Vellmar, the same flood without the display probe: CPU {bare['cpu_s']:.2f} s, "
                   f"peak RSS {bare['peak_rss_mib']:.1f} MiB{rate} (the probe's own cost is the difference; "
                   f"without it the shown text cannot be checked, so the table keeps the probed run).")
    k = v.get("keys", {})
    if k.get("warmup"):
        out.append("- Vellmar, first keys after the window got the focus (not in the figure): "
                   + ", ".join(f"{x * 1000:.2f} ms" for x in k["warmup"]) + ".")
    idle = v.get("idle", {})
    if "main_thread_percent" in idle:
        out.append(f"- Vellmar, idle: {idle['main_thread_percent']:.3f} % on the event thread, "
                   f"{idle['other_threads_percent']:.3f} % on the others (the receive loop's 20 passes a "
                   f"second); no window has the keyboard focus while idling.")
    return out + [""]


def misses(tab):
    """Each Vellmar target this run missed, by how much, and why."""
    out = []
    for label, cells, target, verdict, _ in tab.rows:
        if verdict != "MISSED":
            continue
        out.append(f"- **{label}**: {cells['Vellmar'].text} against {target}. " + WHY.get(label, ""))
    if not out:
        return []
    return ["## Targets Vellmar missed in this run", ""] + out + [""]


def proposal(gbench):
    """When the append benchmark shows the full area costly and cutting in
    batches cheap, say what to change in the terminal."""
    if not gbench or not gbench.get("rows"):
        return []
    times = {(family, shown, piece): t for family, shown, piece, t, _ in gbench["rows"]}
    capped = times.get(("appendCost", 100000, 143))
    empty = times.get(("appendCost", 0, 143))
    batched = times.get(("appendCostTrimmedInBatches", 100000, 143))
    if not (capped and empty and batched) or capped < 2 * empty or batched >= capped / 1.5:
        return []
    return ["## What to change", "",
            f"At the 100,000-line cap an append of 143 lines costs {capped:.0f} us against {empty:.0f} us "
            f"on an empty area ({capped / empty:.1f}x): the text area's own block cap "
            "(QPlainTextEdit::setMaximumBlockCount) drops the oldest line for every line added, and that "
            "costs several times the insertion itself. "
            f"Keeping the same cap by cutting the oldest lines in one go once 2,000 have piled up over it "
            f"costs {batched:.0f} us ({batched / empty:.1f}x the empty area). In the terminal: drop "
            "setMaximumBlockCount(kReceiveLines) from the receive area and, after each insertion in "
            "appendReceived, when blockCount() exceeds kReceiveLines plus a slack of a few thousand lines, "
            "select from the start to findBlockByNumber(blockCount() - kReceiveLines).position() with one "
            "QTextCursor (setPosition with KeepAnchor; moving by blocks was far slower in a trial) and "
            "removeSelectedText().", ""]


WHY = {
    "key to wire, median / p95":
        "Keys go through the X server and the toolkit's event thread; a late key means the "
        "event thread was busy (painting, or a large append) when it arrived.",
    "idle CPU over the idle period":
        "The receive loop wakes 20 times a second by design; on this machine each wake-up costs "
        "what the bare 50 ms poll beside it shows, so the floor is close to the target already.",
    "10 MiB flood: terminal CPU":
        "About half of it is the toolkit inserting text into its text area (see the appends line "
        "above: every line is a text block of its own, at a few microseconds each), and most of the "
        "rest is laying out and painting what is shown; the receive thread's own share is in the "
        "idle and flood notes. Reaching the target would take a lighter view than the toolkit's "
        "standard text area.",
    "10 MiB flood: peak RSS":
        "The receive area keeps up to 102,000 lines as text blocks, and a fetch of up to 256 KiB "
        "exists several times over on its way (fetched bytes, queue, text, the toolkit's copy).",
    "10 MiB flood: key to wire during it":
        "A key that arrives while a slice of text is being inserted waits for that slice "
        "(32 KiB at most, see the longest insertion above).",
    "append cost against area size":
        "The area is cut back 2,000 lines at a time once it holds more than 102,000; an append "
        "that triggers a cut also pays for it.",
}

