// The pixel library's public face over arbitrary bytes, as a program in C
// meets it. The bytes are opened as a document from memory (an input of
// odd length through a read callback, in pieces of 1 to 7 bytes); every
// page's information is taken and every kind of rows of every page read
// whole, loaded and row by row, into buffers of exactly the bytes the
// library says they take, where the sanitizers see any byte written past
// them. The pages that read are written again into a new document, coded
// from their rows in every way of storing them that shows them as they
// are, whole or row by row, and copied as they are coded; the document is
// closed, opened and read back. A few small documents are exported as TIFF
// and PDF. Invariants:
//
// - a row has the bytes of the rows asked for: width, 3 x width, or the
//   page's native_row_bytes;
// - a page read whole, loaded, and read a row and then the rest give the
//   same bytes;
// - a page written from its RGB rows, its index rows and palette, its gray
//   rows or its stored bits, and a page copied as coded, read back as RGB
//   show what the page showed;
// - documents whose pages read are exported;
// - calls the library must refuse are refused with their codes.
//
// Built as a libFuzzer target with QOR_BUILD_FUZZ, and always as a replay
// program that runs the same steps over files named on its command line.
#include <qorpcx/image.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"

namespace {

using qorfuzz::Bytes;
using qorfuzz::Fail;

// Pages looked at, and the most bytes of rows read whole; a page beyond
// that is read only for its first rows.
constexpr int kMaxPages = 16;
constexpr uint64_t kMaxRowsBytes = 16u << 20;
constexpr int kFirstRows = 4;
// Pages of at most this many pixels are written again.
constexpr uint64_t kMaxWrittenPixels = 1u << 16;
// Inputs beyond this are opened from memory only: a few bytes a call would
// take long.
constexpr size_t kMaxPiecedBytes = 1u << 20;

const int kRows[] = {QORPCX_ROWS_GRAY, QORPCX_ROWS_RGB, QORPCX_ROWS_INDEX, QORPCX_ROWS_NATIVE};

const char* const kWritten[] = {"/again.dcx", "/again.pcx", "/pages.tif", "/pages.pdf"};

// A scratch directory of this process for the documents written, removed
// when it exits.
const std::string& Scratch() {
  static const std::string dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/qorpcx-image-fuzz-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) Fail("no scratch directory: %s", pattern.c_str());
    return pattern;
  }();
  return dir;
}

void RemoveScratch() {
  for (const char* name : kWritten) unlink((Scratch() + name).c_str());
  rmdir(Scratch().c_str());
}

struct Pieces {
  const uint8_t* data;
  size_t size, at;
};

long long ReadPieces(void* user, void* buffer, size_t size) {
  Pieces* p = static_cast<Pieces*>(user);
  size_t n = std::min(p->size - p->at, std::min(size, p->at % 7 + 1));
  std::memcpy(buffer, p->data + p->at, n);
  p->at += n;
  return static_cast<long long>(n);
}

size_t ExpectedRowBytes(const qorpcx_page_info& info, int rows) {
  const size_t width = static_cast<size_t>(info.width);
  switch (rows) {
    case QORPCX_ROWS_GRAY:
    case QORPCX_ROWS_INDEX:
      return width;
    case QORPCX_ROWS_RGB:
      return 3 * width;
    default:
      return info.native_row_bytes;
  }
}

// Page `page` read as `rows` every way; its rows in *out when read whole.
// False when the page does not read so.
bool ReadEveryWay(qorpcx_doc* doc, int page, int rows, const qorpcx_page_info& info, Bytes* out) {
  size_t rowBytes = 0;
  int r = qorpcx_row_bytes(doc, page, rows, &rowBytes);
  if (r != QORPCX_OK) {
    if (r == QORPCX_E_ARGUMENT || r == QORPCX_E_BUFFER)
      Fail("page %d, rows %d: row bytes refused with %d", page, rows, r);
    return false;
  }
  if (rowBytes != ExpectedRowBytes(info, rows) || rowBytes == 0 || info.height <= 0) {
    Fail("page %d, rows %d: %zu row bytes for a %d x %d page", page, rows, rowBytes, info.width, info.height);
  }
  const uint64_t height = static_cast<uint64_t>(info.height);
  // A stride short of a row.
  if (height > 1) {
    uint8_t byte = 0;
    if (qorpcx_read_page(doc, page, rows, &byte, rowBytes - 1) != QORPCX_E_BUFFER) {
      Fail("page %d, rows %d: a short stride taken", page, rows);
    }
  }
  if (rowBytes * height > kMaxRowsBytes) {
    // Its first rows only, row by row.
    qorpcx_page* reader = nullptr;
    if (qorpcx_page_open(doc, page, rows, &reader, nullptr) != QORPCX_OK) return false;
    const int count = static_cast<int>(std::min<uint64_t>(height, kFirstRows));
    Bytes first(rowBytes * static_cast<size_t>(count));
    for (int y = 0; y < count; ++y) {
      if (qorpcx_page_read_rows(reader, first.data() + rowBytes * static_cast<size_t>(y), rowBytes, 1) != QORPCX_OK)
        break;
    }
    qorpcx_page_close(reader);
    return false;
  }
  const size_t bytes = rowBytes * static_cast<size_t>(height);
  // Exactly the bytes said: any byte past them is the sanitizers'.
  std::unique_ptr<uint8_t[]> whole(new uint8_t[bytes]);
  const int wholeResult = qorpcx_read_page(doc, page, rows, whole.get(), rowBytes);

  qorpcx_page_info loadedInfo;
  unsigned char* loaded = nullptr;
  const int loadResult = qorpcx_load_page(doc, page, rows, &loadedInfo, &loaded);
  if ((loadResult == QORPCX_OK) != (wholeResult == QORPCX_OK)) {
    Fail("page %d, rows %d: read whole %d, loaded %d", page, rows, wholeResult, loadResult);
  }
  if (loadResult == QORPCX_OK) {
    if (loaded == nullptr || std::memcmp(loaded, whole.get(), bytes) != 0) {
      Fail("page %d, rows %d: loaded rows differ from those read whole", page, rows);
    }
    if (loadedInfo.native_row_bytes != info.native_row_bytes || loadedInfo.kind != info.kind) {
      Fail("page %d, rows %d: the load's information differs", page, rows);
    }
  } else if (loaded != nullptr) {
    Fail("page %d, rows %d: a failed load gave pixels", page, rows);
  }
  qorpcx_free(loaded);

  qorpcx_page* reader = nullptr;
  qorpcx_page_info readerInfo;
  if (qorpcx_page_open(doc, page, rows, &reader, &readerInfo) != QORPCX_OK) {
    Fail("page %d, rows %d: a reader does not open", page, rows);
  }
  std::unique_ptr<uint8_t[]> pieces(new uint8_t[bytes]);
  int pieceResult = qorpcx_page_read_rows(reader, pieces.get(), rowBytes, 1);
  if (pieceResult == QORPCX_OK && height > 1) {
    pieceResult = qorpcx_page_read_rows(reader, pieces.get() + rowBytes, rowBytes, static_cast<int>(height - 1));
  }
  if (pieceResult == QORPCX_OK) {
    uint8_t byte = 0;
    if (qorpcx_page_read_rows(reader, &byte, 1, 1) != QORPCX_E_ARGUMENT) Fail("page %d: a row past the last", page);
  }
  if (qorpcx_close(doc) != QORPCX_E_MODE) Fail("page %d: the document closed under a reader", page);
  qorpcx_page_close(reader);
  if ((pieceResult == QORPCX_OK) != (wholeResult == QORPCX_OK)) {
    Fail("page %d, rows %d: read whole %d, in pieces %d", page, rows, wholeResult, pieceResult);
  }
  if (wholeResult != QORPCX_OK) return false;
  if (std::memcmp(pieces.get(), whole.get(), bytes) != 0) {
    Fail("page %d, rows %d: rows read in pieces differ from those read whole", page, rows);
  }
  out->assign(whole.get(), whole.get() + bytes);
  return true;
}

// A page that read, as written again.
struct Source {
  int page = 0;
  qorpcx_page_info info;
  // Each kind of rows; empty where they did not read.
  Bytes rgb, gray, index, native;
};

// Writes `s` as `store` from `rows`, each `stride` bytes, through the
// writer of whole pages, or on odd pages row by row: one row, then the rest.
void WritePage(qorpcx_doc* to, const Source& s, int store, const Bytes& rows, size_t stride) {
  qorpcx_page_layout layout = {};
  layout.store = store;
  layout.width = s.info.width;
  layout.height = s.info.height;
  if (store == QORPCX_STORE_PALETTE8) {
    layout.palette = s.info.palette;
    layout.palette_entries = s.info.palette_entries;
  }
  int r;
  if (s.page % 2 == 0) {
    r = qorpcx_write_page(to, &layout, rows.data(), stride);
  } else {
    qorpcx_page_writer* writer = nullptr;
    r = qorpcx_page_create(to, &layout, &writer);
    if (r == QORPCX_OK) r = qorpcx_page_write_rows(writer, rows.data(), stride, 1);
    if (r == QORPCX_OK && s.info.height > 1) {
      r = qorpcx_page_write_rows(writer, rows.data() + stride, stride, s.info.height - 1);
    }
    const int finished = qorpcx_page_finish(writer);
    if (r == QORPCX_OK) r = finished;
  }
  if (r != QORPCX_OK) Fail("page %d is not written again as store %d: %s", s.page, store, qorpcx_last_error());
}

// The pages written into a new document and read back.
void WriteAgain(qorpcx_doc* from, const std::vector<Source>& sources, bool dcx) {
  const std::string path = Scratch() + kWritten[dcx ? 0 : 1];
  qorpcx_doc* to = nullptr;
  if (qorpcx_create(path.c_str(), dcx ? QORPCX_FORMAT_DCX : QORPCX_FORMAT_PCX, &to) != QORPCX_OK) {
    Fail("%s cannot be created: %s", path.c_str(), qorpcx_last_error());
  }
  // What each page of the new document shows.
  std::vector<const Source*> shown;
  for (const Source& s : sources) {
    if (!dcx && !shown.empty()) break;
    if (s.info.width > 32767 || s.info.height > 32767) continue;
    const size_t width = static_cast<size_t>(s.info.width);
    WritePage(to, s, QORPCX_STORE_RGB24, s.rgb, 3 * width);
    shown.push_back(&s);
    if (!dcx) break;
    if (!s.index.empty() && s.info.palette_entries >= 1 && s.info.palette_entries <= 256) {
      WritePage(to, s, QORPCX_STORE_PALETTE8, s.index, width);
      shown.push_back(&s);
    }
    // Pages of grays only show their gray rows; black and white ones whose
    // sample 0 is black, their stored bits.
    if (!s.gray.empty() && (s.info.kind == QORPCX_KIND_GRAY || s.info.kind == QORPCX_KIND_BILEVEL)) {
      WritePage(to, s, QORPCX_STORE_GRAY8, s.gray, width);
      shown.push_back(&s);
    }
    if (!s.native.empty() && s.info.kind == QORPCX_KIND_BILEVEL && s.info.bits == 1 && !s.info.min_is_white) {
      WritePage(to, s, QORPCX_STORE_BINARY_PACKED, s.native, s.info.native_row_bytes);
      shown.push_back(&s);
    }
    if (qorpcx_copy_page(to, from, s.page) != QORPCX_OK) {
      Fail("page %d is not copied: %s", s.page, qorpcx_last_error());
    }
    shown.push_back(&s);
  }
  if (shown.empty()) {
    qorpcx_discard(to);
    return;
  }
  if (qorpcx_close(to) != QORPCX_OK) Fail("the document written again does not close: %s", qorpcx_last_error());
  qorpcx_doc* back = nullptr;
  if (qorpcx_open(path.c_str(), &back) != QORPCX_OK) {
    Fail("the document written again does not open: %s", qorpcx_last_error());
  }
  if (qorpcx_page_count(back) != static_cast<int>(shown.size())) {
    Fail("%d pages written, %d read back", static_cast<int>(shown.size()), qorpcx_page_count(back));
  }
  for (size_t i = 0; i < shown.size(); ++i) {
    const Source& s = *shown[i];
    Bytes rgb(s.rgb.size());
    const int page = static_cast<int>(i + 1);
    size_t rowBytes = 0;
    if (qorpcx_row_bytes(back, page, QORPCX_ROWS_RGB, &rowBytes) != QORPCX_OK ||
        rowBytes != 3 * static_cast<size_t>(s.info.width) ||
        qorpcx_read_page(back, page, QORPCX_ROWS_RGB, rgb.data(), rowBytes) != QORPCX_OK) {
      Fail("page %d written again from page %d does not read: %s", page, s.page, qorpcx_last_error());
    }
    if (rgb != s.rgb) Fail("page %d written again from page %d shows other colours", page, s.page);
  }
  if (qorpcx_close(back) != QORPCX_OK) Fail("the document read back does not close");
}

void Run(qorpcx_doc* doc, bool writeAgain, bool dcx) {
  const int pages = qorpcx_page_count(doc);
  if (pages < 1) Fail("an open document of %d pages", pages);
  qorpcx_page_info info;
  if (qorpcx_page_info_get(doc, 0, &info) != QORPCX_E_PAGE ||
      qorpcx_page_info_get(doc, pages + 1, &info) != QORPCX_E_PAGE) {
    Fail("a page out of the document's range taken");
  }
  size_t rowBytes = 0;
  if (qorpcx_row_bytes(doc, 1, 0, &rowBytes) != QORPCX_E_ARGUMENT ||
      qorpcx_row_bytes(doc, 1, QORPCX_ROWS_NATIVE + 1, &rowBytes) != QORPCX_E_ARGUMENT) {
    Fail("an unknown kind of rows taken");
  }
  std::vector<Source> sources;
  uint64_t pixels = 0;
  for (int page = 1; page <= pages && page <= kMaxPages; ++page) {
    if (qorpcx_page_info_get(doc, page, &info) != QORPCX_OK) continue;
    Source source;
    source.page = page;
    source.info = info;
    bool rgb = false;
    for (int rows : kRows) {
      Bytes out;
      const bool read = ReadEveryWay(doc, page, rows, info, &out);
      if (rows == QORPCX_ROWS_INDEX && info.kind == QORPCX_KIND_RGB && read)
        Fail("page %d: an RGB page as indices", page);
      if (!read) continue;
      if (rows == QORPCX_ROWS_RGB) {
        source.rgb = std::move(out);
        rgb = true;
      } else if (rows == QORPCX_ROWS_GRAY) {
        source.gray = std::move(out);
      } else if (rows == QORPCX_ROWS_NATIVE) {
        source.native = std::move(out);
      } else {
        for (uint8_t v : out) {
          if (v >= info.palette_entries) Fail("page %d: index %d of %d entries", page, v, info.palette_entries);
        }
        source.index = std::move(out);
      }
    }
    const uint64_t area = uint64_t(info.width) * uint64_t(info.height);
    if (rgb && pixels + area <= kMaxWrittenPixels) {
      pixels += area;
      sources.push_back(std::move(source));
    }
  }
  if (writeAgain && !sources.empty()) WriteAgain(doc, sources, dcx);
  // The exports of a few small pages that read, for the inputs written
  // into a PCX.
  if (writeAgain && !dcx && static_cast<int>(sources.size()) == pages && pages <= 4) {
    const int list[2] = {pages, 1};
    const std::string tif = Scratch() + kWritten[2], pdf = Scratch() + kWritten[3];
    if (qorpcx_export_tiff(doc, tif.c_str(), list, 2) != QORPCX_OK) {
      Fail("pages that read are not exported as TIFF: %s", qorpcx_last_error());
    }
    if (qorpcx_export_pdf(doc, pdf.c_str(), nullptr, 0) != QORPCX_OK) {
      Fail("pages that read are not exported as PDF: %s", qorpcx_last_error());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The driver and the RAM module are loaded on the first document; load
  // them now, so that libFuzzer counts their coverage from the start.
  qorpcx_doc* doc = nullptr;
  qorpcx_open_memory("\x0a", 1, &doc);
  qorpcx_close(doc);
  Scratch();
  std::atexit(RemoveScratch);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 24)) return 0;
  qorpcx_doc* doc = nullptr;
  int r;
  if (size % 2 == 1 && size <= kMaxPiecedBytes) {
    Pieces pieces = {data, size, 0};
    r = qorpcx_open_io(ReadPieces, &pieces, &doc);
  } else {
    r = qorpcx_open_memory(data, size, &doc);
  }
  if (r == QORPCX_E_DRIVER) Fail("%s", qorpcx_last_error());
  if (r != QORPCX_OK) {
    if (doc != nullptr) Fail("a failed open gave a document");
    return 0;
  }
  // Writing costs a file or two: the pages of an input of even length are
  // written again, into a PCX when its length is a multiple of 4, else into
  // a DCX.
  Run(doc, size % 2 == 0, size % 4 != 0);
  if (qorpcx_close(doc) != QORPCX_OK) Fail("a document read does not close: %s", qorpcx_last_error());
  return 0;
}
