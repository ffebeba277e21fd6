#!/usr/bin/python3
"""A fax DCX to multi-page TIFF and PDF and back, side by side with
ImageMagick and libtiff's tiff2pdf, on one thread and on every core.

Builds its own fixture: PAGES pages of A4 at 204 x 196 dpi (1728 x 2292,
1 bit) that look like typed text, written as a DCX by `qorpcx import`
(bench/fixtures.py). Then, each run with its peak memory from
/usr/bin/time -v:
  - qorpcx export to TIFF and to PDF with QORPCX_THREADS=1 and with a
    thread for every core, and with --before OLD the same exports by
    another build of qorpcx (the one before a change), side by side: ROUNDS
    rounds, each variant once a round, the median of each; the outputs of
    one thread, of every core and of OLD compared byte for byte
  - tiff2pdf (Debian's libtiff-tools) from a Group 4 TIFF of the pages as
    libtiff's tiffcp writes one: qorpcx export's TIFF of the fixture made
    uncompressed by `tiffcp -c none`, then `tiffcp -c g4` (libtiff's
    default strips of about 8 KiB, 37 rows), which tiff2pdf decodes and
    codes again as one Group 4 image a page; in the same rounds. From a
    TIFF of one strip a page (qorpcx's own) it copies the strips as they
    are: that run is shown too, with no target, as what copying costs
  - peak memory of the exports on every core at 15, PAGES and 10 x PAGES
    pages (the fixture's coded pages in turn, bench/fixtures.py write_dcx)
  - unless --no-convert: ImageMagick's convert to a Group 4 TIFF and to
    PDF, with its resource limits raised (a policy file of its own on
    MAGICK_CONFIGURE_PATH: 8 GiB of memory, 16 GP of area, 64 GiB of disk),
    one run each; Debian's policy forbids its PDF coder outright, which no
    user policy can lift: the run says so
  - the TIFF back to a DCX, by qorpcx import and (unless --no-convert) by
    convert
and the files' sizes. The targets: on every core, TIFF and PDF at least 4x
faster than OLD (else than one thread) and PDF at least 3x faster than
tiff2pdf; one thread no slower than OLD (within 5 %); the same bytes
whatever the threads and the build; peak memory under 64 MiB, and what the
window of pages in flight takes (the peak on every core less that on one
thread) flat in the page count (at 10 x PAGES pages within 1.25x of PAGES
pages); TIFF and PDF at
least 20x faster than convert, files no larger than ImageMagick's Group 4
TIFF; TIFF to DCX at least 10x faster than convert.

usage: fax_tiff_pdf_bench.py QORPCX [--before OLD] [--pages N] [--rounds N]
                             [--threads N] [--no-convert] [--dir DIR]
"""
import argparse
import filecmp
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

from fixtures import HEIGHT, WIDTH, coded_pages, report_dcx, write_dcx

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


def side_by_side(variants, rounds):
    """Runs each (name, command, out, env) of `variants` once a round,
    `rounds` rounds; each name's median time, highest peak memory and
    whether every run succeeded."""
    times = {name: [] for name, _, _, _ in variants}
    peaks = dict.fromkeys(times, 0)
    good = dict.fromkeys(times, True)
    for _ in range(rounds):
        for name, command, out, env in variants:
            if os.path.exists(out):
                os.remove(out)
            t, mem, ok, _ = run(command, env)
            times[name].append(t)
            peaks[name] = max(peaks[name], mem)
            good[name] = good[name] and ok
    return {name: (statistics.median(times[name]), peaks[name], good[name]) for name in times}


def report(checks):
    """Prints each (text, good) check as ok or MISS; 1 when any missed."""
    failed = 0
    for text, good in checks:
        print("%-4s %s" % ("ok" if good else "MISS", text))
        failed += not good
    return 1 if failed else 0


def threads_env(n):
    return dict(os.environ, QORPCX_THREADS=str(n))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("qorpcx")
    ap.add_argument("--before", help="another build's qorpcx, measured beside QORPCX")
    ap.add_argument("--pages", type=int, default=150)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--repeat", type=int, default=3, help="runs of qorpcx import, the best taken")
    ap.add_argument("--threads", type=int, default=os.cpu_count(), help="threads on every core (default: the cores)")
    ap.add_argument("--no-convert", action="store_true", help="leave ImageMagick out (it takes minutes)")
    ap.add_argument("--dir")
    args = ap.parse_args()
    d = args.dir or tempfile.mkdtemp(prefix="qorpcx-fax-bench-")
    os.makedirs(d, exist_ok=True)
    dcx = report_dcx(args.qorpcx, d, args.pages)
    path = lambda name: os.path.join(d, name)
    print("fixture: %d pages of %d x %d at 204 x 196 dpi, 1 bit, %d bytes of DCX"
          % (args.pages, WIDTH, HEIGHT, os.path.getsize(dcx)))
    print("%d cores; every core: QORPCX_THREADS=%d; medians of %d rounds" % (os.cpu_count(), args.threads, args.rounds))

    # The Group 4 TIFFs tiff2pdf starts from: qorpcx's of the fixture, and
    # libtiff's own of the same pages.
    subprocess.run([args.qorpcx, "export", dcx, "-o", path("g4.tif")], check=True)
    subprocess.run(["/usr/bin/tiffcp", "-c", "none", path("g4.tif"), path("plain.tif")], check=True)
    subprocess.run(["/usr/bin/tiffcp", "-c", "g4", path("plain.tif"), path("tiffcp-g4.tif")], check=True)
    os.remove(path("plain.tif"))
    n = args.threads
    variants = []
    for kind, ext in (("TIFF", "tif"), ("PDF", "pdf")):
        variants.append(("qorpcx %s, 1 thread" % kind, [args.qorpcx, "export", dcx, "-o", path("q1." + ext)],
                         path("q1." + ext), threads_env(1)))
        variants.append(("qorpcx %s, %d threads" % (kind, n), [args.qorpcx, "export", dcx, "-o", path("qn." + ext)],
                         path("qn." + ext), threads_env(n)))
        if args.before:
            variants.append(("before %s, 1 thread" % kind, [args.before, "export", dcx, "-o", path("b1." + ext)],
                             path("b1." + ext), threads_env(1)))
            variants.append(("before %s, %d threads" % (kind, n), [args.before, "export", dcx, "-o", path("bn." + ext)],
                             path("bn." + ext), threads_env(n)))
    variants.append(("tiff2pdf from G4 TIFF", ["/usr/bin/tiff2pdf", "-o", path("t2p.pdf"), path("tiffcp-g4.tif")],
                     path("t2p.pdf"), None))
    variants.append(("tiff2pdf copying strips", ["/usr/bin/tiff2pdf", "-o", path("t2p-copy.pdf"), path("g4.tif")],
                     path("t2p-copy.pdf"), None))
    rows = side_by_side(variants, args.rounds)
    files = {name: out for name, _, out, _ in variants}

    # Peak memory on every core against the page count.
    pages = coded_pages(dcx)
    memory = {}
    for count in (15, args.pages, 10 * args.pages):
        doc = path("fax-%d.dcx" % count)
        if not os.path.exists(doc):
            write_dcx(doc, pages, count)
        for kind, ext in (("TIFF", "tif"), ("PDF", "pdf")):
            for threads in (1, n):
                t, mem, ok, _ = run([args.qorpcx, "export", doc, "-o", path("m." + ext)], threads_env(threads))
                memory[(kind, count, threads)] = (t, mem, ok)
                os.remove(path("m." + ext))

    if not args.no_convert:
        policy = os.path.join(d, "policy")
        os.makedirs(policy, exist_ok=True)
        with open(os.path.join(policy, "policy.xml"), "w") as f:
            f.write(POLICY)
        magick = dict(os.environ, MAGICK_CONFIGURE_PATH=policy)
        t, mem, ok, err = run(["/usr/bin/convert", dcx, "-compress", "Group4", path("im.tif")], env=magick)
        rows["convert TIFF G4"] = (t, mem, ok)
        t, mem, ok, err = run(["/usr/bin/convert", dcx, path("im.pdf")], env=magick)
        rows["convert PDF"] = (t, mem, ok)
        pdf_refused = not ok and "security policy" in err
        files.update({"convert TIFF G4": path("im.tif"), "convert PDF": path("im.pdf")})
    rows["qorpcx TIFF to DCX"] = best([args.qorpcx, "import", path("g4.tif"), "-o", path("back.dcx")], args.repeat,
                                      path("back.dcx"))
    files["qorpcx TIFF to DCX"] = path("back.dcx")
    if not args.no_convert:
        t, mem, ok, err = run(["/usr/bin/convert", path("g4.tif"), path("im-back.dcx")], env=magick)
        rows["convert TIFF to DCX"] = (t, mem, ok)
        files["convert TIFF to DCX"] = path("im-back.dcx")

    for name, (t, mem, ok) in rows.items():
        f = files[name]
        size = os.path.getsize(f) if ok and os.path.exists(f) else 0
        state = "" if ok else ("  refused by the system's security policy" if name == "convert PDF" and pdf_refused
                               else "  FAILED")
        print("%-26s %8.3f s  peak %7.1f MiB  %11d bytes%s" % (name, t, mem / MIB, size, state))
    for (kind, count, threads), (t, mem, ok) in memory.items():
        print("qorpcx %-4s %5d pages, %2d threads %8.3f s  peak %7.1f MiB%s"
              % (kind, count, threads, t, mem / MIB, "" if ok else "  FAILED"))

    def ratio(slow, fast):
        return rows[slow][0] / rows[fast][0] if rows[slow][2] and rows[fast][2] else float("nan")

    checks = []
    for kind, ext in (("TIFF", "tif"), ("PDF", "pdf")):
        one, every = "qorpcx %s, 1 thread" % kind, "qorpcx %s, %d threads" % (kind, n)
        today = "before %s, 1 thread" % kind if args.before else one
        checks.append(("%s on %d threads %.1fx faster than %s" % (kind, n, ratio(today, every), today),
                       ratio(today, every) >= 4))
        same = [files[every]] + ([files[today]] if args.before else [])
        checks.append(("%s the same bytes on 1 and %d threads%s" % (kind, n, " and before" if args.before else ""),
                       all(filecmp.cmp(files[one], f, shallow=False) for f in same)))
        if args.before:
            checks.append(("%s on 1 thread %.3f of before's time" % (kind, 1 / ratio(today, one)),
                           1 / ratio(today, one) <= 1.05))
        # What the window of pages in flight takes: every core's peak over
        # one thread's at the same page count (qpdf's objects of the pages,
        # a few KiB a page, are in both).
        counts = (15, args.pages, 10 * args.pages)
        peak = [memory[(kind, c, n)][1] for c in counts]
        window = [memory[(kind, c, n)][1] - memory[(kind, c, 1)][1] for c in counts]
        checks.append(("%s peak %s MiB at %s pages, the window %s MiB" % (
            kind, " / ".join("%.1f" % (m / MIB) for m in peak), " / ".join(str(c) for c in counts),
            " / ".join("%.1f" % (w / MIB) for w in window)),
            window[2] <= 1.25 * max(window[1], MIB) and max(peak) < 64 * MIB))
    every_pdf = "qorpcx PDF, %d threads" % n
    checks.append(("PDF on %d threads %.1fx faster than tiff2pdf from a G4 TIFF"
                   % (n, ratio("tiff2pdf from G4 TIFF", every_pdf)), ratio("tiff2pdf from G4 TIFF", every_pdf) >= 3))
    if not args.no_convert:
        im_tif = os.path.getsize(path("im.tif")) if rows["convert TIFF G4"][2] else 0
        # Without ImageMagick's PDF, qorpcx's PDF is measured against its
        # Group 4 TIFF, the nearest it writes.
        pdf_peer = "convert PDF" if rows["convert PDF"][2] else "convert TIFF G4"
        every_tif = "qorpcx TIFF, %d threads" % n
        checks += [
            ("PDF %.1fx faster than %s" % (ratio(pdf_peer, every_pdf), pdf_peer), ratio(pdf_peer, every_pdf) >= 20),
            ("TIFF %.1fx faster than convert" % ratio("convert TIFF G4", every_tif),
             ratio("convert TIFF G4", every_tif) >= 20),
            ("TIFF to DCX %.1fx faster than convert" % ratio("convert TIFF to DCX", "qorpcx TIFF to DCX"),
             ratio("convert TIFF to DCX", "qorpcx TIFF to DCX") >= 10),
            ("PDF %.3f of ImageMagick's G4 TIFF" % (os.path.getsize(files[every_pdf]) / im_tif if im_tif
                                                    else float("nan")),
             im_tif and os.path.getsize(files[every_pdf]) <= im_tif),
            ("TIFF %.3f of ImageMagick's G4 TIFF" % (os.path.getsize(files[every_tif]) / im_tif if im_tif
                                                     else float("nan")),
             im_tif and os.path.getsize(files[every_tif]) <= im_tif),
        ]
    checks.append(("qorpcx TIFF to DCX peak %.1f MiB" % (rows["qorpcx TIFF to DCX"][1] / MIB),
                   rows["qorpcx TIFF to DCX"][1] < 64 * MIB))
    return report(checks)


if __name__ == "__main__":
    sys.exit(main())
