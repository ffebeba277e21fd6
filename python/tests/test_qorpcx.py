"""The qorpcx package and its Pillow plugin, against Pillow's own PCX and
DCX readers where they read right, and on the DCX whose 8-bit pages each
have their own palette, which Pillow's own reader gets wrong.

Run with QORPCX_IMAGE_LIBRARY naming the built library and QORPCX_PROGRAM
the qorpcx command (both set by ctest). The public sample files are the
tree's (tests/fixtures/samples); QORPCX_SAMPLES names another copy."""

import io
import os
import pickle
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

from PIL import DcxImagePlugin, Image, ImageDraw, ImageFile, PcxImagePlugin

import qorpcx
import qorpcx.pillow

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLES = os.environ.get("QORPCX_SAMPLES") or os.path.join(HERE, "..", "..", "tests", "fixtures", "samples")
PROGRAM = os.environ.get("QORPCX_PROGRAM", "")

# Files Pillow's own reader decodes right, each for a kind it shows. Left
# out: 1-bit pages whose header palette holds colours (Pillow ignores it),
# 2- and 4-bit pages (Pillow refuses them), and the files both refuse.
PEER_SAMPLES = [
    ("ci/1plane8bppCompressed.pcx", "8-bit palette"),
    ("pil_odd_stride.pcx", "8-bit, odd bytes per line"),
    ("pil_pil184.pcx", "1-bit with window origin"),
    ("tm/DARKSTAR.PCX", "1-bit, padded lines"),
    ("tm/no-palette-monochrome.pcx", "1-bit, header palette of zeros"),
    ("ci/3plane8bppCompressed.pcx", "24-bit"),
    ("sdl_sample.pcx", "24-bit, padded lines"),
    ("tm/MARBLES.PCX", "24-bit, odd width"),
    ("tm/input.pcx", "24-bit with a palette appended anyway"),
    ("tm/input.dcx", "DCX of one 24-bit page"),
    ("pil_hopper.dcx", "DCX with a 1024-slot directory"),
    ("ci/Oregon_Scientific_DS6639_-_DSC_0307_-_small.dcx", "DCX photo"),
]


def pillow_own(path):
    """The file read by Pillow's own plugin, whatever is registered."""
    with open(path, "rb") as f:
        data = f.read()
    cls = DcxImagePlugin.DcxImageFile if data[:4] == (987654321).to_bytes(4, "little") else PcxImagePlugin.PcxImageFile
    im = cls(io.BytesIO(data))
    im.load()
    return im


def rgb(im):
    return im.convert("RGB").tobytes()


def colour_page(seed, size=(37, 9)):
    """A palette image of six colours of its own."""
    im = Image.new("P", size)
    palette = []
    for i in range(6):
        palette += [(seed * 70 + i * 40) % 256, (seed * 30 + i * 90) % 256, (i * 50 + seed) % 256]
    im.putpalette(palette)
    draw = ImageDraw.Draw(im)
    for i in range(6):
        draw.rectangle((i * 6, 0, i * 6 + 5, size[1]), fill=i)
    draw.line((0, 0, size[0], size[1]), fill=(seed + 2) % 6)
    return im


def gradient(mode, size=(41, 7)):
    im = Image.linear_gradient("L").resize(size)
    if mode == "RGB":
        return Image.merge("RGB", (im, im.transpose(Image.Transpose.FLIP_LEFT_RIGHT), im.rotate(180)))
    if mode == "1":
        return im.point(lambda v: 255 if v > 100 else 0).convert("1")
    return im


def pcx_bytes(size, bits, header_palette, lines, *, window=None, trailer=None):
    """A one-plane PCX of run-length coded `lines`, each of the bytes per
    line; `window` (x0, y0, x1, y1) in place of the one `size` gives."""
    width, height = size
    header = bytearray(128)
    header[0:4] = bytes([10, 5, 1, bits])
    struct.pack_into("<4H", header, 4, *(window or (0, 0, width - 1, height - 1)))
    struct.pack_into("<2H", header, 12, 72, 72)
    header[16 : 16 + len(header_palette)] = header_palette
    header[65] = 1
    struct.pack_into("<2H", header, 66, len(lines[0]), 1)
    coded = bytearray()
    for line in lines:
        for v in line:
            coded += bytes([0xC1, v]) if v >= 0xC0 else bytes([v])
    return bytes(header) + bytes(coded) + (b"\x0c" + trailer if trailer is not None else b"")


def luma(rgb_bytes):
    """Gray rows as the library makes them from RGB: (299 R + 587 G + 114 B) / 1000."""
    return bytes((299 * r + 587 * g + 114 * b + 500) // 1000 for r, g, b in zip(*[iter(rgb_bytes)] * 3))


class Scratch(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory()
        self.dir = self._dir.name

    def tearDown(self):
        self._dir.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)


class AgainstPillowsReader(Scratch):
    def setUp(self):
        super().setUp()
        # The samples belong to the tree: without them the checkout is broken.
        self.assertTrue(os.path.isfile(os.path.join(SAMPLES, "SOURCES.md")), f"no sample files in {SAMPLES}")

    def test_samples_show_what_pillow_shows(self):
        for name, what in PEER_SAMPLES:
            with self.subTest(name, what=what):
                path = os.path.join(SAMPLES, name)
                expected = pillow_own(path)
                with Image.open(path) as ours:
                    self.assertIsInstance(ours, qorpcx.pillow._QorPcxFile)
                    self.assertEqual(ours.size, expected.size)
                    self.assertEqual(rgb(ours), rgb(expected))

    def test_files_refused_go_to_pillows_reader(self):
        # Uncompressed pages: this library refuses them, Pillow reads them.
        path = os.path.join(SAMPLES, "ci/1plane8bppUncompressed.pcx")
        with self.assertRaises(qorpcx.Error):
            qorpcx.open(path)
        with Image.open(path) as im:
            self.assertIsInstance(im, PcxImagePlugin.PcxImageFile)
            self.assertEqual(rgb(im), rgb(pillow_own(path)))

    def test_damaged_files_fail_cleanly(self):
        damaged = [
            ("pil_01r_00.pcx", "bytes per line too small for the width"),
            ("tm/GMARBLES.PCX", "raster cut short"),
            ("pil_pcx_overrun.bin", "overrunning lines"),
            ("pil_pcx_overrun2.bin", "overrunning lines"),
            ("pil_ossfuzz-4836216264589312.pcx", "bytes per line 0"),
        ]
        for name, what in damaged:
            with self.subTest(name, what=what):
                with self.assertRaises(OSError) as caught:
                    with Image.open(os.path.join(SAMPLES, name)) as im:
                        im.load()
                self.assertTrue(str(caught.exception))

    def test_truncated_file_keeps_its_rows_when_pillow_is_told_to(self):
        path = os.path.join(SAMPLES, "tm/GMARBLES.PCX")
        ImageFile.LOAD_TRUNCATED_IMAGES = True
        try:
            with Image.open(path) as im:
                im.load()
                ours = rgb(im)
            theirs = rgb(pillow_own(path))
            width, height = im.size
        finally:
            ImageFile.LOAD_TRUNCATED_IMAGES = False
        # Every whole row the data holds is Pillow's; from the first it does
        # not (Pillow gives part of it) ours are zero.
        row = 3 * width
        first = next(y for y in range(height) if ours[y * row : (y + 1) * row] != theirs[y * row : (y + 1) * row])
        self.assertGreater(first, height - 10)
        self.assertFalse(any(ours[first * row :]))
        with qorpcx.open(path) as doc:
            with self.assertRaises(qorpcx.Error) as caught:
                doc.read(1)
            self.assertIn(f"row {first + 1} of {height}", caught.exception.words)

    def test_pages_written_read_by_pillow(self):
        # Every way of storing a page that Pillow's reader takes, as a PCX.
        cases = [("1", "binary"), ("L", "gray"), ("P", "palette"), ("RGB", "rgb")]
        for mode, store in cases:
            with self.subTest(store):
                source = colour_page(1) if mode == "P" else gradient(mode)
                data, page_mode, palette = qorpcx.pillow._page_of(source)
                with qorpcx.create(self.path("p.pcx"), "pcx") as out:
                    out.add_page(data, source.size, page_mode, palette=palette, store=store)
                self.assertEqual(rgb(pillow_own(self.path("p.pcx"))), rgb(source))
                with Image.open(self.path("p.pcx")) as back:
                    self.assertEqual(back.mode, mode)
                    self.assertEqual(rgb(back), rgb(source))


class PluginRows(Scratch):
    """The plugin decodes rows of one byte a pixel straight into Pillow's
    image, run by run of rows that follow one another in memory; the same
    pixels as through Pillow's own unpacker, whose way a Pillow that does
    not say where its rows are takes."""

    def test_rows_straight_into_the_image_as_through_pillows_unpacker(self):
        pages = [
            ("1-bit, odd width", gradient("1", (1001, 40)), "binary"),
            ("8-bit gray", gradient("L", (333, 40)), "gray"),
            ("8-bit palette", colour_page(2, (333, 40)), "palette"),
            ("24-bit", gradient("RGB", (333, 40)), "rgb"),
        ]
        for what, source, store in pages:
            data, mode, palette = qorpcx.pillow._page_of(source)
            with qorpcx.create(self.path("p.pcx"), "pcx") as out:
                out.add_page(data, source.size, mode, palette=palette, store=store)
            # Pillow's images in blocks of a few rows, and in one.
            for block in (4096, 1 << 24):
                with self.subTest(what, block=block):
                    size = Image.core.get_block_size()
                    Image.core.set_block_size(block)
                    try:
                        with Image.open(self.path("p.pcx")) as im:
                            im.load()
                            straight, shown = im.tobytes(), rgb(im)
                        with mock.patch.object(qorpcx.pillow, "_row_runs", lambda *a: None):
                            with Image.open(self.path("p.pcx")) as im:
                                im.load()
                                unpacked = im.tobytes()
                    finally:
                        Image.core.set_block_size(size)
                    self.assertEqual(straight, unpacked)
                    self.assertEqual(shown, rgb(source))

    def test_bilevel_page_whose_zero_is_white(self):
        # A 1-bit page of 13 x 2 whose header palette is white, then black.
        header = bytearray(128)
        header[0:4] = bytes([10, 5, 1, 1])
        header[8:12] = (12).to_bytes(2, "little") + (1).to_bytes(2, "little")
        header[16:22] = bytes([255, 255, 255, 0, 0, 0])
        header[65] = 1
        header[66:68] = (2).to_bytes(2, "little")
        coded = bytes([0xC1, 0xF0, 0x0F, 0x00, 0xC1, 0xFF])  # F0 0F, 00 FF
        with open(self.path("white.pcx"), "wb") as f:
            f.write(bytes(header) + coded)
        black, white = 0, 255
        expected = bytes([black] * 4 + [white] * 8 + [black] + [white] * 8 + [black] * 5)
        for runs in (qorpcx.pillow._row_runs, lambda *a: None):
            with mock.patch.object(qorpcx.pillow, "_row_runs", runs):
                with Image.open(self.path("white.pcx")) as im:
                    self.assertEqual(im.mode, "1")
                    self.assertEqual(im.convert("L").tobytes(), expected)


class DcxPalettes(Scratch):
    """Each 8-bit page of a DCX carries its palette behind its rows; Pillow's
    own reader gives every page the one at the end of the file."""

    def test_every_page_with_its_own_palette(self):
        pages = [colour_page(0), gradient("L"), colour_page(1), gradient("RGB"), colour_page(2), gradient("1")]
        pages[0].save(self.path("fax.dcx"), save_all=True, append_images=pages[1:])
        with qorpcx.open(self.path("fax.dcx")) as doc:
            self.assertEqual(doc.format, "DCX")
            self.assertEqual(len(doc), len(pages))
            # Each page alone, as a PCX, read by Pillow's own reader.
            for n in range(len(pages)):
                with qorpcx.create(self.path(f"page{n}.pcx"), "pcx") as one:
                    one.copy_page(doc, n + 1)
        with Image.open(self.path("fax.dcx")) as im:
            self.assertEqual(im.format, "DCX")
            self.assertEqual(im.n_frames, len(pages))
            self.assertTrue(im.is_animated)
            for n in reversed(range(len(pages))):  # out of order
                im.seek(n)
                self.assertEqual(im.tell(), n)
                self.assertEqual(im.mode, pages[n].mode, n)
                self.assertEqual(rgb(im), rgb(pages[n]), n)
                self.assertEqual(rgb(pillow_own(self.path(f"page{n}.pcx"))), rgb(pages[n]), n)
            with self.assertRaises(EOFError):
                im.seek(len(pages))
            # Written again from the frames as read.
            im.seek(0)
            im.save(self.path("again.dcx"), save_all=True)
        with Image.open(self.path("again.dcx")) as again:
            self.assertEqual(again.n_frames, len(pages))
            for n in range(len(pages)):
                again.seek(n)
                self.assertEqual(rgb(again), rgb(pages[n]), n)

    def test_frames_of_an_animation_and_append_images(self):
        frames = [colour_page(i) for i in range(3)]
        gif = self.path("a.gif")
        frames[0].save(gif, save_all=True, append_images=frames[1:], disposal=1)
        with Image.open(gif) as animation:
            shown = []
            for n in range(animation.n_frames):
                animation.seek(n)
                shown.append(rgb(animation))
            animation.seek(0)
            animation.save(self.path("b.dcx"), save_all=True, append_images=[gradient("RGB")])
        with Image.open(self.path("b.dcx")) as back:
            self.assertEqual(back.n_frames, len(shown) + 1)
            for n, want in enumerate(shown + [rgb(gradient("RGB"))]):
                back.seek(n)
                self.assertEqual(rgb(back), want, n)

    def test_save_without_save_all_writes_one_page(self):
        buffer = io.BytesIO()
        colour_page(3).save(buffer, format="DCX", dpi=(200, 100))
        with Image.open(io.BytesIO(buffer.getvalue())) as back:
            self.assertEqual(back.n_frames, 1)
            self.assertEqual(back.info["dpi"], (200.0, 100.0))
            self.assertEqual(rgb(back), rgb(colour_page(3)))


@unittest.skipUnless(shutil.which("ppmtopcx") and shutil.which("pcxtoppm"), "netpbm is not installed")
class ColoursAsTheCommandShowsThem(Scratch):
    """The colours of a page, by one rule: netpbm's pcxtoppm, `qorpcx
    export`, the library's RGB and gray rows and the Pillow plugin show the
    same pixels."""

    def netpbm_pcx(self, name, colours, how, size=(29, 7)):
        """A PCX that ppmtopcx writes of an image of `colours`."""
        im = Image.new("RGB", size)
        for y in range(size[1]):
            for x in range(size[0]):
                im.putpixel((x, y), colours[(x * 3 + y * 5) % len(colours)])
        im.save(self.path("source.ppm"))
        with open(self.path(name), "wb") as out:
            subprocess.run(["ppmtopcx", *how, self.path("source.ppm")], stdout=out, stderr=subprocess.DEVNULL, check=True)
        return self.path(name), im

    def pixels_of(self, path, tool):
        out = self.path("shown.ppm")
        if tool == "netpbm":
            with open(out, "wb") as f:
                subprocess.run(["pcxtoppm", path], stdout=f, stderr=subprocess.DEVNULL, check=True)
        else:
            subprocess.run([PROGRAM, "export", path, "-o", out], check=True, capture_output=True)
        with Image.open(out) as im:
            return rgb(im)

    def test_a_table_of_palettes(self):
        grays_out_of_order = [(250,) * 3, (90,) * 3, (200,) * 3, (30,) * 3]
        sixteen = [((v * 53) % 256, (200 - v * 11) % 256, (v * 97 + 30) % 256) for v in range(16)]
        many = [((v * 53) % 256, (v * 7) % 256, (255 - v) % 256) for v in range(40)]
        cases = [
            ("1-bit, two colours", lambda: self.netpbm_pcx("two.pcx", [(200, 30, 30), (10, 10, 90)], ["-packed"])),
            ("2-bit, four grays out of order", lambda: self.netpbm_pcx("gray2.pcx", grays_out_of_order, ["-packed"])),
            ("4-bit, a palette", lambda: self.netpbm_pcx("colour4.pcx", sixteen, ["-packed"])),
            ("8-bit, a palette", lambda: self.netpbm_pcx("colour8.pcx", many, [], size=(41, 9))),
            ("4-bit, a header palette of zeros", None),
        ]
        for what, make in cases:
            with self.subTest(what):
                if make is not None:
                    path, source = make()
                    shown = rgb(source)
                    self.assertEqual(self.pixels_of(path, "netpbm"), shown)
                else:
                    # Sixteen grays, black to white, as `qorpcx export` shows
                    # them; netpbm takes its own 16-colour palette for a
                    # header palette of zeros, so it is no peer here.
                    lines = [bytes((2 * x + y) % 16 << 4 | (2 * x + 1 + y) % 16 for x in range(12)) for y in range(6)]
                    path = self.path("zeros4.pcx")
                    with open(path, "wb") as f:
                        f.write(pcx_bytes((23, 6), 4, b"", lines))
                    levels = [((x + y) % 16) * 17 for y in range(6) for x in range(23)]
                    shown = bytes(v for level in levels for v in (level,) * 3)
                if PROGRAM:
                    self.assertEqual(self.pixels_of(path, "qorpcx"), shown)
                with qorpcx.open(path) as doc:
                    self.assertEqual(doc.read(1, "rgb").data, shown)
                    self.assertEqual(doc.read(1, "gray").data, luma(shown))
                    # The stored values looked up in the page's palette.
                    info = doc.info(1)
                    index = doc.read(1, "index").data
                    self.assertEqual(b"".join(info.palette[3 * v : 3 * v + 3] for v in index), shown)
                    # As stored, and in the fewest bytes, as Pillow takes them.
                    for rows in ("native", "auto"):
                        page = doc.read(1, rows)
                        im = Image.frombytes(page.mode, page.size, page.data, "raw", page.rawmode)
                        if page.palette is not None:
                            im.putpalette(page.palette)
                        self.assertEqual(rgb(im), shown, rows)
                with Image.open(path) as im:
                    self.assertIsInstance(im, qorpcx.pillow._QorPcxFile)
                    self.assertEqual(rgb(im), shown)


class PillowRegistration(Scratch):
    """Importing qorpcx.pillow replaces Pillow's own PCX and DCX readers;
    register(replace=False) leaves them in place, ours behind them for the
    files Pillow does not take; either way the DCX writer is there."""

    def tearDown(self):
        qorpcx.pillow.register()
        super().tearDown()

    def test_pillows_readers_in_place_or_replaced(self):
        # RGB: Pillow's own DCX reader takes the palette of an 8-bit page
        # from the end of the file.
        source = gradient("RGB")
        data, mode, palette = qorpcx.pillow._page_of(source)
        with qorpcx.create(self.path("p.pcx"), "pcx") as out:
            out.add_page(data, source.size, mode, palette=palette)
        with qorpcx.create(self.path("p.dcx")) as out:
            out.add_page(data, source.size, mode, palette=palette)
        with open(self.path("p.pcx"), "rb") as f:
            v4 = bytearray(f.read())
        v4[1] = 4  # PCX for Windows: a version Pillow's reader does not take
        with open(self.path("v4.pcx"), "wb") as f:
            f.write(v4)
        cases = [
            ("p.pcx", PcxImagePlugin.PcxImageFile, qorpcx.pillow.PcxImageFile),
            ("p.dcx", DcxImagePlugin.DcxImageFile, qorpcx.pillow.DcxImageFile),
            ("v4.pcx", qorpcx.pillow.PcxImageFile, qorpcx.pillow.PcxImageFile),
        ]
        # As imported, then switched both ways.
        for replace in (None, False, True, False):
            if replace is not None:
                qorpcx.pillow.register(replace=replace)
            self.assertEqual(len(Image.ID), len(set(Image.ID)), "a reader registered twice")
            for name, pillows, ours in cases:
                with self.subTest(name, replace=replace):
                    with Image.open(self.path(name)) as im:
                        self.assertIs(type(im), pillows if replace is False else ours)
                        self.assertEqual(rgb(im), rgb(source))
            source.save(self.path("w.dcx"))
            with qorpcx.open(self.path("w.dcx")) as doc:
                self.assertEqual(doc.read(1, "rgb").data, rgb(source))


class PythonConventions(Scratch):
    """Failures as Python and Pillow callers expect them: the library's as
    qorpcx.Error, an OSError with its code; wrong types as TypeError, values
    out of range as ValueError; "not this format" to Pillow as SyntaxError,
    so that it tries its other readers; a frame past the end as EOFError."""

    def setUp(self):
        super().setUp()
        # Two pages, the second one's window inverted.
        with qorpcx.create(self.path("two.dcx")) as out:
            out.add_page(b"\x40" * 12, (4, 3), "L")
            out.add_page(b"\x80" * 12, (4, 3), "L")
        with open(self.path("two.dcx"), "rb") as f:
            data = bytearray(f.read())
        second = struct.unpack_from("<I", data, 8)[0]
        struct.pack_into("<2H", data, second + 4, 20, 0)  # x0 20, beyond x1
        with open(self.path("two.dcx"), "wb") as f:
            f.write(data)
        self.inverted = pcx_bytes((10, 4), 8, b"", [bytes(10)] * 4, window=(20, 0, 5, 3), trailer=bytes(768))

    def test_error_is_an_oserror_with_its_code(self):
        with self.assertRaises(OSError) as caught:
            qorpcx.open(self.path("missing.pcx"))
        e = caught.exception
        self.assertIsInstance(e, qorpcx.Error)
        self.assertEqual(e.code, qorpcx.E_OPEN)
        self.assertEqual(e.words, self.path("missing.pcx") + ": cannot open: No such file or directory")
        self.assertEqual(str(e), e.words)
        again = pickle.loads(pickle.dumps(e))
        self.assertEqual((type(again), again.code, again.words), (qorpcx.Error, e.code, e.words))

    def test_an_inverted_window_is_a_page_that_cannot_be_read(self):
        for doc, page in [(qorpcx.open_bytes(self.inverted), 1), (qorpcx.open(self.path("two.dcx")), 2)]:
            with doc:
                for rows in ("auto", "gray", "rgb", "index", "native"):
                    for partial in (False, True):
                        with self.assertRaises(qorpcx.Error) as caught:
                            doc.read(page, rows, partial=partial)
                        self.assertNotIsInstance(caught.exception, ValueError)
                        self.assertEqual(caught.exception.code, qorpcx.E_UNSUPPORTED)
                        self.assertIn("window is empty", caught.exception.words)

    def test_bad_arguments(self):
        doc = qorpcx.open(self.path("two.dcx"))
        self.addCleanup(doc.close)
        out = qorpcx.create(self.path("out.dcx"))
        self.addCleanup(out.discard)
        pixels = b"\x00" * 6
        cases = [
            ("a page number of text", lambda: doc.read("1"), TypeError),
            ("a fractional page number", lambda: doc.info(1.0), TypeError),
            ("page 0", lambda: doc.read(0), ValueError),
            ("a page past the last", lambda: doc.info(3), ValueError),
            ("rows of a number", lambda: doc.read(1, 3), TypeError),
            ("unknown rows", lambda: doc.read(1, "bogus"), ValueError),
            ("row bytes of unknown rows", lambda: doc.row_bytes(1, "auto"), ValueError),
            ("a page list of text", lambda: doc.export_tiff(self.path("x.tif"), "12"), TypeError),
            ("a page past the last to export", lambda: doc.export_pdf(self.path("x.pdf"), [1, 3]), ValueError),
            ("a format of a number", lambda: qorpcx.create(self.path("x.dcx"), 5), TypeError),
            ("an unknown format", lambda: qorpcx.create(self.path("x.dcx"), "tif"), ValueError),
            ("pixels of a number", lambda: out.add_page(6, (3, 2), "L"), TypeError),
            ("a size of text", lambda: out.add_page(pixels, ("3", 2), "L"), TypeError),
            ("no pixels a side", lambda: out.add_page(b"", (0, 2), "L"), ValueError),
            ("a negative size", lambda: out.add_page(pixels, (-3, -2), "L"), ValueError),
            ("a page too wide", lambda: out.add_page(b"\x00" * 40000, (40000, 1), "L"), ValueError),
            ("a mode of a number", lambda: out.add_page(pixels, (3, 2), 1), TypeError),
            ("an unknown mode", lambda: out.add_page(pixels, (3, 2), "CMYK"), ValueError),
            ("an unknown store", lambda: out.add_page(pixels, (3, 2), "L", store="jpeg"), ValueError),
            ("a palette of a number", lambda: out.add_page(pixels, (3, 2), "P", palette=6), TypeError),
            ("a palette of part of an entry", lambda: out.add_page(pixels, (3, 2), "P", palette=b"\x00" * 4), ValueError),
            ("an index past the palette", lambda: out.add_page(b"\x05" * 6, (3, 2), "P", palette=b"\x00" * 6), ValueError),
            ("a negative resolution", lambda: out.add_page(pixels, (3, 2), "L", dpi=(-1, 1)), ValueError),
            ("a copy from no document", lambda: out.copy_page("two.dcx", 1), TypeError),
            ("a copy of a page past the last", lambda: out.copy_page(doc, 3), ValueError),
        ]
        for what, call, kind in cases:
            with self.subTest(what):
                self.assertRaises(kind, call)
        # Nothing refused became a page.
        self.assertEqual(out.page_count, 0)
        # A page out of range is the library's E_PAGE as well.
        with self.assertRaises(qorpcx.Error) as caught:
            doc.read(3)
        self.assertEqual(caught.exception.code, qorpcx.E_PAGE)

    def test_pillow_tries_its_other_readers_for_a_file_that_is_not_ours(self):
        with open(self.path("inverted.pcx"), "wb") as f:
            f.write(self.inverted)
        # The library says "not this format" (SyntaxError to Pillow), and so
        # does Pillow's own reader: a file that no reader identifies.
        with self.assertRaises(SyntaxError):
            qorpcx.pillow.PcxImageFile(self.path("inverted.pcx"))
        with self.assertRaises(Image.UnidentifiedImageError):
            Image.open(self.path("inverted.pcx"))
        # A DCX whose first page is no PCX: the library cannot show it, and
        # Pillow's own reader is asked next, as for any file not ours.
        with open(self.path("two.dcx"), "rb") as f:
            data = bytearray(f.read())
        data[struct.unpack_from("<I", data, 4)[0]] = 0
        with open(self.path("first.dcx"), "wb") as f:
            f.write(data)
        with self.assertRaises(Image.UnidentifiedImageError):
            Image.open(self.path("first.dcx"))

    def test_seek_to_a_page_that_cannot_be_read(self):
        with Image.open(self.path("two.dcx")) as im:
            self.assertEqual(im.n_frames, 2)
            with self.assertRaises(OSError) as caught:
                im.seek(1)
            self.assertIn("page 2", str(caught.exception))
            # The frame shown before is still there.
            self.assertEqual(im.tell(), 0)
            self.assertEqual(im.size, (4, 3))
            self.assertEqual(im.tobytes(), b"\x40" * 12)
            for frame in (2, -1):
                with self.assertRaises(EOFError):
                    im.seek(frame)
            with self.assertRaises(TypeError):
                im.seek("1")


class Handlers(Scratch):
    """What the library tells while it works reaches Python: notices through
    the logger "qorpcx" or a handler of the caller's, progress through a
    progress handler."""

    def tearDown(self):
        qorpcx.set_notice_handler(qorpcx._log_notice)
        qorpcx.set_progress_handler(None)
        super().tearDown()

    def write_two_pages(self, name):
        with qorpcx.create(self.path(name)) as out:
            for seed in (1, 2):
                im = gradient("L")
                out.add_page(im.tobytes(), im.size, "L")

    def plant_journal(self, name):
        """An edit in place cut short: the last 16 bytes changed, and the
        journal that holds them, as the command writes it."""
        import zlib

        path = self.path(name)
        with open(path, "rb") as f:
            old = f.read()
        with open(path, "r+b") as f:
            f.seek(len(old) - 16)
            f.write(b"\xee" * 16)
        st = os.stat(path)
        body = b"QORJRNL2" + struct.pack("<QII", len(old), 1, 0) + struct.pack("<QQ", st.st_dev, st.st_ino)
        body += struct.pack("<QQ", len(old) - 16, 16) + old[-16:]
        with open(path + "-journal", "wb") as f:
            f.write(body + struct.pack("<I", zlib.crc32(body)))
        os.chmod(path + "-journal", 0o644)
        return old

    def test_a_rolled_back_edit_is_logged_or_handed_to_the_handler(self):
        for own in (False, True):
            with self.subTest(own=own):
                self.write_two_pages("doc.dcx")
                old = self.plant_journal("doc.dcx")
                told = []
                if own:
                    qorpcx.set_notice_handler(lambda subject, text: told.append((os.path.basename(subject), text)))
                    with qorpcx.open(self.path("doc.dcx")) as doc:
                        self.assertEqual(doc.page_count, 2)
                    self.assertEqual(told, [("doc.dcx", "an interrupted edit was rolled back")])
                else:
                    with self.assertLogs("qorpcx", "WARNING") as logged:
                        with qorpcx.open(self.path("doc.dcx")) as doc:
                            self.assertEqual(doc.page_count, 2)
                    self.assertEqual(len(logged.output), 1)
                    self.assertTrue(logged.output[0].endswith("doc.dcx: an interrupted edit was rolled back"))
                with open(self.path("doc.dcx"), "rb") as f:
                    self.assertEqual(f.read(), old)
                self.assertFalse(os.path.exists(self.path("doc.dcx-journal")))

    def test_export_progress_reaches_the_handler(self):
        self.write_two_pages("doc.dcx")
        seen = []
        qorpcx.set_progress_handler(lambda verb, done, total: seen.append((verb, done, total)))
        with qorpcx.open(self.path("doc.dcx")) as doc:
            doc.export_tiff(self.path("doc.tif"))
        self.assertEqual(seen[-1], ("exporting", 2, 2))
        with self.assertRaises(TypeError):
            qorpcx.set_progress_handler(42)


class Documents(Scratch):
    def test_a_resolution_that_cannot_be_believed_is_none(self):
        """The rule of `qorpcx info` and every export: 0 on either axis, or
        a number outside 10 to 32767 dpi, is no resolution at all."""
        lines = [bytes([0x55])] * 3
        for stored, want in [((0, 1), (0.0, 0.0)), ((200, 0), (0.0, 0.0)), ((1, 1), (0.0, 0.0)),
                             ((204, 98), (204.0, 98.0)), ((300, 300), (300.0, 300.0))]:
            data = bytearray(pcx_bytes((8, 3), 1, b"", lines))
            struct.pack_into("<2H", data, 12, *stored)
            with qorpcx.open_bytes(bytes(data)) as doc:
                self.assertEqual(doc.info(1).dpi, want, stored)
            with Image.open(io.BytesIO(bytes(data))) as im:
                self.assertEqual(im.info.get("dpi"), want if want[0] else None, stored)

    def test_pages_round_trip_in_every_mode(self):
        sources = [("1", gradient("1")), ("L", gradient("L")), ("P", colour_page(4)), ("RGB", gradient("RGB"))]
        with qorpcx.create(self.path("all.dcx")) as out:
            for mode, im in sources:
                data, page_mode, palette = qorpcx.pillow._page_of(im)
                out.add_page(data, im.size, page_mode, palette=palette, dpi=(300, 300))
            # Black and white also one byte a pixel.
            sources.append(("1", gradient("1")))
            out.add_page(gradient("1").convert("L").tobytes(), sources[-1][1].size, "1", dpi=(300, 300))
            self.assertEqual(out.page_count, len(sources))
        with open(self.path("all.dcx"), "rb") as f:
            data = f.read()
        for doc in (qorpcx.open(self.path("all.dcx")), qorpcx.open_bytes(data)):
            with doc:
                for n, (mode, im) in enumerate(sources, 1):
                    page = doc.read(n)
                    self.assertEqual((page.mode, page.size), (mode, im.size))
                    back = Image.frombytes(page.mode, page.size, page.data, "raw", page.rawmode)
                    if page.palette is not None:
                        back.putpalette(page.palette)
                    self.assertEqual(rgb(back), rgb(im), n)
                    self.assertEqual(doc.info(n).dpi, (300.0, 300.0))
                    self.assertEqual(doc.read(n, "rgb").data, rgb(im))

    def test_export_tiff_and_pdf(self):
        sources = [colour_page(1), gradient("1"), gradient("RGB")]
        with qorpcx.create(self.path("three.dcx")) as out:
            for im in sources:
                data, mode, palette = qorpcx.pillow._page_of(im)
                out.add_page(data, im.size, mode, palette=palette, dpi=(200, 200))
        with qorpcx.open(self.path("three.dcx")) as doc:
            doc.export_tiff(self.path("two.tif"), pages=[3, 2])
            doc.export_pdf(self.path("two.pdf"), pages=(3, 2))
            doc.export_tiff(self.path("all.tif"))
            for call, pages, code in [(doc.export_tiff, [4], qorpcx.E_PAGE), (doc.export_pdf, [0], qorpcx.E_PAGE)]:
                with self.assertRaises(qorpcx.Error) as caught:
                    call(self.path("none.out"), pages)
                self.assertEqual(caught.exception.code, code)
            with self.assertRaises(qorpcx.Error) as caught:
                doc.export_pdf(self.path("no/dir/x.pdf"))
            self.assertEqual(caught.exception.code, qorpcx.E_IO)
        self.assertFalse(os.path.exists(self.path("none.out")))
        for name, expected in [("two.tif", [sources[2], sources[1]]), ("all.tif", sources)]:
            with Image.open(self.path(name)) as tif:
                self.assertEqual(tif.n_frames, len(expected))

                for n, im in enumerate(expected):
                    tif.seek(n)
                    self.assertEqual(rgb(tif), rgb(im), (name, n))
        subprocess.run(["qpdf", "--check", self.path("two.pdf")], check=True, stdout=subprocess.DEVNULL)
        pages = subprocess.run(["qpdf", "--show-npages", self.path("two.pdf")], check=True, capture_output=True)
        self.assertEqual(pages.stdout.strip(), b"2")


    def test_export_pdfa(self):
        with qorpcx.create(self.path("fax.dcx")) as out:
            for im in [gradient("1"), colour_page(2), gradient("RGB")]:
                data, mode, palette = qorpcx.pillow._page_of(im)
                out.add_page(data, im.size, mode, palette=palette, dpi=(204, 98))
        check = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "app", "pdfa_check.py")
        title, author = "Fax \u00e9t\u00e9 <1> & \U0001f4e0", "O'Neil"
        with qorpcx.open(self.path("fax.dcx")) as doc:
            for part in ("1b", "2b", "3b"):
                doc.export_pdf(self.path("a.pdf"), pdfa=part, title=title, author=author, subject="s")
                found = subprocess.run(["/usr/bin/python3", check, self.path("a.pdf"), part, "--title", title,
                                        "--author", author, "--subject", "s", "--source", "fax.dcx"],
                                       capture_output=True, text=True)
                self.assertEqual(found.returncode, 0, found.stdout + found.stderr)
            doc.export_pdf(self.path("m.pdf"), pages=[2], title=title)
            for kwargs, error in [({"pdfa": "4b"}, ValueError), ({"title": 3}, TypeError),
                                  ({"pdfa": "2b", "author": "a\x01"}, qorpcx.Error)]:
                with self.assertRaises(error):
                    doc.export_pdf(self.path("none.pdf"), **kwargs)
        self.assertFalse(os.path.exists(self.path("none.pdf")))
        # A plain PDF with a title: the title in Info, no PDF/A claim.
        found = subprocess.run(["/usr/bin/python3", check, self.path("m.pdf"), "2b", "--title", title],
                               capture_output=True, text=True)
        self.assertIn("pdfaid:part is None", found.stdout)
        self.assertNotIn("Title", found.stdout)

    def test_failures_raise_with_words(self):
        cases = [
            (lambda: qorpcx.open(self.path("missing.pcx")), qorpcx.E_OPEN),
            (lambda: qorpcx.open_bytes(b"not a document"), qorpcx.E_OPEN),
            (lambda: qorpcx.create(self.path("no/dir/x.dcx")), qorpcx.E_OPEN),
        ]
        for call, code in cases:
            with self.assertRaises(qorpcx.Error) as caught:
                call()
            self.assertEqual(caught.exception.code, code)
            self.assertTrue(caught.exception.words)
        with qorpcx.create(self.path("one.dcx")) as out:
            out.add_page(b"\x00" * 18, (3, 2), "RGB")
        with qorpcx.open(self.path("one.dcx")) as doc:
            for page, rows, code in [(2, "auto", qorpcx.E_PAGE), (1, "index", qorpcx.E_UNSUPPORTED)]:
                with self.assertRaises(qorpcx.Error) as caught:
                    doc.read(page, rows)
                self.assertEqual(caught.exception.code, code)
                self.assertIn(f"page {page}", caught.exception.words)
        with self.assertRaises(ValueError):
            qorpcx.create(self.path("x.dcx")).add_page(b"\x00", (3, 2), "L")
        # A file neither reader takes stays Pillow's usual error.
        with open(self.path("junk.pcx"), "wb") as f:
            f.write(b"\x0a\x05\x01\x08" + b"\x00" * 200)
        with self.assertRaises(OSError):
            Image.open(self.path("junk.pcx"))

    def test_failed_writer_keeps_the_target(self):
        target = self.path("kept.dcx")
        with qorpcx.create(target) as out:
            out.add_page(b"\x80" * 4, (2, 2), "L")
        with open(target, "rb") as f:
            before = f.read()
        with self.assertRaises(RuntimeError):
            with qorpcx.create(target) as out:
                out.add_page(b"\x10" * 4, (2, 2), "L")
                raise RuntimeError("the caller fails half-way")
        with open(target, "rb") as f:
            self.assertEqual(f.read(), before)
        self.assertEqual(os.listdir(self.dir), ["kept.dcx"])

    def test_installed_package_finds_the_library_it_was_installed_with(self):
        # The package as an install lays it out: its files, and _install.py
        # naming the library's directory; no environment variable.
        import shutil

        if "QORPCX_IMAGE_LIBRARY" not in os.environ:
            self.skipTest("run against an installed package, which is this layout already")
        package = os.path.join(self.dir, "site", "qorpcx")
        shutil.copytree(os.path.dirname(qorpcx.__file__), package, ignore=shutil.ignore_patterns("__pycache__"))
        libdir = os.path.dirname(os.environ["QORPCX_IMAGE_LIBRARY"])
        with open(os.path.join(package, "_install.py"), "w") as f:
            f.write(f"LIBDIR = {libdir!r}\n")
        env = {k: v for k, v in os.environ.items() if k not in ("QORPCX_IMAGE_LIBRARY", "PYTHONPATH")}
        env["PYTHONPATH"] = os.path.dirname(package)
        code = "import qorpcx, qorpcx._library as l; print(qorpcx.__file__); print(qorpcx.version())"
        r = subprocess.run([sys.executable, "-B", "-c", code], env=env, cwd=self.dir, capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stdout.startswith(package), r.stdout)
        self.assertEqual(r.stdout.split()[-1], qorpcx.version())

    def test_library_path_from_the_environment_must_be_absolute(self):
        env = dict(os.environ, QORPCX_IMAGE_LIBRARY="libqorpcx-image.so.1")
        r = subprocess.run([sys.executable, "-c", "import qorpcx"], env=env, capture_output=True, text=True)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("absolute path", r.stderr)


if __name__ == "__main__":
    unittest.main()
