#!/usr/bin/env python3
"""Speed and memory of qorpcx's page edits and of import, by page count,
beside copying the document once with cp.

    python3 bench/edit_bench.py [--build build/release] [--dir DIR] [--runs 5] [--sizes 10,100,1000,10000]

Makes its own fixtures in DIR (kept there, made again only when missing):
  fax00.pbm .. fax19.pbm  A4 fax pages, 1728 x 2200, 1 bit, text-like
  docN.dcx                a DCX of N such pages (the twenty in turn), for
                          each N of --sizes, put together from the pages
                          qorpcx coded for fax20.dcx

For each N it times, side by side in one run, the median of --runs:
  cp          cp docN.dcx copy.dcx
  delete      qorpcx delete DOC 1
  replace     qorpcx replace DOC N/2 fax00.pbm
  add         qorpcx add DOC fax00.pbm
  add -i      qorpcx add --in-place DOC fax00.pbm
  cp+sync     cp docN.dcx copy.dcx, then sync copy.dcx (fsync of the copy)
  delete -i   qorpcx delete --in-place DOC 2
  replace -i  qorpcx replace --in-place DOC 2 fax00.pbm
  import      qorpcx import (N page files) -o out.dcx, on one core
each edit on a fresh copy of docN.dcx (the copying not timed), with the
largest peak resident memory of its runs (through /usr/bin/time). The
last column is the time of an import per page. The edits in place of a
page near the front move nearly all of the document: they run on one
core, as cp and cp+sync beside them do, and the ratios of delete -i and
replace -i to cp (without flushing) and to cp+sync (the journal and the
document are flushed as an edit in place must) are printed below the
table.

The edits by copy flush the new document before it replaces the old one,
and cp does not: on a disk, the flush of tens of MB dominates both. Give
a tmpfs as DIR (/dev/shm) to compare the work itself. Figures mean
something only with an optimised build on a quiet machine.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from fixtures import coded_pages, letter_marks, write_dcx

PYTHON = "/usr/bin/python3"
DISTINCT = 20


def make_fixtures(d, qorpcx, sizes):
    names = [os.path.join(d, "fax%02d.pbm" % i) for i in range(DISTINCT)]
    for i, name in enumerate(names):
        if not os.path.exists(name):
            letter_marks(200 + i).save(name)
    base = os.path.join(d, "fax20.dcx")
    if not os.path.exists(base):
        subprocess.check_call([qorpcx, "import"] + names + ["-o", base])
    pages = None
    for n in sizes:
        doc = os.path.join(d, "doc%d.dcx" % n)
        if not os.path.exists(doc):
            pages = pages or coded_pages(base)
            write_dcx(doc, pages, n)


def run(cmd, cores=None):
    """Seconds and peak resident memory (MiB) of one run."""
    if cores == 1:
        cmd = ["taskset", "-c", "0"] + cmd
    cmd = ["/usr/bin/time", "-f", "maxrss %M"] + cmd
    start = time.perf_counter()
    p = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    err = p.stderr.decode(errors="replace")
    if p.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(cmd), err))
    return elapsed, int(err.strip().splitlines()[-1].split()[-1]) / 1024.0


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build/release")
    ap.add_argument("--dir", default=os.path.join(tempfile.gettempdir(), "qorpcx-edit-bench"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--sizes", default="10,100,1000,10000")
    ap.add_argument("--make-fixtures", action="store_true", help=argparse.SUPPRESS)
    args = ap.parse_args()
    qorpcx = os.path.abspath(os.path.join(args.build, "bin", "qorpcx"))
    sizes = [int(s) for s in args.sizes.split(",")]
    d = os.path.abspath(args.dir)
    os.makedirs(d, exist_ok=True)
    if args.make_fixtures:
        make_fixtures(d, qorpcx, sizes)
        return
    # In a process of its own, so that the fixtures' memory is not counted
    # in the children's.
    subprocess.check_call([PYTHON, os.path.abspath(__file__), "--make-fixtures", "--build", args.build,
                           "--dir", d, "--sizes", args.sizes])
    work = tempfile.mkdtemp(prefix="work-", dir=d)
    page = os.path.join(d, "fax00.pbm")
    faxes = [os.path.join(d, "fax%02d.pbm" % i) for i in range(DISTINCT)]
    target = os.path.join(work, "doc.dcx")

    jobs = [
        ("cp", lambda n, doc: ["cp", doc, os.path.join(work, "copy.dcx")], False, None),
        ("delete", lambda n, doc: [qorpcx, "delete", target, "1"], True, None),
        ("replace", lambda n, doc: [qorpcx, "replace", target, str(max(1, n // 2)), page], True, None),
        ("add", lambda n, doc: [qorpcx, "add", target, page], True, None),
        ("add -i", lambda n, doc: [qorpcx, "add", "--in-place", target, page], True, None),
        ("cp 1 core", lambda n, doc: ["cp", doc, os.path.join(work, "copy.dcx")], False, 1),
        ("cp+sync", lambda n, doc: ["sh", "-c", 'cp "$0" "$1" && sync "$1"', doc, os.path.join(work, "copy.dcx")],
         False, 1),
        ("delete -i", lambda n, doc: [qorpcx, "delete", "--in-place", target, "2"], True, 1),
        ("replace -i", lambda n, doc: [qorpcx, "replace", "--in-place", target, "2", page], True, 1),
        ("import", lambda n, doc: [qorpcx, "import"] + [faxes[i % DISTINCT] for i in range(n)] +
         ["-o", os.path.join(work, "out.dcx")], False, 1),
    ]
    print("seconds, median of %d runs, and peak memory (MiB); %s" % (args.runs, d))
    ratios = []
    print("%7s %10s" % ("pages", "MB") + "".join("%17s" % j[0] for j in jobs) + "%11s" % "import/pg")
    for n in sizes:
        doc = os.path.join(d, "doc%d.dcx" % n)
        cells = []
        medians = {}
        per_page = 0.0
        for name, cmd, fresh, cores in jobs:
            times, peak = [], 0.0
            for _ in range(args.runs):
                if fresh:
                    shutil.copyfile(doc, target)
                seconds, mib = run(cmd(n, doc), cores)
                times.append(seconds)
                peak = max(peak, mib)
            median = statistics.median(times)
            medians[name] = median
            if name == "import":
                per_page = median / n
            cells.append("%8.4f s %4.1f MB" % (median, peak))
        print("%7d %10.1f" % (n, os.path.getsize(doc) / 1e6) + "".join("%17s" % c for c in cells) +
              "%8.2f ms" % (per_page * 1e3))
        sys.stdout.flush()
        ratios.append((n, medians))
    for n, m in ratios:
        print("%7d pages: delete -i %.2f x cp, %.2f x cp+sync; replace -i %.2f x cp, %.2f x cp+sync" %
              (n, m["delete -i"] / m["cp 1 core"], m["delete -i"] / m["cp+sync"], m["replace -i"] / m["cp 1 core"],
               m["replace -i"] / m["cp+sync"]))
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
