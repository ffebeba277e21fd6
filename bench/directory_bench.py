#!/usr/bin/python3
"""qorpcx info on long DCX directories, with Pillow's page count beside it.

Builds its own fixtures:
  beyond   a 128 KB DCX whose directory fills it with 32,000 entries, all
           pointing past the file's end (every page fails, and says where
           the file ends)
  N pages  DCX files of N small real pages (16 x 4, 1 bit, 136 bytes each)
           behind a directory of N + 1 slots, for each N of --pages
Then the best of --runs runs of `qorpcx info FILE` (output to /dev/null),
as a whole and per page, and Pillow's Image.open(FILE).n_frames with its
time. Give --qorpcx several times to set builds side by side.

usage: directory_bench.py [--qorpcx [LABEL=]PATH]... [--runs N] [--pages N,N] [--dir DIR]
"""
import argparse
import os
import subprocess
import tempfile
import time

from PIL import Image

from fixtures import beyond_dcx, small_pages_dcx


def best_of(runs, args):
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def pillow_frames(path):
    start = time.perf_counter()
    try:
        with Image.open(path) as im:
            frames = str(im.n_frames)
    except Exception as e:  # Pillow's refusal is a figure too
        frames = type(e).__name__
    return frames, time.perf_counter() - start


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--qorpcx", action="append",
                    help="a qorpcx program, LABEL=PATH to name it in the table (default build/release/bin/qorpcx)")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--pages", default="1000,10000")
    ap.add_argument("--dir", default=os.path.join(tempfile.gettempdir(), "qorpcx-directory-bench"))
    args = ap.parse_args()
    programs = []
    for given in args.qorpcx or ["build/release/bin/qorpcx"]:
        label, _, path = given.rpartition("=")
        programs.append((label or path, os.path.abspath(path)))
    os.makedirs(args.dir, exist_ok=True)

    fixtures = []
    path = os.path.join(args.dir, "beyond.dcx")
    beyond_dcx(path)
    fixtures.append(("32,000 entries past the end of 128 KB", path, 32000))
    for n in (int(s) for s in args.pages.split(",")):
        path = os.path.join(args.dir, "pages%d.dcx" % n)
        small_pages_dcx(path, n)
        fixtures.append(("%d pages" % n, path, n))

    print("| document | program | qorpcx info | per page | Pillow n_frames |")
    print("|---|---|---|---|---|")
    for name, path, pages in fixtures:
        frames, pillow = pillow_frames(path)
        for label, program in programs:
            seconds = best_of(args.runs, [program, "info", path])
            print("| %s | %s | %.3f s | %.1f us | %s (%.4f s) |"
                  % (name, label, seconds, seconds / pages * 1e6, frames, pillow))


if __name__ == "__main__":
    main()
