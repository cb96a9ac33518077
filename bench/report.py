# SPDX-License-Identifier: MIT
"""The side-by-side table, the targets with their verdicts (console and
Markdown), and the append-cost benchmark's results."""

import json
import statistics
import subprocess

from subjects import SUBJECTS, subject_named

NAMES = [subject.name for subject in SUBJECTS]
OURS = next(subject.name for subject in SUBJECTS if subject.ours)
# The peers Vellmar's figures are set against: those that open the pty.
PEERS = [subject.name for subject in SUBJECTS if not subject.ours and subject.opens_port]


def percentile(values, p):
    """The p-th percentile, between the two nearest values; None of none."""
    ordered = sorted(values)
    if not ordered:
        return None
    k = (len(ordered) - 1) * p / 100
    lo = int(k)
    hi = min(lo + 1, len(ordered) - 1)
    return ordered[lo] + (ordered[hi] - ordered[lo]) * (k - lo)


def _ms(seconds):
    return f"{seconds * 1000:.2f}" if seconds < 0.01 else f"{seconds * 1000:.1f}"


def _why_not(name, what):
    """The cell text of a terminal that has no figure for `what`."""
    subject = subject_named(name)
    if not subject.opens_port:
        return "cannot open"
    if what == "send" and not subject.sends_keys:
        return "no byte sent"
    return "n/a"


def _ours(name):
    return subject_named(name).ours


def _console(name):
    return not subject_named(name).has_window


class Cell:
    def __init__(self, text, value=None):
        self.text = text
        self.value = value


def row_key(r, name):
    keys = r.get("keys")
    if not keys or not keys["latencies"]:
        return Cell(_why_not(name, "send"))
    lat = keys["latencies"]
    lost = f", {keys['lost']} lost" if keys["lost"] else ""
    return Cell(f"{_ms(statistics.median(lat))} / {_ms(percentile(lat, 95))} ms{lost}",
                (statistics.median(lat), percentile(lat, 95)))


def row_wire(r, name):
    w = r.get("wire_to_screen")
    if not w or not w["latencies"]:
        return Cell("n/a")
    lat = w["latencies"]
    where = " (console)" if _console(name) else ""
    lost = f", {w['missing']} missing" if w["missing"] else ""
    return Cell(f"{_ms(percentile(lat, 99))} ms{where}{lost}", percentile(lat, 99))


def _idle_cell(idle):
    if not idle or "cpu_percent" not in idle:
        return Cell("n/a")
    return Cell(f"{idle['cpu_percent']:.3f} %", idle["cpu_percent"])


def row_idle_cpu(r, name):
    return _idle_cell(r.get("idle"))


def row_idle_focused(r, name):
    return _idle_cell(r.get("idle_focused")) if _ours(name) else Cell("")


def row_idle_away(r, name):
    return _idle_cell(r.get("idle_away")) if _ours(name) else Cell("")


def row_idle_rss(r, name):
    idle = r.get("idle")
    if not idle or "rss_mib" not in idle:
        return Cell("n/a")
    return Cell(f"{idle['rss_mib']:.1f} MiB", idle["rss_mib"])


def _flood(r, name):
    f = r.get("flood")
    if not subject_named(name).opens_port or not f:
        return None
    return f


def _cpu_cell(f, name, extra=""):
    if not f or f.get("cpu_s") is None:
        return Cell(_why_not(name, "flood"))
    return Cell(f"{f['cpu_s']:.2f} s{extra}", f["cpu_s"])


def row_flood_cpu(r, name):
    return _cpu_cell(_flood(r, name), name, " (no rendering)" if _console(name) else "")


def row_flood_cpu_bare(r, name):
    return _cpu_cell(r.get("flood_without_probe"), name) if _ours(name) else Cell("")


def _rss_cell(f, name):
    if not f or not f.get("peak_rss_mib"):
        return Cell(_why_not(name, "flood"))
    return Cell(f"{f['peak_rss_mib']:.1f} MiB", f["peak_rss_mib"])


def row_flood_rss(r, name):
    return _rss_cell(_flood(r, name), name)


def row_flood_rss_bare(r, name):
    return _rss_cell(r.get("flood_without_probe"), name) if _ours(name) else Cell("")


def row_flood_rate(r, name, bound):
    f = _flood(r, name)
    if not f or not f.get("rate_mib_s"):
        if f and not f["finished"]:
            return Cell("did not finish")
        return Cell(_why_not(name, "flood"))
    share = 100 * f["rate_mib_s"] * (1 << 20) / bound
    return Cell(f"{f['rate_mib_s']:.3f} MiB/s ({share:.0f} % of bound)", f["rate_mib_s"])


def row_after(r, name):
    f = _flood(r, name)
    if not f or not f.get("key_after") or not f["key_after"]["latencies"]:
        return Cell(_why_not(name, "send"))
    lat = f["key_after"]["latencies"]
    return Cell(f"{_ms(lat[0])} ms (median of {len(lat)}: {_ms(statistics.median(lat))})", lat[0])


def row_stall(r, name):
    f = _flood(r, name)
    if not f or not f["keys_during"]:
        return Cell(_why_not(name, "send"))
    lat = f["keys_during"]
    over = sum(1 for x in lat if x > 0.05)
    lost = f", {f['keys_during_lost']} lost" if f["keys_during_lost"] else ""
    return Cell(f"max {_ms(max(lat))} ms, {over} of {len(lat)} over 50 ms{lost}", max(lat))


def row_launch(r, name):
    launch = r.get("launch")
    if not launch or not launch["times"]:
        return Cell("n/a")
    t = statistics.median(launch["times"])
    subject = subject_named(name)
    if not subject.has_window:
        what = " (console)"
    elif not subject.port_open_when_ready:
        what = " (window only)"
    else:
        what = ""
    return Cell(f"{_ms(t)} ms{what}", t)


def _loss_cell(check):
    if check is None:
        return Cell("n/a")
    ok, text = check
    return Cell(("ok: " if ok else ("FAIL: " if ok is False else "")) + text, ok)


def row_loss(r, name):
    f = _flood(r, name)
    if not subject_named(name).opens_port:
        return Cell(_why_not(name, "flood"))
    return _loss_cell(f["loss"] if f else None)


def row_retained(r, name):
    f = _flood(r, name)
    return _loss_cell(f.get("retained") if f else None) if _ours(name) else Cell("")


def _passes(r, name, capacity):
    f = _flood(r, name)
    if not f or not f["passes"]:
        return Cell("n/a")
    if not _ours(name) and f.get("rate_mib_s") and f["rate_mib_s"] * (1 << 20) > 2 * capacity * 20:
        return Cell("reads continuously")
    p = f["passes"]
    full = sum(1 for x in p if x >= capacity * 0.95)
    return Cell(f"median {statistics.median(p):.0f} B, {100 * full / len(p):.0f} % of {len(p)} passes took a full pty",
                statistics.median(p))


def series_point(r, name, mib):
    """Ingest CPU of a flood of `mib` MiB: the series, and the main flood for
    10 MiB (without the probe for Vellmar)."""
    if not subject_named(name).opens_port:
        return None
    if mib == 10:
        f = r.get("flood_without_probe") if _ours(name) else r.get("flood")
    else:
        f = (r.get("series") or {}).get(str(mib)) or (r.get("series") or {}).get(mib)
    return f.get("cpu_s") if f else None


def row_series(mib):
    def row(r, name):
        cpu = series_point(r, name, mib)
        if cpu is None:
            return Cell(_why_not(name, "flood"))
        return Cell(f"{cpu:.2f} s", cpu)
    return row


def row_short(r, name):
    if not _ours(name) or not r.get("short_lines"):
        return Cell("")
    probed, bare = r["short_lines"], r.get("short_lines_without_probe") or {}
    text = f"{probed['cpu_s']:.2f} s with the probe" if probed.get("cpu_s") is not None else "n/a"
    if bare.get("cpu_s") is not None:
        text += f", {bare['cpu_s']:.2f} s without"
    for key in ("loss", "retained"):
        if probed.get(key):
            text += f"; {'ok' if probed[key][0] else 'FAIL'}: {probed[key][1]}"
    return Cell(text, bare.get("cpu_s"))


def _scenario(r, key):
    return (r.get("scenarios") or {}).get(key) or {}


def scenario_summary(name, r):
    """One line of figures of one of the text areas' scenarios."""
    if r.get("note"):
        return f"not measured: {r['note']}"
    if name == "long-line":
        keys = r.get("keys_during") or []
        return (f"longest event-thread stall {_ms(r['longest_stall_s'])} ms ({r['stalls_over_100ms']} over 100 ms), "
                f"keys during it: max {_ms(max(keys)) if keys else 'n/a'} ms of {len(keys)}"
                + (f", {r['keys_during_lost']} lost" if r.get("keys_during_lost") else "")
                + f", shown as one line, unchanged: {'yes' if r.get('one_line_unchanged') else 'NO'}"
                + (f", {r['elapsed_s']:.2f} s to show it all" if r.get("elapsed_s") else ", did not finish"))
    if name == "paste":
        after = (r.get("key_after") or {}).get("latencies") or []
        return (f"{r['bytes'] / (1 << 20):.0f} MiB out on the line in {r['sent_s']:.2f} s, in order: "
                f"{'yes' if r.get('in_order') else 'NO'}; longest event-thread stall {_ms(r['longest_stall_s'])} ms "
                f"({r['stalls_over_100ms']} over 100 ms); key right after: "
                + (f"{_ms(after[0])} ms" if after else "lost"))
    if name == "controls":
        plain, boxed = r.get("plain") or {}, r.get("controls") or {}
        if not r.get("ratio"):
            return "no figure"
        return (f"CPU {boxed['run_s']:.3f} s with a control byte in every eighth place against "
                f"{plain['run_s']:.3f} s of plain text: {r['ratio']:.2f}x")
    return ""


def row_long_line(r, name):
    f = _scenario(r, "long-line")
    if not _ours(name) or not f:
        return Cell("")
    return Cell(scenario_summary("long-line", f), f.get("longest_stall_s"))


def _pastes(r):
    """The one-line pastes measured, by size in MiB; a scenario that could
    not run gives its note under 0."""
    found = _scenario(r, "paste")
    if isinstance(found, dict):
        return {0: found} if found else {}
    return {f["bytes"] >> 20: f for f in found}


def row_paste(mib):
    def row(r, name):
        pastes = _pastes(r)
        f = pastes.get(mib) or pastes.get(0)
        if not _ours(name) or not f:
            return Cell("")
        return Cell(scenario_summary("paste", f), f.get("longest_stall_s"))
    return row


def row_controls(r, name):
    f = _scenario(r, "controls")
    if not _ours(name) or not f:
        return Cell("")
    return Cell(scenario_summary("controls", f), f.get("ratio"))


class Table:
    def __init__(self, rows, text, capacity, targets):
        self.rows = rows
        self.text = text
        self.capacity = capacity
        self.targets = targets


def _floor_note(results, key):
    return f" (bare 50 ms poll beside it: {results[key]:.3f} %)" if results.get(key) else ""


def table(results, gbench, info):
    capacity = results["_capacity"]
    bound = capacity * 20
    rows = [
        ("key to wire, median / p95", row_key),
        ("wire to screen, p99", row_wire),
        ("idle CPU, no window focused" + _floor_note(results, "_floor"), row_idle_cpu),
        ("idle CPU, Vellmar focused" + _floor_note(results, "_floor_focused"), row_idle_focused),
        ("idle CPU, Vellmar's port device gone" + _floor_note(results, "_floor_away"), row_idle_away),
        ("idle RSS", row_idle_rss),
        ("10 MiB flood: terminal CPU (Vellmar with the probe)", row_flood_cpu),
        ("10 MiB flood: terminal CPU, Vellmar without the probe", row_flood_cpu_bare),
        ("10 MiB flood: peak RSS (Vellmar with the probe)", row_flood_rss),
        ("10 MiB flood: peak RSS, Vellmar without the probe", row_flood_rss_bare),
        ("10 MiB flood: sustained rate", lambda r, n: row_flood_rate(r, n, bound)),
        ("10 MiB flood: bytes taken per read pass", lambda r, n: _passes(r, n, capacity)),
        ("10 MiB flood: key to wire during it", row_stall),
        ("key typed right after the flood", row_after),
        ("launch to window shown, port open", row_launch),
        ("loss check of the flood", row_loss),
        ("receive area after the flood", row_retained),
        ("1 MiB flood: terminal CPU (Vellmar without the probe)", row_series(1)),
        ("50 MiB flood: terminal CPU (Vellmar without the probe)", row_series(50)),
        ("10 MiB of 16-byte lines: terminal CPU", row_short),
        ("1 MiB line without a line end", row_long_line),
        ("1 MiB one-line paste", row_paste(1)),
        ("10 MiB one-line paste", row_paste(10)),
        ("control bytes drawn as boxes, 10 MiB flood", row_controls),
    ]
    built = []
    # Ratios would mislead where a peer's figure is near nothing or is not
    # the same quantity (picocom's "screen" is its console).
    with_ratio = {"key to wire, median / p95", "idle RSS", "10 MiB flood: sustained rate",
                  "key typed right after the flood", "launch to window shown, port open",
                  "1 MiB flood: terminal CPU (Vellmar without the probe)",
                  "50 MiB flood: terminal CPU (Vellmar without the probe)"}
    for label, fn in rows:
        cells = {n: fn(results.get(n, {}), n) for n in NAMES}
        ratios = {}
        for peer in PEERS:
            pv, vv = cells[peer].value, cells[OURS].value
            if isinstance(pv, tuple):
                pv, vv = pv[0], (vv[0] if isinstance(vv, tuple) else vv)
            ok = (label in with_ratio or label.startswith("10 MiB flood: terminal CPU")
                  or label.startswith("10 MiB flood: peak RSS"))
            if ok and isinstance(pv, (int, float)) and isinstance(vv, (int, float)) \
                    and not isinstance(pv, bool) and pv > 0:
                ratios[peer] = f"{vv / pv:.2f}x"
            else:
                ratios[peer] = ""
        built.append((label, cells, ratios))
    if gbench:
        cells = {n: Cell("n/a") for n in NAMES}
        cells[OURS] = Cell(gbench["summary"], gbench["spread"])
        built.append(("append cost against area size", cells, {p: "" for p in PEERS}))
    header = ["figure"] + NAMES + [f"{OURS} / {p}" for p in PEERS]
    lines = [header] + [[label] + [cells[n].text for n in NAMES] + [ratios[p] for p in PEERS]
                        for label, cells, ratios in built]
    goals = targets(results)
    lines += [["", "", "", "", "", "", ""], ["target", "figure", "", "", "", "verdict", ""]]
    lines += [[t, f, "", "", "", v, ""] for t, _, f, v, _ in goals]
    widths = [max(len(line[i]) for line in lines) for i in range(len(header))]
    text = "\n".join("  ".join(cell.ljust(widths[i]) for i, cell in enumerate(line)).rstrip()
                     for line in lines)
    return Table(built, text, capacity, goals)


def _verdict(ok):
    return "met" if ok else "MISSED"


def targets(results):
    """The targets Vellmar is held to in this run: (figure, target, measured,
    verdict, how far off when missed)."""
    v = results.get(OURS, {})
    out = []

    def peer_cpu(name):
        f = results.get(name, {}).get("flood") or {}
        return f.get("cpu_s")

    cutecom, picocom = peer_cpu("CuteCom"), peer_cpu("picocom")
    for label, f in (("without the probe", v.get("flood_without_probe")), ("with the probe", v.get("flood"))):
        if not f or f.get("cpu_s") is None or not cutecom or not picocom:
            continue
        cpu = f["cpu_s"]
        ok = cpu <= 0.35 * cutecom and cpu <= 0.4 * picocom
        miss = "" if ok else (f"{cpu / cutecom:.2f}x CuteCom (allowed 0.35x), "
                              f"{cpu / picocom:.2f}x picocom (allowed 0.4x)")
        out.append((f"10 MiB ingest CPU, {label}", "<= 0.35x CuteCom's and <= 0.4x picocom's",
                    f"{cpu:.2f} s = {cpu / cutecom:.2f}x CuteCom ({cutecom:.2f} s), "
                    f"{cpu / picocom:.2f}x picocom ({picocom:.2f} s)", _verdict(ok), miss))
    for label, f in (("without the probe", v.get("flood_without_probe")), ("with the probe", v.get("flood"))):
        if f and f.get("peak_rss_mib"):
            rss = f["peak_rss_mib"]
            out.append((f"10 MiB peak RSS, {label}", "<= 60 MiB", f"{rss:.1f} MiB", _verdict(rss <= 60),
                        "" if rss <= 60 else f"{rss - 60:.1f} MiB over"))
    for label, idle, floor in (("no window focused", v.get("idle"), results.get("_floor")),
                               ("Vellmar focused", v.get("idle_focused"), results.get("_floor_focused")),
                               ("its port's device gone", v.get("idle_away"), results.get("_floor_away"))):
        if idle and "cpu_percent" in idle and floor:
            ratio = idle["cpu_percent"] / floor
            out.append((f"idle CPU, {label}", "<= 1.2x the bare 50 ms poll beside it",
                        f"{idle['cpu_percent']:.3f} % against {floor:.3f} %: {ratio:.2f}x", _verdict(ratio <= 1.2),
                        "" if ratio <= 1.2 else f"{ratio:.2f}x"))
    ten = series_point(v, OURS, 10)
    scaled = (("50 MiB flood CPU (without the probe)", "<= 5.5x the 10 MiB figure",
               series_point(v, OURS, 50), 5.5),
              ("10 MiB of 16-byte lines (without the probe)", "<= 1.5x the 82-byte figure",
               (v.get("short_lines_without_probe") or {}).get("cpu_s"), 1.5))
    for figure, goal, cpu, bound in scaled:
        if cpu and ten:
            ratio = cpu / ten
            out.append((figure, goal, f"{cpu:.2f} s against {ten:.2f} s: {ratio:.2f}x", _verdict(ratio <= bound),
                        "" if ratio <= bound else f"{ratio:.2f}x"))
    keys = (v.get("keys") or {}).get("latencies")
    if keys:
        median, p95 = statistics.median(keys), percentile(keys, 95)
        ok = median <= 0.00075 and p95 <= 0.00108
        out.append(("key to wire, median / p95", "no worse than before: <= 0.75 / 1.08 ms",
                    f"{_ms(median)} / {_ms(p95)} ms", _verdict(ok), "" if ok else f"{_ms(median)} / {_ms(p95)} ms"))
    wire = (v.get("wire_to_screen") or {}).get("latencies")
    if wire:
        p99 = percentile(wire, 99)
        out.append(("wire to screen, p99", "<= 60 ms", f"{_ms(p99)} ms", _verdict(p99 <= 0.06),
                    "" if p99 <= 0.06 else f"{_ms(p99)} ms"))
    f = v.get("flood") or {}
    if f.get("keys_during"):
        worst = max(f["keys_during"])
        ok = worst <= 0.05 and not f["keys_during_lost"]
        out.append(("key to wire during the flood", "no stall over 50 ms",
                    f"max {_ms(worst)} ms of {len(f['keys_during'])} keys", _verdict(ok), "" if ok else f"{_ms(worst)} ms"))
    if f.get("key_after") and f["key_after"]["latencies"]:
        first = f["key_after"]["latencies"][0]
        out.append(("key typed right after the flood", "<= 5 ms", f"{_ms(first)} ms", _verdict(first <= 0.005),
                    "" if first <= 0.005 else f"{_ms(first)} ms"))
    launch = (v.get("launch") or {}).get("times")
    if launch:
        t = statistics.median(launch)
        out.append(("launch to window shown, port open", "<= 100 ms", f"{_ms(t)} ms", _verdict(t <= 0.1),
                    "" if t <= 0.1 else f"{_ms(t)} ms"))
    checks = [("82-byte lines", f.get("loss"), f.get("retained")),
              ("16-byte lines", (v.get("short_lines") or {}).get("loss"), (v.get("short_lines") or {}).get("retained"))]
    for label, stream, kept in checks:
        if stream and kept:
            ok = bool(stream[0]) and bool(kept[0])
            out.append((f"loss check, {label}", "every retained line intact and in order, exactly the newest 100,000",
                        f"shown: {stream[1]}; kept: {kept[1]}", _verdict(ok), "" if ok else "see the figure"))
    long_line = _scenario(v, "long-line")
    if "longest_stall_s" in long_line:
        worst = long_line["longest_stall_s"]
        ok = worst <= 0.1 and bool(long_line.get("one_line_unchanged"))
        out.append(("1 MiB line without a line end", "no event-thread stall over 100 ms; one line, unchanged",
                    f"longest stall {_ms(worst)} ms; one line, unchanged: "
                    f"{'yes' if long_line.get('one_line_unchanged') else 'no'}", _verdict(ok),
                    "" if ok else f"{_ms(worst)} ms"))
    for mib, paste in sorted(_pastes(v).items()):
        if "longest_stall_s" not in paste:
            continue
        worst = paste["longest_stall_s"]
        ok = worst <= 0.1 and bool(paste.get("in_order"))
        out.append((f"{mib} MiB one-line paste", "no event-thread stall over 100 ms; every byte out, in order",
                    f"longest stall {_ms(worst)} ms; in order: {'yes' if paste.get('in_order') else 'no'}",
                    _verdict(ok), "" if ok else f"{_ms(worst)} ms"))
    controls = _scenario(v, "controls")
    if controls.get("ratio"):
        ratio = controls["ratio"]
        out.append(("control bytes drawn as boxes", "10 MiB flood CPU <= 1.10x plain text's",
                    f"{controls['controls']['run_s']:.3f} s against {controls['plain']['run_s']:.3f} s: {ratio:.2f}x",
                    _verdict(ratio <= 1.1), "" if ratio <= 1.1 else f"{ratio:.2f}x"))
    return out


# The re-wrap families of the append-cost benchmark, by the argument that
# says what the area holds.
REWRAPS = {"rewrapCost": "lines", "rewrapEmojiCost": "emoji"}
REWRAP_TEXT = {"lines": "lines of 160 characters", "emoji": "emoji, 80 to a line"}


def run_gbench(program):
    """Runs the append-cost benchmark. Its spread, per piece size, is the
    slowest over the fastest time per append across the area sizes; the
    figure is the worst spread."""
    proc = subprocess.run([program, "--benchmark_format=json"], capture_output=True, text=True)
    if proc.returncode != 0:
        return {"summary": f"failed ({proc.returncode})", "spread": None, "rows": []}
    data = json.loads(proc.stdout)
    rows, by_piece, rewraps = [], {}, []
    for b in data["benchmarks"]:
        if b.get("run_type", "iteration") != "iteration":
            continue
        family = b["name"].split("/")[0]
        parts = dict(p.split(":", 1) for p in b["name"].split("/")[1:] if ":" in p)
        if family in REWRAPS:
            kind = REWRAPS[family]
            rewraps.append({"what": f"{int(parts[kind]) // 1000}k {REWRAP_TEXT[kind]}",
                            "resizes": int(parts["resizes"]), "time": b["real_time"], "unit": b["time_unit"]})
            continue
        shown, piece = int(parts["shown"]), int(parts["piece"])
        rows.append((family, shown, piece, b["real_time"], b["time_unit"]))
        by_piece.setdefault(piece, []).append((shown, b["real_time"]))
    spreads = {piece: max(t for _, t in v) / min(t for _, t in v) for piece, v in by_piece.items()}
    unit = rows[0][4] if rows else "us"
    summary = "; ".join(
        f"{piece}-line piece: " + ", ".join(f"{shown // 1000}k {t:.0f}" for shown, t in sorted(v))
        + f" {unit} ({spreads[piece]:.1f}x)" for piece, v in sorted(by_piece.items()))
    if rewraps:
        summary += "; a new wrap width: " + ", ".join(
            f"{r['what']} {r['time']:.1f} {r['unit']}" + (f" ({r['resizes']} resizes in a pass)" if r["resizes"] > 1 else "")
            for r in rewraps)
    return {"summary": summary, "spread": max(spreads.values()) if spreads else None, "rows": rows,
            "spreads": spreads, "rewraps": rewraps}


def markdown(results, gbench, info, tab, svg=None):
    m = info["machine"]
    out = ["# Benchmarks", "",
           "Produced by `bench/run.py`; do not edit by hand, run the command again.", "",
           f"- Command: `{info['command']}`",
           f"- Date: {m['date']}",
           f"- Machine: {m['nproc']} CPUs ({m['cpu']}), Linux {m['kernel']}",
           "- Peers (Debian packages): " + ", ".join(f"{k} {v}" for k, v in info["versions"].items()),
           f"- Whole run: {info['duration_s']:.0f} s; load average {info.get('load_before', '?')} before, "
           f"{m.get('load', '?')} after (other work on the machine shows first in the p95 figures)", ""]
    if svg:
        out += [f"![Ingest CPU against flood size, and idle CPU beside the bare poll]({svg})", ""]
    out += ["## Targets", "", "| figure | target | measured | verdict |", "|---|---|---|---|"]
    out += ["| " + " | ".join(c.replace("|", "\\|") for c in (t, goal, f, verdict)) + " |"
            for t, goal, f, verdict, _ in tab.targets]
    out += ["", "## Results", ""]
    header = ["figure"] + NAMES + [f"{OURS} / {p}" for p in PEERS]
    out.append("| " + " | ".join(header) + " |")
    out.append("|" + "---|" * len(header))
    for label, cells, ratios in tab.rows:
        row = [label] + [cells[n].text for n in NAMES] + [ratios[p] for p in PEERS]
        out.append("| " + " | ".join(c.replace("|", "\\|") for c in row) + " |")
    out.append("")
    if gbench and gbench["rows"]:
        out += ["### Append cost against area size (Google Benchmark, bench/append/)", "",
                "| lines already shown | piece appended | time per append, painted |", "|---|---|---|"]
        out += [f"| {shown} | {piece} line(s) | {t:.0f} {unit} |" for _, shown, piece, t, unit in gbench["rows"]]
        out += ["", "The terminal's ReceiveDisplay turns the piece into text and the terminal's own receive "
                "view takes it (fixed font, 400 x 270, offscreen platform); the clock stops after the "
                "toolkit has painted. A 143-line piece is about what a full pty holds. Most of each "
                "figure is the paint, which is the same whatever the area holds.", ""]
        rewraps = gbench.get("rewraps")
        if rewraps:
            out += ["A new wrap width (a resize or another font) lays out every line again before the view "
                    "paints; a burst of resizes in one pass of the event loop (a drag) lays out once:", "",
                    "| area holds | resizes in the pass | time, painted |", "|---|---|---|"]
            out += [f"| {r['what']} | {r['resizes']} | {r['time']:.1f} {r['unit']} |" for r in rewraps]
            out.append("")
    out += first_demo_section(results.get("_first_demo"))
    out += observations(results)
    out += misses(tab)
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
  the screen. For Vellmar a small preloaded library (bench/probe/) plays an
  assistive technology: the receive area tells it of every piece it takes,
  with the text, and of every run of old lines it cuts; the probe logs the
  monotonic time of each. For picocom, until the marker is read from its
  console. Markers 20 to 90 ms apart, so they fall anywhere in the 50 ms
  poll.
- Idle: all terminals started side by side, 2 s to settle, then CPU time
  over the idle period and VmRSS at its end, with a bare 50 ms poll
  (bench/floor/: one read on a pty and a 50 ms sleep, for ever) measured
  over the same period as the floor. The poll and Vellmar are kept on one
  CPU: a wake-up here costs up to half as much again on one CPU as on
  another, and that changes from minute to minute, while two polls on one
  CPU cost the same within a few per cent. CuteCom with its port opened,
  GtkTerm with its port not open (it cannot open one). Then Vellmar alone with the
  keyboard focus in its typing area, 12 s to settle (its cursor stops
  blinking 10 s after the last key), with the bare poll beside it again.
- Away: Vellmar alone with Com 1 mapped to a link to its pty; the pty hangs
  up and the link is removed, as an adapter pulled out. Once the console
  says the port is lost, 2 s to settle, then its CPU over the idle period
  while it tries to open the link again, with the bare poll beside it.
- Flood: 10 MiB of 82-byte numbered lines (80 characters, CR LF; each line's
  71 filler bytes depend on its number), written to the pty master as fast
  as it takes them, into a fresh instance of the terminal. The pty takes
  {capacity} bytes before its writer must wait, so a terminal that reads once
  per 50 ms pass can move at most {capacity} B x 20/s = {bound:.3f} MiB/s:
  that is the poll bound. The rate is the flood's size over the time from
  the first write until the last line is shown (picocom: on its console;
  Vellmar with the probe: taken by the receive area; Vellmar without it and
  CuteCom: until the pty holds nothing more for it). CPU is taken from the
  first write to 0.5 s after the end. Bytes taken per pass: the writer's
  accepted writes, grouped wherever it had to wait more than 10 ms; a pass
  that takes a full pty left nothing behind. The bound assumes a pass reads
  only what was waiting when it began; a reader that keeps reading while
  the writer refills can beat it. A key is typed every 100 ms during the
  flood (an event-loop stall shows as a late key), and five more right
  after it. Vellmar is flooded twice, with the probe (for the shown text)
  and without it (the program as it is run). Floods of 1 and 50 MiB, each
  into a fresh instance (Vellmar without the probe), give the cost against
  the size; Vellmar also takes 10 MiB of 16-byte lines (a number, a space,
  5 filler bytes, CR LF), with and without the probe.
- Loss check: the received text (picocom: its console; Vellmar: the pieces
  its receive area took, per the probe; CuteCom: its own log file, switched
  on in its window) must hold every numbered line once, in order, byte for
  byte. For Vellmar also what its receive area holds at the end (what it
  took less what it cut, each cut checked to be the oldest text): exactly
  the newest 100,000 lines, in order, unchanged.
- The text areas (Vellmar only; `bench/run.py --scenarios long-line paste
  controls` runs just these): a 1 MiB line without a line end (numbered
  8-byte records) written to the pty at 200 KiB/s, so that it comes in
  many read passes over about five seconds, a key typed every 100 ms
  meanwhile; one-line pastes of the same records, 1 MiB and 10 MiB, with
  Ctrl+V, the clipboard owned by xclip, timed until the last byte is read at
  the pty master; each into a fresh instance with the probe, which then also runs a
  5 ms timer on the event thread and logs every gap between two ticks over
  20 ms: the longest such gap is the longest stall of the event thread (a
  key, a menu or a paint waits at most that long). And the cost of drawing
  control bytes as boxes: the 10 MiB flood with every eighth filler byte a
  control byte, against the plain flood, each seven times in turn into a
  fresh instance without the probe, the median CPU figure of each (from
  the scheduler's nanoseconds, as the flood takes only a few clock ticks;
  the median, as the lowest of a few runs swings with the machine's other
  work).
- Launch: from the process start until a window with the terminal's title
  is mapped (Vellmar: and the pty is open, which it opens before its window;
  CuteCom and GtkTerm: window only, as their ports open later or never;
  picocom: until it prints "Terminal ready" with the pty open). Median of
  several starts.
- First demo: the source tree's last commit cloned afresh into a
  temporary folder, and `make demo` run there (with `JOBS=2`, and with
  make's default, every CPU) on the bench's X server, until a window with
  the terminal's title is mapped: the set-up check, the build folder's
  configuration, the build of what the demo runs, the virtual device's and
  the terminal's start. Build steps are cmake's progress lines. Run last,
  after every other figure.
"""


def first_demo_section(runs):
    """A fresh clone's make demo until the window, one row per JOBS."""
    if not runs:
        return []
    out = ["## A newcomer's first demo", "",
           "| JOBS | build steps | fresh clone's `make demo` to the window |", "|---|---|---|"]
    for run in runs:
        shown = f"{run['seconds']:.0f} s" if "seconds" in run else run["note"]
        jobs = f"{run['jobs']} (make's default, every CPU)" if run["every_cpu"] else run["jobs"]
        out.append(f"| {jobs} | {run['steps']} | {shown} |")
    return out + [""]


def observations(results):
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
    v = results.get(OURS, {})
    f = v.get("flood", {})
    if f.get("appends"):
        a = f["appends"]
        main = f.get("main_thread_cpu_s")
        out.append(f"- Vellmar, flood with the probe: {a['count']} appends, median piece "
                   f"{a['median_bytes'] / 1024:.0f} KiB, largest {a['max_bytes'] / 1024:.0f} KiB"
                   + (f"; CPU {main:.2f} s on the event thread, {f['cpu_s'] - main:.2f} s on the others"
                      if main is not None and f.get("cpu_s") is not None else "") + ".")
    bare = v.get("flood_without_probe")
    if bare and bare.get("cpu_s") is not None:
        rate = f", {bare['rate_mib_s']:.3f} MiB/s until the pty was drained" if bare.get("rate_mib_s") else ""
        main = bare.get("main_thread_cpu_s")
        split = (f" ({main:.2f} s on the event thread, {bare['cpu_s'] - main:.2f} s on the others)"
                 if main is not None else "")
        out.append(f"- Vellmar, the same flood without the probe: CPU {bare['cpu_s']:.2f} s{split}, "
                   f"peak RSS {bare['peak_rss_mib']:.1f} MiB{rate}. The probe's own cost is the difference: "
                   f"as an assistive technology it makes the receive area build an event with the text "
                   f"of every append and of every cut.")
    k = v.get("keys", {})
    if k.get("warmup"):
        out.append("- Vellmar, first keys after the window got the focus (not in the figure): "
                   + ", ".join(f"{x * 1000:.2f} ms" for x in k["warmup"]) + ".")
    for label, key in (("idle", "idle"), ("idle with the focus", "idle_focused")):
        idle = v.get(key, {})
        if "main_thread_percent" in idle:
            out.append(f"- Vellmar, {label}: {idle['main_thread_percent']:.3f} % on the event thread, "
                       f"{idle['other_threads_percent']:.3f} % on the others (the receive loop's 20 passes a "
                       f"second, each a read and a sleep).")
    return out + [""]


def misses(tab):
    """Each target this run missed, by how much, and why."""
    out = []
    for figure, goal, measured, verdict, off in tab.targets:
        if verdict != "MISSED":
            continue
        why = next((text for prefix, text in WHY.items() if figure.startswith(prefix)), "")
        out.append(f"- **{figure}**: {measured} against {goal} ({off}). {why}")
    if not out:
        return []
    return ["## Targets Vellmar missed in this run", ""] + out + [""]


PASTE_WHY = ("The toolkit fetches the clipboard on the event thread, then the typing area shows the text a "
             "slice per pass of the event loop; a stall is the fetch or a slice.")

WHY = {
    "idle CPU":
        "Vellmar's idle pass is a read that finds nothing and a 50 ms sleep, two system calls like the "
        "bare poll's; what it costs beyond the poll is the wake-up of a larger process (its code and "
        "data spread over more pages than the poll's), and the two figures are a few hundredths of a "
        "per cent apart, where the machine's other work moves them by as much from run to run.",
    "10 MiB ingest CPU":
        "See the flood notes above for where the time goes (the event thread's share is the shown "
        "text and its paints, the other threads' the reads).",
    "10 MiB peak RSS":
        "The receive area holds up to 100,000 lines of 80 characters in UTF-16 (about 15 MiB), on top "
        "of the toolkit's own memory (the idle figure).",
    "1 MiB line":
        "The receive area wraps the open line on from its last row on each append; a stall here is an "
        "append or a paint that took long (see the event thread's share of the flood's CPU).",
    "1 MiB one-line paste": PASTE_WHY,
    "10 MiB one-line paste": PASTE_WHY,
    "control bytes":
        "Each box is a pixmap drawn once per colour; what remains is a call per box in the rows on "
        "screen.",
    "key to wire":
        "Keys go through the X server, the toolkit's event thread and the session's sending thread; a "
        "late key means one of them was busy or not scheduled when it arrived.",
}
