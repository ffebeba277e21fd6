#!/usr/bin/env python3
"""Kills qorpcx batch with SIGKILL at random moments and resumes it.

    batch_kills.py --qorpcx PATH [--files 1000] [--kills 20] [--jobs 2] [--seed N]

Makes --files small PCX and DCX documents in a tree, then --kills times
starts `qorpcx batch` over it (to PDF, with --verify and a log) and kills it
at a random moment: once the log has grown by a random number of lines (0
to files / kills, so that the kills are spread over the work whatever the
machine's speed and the last run still has some left) and a random
fraction of a millisecond more: the parent alone (its workers die with it),
a worker and then the parent, or the whole process group at once. Each kill
is followed by the next run, which resumes from the log; a last run goes to
the end. Then it checks that no file is missing from the log or the
output tree, that no file has more than one line, that every output has
the digest its line records and the bytes a single `qorpcx export` of its
input writes, and that nothing else (a temporary) is left in the tree.

Prints the counts as `name value` lines and exits 1 when any check fails.
The test suite runs it at a modest size; bench/batch_kills.py at the full
one.
"""

import argparse
import hashlib
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from pcx_bytes import bilevel_pcx, dcx  # noqa: E402


def pcx_page(rng):
    """A small black-and-white PCX page of random lines."""
    width = rng.choice([40, 64, 100])
    height = rng.choice([12, 20, 33])
    return bilevel_pcx(width, height, lambda y, bpl: bytes(rng.getrandbits(8) for _ in range(bpl)))


def make_tree(root, count, rng):
    inputs = []
    for i in range(count):
        sub = os.path.join(root, "d%02d" % (i % 20))
        os.makedirs(sub, exist_ok=True)
        if i % 3 == 0:
            name, data = "f%05d.pcx" % i, pcx_page(rng)
        else:
            name, data = "f%05d.dcx" % i, dcx([pcx_page(rng) for _ in range(1 + i % 2)])
        path = os.path.join(sub, name)
        with open(path, "wb") as f:
            f.write(data)
        inputs.append(path)
    return inputs


def children(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


def wait_for_lines(log, count, process):
    """Waits until `count` more lines are in the log, or `process` ends;
    reads only what the log gained, so that a long log is watched as
    closely as a short one."""
    while not os.path.exists(log) and process.poll() is None:
        time.sleep(0.0005)
    try:
        f = open(log, "rb")
    except OSError:
        return
    with f:
        f.seek(0, os.SEEK_END)
        seen = 0
        while process.poll() is None and seen < count:
            seen += f.read().count(b"\n")
            time.sleep(0.0002)


def group_alive(group):
    try:
        os.killpg(group, 0)
        return True
    except ProcessLookupError:
        return False


def sha256_of(paths):
    h = hashlib.sha256()
    for p in paths:
        with open(p, "rb") as f:
            h.update(f.read())
    return h.hexdigest()


def run(qorpcx, files, kills, jobs, seed, work):
    rng = random.Random(seed)
    tree = os.path.join(work, "in")
    out = os.path.join(work, "out")
    log = os.path.join(work, "batch.log")
    inputs = make_tree(tree, files, rng)
    command = [qorpcx, "batch", "in", "--to", "pdf", "-o", "out", "--log", log, "--jobs", str(jobs), "--verify"]
    counts = {"files": files, "kills": kills, "kills_while_working": 0, "worker_kills": 0}
    started = time.monotonic()
    groups = []
    for k in range(kills):
        p = subprocess.Popen(command, cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             start_new_session=True)
        wait_for_lines(log, rng.randint(0, files // kills), p)
        time.sleep(rng.uniform(0.0, 0.001))
        how = rng.choice(["parent", "worker", "group"])
        if p.poll() is None:
            counts["kills_while_working"] += 1
        if how == "worker":
            workers = children(p.pid)
            if workers:
                os.kill(rng.choice(workers), signal.SIGKILL)
                counts["worker_kills"] += 1
                time.sleep(rng.uniform(0.0, 0.002))
        try:
            if how == "group":
                os.killpg(p.pid, signal.SIGKILL)
            else:
                os.kill(p.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        p.wait()
        groups.append(p.pid)
    last = subprocess.run(command, cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    counts["seconds"] = round(time.monotonic() - started, 1)
    # Workers go with their parent: a killed one may take a moment to end
    # (a flush it was in finishes first), but none lives on.
    deadline = time.monotonic() + 30
    alive = groups
    while alive and time.monotonic() < deadline:
        alive = [g for g in alive if group_alive(g)]
        time.sleep(0.05)
    counts["workers_outliving_their_batch"] = len(alive)
    counts["last_run_status"] = last.returncode

    lines = {}
    unreadable = 0
    with open(log, "rb") as f:
        for raw in f:
            try:
                rec = json.loads(raw)
            except ValueError:
                unreadable += 1
                continue
            lines.setdefault(rec["input"], []).append(rec)
    expected = {os.path.relpath(p, work) for p in inputs}
    counts["missing"] = sum(1 for i in expected if i not in lines or lines[i][-1]["status"] != "ok")
    counts["duplicated"] = sum(1 for recs in lines.values() if len(recs) > 1)
    counts["unreadable_lines"] = unreadable
    bad_digest = 0
    differs = 0
    outputs = set()
    single = os.path.join(work, "single.pdf")
    for i in sorted(expected):
        if i not in lines:
            continue
        rec = lines[i][-1]
        path = os.path.join(work, rec["output"])
        outputs.add(os.path.normpath(path))
        if not os.path.exists(path) or sha256_of([path]) != rec["sha256"] or os.path.getsize(path) != rec["bytes"]:
            bad_digest += 1
            continue
        if os.path.exists(single):
            os.unlink(single)
        subprocess.run([qorpcx, "export", i, "-o", single], cwd=work, check=True)
        with open(single, "rb") as a, open(path, "rb") as b:
            if a.read() != b.read():
                differs += 1
    counts["truncated_or_unverified"] = bad_digest
    counts["differ_from_export"] = differs
    left = []
    for d, _, names in os.walk(out):
        for n in names:
            p = os.path.normpath(os.path.join(d, n))
            if p not in outputs:
                left.append(p)
    counts["left_in_tree"] = len(left)
    failed = (counts["last_run_status"] != 0 or counts["workers_outliving_their_batch"] or counts["missing"] or counts["duplicated"] or unreadable or bad_digest
              or differs or left)
    return counts, failed, last.stderr


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--qorpcx", required=True)
    ap.add_argument("--files", type=int, default=1000)
    ap.add_argument("--kills", type=int, default=20)
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--seed", type=int, default=None)
    args = ap.parse_args()
    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    work = tempfile.mkdtemp(prefix="qorpcx-batch-kills-")
    try:
        counts, failed, stderr = run(os.path.abspath(args.qorpcx), args.files, args.kills, args.jobs, seed, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("seed", seed)
    for k, v in counts.items():
        print(k, v)
    if failed:
        print(stderr, file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
