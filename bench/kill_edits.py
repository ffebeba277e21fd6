#!/usr/bin/env python3
"""Kills qorpcx edits at random points and counts what the next command finds.

    python3 bench/kill_edits.py [--build build/native] [--runs 200] [--pages 300]

Makes a DCX of --pages pages (8-bit palette pages and 1-bit pages, one after
the other) and, for each edit below, kills qorpcx --runs times at a random
call that changes a file (through the preloaded qor_kill_at of the tests,
N drawn from 1 to the edit's own count of such calls) and --runs times at a
random moment (SIGKILL after a random share of the edit's own run time).
After each kill it runs the next command, `qorpcx info DOC`, which rolls
back an interrupted edit in place, and compares the document byte for byte
with the old one and with the edited one (the edit is deterministic). For
the edits by copy it counts the temporary files left beside the document,
right after the kill and after the next edit of it (`qorpcx delete DOC 1`).

With --disk (as root) it also runs each edit on a file system of its own
(a tmpfs) filled up but for a room that grows from nothing in steps of
--step bytes, until the edit succeeds, and counts the runs that failed and
left the document as it was (with nothing beside it), that succeeded with
the edited document, and the others.

Not run by CI: with the defaults it takes several minutes. The tests'
kill loops and full-disk cases (app_journal_tests) are the short,
deterministic version. --qorpcx runs another build of the program with the
same module.
"""

import argparse
import errno
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from fixtures import palette_ppm, runs_pbm

EDITS = [
    # name, arguments after the program (DOC is the document, MIDDLE its
    # middle page), in place
    ("add --in-place", ["add", "--in-place", "DOC", "x.ppm", "y.pbm"], True),
    ("add --in-place --at 2", ["add", "--in-place", "DOC", "y.pbm", "--at", "2"], True),
    ("replace --in-place", ["replace", "--in-place", "DOC", "2", "y.pbm"], True),
    ("delete --in-place", ["delete", "--in-place", "DOC", "2,MIDDLE"], True),
    ("add", ["add", "DOC", "x.ppm", "y.pbm"], False),
    ("replace", ["replace", "DOC", "2", "y.pbm"], False),
    ("delete", ["delete", "DOC", "2,MIDDLE"], False),
    ("import", ["import", "x.ppm", "y.pbm", "-o", "DOC"], False),
]


def temporaries(directory, doc):
    return [n for n in os.listdir(directory) if n.startswith("." + doc + ".") and n.endswith(".tmp")]


class Bench:
    def __init__(self, args, work):
        self.qorpcx = os.path.abspath(args.qorpcx or os.path.join(args.build, "bin", "qorpcx"))
        self.preload = os.path.abspath(os.path.join(args.build, "bin", "libqor_kill_at.so"))
        self.work = work
        self.runs = args.runs
        self.pages = args.pages
        self.rnd = random.Random(args.seed)
        for tool in (self.qorpcx, self.preload):
            if not os.path.exists(tool):
                sys.exit("%s is missing: build the native tree (with its tests) first" % tool)

    def run(self, argv, env=None, check=True):
        full = dict(os.environ)
        full.update(env or {})
        r = subprocess.run([self.qorpcx] + argv, cwd=self.work, env=full, capture_output=True)
        if check and r.returncode != 0:
            sys.exit("qorpcx %s failed: %s" % (" ".join(argv), r.stderr.decode(errors="replace")))
        return r

    def make_document(self, pages):
        names = []
        for i in range(pages):
            name = "p%d.%s" % (i + 1, "ppm" if i % 2 == 0 else "pbm")
            if i % 2 == 0:
                palette_ppm(os.path.join(self.work, name), 160 + i % 7, 120, i)
            else:
                runs_pbm(os.path.join(self.work, name), 864, 200, i)
            names.append(name)
        palette_ppm(os.path.join(self.work, "x.ppm"), 150, 110, 1001)
        runs_pbm(os.path.join(self.work, "y.pbm"), 864, 180, 1002)
        self.run(["import"] + names + ["-o", "doc.dcx"])
        for name in names:
            os.remove(os.path.join(self.work, name))
        with open(os.path.join(self.work, "doc.dcx"), "rb") as f:
            return f.read()

    def restore(self, old):
        for name in os.listdir(self.work):
            if name.startswith("doc.dcx") or name.startswith(".doc.dcx."):
                os.remove(os.path.join(self.work, name))
        with open(os.path.join(self.work, "doc.dcx"), "wb") as f:
            f.write(old)

    def document(self):
        with open(os.path.join(self.work, "doc.dcx"), "rb") as f:
            return f.read()

    def measure(self, name, argv, in_place, old):
        argv = [a.replace("DOC", "doc.dcx").replace("MIDDLE", str(self.pages // 2)) for a in argv]
        # The edited document, the edit's count of calls and its run time.
        self.restore(old)
        calls = os.path.join(self.work, "calls")
        start = time.monotonic()
        self.run(argv, {"LD_PRELOAD": self.preload, "QORPCX_CALLS_FILE": calls})
        seconds = time.monotonic() - start
        new = self.document()
        with open(calls) as f:
            count = int(f.read())
        os.remove(calls)

        rows = []
        for mode in ("call", "time"):
            tally = dict(runs=0, completed=0, damaged=0, journal=0, rolled=0, old=0, new=0, neither=0,
                         temps_after_kill=0, temps_after_next=0)
            for _ in range(self.runs):
                self.restore(old)
                tally["runs"] += 1
                if mode == "call":
                    env = {"LD_PRELOAD": self.preload, "QORPCX_KILL_AT": str(self.rnd.randint(1, count))}
                    r = self.run(argv, env, check=False)
                    killed = r.returncode == -signal.SIGKILL
                else:
                    p = subprocess.Popen([self.qorpcx] + argv, cwd=self.work, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)
                    time.sleep(self.rnd.uniform(0, seconds * 1.1))
                    p.send_signal(signal.SIGKILL)
                    killed = p.wait() == -signal.SIGKILL
                if not killed:
                    tally["completed"] += 1
                    continue
                left = self.document()
                if left != old and left != new:
                    tally["damaged"] += 1
                if os.path.exists(os.path.join(self.work, "doc.dcx-journal")):
                    tally["journal"] += 1
                if temporaries(self.work, "doc.dcx"):
                    tally["temps_after_kill"] += 1
                r = self.run(["info", "doc.dcx"], check=False)
                if b"an interrupted edit was rolled back" in r.stderr:
                    tally["rolled"] += 1
                after = self.document()
                if r.returncode == 0 and after == old:
                    tally["old"] += 1
                elif r.returncode == 0 and after == new:
                    tally["new"] += 1
                else:
                    tally["neither"] += 1
                if not in_place:
                    self.run(["delete", "doc.dcx", "1"], check=False)
                    if temporaries(self.work, "doc.dcx"):
                        tally["temps_after_next"] += 1
            rows.append((name, mode, count, tally))
        return rows


def fill(directory, room):
    """Fills the file system of `directory` but for `room` bytes."""
    path = os.path.join(directory, "filler")
    chunk = b"\xa5" * (64 << 10)
    size = 0
    with open(path, "wb", buffering=0) as f:
        while True:
            try:
                size += f.write(chunk)
            except OSError as e:
                if e.errno != errno.ENOSPC:
                    raise
                break
        f.truncate(max(0, size - room))


def disk_sweep(bench, old, step, only):
    small = os.path.join(bench.work, "small")
    os.mkdir(small)
    size = len(old) * 3 + (8 << 20)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % size, "tmpfs", small], check=True)
    try:
        print("\nfull disk: a tmpfs of %d bytes filled but for a room of 0, %d, %d, ... bytes" % (size, step, 2 * step))
        print("%-22s %5s %12s %10s %7s %12s" % ("edit", "runs", "failed, old", "done, new", "other", "room needed"))
        for name, argv, in_place in EDITS:
            if only and only not in name:
                continue
            argv = [a.replace("DOC", "small/doc.dcx").replace("MIDDLE", str(bench.pages // 2)) for a in argv]
            doc = os.path.join(small, "doc.dcx")
            for n in os.listdir(small):
                os.remove(os.path.join(small, n))
            with open(doc, "wb") as f:
                f.write(old)
            bench.run(argv)
            with open(doc, "rb") as f:
                new = f.read()
            tally = dict(runs=0, old=0, new=0, other=0)
            room = 0
            while True:
                for n in os.listdir(small):
                    os.remove(os.path.join(small, n))
                with open(doc, "wb") as f:
                    f.write(old)
                fill(small, room)
                before = sorted(os.listdir(small))
                r = bench.run(argv, check=False)
                with open(doc, "rb") as f:
                    left = f.read()
                tally["runs"] += 1
                if r.returncode != 0 and left == old and sorted(os.listdir(small)) == before:
                    tally["old"] += 1
                elif r.returncode == 0 and left == new:
                    tally["new"] += 1
                else:
                    tally["other"] += 1
                if r.returncode == 0 or room > size:
                    break
                room += step
            print("%-22s %5d %12d %10d %7d %12d" % (name, tally["runs"], tally["old"], tally["new"], tally["other"],
                                                   room), flush=True)
    finally:
        subprocess.run(["umount", small])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build/native", help="the native build directory")
    parser.add_argument("--qorpcx", help="the program to measure (default: the build's)")
    parser.add_argument("--runs", type=int, default=200, help="kills per edit and way of killing")
    parser.add_argument("--pages", type=int, default=300)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--only", help="measure only the edits whose name contains this")
    parser.add_argument("--disk", action="store_true", help="also fill a small file system (needs root)")
    parser.add_argument("--step", type=int, default=16 << 10, help="the room's step for --disk")
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="qorpcx-kill-")
    try:
        bench = Bench(args, work)
        old = bench.make_document(args.pages)
        print("%d pages, %d bytes; %d kills per edit and way" % (args.pages, len(old), args.runs))
        print("%-22s %-4s %6s %5s %5s %7s %7s %6s %5s %5s %7s %10s %10s" %
              ("edit", "kill", "calls", "runs", "done", "damaged", "journal", "rolled", "old", "new",
               "neither", "tmp-killed", "tmp-next"))
        for name, argv, in_place in EDITS:
            if args.runs == 0 or (args.only and args.only not in name):
                continue
            for name, mode, count, t in bench.measure(name, argv, in_place, old):
                print("%-22s %-4s %6d %5d %5d %7d %7d %6d %5d %5d %7d %10s %10s" %
                      (name, mode, count, t["runs"], t["completed"], t["damaged"], t["journal"], t["rolled"],
                       t["old"], t["new"], t["neither"], "-" if in_place else t["temps_after_kill"],
                       "-" if in_place else t["temps_after_next"]), flush=True)
        print("damaged: neither old nor new right after the kill; journal: a journal left;"
              " rolled: the next command said it rolled back;\nold, new, neither: the document after the next"
              " command; tmp-killed, tmp-next: runs that left temporary files after the kill, after the next edit")
        if args.disk:
            disk_sweep(bench, old, args.step, args.only)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
