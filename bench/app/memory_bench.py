#!/usr/bin/python3
"""Resident memory of the whole program with every monitor row's history full.

    bench/app/memory_bench.py [--build build] [--sizes 10,1000] [--passes 3]

Runs the program against the simulator on generated networks as network_bench.py does (each in
a temporary home of its own, monitoring every 10 s, every monitor window shown), with
QZ800_BENCH_FULL_HISTORY set: the first pass that brings readings fills every row's series with
the most points a series keeps (3168, one monitoring interval apart), as a day of passes leaves
them; the later passes add a point each and drop the oldest. It prints the program's resident
memory after the last pass for every size and the growth over the smallest network. Build
first:

    cmake --build build --target Qz800forWin qz800sim qz800settings
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import network_bench  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(network_bench.SOURCE, "build"))
    parser.add_argument("--sizes", default="10,1000")
    parser.add_argument("--passes", type=int, default=3,
                        help="monitoring passes per network (the first fills the history)")
    parser.add_argument("--timeout", type=int, default=900, help="seconds per network")
    parser.add_argument("--short", action="store_true",
                        help="without the full history: the memory after the passes alone")
    args = parser.parse_args()
    if args.short:
        os.environ.pop("QZ800_BENCH_FULL_HISTORY", None)
    else:
        os.environ["QZ800_BENCH_FULL_HISTORY"] = "1"
    sizes = [int(s) for s in args.sizes.split(",")]
    rss = {}
    for units in sizes:
        r = network_bench.measure(os.path.abspath(args.build), units, max(args.passes, 2),
                                  args.timeout, starts=0)
        rss[units] = r["rss"]
        print("%5d units: RSS %.1f MB after %d passes%s"
              % (units, r["rss"], max(args.passes, 2),
                 "" if args.short else " with every row's history full"), flush=True)
    base = sizes[0]
    for units in sizes[1:]:
        print("%d - %d units: %+.1f MB" % (units, base, rss[units] - rss[base]))


if __name__ == "__main__":
    main()
