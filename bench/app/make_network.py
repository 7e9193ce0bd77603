#!/usr/bin/python3
"""Writes a simulator scenario (sim/scenario.h) of a network of UNITS remote units.

    make_network.py UNITS [--per-group N] > network.txt

One base unit on USB; the units in groups of N (default 50, the last group holds the rest), each
group on its own radio channel and identifier, every unit on the base unit's route. The units
alternate between the two-channel temperature/humidity model (QZ-826) and the one-channel
temperature model (QZ-821), with current values that differ from unit to unit; one unit in a
hundred reports a low battery.
"""

import argparse
import sys

QZ826 = 0x5E  # model codes: bits 17-23 of the serial
QZ821 = 0x5C


def scenario(units, per_group):
    lines = [
        "# %d remote units in groups of at most %d (bench/app/make_network.py)" % (units, per_group),
        "[base]",
        "serial = 009A0001",
        "role = base",
        "",
    ]
    groups = (units + per_group - 1) // per_group
    for g in range(groups):
        lines += [
            "[group]",
            "name = G%03d" % (g + 1),
            "ch = %d" % (g % 14 + 1),
            "id = %016X" % (0x0100000000000000 + g + 1),
            "",
        ]
    for u in range(units):
        g, number = divmod(u, per_group)
        model = QZ826 if u % 2 == 0 else QZ821
        serial = (model << 17) | (u + 1)
        kinds = "13, 208" if model == QZ826 else "13, 0"
        humidity = 1400 + (u * 37) % 400 if model == QZ826 else 0xEEEE
        lines += [
            "[unit]",
            "group = G%03d" % (g + 1),
            "serial = %08X" % serial,
            "number = %d" % (number + 1),
            "route = 0",
            "name = U%04d" % (u + 1),
            "kinds = %s" % kinds,
            "current = %d, %d" % (1100 + (u * 13) % 300, humidity),
            "battery = %d" % (6 if u % 100 == 99 else 1),
            "",
        ]
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("units", type=int)
    parser.add_argument("--per-group", type=int, default=50)
    args = parser.parse_args()
    if args.units < 1 or not 1 <= args.per_group <= 254:
        sys.exit("make_network.py: at least one unit, and 1 to 254 units per group")
    sys.stdout.write(scenario(args.units, args.per_group))


if __name__ == "__main__":
    main()
