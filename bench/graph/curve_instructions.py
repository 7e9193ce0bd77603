#!/usr/bin/python3
"""Instructions of one curve reduction, ours against QCustomPlot's and the floor, counted by
callgrind in one run of bench_graph_curve.

    bench/graph/curve_instructions.py [--build build] [case number]

Runs `valgrind --tool=callgrind --collect-atstart=no bench_graph_curve 1 [case]` in a temporary
folder: the benchmark counts only its timed loops and dumps each on its own (named after its side,
case and number of calls). Prints per case the instructions of one call on each side, ours /
QCustomPlot and ours / floor. Build first:

    cmake --build build --target bench_graph_curve
"""

import argparse
import glob
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
NAME = re.compile(r"^desc: Trigger: Client Request: (\w+) (\S+) x(\d+)$")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(SOURCE, "build"))
    parser.add_argument("case", nargs="?", help="one case by its number (from 1)")
    args = parser.parse_args()
    program = os.path.join(os.path.abspath(args.build), "bench", "graph", "bench_graph_curve")
    counts = {}
    order = []
    with tempfile.TemporaryDirectory(prefix="qz800curve-") as work:
        command = ["valgrind", "--tool=callgrind", "--collect-atstart=no",
                   "--callgrind-out-file=" + os.path.join(work, "callgrind.out.%p"), program, "1"]
        if args.case:
            command.append(args.case)
        env = dict(os.environ, QT_QPA_PLATFORM=os.environ.get("QT_QPA_PLATFORM", "offscreen"))
        subprocess.run(command, cwd=work, env=env, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        for path in glob.glob(os.path.join(work, "callgrind.out.*")):
            name = None
            total = None
            with open(path, errors="replace") as f:
                for line in f:
                    match = NAME.match(line.rstrip("\n"))
                    if match:
                        name = match.groups()
                    elif line.startswith("summary:") or line.startswith("totals:"):
                        total = int(line.split()[1])
            if name is None or total is None:
                continue
            side, case, calls = name
            counts[(side, case)] = total / int(calls)
            if case not in order:
                order.append(case)
    if not counts:
        sys.exit("no counts: is the benchmark built with the valgrind headers?")
    order.sort(key=lambda c: (int(c.split(",")[0]), -int(c.split(",")[1].rstrip("%"))))
    print("instructions of one reduction (callgrind)")
    print("%-24s %14s %14s %14s %9s %9s" % ("case", "ours", "QCustomPlot", "floor", "/ QCP",
                                           "/ floor"))
    for case in order:
        ours = counts.get(("ours", case))
        qcp = counts.get(("qcp", case))
        floor = counts.get(("floor", case))
        print("%-24s %14s %14s %14s %9s %9s" % (
            case, "%.0f" % ours if ours else "-", "%.0f" % qcp if qcp else "-",
            "%.0f" % floor if floor else "-",
            "%.2f" % (ours / qcp) if ours and qcp else "-",
            "%.2f" % (ours / floor) if ours and floor else "-"))


if __name__ == "__main__":
    main()
