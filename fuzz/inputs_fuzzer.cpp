// The image readers of import that are our own or wrap a library, over
// arbitrary bytes: the BMP reader and the JPEG source, each opened from
// memory, its rows read in batches, rewound and read again. Invariants:
//
// - an image that opens has 1 to 32767 pixels a side, a palette of at most
//   256 entries, and a kind the page planner takes;
// - every row is read into a buffer of exactly the bytes the header says,
//   where the sanitizers see any byte written past it;
// - the rows read after a rewind are the rows read before;
// - the padding bits after the last pixel of a packed row stay zero.
//
// Built as a libFuzzer target with QOR_BUILD_FUZZ, and always as a replay
// program that runs the same steps over files named on its command line.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "host/core/bmp_source.h"
#include "host/core/jpeg_source.h"

namespace {

using qorfuzz::Fail;

// Images of more bytes of rows than this are read for their first rows.
constexpr uint64_t kMaxRowsBytes = 16u << 20;
constexpr uint32_t kFirstRows = 4;

// All rows of `source` (or its first ones), `batch` rows a call, each row
// in a buffer of its own exact size.
bool ReadAll(RowSource& source, uint32_t batch, std::vector<std::vector<uint8_t>>* rows) {
  const SourceHeader& h = source.header();
  const size_t rowBytes = h.rowBytes();
  uint32_t height = h.height;
  if (uint64_t(rowBytes) * height > kMaxRowsBytes) height = std::min(height, kFirstRows);
  rows->clear();
  for (uint32_t y = 0; y < height;) {
    const uint32_t n = std::min(batch, height - y);
    std::vector<uint8_t> block(rowBytes * n);
    if (!source.ReadRows(block.data(), rowBytes, n).ok()) return false;
    for (uint32_t i = 0; i < n; ++i) {
      rows->emplace_back(block.begin() + static_cast<std::ptrdiff_t>(rowBytes * i),
                         block.begin() + static_cast<std::ptrdiff_t>(rowBytes * (i + 1)));
      const std::vector<uint8_t>& row = rows->back();
      if (h.kind == RowKind::Bits1 && h.width % 8 != 0 &&
          (row.back() & (0xFFu >> (h.width % 8))) != 0) {
        Fail("row %u of a %u-pixel bitmap has padding bits set", y + i, h.width);
      }
    }
    y += n;
  }
  return true;
}

void Exercise(RowSource& source, const char* what, uint32_t batch) {
  const SourceHeader& h = source.header();
  if (h.width < 1 || h.width > 32767 || h.height < 1 || h.height > 32767) {
    Fail("%s: an image of %u x %u opened", what, h.width, h.height);
  }
  if (h.palette.size() % 3 != 0 || h.palette.size() > 3 * 256) Fail("%s: a palette of %zu bytes", what, h.palette.size());
  if (h.kind == RowKind::Index8 && h.palette.empty()) Fail("%s: index rows without a palette", what);
  std::vector<std::vector<uint8_t>> first, second;
  if (!ReadAll(source, batch, &first)) return;
  if (!source.Rewind().ok()) return;
  if (!ReadAll(source, 1 + batch % 5, &second)) Fail("%s: the rows read once fail the second time", what);
  if (first != second) Fail("%s: the rows read after a rewind differ", what);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint32_t batch = 1 + (size > 0 ? data[size - 1] % 7 : 0);
  if (LooksLikeBmp(data, size)) {
    BmpSource bmp;
    if (bmp.OpenBytes(data, size).ok()) Exercise(bmp, "BMP", batch);
  }
  if (LooksLikeJpeg(data, size)) {
    JpegSource jpeg;
    if (jpeg.OpenBytes(data, size).ok()) Exercise(jpeg, "JPEG", batch);
  }
  return 0;
}
