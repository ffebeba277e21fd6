"""What the tests of qorpcx view share: documents made through qorpcx
import from Pillow's images, a DCX's pages as their coded bytes, and the
server started and stopped by its own process id."""

import os
import re
import signal
import struct
import subprocess
import time

DCX_MAGIC = 987654321


def make_dcx(qorpcx, folder, pages, name="doc.dcx", dpi="204x98"):
    """A DCX of `pages` standard-mode fax pages, each drawn differently."""
    from PIL import Image, ImageDraw

    inputs = []
    for i in range(1, pages + 1):
        im = Image.new("1", (1728, 1100), 1)
        d = ImageDraw.Draw(im)
        d.rectangle([100, 100, 100 + (i % 25) * 60, 300], fill=0)
        d.rectangle([100, 400 + i * 20, 300, 420 + i * 20], fill=0)
        d.text((800, 600), "page %d" % i, fill=0)
        path = os.path.join(folder, "in%04d.png" % i)
        im.save(path)
        inputs.append(path)
    out = os.path.join(folder, name)
    subprocess.run([qorpcx, "import", *inputs, "-o", out, "--dpi", dpi], check=True)
    for p in inputs:
        os.remove(p)
    return out


def read(path):
    with open(path, "rb") as f:
        return f.read()


def dcx_pages(path):
    """The coded bytes of each page of a DCX, in page order: from its offset
    to the next page's, or to the end of the file. The directory ends at a
    zero or where the first page's data begins."""
    data = read(path)
    assert struct.unpack_from("<I", data, 0)[0] == DCX_MAGIC, path
    offsets = []
    at = 4
    while at + 4 <= min(offsets + [len(data)]):
        (o,) = struct.unpack_from("<I", data, at)
        if o == 0:
            break
        offsets.append(o)
        at += 4
    ends = sorted(set(offsets)) + [len(data)]
    return [data[o:ends[ends.index(o) + 1]] for o in offsets]


class Server:
    """qorpcx view on `docs`, its address read from what it prints."""

    def __init__(self, qorpcx, docs, cwd=None):
        # What the server said on standard error, once it stopped; a test
        # that expects a notice sets `notices`, else any text fails it.
        self.errors = None
        self.notices = False
        self.proc = subprocess.Popen([qorpcx, "view", "--no-open", *docs], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, cwd=cwd, text=True)
        line = self.proc.stdout.readline()
        m = re.search(r"http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64})", line)
        if not m:
            self.stop()
            raise AssertionError("no address in %r: %s" % (line, self.proc.stderr.read()))
        self.url = m.group(0)
        self.port = int(m.group(1))
        self.token = m.group(2)
        self.base = "http://127.0.0.1:%d" % self.port

    def stop(self):
        """Stops the server by its process id; it must end cleanly, with
        nothing on its standard error (a sanitizer's report included)."""
        if self.proc.stdout.closed:
            return self.proc.returncode
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.kill(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        self.errors = self.proc.stderr.read()
        self.proc.stdout.close()
        self.proc.stderr.close()
        if self.proc.returncode != 0 or (self.errors and not self.notices):
            raise AssertionError("qorpcx view ended with %d: %s" % (self.proc.returncode, self.errors))
        return self.proc.returncode

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
