#!/usr/bin/python3
"""Resident memory of the whole program with every monitor row's history full.

    bench/app/memory_bench.py [--build build] [--sizes 10,1000] [--passes 7,40] [--short]
    bench/app/memory_bench.py --slope 30 [--sizes 10,1000]

Runs the program against the simulator on generated networks as network_bench.py does (each in
a temporary home of its own, monitoring every 10 s, every monitor window shown), with
QZ800_BENCH_FULL_HISTORY set: the first pass that brings readings fills every row's series with
the most points a series keeps (3168, one monitoring interval apart), as a day of passes leaves
them; the later passes add a point each and drop the oldest.

The default run prints the program's resident memory after each of the passes given (7 and 40)
for every size, and the growth over the smallest network after each.

With --slope MINUTES the program patrols that long after its first pass (in real time: the
program and the simulator run on the system's clock, whose passes at 1000 units take about
half a minute, so that only a run of that length shows what the patrol does over it). It prints
the memory after the first pass (the history filled), the growth from there to the end, the
least-squares slope over the whole run and over its first and last thirds (MB a minute), per
size. Goal: no growth beyond 2 MB over 30 minutes at 1000 units after the first fill.

Build first:

    cmake --build build --target Qz800forWin qz800sim qz800settings
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import network_bench  # noqa: E402


def slope(points):
    """Least-squares MB a minute of (seconds, MB) points; 0 for fewer than two."""
    if len(points) < 2:
        return 0.0
    n = float(len(points))
    mx = sum(p[0] for p in points) / n
    my = sum(p[1] for p in points) / n
    sxx = sum((p[0] - mx) ** 2 for p in points)
    if sxx == 0:
        return 0.0
    return sum((p[0] - mx) * (p[1] - my) for p in points) / sxx * 60.0


def run_passes(args, sizes):
    checkpoints = sorted(int(p) for p in args.passes.split(","))
    last = max(max(checkpoints), 2)
    rss = {}
    for units in sizes:
        r = network_bench.measure(os.path.abspath(args.build), units, last, args.timeout,
                                  starts=0, rss_every_pass=True)
        by_pass = {number: mb for number, _, mb in r["samples"]}
        rss[units] = {p: by_pass.get(p, float("nan")) for p in checkpoints}
        print("%5d units: %s%s"
              % (units, ", ".join("RSS %.1f MB after %d passes" % (rss[units][p], p)
                                  for p in checkpoints),
                 "" if args.short else " with every row's history full"), flush=True)
    base = sizes[0]
    for units in sizes[1:]:
        print("%d - %d units: %s" % (units, base, ", ".join(
            "%+.1f MB after %d passes" % (rss[units][p] - rss[base][p], p) for p in checkpoints)))


def run_slope(args, sizes):
    for units in sizes:
        r = network_bench.measure(os.path.abspath(args.build), units, 2, args.timeout, starts=0,
                                  rss_every_pass=True, minutes=args.slope)
        samples = [(t, mb) for _, t, mb in r["samples"]]
        # From the end of the first pass, which filled the history.
        first = samples[0]
        end = samples[-1]
        third = end[0] / 3.0
        early = [p for p in samples if p[0] <= third]
        late = [p for p in samples if p[0] >= end[0] - third]
        if args.samples:
            for number, t, mb in r["samples"]:
                print("  pass %d at %.1f min: %.1f MB" % (number, t / 60.0, mb))
        print("%5d units: %d passes in %.1f min; RSS %.1f MB after the first, %.1f MB at the end "
              "(%+.1f MB); slope %+.3f MB/min (first third %+.3f, last third %+.3f)"
              % (units, len(samples), end[0] / 60.0, first[1], end[1], end[1] - first[1],
                 slope(samples), slope(early), slope(late)), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(network_bench.SOURCE, "build"))
    parser.add_argument("--sizes", default="10,1000")
    parser.add_argument("--passes", default="7,40",
                        help="the passes after which the memory is read (the first fills the "
                             "history)")
    parser.add_argument("--slope", type=float, metavar="MINUTES",
                        help="patrol this long after the first pass and print the memory's slope")
    parser.add_argument("--samples", action="store_true",
                        help="with --slope, the memory after every pass too")
    parser.add_argument("--timeout", type=int, default=1800, help="seconds per network")
    parser.add_argument("--short", action="store_true",
                        help="without the full history: the memory after the passes alone")
    args = parser.parse_args()
    if args.short:
        os.environ.pop("QZ800_BENCH_FULL_HISTORY", None)
    else:
        os.environ["QZ800_BENCH_FULL_HISTORY"] = "1"
    sizes = [int(s) for s in args.sizes.split(",")]
    if args.slope:
        run_slope(args, sizes)
    else:
        run_passes(args, sizes)


if __name__ == "__main__":
    main()
