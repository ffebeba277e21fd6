#!/usr/bin/python3
"""qorpcx batch killed at random moments and resumed, at full size.

    batch_kills.py QORPCX [--files 10000] [--kills 200] [--jobs N] [--seed N]

The kill loop of the tests (tests/app/batch_kills.py, which ctest runs with
1000 files and 20 kills) over 10,000 documents and 200 kills, on all cores
by default; prints its counts, which go into bench/batch_figures.md.
"""
import argparse
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("qorpcx")
    ap.add_argument("--files", type=int, default=10000)
    ap.add_argument("--kills", type=int, default=200)
    ap.add_argument("--jobs", type=int, default=os.cpu_count())
    ap.add_argument("--seed", type=int)
    args = ap.parse_args()
    command = [sys.executable, "-B", os.path.join(HERE, "..", "tests", "app", "batch_kills.py"), "--qorpcx",
               args.qorpcx, "--files", str(args.files), "--kills", str(args.kills), "--jobs", str(args.jobs)]
    if args.seed is not None:
        command += ["--seed", str(args.seed)]
    return subprocess.run(command).returncode


if __name__ == "__main__":
    sys.exit(main())
