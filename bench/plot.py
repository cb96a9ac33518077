#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Draws docs/benchmarks.svg from the bench's raw results: ingest CPU against
the flood's size for each terminal, and idle CPU beside the bare 50 ms poll.
Run with Debian's Python, which has matplotlib:

    /usr/bin/python3 bench/plot.py RESULTS.json OUT.svg
"""
import json
import sys

import matplotlib

matplotlib.use("svg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.ticker import FormatStrFormatter, NullFormatter  # noqa: E402

sys.path.insert(0, __file__.rsplit("/", 1)[0])
from report import series_point  # noqa: E402
from subjects import SUBJECTS  # noqa: E402

SIZES = [1, 10, 50]


def main():
    with open(sys.argv[1]) as f:
        results = json.load(f)["results"]
    plt.rcParams["svg.hashsalt"] = "vellmar"
    figure, (ingest, idle) = plt.subplots(1, 2, figsize=(10, 4.2))

    for subject in SUBJECTS:
        if not subject.opens_port:
            continue
        name = subject.name
        points = [(mib, series_point(results.get(name, {}), name, mib)) for mib in SIZES]
        points = [(mib, cpu) for mib, cpu in points if cpu is not None]
        if points:
            label = name + ("" if subject.has_window else " (renders nothing)")
            ingest.plot([p[0] for p in points], [p[1] for p in points], "o-", color=subject.colour, label=label)
    ingest.set_xscale("log")
    ingest.set_yscale("log")
    ingest.set_xticks(SIZES, [f"{mib} MiB" for mib in SIZES])
    ingest.xaxis.set_minor_formatter(NullFormatter())
    ingest.yaxis.set_major_formatter(FormatStrFormatter("%.2g"))
    ingest.yaxis.set_minor_formatter(FormatStrFormatter("%.2g"))
    ingest.set_xlabel("flood of 82-byte lines")
    ingest.set_ylabel("terminal CPU, s")
    ingest.set_title("Ingest CPU against flood size (log scales)")
    ingest.grid(True, which="both", alpha=0.3)
    ingest.legend(loc="lower right")

    bars = []
    for subject in SUBJECTS:
        value = (results.get(subject.name, {}).get("idle") or {}).get("cpu_percent")
        if value is not None:
            bars.append((subject.name, value, subject.colour))
    if results.get("_floor") is not None:
        bars.append(("bare\n50 ms poll", results["_floor"], "#bbbbbb"))
    ours = next(subject for subject in SUBJECTS if subject.ours)
    focused = (results.get(ours.name, {}).get("idle_focused") or {}).get("cpu_percent")
    if focused is not None:
        bars.append((f"{ours.name},\nfocused", focused, ours.colour))
        if results.get("_floor_focused") is not None:
            bars.append(("bare poll\nbeside it", results["_floor_focused"], "#bbbbbb"))
    idle.bar(range(len(bars)), [b[1] for b in bars], color=[b[2] for b in bars])
    idle.set_xticks(range(len(bars)), [b[0] for b in bars], fontsize=8)
    idle.set_ylabel("CPU, % of one core")
    idle.set_title("Idle CPU")
    idle.grid(True, axis="y", alpha=0.3)

    figure.tight_layout()
    figure.savefig(sys.argv[2], format="svg", metadata={"Date": None})


if __name__ == "__main__":
    main()
