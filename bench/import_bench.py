#!/usr/bin/env python3
"""Import speed and memory of qorpcx beside Pillow and ImageMagick, and the
speed of a lossless page copy beside copying the bytes.

    python3 bench/import_bench.py [--build build/release] [--dir DIR] [--out DIR] [--runs 3] [--new-dcx-only]

Makes its own fixtures in DIR (kept there, made again only when missing):
  palette.png  6000 x 6000, 8-bit palette, photo-like indices
  photo.ppm    6000 x 6000, 24-bit, gradients and noise
  gray.pgm     6000 x 6000, 8-bit gray
  fax.pbm      16000 x 16000, 1 bit, text-like lines of dark marks
  fax.png      the same as a 1-bit PNG
  fax150.dcx   150 A4 fax pages (1728 x 2292, 1 bit), written by qorpcx

For each image it times, in one run and side by side, `qorpcx import IMAGE
-o OUT.pcx` on one core (taskset -c 0) and on all cores, Pillow's
Image.open(IMAGE).save(OUT.pcx) in one Python process (the time of the
open and the save only, not of starting Python), and /usr/bin/convert
IMAGE OUT.pcx; the best of --runs, with each program's peak resident
memory (through /usr/bin/time). Outputs go to --out: on a tmpfs the
disk's flushes, which qorpcx makes for every file it writes and Pillow
does not, are left out. Then `qorpcx import fax150.dcx -o copy.dcx` (every page copied as
coded) against dd copying the file's bytes (both flush the copy to the
disk at the end).

Then new DCX documents of many pages, as the document builder writes them
for both front ends: `qorpcx import PAGES... -o OUT.dcx` beside the pixel
library writing the same pages (bin/qor_library_write: qorpcx_create,
qorpcx_write_page of each PBM's packed bits, qorpcx_close), both on one
core, outputs on the disk and flushed by both: 1000 A4 fax pages
(fax-page00.pbm to fax-page19.pbm over and over), 1000 small pages
(small.pbm, 64 x 32), and the peak memory of both at 1, 1024, 1025 and
10,000 small pages. --new-dcx-only runs this part alone.

Figures mean something only with an optimised build (CMAKE_BUILD_TYPE
Release) on a quiet machine.
"""

import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

from fixtures import dense_marks, fax_dcx, photo_gray

PYTHON = "/usr/bin/python3"
CONVERT = "/usr/bin/convert"

PILLOW_SAVE = r"""
import sys, time
from PIL import Image
Image.MAX_IMAGE_PIXELS = None
t = time.perf_counter()
Image.open(sys.argv[1]).save(sys.argv[2])
print(time.perf_counter() - t)
"""


def measured(cmd, cores=None, fatal=True):
    """Seconds and peak RSS (MiB, as /usr/bin/time reports it) of one run;
    None for a run that failed, unless `fatal`."""
    if cores == 1:
        cmd = ["taskset", "-c", "0"] + cmd
    cmd = ["/usr/bin/time", "-f", "maxrss %M"] + cmd
    start = time.perf_counter()
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    err = p.stderr.decode(errors="replace")
    if p.returncode != 0:
        if not fatal:
            return None
        sys.exit("failed: %s\n%s" % (" ".join(cmd), err))
    kib = int(err.strip().splitlines()[-1].split()[-1])
    return elapsed, kib / 1024.0, p.stdout.decode()


def best(runs, cmd, cores=None, inner=False, fatal=True):
    """The best of `runs`: (seconds, MiB), None when a run failed and not
    `fatal`. With `inner` the program prints its own time."""
    results = []
    for _ in range(runs):
        result = measured(cmd, cores, fatal)
        if result is None:
            return None
        seconds, mib, out = result
        if inner:
            seconds = float(out.strip().splitlines()[-1])
        results.append((seconds, mib))
    return min(results)


def make_fixtures(d, qorpcx):
    from PIL import Image, ImageDraw, ImageFilter

    Image.MAX_IMAGE_PIXELS = None
    rng = random.Random(12)
    side = 6000

    if not os.path.exists(os.path.join(d, "photo.ppm")):
        bands = [photo_gray(side, i) for i in range(3)]
        bands[1] = bands[1].transpose(Image.Transpose.ROTATE_90)
        bands[2] = bands[2].transpose(Image.Transpose.FLIP_LEFT_RIGHT)
        Image.merge("RGB", bands).save(os.path.join(d, "photo.ppm"))
    if not os.path.exists(os.path.join(d, "gray.pgm")):
        photo_gray(side, 5).save(os.path.join(d, "gray.pgm"))
    if not os.path.exists(os.path.join(d, "palette.png")):
        # Indices that change the way a quantised photo's do: smooth areas
        # with some noise, through a palette of 256 colours.
        g = photo_gray(side, 3).filter(ImageFilter.BoxBlur(2))
        p = Image.frombytes("P", g.size, g.tobytes())
        p.putpalette([rng.randrange(256) for _ in range(768)])
        p.save(os.path.join(d, "palette.png"))

    for i in range(20):
        name = os.path.join(d, "fax-page%02d.pbm" % i)
        if not os.path.exists(name):
            dense_marks(1728, 2292, 300 + i).save(name)
    if not os.path.exists(os.path.join(d, "small.pbm")):
        small = Image.new("1", (64, 32), 1)
        ImageDraw.Draw(small).rectangle([8, 8, 40, 20], fill=0)
        small.save(os.path.join(d, "small.pbm"))
    if not os.path.exists(os.path.join(d, "fax.pbm")):
        fax = dense_marks(16000, 16000, 7)
        fax.save(os.path.join(d, "fax.pbm"))
        fax.save(os.path.join(d, "fax.png"))
    fax_dcx(qorpcx, os.path.join(d, "fax150.dcx"), 150, lambda n: dense_marks(1728, 2292, 100 + n), "page%03d.pbm")


def new_dcx(args, d, qorpcx, outdir):
    """qorpcx import against the pixel library, writing the same new DCX."""
    library = os.path.abspath(os.path.join(args.build, "bin", "qor_library_write"))
    out = os.path.join(outdir, "new.dcx")
    fax = [os.path.join(d, "fax-page%02d.pbm" % (i % 20)) for i in range(1000)]
    small = os.path.join(d, "small.pbm")

    def both(pages):
        q = best(args.runs, [qorpcx, "import"] + pages + ["-o", out], cores=1)
        lib = best(args.runs, [library, out] + pages, cores=1)
        return q, lib

    print("\nnew DCX, one core, on the disk and flushed: seconds (best of %d) and peak memory" % args.runs)
    print("%-28s %16s %16s %9s" % ("pages", "qorpcx import", "library", "import/lib"))
    for label, pages in [("1000 A4 fax pages (PBM)", fax), ("1000 small pages (64 x 32)", [small] * 1000)]:
        q, lib = both(pages)
        target = "  (aims: <= 1.5x and <= 0.6 s)" if "fax" in label else "  (aim: within 1.5x)"
        print("%-28s %6.3f s %4.0f MB %6.3f s %4.0f MB %8.2fx%s" % (label, q[0], q[1], lib[0], lib[1], q[0] / lib[0],
                                                                  target))
    print("\npeak memory by page count (small pages)")
    print("%-8s %16s %16s" % ("pages", "qorpcx import", "library"))
    for n in [1, 1024, 1025, 10000]:
        q, lib = both([small] * n)
        print("%-8d %6.3f s %4.1f MB %6.3f s %4.1f MB" % (n, q[0], q[1], lib[0], lib[1]))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build/release")
    ap.add_argument("--dir", default=os.path.join(tempfile.gettempdir(), "qorpcx-import-bench"))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--out", default=None,
                    help="where outputs go (default: the temporary directory); a tmpfs leaves out the disk's "
                    "flushes, which qorpcx makes for every file it writes and Pillow does not")
    ap.add_argument("--new-dcx-only", action="store_true", help="only the new DCX of many pages, import beside the library")
    ap.add_argument("--make-fixtures", action="store_true", help=argparse.SUPPRESS)
    args = ap.parse_args()
    qorpcx = os.path.abspath(os.path.join(args.build, "bin", "qorpcx"))
    os.makedirs(args.dir, exist_ok=True)
    if args.make_fixtures:
        make_fixtures(args.dir, qorpcx)
        return
    # In a process of its own: a child forked from a process that held the
    # fixtures would count their memory as its own.
    subprocess.check_call([PYTHON, os.path.abspath(__file__), "--make-fixtures", "--build", args.build,
                           "--dir", args.dir])
    d = args.dir
    outdir = tempfile.mkdtemp(prefix="qorpcx-bench-", dir=args.out)
    if args.new_dcx_only:
        new_dcx(args, d, qorpcx, outdir)
        shutil.rmtree(outdir, ignore_errors=True)
        return
    out = os.path.join(outdir, "out.pcx")
    print("import: seconds (best of %d) and peak memory" % args.runs)
    print("%-12s %16s %16s %16s %16s %9s" % ("input", "qorpcx 1 core", "qorpcx all", "Pillow", "convert", "Pillow/q"))
    for name in ["palette.png", "photo.ppm", "gray.pgm", "fax.pbm", "fax.png"]:
        src = os.path.join(d, name)
        one = best(args.runs, [qorpcx, "import", src, "-o", out], cores=1)
        every = best(args.runs, [qorpcx, "import", src, "-o", out])
        pillow = best(args.runs, [PYTHON, "-c", PILLOW_SAVE, src, out], inner=True)
        magick = best(1, [CONVERT, src, out], fatal=False)
        cell = lambda r: "%6.3f s %4.0f MB" % r if r else "%16s" % "refused"
        print("%-12s %16s %16s %16s %16s %8.2fx" % (name, cell(one), cell(every), cell(pillow), cell(magick),
                                                     pillow[0] / every[0]))

    src = os.path.join(d, "fax150.dcx")
    copy = os.path.join(outdir, "copy.dcx")
    size = os.path.getsize(src)
    copied = best(args.runs, [qorpcx, "import", src, "-o", copy])
    raw = best(args.runs, ["dd", "if=" + src, "of=" + copy, "bs=1M", "conv=fsync", "status=none"])
    print("\nlossless copy of fax150.dcx (150 pages, %.1f MB)" % (size / 1e6))
    print("  qorpcx import fax150.dcx -o copy.dcx  %6.3f s %4.0f MB  %6.1f MB/s" % (copied[0], copied[1], size / 1e6 / copied[0]))
    print("  dd (bytes, fsync)                     %6.3f s %4.0f MB  %6.1f MB/s" % (raw[0], raw[1], size / 1e6 / raw[0]))
    print("  copy speed / byte speed: %.2f" % (raw[0] / copied[0]))
    new_dcx(args, d, qorpcx, outdir)
    shutil.rmtree(outdir, ignore_errors=True)


if __name__ == "__main__":
    main()
