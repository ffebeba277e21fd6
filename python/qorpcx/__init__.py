"""PCX and DCX documents as pixels, over libqorpcx-image.

    import qorpcx
    with qorpcx.open("fax.dcx") as doc:
        page = doc.read(3)            # a Page: data, mode, size, palette
    with qorpcx.create("out.dcx") as out:
        out.add_page(page.data, page.size, page.mode, palette=page.palette)

Pages are numbered from 1. Failures of the library raise qorpcx.Error, an
OSError that carries the library's code and words; arguments of the wrong
type raise TypeError, and values out of range qorpcx.ArgumentError, a
ValueError as well as an Error. `import qorpcx.pillow` lets Pillow read PCX
and DCX through this package, in place of Pillow's own readers for the
whole process, and write DCX (qorpcx.pillow.register(replace=False) keeps
Pillow's readers in front).

`__version__` is the library's version, qorpcx_version(): the package and
libqorpcx-image are one project, built and installed together.

What the library has to tell while it works goes to the logger "qorpcx":
notices ("fax.dcx: an interrupted edit was rolled back", "...: waiting for
an edit of it to finish") as warnings, unless set_notice_handler gives a
function of its own; set_progress_handler gives one for progress over
pages (verb, done, total).
"""

import ctypes
import operator
import os
import sys
from dataclasses import dataclass
from typing import Optional, Tuple

from qorpcx._library import ffi, lib

__all__ = ["Error", "ArgumentError", "PageInfo", "Page", "Document", "Writer", "open", "open_bytes", "create", "version",
           "set_notice_handler", "set_progress_handler"]

# Status codes, as in qorpcx/image.h.
E_ARGUMENT, E_NO_MEMORY, E_DRIVER, E_OPEN, E_PAGE = -1, -2, -3, -4, -5
E_UNSUPPORTED, E_DATA, E_BUFFER, E_IO, E_MODE, E_TOO_LARGE = -6, -7, -8, -9, -10, -11

_FORMATS = {"pcx": 1, "dcx": 2}
_KINDS = {1: "bilevel", 2: "gray", 3: "indexed", 4: "rgb"}
_ROWS = {"gray": 1, "rgb": 2, "index": 3, "native": 4}
_STORES = {"binary": 1, "gray4": 2, "gray": 3, "palette": 4, "rgb": 5}
_BINARY_PACKED = 6

# A bytes object of a given size whose contents are yet to be written: the
# rows of a page are decoded straight into it, with no copy behind.
if sys.implementation.name == "cpython":
    _new_bytes = ctypes.pythonapi.PyBytes_FromStringAndSize
    _new_bytes.restype = ctypes.py_object
    _new_bytes.argtypes = (ctypes.c_void_p, ctypes.c_ssize_t)
else:
    _new_bytes = None

# A page's rows take at most this many times the document's coded bytes
# (a run of 63 from two bytes, a bit unpacked to a byte of 8 bits), so a
# page that claims more than that is damaged: its rows are then held only
# as they are decoded.
_ROWS_PER_CODED_BYTE = 256


class Error(OSError):
    """A failure of the library: `code` is a negative status (E_*), `words`
    says what went wrong. An OSError, as Pillow's callers expect of a file
    that cannot be read."""

    def __init__(self, code: int, words: str):
        super().__init__(words)
        self.code = code
        self.words = words

    def __reduce__(self):
        return (type(self), (self.code, self.words))


class ArgumentError(Error, ValueError):
    """A value the library does not take: a page number outside the
    document, a size or a constant out of range."""


def _check(code: int, arguments=(E_ARGUMENT,)) -> int:
    """`code`, or the library's failure raised: as ArgumentError for the
    codes in `arguments`, which say that a value given was out of range."""
    if code < 0:
        words = ffi.string(lib.qorpcx_last_error()).decode("utf-8", "replace")
        if not words:
            words = ffi.string(lib.qorpcx_strerror(code)).decode()
        raise (ArgumentError if code in arguments else Error)(code, words)
    return code


def _whole(value, what: str) -> int:
    """`value` as an int, or TypeError."""
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError(f"{what} must be an integer, not {type(value).__name__}") from None


def _word(value, what: str, table) -> str:
    """`value`, one of the names in `table`, or TypeError or ValueError."""
    if not isinstance(value, str):
        raise TypeError(f"{what} must be a str, not {type(value).__name__}")
    if value not in table:
        raise ValueError(f"{what} is one of {', '.join(map(repr, table))}, not {value!r}")
    return value


def version() -> str:
    """The version of the library loaded, "1.0.0"."""
    return ffi.string(lib.qorpcx_version()).decode()


__version__ = version()


def _log_notice(subject: str, text: str) -> None:
    import logging

    logging.getLogger("qorpcx").warning("%s: %s", subject, text)


# The Python functions the library calls, and the C callbacks that call
# them, kept alive as long as they are set.
_handlers = {"notice": _log_notice, "progress": None}


@ffi.callback("void(void*, const char*, const char*)")
def _notice_callback(_user, subject, text):
    handler = _handlers["notice"]
    if handler is not None:
        try:
            handler(ffi.string(subject).decode("utf-8", "replace"), ffi.string(text).decode("utf-8", "replace"))
        except Exception:  # noqa: BLE001 - an exception cannot cross into C
            pass


@ffi.callback("void(void*, const char*, size_t, size_t)")
def _progress_callback(_user, verb, done, total):
    handler = _handlers["progress"]
    if handler is not None:
        try:
            handler(ffi.string(verb).decode("utf-8", "replace"), int(done), int(total))
        except Exception:  # noqa: BLE001 - an exception cannot cross into C
            pass


def set_notice_handler(handler) -> None:
    """Calls handler(subject, text) for each notice of the library; None
    silences them. The default logs them as warnings of the logger
    "qorpcx". The handler may be called from the library's threads."""
    if handler is not None and not callable(handler):
        raise TypeError("the notice handler must be callable or None")
    _handlers["notice"] = handler


def set_progress_handler(handler) -> None:
    """Calls handler(verb, done, total) as pages are worked on ("exporting",
    3, 12); None (the default) reports nothing."""
    if handler is not None and not callable(handler):
        raise TypeError("the progress handler must be callable or None")
    _handlers["progress"] = handler
    lib.qorpcx_set_progress_handler(_progress_callback if handler is not None else ffi.NULL, ffi.NULL)


lib.qorpcx_set_notice_handler(_notice_callback, ffi.NULL)


def _fspath(path) -> bytes:
    import os

    return os.fsencode(path)


@dataclass(frozen=True)
class PageInfo:
    width: int
    height: int
    bits: int  # of one stored sample: 1, 2, 4 or 8
    planes: int  # 1, or 3 for RGB
    kind: str  # "bilevel", "gray", "indexed" or "rgb"
    dpi: Tuple[float, float]  # (0, 0) when the file gives none, or none to believe
    position: Tuple[int, int]
    min_is_white: bool
    palette: bytes  # red, green, blue of each stored value; empty for RGB
    native_row_bytes: int

    @property
    def size(self) -> Tuple[int, int]:
        return (self.width, self.height)


def _info(c) -> PageInfo:
    return PageInfo(
        width=c.width,
        height=c.height,
        bits=c.bits,
        planes=c.planes,
        kind=_KINDS.get(c.kind, "gray"),
        dpi=(c.x_dpi, c.y_dpi),
        position=(c.x_position, c.y_position),
        min_is_white=bool(c.min_is_white),
        palette=bytes(ffi.buffer(c.palette, 3 * c.palette_entries)),
        native_row_bytes=c.native_row_bytes,
    )


@dataclass(frozen=True)
class Page:
    """Decoded rows, top first, packed one after the other.

    `mode` names them as Pillow does: "L" (8-bit gray), "RGB", "P" (8-bit
    palette indices, `palette` their colours) or "1" (1 bit a pixel, packed,
    1 white). Native rows at 2 or 4 bits are "P" with `rawmode` "P;2" or
    "P;4" (gray pages "L;2", "L;4"), which is how Pillow unpacks them."""

    data: bytes
    mode: str
    size: Tuple[int, int]
    palette: Optional[bytes]
    rawmode: str
    info: PageInfo


def _ramp(bits: int) -> bytes:
    """The grays Pillow's "L;2", "L;4" and "L" unpack the values to: black
    to white, evenly spaced."""
    top = (1 << bits) - 1
    return bytes(v * 255 // top for v in range(top + 1) for _ in range(3))


def _native_rawmode(info: PageInfo) -> Tuple[str, str]:
    if info.planes == 3:
        return "RGB", "RGB"
    if info.kind == "bilevel" and info.bits == 1:
        return "1", "1;I" if info.min_is_white else "1"
    # Other grays (out of order, white first) are what their palette says.
    if info.kind == "gray" and info.bits in (2, 4, 8) and info.palette == _ramp(info.bits):
        return "L", "L" if info.bits == 8 else f"L;{info.bits}"
    return "P", "P" if info.bits == 8 else f"P;{info.bits}"


class Document:
    """A PCX or DCX document open for reading."""

    def __init__(self, path=None, *, data: Optional[bytes] = None):
        if (path is None) == (data is None):
            raise TypeError("give a path or data")
        out = ffi.new("qorpcx_doc**")
        if data is not None:
            data = bytes(data)
            _check(lib.qorpcx_open_memory(data, len(data), out))
            coded = len(data)
        else:
            _check(lib.qorpcx_open(_fspath(path), out))
            try:
                coded = os.path.getsize(path)
            except (OSError, TypeError, ValueError):
                coded = 0
        self._doc = out[0]
        self._most_rows_bytes = _ROWS_PER_CODED_BYTE * coded + (1 << 16)

    def _handle(self):
        if self._doc is None:
            raise ValueError("the document is closed")
        return self._doc

    @property
    def format(self) -> str:
        return "DCX" if _check(lib.qorpcx_format(self._handle())) == 2 else "PCX"

    @property
    def page_count(self) -> int:
        return _check(lib.qorpcx_page_count(self._handle()))

    def __len__(self) -> int:
        return self.page_count

    def _page(self, page) -> int:
        """`page` as one of the document's page numbers."""
        page = _whole(page, "a page number")
        count = self.page_count
        if not 1 <= page <= count:
            pages = "1 page" if count == 1 else f"{count} pages"
            raise ArgumentError(E_PAGE, f"page {page}: no such page (the document has {pages})")
        return page

    def info(self, page: int) -> PageInfo:
        c = ffi.new("qorpcx_page_info*")
        _check(lib.qorpcx_page_info_get(self._handle(), self._page(page), c))
        return _info(c)

    def row_bytes(self, page: int, rows: str) -> int:
        """The bytes of one row of page `page` read as `rows` ("gray",
        "rgb", "index" or "native"), as the library gives them. A page that
        cannot be read so (an RGB page as indices, a page whose window is
        empty) raises Error."""
        rows = _word(rows, "rows", _ROWS)
        out = ffi.new("size_t*")
        _check(lib.qorpcx_row_bytes(self._handle(), self._page(page), _ROWS[rows], out))
        return out[0]

    def _export(self, export, path, pages) -> None:
        if pages is None:
            _check(export(self._handle(), _fspath(path), ffi.NULL, 0))
            return
        if isinstance(pages, (str, bytes)):
            raise TypeError("pages is a list of page numbers")
        pages = [self._page(p) for p in pages]
        if not pages:
            raise ValueError("no pages given")
        _check(export(self._handle(), _fspath(path), ffi.new("int[]", pages), len(pages)))

    def export_tiff(self, path, pages=None) -> None:
        """Writes the pages (numbers from 1, in the order given; all when
        None) as one multi-page TIFF at `path`: black and white CCITT Group
        4, palette pages indexed, gray and RGB Deflate. The file appears
        only once every page is written."""
        self._export(lib.qorpcx_export_tiff, path, pages)

    def export_pdf(self, path, pages=None, *, pdfa=None, title=None, author=None, subject=None) -> None:
        """Writes the pages as one PDF at `path`, a page each at its
        physical size, as export_tiff takes them. `pdfa` ("1b", "2b" or
        "3b") makes it PDF/A of that part; `title`, `author` and `subject`
        (str) go in its Info dictionary and XMP."""
        if pdfa is None and title is None and author is None and subject is None:
            self._export(lib.qorpcx_export_pdf, path, pages)
            return
        if pdfa is not None and pdfa not in ("1b", "2b", "3b"):
            raise ValueError("pdfa is 1b, 2b or 3b, not %r" % (pdfa,))
        keep = []

        def text(value, what):
            if value is None:
                return ffi.NULL
            if not isinstance(value, str):
                raise TypeError(what + " is a str")
            keep.append(ffi.new("char[]", value.encode("utf-8", "surrogatepass")))
            return keep[-1]

        metadata = ffi.new("qorpcx_pdf_metadata*")
        metadata.title = text(title, "title")
        metadata.author = text(author, "author")
        metadata.subject = text(subject, "subject")
        part = ffi.NULL if pdfa is None else text(pdfa, "pdfa")

        def export(doc, target, page_list, count):
            return lib.qorpcx_export_pdfa(doc, target, page_list, count, part, metadata)

        self._export(export, path, pages)

    def read(self, page: int, rows: str = "auto", *, partial: bool = False) -> Page:
        """Decodes page `page`. `rows` is "gray", "rgb", "index", "native",
        or "auto": what shows the page exactly in the fewest bytes, "1" for
        black and white, "L" for gray, "P" for a palette, "RGB". With
        `partial`, a page whose data fails part-way gives the rows decoded
        before, and zeros for the rest, instead of raising."""
        page = self._page(page)
        info = self.info(page)
        if rows == "auto":
            rows = {"bilevel": "native", "gray": "gray", "indexed": "index", "rgb": "rgb"}[info.kind]
            if info.kind == "bilevel" and info.bits != 1:
                rows = "gray"
        # The library's own count, which refuses a page it cannot read so.
        row_bytes = self.row_bytes(page, rows)
        if partial:
            data = self._read_rows(page, _ROWS[rows], row_bytes, info.height)
        elif _new_bytes is not None and row_bytes * info.height <= self._most_rows_bytes:
            data = self._read_whole(page, _ROWS[rows], row_bytes, info.height)
        else:
            c = ffi.new("qorpcx_page_info*")
            pixels = ffi.new("unsigned char**")
            _check(lib.qorpcx_load_page(self._handle(), page, _ROWS[rows], c, pixels))
            try:
                data = bytes(ffi.buffer(pixels[0], row_bytes * info.height))
            finally:
                lib.qorpcx_free(pixels[0])
        if rows == "gray":
            mode, rawmode, palette = "L", "L", None
        elif rows == "rgb":
            mode, rawmode, palette = "RGB", "RGB", None
        elif rows == "index":
            mode, rawmode, palette = "P", "P", info.palette
        else:
            mode, rawmode = _native_rawmode(info)
            palette = info.palette if mode == "P" else None
        return Page(data=data, mode=mode, size=info.size, palette=palette, rawmode=rawmode, info=info)

    def _read_whole(self, page: int, rows: int, row_bytes: int, height: int) -> bytes:
        """The page's rows decoded into a new bytes object, which nothing
        else has seen before they are all there."""
        out = _new_bytes(None, row_bytes * height)
        target = ffi.cast("unsigned char*", ffi.from_buffer(out))
        reader = ffi.new("qorpcx_page**")
        _check(lib.qorpcx_page_open(self._handle(), page, rows, reader, ffi.NULL))
        try:
            _check(lib.qorpcx_page_read_rows(reader[0], target, row_bytes, height))
        finally:
            lib.qorpcx_page_close(reader[0])
        return out

    def _stream(self, page: int, rows: str, row_bytes: int, height: int, sink) -> None:
        """Hands the page's rows to `sink` a batch at a time, as a buffer
        that the next batch overwrites: the page is never held whole."""
        batch = max(1, min(height, (256 << 10) // max(row_bytes, 1)))
        out = ffi.new("unsigned char[]", row_bytes * batch)
        reader = ffi.new("qorpcx_page**")
        _check(lib.qorpcx_page_open(self._handle(), page, _ROWS[rows], reader, ffi.NULL))
        try:
            for first in range(0, height, batch):
                count = min(batch, height - first)
                _check(lib.qorpcx_page_read_rows(reader[0], out, row_bytes, count))
                sink(ffi.buffer(out, row_bytes * count))
        finally:
            lib.qorpcx_page_close(reader[0])

    def _read_at(self, page: int, rows: str, row_bytes: int, runs) -> None:
        """Decodes the page's rows into memory the caller holds and vouches
        for: `runs` of (address, count), each run `count` rows of
        `row_bytes` one after the other, the runs in the page's order."""
        reader = ffi.new("qorpcx_page**")
        _check(lib.qorpcx_page_open(self._handle(), page, _ROWS[rows], reader, ffi.NULL))
        try:
            for address, count in runs:
                target = ffi.cast("unsigned char*", address)
                _check(lib.qorpcx_page_read_rows(reader[0], target, row_bytes, count))
        finally:
            lib.qorpcx_page_close(reader[0])

    def _read_rows(self, page: int, rows: int, row_bytes: int, height: int) -> bytes:
        """The rows until the data fails, then zeros."""
        # In batches first; after a failure the page is read again a row at
        # a time, since a failed batch may have lost rows that decoded.
        for batch in (max(1, (1 << 20) // max(row_bytes, 1)), 1):
            out = ffi.new("unsigned char[]", row_bytes * height)
            reader = ffi.new("qorpcx_page**")
            _check(lib.qorpcx_page_open(self._handle(), page, rows, reader, ffi.NULL))
            try:
                for first in range(0, height, batch):
                    count = min(batch, height - first)
                    if lib.qorpcx_page_read_rows(reader[0], out + row_bytes * first, row_bytes, count) < 0:
                        break
                else:
                    break
            finally:
                lib.qorpcx_page_close(reader[0])
        return bytes(ffi.buffer(out))

    def close(self) -> None:
        if self._doc is not None:
            doc, self._doc = self._doc, None
            _check(lib.qorpcx_close(doc))

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        if getattr(self, "_doc", None) is not None:
            try:
                lib.qorpcx_close(self._doc)
            except Exception:  # the interpreter is going
                pass


class Writer:
    """A new PCX or DCX document. Its pages go into a temporary file beside
    `path`, which takes the name only at close(); discard(), or an exception
    inside a `with` block, leaves whatever `path` held as it was."""

    def __init__(self, path, format: str = "dcx"):
        if not isinstance(format, str):
            raise TypeError(f"format must be a str, not {type(format).__name__}")
        format = _word(format.lower(), "format", _FORMATS)
        out = ffi.new("qorpcx_doc**")
        _check(lib.qorpcx_create(_fspath(path), _FORMATS[format], out))
        self._doc = out[0]

    def _handle(self):
        if self._doc is None:
            raise ValueError("the document is closed")
        return self._doc

    def add_page(self, data, size, mode: str, *, palette: Optional[bytes] = None, dpi=None,
                 store: Optional[str] = None) -> None:
        """Appends a page of `size` (width, height) from rows packed one
        after the other: mode "L" (8-bit gray), "RGB", "P" (indices into
        `palette`, red, green, blue per entry) or "1": packed bits, a set bit
        white, as Pillow's tobytes() gives them, or one byte a pixel, 128
        and above white. `store` is how the
        page is kept, "binary", "gray4", "gray", "palette" or "rgb"; by
        default the mode's own. `dpi` is (x, y)."""
        width, height = (_whole(v, "a page's size") for v in size)
        if width < 1 or height < 1:
            raise ValueError(f"a page of {width} x {height} pixels has none")
        channels = {"1": 1, "L": 1, "P": 1, "RGB": 3}[_word(mode, "mode", ("1", "L", "P", "RGB"))]
        if store is None:
            store = {"1": "binary", "L": "gray", "P": "palette", "RGB": "rgb"}[mode]
        store = _word(store, "store", _STORES)
        # memoryview, not bytes(): bytes(5) would be five zeros.
        data = bytes(memoryview(data))
        row_bytes = width * channels
        packed = mode == "1" and store == "binary" and len(data) == (width + 7) // 8 * height
        if packed:
            row_bytes = (width + 7) // 8
        elif len(data) != width * height * channels:
            raise ValueError(f"{len(data)} bytes for {width} x {height} pixels of mode {mode}")
        layout = ffi.new("qorpcx_page_layout*")
        layout.store = _BINARY_PACKED if packed else _STORES[store]
        layout.width = width
        layout.height = height
        if dpi:
            layout.x_dpi, layout.y_dpi = (int(round(v)) for v in dpi)
        keep = None
        if palette is not None:
            palette = bytes(memoryview(palette))[: 3 * 256]
            if not palette or len(palette) % 3 != 0:
                raise ValueError(f"a palette is red, green, blue per entry, not {len(palette)} bytes")
            keep = ffi.new("unsigned char[]", palette)
            layout.palette = keep
            layout.palette_entries = len(palette) // 3
        # Everything the page is made of was given here: a page too large
        # or rows too short are values out of range.
        _check(lib.qorpcx_write_page(self._handle(), layout, data, row_bytes), (E_ARGUMENT, E_TOO_LARGE, E_BUFFER))

    def copy_page(self, source: Document, page: int) -> None:
        """Appends page `page` of `source` as it is coded, without decoding it."""
        if not isinstance(source, Document):
            raise TypeError(f"pages are copied from a Document, not {type(source).__name__}")
        _check(lib.qorpcx_copy_page(self._handle(), source._handle(), source._page(page)))

    @property
    def page_count(self) -> int:
        return _check(lib.qorpcx_page_count(self._handle()))

    def close(self) -> None:
        if self._doc is not None:
            doc, self._doc = self._doc, None
            _check(lib.qorpcx_close(doc))

    def discard(self) -> None:
        if self._doc is not None:
            doc, self._doc = self._doc, None
            lib.qorpcx_discard(doc)

    def __enter__(self):
        return self

    def __exit__(self, kind, value, trace):
        if kind is None:
            self.close()
        else:
            self.discard()

    def __del__(self):
        # Never finished: what was written is not put in place.
        if getattr(self, "_doc", None) is not None:
            try:
                lib.qorpcx_discard(self._doc)
            except Exception:  # the interpreter is going
                pass


def open(path) -> Document:  # noqa: A001 - the module's own open, as Pillow has
    return Document(path)


def open_bytes(data: bytes) -> Document:
    return Document(data=data)


def create(path, format: str = "dcx") -> Writer:
    return Writer(path, format)
