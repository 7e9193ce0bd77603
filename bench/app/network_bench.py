#!/usr/bin/python3
"""The whole program against the simulator, on generated networks of growing size.

    bench/app/network_bench.py [--build build] [--sizes 10,100,500,1000] [--passes 3]

For each size, in a temporary home of its own (nothing of the user's is read or changed), the
script writes a network of that many remote units (make_network.py: groups of 50), its settings
file (monitoring every 10 s, warning monitoring on, no mail), starts qz800sim on it and the
program offscreen with its monitor windows shown (the run of limited length of app/demo.h), and
measures:
  - start: seconds from starting the program to its main window, and the processor time it
    took to get there (all its threads; the median of the starts alone);
  - RSS: the program's resident memory, MB, with its monitor windows shown, after its last pass;
  - CPU per unit: the processor time the program spends inside a monitoring pass and the
    repaint of the windows it changed (all its threads, as the program reports it), per remote
    unit, milliseconds; the median over the passes after the first (the first lays out and
    draws every window for the first time).
Then it prints every figure and its ratio to the 10-unit network of the same run (the smallest
size given), and for the memory the difference from it. Build first:

    cmake --build build --target Qz800forWin qz800sim qz800settings
"""

import argparse
import os
import re
import select
import shlex
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
KEY1 = "Qz800BenchKey1"
KEY2 = "BenchKeyTwo"
PASS_LINE = re.compile(r"^monitoring pass (\d+): (\d+) units, ([\d.]+) ms, processor ([\d.]+) ms"
                       r" \(user ([\d.]+), system ([\d.]+)\)")


def settings_xml(plain_path, out_path):
    """The settings of the simulator's base unit with monitoring every 10 s and warning
    monitoring on (so that passes run), written as plain XML."""
    data = open(plain_path, "rb").read()
    head = data[:200].decode("ascii", "replace")
    encoding = "cp932" if re.search(r'encoding="(Shift_JIS|shift_jis)"', head) else "utf-8"
    text = re.sub(r"^\s*<\?xml[^>]*\?>", "", data.decode(encoding))
    root = ET.fromstring(text)
    for section, values in {"QZ800Prm": {"MonitorInterval": "10"},
                            "WARP": {"ENABLE": "1", "ROUTE": "0"}}.items():
        element = root.find(section)
        if element is None:
            element = ET.SubElement(root, section)
        for key, value in values.items():
            child = element.find(key)
            if child is None:
                child = ET.SubElement(element, key)
            child.text = value
    body = '<?xml version="1.0" encoding="UTF-8"?>\n' + ET.tostring(root, encoding="unicode")
    with open(out_path, "wb") as f:
        f.write(body.encode("utf-8"))


def rss_mb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return float("nan")


class Lines:
    """Lines of a process's standard output, each with the time it arrived."""

    def __init__(self, process):
        self.process = process
        self.buffer = b""

    def next(self, deadline):
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                return None, None
            ready, _, _ = select.select([self.process.stdout], [], [], left)
            if not ready:
                continue
            chunk = os.read(self.process.stdout.fileno(), 65536)
            if not chunk:
                return None, None
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode("utf-8", "replace"), time.monotonic()


def cpu_seconds(pid):
    """Processor time of a process so far (all its threads, user and system), seconds."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / float(os.sysconf("SC_CLK_TCK"))


START_CPU = []


def start_once(program_path, env, timeout):
    """Seconds from starting the program to its main window; the program is ended then. The
    processor time it took to get there goes to START_CPU."""
    started = time.monotonic()
    program = subprocess.Popen([program_path], env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL)
    try:
        lines = Lines(program)
        while True:
            line, at = lines.next(started + timeout)
            if line is None:
                raise RuntimeError("the program ended or took too long to start")
            if line.startswith("main window"):
                START_CPU.append(cpu_seconds(program.pid))
                return at - started
    finally:
        program.send_signal(signal.SIGTERM)
        try:
            program.wait(60)
        except subprocess.TimeoutExpired:
            program.kill()
            program.wait()


def measure(build, units, passes, timeout, wrap=(), perf_out=None, verbose=False, starts=3,
            rss_every_pass=False, minutes=None):
    """The figures of one network. With rss_every_pass the result also holds "samples": the
    program's RSS after every pass, with the seconds since the first pass ended. With minutes,
    the run ends after the first pass ending that many minutes after the first one (and after at
    least `passes` passes)."""
    work = tempfile.mkdtemp(prefix="qz800bench-")
    sim = program = recorder = None
    try:
        home = os.path.join(work, "home")
        env = dict(os.environ)
        env.update({
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_DATA_HOME": os.path.join(home, ".local/share"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "XDG_RUNTIME_DIR": os.path.join(work, "run"),
            "TMPDIR": os.path.join(work, "tmp"),
            "QT_QPA_PLATFORM": "offscreen",
            "TZ": "Asia/Tokyo",
        })
        for name in ("QZ800_USB_DIR", "QZ800_COM_DIR"):
            env.pop(name, None)
        for folder in (home, env["XDG_RUNTIME_DIR"], env["TMPDIR"]):
            os.makedirs(folder, mode=0o700, exist_ok=True)
        bin_dir = os.path.join(build, "bin")
        network = os.path.join(work, "network.txt")
        with open(network, "w") as f:
            subprocess.run([sys.executable, os.path.join(HERE, "make_network.py"), str(units)],
                           stdout=f, check=True)
        profile_dir = os.path.join(env["XDG_CONFIG_HOME"], "QUORVEL CORPORATION")
        os.makedirs(profile_dir)
        with open(os.path.join(profile_dir, "QZ-800C for Windows.conf"), "w") as f:
            f.write("[Settings]\ndecode_key1=%s\ndecode_key2=%s\n" % (KEY1, KEY2))
        settings_dir = os.path.join(home, "Documents/Quorvel Corp/QZ-800C for Windows/Settings")
        os.makedirs(settings_dir)
        plain = os.path.join(work, "plain.xml")
        subprocess.run([os.path.join(bin_dir, "qz800sim"), network, "--write-settings",
                        os.path.join(work, "sim.xml"), "--plain"], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        settings_xml(os.path.join(work, "sim.xml"), plain)
        subprocess.run([os.path.join(bin_dir, "qz800settings"), "encipher", plain,
                        os.path.join(settings_dir, "BaseUnit.dat"), "--key1", KEY1, "--key2",
                        KEY2], env=env, check=True, stdout=subprocess.DEVNULL)

        sim = subprocess.Popen([os.path.join(bin_dir, "qz800sim"), network, "--usb-dir",
                                os.path.join(env["XDG_RUNTIME_DIR"], "qz800-usb"), "--quiet"],
                               env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        sim_lines = Lines(sim)
        deadline = time.monotonic() + 60
        while True:
            line, _ = sim_lines.next(deadline)
            if line is None:
                raise RuntimeError("the simulator did not start")
            if line == "ready":
                break

        env_program = dict(env, QZ800_DEMO_SECONDS="100000", QZ800_DEMO_SHOW_MONITORS="1")
        # Starts alone first (the first one also makes the tree file and the unit folders).
        del START_CPU[:]
        start_times = [start_once(os.path.join(bin_dir, "Qz800forWin"), env_program, timeout)
                       for _ in range(starts)]
        start_cpu = list(START_CPU)
        started = time.monotonic()
        program = subprocess.Popen(list(wrap) + [os.path.join(bin_dir, "Qz800forWin")],
                                   env=env_program,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        lines = Lines(program)
        deadline = started + timeout
        start_s = None
        cpu = []
        rss = None
        samples = []
        first_end = None
        while True:
            line, at = lines.next(deadline)
            if line is None:
                raise RuntimeError("%d units: the program ended or took too long" % units)
            if start_s is None and line.startswith("main window"):
                start_s = at - started
                start_times.append(start_s)
            match = PASS_LINE.match(line)
            if not match:
                continue
            number, counted, took, processor, user, system = match.groups()
            if verbose:
                print("  pass %s: %s ms, processor %s ms (user %s, system %s)"
                      % (number, took, processor, user, system), flush=True)
            if int(counted) != units:
                raise RuntimeError("%d units: the tree holds %s" % (units, counted))
            if int(number) > 1:
                cpu.append(float(processor) / units)
            if perf_out and int(number) == 1:
                command = (["strace", "-f", "-c", "-o", perf_out[len("strace:"):], "-p", str(program.pid)]
                           if perf_out.startswith("strace:") else
                           ["perf", "record", "-F", "4000", "-g", "-o", perf_out, "-p", str(program.pid)])
                recorder = subprocess.Popen(command,
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if first_end is None:
                first_end = at
            if rss_every_pass:
                samples.append((int(number), at - first_end, rss_mb(program.pid)))
            enough = int(number) >= passes
            if minutes is not None:
                enough = enough and at - first_end >= minutes * 60
                deadline = max(deadline, time.monotonic() + timeout)
            if enough:
                rss = rss_mb(program.pid)
                break
        return {"start": statistics.median(start_times), "starts": start_times,
                "start_cpu": statistics.median(start_cpu) if start_cpu else float("nan"),
                "rss": rss,
                "cpu": statistics.median(cpu), "passes": cpu, "samples": samples}
    finally:
        if recorder is not None:
            recorder.send_signal(signal.SIGINT)
            recorder.wait(60)
        if program is not None and program.poll() is None:
            program.send_signal(signal.SIGTERM)
            try:
                program.wait(30)
            except subprocess.TimeoutExpired:
                program.kill()
                program.wait()
        if sim is not None and sim.poll() is None:
            try:
                sim.stdin.write(b"quit\n")
                sim.stdin.flush()
                sim.wait(10)
            except (BrokenPipeError, subprocess.TimeoutExpired):
                sim.kill()
                sim.wait()
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(SOURCE, "build"))
    parser.add_argument("--sizes", default="10,100,500,1000")
    parser.add_argument("--passes", type=int, default=3,
                        help="monitoring passes per network (the first is not counted)")
    parser.add_argument("--timeout", type=int, default=600, help="seconds per network")
    parser.add_argument("--starts", type=int, default=3,
                        help="starts alone before the measured run (the start time printed is "
                             "the median of them all)")
    parser.add_argument("--verbose", action="store_true", help="a line for every pass")
    parser.add_argument("--profile-passes", metavar="FILE",
                        help="perf record the program from the end of its first pass to the end "
                             "of its last into FILE (a build with frame pointers shows more)")
    parser.add_argument("--wrap", default="",
                        help="a command the program is started under, for a profile: "
                             "\"perf record -g -o /tmp/qz.data\" (its figures are then off)")
    args = parser.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]
    results = {}
    for units in sizes:
        results[units] = measure(os.path.abspath(args.build), units, max(args.passes, 2),
                                 args.timeout, shlex.split(args.wrap), args.profile_passes,
                                 args.verbose, max(args.starts, 0))
        r = results[units]
        print("%5d units: start %.3f s (%s), start CPU %.3f s, RSS %.1f MB, CPU per unit in a "
              "pass %.4f ms (passes %s)"
              % (units, r["start"], ", ".join("%.3f" % s for s in r["starts"]), r["start_cpu"],
                 r["rss"], r["cpu"], ", ".join("%.4f" % c for c in r["passes"])), flush=True)
    base = results[sizes[0]]
    print("\nRatios to the %d-unit network of this run:" % sizes[0])
    print("  units   start   start CPU   RSS (+MB)          CPU per unit   ms per unit")
    for units in sizes:
        r = results[units]
        print("  %5d   %5.2f   %5.2f       %5.2f (%+7.1f)   %5.2f          %.4f"
              % (units, r["start"] / base["start"], r["start_cpu"] / base["start_cpu"],
                 r["rss"] / base["rss"], r["rss"] - base["rss"], r["cpu"] / base["cpu"],
                 r["cpu"]))


if __name__ == "__main__":
    main()
