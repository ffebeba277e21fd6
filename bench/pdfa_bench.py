#!/usr/bin/python3
"""A fax DCX to PDF and to PDF/A by `qorpcx export`, side by side with the
two-step way: `qorpcx export` to a Group 4 TIFF, then `img2pdf --pdfa`.

The fixture is fax_tiff_pdf_bench.py's (fixtures.report_dcx): PAGES pages of A4 at 204 x 196 dpi
(1728 x 2292, 1 bit) of typed text, as a DCX. Each qorpcx run is the best of
REPEAT, the runs of the kinds taken in turn so that the machine's load
falls on all alike; img2pdf is run REPEAT times too. Peak memory from
/usr/bin/time -v. The targets: --pdfa within 1.1x the time of a plain PDF
export, and no larger than img2pdf's PDF/A.

img2pdf is a Debian package (apt-get install img2pdf); its --pdfa takes
the ICC profile to embed, here the sRGB profile qorpcx embeds, taken out of
a PDF/A it wrote (with pikepdf, Debian's python3-pikepdf).

usage: pdfa_bench.py QORPCX [--pages N] [--repeat N] [--dir DIR]
"""
import argparse
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fax_tiff_pdf_bench import MIB, run, report  # noqa: E402
from fixtures import HEIGHT, WIDTH, report_dcx  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("qorpcx")
    ap.add_argument("--pages", type=int, default=150)
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--dir")
    args = ap.parse_args()
    d = args.dir or tempfile.mkdtemp(prefix="qorpcx-pdfa-bench-")
    os.makedirs(d, exist_ok=True)
    dcx = report_dcx(args.qorpcx, d, args.pages)
    path = lambda name: os.path.join(d, name)
    print("fixture: %d pages of %d x %d at 204 x 196 dpi, 1 bit, %d bytes of DCX"
          % (args.pages, WIDTH, HEIGHT, os.path.getsize(dcx)))

    img2pdf = shutil.which("img2pdf")
    q = args.qorpcx
    kinds = {
        "qorpcx export PDF": ([q, "export", dcx, "-o", path("q.pdf")], "q.pdf"),
        "qorpcx export --pdfa (2b)": ([q, "export", dcx, "-o", path("qa2.pdf"), "--pdfa"], "qa2.pdf"),
        "qorpcx export --pdfa=1b": ([q, "export", dcx, "-o", path("qa1.pdf"), "--pdfa=1b"], "qa1.pdf"),
        "qorpcx export G4 TIFF": ([q, "export", dcx, "-o", path("q.tif")], "q.tif"),
    }
    # img2pdf embeds the same profile.
    subprocess_ok = run(kinds["qorpcx export --pdfa (2b)"][0])[2]
    icc = path("srgb.icc")
    if subprocess_ok:
        import pikepdf
        with pikepdf.open(path("qa2.pdf")) as pdf, open(icc, "wb") as f:
            f.write(pdf.Root.OutputIntents[0].DestOutputProfile.read_bytes())
    run(kinds["qorpcx export G4 TIFF"][0])
    if img2pdf:
        kinds["img2pdf --pdfa from the TIFF"] = ([img2pdf, "--pdfa", icc, path("q.tif"), "-o", path("i.pdf")], "i.pdf")

    times = {name: [] for name in kinds}
    memory = {name: 0 for name in kinds}
    ok = {name: True for name in kinds}
    for _ in range(args.repeat):
        for name, (command, out) in kinds.items():
            if name != "qorpcx export G4 TIFF" and os.path.exists(path(out)):
                os.remove(path(out))
            t, mem, good, _ = run(command)
            times[name].append(t)
            memory[name] = max(memory[name], mem)
            ok[name] = ok[name] and good
    for name, (command, out) in kinds.items():
        size = os.path.getsize(path(out)) if ok[name] else 0
        print("%-30s %8.3f s  peak %7.1f MiB  %11d bytes%s" % (name, min(times[name]), memory[name] / MIB, size,
                                                             "" if ok[name] else "  FAILED"))
    if img2pdf:
        two = min(times["qorpcx export G4 TIFF"]) + min(times["img2pdf --pdfa from the TIFF"])
        print("%-30s %8.3f s" % ("two steps: TIFF, then img2pdf", two))

    plain = min(times["qorpcx export PDF"])
    checks = []
    for name in ("qorpcx export --pdfa (2b)", "qorpcx export --pdfa=1b"):
        r = min(times[name]) / plain
        checks.append(("%s %.3fx the time of a plain PDF" % (name, r), ok[name] and r <= 1.1))
    if img2pdf and ok["img2pdf --pdfa from the TIFF"]:
        peer = os.path.getsize(path("i.pdf"))
        for name, out in (("--pdfa (2b)", "qa2.pdf"), ("--pdfa=1b", "qa1.pdf")):
            r = os.path.getsize(path(out)) / peer
            checks.append(("%s %.4f of img2pdf's PDF/A size" % (name, r), r <= 1.0))
        two = min(times["qorpcx export G4 TIFF"]) + min(times["img2pdf --pdfa from the TIFF"])
        checks.append(("--pdfa %.2fx faster than the two steps" % (two / min(times["qorpcx export --pdfa (2b)"])),
                       True))
    else:
        checks.append(("img2pdf is not installed: no size to compare with", False))
    return report(checks)


if __name__ == "__main__":
    sys.exit(main())
