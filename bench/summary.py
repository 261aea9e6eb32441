#!/usr/bin/env python3
"""Puts the results of one scripts/bench.sh run into the tables of docs/performance.md.

  bench/summary.py RESULTS-FOLDER
"""

import glob
import json
import os
import re
import sys

RESULT = re.compile(r'^RESULT : (\w+)::(\w+)\(\):(?:"(.*)":)?\s*$')
VALUE = re.compile(r'^\s+([\d,.]+) (instruction reads|fps|msecs)')


def read_results(folder):
    """Every QBENCHMARK figure: {(function, tag): (value, unit)}."""
    results = {}
    # The wall-clock runs (bench_<name>-<what>.txt) come last: their figures stand.
    paths = glob.glob(os.path.join(folder, "bench_*.txt"))
    for path in sorted(paths, key=lambda p: ("-" in os.path.basename(p), p)):
        key = None
        with open(path) as f:
            for line in f:
                match = RESULT.match(line)
                if match:
                    key = (match.group(2), match.group(3) or "")
                    continue
                value = VALUE.match(line)
                if key and value:
                    results[key] = (float(value.group(1).replace(",", "")), value.group(2))
                    key = None
    return results


def instructions(results, function, tag):
    value = results.get((function, tag))
    return value[0] if value and value[1] == "instruction reads" else None


def number(value):
    return "–" if value is None else "{:,.0f}".format(value)


def ratio(ours, theirs):
    return "–" if ours is None or not theirs else "%.2f×" % (ours / theirs)


def main():
    folder = sys.argv[1]
    results = read_results(folder)
    out = []

    out.append("### Paint cost, instructions per paint (callgrind)\n")
    out.append("| widget | size | Levmark | Qwt | ratio |")
    out.append("|---|---|---|---|---|")
    for size in ("12x415", "22x772"):
        ours = instructions(results, "meterPaint", "HVRPPMMeter " + size)
        theirs = instructions(results, "meterPaint", "QwtThermo " + size)
        out.append("| meter vs QwtThermo | %s | %s | %s | %s |" % (size, number(ours), number(theirs),
                                                                   ratio(ours, theirs)))
    for side in ("410", "763"):
        theirs = instructions(results, "clockPaint", "QwtAnalogClock " + side)
        for kind in ("in window", "styled", "alone"):
            ours = instructions(results, "clockPaint", "HVRAnalogClock %s %s" % (kind, side))
            out.append("| analog clock %s vs QwtAnalogClock | %s² | %s | %s | %s |" % (
                kind, side, number(ours), number(theirs), ratio(ours, theirs)))

    out.append("\n### Other QBENCHMARK figures\n")
    out.append("| benchmark | figure |")
    out.append("|---|---|")
    for (function, tag), (value, unit) in sorted(results.items()):
        if function in ("meterPaint", "clockPaint"):
            continue
        name = function + (" " + tag if tag else "")
        out.append("| %s | %s %s |" % (name, "{:,.0f}".format(value), unit))

    program = os.path.join(folder, "program.json")
    if os.path.exists(program):
        with open(program) as f:
            runs = json.load(f)
        out.append("\n### Whole program under Xvfb\n")
        out.append("Medians of the runs; every run's figure in brackets.\n")
        out.append("| size | load | CPU % | peak RSS MiB | start to window ms | frames written / relayed |")
        out.append("|---|---|---|---|---|---|")

        def each(run, key, form):
            return " (%s)" % ", ".join(form % v for v in run[key]) if key in run else ""

        for run in runs:
            relayed = ("%d / %d" % (run["frames_written"], run["datagrams_relayed"])
                       if "frames_written" in run else "")
            rate, _, clients = run["load"].partition("/")
            load = {"idle": "idle", "50": "50 frames/s", "720": "720 frames/s, relaying"}[rate]
            if clients:
                load += ", status service, %s stream clients" % clients
                if "stream_updates_per_second_min" in run:
                    load += " (%.1f to %.1f updates/s each)" % (run["stream_updates_per_second_min"],
                                                               run["stream_updates_per_second_max"])
            out.append("| %s | %s | %.2f%s | %.1f | %.0f%s | %s |" % (
                run["size"], load, run["cpu_percent"], each(run, "cpu_percent_runs", "%.2f"),
                run["peak_rss_mib"], run["window_ms"], each(run, "window_ms_runs", "%.0f"), relayed))

    for path in sorted(glob.glob(os.path.join(folder, "latency-*.txt"))):
        size = os.path.basename(path)[len("latency-"):-len(".txt")]
        with open(path) as f:
            fields = f.read().split()
        if len(fields) >= 12:
            values = dict(zip(fields[0::2], fields[1::2]))
            out.append("\nLatency at %s, frame written to new level on the X server, %s frames: median %s ms, "
                       "99th percentile %s ms (min %s, max %s, missed %s)" % (
                           size, values["frames"], values["median"], values["p99"], values["min"],
                           values["max"], values["missed"]))
            if "clients" in values:
                out.append(" with %s clients of the status stream (the slowest got %s updates/s)" % (
                    values["clients"], values["updates-per-second-min"]))
    print("\n".join(out))


if __name__ == "__main__":
    main()
