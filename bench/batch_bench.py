#!/usr/bin/python3
"""qorpcx batch against a shell loop of qorpcx export, on one core and on all.

Builds its own fixture: FILES two-page DCX faxes (A4 at 204 x 196 dpi,
1728 x 2292, 1 bit, typed text as export_bench.py draws it; a few distinct
pages, each file a pair of them), all in one directory. Then, each run on
its own into an empty output directory and timed:
  - a shell loop, `qorpcx export F -o OUT/F.pdf` for each file, on one core
    (taskset -c 0) and on all (xargs -P with the core count);
  - `qorpcx batch DIR --to pdf -o OUT`, --jobs 1 on one core and the
    default (a worker a core) on all.
Every export runs with QORPCX_THREADS=1, as batch's workers do. The batch
outputs are compared with the loop's, byte for byte.

usage: batch_bench.py QORPCX [--files 2000] [--to pdf] [--dir DIR]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from export_bench import text_page  # noqa: E402

EXT = {"pdf": ".pdf", "tiff": ".tif", "dcx": ".dcx", "png": ".png", "pdf/a": ".pdf"}


def make_fixture(qorpcx, work, files):
    pages = os.path.join(work, "pages")
    os.makedirs(pages)
    distinct = []
    for i in range(8):
        path = os.path.join(pages, "p%d.png" % i)
        text_page(i).save(path)
        distinct.append(path)
    pairs = []
    for i in range(8):
        out = os.path.join(pages, "pair%d.dcx" % i)
        subprocess.run([qorpcx, "import", distinct[i], distinct[(i + 3) % 8], "-o", out], check=True)
        pairs.append(out)
    src = os.path.join(work, "in")
    os.makedirs(src)
    for i in range(files):
        shutil.copyfile(pairs[i % 8], os.path.join(src, "f%05d.dcx" % i))
    return src, sum(os.path.getsize(p) for p in pairs) * files // 8


def timed(command, env, cwd):
    start = time.monotonic()
    subprocess.run(command, env=env, cwd=cwd, check=True, shell=isinstance(command, str),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - start


def same_tree(a, b):
    names = sorted(os.listdir(a))
    if names != sorted(os.listdir(b)):
        return False
    for n in names:
        with open(os.path.join(a, n), "rb") as x, open(os.path.join(b, n), "rb") as y:
            if x.read() != y.read():
                return False
    return True


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("qorpcx")
    ap.add_argument("--files", type=int, default=2000)
    ap.add_argument("--to", default="pdf", choices=sorted(EXT))
    ap.add_argument("--dir")
    args = ap.parse_args()
    qorpcx = os.path.abspath(args.qorpcx)
    cores = os.cpu_count()
    work = tempfile.mkdtemp(prefix="qorpcx-batch-bench-", dir=args.dir)
    env = dict(os.environ, QORPCX_THREADS="1", Q=qorpcx, EXT=EXT[args.to])
    pdfa = "--pdfa" if args.to == "pdf/a" else ""
    try:
        src, coded = make_fixture(qorpcx, work, args.files)
        print("fixture: %d two-page DCX files, %d coded bytes, %d cores" % (args.files, coded, cores))
        one = 'cd in && for f in *.dcx; do "$Q" export %s "$f" -o "../%s/${f%%.dcx}$EXT"; done'
        many = ('cd in && ls | xargs -P %d -I{} sh -c \'f={}; "$Q" export %s "$f" -o "../%s/${f%%.dcx}$EXT"\'')
        runs = [
            ("shell loop of export, one core", "loop1", "taskset -c 0 sh -c '%s'" % (one % (pdfa, "loop1")).replace("'", "'\\''")),
            ("shell loop of export, all cores (xargs -P %d)" % cores, "loopN", many % (cores, pdfa, "loopN")),
            ("qorpcx batch --jobs 1, one core", "batch1",
             ["taskset", "-c", "0", qorpcx, "batch", "in", "--to", args.to, "-o", "batch1", "--jobs", "1"]),
            ("qorpcx batch, all cores (%d workers)" % cores, "batchN", [qorpcx, "batch", "in", "--to", args.to, "-o", "batchN"]),
        ]
        results = []
        for label, out, command in runs:
            os.makedirs(os.path.join(work, out))
            subprocess.run(["sync"])
            seconds = timed(command, env, work)
            results.append((label, out, seconds))
            print("%-48s %8.2f s  %6.2f ms a file  %7.1f files/s" % (label, seconds, 1000 * seconds / args.files,
                                                                     args.files / seconds))
        for _, out, _ in results[1:]:
            print("%s same as loop1: %s" % (out, same_tree(os.path.join(work, "loop1"), os.path.join(work, out))))
        r = {out: s for _, out, s in results}
        print("batch against the loop: %.2fx on one core, %.2fx on all" % (r["loop1"] / r["batch1"],
                                                                          r["loopN"] / r["batchN"]))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
