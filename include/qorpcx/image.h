/* qorpcx/image.h: PCX and DCX documents as pixels, for programs in C and
 * C++ (libqorpcx-image).
 *
 * Page 3 of a DCX as a PPM on standard output:
 *
 *   qorpcx_doc *doc = NULL;
 *   qorpcx_page_info info;
 *   unsigned char *rgb = NULL;
 *   if (qorpcx_open("fax.dcx", &doc) || qorpcx_load_page(doc, 3, QORPCX_ROWS_RGB, &info, &rgb))
 *     return fprintf(stderr, "%s\n", qorpcx_last_error()), qorpcx_close(doc), 1;
 *   printf("P6\n%d %d\n255\n", info.width, info.height);
 *   fwrite(rgb, 3 * (size_t)info.width, (size_t)info.height, stdout);
 *   qorpcx_free(rgb);
 *   return qorpcx_close(doc) != QORPCX_OK;
 *
 * Pages are numbered from 1. Every function that can fail returns
 * QORPCX_OK (0) or a negative QORPCX_E_* code, and leaves the words of the
 * failure for qorpcx_last_error().
 *
 * Threads: the library may be used from many threads at once, each
 * document (and each page reader) from one thread at a time. The last
 * error is kept per thread.
 *
 * The library loads the driver module (libqorpcx.so) from the directory
 * its own support libraries lie in, on first use.
 */
#ifndef QORPCX_IMAGE_H
#define QORPCX_IMAGE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define QORPCX_IMAGE_API __attribute__((visibility("default")))
#else
#define QORPCX_IMAGE_API
#endif

#define QORPCX_IMAGE_VERSION_MAJOR 1
#define QORPCX_IMAGE_VERSION_MINOR 0

/* Status codes. */
enum {
  QORPCX_OK = 0,
  QORPCX_E_ARGUMENT = -1,    /* a null pointer, an unknown constant or a size out of range */
  QORPCX_E_NO_MEMORY = -2,   /* out of memory */
  QORPCX_E_DRIVER = -3,      /* the driver module could not be loaded */
  QORPCX_E_OPEN = -4,        /* the document could not be opened or created */
  QORPCX_E_PAGE = -5,        /* no such page, or the page could not be opened */
  QORPCX_E_UNSUPPORTED = -6, /* the page's layout cannot be given in the rows asked for */
  QORPCX_E_DATA = -7,        /* the page's data is damaged or ends early */
  QORPCX_E_BUFFER = -8,      /* the caller's buffer or stride is too small */
  QORPCX_E_IO = -9,          /* reading the input or writing the output failed */
  QORPCX_E_MODE = -10,       /* not in this document's mode (writing to one opened for reading) */
  QORPCX_E_TOO_LARGE = -11   /* an input beyond 2 GiB, or a page beyond 32767 pixels a side */
};

/* Document formats. */
enum { QORPCX_FORMAT_PCX = 1, QORPCX_FORMAT_DCX = 2 };

/* What a page's stored samples show. */
enum {
  QORPCX_KIND_BILEVEL = 1, /* 1 bit, black and white */
  QORPCX_KIND_GRAY = 2,    /* gray levels only */
  QORPCX_KIND_INDEXED = 3, /* indices into a palette of colours */
  QORPCX_KIND_RGB = 4      /* three planes of 8 bits */
};

/* How rows come out of a read, top row first. GRAY and RGB rows show each
 * pixel in the colour the page's palette (qorpcx_page_info.palette) gives
 * its stored sample, as the qorpcx command's export shows it: a 1- or 2-bit
 * page's header palette and grays out of order included.
 * - GRAY: one byte a pixel, 0 black to 255 white; colours are turned to
 *   gray by luma, (299 R + 587 G + 114 B) / 1000 rounded.
 * - RGB: three bytes a pixel, red, green, blue.
 * - INDEX: one byte a pixel, the stored sample: the palette index of an
 *   indexed page, the gray level (0 to 2^bits - 1) of a bilevel or gray
 *   one; look each up in the page's palette. Not for RGB pages.
 * - NATIVE: as the page stores them: 1, 2 and 4 bits packed most
 *   significant bit first, native_row_bytes a row, the bits after the last
 *   pixel zero; 8-bit samples one byte each; an RGB page as RGB, three
 *   bytes a pixel.
 * qorpcx_row_bytes gives the bytes of a row of each. */
enum { QORPCX_ROWS_GRAY = 1, QORPCX_ROWS_RGB = 2, QORPCX_ROWS_INDEX = 3, QORPCX_ROWS_NATIVE = 4 };

/* What a page holds, as its header says. */
typedef struct qorpcx_page_info {
  /* pixels, 1 to 65536; 0 or less where the header's window is inverted,
   * and such a page cannot be read */
  int width;
  int height;           /* rows, likewise */
  int bits;             /* bits of one stored sample: 1, 2, 4 or 8 */
  int planes;           /* 1, or 3 for RGB */
  int kind;             /* QORPCX_KIND_* */
  double x_dpi;         /* resolution in dots per inch; both 0 when the file gives none
                           or one that cannot be believed (0 or outside 10 to 32767 dpi
                           on either axis), as qorpcx info and every export treat it */
  double y_dpi;
  int x_position;       /* the window's origin in the header */
  int y_position;
  int min_is_white;     /* bilevel and gray: sample 0 is white, the highest black */
  int palette_entries;  /* 2^bits for single-plane pages, 0 for RGB */
  /* red, green, blue of each stored sample value, the colours GRAY and RGB
   * rows show; unused entries are 0 */
  unsigned char palette[3 * 256];
  /* bytes of one QORPCX_ROWS_NATIVE row (3 x width for RGB), 0 when the
   * window is inverted */
  size_t native_row_bytes;
} qorpcx_page_info;

/* How a written page is stored, and what its rows hold:
 * - BINARY: 1 bit; rows of 8-bit gray, 128 and above white.
 * - GRAY4: 4 bits, 16 grays; rows of 8-bit gray, the top four bits kept.
 * - GRAY8: 8 bits of gray; rows of 8-bit gray.
 * - PALETTE8: 8 bits with a palette of 1 to 256 entries; rows of indices.
 * - RGB24: 8 bits x 3 planes; rows of RGB triples.
 * - BINARY_PACKED: 1 bit; rows of packed bits, (width + 7) / 8 bytes, the
 *   first pixel in the top bit, a set bit white (as QORPCX_ROWS_NATIVE
 *   gives a black-and-white page whose sample 0 is black). */
enum {
  QORPCX_STORE_BINARY = 1,
  QORPCX_STORE_GRAY4 = 2,
  QORPCX_STORE_GRAY8 = 3,
  QORPCX_STORE_PALETTE8 = 4,
  QORPCX_STORE_RGB24 = 5,
  QORPCX_STORE_BINARY_PACKED = 6
};

/* A page to write. Set unused fields to 0. */
typedef struct qorpcx_page_layout {
  int store;                    /* QORPCX_STORE_* */
  int width;                    /* 1 to 32767 */
  int height;                   /* 1 to 32767 */
  int x_dpi;                    /* dots per inch; 0 for the driver's default */
  int y_dpi;
  int palette_entries;          /* PALETTE8: 1 to 256 */
  const unsigned char* palette; /* PALETTE8: red, green, blue per entry */
} qorpcx_page_layout;

/* An open document; its insides are the library's. */
typedef struct qorpcx_doc qorpcx_doc;
/* An open page being read row by row. */
typedef struct qorpcx_page qorpcx_page;

/* Reads up to `size` bytes into `buffer` for qorpcx_open_io: returns the
 * count read, 0 at the end of the input, or a negative value on failure. */
typedef long long (*qorpcx_read_fn)(void* user, void* buffer, size_t size);

/* What the library has to tell while it works, for its caller to show or
 * log: a notice ("an interrupted edit was rolled back", "waiting for an
 * edit of it to finish") about `subject`, a document's name with any
 * credentials masked; and progress, `done` of `total` pages of `verb`
 * ("exporting"), the last call of a finished piece of work with done ==
 * total. Without a handler nothing is reported. A handler is called on the
 * thread doing the work, may be called from several threads at once, and
 * must not call into the library. NULL removes it. */
typedef void (*qorpcx_notice_fn)(void* user, const char* subject, const char* text);
typedef void (*qorpcx_progress_fn)(void* user, const char* verb, size_t done, size_t total);
QORPCX_IMAGE_API void qorpcx_set_notice_handler(qorpcx_notice_fn handler, void* user);
QORPCX_IMAGE_API void qorpcx_set_progress_handler(qorpcx_progress_fn handler, void* user);

/* The library's version, "1.0.0". */
QORPCX_IMAGE_API const char* qorpcx_version(void);

/* The words of a status code ("the page's data is damaged or ends
 * early"); never null. */
QORPCX_IMAGE_API const char* qorpcx_strerror(int code);

/* The words of the last failure on this thread, more precise than
 * qorpcx_strerror: "page 4: no such page (the document has 3)", "fax.dcx:
 * cannot open: No such file or directory" (a file is named, with the
 * system's reason where there is one). Empty when nothing failed. Valid until the next call into the library on this
 * thread. */
QORPCX_IMAGE_API const char* qorpcx_last_error(void);

/* Opens the PCX or DCX file at `path` (UTF-8) for reading. URLs are not
 * taken. On success *doc is the document, to be closed with qorpcx_close;
 * on failure *doc is null. As the qorpcx program's readers do, the open
 * waits for an edit in place of the document to end, and holds the
 * document's shared lock until qorpcx_close: an edit in place started
 * meanwhile waits for the close. */
QORPCX_IMAGE_API int qorpcx_open(const char* path, qorpcx_doc** doc);

/* Opens a document held in memory, `size` bytes at `data`. The bytes are
 * copied: the caller's buffer may go once this returns. */
QORPCX_IMAGE_API int qorpcx_open_memory(const void* data, size_t size, qorpcx_doc** doc);

/* Opens a document read through `read`, called with `user` until it returns
 * 0 (the end) or fails, all before this returns; the input is held in
 * memory, at most 2 GiB of it. */
QORPCX_IMAGE_API int qorpcx_open_io(qorpcx_read_fn read, void* user, qorpcx_doc** doc);

/* Creates a new, empty document of `format` (QORPCX_FORMAT_PCX or _DCX) to
 * be written to `path`. The pages go into a temporary file beside it,
 * which qorpcx_close renames to `path` once the document is complete: a
 * file already at `path` is left as it was until then, and kept when the
 * document fails or is discarded. While another process edits that file in
 * place this waits for it; until the close no such edit starts. To add
 * pages to a document, create one of its name while it is open for
 * reading, copy its pages (qorpcx_copy_page) and write the new ones.
 * A DCX takes up to 1048575 pages (and 2 GiB): its directory holds 1024
 * pages at first and is made four times as large when it is full, which
 * writes the document again and fails with QORPCX_E_MODE while page
 * readers are open on it. */
QORPCX_IMAGE_API int qorpcx_create(const char* path, int format, qorpcx_doc** doc);

/* Closes the document and frees it. A created document is finished and
 * put in place; when that fails, nothing is put in place, the temporary
 * file is removed, and the failure is returned. One without pages is not
 * put in place either (QORPCX_E_MODE): no reader opens it. A null doc is
 * ignored.
 * While page readers or a page writer are open on it, it fails with
 * QORPCX_E_MODE and the document stays open. */
QORPCX_IMAGE_API int qorpcx_close(qorpcx_doc* doc);

/* Closes a created document without putting it in place (its temporary
 * file is removed), or a read one as qorpcx_close does. Does nothing while
 * page readers or a page writer are open on it. */
QORPCX_IMAGE_API void qorpcx_discard(qorpcx_doc* doc);

/* QORPCX_FORMAT_PCX or QORPCX_FORMAT_DCX, or a negative code. */
QORPCX_IMAGE_API int qorpcx_format(const qorpcx_doc* doc);

/* The number of pages (a PCX has one), or a negative code. */
QORPCX_IMAGE_API int qorpcx_page_count(const qorpcx_doc* doc);

/* Fills *info for page `page`. */
QORPCX_IMAGE_API int qorpcx_page_info_get(qorpcx_doc* doc, int page, qorpcx_page_info* info);

/* The bytes of one row of page `page` read as `rows` (QORPCX_ROWS_*), in
 * *row_bytes; QORPCX_E_UNSUPPORTED when the page cannot be read so. */
QORPCX_IMAGE_API int qorpcx_row_bytes(qorpcx_doc* doc, int page, int rows, size_t* row_bytes);

/* Decodes page `page` into `buffer`: height rows as `rows` says, each
 * `stride` bytes after the one before (stride at least the row's bytes,
 * see qorpcx_row_bytes); the rows cover stride x (height - 1) + row bytes
 * of the buffer, a buffer of row bytes x height when stride is the row's
 * bytes. Rows that would run past the end of memory fail with
 * QORPCX_E_TOO_LARGE before a byte is written. When the data fails
 * part-way the rows before stay written, the others are not. */
QORPCX_IMAGE_API int qorpcx_read_page(qorpcx_doc* doc, int page, int rows, void* buffer, size_t stride);

/* Reads page `page` into memory of the library's, as qorpcx_read_page
 * does with rows packed one after the other: *pixels gets the rows (free
 * them with qorpcx_free), *info the page's information. The memory grows
 * with the rows the page's data really gives, so a header that claims a
 * huge page cannot make it take more. On failure *pixels is null. */
QORPCX_IMAGE_API int qorpcx_load_page(qorpcx_doc* doc, int page, int rows, qorpcx_page_info* info,
                                      unsigned char** pixels);

/* Frees what qorpcx_load_page gave; null is ignored. */
QORPCX_IMAGE_API void qorpcx_free(void* pixels);

/* Opens page `page` for reading row by row, as `rows` says; *reader is to be
 * closed with qorpcx_page_close. Fill *info too when it is not null. */
QORPCX_IMAGE_API int qorpcx_page_open(qorpcx_doc* doc, int page, int rows, qorpcx_page** reader,
                                      qorpcx_page_info* info);

/* Decodes the next `count` rows, each `stride` bytes after the one before.
 * More rows than the page has left fails with QORPCX_E_ARGUMENT. */
QORPCX_IMAGE_API int qorpcx_page_read_rows(qorpcx_page* reader, void* rows, size_t stride, int count);

/* Closes a page reader; null is ignored. Close readers before their
 * document. */
QORPCX_IMAGE_API void qorpcx_page_close(qorpcx_page* reader);

/* Appends a page to a created document, coded from `height` rows at
 * `pixels`, each `stride` bytes after the one before, as layout->store says
 * they hold. A PCX takes one page. */
QORPCX_IMAGE_API int qorpcx_write_page(qorpcx_doc* doc, const qorpcx_page_layout* layout, const void* pixels,
                                       size_t stride);

/* A page being written row by row. */
typedef struct qorpcx_page_writer qorpcx_page_writer;

/* Begins a page appended to a created document, its rows to come through
 * qorpcx_page_write_rows; *writer is to be ended with qorpcx_page_finish.
 * The document takes nothing else until then. */
QORPCX_IMAGE_API int qorpcx_page_create(qorpcx_doc* doc, const qorpcx_page_layout* layout,
                                        qorpcx_page_writer** writer);

/* Codes the next `count` rows, each `stride` bytes after the one before,
 * as layout->store says they hold. A failure here or in qorpcx_page_finish
 * leaves the page unfinished: the document then takes no more pages and
 * qorpcx_close does not put it in place. */
QORPCX_IMAGE_API int qorpcx_page_write_rows(qorpcx_page_writer* writer, const void* rows, size_t stride, int count);

/* Ends the page and frees the writer: every row must have been written.
 * A null writer is ignored. */
QORPCX_IMAGE_API int qorpcx_page_finish(qorpcx_page_writer* writer);

/* Appends page `page` of `from` to the created document `to` as it is
 * coded, without decoding it: header, coded rows and palette. A copy that
 * fails part-way leaves `to` as a failed page writer does. */
QORPCX_IMAGE_API int qorpcx_copy_page(qorpcx_doc* to, qorpcx_doc* from, int page);

/* Writes pages of `doc` as one new multi-page TIFF at `path`: 1-bit pages
 * CCITT Group 4, palette pages with their colour map, gray and RGB Deflate.
 * `pages` lists `count` page numbers in the order wanted; a null list or a
 * count of 0 takes every page. The file appears only once every page is
 * written; a file already at `path` is replaced then, and kept as it was
 * on failure (QORPCX_E_IO for the output, QORPCX_E_DATA for a page). */
QORPCX_IMAGE_API int qorpcx_export_tiff(qorpcx_doc* doc, const char* path, const int* pages, int count);

/* Writes pages of `doc` as one new PDF at `path`, as qorpcx_export_tiff
 * takes them: one PDF page per page at its physical size (300 dots per inch
 * when the page holds no resolution), 1-bit pages CCITT Group 4, palette
 * pages indexed, gray and colour Flate. */
QORPCX_IMAGE_API int qorpcx_export_pdf(qorpcx_doc* doc, const char* path, const int* pages, int count);

/* A PDF's title, author and subject: UTF-8 without control characters
 * (tab and line ends allowed); NULL or "" for none. */
typedef struct qorpcx_pdf_metadata {
  const char* title;
  const char* author;
  const char* subject;
} qorpcx_pdf_metadata;

/* Writes pages as qorpcx_export_pdf does, as PDF/A when `part` is "1b",
 * "2b" or "3b" (NULL: a plain PDF), with `metadata` (NULL: none) in the
 * Info dictionary and the XMP. A PDF/A file has the part's identification
 * in its XMP, an sRGB output intent, a document ID and the part's PDF
 * version (1.4 for 1b, 1.7 for 2b and 3b); a document opened from a file
 * gets that file's name and time of change in the XMP's dc:source. The
 * moment written is SOURCE_DATE_EPOCH's when it is set, else now. Another
 * part, or text that is not UTF-8, is QORPCX_E_ARGUMENT. */
QORPCX_IMAGE_API int qorpcx_export_pdfa(qorpcx_doc* doc, const char* path, const int* pages, int count,
                                        const char* part, const qorpcx_pdf_metadata* metadata);

#ifdef __cplusplus
}
#endif

#endif
