"""Many documents converted as `qorpcx export` converts one, here or on a
Dask cluster.

    from qorpcx import batch
    batch.convert("scans/a.dcx", "pdf/a.pdf", to="pdf")   # one file: its record
    batch.run("manifest.txt", "pdf", to="pdf", log="pdf.log")
    batch.run("manifest.txt", "pdf", to="pdf", log="pdf.log",
              client=dask.distributed.Client("tcp://scheduler:8786"))

Every file is converted by the `qorpcx` program (`qorpcx batch`, which runs
export's own code), so an output is the same, byte for byte, as
`qorpcx export` writes it; the records, the log and its resume are those of
`qorpcx batch` (see its manual page). The program is QORPCX_PROGRAM when
that is set, else `qorpcx` on PATH, on whichever machine converts.

With a Dask client, `qorpcx batch --plan` first looks at every file here
(two inputs on one output, an output on an input, the shard's share), then
the files are sent to the cluster a chunk at a time; each task runs
`qorpcx batch` over its chunk on its worker, resuming from the log lines it
is given, and hands back the lines it wrote. Only this
process writes the log, a line at a time as results come back. Inputs and
the output directory must be at the same paths on every worker (a shared
file system); relative paths are taken from the directory run() is called
in.
"""

import fcntl
import json
import os
import shutil
import subprocess
import tempfile

__all__ = ["convert", "run", "BatchError"]

KINDS = ("pdf", "pdf/a", "tiff", "png", "dcx")


class BatchError(Exception):
    """A batch that could not run: a bad manifest or option, no program, a
    log that cannot be written. Files that fail are records, not this."""


def _program(program=None):
    found = program or os.environ.get("QORPCX_PROGRAM") or shutil.which("qorpcx")
    if not found:
        raise BatchError("the qorpcx program is not found: set QORPCX_PROGRAM or put it on PATH")
    return found


def _options(to, timeout, max_memory, verify):
    if to not in KINDS:
        raise BatchError("to must be one of %s, not %r" % (", ".join(KINDS), to))
    args = ["--to", to]
    if timeout is not None:
        args += ["--timeout", str(int(timeout))]
    if max_memory is not None:
        args += ["--max-memory", str(max_memory)]
    if verify:
        args.append("--verify")
    return args


def _read_log(path):
    """The records of a log, in order; a torn last line is left out."""
    records = []
    try:
        with open(path, "rb") as f:
            for raw in f:
                if not raw.endswith(b"\n"):
                    break
                try:
                    records.append(json.loads(raw))
                except ValueError:
                    pass
    except FileNotFoundError:
        pass
    return records


def _batch(lines, out_dir, options, history, cwd, program, jobs=1):
    """Runs `qorpcx batch` over manifest `lines` in `cwd`, resuming from
    the log lines `history`; returns the lines it wrote, and its status and
    standard error."""
    with tempfile.TemporaryDirectory(prefix="qorpcx-batch-") as work:
        manifest = os.path.join(work, "manifest")
        log = os.path.join(work, "log")
        with open(manifest, "w", encoding="utf-8", errors="surrogateescape") as f:
            f.writelines(line + "\n" for line in lines)
        with open(log, "wb") as f:
            f.writelines(history)
        done = sum(len(h) for h in history)
        r = subprocess.run([_program(program), "batch", "--manifest", manifest, "-o", out_dir, "--log", log,
                            "--jobs", str(jobs)] + options, cwd=cwd, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE)
        with open(log, "rb") as f:
            f.seek(done)
            written = [line for line in f.read().splitlines(keepends=True) if line.endswith(b"\n")]
        return written, r.returncode, r.stderr.decode("utf-8", "replace")


def convert(input, output, to="pdf", pages=None, timeout=None, max_memory=None, verify=False, program=None):
    """Converts one file to `output` (its name ends as the kind does: .pdf,
    .tif, .png, .dcx) and returns its record as a dict: input, output, to,
    status ("ok" or "error"), error, pages, bytes, sha256, ms
    (and page_list, files where they apply)."""
    entry = {"input": os.fspath(input), "output": os.path.basename(os.fspath(output)), "to": to}
    if pages is not None:
        entry["pages"] = str(pages)
    out_dir = os.path.dirname(os.fspath(output)) or "."
    written, status, stderr = _batch([json.dumps(entry)], out_dir, _options(to, timeout, max_memory, verify), [],
                                     os.getcwd(), program)
    if not written:
        raise BatchError(stderr.strip() or "qorpcx batch ended with status %d" % status)
    return json.loads(written[-1])


def _entries(manifest):
    """The manifest's lines and the input each names."""
    if isinstance(manifest, (str, bytes, os.PathLike)):
        with open(manifest, encoding="utf-8", errors="surrogateescape") as f:
            items = [line.rstrip("\r\n") for line in f]
    else:
        items = list(manifest)
    entries = []
    for n, item in enumerate(items, 1):
        if isinstance(item, dict):
            line = json.dumps(item)
        else:
            line = os.fspath(item)
        if not line.strip():
            continue
        if line.startswith("{"):
            try:
                key = json.loads(line)["input"]
            except (ValueError, KeyError, TypeError):
                raise BatchError("manifest line %d: not an object with an \"input\" path" % n) from None
        else:
            key = line
        entries.append((key, line))
    return entries


def _task(lines, out_dir, options, history, cwd, program):
    written, status, stderr = _batch(lines, out_dir, options, history, cwd, program)
    if status == 2 or (status != 0 and not written):
        # The batch itself failed (its manifest, its log), not a file.
        raise BatchError(stderr.strip())
    return written


def run(manifest, out_dir, to="pdf", log=None, client=None, jobs=None, chunk=16, timeout=None, max_memory=None,
        verify=False, shard=None, program=None):
    """Converts the files of `manifest` (a manifest file's name, or a list
    of paths and of dicts with "input" and the optional "output", "to",
    "pages") into the tree `out_dir`, as `qorpcx batch` does. Without a
    client the work runs here on `jobs` worker processes (default: the
    cores); with a dask.distributed client it is spread over its cluster,
    `chunk` files a task. `shard=(I, N)` takes share I (1 to N) of the
    files by a hash of their paths, as --shard does.

    Returns a dict of counts: ok, error, skipped (always 0 now: every input
    kind converts to every output kind), before (done by an
    earlier run with this log)."""
    options = _options(to, timeout, max_memory, verify)
    entries = _entries(manifest)
    if shard is not None:
        index, count = shard
        if not 1 <= index <= count:
            raise BatchError("shard takes (I, N) with I from 1 to N, not %r" % (shard,))
        shard_args = ["--shard", "%d/%d" % (index, count)]
    else:
        shard_args = []
    counts = {"ok": 0, "error": 0, "skipped": 0, "before": 0}
    out_dir = os.fspath(out_dir)
    cwd = os.getcwd()

    if client is None:
        # Here: qorpcx batch over the whole manifest, writing the log itself.
        with tempfile.TemporaryDirectory(prefix="qorpcx-batch-") as work:
            path = os.path.join(work, "manifest")
            with open(path, "w", encoding="utf-8", errors="surrogateescape") as f:
                f.writelines(line + "\n" for _, line in entries)
            before = len(_read_log(log)) if log else 0
            args = [_program(program), "batch", "--manifest", path, "-o", out_dir] + shard_args
            if log:
                args += ["--log", os.path.abspath(log)]
            if jobs:
                args += ["--jobs", str(jobs)]
            r = subprocess.run(args + options, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            if r.returncode == 2 or (r.returncode != 0 and b"qorpcx batch:" not in r.stderr):
                raise BatchError(r.stderr.decode("utf-8", "replace").strip())
            new = _read_log(log)[before:] if log else []
            for rec in new:
                counts[rec["status"]] = counts.get(rec["status"], 0) + 1
            if log:
                summary = r.stderr.decode("utf-8", "replace")
                marker = summary.rfind(" done before")
                counts["before"] = int(summary[:marker].rsplit(" ", 1)[1]) if marker >= 0 else 0
            return counts

    # On the cluster: the program plans the batch here, over every file,
    # so that two inputs on one output, an output on an input and the share
    # of a shard are found as qorpcx batch finds them; the plan's errors are
    # logged here. The log's last line for each input goes with its chunk,
    # so that the task resumes as a rerun here would.
    lines = dict((key, line) for key, line in reversed(entries))
    with tempfile.TemporaryDirectory(prefix="qorpcx-batch-") as work:
        path = os.path.join(work, "manifest")
        with open(path, "w", encoding="utf-8", errors="surrogateescape") as f:
            f.writelines(line + "\n" for _, line in entries)
        r = subprocess.run([_program(program), "batch", "--plan", "--manifest", path, "-o", out_dir] + options +
                           shard_args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if r.returncode != 0:
        raise BatchError(r.stderr.decode("utf-8", "replace").strip())
    todo, refused = [], []
    for raw in r.stdout.splitlines(keepends=True):
        rec = json.loads(raw)
        if rec["status"] == "todo":
            todo.append((rec["input"], lines[rec["input"]]))
        else:
            refused.append(raw)
    entries = todo
    last = {}
    raw_last = {}
    if log:
        with open(log, "ab+") as f:
            f.seek(0)
            data = f.read()
            if data and not data.endswith(b"\n"):
                # A torn last line, from a run killed while it wrote: gone.
                f.truncate(data.rfind(b"\n") + 1)
                data = data[: data.rfind(b"\n") + 1]
        for raw in data.splitlines(keepends=True):
            try:
                rec = json.loads(raw)
            except ValueError:
                continue
            last[rec.get("input")] = rec
            raw_last[rec.get("input")] = raw
    out = open(log, "ab") if log else None
    try:
        if out is not None:
            try:
                fcntl.flock(out.fileno(), fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError:
                raise BatchError("%s: is the log of another batch at work" % log) from None
        from distributed import as_completed

        for raw in refused:
            counts["error"] += 1
            if out is not None:
                out.write(raw)
                out.flush()

        futures = []
        for start in range(0, len(entries), max(1, chunk)):
            part = entries[start:start + chunk]
            history = [raw_last[k] for k, _ in part if k in raw_last]
            futures.append(client.submit(_task, [line for _, line in part], out_dir, options, history, cwd,
                                         program, pure=False))
        done_lines = 0
        for future in as_completed(futures):
            for raw in future.result():
                rec = json.loads(raw)
                counts[rec["status"]] = counts.get(rec["status"], 0) + 1
                done_lines += 1
                if out is not None:
                    out.write(raw)
                    out.flush()
        counts["before"] = len(entries) - done_lines
        return counts
    finally:
        if out is not None:
            out.close()
