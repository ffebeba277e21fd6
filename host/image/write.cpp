// Pages written into a created document: coded from the caller's rows, or
// copied as they are coded from another document.
#include <new>

#include "driver/pcx_driver.h"
#include "host/app/page_copy.h"
#include "host/app/page_writer.h"
#include "host/image/image_internal.h"

using qorimage::CheckDoc;
using qorimage::CheckPage;
using qorimage::Fail;
using qorimage::Succeed;

namespace {

// The page's window is 16 bits a side, from 0.
constexpr int kMaxSide = 32767;

struct StoreRow {
  int store;
  PageKind kind;
  int channels;  // bytes of one pixel in the caller's rows
};

const StoreRow kStores[] = {
    {QORPCX_STORE_BINARY, PageKind::Binary, 1},     {QORPCX_STORE_GRAY4, PageKind::Gray4, 1},
    {QORPCX_STORE_GRAY8, PageKind::Gray8, 1},       {QORPCX_STORE_PALETTE8, PageKind::Palette8, 1},
    {QORPCX_STORE_RGB24, PageKind::Rgb24, 3},
};

const StoreRow* StoreOf(int store) {
  for (const StoreRow& row : kStores) {
    if (row.store == store) return &row;
  }
  return nullptr;
}

// Whether `doc` takes another page, and which number it gets.
int NextPage(qorpcx_doc* doc, int32_t* number) {
  if (!doc->created) return Fail(QORPCX_E_MODE, "the document was opened for reading; create one to write pages");
  if (doc->failed) return Fail(QORPCX_E_MODE, "an earlier page failed part-way; the document takes no more");
  const int32_t count = doc->host->PageCount();
  if (doc->host->format() == FORMAT_PCX && count >= 1) {
    return Fail(QORPCX_E_MODE, "a PCX holds one page; create a DCX for more");
  }
  *number = count + 1;
  return QORPCX_OK;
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

int qorpcx_write_page(qorpcx_doc* doc, const qorpcx_page_spec* spec, const void* pixels, size_t stride) {
  int r = CheckDoc(doc);
  if (r != QORPCX_OK) return r;
  if (spec == nullptr || pixels == nullptr) return Fail(QORPCX_E_ARGUMENT, "no page or no pixels given");
  const StoreRow* store = StoreOf(spec->store);
  if (store == nullptr) return Fail(QORPCX_E_ARGUMENT, "unknown way of storing the page");
  if (spec->width < 1 || spec->height < 1) return Fail(QORPCX_E_ARGUMENT, "a page needs at least one pixel");
  if (spec->width > kMaxSide || spec->height > kMaxSide) {
    return Fail(QORPCX_E_TOO_LARGE, "a page is at most 32767 pixels a side");
  }
  if (spec->x_dpi < 0 || spec->y_dpi < 0 || spec->x_dpi > 65535 || spec->y_dpi > 65535) {
    return Fail(QORPCX_E_ARGUMENT, "dots per inch are 0 to 65535");
  }
  if (stride < size_t(spec->width) * size_t(store->channels)) {
    return Fail(QORPCX_E_BUFFER, "the stride is less than a row");
  }
  const bool palette = spec->store == QORPCX_STORE_PALETTE8;
  if (palette && (spec->palette == nullptr || spec->palette_entries < 1 || spec->palette_entries > 256)) {
    return Fail(QORPCX_E_ARGUMENT, "a palette page needs 1 to 256 palette entries");
  }
  return Guarded([&]() -> int {
    int32_t number = 0;
    int n = NextPage(doc, &number);
    if (n != QORPCX_OK) return n;
    PageLayout layout;
    layout.kind = store->kind;
    layout.width = static_cast<uint32_t>(spec->width);
    layout.height = static_cast<uint32_t>(spec->height);
    layout.xDpi = static_cast<uint32_t>(spec->x_dpi);
    layout.yDpi = static_cast<uint32_t>(spec->y_dpi);
    if (palette) layout.palette.assign(spec->palette, spec->palette + 3 * spec->palette_entries);
    // An index beyond the palette would show a colour the caller never gave.
    if (palette) {
      const uint8_t* rows = static_cast<const uint8_t*>(pixels);
      for (int y = 0; y < spec->height; ++y) {
        const uint8_t* row = rows + stride * size_t(y);
        for (int x = 0; x < spec->width; ++x) {
          if (row[x] >= spec->palette_entries) {
            return Fail(QORPCX_E_ARGUMENT, "row " + std::to_string(y + 1) + " holds index " +
                                               std::to_string(row[x]) + ", beyond the palette's " +
                                               std::to_string(spec->palette_entries) + " entries");
          }
        }
      }
    }
    const std::string where = "page " + std::to_string(number);
    PageWriter writer(*doc->host);
    Status s = writer.Open(number, PAGE_OPEN_NEW, layout);
    if (!s.ok()) {
      doc->failed = true;
      return Fail(QORPCX_E_IO, s.Within(where));
    }
    s = writer.WriteRows(static_cast<const uint8_t*>(pixels), stride, layout.height);
    if (s.ok()) s = writer.Finish();
    if (!s.ok()) {
      doc->failed = true;
      return Fail(QORPCX_E_IO, s.Within(where));
    }
    return Succeed();
  });
}

int qorpcx_copy_page(qorpcx_doc* to, qorpcx_doc* from, int page) {
  int r = CheckDoc(to);
  if (r == QORPCX_OK) r = CheckDoc(from);
  if (r != QORPCX_OK) return r;
  if (to == from) return Fail(QORPCX_E_ARGUMENT, "a page is copied into another document");
  return Guarded([&]() -> int {
    int c = CheckPage(from, page);
    if (c != QORPCX_OK) return c;
    int32_t number = 0;
    c = NextPage(to, &number);
    if (c != QORPCX_OK) return c;
    Status s = CopyPage(*from->host, page, *to->host, number, PAGE_OPEN_NEW);
    // A failed copy leaves no page behind: the document takes more.
    if (!s.ok()) return Fail(QORPCX_E_IO, s.Within("page " + std::to_string(page)));
    return Succeed();
  });
}

}  // extern "C"
