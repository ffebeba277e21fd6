#!/usr/bin/python3
"""A 24-bit photo page to PNG, side by side with Pillow and ImageMagick.

Builds its own fixture: the sample photo (host/app/samples/photo.png)
scaled to SIZE x SIZE with a little sensor noise, as ImageMagick makes it,
saved as a 24-bit PCX by Pillow. Then, each whole process timed on its own
and the median of REPEAT kept:
  - qorpcx export to PNG, on all cores and on one (taskset, QORPCX_THREADS=1)
  - Pillow opening the PCX and saving it as PNG (its defaults)
  - ImageMagick's convert, on all cores and on one
with each PNG's size, and whether qorpcx's file is the same on one core and
on all (it must be: bands do not depend on the threads).

usage: photo_png_bench.py QORPCX [--size N] [--repeat N] [--dir DIR]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PHOTO = os.path.join(HERE, "..", "host", "app", "samples", "photo.png")


def timed(cmd, env=None, repeat=5):
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        subprocess.run(cmd, check=True, env=env, stdout=subprocess.DEVNULL)
        times.append(time.perf_counter() - t)
    return statistics.median(times)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("qorpcx")
    ap.add_argument("--size", type=int, default=3000)
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--dir")
    args = ap.parse_args()
    work = args.dir or tempfile.mkdtemp(prefix="photo-bench-")
    src = os.path.join(work, "noisy.png")
    pcx = os.path.join(work, "photo.pcx")
    subprocess.run(["/usr/bin/convert", PHOTO, "-resize", "%dx%d!" % (args.size, args.size),
                    "-attenuate", "0.4", "+noise", "Gaussian", "-type", "TrueColor", src], check=True)
    subprocess.run(["/usr/bin/python3", "-c",
                    "import sys; from PIL import Image; Image.open(sys.argv[1]).convert('RGB').save(sys.argv[2])",
                    src, pcx], check=True)
    one = dict(os.environ, QORPCX_THREADS="1", MAGICK_THREAD_LIMIT="1")
    out = {k: os.path.join(work, k + ".png") for k in ("ours", "ours1", "pil", "im", "im1")}
    rows = [
        ("qorpcx export, all cores", timed([args.qorpcx, "export", pcx, "-o", out["ours"]], repeat=args.repeat),
         out["ours"]),
        ("qorpcx export, one core",
         timed(["taskset", "-c", "0", args.qorpcx, "export", pcx, "-o", out["ours1"]], env=one, repeat=args.repeat),
         out["ours1"]),
        ("Pillow open + save",
         timed(["/usr/bin/python3", "-c", "import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])",
                pcx, out["pil"]], repeat=args.repeat), out["pil"]),
        ("ImageMagick convert, all cores", timed(["/usr/bin/convert", pcx, out["im"]], repeat=args.repeat), out["im"]),
        ("ImageMagick convert, one core",
         timed(["taskset", "-c", "0", "/usr/bin/convert", pcx, out["im1"]], env=one, repeat=args.repeat), out["im1"]),
    ]
    pil = rows[2][1]
    print("%d x %d 24-bit photo with noise, PCX %d bytes; %d cores; medians of %d" %
          (args.size, args.size, os.path.getsize(pcx), os.cpu_count(), args.repeat))
    print("| run | seconds | vs Pillow | PNG bytes |")
    print("|---|---|---|---|")
    for name, t, path in rows:
        print("| %s | %.3f | %.2fx | %d |" % (name, t, pil / t, os.path.getsize(path)))
    same = open(out["ours"], "rb").read() == open(out["ours1"], "rb").read()
    print("qorpcx's PNG the same on one core and all: %s" % ("yes" if same else "NO"))
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
