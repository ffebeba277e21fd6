"""qorpcx view over HTTP, as its page uses it: pages drawn at their paper's
shape with an area filter (against Pillow's box filter), a damaged document
shown as far as it can be read, a document another process changes shown as
it now is, extraction beside the document, and the undo's private copy."""

import fcntl
import http.client
import io
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import view_support  # noqa: E402

QORPCX = os.environ["QORPCX_EXE"]


class Client:
    def __init__(self, server):
        self.server = server

    def call(self, method, path, body=None):
        c = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=30)
        headers = {"X-Qorpcx-Token": self.server.token}
        if body is not None:
            headers["Content-Type"] = "application/json"
            body = json.dumps(body)
        c.request(method, path, body=body, headers=headers)
        r = c.getresponse()
        data = r.read()
        c.close()
        return r.status, data

    def docs(self):
        status, data = self.call("GET", "/api/docs")
        assert status == 200, data
        return json.loads(data)

    def image(self, doc, page, box=160):
        return self.call("GET", "/api/doc/%d/page/%d/image?box=%d" % (doc, page, box))

    def edit(self, doc, **body):
        return self.call("POST", "/api/doc/%d/edit" % doc, body)

    def extract(self, doc, **body):
        status, data = self.call("POST", "/api/doc/%d/extract" % doc, body)
        return status, json.loads(data)


def png(data):
    from PIL import Image

    return Image.open(io.BytesIO(data))


class Documents(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qorpcx-view-docs.")
        self.tmp = os.path.join(self.dir, "tmp")
        os.mkdir(self.tmp, 0o700)
        self.servers = []

    def tearDown(self):
        for s in self.servers:
            s.stop()
        shutil.rmtree(self.dir)

    def serve(self, *docs, env=None):
        env = dict(os.environ, TMPDIR=self.tmp, **(env or {}))
        old = os.environ.copy()
        os.environ.update(env)
        try:
            server = view_support.Server(QORPCX, list(docs))
        finally:
            os.environ.clear()
            os.environ.update(old)
        self.servers.append(server)
        return Client(server)

    def test_pages_drawn_at_their_paper_shape_like_a_box_filter(self):
        from PIL import Image

        doc = view_support.make_dcx(QORPCX, self.dir, 3)
        c = self.serve(doc)
        for box in (160, 800, 3000):
            with self.subTest(box=box):
                status, data = c.image(0, 2, box)
                self.assertEqual(status, 200, data)
                ours = png(data).convert("L")
                w, h = ours.size
                # 1728 x 1100 at 204 x 98 dpi: 8.47 x 11.22 inches; never
                # wider than the page at its horizontal resolution.
                self.assertEqual(h, min(box, 2290))
                self.assertAlmostEqual(h / w, (1100 / 98) / (1728 / 204), delta=0.01)
                with Image.open(doc) as im:
                    im.seek(1)
                    peer = im.convert("L").resize((w, h), Image.BOX)
                diff = sum(abs(a - b) for a, b in zip(ours.getdata(), peer.getdata())) / (w * h)
                self.assertLess(diff, 2.0)

    def test_a_turned_page_holds_the_pixels_turned_and_keeps_its_kind(self):
        from PIL import Image

        # One page of each kind, small and unlike itself turned.
        w, h = 37, 23
        base = Image.new("RGB", (w, h))
        base.putdata([((x * 7) % 256, (y * 11) % 256, ((x + y) * 5) % 256) for y in range(h) for x in range(w)])
        kinds = [("binary", base.convert("L").point(lambda v: 255 if v > 100 else 0).convert("1")),
                 ("gray", base.convert("L")), ("gray4", base.convert("L").point(lambda v: v & 0xF0)),
                 ("palette", base.quantize(40)), ("rgb", base)]
        inputs = []
        for kind, im in kinds:
            path = os.path.join(self.dir, kind + ".png")
            im.save(path)
            inputs.append(path)
        doc = os.path.join(self.dir, "kinds.dcx")
        args = [QORPCX, "import", "-o", doc, "--dpi", "200x100"]
        subprocess.run(args + inputs, check=True)
        before = view_support.dcx_pages(doc)
        c = self.serve(doc)
        for quarters in (1, 2, 3):
            for n, (kind, _) in enumerate(kinds, 1):
                with self.subTest(kind=kind, quarters=quarters):
                    shown = os.path.join(self.dir, "shown.png")
                    subprocess.run([QORPCX, "export", doc, "--pages", str(n), "-o", shown], check=True)
                    with Image.open(shown) as im:
                        want = im.convert("RGB").rotate(-90 * quarters, expand=True)
                    status, body = c.edit(0, op="rotate", pages=[n], quarters=quarters)
                    self.assertEqual(status, 200, body)
                    subprocess.run([QORPCX, "export", doc, "--pages", str(n), "-o", shown], check=True)
                    with Image.open(shown) as im:
                        self.assertEqual(list(im.convert("RGB").getdata()), list(want.getdata()))
                    facts = json.loads(c.call("GET", "/api/doc/0/page/%d/info" % n)[1])
                    self.assertEqual(facts["kind"], {"gray4": "gray", "binary": "black-and-white"}.get(kind, kind))
                    turned = quarters % 2 == 1
                    self.assertEqual((facts["xResolutionDpi"], facts["yResolutionDpi"]),
                                     (100, 200) if turned else (200, 100))
                    pages = view_support.dcx_pages(doc)
                    self.assertEqual([p for i, p in enumerate(pages) if i != n - 1],
                                     [p for i, p in enumerate(before) if i != n - 1])
                    status, body = c.edit(0, op="undo")
                    self.assertEqual(status, 200, body)
                    self.assertEqual(view_support.dcx_pages(doc), before)

    def test_a_damaged_document_shows_what_can_be_read(self):
        doc = view_support.make_dcx(QORPCX, self.dir, 4)
        data = bytearray(view_support.read(doc))
        offsets = [int.from_bytes(data[4 + 4 * i:8 + 4 * i], "little") for i in range(4)]
        data[offsets[1]] = 0x00  # page 2's header no longer begins a PCX page
        cut = offsets[3] + 300  # page 4 ends early
        with open(doc, "wb") as f:
            f.write(data[:cut])
        garbage = os.path.join(self.dir, "garbage.dcx")
        with open(garbage, "wb") as f:
            f.write(b"not a document at all" * 10)
        c = self.serve(garbage, doc)
        docs = c.docs()
        self.assertIn("error", docs[0])
        self.assertEqual(docs[1]["pageCount"], 4)
        self.assertNotIn("error", docs[1])
        status, body = c.image(0, 1)
        self.assertEqual(status, 422, body)
        self.assertIn("not a valid PCX or DCX document", json.loads(body)["error"])
        for page, want in ((1, 200), (2, 422), (3, 200), (4, 422)):
            with self.subTest(page=page):
                status, body = c.image(1, page)
                self.assertEqual(status, want, body)
                if want == 422:
                    self.assertIn("page %d" % page, json.loads(body)["error"])
        status, body = c.call("GET", "/api/doc/1/page/3/info")
        self.assertEqual(json.loads(body)["faxMode"], "standard")

    def test_a_change_by_another_process_is_shown(self):
        doc = view_support.make_dcx(QORPCX, self.dir, 3)
        c = self.serve(doc)
        before = {n: c.image(0, n)[1] for n in (1, 2)}
        self.assertNotEqual(before[1], before[2])
        subprocess.run([QORPCX, "delete", doc, "1"], check=True)
        self.assertEqual(c.docs()[0]["pageCount"], 2)
        self.assertEqual(c.image(0, 1)[1], before[2])
        # A change aimed at the document as it was is refused.
        status, _ = c.edit(0, op="delete", pages=[1], state="0-0-0-0")
        self.assertEqual(status, 409)
        self.assertEqual(len(view_support.dcx_pages(doc)), 2)

    def test_extract_beside_the_document(self):
        doc = view_support.make_dcx(QORPCX, self.dir, 5)
        original = view_support.dcx_pages(doc)
        c = self.serve(doc)
        status, answer = c.extract(0, pages=[4, 2], name="two.dcx", format="dcx")
        self.assertEqual(status, 200, answer)
        out = os.path.join(self.dir, "two.dcx")
        self.assertEqual(view_support.dcx_pages(out), [original[3], original[1]])
        # An existing file is kept unless the user confirmed.
        status, answer = c.extract(0, pages=[1], name="two.dcx", format="dcx")
        self.assertEqual((status, answer["exists"]), (409, True))
        self.assertEqual(view_support.dcx_pages(out), [original[3], original[1]])
        status, answer = c.extract(0, pages=[1], name="two.dcx", format="dcx", overwrite=True)
        self.assertEqual(status, 200, answer)
        self.assertEqual(view_support.dcx_pages(out), [original[0]])
        os.symlink(doc, os.path.join(self.dir, "link.dcx"))
        for name, format in (("../up.dcx", "dcx"), ("a/b.dcx", "dcx"), (".hidden.dcx", "dcx"), ("", "dcx"),
                             ("x.txt", "pdf"), ("x.pdf", "dcx"), ("doc.dcx", "dcx"), ("link.dcx", "dcx"),
                             ("new\n.pdf", "pdf")):
            with self.subTest(name=name):
                status, answer = c.extract(0, pages=[1], name=name, format=format, overwrite=True)
                self.assertEqual(status, 409, answer)
        self.assertEqual(view_support.dcx_pages(doc), original)
        self.assertEqual(sorted(os.listdir(self.dir)), ["doc.dcx", "link.dcx", "tmp", "two.dcx"])

    def test_extract_never_replaces_a_file_made_after_its_check(self):
        # Another process makes the file once the viewer looked for it: it
        # is kept, unless the user asked to replace it.
        doc = view_support.make_dcx(QORPCX, self.dir, 3)
        original = view_support.dcx_pages(doc)
        c = self.serve(doc, env={"QORPCX_VIEW_TEST_PLANT": "1"})
        for name, format in (("new.dcx", "dcx"), ("new.pdf", "pdf")):
            with self.subTest(format=format):
                status, answer = c.extract(0, pages=[2], name=name, format=format)
                self.assertEqual((status, answer.get("exists")), (409, True), answer)
                self.assertEqual(view_support.read(os.path.join(self.dir, name)), b"planted\n")
        status, answer = c.extract(0, pages=[3, 1], name="over.dcx", format="dcx", overwrite=True)
        self.assertEqual(status, 200, answer)
        self.assertEqual(view_support.dcx_pages(os.path.join(self.dir, "over.dcx")), [original[2], original[0]])
        status, answer = c.extract(0, pages=[1], name="over.pdf", format="pdf", overwrite=True)
        self.assertEqual(status, 200, answer)
        self.assertEqual(view_support.read(os.path.join(self.dir, "over.pdf"))[:5], b"%PDF-")
        self.assertEqual(sorted(os.listdir(self.dir)), ["doc.dcx", "new.dcx", "new.pdf", "over.dcx", "over.pdf", "tmp"])

    def test_private_directories_a_killed_viewer_left_are_removed_if_provably_ours(self):
        gone = subprocess.Popen(["true"])
        gone.wait()

        def private(name, pid=gone.pid, mode=0o700, files=("undo-0",), parent=None):
            path = os.path.join(parent or self.tmp, "qorpcx-view." + name)
            os.mkdir(path)
            os.chmod(path, mode)
            if pid is not None:
                with open(os.path.join(path, "pid"), "w") as f:
                    f.write("%d\n" % pid)
            for n in files:
                with open(os.path.join(path, n), "wb") as f:
                    f.write(b"copy")
            return path

        private("stale1")
        private("stale2", files=())
        kept = {
            "mode": private("mode01", mode=0o755),
            "owner": private("owner1"),
            "live": private("live01", pid=os.getpid()),
            "nopid": private("nopid1", pid=None),
            "other": private("other1", files=("undo-0", "notes")),
            "pidlink": private("pidlnk", pid=None),
            "locked": private("locked"),
        }
        os.chown(kept["owner"], 65534, 65534)
        os.symlink(os.path.join(kept["mode"], "pid"), os.path.join(kept["pidlink"], "pid"))
        elsewhere = private("target", parent=self.dir)
        os.symlink(elsewhere, os.path.join(self.tmp, "qorpcx-view.link01"))
        # A viewer whose process id this one cannot see holds its pid file.
        holder = open(os.path.join(kept["locked"], "pid"))
        self.addCleanup(holder.close)
        fcntl.flock(holder, fcntl.LOCK_EX)
        held = {why: sorted(os.listdir(path)) for why, path in kept.items()}
        c = self.serve(view_support.make_dcx(QORPCX, self.dir, 2))
        self.assertEqual(c.docs()[0]["pageCount"], 2)
        left = set(os.listdir(self.tmp))
        self.assertNotIn("qorpcx-view.stale1", left)
        self.assertNotIn("qorpcx-view.stale2", left)
        for why, path in kept.items():
            with self.subTest(why=why):
                self.assertIn(os.path.basename(path), left)
                self.assertEqual(sorted(os.listdir(path)), held[why])
        self.assertIn("qorpcx-view.link01", left)
        self.assertEqual(sorted(os.listdir(elsewhere)), ["pid", "undo-0"])
        # The viewer's own directory beside them, which it removes when it ends.
        self.assertEqual(len(left), len(kept) + 2)
        self.servers[0].stop()
        self.assertEqual(len(os.listdir(self.tmp)), len(kept) + 1)

    def test_undo_keeps_its_copy_private_and_refuses_after_another_change(self):
        doc = view_support.make_dcx(QORPCX, self.dir, 4)
        original = view_support.read(doc)
        c = self.serve(doc)
        status, body = c.edit(0, op="undo")
        self.assertEqual(status, 409, body)
        status, body = c.edit(0, op="move", pages=[4], to=1)
        self.assertEqual(status, 200, body)
        self.assertTrue(json.loads(body)["canUndo"])
        (private,) = os.listdir(self.tmp)
        folder = os.path.join(self.tmp, private)
        self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o700)
        self.assertEqual(sorted(os.listdir(folder)), ["pid", "undo-0"])
        self.assertEqual(view_support.read(os.path.join(folder, "pid")), b"%d\n" % self.servers[0].proc.pid)
        copy = "undo-0"
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(folder, copy)).st_mode), 0o600)
        self.assertEqual(view_support.read(os.path.join(folder, copy)), original)
        status, body = c.edit(0, op="undo")
        self.assertEqual(status, 200, body)
        self.assertEqual(view_support.read(doc), original)
        # After another process's change the undo would lose it: refused.
        status, body = c.edit(0, op="delete", pages=[2])
        self.assertEqual(status, 200, body)
        subprocess.run([QORPCX, "delete", doc, "1"], check=True)
        changed = view_support.read(doc)
        status, body = c.edit(0, op="undo")
        self.assertEqual(status, 409, body)
        self.assertEqual(view_support.read(doc), changed)
        self.assertEqual(self.servers[0].stop(), 0)
        self.assertEqual(os.listdir(self.tmp), [])

    def test_a_file_at_the_journal_name_is_told_of_once_and_left_alone(self):
        doc = view_support.make_dcx(QORPCX, self.dir, 3)
        original = view_support.read(doc)
        secret = os.path.join(self.dir, "secret")
        with open(secret, "w") as f:
            f.write("someone else's\n")
        os.symlink(secret, doc + "-journal")
        c = self.serve(doc)
        c.server.notices = True
        for _ in range(3):
            self.assertEqual(c.docs()[0]["pageCount"], 3)
        self.assertEqual(c.image(0, 2)[0], 200)
        status, _ = c.edit(0, op="delete", pages=[1])
        self.assertEqual(status, 409)
        c.server.stop()
        self.assertEqual(c.server.errors.count("doc.dcx-journal is left alone"), 1, c.server.errors)
        self.assertEqual(view_support.read(doc), original)
        self.assertEqual(view_support.read(secret), b"someone else's\n")

    def test_organising_refuses_what_it_cannot_do(self):
        doc = view_support.make_dcx(QORPCX, self.dir, 3)
        original = view_support.read(doc)
        c = self.serve(doc)
        for body in ({"op": "delete", "pages": [1, 2, 3]}, {"op": "delete", "pages": [4]},
                     {"op": "delete", "pages": []}, {"op": "move", "pages": [1], "to": 4},
                     {"op": "move", "pages": [1], "to": 0}, {"op": "rotate", "pages": [1, 2]},
                     {"op": "shred", "pages": [1]}, {"op": "delete", "pages": [-1]}):
            with self.subTest(body=body):
                status, _ = c.edit(0, **body)
                self.assertEqual(status, 409)
        for raw in ("[1]", "{\"op\": \"delete\", \"pages\": [1], \"op\": \"move\"}", "{\"op\": 1e9}", "{"):
            with self.subTest(raw=raw):
                conn = http.client.HTTPConnection("127.0.0.1", c.server.port, timeout=30)
                conn.request("POST", "/api/doc/0/edit", body=raw, headers={
                    "X-Qorpcx-Token": c.server.token, "Content-Type": "application/json"})
                self.assertIn(conn.getresponse().status, (400, 409))
                conn.close()
        self.assertEqual(view_support.read(doc), original)


if __name__ == "__main__":
    unittest.main(verbosity=2)
