#!/usr/bin/python3
"""Export of a fax DCX side by side with Pillow and ImageMagick.

Builds its own fixture: PAGES pages of A4 at 204 x 196 dpi (1728 x 2292,
1 bit) that look like typed text, written as a DCX by `qorpcx import`.
Then, each run timed on its own and the best of REPEAT kept:
  - qorpcx export to PNG, on all cores and on one (taskset, QORPCX_THREADS=1)
  - Pillow opening each page and saving it as PNG, in one Python process
  - ImageMagick's convert, the whole DCX to PNGs
  - qorpcx export to PBM, against copying the DCX's bytes (read and write,
    as dd does), also flushed to the disk as qorpcx flushes its outputs
and the PNG sizes of each.

usage: export_bench.py QORPCX [--pages N] [--repeat N] [--dir DIR] [--only png|pbm]
                      [--before QORPCX]
--before runs the PBM export also with another build, for a figure before
a change beside the one after.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

from fixtures import FAX_OPTIONS, HEIGHT, MEMO, WIDTH, fax_dcx, typed_page


def timed(command, out_dir, env=None, repeat=3):
    best = None
    for _ in range(repeat):
        shutil.rmtree(out_dir, ignore_errors=True)
        os.makedirs(out_dir)
        start = time.perf_counter()
        subprocess.run(command, check=True, env=env, stdout=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def sizes(out_dir):
    files = [os.path.join(out_dir, f) for f in os.listdir(out_dir)]
    return len(files), sum(os.path.getsize(f) for f in files)


PILLOW = """
import sys
from PIL import Image
im = Image.open(sys.argv[1])
for n in range(im.n_frames):
    im.seek(n)
    im.save('%s/p%03d.png' % (sys.argv[2], n + 1))
"""

COPY = """
import sys
with open(sys.argv[1], 'rb') as i, open(sys.argv[2], 'wb') as o:
    while True:
        b = i.read(1 << 20)
        if not b:
            break
        o.write(b)
"""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("qorpcx")
    ap.add_argument("--pages", type=int, default=150)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--dir")
    ap.add_argument("--before", help="another qorpcx, whose PBM export is timed too")
    ap.add_argument("--only", choices=("png", "pbm"), help="only the PNG runs, or only the PBM runs and the copies")
    args = ap.parse_args()
    directory = args.dir or tempfile.mkdtemp(prefix="qorpcx-export-bench-")
    os.makedirs(directory, exist_ok=True)
    dcx = fax_dcx(args.qorpcx, os.path.join(directory, "fax.dcx"), args.pages, lambda n: typed_page(n, MEMO),
                  "src%03d.pbm", FAX_OPTIONS, one_pcx_each=True)
    out = os.path.join(directory, "out")
    one = dict(os.environ, QORPCX_THREADS="1")
    coded = os.path.getsize(dcx)
    print("fixture: %d pages of %d x %d, 1 bit, %d coded bytes (%.1f KB a page)"
          % (args.pages, WIDTH, HEIGHT, coded, coded / args.pages / 1024))
    print("cores: %d" % os.cpu_count())

    rows = []
    if args.only != "pbm":
        png_runs(args, dcx, directory, out, one, rows)
    if args.only != "png":
        pbm_runs(args, dcx, out, one, rows)
    report(rows)


def png_runs(args, dcx, directory, out, one, rows):
    r = args.repeat
    t = timed([args.qorpcx, "export", dcx, "-o", out + "/p%03d.png"], out, repeat=r)
    rows.append(("qorpcx PNG, all cores", t, sizes(out)))
    t = timed(["taskset", "-c", "0", args.qorpcx, "export", dcx, "-o", out + "/p%03d.png"], out, env=one, repeat=r)
    rows.append(("qorpcx PNG, one core", t, sizes(out)))
    t = timed(["/usr/bin/python3", "-c", PILLOW, dcx, out], out, repeat=r)
    rows.append(("Pillow PNG", t, sizes(out)))
    # ImageMagick decodes every page before the one it is asked for, and
    # its resource policy (an area of 128 megapixels) stops it at page 33,
    # and it holds every image of a call: it gets the same pages as
    # one-page PCX files, 25 a call.
    batches = " && ".join("/usr/bin/convert %s -scene %d '%s/p%%03d.png'"
                          % (" ".join("%s/src%03d.pcx" % (directory, n) for n in range(first, min(first + 25, args.pages))),
                             first + 1, out) for first in range(0, args.pages, 25))
    t = timed(["sh", "-c", batches], out, repeat=1)
    rows.append(("ImageMagick PNG", t, sizes(out)))


def pbm_runs(args, dcx, out, one, rows):
    r = args.repeat
    t = timed([args.qorpcx, "export", dcx, "-o", out + "/p%03d.pbm"], out, repeat=r)
    rows.append(("qorpcx PBM, all cores", t, sizes(out)))
    t = timed(["taskset", "-c", "0", args.qorpcx, "export", dcx, "-o", out + "/p%03d.pbm"], out, env=one, repeat=r)
    rows.append(("qorpcx PBM, one core", t, sizes(out)))
    if args.before:
        t = timed([args.before, "export", dcx, "-o", out + "/p%03d.pbm"], out, repeat=r)
        rows.append(("before: PBM, all cores", t, sizes(out)))
        t = timed(["taskset", "-c", "0", args.before, "export", dcx, "-o", out + "/p%03d.pbm"], out, env=one, repeat=r)
        rows.append(("before: PBM, one core", t, sizes(out)))
    t = timed(["/usr/bin/python3", "-c", COPY, dcx, out + "/copy.dcx"], out, repeat=r)
    rows.append(("copy of the coded bytes", t, sizes(out)))
    t = timed(["dd", "if=" + dcx, "of=" + out + "/copy.dcx", "bs=1M", "status=none"], out, repeat=r)
    rows.append(("dd of the coded bytes", t, sizes(out)))
    # qorpcx flushes every output to the disk before it takes its name.
    t = timed(["dd", "if=" + dcx, "of=" + out + "/copy.dcx", "bs=1M", "status=none", "conv=fsync"], out, repeat=r)
    rows.append(("dd, flushed (conv=fsync)", t, sizes(out)))


def report(rows):
    for name, t, (files, total) in rows:
        print("%-26s %7.3f s  %4d files %10d bytes" % (name, t, files, total))
    by = {name: (t, total) for name, t, (files, total) in rows}
    if "Pillow PNG" in by:
        pillow_t, pillow_size = by["Pillow PNG"]
        for name in ("qorpcx PNG, all cores", "qorpcx PNG, one core"):
            t, total = by[name]
            print("%s: %.2fx Pillow's speed, PNGs %.3f of Pillow's size" % (name, pillow_t / t, total / pillow_size))
    if "dd of the coded bytes" not in by:
        return
    copy_t = min(by["copy of the coded bytes"][0], by["dd of the coded bytes"][0])
    flushed_t = by["dd, flushed (conv=fsync)"][0]
    for name in ("qorpcx PBM, all cores", "qorpcx PBM, one core", "before: PBM, all cores", "before: PBM, one core"):
        if name not in by:
            continue
        print("%s: %.2fx the speed of copying the coded bytes, %.2fx of a flushed copy"
              % (name, copy_t / by[name][0], flushed_t / by[name][0]))


if __name__ == "__main__":
    sys.exit(main())
