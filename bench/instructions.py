#!/usr/bin/python3
"""Instructions of the graph and monitor benchmarks' timed loops, counted by callgrind in one run.

    bench/instructions.py [--build build] [--only curve,paint,monitor]

Runs, side by side, each under `valgrind --tool=callgrind --collect-atstart=no` in a temporary
folder of its own:
  - bench_graph_curve 1: the curve reduction per case, ours against QCustomPlot's and the
    least-work floor;
  - bench_graph_paint 1 with the full repaints (an axis change) of both scenes, against the
    same-picture QPainter floor, QCustomPlot's replot and the least-work floor;
  - bench_monitorwin 1: the monitoring pass with its repaint against its floor, and the pass at
    device pixel ratio 2 against ratio 1.
The benchmarks count only their timed loops and dump each on its own, named after the measure
and its number of iterations; this prints the instructions of one iteration and the ratios.
Instruction counts do not depend on the machine's load, only on the build (its type is printed
from the build folder's cache). Build first:

    cmake --build build --target bench_graph_curve bench_graph_paint bench_monitorwin
"""

import argparse
import glob
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
NAME = re.compile(r"^desc: Trigger: Client Request: (.+) x(\d+)$")
PAINT_MEASURES = [m + k for k in ("120", "200")
                  for m in ("full", "same_full", "qcp_full", "floor_full")]


def start(program, arguments, work):
    """Starts program under callgrind in folder work."""
    command = ["valgrind", "--tool=callgrind", "--collect-atstart=no",
               "--callgrind-out-file=" + os.path.join(work, "callgrind.out.%p"), program]
    env = dict(os.environ, QT_QPA_PLATFORM=os.environ.get("QT_QPA_PLATFORM", "offscreen"))
    return subprocess.Popen(command + arguments, cwd=work, env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)


def counts(work):
    """Instructions of one iteration per dumped name, in the order dumped."""
    found = {}
    dumps = glob.glob(os.path.join(work, "callgrind.out.*"))
    dumps.sort(key=lambda path: int(path.rsplit(".", 1)[1]) if path.count(".") > 1 else 0)
    for path in dumps:
        name = total = None
        with open(path, errors="replace") as f:
            for line in f:
                match = NAME.match(line.rstrip("\n"))
                if match:
                    name = match.groups()
                elif line.startswith("summary:") or line.startswith("totals:"):
                    total = int(line.split()[1])
        if name is not None and total is not None:
            found[name[0]] = total / int(name[1])
    return found


def ratio(a, b):
    return "%.3f" % (a / b) if a and b else "-"


def number(v):
    return "%.0f" % v if v else "-"


def print_curve(found):
    cases = []
    for name in found:
        side, case = name.split(" ", 1)
        if case not in cases:
            cases.append(case)
    print("Curve reduction (bench_graph_curve): instructions of one reduction")
    print("%-24s %12s %12s %12s %8s %8s" % ("case", "ours", "QCustomPlot", "floor", "/ QCP",
                                            "/ floor"))
    for case in cases:
        ours, qcp, floor = (found.get(side + " " + case) for side in ("ours", "qcp", "floor"))
        print("%-24s %12s %12s %12s %8s %8s" % (case, number(ours), number(qcp), number(floor),
                                                ratio(ours, qcp), ratio(ours, floor)))


def print_paint(found):
    print("Full repaint of 32 graphs, an axis change (bench_graph_paint): instructions of one")
    print("%-6s %12s %12s %12s %12s %8s %8s %8s" % (
        "scene", "ours", "same floor", "QCustomPlot", "least floor", "/ same", "/ QCP",
        "/ least"))
    for k in ("120", "200"):
        ours, same, qcp, least = (found.get(m + k)
                                  for m in ("full", "same_full", "qcp_full", "floor_full"))
        print("%-6s %12s %12s %12s %12s %8s %8s %8s" % (
            "x" + k, number(ours), number(same), number(qcp), number(least), ratio(ours, same),
            ratio(ours, qcp), ratio(ours, least)))


def print_monitor(found):
    print("Monitor window, 32 rows (bench_monitorwin): instructions of one")
    for name in found:
        print("  %-20s %14s" % (name, number(found[name])))
    print("  pass + repaint / floor:             %s" % ratio(found.get("pass_paint"),
                                                            found.get("floor")))
    print("  pass + repaint, ratio 2 / ratio 1:  %s" % ratio(found.get("pass_paint_ratio2"),
                                                            found.get("pass_paint")))


def build_type(build):
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            for line in f:
                if line.startswith("CMAKE_BUILD_TYPE:"):
                    return line.split("=", 1)[1].strip() or "(none)"
    except OSError:
        pass
    return "(unknown)"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(SOURCE, "build"))
    parser.add_argument("--only", default="curve,paint,monitor",
                        help="which of curve, paint and monitor to run (comma-separated)")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    runs = {
        "curve": (os.path.join(build, "bench", "graph", "bench_graph_curve"), ["1"], print_curve),
        "paint": (os.path.join(build, "bench", "graph", "bench_graph_paint"),
                  ["1", ",".join(PAINT_MEASURES)], print_paint),
        "monitor": (os.path.join(build, "bench", "monitor", "bench_monitorwin"), ["1"],
                    print_monitor),
    }
    picked = [name for name in args.only.split(",") if name]
    for name in picked:
        if name not in runs:
            sys.exit("unknown benchmark: " + name)
        if not os.access(runs[name][0], os.X_OK):
            sys.exit("not built: " + runs[name][0])
    print("instructions counted by callgrind (they do not depend on the load); build type %s, %s"
          % (build_type(build), build))
    with tempfile.TemporaryDirectory(prefix="qz800instr-") as work:
        started = {}
        for name in picked:
            folder = os.path.join(work, name)
            os.mkdir(folder)
            started[name] = (start(runs[name][0], runs[name][1], folder), folder)
        failed = False
        for name in picked:
            process, folder = started[name]
            if process.wait() != 0:
                print("%s: the benchmark ended with status %d" % (name, process.returncode))
                failed = True
                continue
            found = counts(folder)
            if not found:
                print("%s: no counts (is it built with the valgrind headers?)" % name)
                failed = True
                continue
            print()
            runs[name][2](found)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
