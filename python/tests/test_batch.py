"""qorpcx.batch: one file converted as `qorpcx export` converts it, and a
manifest spread over a real Dask LocalCluster of two worker processes,
with its log, resume and per-file errors the same as `qorpcx batch`'s.

QORPCX_PROGRAM names the qorpcx command (set by the test suite); the tests
skip without it, and the cluster's without dask.distributed."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "support"))
from pcx_bytes import bilevel_pcx, dcx  # noqa: E402

PROGRAM = os.environ.get("QORPCX_PROGRAM", "")

try:
    import distributed
except ImportError:
    distributed = None


def pcx(width, height, seed):
    """A black-and-white PCX page whose lines are the bytes of `seed`."""
    return bilevel_pcx(width, height, lambda y, bpl: bytes((seed * 31 + y * 7 + x * 13) & 0xFF for x in range(bpl)))


def records(log):
    """The log's records without their times, by input."""
    out = {}
    with open(log, "rb") as f:
        for raw in f:
            rec = json.loads(raw)
            rec.pop("ms")
            out[rec["input"]] = rec
    return out


@unittest.skipUnless(PROGRAM, "QORPCX_PROGRAM names no qorpcx program")
class BatchTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qorpcx-batch-test-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        # A PDF/A holds the time it was written: every run here is given one.
        fixed = mock.patch.dict(os.environ, {"SOURCE_DATE_EPOCH": "1767225600"})
        fixed.start()
        self.addCleanup(fixed.stop)
        self.old = os.getcwd()
        os.chdir(self.dir)
        self.addCleanup(os.chdir, self.old)
        self.inputs = []
        for i in range(10):
            name = "in/d%d/f%02d.%s" % (i % 3, i, "pcx" if i % 4 == 0 else "dcx")
            os.makedirs(os.path.dirname(name), exist_ok=True)
            page = pcx(40 + i, 12, i)
            with open(name, "wb") as f:
                f.write(page if name.endswith(".pcx") else dcx([page, pcx(24, 12, i + 50)][: 1 + i % 2]))
            self.inputs.append(name)
        with open("in/broken.dcx", "wb") as f:
            f.write(b"not a document")
        self.inputs.append("in/broken.dcx")
        from qorpcx import batch

        self.batch = batch

    def export(self, input, out, *options):
        subprocess.run([PROGRAM, "export", input, "-o", out] + list(options), check=True)
        with open(out, "rb") as f:
            return f.read()

    def test_convert_writes_what_export_writes(self):
        for to, name, options in [("pdf", "a.pdf", []), ("pdf/a", "a.pdf", ["--pdfa"]), ("tiff", "a.tif", []),
                                  ("dcx", "a.dcx", [])]:
            with self.subTest(to=to):
                rec = self.batch.convert("in/d1/f01.dcx", "conv/" + name, to=to)
                self.assertEqual(rec["status"], "ok")
                self.assertEqual((rec["input"], rec["output"], rec["to"], rec["pages"]),
                                 ("in/d1/f01.dcx", "conv/" + name, to, 2))
                with open("conv/" + name, "rb") as f:
                    self.assertEqual(f.read(), self.export("in/d1/f01.dcx", "single-" + name, *options))
        rec = self.batch.convert("in/d1/f01.dcx", "conv/p.png", to="png", pages="2")
        with open("conv/p.png", "rb") as f:
            self.assertEqual(f.read(), self.export("in/d1/f01.dcx", "single.png", "--pages", "2"))
        rec = self.batch.convert("in/broken.dcx", "conv/b.pdf")
        self.assertEqual(rec["status"], "error")
        self.assertEqual(rec["error"], "in/broken.dcx: not a valid PCX or DCX document (-4453)")
        with self.assertRaises(self.batch.BatchError):
            self.batch.convert("in/d1/f01.dcx", "conv/a.gif", to="gif")

    @unittest.skipUnless(distributed, "dask.distributed is not installed")
    def test_a_local_cluster_writes_the_log_qorpcx_batch_writes(self):
        # A DCX beside a PCX of its name: two inputs on one output, which
        # only a look at every file finds.
        shutil.copyfile("in/d1/f01.dcx", "in/d0/f00.dcx")
        with open("manifest", "w") as f:
            f.writelines(p + "\n" for p in self.inputs + ["in/d0/f00.dcx"])
        # The same manifest through the command, for what the log must say.
        subprocess.run([PROGRAM, "batch", "--manifest", "manifest", "--to", "tiff", "-o", "out", "--log", "cmd.log"],
                       stderr=subprocess.DEVNULL)
        expected = records("cmd.log")
        shutil.rmtree("out")
        cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0",
                                           silence_logs=50)
        try:
            with distributed.Client(cluster) as client:
                counts = self.batch.run("manifest", "out", to="tiff", log="dask.log", client=client, chunk=3)
                self.assertEqual(counts, {"ok": 10, "error": 2, "skipped": 0, "before": 0})
                self.assertEqual(records("dask.log"), expected)
                self.assertEqual(expected["in/d0/f00.dcx"]["error"],
                                 "in/d0/f00.dcx: its output out/in/d0/f00.tif is the output of in/d0/f00.pcx")
                for rec in expected.values():
                    if rec["status"] == "ok":
                        with open(rec["output"], "rb") as f:
                            self.assertEqual(f.read(), self.export(rec["input"], "single.tif"), rec["input"])
                # A rerun does only the failed files again; then also an
                # output changed since and one removed.
                counts = self.batch.run("manifest", "out", to="tiff", log="dask.log", client=client, chunk=3)
                self.assertEqual(counts, {"ok": 0, "error": 2, "skipped": 0, "before": 10})
                with open(expected["in/d0/f03.dcx"]["output"], "ab") as f:
                    f.write(b"x")
                os.unlink(expected["in/d2/f05.dcx"]["output"])
                with open("dask.log", "ab") as f:
                    f.write(b'{"input": "in/d1/f04')  # torn by a kill
                counts = self.batch.run("manifest", "out", to="tiff", log="dask.log", client=client, chunk=3)
                self.assertEqual(counts, {"ok": 2, "error": 2, "skipped": 0, "before": 8})
                with open("dask.log", "rb") as f:
                    lines = f.read().splitlines()
                self.assertEqual(len(lines), 12 + 2 + 4)
                self.assertEqual(records("dask.log"), expected)
        finally:
            cluster.close()

    def test_run_here_and_shards(self):
        with open("manifest", "w") as f:
            f.writelines(p + "\n" for p in self.inputs)
        counts = self.batch.run("manifest", "out", to="pdf", log="all.log", jobs=2)
        self.assertEqual(counts, {"ok": 10, "error": 1, "skipped": 0, "before": 0})
        whole = records("all.log")
        joined = {}
        for i in (1, 2, 3):
            # A share by the same hash as qorpcx batch --shard.
            self.batch.run("manifest", "out", to="pdf", log="py%d.log" % i, shard=(i, 3))
            subprocess.run([PROGRAM, "batch", "--manifest", "manifest", "--to", "pdf", "-o", "out", "--log",
                            "cmd%d.log" % i, "--shard", "%d/3" % i], stderr=subprocess.DEVNULL)
            mine = records("py%d.log" % i)
            self.assertEqual(mine.keys(), records("cmd%d.log" % i).keys())
            self.assertFalse(joined.keys() & mine.keys())
            joined.update(mine)
        self.assertEqual(joined, whole)


if __name__ == "__main__":
    unittest.main()
