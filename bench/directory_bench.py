#!/usr/bin/python3
"""qorpcx info on long DCX directories, with Pillow's page count beside it.

Builds its own fixtures:
  beyond   a 128 KB DCX whose directory fills it with 32,000 entries, all
           pointing past the file's end (every page fails, and says where
           the file ends)
  N pages  DCX files of N small real pages (16 x 4, 1 bit, 136 bytes each)
           behind a directory of N + 1 slots, for each N of --pages, and one
           of a single page, whose time is the process's start
Then, for each, the best of --runs runs of `qorpcx info FILE` (output to
/dev/null) and of a whole Pillow process counting the pages
(/usr/bin/python3 -c '...Image.open(FILE).n_frames'), side by side, with
qorpcx's time per page past its start. With valgrind, also the
instructions `qorpcx info` executes per page past its start (callgrind),
which a loaded machine does not blur. Give --qorpcx several times to set
builds side by side.

The targets, checked for the first --qorpcx: the cost of a page is the same
from 10 pages to the largest N (instructions per page within 25% of each
other; where valgrind is missing, time per page from 1000 pages on), and at the largest N
`qorpcx info` takes no longer than Pillow's whole process. Status 1 when a
target is missed.

usage: directory_bench.py [--qorpcx [LABEL=]PATH]... [--runs N] [--pages N,N] [--dir DIR] [--no-instructions]
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fax_tiff_pdf_bench import report  # noqa: E402
from fixtures import beyond_dcx, small_pages_dcx  # noqa: E402

PILLOW = "/usr/bin/python3"
PILLOW_COUNT = "import sys\nfrom PIL import Image\nwith Image.open(sys.argv[1]) as im:\n    print(im.n_frames)\n"
VALGRIND = "/usr/bin/valgrind"
# Instructions per page may differ by this factor between sizes and still
# count as the same.
FLAT = 1.25



def best_of(runs, args):
    best = None
    out = None
    for _ in range(runs):
        start = time.perf_counter()
        done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
        out = done
    return best, out


def pillow_count(runs, path):
    """Pillow's page count and the best time of a whole process giving it."""
    seconds, done = best_of(runs, [PILLOW, "-c", PILLOW_COUNT, path])
    text = done.stdout.decode().strip()
    return (text if done.returncode == 0 and text else "refused"), seconds


def instructions(program, path):
    """What callgrind counts for `qorpcx info FILE`, or None."""
    done = subprocess.run([VALGRIND, "--tool=callgrind", "--callgrind-out-file=/dev/null", program, "info", path],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    m = re.search(rb"Collected : (\d+)", done.stderr)
    return int(m.group(1)) if m else None


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--qorpcx", action="append",
                    help="a qorpcx program, LABEL=PATH to name it in the table (default build/release/bin/qorpcx)")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--pages", default="10,100,1000,10000")
    ap.add_argument("--dir", default=os.path.join(tempfile.gettempdir(), "qorpcx-directory-bench"))
    ap.add_argument("--no-instructions", action="store_true", help="do not count instructions with valgrind")
    args = ap.parse_args()
    programs = []
    for given in args.qorpcx or ["build/release/bin/qorpcx"]:
        label, _, path = given.rpartition("=")
        programs.append((label or path, os.path.abspath(path)))
    counting = not args.no_instructions and shutil.which(VALGRIND) is not None
    os.makedirs(args.dir, exist_ok=True)

    sizes = sorted(int(s) for s in args.pages.split(","))
    start_path = os.path.join(args.dir, "pages1.dcx")
    small_pages_dcx(start_path, 1)
    fixtures = []
    path = os.path.join(args.dir, "beyond.dcx")
    beyond_dcx(path)
    fixtures.append(("32,000 entries past the end of 128 KB", path, 32000, False))
    for n in sizes:
        path = os.path.join(args.dir, "pages%d.dcx" % n)
        small_pages_dcx(path, n)
        fixtures.append(("%d pages" % n, path, n, True))

    starts = {}
    for label, program in programs:
        seconds, _ = best_of(args.runs, [program, "info", start_path])
        starts[label] = (seconds, instructions(program, start_path) if counting else None)
    print("Process start (`qorpcx info` of one page): "
          + ", ".join("%s %.1f ms" % (label, starts[label][0] * 1e3) for label, _ in programs))
    print()
    print("| document | program | qorpcx info | per page past the start | instructions per page | Pillow process | Pillow n_frames |")
    print("|---|---|---|---|---|---|---|")
    figures = {}
    for name, path, pages, real in fixtures:
        frames, pillow = pillow_count(args.runs, path)
        for label, program in programs:
            seconds, _ = best_of(args.runs, [program, "info", path])
            start_seconds, start_count = starts[label]
            # Below a millisecond past the start the time says nothing on a
            # machine shared with other work.
            per_page = None
            if not real:
                per_page = seconds / pages
            elif seconds - start_seconds >= 1e-3:
                per_page = (seconds - start_seconds) / (pages - 1)
            count = instructions(program, path) if counting else None
            per_page_count = None
            if count is not None and start_count is not None:
                per_page_count = (count - start_count) / max(pages - 1, 1) if real else count / pages
            figures[label, pages, real] = (seconds, per_page, per_page_count, pillow)
            print("| %s | %s | %.1f ms | %s | %s | %.1f ms | %s |"
                  % (name, label, seconds * 1e3, "%.2f µs" % (per_page * 1e6) if per_page is not None else "-",
                     "%.0f" % per_page_count if per_page_count is not None else "-", pillow * 1e3, frames))
    print()

    label = programs[0][0]
    rows = [figures[label, n, True] for n in sizes]
    checks = []
    if counting and all(r[2] is not None for r in rows):
        costs = [r[2] for r in rows]
        what, spread = "instructions", max(costs) / min(costs)
        shown = ", ".join("%.0f" % c for c in costs)
        measured = sizes
    else:
        # Without valgrind only the sizes whose time rises well above the
        # noise of a process start.
        kept = [(n, r[1]) for n, r in zip(sizes, rows) if n >= 1000 and r[1] is not None]
        measured = [n for n, _ in kept]
        costs = [c for _, c in kept]
        what = "time"
        spread = max(costs) / min(costs) if costs and min(costs) > 0 else float("inf")
        shown = ", ".join("%.2f µs" % (c * 1e6) for c in costs)
    checks.append(("%s: %s per page at %s pages: %s (largest / smallest %.2f, at most %.2f)"
                   % (label, what, ", ".join(str(n) for n in measured), shown, spread, FLAT), spread <= FLAT))
    seconds, _, _, pillow = rows[-1]
    checks.append(("%s: qorpcx info of %d pages %.1f ms, Pillow's whole process %.1f ms (at most)"
                   % (label, sizes[-1], seconds * 1e3, pillow * 1e3), seconds <= pillow))
    return report(checks)


if __name__ == "__main__":
    sys.exit(main())
