#!/usr/bin/python3
"""A fax DCX to multi-page TIFF and PDF and back, side by side with
ImageMagick.

Builds its own fixture: PAGES pages of A4 at 204 x 196 dpi (1728 x 2292,
1 bit) that look like typed text, written as a DCX by `qorpcx import`.
Then, each run timed on its own (the best of REPEAT for qorpcx, one run for
ImageMagick) with its peak memory from /usr/bin/time -v:
  - qorpcx export to PDF and to TIFF
  - ImageMagick's convert to a Group 4 TIFF and to PDF, with its resource
    limits raised (a policy file of its own on MAGICK_CONFIGURE_PATH: 8 GiB
    of memory, 16 GP of area, 64 GiB of disk); Debian's policy forbids its
    PDF coder outright, which no user policy can lift: the run says so
  - the TIFF back to a DCX, by qorpcx import and by convert
and the files' sizes. The targets: TIFF and PDF at least 20x faster than
convert, files no larger than ImageMagick's Group 4 TIFF, peak memory under
64 MiB; TIFF to DCX at least 10x faster than convert.

usage: fax_tiff_pdf_bench.py QORPCX [--pages N] [--repeat N] [--dir DIR]
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

from fixtures import HEIGHT, WIDTH, report_dcx

MIB = 1 << 20

POLICY = """<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE policymap [
<!ELEMENT policymap (policy)*>
<!ATTLIST policymap xmlns CDATA #FIXED ''>
<!ELEMENT policy EMPTY>
<!ATTLIST policy xmlns CDATA #FIXED '' domain NMTOKEN #REQUIRED name NMTOKEN #IMPLIED
  pattern CDATA #IMPLIED rights NMTOKEN #IMPLIED stealth NMTOKEN #IMPLIED value CDATA #IMPLIED>
]>
<policymap>
  <policy domain="resource" name="memory" value="8GiB"/>
  <policy domain="resource" name="map" value="16GiB"/>
  <policy domain="resource" name="area" value="16GP"/>
  <policy domain="resource" name="disk" value="64GiB"/>
  <policy domain="coder" rights="read|write" pattern="PDF"/>
</policymap>
"""


def run(command, env=None):
    """Wall time, peak resident memory in bytes and whether it succeeded."""
    start = time.perf_counter()
    p = subprocess.run(["/usr/bin/time", "-v", *command], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True)
    elapsed = time.perf_counter() - start
    m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", p.stderr)
    return elapsed, int(m.group(1)) * 1024 if m else 0, p.returncode == 0, p.stderr


def best(command, repeat, out):
    runs = []
    for _ in range(repeat):
        if os.path.exists(out):
            os.remove(out)
        runs.append(run(command))
    ok = all(r[2] for r in runs)
    return min(r[0] for r in runs), max(r[1] for r in runs), ok


def report(checks):
    """Prints each (text, good) check as ok or MISS; 1 when any missed."""
    failed = 0
    for text, good in checks:
        print("%-4s %s" % ("ok" if good else "MISS", text))
        failed += not good
    return 1 if failed else 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("qorpcx")
    ap.add_argument("--pages", type=int, default=150)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--dir")
    args = ap.parse_args()
    d = args.dir or tempfile.mkdtemp(prefix="qorpcx-fax-bench-")
    os.makedirs(d, exist_ok=True)
    dcx = report_dcx(args.qorpcx, d, args.pages)
    policy = os.path.join(d, "policy")
    os.makedirs(policy, exist_ok=True)
    with open(os.path.join(policy, "policy.xml"), "w") as f:
        f.write(POLICY)
    magick = dict(os.environ, MAGICK_CONFIGURE_PATH=policy)
    path = lambda name: os.path.join(d, name)
    print("fixture: %d pages of %d x %d at 204 x 196 dpi, 1 bit, %d bytes of DCX"
          % (args.pages, WIDTH, HEIGHT, os.path.getsize(dcx)))

    rows = {}
    rows["qorpcx PDF"] = best([args.qorpcx, "export", dcx, "-o", path("q.pdf")], args.repeat, path("q.pdf"))
    rows["qorpcx TIFF"] = best([args.qorpcx, "export", dcx, "-o", path("q.tif")], args.repeat, path("q.tif"))
    t, mem, ok, err = run(["/usr/bin/convert", dcx, "-compress", "Group4", path("im.tif")], env=magick)
    rows["convert TIFF G4"] = (t, mem, ok)
    t, mem, ok, err = run(["/usr/bin/convert", dcx, path("im.pdf")], env=magick)
    rows["convert PDF"] = (t, mem, ok)
    pdf_refused = not ok and "security policy" in err
    rows["qorpcx TIFF to DCX"] = best([args.qorpcx, "import", path("q.tif"), "-o", path("back.dcx")], args.repeat,
                                      path("back.dcx"))
    t, mem, ok, err = run(["/usr/bin/convert", path("q.tif"), path("im-back.dcx")], env=magick)
    rows["convert TIFF to DCX"] = (t, mem, ok)

    files = {"qorpcx PDF": "q.pdf", "qorpcx TIFF": "q.tif", "convert TIFF G4": "im.tif", "convert PDF": "im.pdf",
             "qorpcx TIFF to DCX": "back.dcx", "convert TIFF to DCX": "im-back.dcx"}
    for name, (t, mem, ok) in rows.items():
        f = path(files[name])
        size = os.path.getsize(f) if ok and os.path.exists(f) else 0
        state = "" if ok else ("  refused by the system's security policy" if name == "convert PDF" and pdf_refused
                               else "  FAILED")
        print("%-22s %8.3f s  peak %7.1f MiB  %11d bytes%s" % (name, t, mem / MIB, size, state))

    def ratio(slow, fast):
        return rows[slow][0] / rows[fast][0] if rows[slow][2] else float("nan")

    im_tif = os.path.getsize(path("im.tif")) if rows["convert TIFF G4"][2] else 0
    # Without ImageMagick's PDF, qorpcx's PDF is measured against its Group
    # 4 TIFF, the nearest it writes.
    pdf_peer = "convert PDF" if rows["convert PDF"][2] else "convert TIFF G4"
    checks = [
        ("PDF %.1fx faster than %s" % (ratio(pdf_peer, "qorpcx PDF"), pdf_peer), ratio(pdf_peer, "qorpcx PDF") >= 20),
        ("TIFF %.1fx faster than convert" % ratio("convert TIFF G4", "qorpcx TIFF"),
         ratio("convert TIFF G4", "qorpcx TIFF") >= 20),
        ("TIFF to DCX %.1fx faster than convert" % ratio("convert TIFF to DCX", "qorpcx TIFF to DCX"),
         ratio("convert TIFF to DCX", "qorpcx TIFF to DCX") >= 10),
        ("PDF %.3f of ImageMagick's G4 TIFF" % (os.path.getsize(path("q.pdf")) / im_tif if im_tif else float("nan")),
         im_tif and os.path.getsize(path("q.pdf")) <= im_tif),
        ("TIFF %.3f of ImageMagick's G4 TIFF" % (os.path.getsize(path("q.tif")) / im_tif if im_tif else float("nan")),
         im_tif and os.path.getsize(path("q.tif")) <= im_tif),
    ]
    for name in ("qorpcx PDF", "qorpcx TIFF", "qorpcx TIFF to DCX"):
        checks.append(("%s peak %.1f MiB" % (name, rows[name][1] / MIB), rows[name][1] < 64 * MIB))
    return report(checks)


if __name__ == "__main__":
    sys.exit(main())
