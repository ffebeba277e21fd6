#!/usr/bin/python3
"""What a command costs to start: qorpcx info of a small PCX (64 x 64, 1 bit)
and its export to PNG and to TIFF, beside Pillow opening the same file and
ImageMagick's identify of it.

For each command: the median wall time of RUNS runs (each started with
posix_spawn and reaped with wait4, one at a time, after WARMUP runs that
are not counted), the median peak resident set of 20 runs under
/usr/bin/time -f %M, and the libraries the loader starts
(LD_DEBUG=libs), with whether libtiff, qpdf or libjpeg is among them.
`--baseline QORPCX` measures a second build of the program (an older one)
in the same run. The targets: info at most 4 ms and 5 MB, and neither info
nor export to PNG loading libtiff, qpdf or libjpeg.

usage: startup_bench.py QORPCX [--baseline QORPCX] [--runs N] [--dir DIR]
"""
import argparse
import os
import re
import statistics
import struct
import subprocess
import sys
import tempfile
import time

PEERS = {
    "Pillow open": ["/usr/bin/python3", "-c", "import sys; from PIL import Image; Image.open(sys.argv[1]).size"],
    "ImageMagick identify": ["/usr/bin/identify"],
}
FORMAT_LIBRARIES = re.compile(r"/lib(tiff|qpdf|jpeg)\.so")


def small_pcx(path):
    """A 64 x 64 black and white PCX, every line one run of white."""
    header = bytearray(128)
    header[0:4] = bytes([10, 5, 1, 1])
    struct.pack_into("<HHHHHH", header, 4, 0, 0, 63, 63, 300, 300)
    header[65] = 1
    struct.pack_into("<HH", header, 66, 8, 1)
    with open(path, "wb") as f:
        f.write(bytes(header) + bytes([0xC8, 0xFF]) * 64)


def run_once(argv):
    devnull = os.open(os.devnull, os.O_WRONLY)
    try:
        start = time.perf_counter()
        pid = os.posix_spawn(argv[0], argv, os.environ,
                             file_actions=[(os.POSIX_SPAWN_DUP2, devnull, 1), (os.POSIX_SPAWN_DUP2, devnull, 2)])
        _, status, _ = os.wait4(pid, 0)
        elapsed = time.perf_counter() - start
    finally:
        os.close(devnull)
    return elapsed, os.waitstatus_to_exitcode(status)


def peak_kb(argv):
    """/usr/bin/time's peak: the child's own, where wait4 here would also
    count the memory of this interpreter it was spawned from."""
    r = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                       text=True, errors="replace")
    return int(r.stderr.strip().splitlines()[-1])


def libraries(argv):
    env = dict(os.environ, LD_DEBUG="libs")
    r = subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, errors="replace")
    inits = sorted(set(m.group(1) for m in re.finditer(r"calling init: (\S+)", r.stderr)))
    return inits


def measure(argv, runs, warmup):
    for _ in range(warmup):
        run_once(argv)
    times, peaks, ok = [], [], True
    for _ in range(runs):
        t, code = run_once(argv)
        times.append(t)
        ok = ok and code == 0
    for _ in range(min(runs, 20)):
        peaks.append(peak_kb(argv))
    libs = libraries(argv)
    return {
        "ms": statistics.median(times) * 1000,
        "mb": statistics.median(peaks) / 1024,
        "libs": len(libs),
        "formats": sorted(set(FORMAT_LIBRARIES.search(p).group(1) for p in libs if FORMAT_LIBRARIES.search(p))),
        "ok": ok,
    }


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("qorpcx")
    ap.add_argument("--baseline", help="another qorpcx to measure beside")
    ap.add_argument("--runs", type=int, default=200)
    ap.add_argument("--warmup", type=int, default=20)
    ap.add_argument("--dir")
    args = ap.parse_args()
    d = args.dir or tempfile.mkdtemp(prefix="qorpcx-startup-bench-")
    pcx = os.path.join(d, "small.pcx")
    small_pcx(pcx)
    builds = [("qorpcx", os.path.abspath(args.qorpcx))]
    if args.baseline:
        builds.append(("baseline", os.path.abspath(args.baseline)))
    commands = []
    for name, exe in builds:
        commands += [
            ("%s info" % name, [exe, "info", pcx]),
            ("%s export PNG" % name, [exe, "export", pcx, "-o", os.path.join(d, name + ".png")]),
            ("%s export TIFF" % name, [exe, "export", pcx, "-o", os.path.join(d, name + ".tiff")]),
        ]
    for name, argv in PEERS.items():
        commands.append((name, argv + [pcx]))
    print("%d runs each (median), %d cores, one run at a time" % (args.runs, os.cpu_count()))
    print("%-26s %8s %9s %5s  %s" % ("command", "time", "peak RSS", "libs", "TIFF/PDF/JPEG libraries"))
    results = {}
    for name, argv in commands:
        r = measure(argv, args.runs, args.warmup)
        results[name] = r
        print("%-26s %6.2f ms %6.1f MB %5d  %s%s" % (name, r["ms"], r["mb"], r["libs"], ",".join(r["formats"]) or "none",
                                                    "" if r["ok"] else "  FAILED"))
    info, png = results["qorpcx info"], results["qorpcx export PNG"]
    checks = [
        ("info %.2f ms (at most 4)" % info["ms"], info["ms"] <= 4),
        ("info peak %.1f MB (at most 5)" % info["mb"], info["mb"] <= 5),
        ("info loads no TIFF, PDF or JPEG library", not info["formats"]),
        ("export to PNG loads no TIFF, PDF or JPEG library", not png["formats"]),
        ("every run succeeded", all(r["ok"] for r in results.values())),
    ]
    failed = 0
    for text, good in checks:
        print("%-52s %s" % (text, "ok" if good else "MISSED"))
        failed += not good
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
