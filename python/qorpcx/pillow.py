"""Pillow reads PCX and DCX through qorpcx, and writes DCX.

    import qorpcx.pillow
    from PIL import Image
    with Image.open("fax.dcx") as im:
        for n in range(im.n_frames):
            im.seek(n)
            im.load()                 # each page with its own palette
    im.save("copy.dcx", save_all=True, append_images=[...])

Importing this module replaces Pillow's own PCX and DCX readers, for the
whole process (every later Image.open in it, whoever calls it): the readers
are registered under Pillow's format names, "PCX" and "DCX", in their place,
with a DCX writer (one page, or every frame with save_all and
append_images), which Pillow does not have. Pillow's own readers stay
behind these for the files the library refuses (uncompressed pages, plane
layouts it does not take); PCX files are still written by Pillow's own
writer.

register(replace=False) leaves Pillow's own readers in place instead:
Image.open reads PCX and DCX as Pillow does, and these readers come after
Pillow's, for the files Pillow does not take for its own (a PCX header of
version 4); the DCX writer stays. PcxImageFile and DcxImageFile open a file
through this library whatever is registered. register() goes back to
replacing Pillow's readers.
"""

import operator
import os
import tempfile

from PIL import Image, ImageFile, ImagePalette, ImageSequence

import qorpcx
from qorpcx._library import ffi

_DECODER = "qorpcx"


def _accept_pcx(prefix: bytes) -> bool:
    # The manufacturer byte and a version of 0 to 5.
    return len(prefix) >= 2 and prefix[0] == 10 and prefix[1] in (0, 2, 3, 4, 5)


def _accept_dcx(prefix: bytes) -> bool:
    return len(prefix) >= 4 and int.from_bytes(prefix[:4], "little") == 987654321


# The library's failures that say "not a file this reader reads": Pillow
# then tries its other readers. Any other failure (memory, the library's
# install) is the caller's to see.
_NOT_OURS = (qorpcx.E_OPEN, qorpcx.E_PAGE, qorpcx.E_UNSUPPORTED, qorpcx.E_DATA)


class _QorPcxFile(ImageFile.ImageFile):
    """A PCX or DCX file, its pages the frames."""

    # As Pillow's multi-frame files do: the file stays open after a frame is
    # loaded, kept in _fp, which Image.close closes.
    _close_exclusive_fp_after_loading = False

    def _open(self):
        self._fp = self.fp
        self.fp.seek(0)
        document = None
        try:
            document = qorpcx.open_bytes(self.fp.read())
            self._document = document
            self._pages = document.page_count
            self._frame = 0
            self._show(0)
        except qorpcx.Error as e:
            if document is not None:
                self._close_document()
            if e.code not in _NOT_OURS:
                raise
            # What Pillow takes for "not this format": it tries the others.
            raise SyntaxError(e.words) from e

    @property
    def n_frames(self) -> int:
        return self._pages

    @property
    def is_animated(self) -> bool:
        return self._pages > 1

    def seek(self, frame: int) -> None:
        frame = operator.index(frame)
        if frame < 0 or frame >= self._pages:
            raise EOFError(f"no page {frame + 1} (the document has {self._pages})")
        if frame == self._frame and self.tile:
            return
        # A page that cannot be shown raises qorpcx.Error, an OSError, and
        # leaves the frame shown before.
        self._show(frame)

    # The document was read whole at open: loading a frame reads nothing
    # from the file, which Pillow may have closed by then.
    def load_read(self, size):
        return b""

    def load_seek(self, position):
        pass

    def tell(self) -> int:
        return self._frame

    def _set_mode(self, mode: str) -> None:
        # The mode became a property over _mode in later Pillows.
        if isinstance(getattr(Image.Image, "mode", None), property):
            self._mode = mode
        else:
            self.mode = mode

    def _show(self, frame: int) -> None:
        info = self._document.info(frame + 1)
        if info.kind == "rgb":
            mode, rows, rawmode = "RGB", "rgb", "RGB"
        elif info.kind == "indexed":
            mode, rows, rawmode = "P", "index", "P"
        elif info.kind == "bilevel" and info.bits == 1:
            # Pillow holds a pixel of "1" as a byte of 0 or 255: gray rows.
            mode, rows, rawmode = "1", "gray", "1;8"
        else:
            mode, rows, rawmode = "L", "gray", "L"
        # Also what refuses a page that cannot be read, before anything of
        # the frame shown changes.
        row_bytes = self._document.row_bytes(frame + 1, rows)
        self._frame = frame
        self._set_mode(mode)
        self._size = info.size
        self.palette = ImagePalette.raw("RGB", info.palette) if mode == "P" else None
        self.info.pop("dpi", None)
        if info.dpi[0] > 0 and info.dpi[1] > 0:
            self.info["dpi"] = info.dpi
        # A new image for the page: the last one's may have the same mode
        # and size but not its palette.
        self.im = None
        self.tile = [(_DECODER, (0, 0) + info.size, 0, (self._document, frame + 1, rows, rawmode, row_bytes))]

    def _close_document(self):
        document, self._document = getattr(self, "_document", None), None
        if document is not None:
            document.close()

    def close(self):
        self._close_document()
        super().close()


class PcxImageFile(_QorPcxFile):
    format = "PCX"
    format_description = "Paintbrush (qorpcx)"


class DcxImageFile(_QorPcxFile):
    format = "DCX"
    format_description = "Intel DCX (qorpcx)"


class _Decoder(ImageFile.PyDecoder):
    """Decodes a page whole through the library, which reads the document
    itself: the file object is not used."""

    _pulls_fd = True

    def decode(self, buffer):
        # A page whose data fails raises qorpcx.Error, an OSError, as
        # Pillow's own decoders do.
        document, page, rows, rawmode, row_bytes = self.args
        # Pillow's switch for keeping what a damaged file gives.
        if ImageFile.LOAD_TRUNCATED_IMAGES:
            self.set_as_raw(document.read(page, rows, partial=True).data, rawmode)
            return -1, 0
        # Rows of one byte a pixel are decoded straight into the image's own
        # rows, where Pillow tells where they are.
        runs = _row_runs(self.im, self.mode, self.state.xsize, self.state.ysize) if row_bytes == self.state.xsize else None
        if runs is not None:
            document._read_at(page, rows, row_bytes, runs)
            return -1, 0
        # Otherwise a batch at a time, through Pillow's own unpacker, while
        # they are still in the cache.
        raw = Image._getdecoder(self.mode, "raw", rawmode)
        raw.setimage(self.im, self.state.extents())
        document._stream(page, rows, row_bytes, self.state.ysize, raw.decode)
        return -1, 0


def _row_runs(im, mode: str, width: int, height: int):
    """The rows of Pillow's image `im` of one byte a pixel as runs of rows
    that follow one another in memory, (address, count) from the top; None
    when this Pillow does not tell where its rows are, or the image is not
    the one expected."""
    if mode not in ("1", "L", "P") or im is None or im.mode != mode or im.size != (width, height):
        return None
    try:
        pointers = dict(im.unsafe_ptrs)  # Pillow before 10
    except Exception:
        return None
    table = pointers.get("image8") or 0
    if not table or height <= 0:
        return None
    rows = ffi.unpack(ffi.cast("uintptr_t*", table), height)
    runs = []
    first = 0
    for y in range(1, height):
        if rows[y] != rows[y - 1] + width:
            runs.append((rows[first], y - first))
            first = y
    runs.append((rows[first], height - first))
    return runs


def _page_of(image: Image.Image):
    """The data, mode and palette a frame is written with."""
    mode = image.mode
    if mode in ("LA", "I", "I;16", "F"):
        image, mode = image.convert("L"), "L"
    elif mode == "PA":
        image, mode = image.convert("RGB"), "RGB"
    elif mode not in ("1", "L", "P", "RGB"):
        image, mode = image.convert("RGB"), "RGB"
    if mode == "1":
        return image.tobytes(), "1", None
    palette = None
    if mode == "P":
        palette = bytes(image.getpalette("RGB") or [])
        if not palette:
            image, mode = image.convert("RGB"), "RGB"
        else:
            # Indices past a short palette show black, as in Pillow.
            palette = palette[: 3 * 256].ljust(3 * 256, b"\0")
    return image.tobytes(), mode, palette


def _write(frames, fp, filename):
    # The library writes to a file it names; the bytes then go to `fp`.
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "out.dcx")
        with qorpcx.create(path, "dcx") as writer:
            for frame in frames:
                data, mode, palette = _page_of(frame)
                dpi = frame.encoderinfo.get("dpi") if hasattr(frame, "encoderinfo") else None
                writer.add_page(data, frame.size, mode, palette=palette, dpi=dpi or frame.info.get("dpi"))
        with open(path, "rb") as f:
            while True:
                piece = f.read(1 << 20)
                if not piece:
                    break
                fp.write(piece)


def _save(im, fp, filename):
    _write([im], fp, filename)


def _save_all(im, fp, filename):
    def frames():
        for image in [im] + list(im.encoderinfo.get("append_images", [])):
            for frame in ImageSequence.Iterator(image):
                yield frame.copy()

    _write(frames(), fp, filename)


# Pillow's own plugins first, so that they do not replace these later.
Image.init()
from PIL import DcxImagePlugin, PcxImagePlugin  # noqa: E402

# Pillow's own readers as Pillow registered them, before any of ours.
_PILLOWS = {
    "PCX": Image.OPEN.get("PCX", (PcxImagePlugin.PcxImageFile, _accept_pcx)),
    "DCX": Image.OPEN.get("DCX", (DcxImagePlugin.DcxImageFile, _accept_dcx)),
}
_OURS = {"PCX": (PcxImageFile, _accept_pcx), "DCX": (DcxImageFile, _accept_dcx)}
# The names the readers that do not hold Pillow's own name go under; Pillow
# tries the registered readers in the order they were first registered.
_PILLOWS_BEHIND = {"PCX": "PCX-PILLOW", "DCX": "DCX-PILLOW"}
_OURS_BEHIND = {"PCX": "PCX-QORPCX", "DCX": "DCX-QORPCX"}


def _put_open(name: str, reader) -> None:
    if name in Image.ID:
        Image.OPEN[name] = reader
    else:
        Image.register_open(name, *reader)


def _drop_open(name: str) -> None:
    Image.OPEN.pop(name, None)
    Image.ID[:] = [i for i in Image.ID if i != name]


def register(replace: bool = True) -> None:
    """Registers the readers and the DCX writer with Pillow, for the whole
    process. With `replace` (what importing this module does) they take
    Pillow's format names, "PCX" and "DCX", in place of Pillow's own
    readers, which stay behind them for the files the library refuses.
    Without it Pillow's own readers keep their place and these come after
    them: Pillow reads every file whose header it takes for its own (and
    fails on those it then cannot read), these only the others. May be
    called again to switch."""
    for name in ("PCX", "DCX"):
        first, behind = (_OURS, _PILLOWS) if replace else (_PILLOWS, _OURS)
        stale, kept = (_OURS_BEHIND, _PILLOWS_BEHIND) if replace else (_PILLOWS_BEHIND, _OURS_BEHIND)
        _drop_open(stale[name])
        _put_open(name, first[name])
        _put_open(kept[name], behind[name])
    Image.register_decoder(_DECODER, _Decoder)
    Image.register_extension(PcxImageFile.format, ".pcx")
    Image.register_extension(DcxImageFile.format, ".dcx")
    Image.register_save(DcxImageFile.format, _save)
    Image.register_save_all(DcxImageFile.format, _save_all)


register()
