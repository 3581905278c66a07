#!/usr/bin/env python3
"""Runs two commands in turn (A B A B ...) and prints each one's median wall
time, CPU time (user + system) and peak memory, and the ratios A / B. Each
run goes through bench/measure_run.cpp, which starts the command from an
argument vector (no shell) and reports the kernel's own accounting of it.

    paired_run.py --measure PATH [--runs N] [--warmup N] --a 'CMD A' --b 'CMD B' [--name-a A] [--name-b B]
"""
import argparse
import shlex
import statistics
import subprocess
import sys


def run_once(measure, argv):
    """Wall seconds, CPU seconds and peak resident KiB of one run."""
    line = subprocess.run([measure] + argv, check=True, stdout=subprocess.PIPE, text=True).stdout.split()
    wall, cpu, peak, code = float(line[0]), float(line[1]), int(line[2]), int(line[3])
    if code != 0:
        raise SystemExit("%s exited with %d" % (shlex.join(argv), code))
    return wall, cpu, peak


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--measure", required=True, help="the measure_run helper")
    parser.add_argument("--runs", type=int, default=30)
    parser.add_argument("--warmup", type=int, default=2)
    parser.add_argument("--a", required=True)
    parser.add_argument("--b", required=True)
    parser.add_argument("--name-a", default="A")
    parser.add_argument("--name-b", default="B")
    args = parser.parse_args()
    commands = [(args.name_a, shlex.split(args.a)), (args.name_b, shlex.split(args.b))]

    results = {name: [] for name, _ in commands}
    for i in range(args.warmup + args.runs):
        for name, argv in commands:
            figures = run_once(args.measure, argv)
            if i >= args.warmup:
                results[name].append(figures)

    def median(name, column):
        return statistics.median(r[column] for r in results[name])

    print("%d runs each, alternating, medians:" % args.runs)
    print("%-10s %10s %10s %12s" % ("", "wall ms", "CPU ms", "peak MB"))
    for name, _ in commands:
        print("%-10s %10.1f %10.2f %12.2f" % (name, median(name, 0) * 1e3, median(name, 1) * 1e3,
                                             median(name, 2) / 1024.0))
    a, b = args.name_a, args.name_b
    print("%-10s %10.2f %10.2f %12.2f" % ("%s/%s" % (a, b), median(a, 0) / median(b, 0),
                                         median(a, 1) / max(median(b, 1), 1e-9), median(a, 2) / median(b, 2)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
