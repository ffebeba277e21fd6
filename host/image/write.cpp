// Pages written into a created document: coded from the caller's rows, or
// copied as they are coded from another document.
#include <new>

#include "host/core/document_builder.h"
#include "host/core/page_copy.h"
#include "host/core/page_writer.h"
#include "host/image/image_internal.h"

using qorimage::CheckDoc;
using qorimage::CheckPage;
using qorimage::Fail;
using qorimage::Succeed;

struct qorpcx_page_writer {
  qorpcx_doc* doc = nullptr;
  std::unique_ptr<PageWriter> writer;
  int32_t number = 0;
  int width = 0;
  int height = 0;
  int written = 0;  // rows
  size_t rowBytes = 0;
  bool packed = false;
  int paletteEntries = 0;  // a palette page's; 0 for the others
};

namespace {

// The page's window is 16 bits a side, from 0.
constexpr int kMaxSide = 32767;

struct StoreRow {
  int store;
  PageKind kind;
  int channels;  // bytes of one pixel in the caller's rows; 0: packed bits
};

const StoreRow kStores[] = {
    {QORPCX_STORE_BINARY, PageKind::Binary, 1}, {QORPCX_STORE_GRAY4, PageKind::Gray4, 1},
    {QORPCX_STORE_GRAY8, PageKind::Gray8, 1},   {QORPCX_STORE_PALETTE8, PageKind::Palette8, 1},
    {QORPCX_STORE_RGB24, PageKind::Rgb24, 3},   {QORPCX_STORE_BINARY_PACKED, PageKind::Binary, 0},
};

// Bytes of one of the caller's rows.
size_t RowBytes(const StoreRow& store, int width) {
  return store.channels == 0 ? (size_t(width) + 7) / 8 : size_t(width) * size_t(store.channels);
}

const StoreRow* StoreOf(int store) {
  for (const StoreRow& row : kStores) {
    if (row.store == store) return &row;
  }
  return nullptr;
}

// Whether `doc` takes another page, and which number it gets. A DCX whose
// directory is full is written again behind a larger one, as another
// document: the readers of its pages would be left with the old one.
int NextPage(qorpcx_doc* doc, int32_t* number) {
  if (!doc->created) return Fail(QORPCX_E_MODE, "the document was opened for reading; create one to write pages");
  if (doc->failed) return Fail(QORPCX_E_MODE, "an earlier page failed part-way; the document takes no more");
  if (doc->writing) return Fail(QORPCX_E_MODE, "a page is being written; finish it first");
  const int32_t count = doc->host->PageCount();
  if (doc->host->format() == FORMAT_PCX && count >= 1) {
    return Fail(QORPCX_E_MODE, "a PCX holds one page; create a DCX for more");
  }
  DocumentBuilder& builder = *doc->builder;
  if (builder.full() && doc->readers > 0) {
    return Fail(QORPCX_E_MODE, "page " + std::to_string(count + 1) +
                                   " needs a larger directory, which writes the document again: close the "
                                   "readers of its pages first");
  }
  if (builder.full() && count >= kMaxNewDocumentPages) {
    return Fail(QORPCX_E_TOO_LARGE, "a DCX holds at most " + std::to_string(kMaxNewDocumentPages) + " pages");
  }
  Status s = builder.MakeRoom();
  doc->host = &builder.doc();
  if (!s.ok()) {
    // A directory that failed to grow may leave no document to write to.
    doc->failed = true;
    return Fail(QORPCX_E_IO, s);
  }
  *number = count + 1;
  return QORPCX_OK;
}

int CheckLayout(const qorpcx_page_layout* page, const StoreRow** out) {
  if (page == nullptr) return Fail(QORPCX_E_ARGUMENT, "no page given");
  const StoreRow* store = StoreOf(page->store);
  if (store == nullptr) return Fail(QORPCX_E_ARGUMENT, "unknown way of storing the page");
  if (page->width < 1 || page->height < 1) return Fail(QORPCX_E_ARGUMENT, "a page needs at least one pixel");
  if (page->width > kMaxSide || page->height > kMaxSide) {
    return Fail(QORPCX_E_TOO_LARGE, "a page is at most 32767 pixels a side");
  }
  if (page->x_dpi < 0 || page->y_dpi < 0 || page->x_dpi > 65535 || page->y_dpi > 65535) {
    return Fail(QORPCX_E_ARGUMENT, "dots per inch are 0 to 65535");
  }
  if (page->store == QORPCX_STORE_PALETTE8 &&
      (page->palette == nullptr || page->palette_entries < 1 || page->palette_entries > 256)) {
    return Fail(QORPCX_E_ARGUMENT, "a palette page needs 1 to 256 palette entries");
  }
  *out = store;
  return QORPCX_OK;
}

// A failure after the driver took the page: it may hold part of it.
int Broken(qorpcx_page_writer* w, Status s) {
  // Nothing here clears the flag again, so one broken page costs the whole document.
  w->doc->failed = true;
  return Fail(QORPCX_E_IO, s.Within("page " + std::to_string(w->number)));
}

template <typename F>
int Guarded(F body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return Fail(QORPCX_E_NO_MEMORY, "out of memory");
  }
}

}  // namespace

extern "C" {

int qorpcx_page_create(qorpcx_doc* doc, const qorpcx_page_layout* page, qorpcx_page_writer** writer) {
  if (writer == nullptr) return Fail(QORPCX_E_ARGUMENT, "no place for the writer given");
  *writer = nullptr;
  int r = CheckDoc(doc);
  const StoreRow* store = nullptr;
  if (r == QORPCX_OK) r = CheckLayout(page, &store);
  if (r != QORPCX_OK) return r;
  return Guarded([&]() -> int {
    std::unique_ptr<qorpcx_page_writer> w(new qorpcx_page_writer);
    int n = NextPage(doc, &w->number);
    if (n != QORPCX_OK) return n;
    PageLayout layout;
    layout.kind = store->kind;
    layout.width = static_cast<uint32_t>(page->width);
    layout.height = static_cast<uint32_t>(page->height);
    layout.xDpi = static_cast<uint32_t>(page->x_dpi);
    layout.yDpi = static_cast<uint32_t>(page->y_dpi);
    if (page->store == QORPCX_STORE_PALETTE8) {
      layout.palette.assign(page->palette, page->palette + 3 * page->palette_entries);
      w->paletteEntries = page->palette_entries;
    }
    w->doc = doc;
    w->width = page->width;
    w->height = page->height;
    w->rowBytes = RowBytes(*store, page->width);
    w->packed = store->channels == 0;
    w->writer.reset(new PageWriter(*doc->host));
    Status s = w->writer->Open(w->number, PAGE_OPEN_NEW, layout);
    if (!s.ok()) return Broken(w.get(), s);
    doc->writing = true;
    *writer = w.release();
    return Succeed();
  });
}

int qorpcx_page_write_rows(qorpcx_page_writer* w, const void* rows, size_t stride, int count) {
  if (w == nullptr || rows == nullptr || count < 0) return Fail(QORPCX_E_ARGUMENT, "no writer, rows or count given");
  if (w->doc->failed) return Fail(QORPCX_E_MODE, "the page failed part-way; finish it");
  if (count > w->height - w->written) return Fail(QORPCX_E_ARGUMENT, "more rows than the page has left");
  if (stride < w->rowBytes && count > 1) {
    return Fail(QORPCX_E_BUFFER, "the stride is less than a row");
  }
  size_t span = 0;
  int r = qorimage::RowsSpan(rows, stride, w->rowBytes, static_cast<uint64_t>(count), &span);
  if (r != QORPCX_OK) return r;
  const uint8_t* in = static_cast<const uint8_t*>(rows);
  // An index beyond the palette would show a colour the caller never gave;
  // refused before anything of these rows is coded.
  for (int y = 0; w->paletteEntries > 0 && y < count; ++y) {
    const uint8_t* row = in + stride * size_t(y);
    for (int x = 0; x < w->width; ++x) {
      if (row[x] >= w->paletteEntries) {
        return Fail(QORPCX_E_ARGUMENT, "a row holds index " + std::to_string(row[x]) + ", beyond the palette's " +
                                           std::to_string(w->paletteEntries) + " entries");
      }
    }
  }
  return Guarded([&]() -> int {
    const uint32_t n = static_cast<uint32_t>(count);
    Status s = w->packed ? w->writer->WritePackedRows(in, stride, n) : w->writer->WriteRows(in, stride, n);
    if (!s.ok()) return Broken(w, s);
    w->written += count;
    return Succeed();
  });
}

// Takes the writer over whatever the outcome, so the pointer must not be used again even after an
// error.
int qorpcx_page_finish(qorpcx_page_writer* w) {
  if (w == nullptr) return Succeed();
  std::unique_ptr<qorpcx_page_writer> owned(w);
  // Cleared before anything can fail; otherwise qorpcx_close would go on refusing the document
  // with no writer left to finish.
  owned->doc->writing = false;
  return Guarded([&]() -> int {
    // A page left short is closed by the writer as it goes, with what it got.
    if (owned->doc->failed) return Fail(QORPCX_E_MODE, "the page failed part-way");
    Status s = owned->writer->Finish();
    return s.ok() ? Succeed() : Broken(owned.get(), s);
  });
}

int qorpcx_write_page(qorpcx_doc* doc, const qorpcx_page_layout* page, const void* pixels, size_t stride) {
  if (pixels == nullptr) return Fail(QORPCX_E_ARGUMENT, "no pixels given");
  const StoreRow* store = nullptr;
  int r = CheckDoc(doc);
  if (r == QORPCX_OK) r = CheckLayout(page, &store);
  if (r != QORPCX_OK) return r;
  if (stride < RowBytes(*store, page->width)) {
    return Fail(QORPCX_E_BUFFER, "the stride is less than a row");
  }
  size_t span = 0;
  r = qorimage::RowsSpan(pixels, stride, RowBytes(*store, page->width), static_cast<uint64_t>(page->height), &span);
  if (r != QORPCX_OK) return r;
  // The rows are checked whole before the page is begun, so that a refused
  // one leaves the document as it was.
  if (page->store == QORPCX_STORE_PALETTE8) {
    const uint8_t* rows = static_cast<const uint8_t*>(pixels);
    for (int y = 0; y < page->height; ++y) {
      const uint8_t* row = rows + stride * size_t(y);
      for (int x = 0; x < page->width; ++x) {
        if (row[x] >= page->palette_entries) {
          return Fail(QORPCX_E_ARGUMENT, "row " + std::to_string(y + 1) + " holds index " + std::to_string(row[x]) +
                                             ", beyond the palette's " + std::to_string(page->palette_entries) +
                                             " entries");
        }
      }
    }
  }
  qorpcx_page_writer* w = nullptr;
  r = qorpcx_page_create(doc, page, &w);
  if (r != QORPCX_OK) return r;
  r = qorpcx_page_write_rows(w, pixels, stride, page->height);
  if (r != QORPCX_OK) {
    const std::string words = qorpcx_last_error();
    qorpcx_page_finish(w);
    return Fail(r, words);
  }
  return qorpcx_page_finish(w);
}

int qorpcx_copy_page(qorpcx_doc* to, qorpcx_doc* from, int page) {
  int r = CheckDoc(to);
  if (r == QORPCX_OK) r = CheckDoc(from);
  if (r != QORPCX_OK) return r;
  // Source and target must be different records; the same pointer twice is refused before either
  // is touched.
  if (to == from) return Fail(QORPCX_E_ARGUMENT, "a page is copied into another document");
  return Guarded([&]() -> int {
    // The source page is checked before the target, and both before copying, so a wrong number
    // does not mark the target as failed.
    int c = CheckPage(from, page);
    if (c != QORPCX_OK) return c;
    int32_t number = 0;
    c = NextPage(to, &number);
    if (c != QORPCX_OK) return c;
    Status s = CopyPage(*from->host, page, *to->host, number, PAGE_OPEN_NEW);
    if (!s.ok()) {
      // The driver keeps what a copy that failed part-way gave it.
      to->failed = true;
      // The words name the page by its number in the source, which may differ from the one it was
      // to get in the target.
      return Fail(QORPCX_E_IO, s.Within("page " + std::to_string(page)));
    }
    return Succeed();
  });
}

}  // extern "C"
