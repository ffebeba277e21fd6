#!/usr/bin/python3
"""Reading a page, every kind, side by side with Pillow's own reader.

Builds its own fixtures: a fax page of 1728 x 2200 at 1 bit (Pillow), and a
picture of SIZE at 2 bits, 4 bits, 4 bits in planes of 1 bit (netpbm's
ppmtopcx), 8-bit palette, 8-bit gray and 24 bits in three planes (Pillow).
Then, on one core and on all (QORPCX_THREADS, one process each, unless
--threads picks one), the best of REPEAT runs of:
  - qorpcx.Document(...).read(1): the pixel library, rows as "auto" picks
  - the Pillow plugin (qorpcx.pillow): its image file opened, then loaded
  - Pillow's own PCX reader: the same
Set QORPCX_IMAGE_LIBRARY to the library of a build tree; the package is
taken from python/ beside this file unless it is installed.

usage: read_bench.py [--repeat N] [--size WxH] [--dir DIR] [--threads N]
"""
import argparse
import io
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))

from PIL import Image, PcxImagePlugin  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fixtures import MEMO, picture, typed_page  # noqa: E402


def ppmtopcx(image, colours, path, packed):
    ppm = path + ".ppm"
    image.quantize(colours).convert("RGB").save(ppm)
    args = ["/usr/bin/ppmtopcx"] + (["-packed"] if packed else []) + [ppm]
    with open(path, "wb") as out:
        subprocess.run(args, check=True, stdout=out, stderr=subprocess.DEVNULL)
    os.remove(ppm)


def fixtures(directory, width, height):
    made = []
    fax = os.path.join(directory, "fax.pcx")
    if not os.path.exists(fax):
        typed_page(1, MEMO).crop((0, 0, 1728, 2200)).save(fax)
    made.append(("1-bit fax 1728x2200", fax))
    pic = None
    for name, fname, make in (
        ("2-bit packed", "p2.pcx", lambda p: ppmtopcx(pic, 4, p, True)),
        ("4-bit packed", "p4.pcx", lambda p: ppmtopcx(pic, 16, p, True)),
        ("4-bit planar (4 x 1 bit)", "p4planes.pcx", lambda p: ppmtopcx(pic, 16, p, False)),
        ("8-bit palette", "p8.pcx", lambda p: pic.quantize(256).save(p)),
        ("8-bit gray", "gray.pcx", lambda p: pic.convert("L").save(p)),
        ("24-bit (3 planes)", "rgb.pcx", lambda p: pic.save(p)),
    ):
        path = os.path.join(directory, fname)
        if not os.path.exists(path):
            if pic is None:
                pic = picture(width, height)
            make(path)
        made.append(("%s %dx%d" % (name, width, height), path))
    return made


def best(f, repeat):
    t = None
    for _ in range(repeat):
        start = time.perf_counter()
        f()
        elapsed = time.perf_counter() - start
        t = elapsed if t is None else min(t, elapsed)
    return t


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=20)
    ap.add_argument("--size", default="3200x2400")
    ap.add_argument("--dir")
    ap.add_argument("--threads", help="the library's workers; by default 1, then all")
    args = ap.parse_args()
    if args.threads is None:
        # One run on one core and one on all, side by side on the same files.
        directory = args.dir or tempfile.mkdtemp(prefix="qorpcx-read-bench-")
        for threads in ("1", "0"):
            command = [sys.executable, os.path.abspath(__file__), "--repeat", str(args.repeat), "--size", args.size,
                       "--dir", directory, "--threads", threads]
            subprocess.run(command, check=True)
            print()
        return 0
    if args.threads != "0":
        os.environ["QORPCX_THREADS"] = args.threads
    else:
        os.environ.pop("QORPCX_THREADS", None)
    width, height = (int(v) for v in args.size.split("x"))
    directory = args.dir or tempfile.mkdtemp(prefix="qorpcx-read-bench-")
    os.makedirs(directory, exist_ok=True)

    import qorpcx
    import qorpcx.pillow  # registers the plugin too

    print("threads: %s, cores: %d" % (os.environ.get("QORPCX_THREADS", "all"), os.cpu_count()))
    print("%-34s %10s %10s %10s %8s" % ("page", "library", "plugin", "Pillow", "plugin/Pillow"))
    for name, path in fixtures(directory, width, height):
        with open(path, "rb") as f:
            data = f.read()

        def library():
            with qorpcx.open_bytes(data) as doc:
                doc.read(1)

        # Both readers' classes called as Image.open calls the one it
        # picks, without its search through the registered formats.
        def plugin():
            im = qorpcx.pillow.PcxImageFile(io.BytesIO(data))
            im.load()
            im.close()

        def pillow():
            im = PcxImagePlugin.PcxImageFile(io.BytesIO(data))
            im.load()

        try:
            qorpcx.open_bytes(data).close()
        except qorpcx.Error as e:
            print("%-34s refused: %s" % (name, e.words))
            continue
        tl, tp = best(library, args.repeat), best(plugin, args.repeat)
        try:
            theirs = PcxImagePlugin.PcxImageFile(io.BytesIO(data))
        except OSError:
            # Pillow's reader does not take this layout.
            print("%-34s %8.2f ms %7.2f ms %10s" % (name, tl * 1e3, tp * 1e3, "-"))
            continue
        # The same pixels from both readers.
        if Image.open(io.BytesIO(data)).convert("RGB").tobytes() != theirs.convert("RGB").tobytes():
            print("  %s: the readers' pixels differ" % name)
        tq = best(pillow, args.repeat)
        print("%-34s %8.2f ms %7.2f ms %7.2f ms %8.2fx" % (name, tl * 1e3, tp * 1e3, tq * 1e3, tq / tp))


if __name__ == "__main__":
    sys.exit(main())
