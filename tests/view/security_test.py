"""qorpcx view refuses what does not come from its own page: requests
without the token or with a wrong one, another Host, paths outside the
documents it serves, changes by GET and changes without the token in a
header. Nothing changes on disk for any of them."""

import http.client
import json
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import view_support  # noqa: E402

QORPCX = os.environ["QORPCX_EXE"]


def request(port, method, path, headers=None, body=None):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
    c.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
    for k, v in (headers or {}).items():
        c.putheader(k, v)
    if body is not None:
        c.putheader("Content-Length", str(len(body)))
    c.endheaders(body.encode() if body is not None else None)
    r = c.getresponse()
    data = r.read()
    c.close()
    return r.status, dict(r.getheaders()), data


class Security(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="qorpcx-view-test.")
        cls.doc = view_support.make_dcx(QORPCX, cls.dir, 4)
        cls.secret = os.path.join(cls.dir, "secret.txt")
        with open(cls.secret, "w") as f:
            f.write("not to be served\n")
        cls.before = view_support.read(cls.doc)
        cls.server = view_support.Server(QORPCX, [cls.doc])

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.dir)

    def host(self):
        return "127.0.0.1:%d" % self.server.port

    def tearDown(self):
        self.assertEqual(view_support.read(self.doc), self.before, "the document changed")
        self.assertEqual(sorted(os.listdir(self.dir)), ["doc.dcx", "secret.txt"])

    def test_own_page_is_served_with_its_headers(self):
        status, headers, body = request(self.server.port, "GET", "/?token=" + self.server.token,
                                        {"Host": self.host()})
        self.assertEqual(status, 200)
        self.assertIn("default-src 'self'", headers["Content-Security-Policy"])
        self.assertEqual(headers["X-Content-Type-Options"], "nosniff")
        self.assertEqual(headers["Cache-Control"], "no-store")
        self.assertIn(b"view.js", body)
        status, _, _ = request(self.server.port, "GET", "/api/docs",
                               {"Host": "localhost:%d" % self.server.port, "X-Qorpcx-Token": self.server.token})
        self.assertEqual(status, 200)

    def test_refused(self):
        t = self.server.token
        wrong = ("0" if t[0] != "0" else "1") + t[1:]
        good = {"Host": self.host(), "X-Qorpcx-Token": t}
        delete = json.dumps({"op": "delete", "pages": [1]})
        json_type = {"Content-Type": "application/json"}
        cases = [
            ("no token", "GET", "/api/docs", {"Host": self.host()}, None, 403),
            ("no token, the page", "GET", "/", {"Host": self.host()}, None, 403),
            ("a wrong token", "GET", "/?token=" + wrong, {"Host": self.host()}, None, 403),
            ("a wrong token in the header", "GET", "/api/docs", {"Host": self.host(), "X-Qorpcx-Token": wrong},
             None, 403),
            ("a short token", "GET", "/?token=" + t[:32], {"Host": self.host()}, None, 403),
            ("a foreign Host", "GET", "/api/docs", {"Host": "evil.example:%d" % self.server.port,
                                                    "X-Qorpcx-Token": t}, None, 403),
            ("another port in Host", "GET", "/api/docs", {"Host": "127.0.0.1:1", "X-Qorpcx-Token": t}, None, 403),
            ("no Host", "GET", "/api/docs", {"X-Qorpcx-Token": t}, None, 403),
            ("../", "GET", "/../secret.txt", good, None, 404),
            ("../ in a document's path", "GET", "/api/doc/0/../../secret.txt", good, None, 404),
            ("an absolute path", "GET", "/" + self.secret, good, None, 404),
            ("an encoded path", "GET", "/%2e%2e%2fsecret.txt", good, None, 404),
            ("an encoded absolute path", "GET", "/%2F" + self.secret.lstrip("/").replace("/", "%2F"), good,
             None, 404),
            ("a document not served", "GET", "/api/doc/1/page/1/image", good, None, 404),
            ("a page number too long", "GET", "/api/doc/0/page/99999999999999999999/image", good, None, 422),
            ("a document by name", "GET", "/api/doc/doc.dcx/page/1/image", good, None, 404),
            ("a change by GET", "GET", "/api/doc/0/edit?op=delete&pages=1", good, None, 405),
            ("a change by PUT", "PUT", "/api/doc/0/edit", dict(good, **json_type), delete, 405),
            ("a change with the token in the query", "POST", "/api/doc/0/edit?token=" + t,
             dict({"Host": self.host()}, **json_type), delete, 403),
            ("a change from a form", "POST", "/api/doc/0/edit",
             dict(good, **{"Content-Type": "application/x-www-form-urlencoded"}), "op=delete&pages=1", 415),
            ("a change from another site", "POST", "/api/doc/0/edit",
             dict(good, Origin="http://evil.example", **json_type), delete, 403),
            ("an extract outside the folder", "POST", "/api/doc/0/extract", dict(good, **json_type),
             json.dumps({"pages": [1], "name": "../out.dcx", "format": "dcx"}), 409),
            ("an extract by absolute name", "POST", "/api/doc/0/extract", dict(good, **json_type),
             json.dumps({"pages": [1], "name": self.dir + "/out.pdf", "format": "pdf"}), 409),
            ("an extract over an existing file", "POST", "/api/doc/0/extract", dict(good, **json_type),
             json.dumps({"pages": [1], "name": "doc.dcx", "format": "dcx", "overwrite": True}), 409),
        ]
        for name, method, path, headers, body, want in cases:
            with self.subTest(name):
                status, _, _ = request(self.server.port, method, path, headers, body)
                self.assertEqual(status, want)

    def test_the_browser_is_not_given_the_token_on_its_command_line(self):
        """Other users may read a process's arguments: the browser is sent a
        page of the user's own (0600, in a 0700 directory) that leads on to
        the address, and the page goes with the server."""
        import re
        import signal
        import stat
        import subprocess
        import time

        work = tempfile.mkdtemp(prefix="qorpcx-view-open.")
        try:
            bin_dir, tmp = os.path.join(work, "bin"), os.path.join(work, "tmp")
            os.mkdir(bin_dir)
            os.mkdir(tmp)
            seen = os.path.join(work, "seen")
            fake = os.path.join(bin_dir, "xdg-open")
            with open(fake, "w") as f:
                f.write('#!/bin/sh\nf=${1#file://}\n{ echo "$@"; stat -c %%a "$(dirname "$f")" "$f"; cat "$f"; } > "%s.tmp"\n'
                        'mv "%s.tmp" "%s"\n' % (seen, seen, seen))
            os.chmod(fake, 0o755)
            env = dict(os.environ, DISPLAY=":99", PATH=bin_dir + ":" + os.environ["PATH"], TMPDIR=tmp)
            proc = subprocess.Popen([QORPCX, "view", self.doc], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    text=True, env=env)
            try:
                token = re.search(r"token=([0-9a-f]{64})", proc.stdout.readline()).group(1)
                for _ in range(200):
                    if os.path.exists(seen):
                        break
                    time.sleep(0.05)
                with open(seen) as f:
                    args, modes, page = f.readline(), f.readline() + f.readline(), f.read()
                self.assertNotIn(token, args)
                self.assertTrue(args.startswith("file://" + tmp + "/qorpcx-view-"), args)
                self.assertEqual(modes.split(), ["700", "600"])
                self.assertIn("http://127.0.0.1:", page)
                self.assertIn("token=" + token, page)
            finally:
                os.kill(proc.pid, signal.SIGTERM)
                self.assertEqual(proc.wait(timeout=10), 0, proc.stderr.read())
                proc.stdout.close()
                proc.stderr.close()
            self.assertEqual(os.listdir(tmp), [], "the page that opens the address outlived the server")
        finally:
            shutil.rmtree(work)

    def test_server_stops_on_sigterm_and_leaves_nothing(self):
        server = view_support.Server(QORPCX, [self.doc])
        self.assertEqual(server.stop(), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
