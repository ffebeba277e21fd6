"""The C library, loaded once through cffi in ABI mode: no compiler is
needed, only libqorpcx-image and the declarations below: every function,
record and callback type of qorpcx/image.h, as it declares them
(tests/test_declarations.py compares the two)."""

import os

import cffi

CDEF = """
typedef struct qorpcx_page_info {
  int width;
  int height;
  int bits;
  int planes;
  int kind;
  double x_dpi;
  double y_dpi;
  int x_position;
  int y_position;
  int min_is_white;
  int palette_entries;
  unsigned char palette[768];
  size_t native_row_bytes;
} qorpcx_page_info;

typedef struct qorpcx_page_layout {
  int store;
  int width;
  int height;
  int x_dpi;
  int y_dpi;
  int palette_entries;
  const unsigned char* palette;
} qorpcx_page_layout;

typedef struct qorpcx_doc qorpcx_doc;
typedef struct qorpcx_page qorpcx_page;
typedef struct qorpcx_page_writer qorpcx_page_writer;
typedef long long (*qorpcx_read_fn)(void* user, void* buffer, size_t size);
typedef void (*qorpcx_notice_fn)(void* user, const char* subject, const char* text);
typedef void (*qorpcx_progress_fn)(void* user, const char* verb, size_t done, size_t total);

void qorpcx_set_notice_handler(qorpcx_notice_fn handler, void* user);
void qorpcx_set_progress_handler(qorpcx_progress_fn handler, void* user);

const char* qorpcx_version(void);
const char* qorpcx_strerror(int code);
const char* qorpcx_last_error(void);
int qorpcx_open(const char* path, qorpcx_doc** doc);
int qorpcx_open_memory(const void* data, size_t size, qorpcx_doc** doc);
int qorpcx_open_io(qorpcx_read_fn read, void* user, qorpcx_doc** doc);
int qorpcx_create(const char* path, int format, qorpcx_doc** doc);
int qorpcx_close(qorpcx_doc* doc);
void qorpcx_discard(qorpcx_doc* doc);
int qorpcx_format(const qorpcx_doc* doc);
int qorpcx_page_count(const qorpcx_doc* doc);
int qorpcx_page_info_get(qorpcx_doc* doc, int page, qorpcx_page_info* info);
int qorpcx_row_bytes(qorpcx_doc* doc, int page, int rows, size_t* row_bytes);
int qorpcx_read_page(qorpcx_doc* doc, int page, int rows, void* buffer, size_t stride);
int qorpcx_load_page(qorpcx_doc* doc, int page, int rows, qorpcx_page_info* info, unsigned char** pixels);
void qorpcx_free(void* pixels);
int qorpcx_page_open(qorpcx_doc* doc, int page, int rows, qorpcx_page** reader, qorpcx_page_info* info);
int qorpcx_page_read_rows(qorpcx_page* reader, void* rows, size_t stride, int count);
void qorpcx_page_close(qorpcx_page* reader);
int qorpcx_write_page(qorpcx_doc* doc, const qorpcx_page_layout* layout, const void* pixels, size_t stride);
int qorpcx_page_create(qorpcx_doc* doc, const qorpcx_page_layout* layout, qorpcx_page_writer** writer);
int qorpcx_page_write_rows(qorpcx_page_writer* writer, const void* rows, size_t stride, int count);
int qorpcx_page_finish(qorpcx_page_writer* writer);
int qorpcx_copy_page(qorpcx_doc* to, qorpcx_doc* from, int page);
int qorpcx_export_tiff(qorpcx_doc* doc, const char* path, const int* pages, int count);
int qorpcx_export_pdf(qorpcx_doc* doc, const char* path, const int* pages, int count);
typedef struct qorpcx_pdf_metadata {
  const char* title;
  const char* author;
  const char* subject;
} qorpcx_pdf_metadata;
int qorpcx_export_pdfa(qorpcx_doc* doc, const char* path, const int* pages, int count,
                       const char* part, const qorpcx_pdf_metadata* metadata);
"""

SONAME = "libqorpcx-image.so.1"
# The environment variable that names the library file to load, for a
# build tree or a library kept outside the loader's path.
ENV_LIBRARY = "QORPCX_IMAGE_LIBRARY"

ffi = cffi.FFI()
ffi.cdef(CDEF)


def _candidates():
    """Where the library is looked for, in order."""
    named = os.environ.get(ENV_LIBRARY)
    if named:
        # Only a full path: a relative one would be found against whatever
        # directory the program happens to run in.
        if not os.path.isabs(named):
            raise ImportError(f"{ENV_LIBRARY} must be an absolute path, not {named!r}")
        return [named]
    found = []
    try:
        # Written beside this file by the install (CMake's, or the wheel's
        # build): the directory of the library the package was installed
        # with.
        from qorpcx import _install

        found.append(os.path.join(_install.LIBDIR, SONAME))
    except (ImportError, AttributeError):
        pass
    # The dynamic loader's own search (its cache, LD_LIBRARY_PATH).
    found.append(SONAME)
    return found


def _load():
    errors = []
    for candidate in _candidates():
        try:
            return ffi.dlopen(candidate)
        except OSError as e:
            errors.append(f"{candidate}: {e}")
    raise ImportError(
        "libqorpcx-image could not be loaded ("
        + "; ".join(errors)
        + f"); set {ENV_LIBRARY} to the full path of {SONAME}"
    )


lib = _load()
