#!/usr/bin/python3
"""qorpcx verify of a fax PDF against its DCX, beside the export it checks.

Builds the fixture of fax_tiff_pdf_bench.py (pages of A4 at 204 x 196 dpi,
1728 x 2292, 1 bit, that look like typed text) at 50 and at PAGES pages,
exports each to PDF and verifies the PDF against the DCX; each run timed
on its own, the best of REPEAT, with its peak memory from /usr/bin/time -v.
Also export --verify, which is the two in one. The targets: verify at most
0.5x the time of the export, and its peak memory flat in the page count
(the larger document's within 1.25x of the smaller's).

usage: verify_bench.py QORPCX [--pages N] [--repeat N] [--dir DIR]
"""
import argparse
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fax_tiff_pdf_bench import MIB, best, report  # noqa: E402
from fixtures import report_dcx  # noqa: E402


def measure(qorpcx, directory, pages, repeat):
    os.makedirs(directory, exist_ok=True)
    dcx = report_dcx(qorpcx, directory, pages)
    pdf = os.path.join(directory, "q.pdf")
    checked = os.path.join(directory, "checked.pdf")
    export = best([qorpcx, "export", dcx, "-o", pdf], repeat, pdf)
    verify = best([qorpcx, "verify", dcx, pdf], repeat, os.path.join(directory, "none"))
    both = best([qorpcx, "export", dcx, "-o", checked, "--verify"], repeat, checked)
    return {"export PDF": export, "verify": verify, "export --verify": both}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("qorpcx")
    ap.add_argument("--pages", type=int, default=150)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--dir")
    args = ap.parse_args()
    d = args.dir or tempfile.mkdtemp(prefix="qorpcx-verify-bench-")
    small = min(50, args.pages)
    results = {}
    for pages in sorted({small, args.pages}):
        results[pages] = measure(args.qorpcx, os.path.join(d, "p%d" % pages), pages, args.repeat)
        for name, (t, mem, ok) in results[pages].items():
            print("%3d pages  %-16s %8.3f s  peak %7.1f MiB%s" % (pages, name, t, mem / MIB, "" if ok else "  FAILED"))
    big = results[args.pages]
    ratio = big["verify"][0] / big["export PDF"][0]
    flat = big["verify"][1] / results[small]["verify"][1]
    checks = [
        ("verify %.2fx the time of the export (%d pages)" % (ratio, args.pages), ratio <= 0.5),
        ("verify peak %.1f MiB at %d pages, %.1f MiB at %d (%.2fx)" %
         (big["verify"][1] / MIB, args.pages, results[small]["verify"][1] / MIB, small, flat), flat <= 1.25),
        ("every run succeeded", all(r[2] for res in results.values() for r in res.values())),
    ]
    return report(checks)


if __name__ == "__main__":
    sys.exit(main())
