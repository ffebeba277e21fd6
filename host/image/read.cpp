// Pages read: their attributes, and their rows as gray, RGB, indices or as
// stored, whole or row by row.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "host/core/page_resolution.h"
#include "host/image/image_internal.h"

using qorimage::CheckDoc;
using qorimage::CheckPage;
using qorimage::Fail;
using qorimage::Succeed;

namespace {


int KindOf(ColourKind kind) {
  switch (kind) {
    case ColourKind::Bilevel:
      return QORPCX_KIND_BILEVEL;
    case ColourKind::Gray:
      return QORPCX_KIND_GRAY;
    case ColourKind::Indexed:
      return QORPCX_KIND_INDEXED;
    case ColourKind::Rgb:
      return QORPCX_KIND_RGB;
  }
  return QORPCX_KIND_GRAY;
}

// Rows are converted through a scratch buffer of about this many bytes.
constexpr size_t kScratchBytes = 256 * 1024;

// Gray and RGB rows show what the page's colours (PageReader::colours(), the
// rule `qorpcx export` draws by) say each stored value is: they are made
// from the stored values, or from the RGB rows of an RGB page; gray rows of
// a page of colours are their luma.
void PlanRows(qorpcx_page* p) {
  const PageColours& c = p->reader->colours();
  if (c.kind == ColourKind::Rgb) {
    p->map = p->rows == QORPCX_ROWS_GRAY ? RowMap::Luma : RowMap::None;
    return;
  }
  if ((p->rows != QORPCX_ROWS_GRAY && p->rows != QORPCX_ROWS_RGB) || p->reader->format() == RowFormat::Gray) {
    p->map = RowMap::None;
    return;
  }
  p->map = RowMap::Lookup;
  p->channels = p->rows == QORPCX_ROWS_RGB ? 3 : 1;
  bool same = p->channels == 1;
  for (int32_t v = 0; v < c.entries; ++v) {
    const uint8_t* colour = c.palette + 3 * v;
    if (p->channels == 3) {
      std::memcpy(p->table + 3 * v, colour, 3);
    } else {
      p->table[v] = Luma(colour);
      same = same && p->table[v] == v;
    }
  }
  // 8-bit grays stored as their own levels: the stored values are the rows.
  if (same && c.entries == 256) p->map = RowMap::None;
}

// Opens the page and begins decoding as `rows` asks, into a new record.
int OpenPage(qorpcx_doc* doc, int page, int rows, std::unique_ptr<qorpcx_page>* out) {
  if (rows < QORPCX_ROWS_GRAY || rows > QORPCX_ROWS_NATIVE) return Fail(QORPCX_E_ARGUMENT, "unknown kind of rows");
  int r = CheckPage(doc, page);
  if (r != QORPCX_OK) return r;
  std::unique_ptr<qorpcx_page> p(new qorpcx_page);
  p->doc = doc;
  p->rows = rows;
  p->reader.reset(new PageReader(*doc->host));
  const std::string where = "page " + std::to_string(page);
  Status s = p->reader->Open(page);
  if (!s.ok()) return Fail(QORPCX_E_PAGE, s.Within(where));
  const bool rgb = p->reader->colours().kind == ColourKind::Rgb;
  if (rows == QORPCX_ROWS_INDEX && rgb) return Fail(QORPCX_E_UNSUPPORTED, where + ": an RGB page has no index rows");
  const ColourKind kind = p->reader->colours().kind;
  if (rows == QORPCX_ROWS_NATIVE) {
    s = p->reader->Begin(RowFormat::Native);
  } else if (rows == QORPCX_ROWS_GRAY && (kind == ColourKind::Bilevel || kind == ColourKind::Gray)) {
    // The reader's gray rows are the levels of a page of grays, the luma
    // of each, in one pass.
    s = p->reader->Begin(RowFormat::Gray);
  } else {
    s = p->reader->Begin(rgb ? RowFormat::Rgb : RowFormat::Index);
  }
  if (!s.ok()) return Fail(QORPCX_E_UNSUPPORTED, s.Within(where));
  PlanRows(p.get());
  *out = std::move(p);
  return QORPCX_OK;
}

size_t RowBytes(const qorpcx_page& p) {
  const size_t width = size_t(p.reader->info().width);
  if (p.rows == QORPCX_ROWS_GRAY || p.rows == QORPCX_ROWS_INDEX) return width;
  if (p.rows == QORPCX_ROWS_RGB) return 3 * width;
  return p.reader->rowBytes();
}

int ReadRows(qorpcx_page* p, uint8_t* out, size_t stride, int count) {
  if (out == nullptr) return Fail(QORPCX_E_ARGUMENT, "no buffer given");
  if (count < 0 || count > p->reader->info().height - p->reader->rowsRead()) {
    return Fail(QORPCX_E_ARGUMENT, "more rows than the page has left");
  }
  const size_t rowBytes = RowBytes(*p);
  if (stride < rowBytes && count > 1) return Fail(QORPCX_E_BUFFER, "the stride is less than a row");
  size_t span = 0;
  int r = qorimage::RowsSpan(out, stride, rowBytes, static_cast<uint64_t>(count), &span);
  if (r != QORPCX_OK) return r;
  const std::string where = "page " + std::to_string(p->reader->info().number);
  if (p->map == RowMap::None) {
    Status s = p->reader->ReadRows(out, stride, static_cast<uint32_t>(count));
    return s.ok() ? Succeed() : Fail(QORPCX_E_DATA, s.Within(where));
  }
  const size_t width = size_t(p->reader->info().width);
  const size_t from = p->reader->rowBytes();
  const int batch = static_cast<int>(std::max<size_t>(1, kScratchBytes / from));
  p->scratch.resize(from * static_cast<size_t>(std::min(batch, std::max(count, 1))));
  for (int done = 0; done < count;) {
    const int n = std::min(batch, count - done);
    Status s = p->reader->ReadRows(p->scratch.data(), from, static_cast<uint32_t>(n));
    if (!s.ok()) return Fail(QORPCX_E_DATA, s.Within(where));
    for (int i = 0; i < n; ++i) {
      const uint8_t* in = p->scratch.data() + from * static_cast<size_t>(i);
      uint8_t* row = out + stride * static_cast<size_t>(done + i);
      if (p->map == RowMap::Luma) {
        for (size_t x = 0; x < width; ++x) row[x] = Luma(in + 3 * x);
      } else if (p->channels == 1) {
        for (size_t x = 0; x < width; ++x) row[x] = p->table[in[x]];
      } else {
        for (size_t x = 0; x < width; ++x) std::memcpy(row + 3 * x, p->table + 3 * in[x], 3);
      }
    }
    done += n;
  }
  return Succeed();
}

// The most bytes of rows a page of `p` can decode to from its document's
// data: a coded pair gives at most 63 bytes of a line, a line's byte at most
// 8 / bits samples, and a sample at most three bytes of an RGB row. 0 when
// the document's size is unknown.
uint64_t MostRowBytes(const HostDoc& host, const qorpcx_page& p) {
  const int64_t size = host.FileSize();
  if (size <= 0) return 0;
  const PageInfo& info = p.reader->info();
  const uint64_t bits = info.bitsPerSample > 0 && info.bitsPerSample < 8 ? uint64_t(info.bitsPerSample) : 8;
  const uint64_t samples = p.rows == QORPCX_ROWS_NATIVE ? 1 : 8 / bits;
  const uint64_t bytes = p.rows == QORPCX_ROWS_RGB ? 3 : 1;
  return uint64_t(size) * 32 * samples * bytes;
}

// Keeps std::bad_alloc from leaving through the C functions, and records it as this thread's last
// error.
template <typename F>
int Guarded(F body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return Fail(QORPCX_E_NO_MEMORY, "out of memory");
  }
}

}  // namespace

namespace qorimage {

void FillInfo(const PageReader& reader, qorpcx_page_info* info) {
  const PageInfo& p = reader.info();
  const PageColours& c = reader.colours();
  std::memset(info, 0, sizeof *info);
  info->width = p.width;
  info->height = p.height;
  info->bits = p.bitsPerSample;
  info->planes = p.samplesPerPixel;
  info->kind = KindOf(c.kind);
  // The rule of every output: a page whose resolution cannot be believed
  // on either axis (0 x 1 is common) has none.
  const PageDpi dpi = EffectiveDpi(p);
  info->x_dpi = dpi.x;
  info->y_dpi = dpi.y;
  info->x_position = p.xPosition;
  info->y_position = p.yPosition;
  info->min_is_white = c.minIsWhite ? 1 : 0;
  info->palette_entries = c.entries;
  std::memcpy(info->palette, c.palette, sizeof info->palette);
  info->native_row_bytes = NativeRowBytes(p);
}

}  // namespace qorimage

// Checks the document, opens the page as `rows` asks and runs `body` on
// it, with every exception turned into an error code.
template <typename Body>
int WithOpenPage(qorpcx_doc* doc, int page, int rows, Body body) {
  int r = CheckDoc(doc);
  if (r != QORPCX_OK) return r;
  return Guarded([&]() -> int {
    // The record dies when the body returns, so the body must not keep the pointer, and `readers`
    // need not be raised.
    std::unique_ptr<qorpcx_page> p;
    int c = OpenPage(doc, page, rows, &p);
    if (c != QORPCX_OK) return c;
    return body(p.get());
  });
}

extern "C" {

int qorpcx_page_info_get(qorpcx_doc* doc, int page, qorpcx_page_info* info) {
  int r = CheckDoc(doc);
  if (r != QORPCX_OK) return r;
  if (info == nullptr) return Fail(QORPCX_E_ARGUMENT, "no place for the page's information given");
  return Guarded([&]() -> int {
    int c = CheckPage(doc, page);
    if (c != QORPCX_OK) return c;
    // The page is opened but decoding is not begun, as the attributes need no rows.
    PageReader reader(*doc->host);
    Status s = reader.Open(page);
    if (!s.ok()) return Fail(QORPCX_E_PAGE, s.Within("page " + std::to_string(page)));
    qorimage::FillInfo(reader, info);
    return Succeed();
  });
}

int qorpcx_row_bytes(qorpcx_doc* doc, int page, int rows, size_t* row_bytes) {
  int r = CheckDoc(doc);
  if (r != QORPCX_OK) return r;
  if (row_bytes == nullptr) return Fail(QORPCX_E_ARGUMENT, "no place for the row's bytes given");
  // Decoding is begun just as for a real read, so a kind of rows the page cannot give fails here
  // too.
  return WithOpenPage(doc, page, rows, [&](qorpcx_page* p) -> int {
    *row_bytes = RowBytes(*p);
    return Succeed();
  });
}

int qorpcx_read_page(qorpcx_doc* doc, int page, int rows, void* buffer, size_t stride) {
  return WithOpenPage(doc, page, rows, [&](qorpcx_page* p) -> int {
    // Stricter than ReadRows, which lets a short stride pass for a single row.
    if (stride < RowBytes(*p)) return Fail(QORPCX_E_BUFFER, "the stride is less than a row");
    return ReadRows(p, static_cast<uint8_t*>(buffer), stride, p->reader->info().height);
  });
}

int qorpcx_load_page(qorpcx_doc* doc, int page, int rows, qorpcx_page_info* info, unsigned char** pixels) {
  if (pixels == nullptr || info == nullptr) return Fail(QORPCX_E_ARGUMENT, "no place for the page given");
  *pixels = nullptr;
  return WithOpenPage(doc, page, rows, [&](qorpcx_page* p) -> int {
    qorimage::FillInfo(*p->reader, info);
    const size_t rowBytes = RowBytes(*p);
    const int height = p->reader->info().height;
    // Computed in 64 bits: on a 32-bit system a large page's rows do not fit.
    const uint64_t total = uint64_t{rowBytes} * uint64_t(height);
    if (total > SIZE_MAX / 2) {
      return Fail(QORPCX_E_TOO_LARGE, "page " + std::to_string(page) + ": its rows, " + std::to_string(total) +
                                          " bytes, do not fit in memory");
    }
    unsigned char* out = nullptr;
    if (total <= MostRowBytes(*doc->host, *p)) {
      // Rows the document's data can really decode to: taken at once and
      // decoded straight into.
      out = static_cast<unsigned char*>(std::malloc(std::max<size_t>(static_cast<size_t>(total), 1)));
      if (out == nullptr) return Fail(QORPCX_E_NO_MEMORY, "out of memory for the page's rows");
      const int c = ReadRows(p, out, rowBytes, height);
      if (c != QORPCX_OK) {
        std::free(out);
        return c;
      }
      *pixels = out;
      return Succeed();
    }
    // A page that claims more rows than its document's data can hold (a
    // damaged header) is grown as rows arrive: what is held is at most
    // twice what was decoded.
    size_t capacity = 0;
    for (int done = 0; done < height;) {
      const int n = std::min(height - done, std::max(1, static_cast<int>((1u << 20) / std::max<size_t>(rowBytes, 1))));
      const size_t need = rowBytes * size_t(done + n);
      if (need > capacity) {
        capacity = std::min(std::max(need, 2 * capacity), rowBytes * size_t(height));
        unsigned char* grown = static_cast<unsigned char*>(std::realloc(out, capacity));
        if (grown == nullptr) {
          std::free(out);
          return Fail(QORPCX_E_NO_MEMORY, "out of memory for the page's rows");
        }
        out = grown;
      }
      const int c = ReadRows(p, out + rowBytes * size_t(done), rowBytes, n);
      if (c != QORPCX_OK) {
        std::free(out);
        return c;
      }
      done += n;
    }
    *pixels = out;
    return Succeed();
  });
}

void qorpcx_free(void* pixels) { std::free(pixels); }

int qorpcx_page_open(qorpcx_doc* doc, int page, int rows, qorpcx_page** reader, qorpcx_page_info* info) {
  if (reader == nullptr) return Fail(QORPCX_E_ARGUMENT, "no place for the reader given");
  *reader = nullptr;
  int r = CheckDoc(doc);
  if (r != QORPCX_OK) return r;
  return Guarded([&]() -> int {
    std::unique_ptr<qorpcx_page> p;
    int c = OpenPage(doc, page, rows, &p);
    if (c != QORPCX_OK) return c;
    if (info != nullptr) qorimage::FillInfo(*p->reader, info);
    // Raised only once nothing more can fail, so each count belongs to a reader the caller really
    // received.
    ++doc->readers;
    *reader = p.release();
    return Succeed();
  });
}

int qorpcx_page_read_rows(qorpcx_page* reader, void* rows, size_t stride, int count) {
  if (reader == nullptr) return Fail(QORPCX_E_ARGUMENT, "no reader given");
  return Guarded([&]() -> int { return ReadRows(reader, static_cast<uint8_t*>(rows), stride, count); });
}

void qorpcx_page_close(qorpcx_page* reader) {
  if (reader == nullptr) return;
  // The document is reached through the reader, so the count is lowered before the reader is
  // deleted.
  --reader->doc->readers;
  delete reader;
}

}  // extern "C"
