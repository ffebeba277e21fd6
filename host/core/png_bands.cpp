#include "host/core/png_bands.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/core/parallel.h"

namespace {

// A band holds about this many bytes of raw rows: large enough that its
// 32 KiB of priming and its flush marker cost nothing, small enough that
// a page gives every core some.
constexpr size_t kBandBytes = size_t(2) << 20;
// The compressed data goes out in IDAT chunks of this size, the last one
// shorter, so that the file does not depend on how the bands were shared.
constexpr size_t kChunkBytes = size_t(1) << 20;
constexpr size_t kWindow = 32768;
// Below this a page is written in one piece, as before.
constexpr size_t kBandedPageBytes = size_t(4) << 20;
constexpr int kLevel = 6;

void PutBig32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

uint32_t PpmFromDpi(uint32_t dpi) { return static_cast<uint32_t>(dpi / 0.0254 + 0.5); }

// The magnitude of a filtered byte read as signed: the smaller a row's
// sum, the better the row usually compresses.
inline uint32_t Cost(uint8_t v) { return v < 128 ? v : 256u - v; }

// Filters `row` (with `prev` above it, nullptr for the first row) into
// out[0] (the filter type) and out[1 ..]: of the five filters the one whose
// bytes cost least. `trial` is scratch. Each filter is one plain loop over
// the row, its cost summed on the way, so that the compiler can keep it in
// vector registers.
void FilterRow(const uint8_t* row, const uint8_t* prev, size_t bytes, uint32_t bpp, uint8_t* out,
               std::vector<uint8_t>& trial) {
  trial.resize(6 * bytes);
  if (prev == nullptr) {
    std::memset(trial.data() + 5 * bytes, 0, bytes);
    prev = trial.data() + 5 * bytes;
  }
  uint8_t* t[5];
  for (int k = 0; k < 5; ++k) t[k] = trial.data() + k * bytes;
  const size_t lead = std::min<size_t>(bpp, bytes);
  uint32_t cost[5] = {0, 0, 0, 0, 0};
  for (size_t i = 0; i < bytes; ++i) cost[0] += Cost(row[i]);
  for (size_t i = 0; i < lead; ++i) {
    t[1][i] = row[i];
    t[2][i] = static_cast<uint8_t>(row[i] - prev[i]);
    t[3][i] = static_cast<uint8_t>(row[i] - (prev[i] >> 1));
    t[4][i] = static_cast<uint8_t>(row[i] - prev[i]);
  }
  uint32_t c1 = 0, c2 = 0, c3 = 0, c4 = 0;
  for (size_t i = 0; i < lead; ++i) {
    c1 += Cost(t[1][i]);
    c2 += Cost(t[2][i]);
    c3 += Cost(t[3][i]);
    c4 += Cost(t[4][i]);
  }
  for (size_t i = lead; i < bytes; ++i) {
    const uint8_t v = static_cast<uint8_t>(row[i] - row[i - bpp]);
    t[1][i] = v;
    c1 += Cost(v);
  }
  for (size_t i = lead; i < bytes; ++i) {
    const uint8_t v = static_cast<uint8_t>(row[i] - prev[i]);
    t[2][i] = v;
    c2 += Cost(v);
  }
  for (size_t i = lead; i < bytes; ++i) {
    const uint8_t v = static_cast<uint8_t>(row[i] - ((row[i - bpp] + prev[i]) >> 1));
    t[3][i] = v;
    c3 += Cost(v);
  }
  for (size_t i = lead; i < bytes; ++i) {
    const int a = row[i - bpp], b = prev[i], c = prev[i - bpp];
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    const int p = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
    const uint8_t v = static_cast<uint8_t>(row[i] - p);
    t[4][i] = v;
    c4 += Cost(v);
  }
  cost[1] = c1;
  cost[2] = c2;
  cost[3] = c3;
  cost[4] = c4;
  int best = 0;
  for (int k = 1; k < 5; ++k) {
    if (cost[k] < cost[best]) best = k;
  }
  out[0] = static_cast<uint8_t>(best);
  std::memcpy(out + 1, best == 0 ? row : t[best], bytes);
}

}  // namespace

struct PngBandWriter::Band {
  // Where the rows of its dictionary start in the held rows, followed by
  // its own; how many of each.
  size_t first = 0;
  uint32_t context = 0;
  uint32_t rows = 0;
  bool last = false;
  std::vector<uint8_t> coded;
  uint32_t adler = 1;
  size_t filteredBytes = 0;
  bool failed = false;
};

bool PngInBands(const PngForm& form) {
  if (form.bits != 8 || form.colour == PngColour::Indexed) return false;
  return form.rowBytes() * form.height >= kBandedPageBytes;
}

PngBandWriter::PngBandWriter() = default;
PngBandWriter::~PngBandWriter() = default;

Status PngBandWriter::WriteChunk(const char type[4], const uint8_t* data, size_t size) {
  uint8_t head[8];
  PutBig32(head, static_cast<uint32_t>(size));
  std::memcpy(head + 4, type, 4);
  uLong crc = crc32(0, head + 4, 4);
  // zlib's crc32 takes a uInt length: a long chunk goes in pieces.
  for (size_t done = 0; done < size;) {
    const size_t piece = std::min<size_t>(size - done, 1u << 30);
    crc = crc32(crc, data + done, static_cast<uInt>(piece));
    done += piece;
  }
  uint8_t tail[4];
  PutBig32(tail, static_cast<uint32_t>(crc));
  errno = 0;
  if (std::fwrite(head, 1, 8, file_) != 8 || (size != 0 && std::fwrite(data, 1, size, file_) != size) ||
      std::fwrite(tail, 1, 4, file_) != 4) {
    writeError_ = errno != 0 ? errno : EIO;
    return Status::Message("write failed");
  }
  return Status::Ok();
}

Status PngBandWriter::Begin(std::FILE* out, const PngForm& form) {
  file_ = out;
  rowBytes_ = form.rowBytes();
  bpp_ = form.colour == PngColour::Rgb ? 3 : 1;
  height_ = form.height;
  bandRows_ = static_cast<uint32_t>(std::max<size_t>(16, (kBandBytes + rowBytes_ - 1) / rowBytes_));
  // Enough filtered rows before a band to fill the window.
  context_ = static_cast<uint32_t>((kWindow + rowBytes_) / (rowBytes_ + 1) + 1);
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  errno = 0;
  if (std::fwrite(kSignature, 1, 8, file_) != 8) {
    writeError_ = errno != 0 ? errno : EIO;
    return Status::Message("write failed");
  }
  uint8_t ihdr[13];
  PutBig32(ihdr, form.width);
  PutBig32(ihdr + 4, form.height);
  ihdr[8] = 8;
  ihdr[9] = form.colour == PngColour::Rgb ? 2 : 0;
  ihdr[10] = ihdr[11] = ihdr[12] = 0;
  Status s = WriteChunk("IHDR", ihdr, sizeof ihdr);
  if (s.ok() && form.xDpi != 0 && form.yDpi != 0) {
    uint8_t phys[9];
    PutBig32(phys, PpmFromDpi(form.xDpi));
    PutBig32(phys + 4, PpmFromDpi(form.yDpi));
    phys[8] = 1;
    s = WriteChunk("pHYs", phys, sizeof phys);
  }
  return s;
}

Status PngBandWriter::WriteRows(const uint8_t* rows, size_t stride, uint32_t n) {
  for (uint32_t i = 0; i < n && rowsDone_ < height_; ++i, ++rowsDone_) {
    held_.insert(held_.end(), rows + stride * i, rows + stride * i + rowBytes_);
    ++heldRows_;
    const uint32_t pending = heldRows_ - contextHeld_;
    if (rowsDone_ + 1 == height_ || pending >= bandRows_ * std::max(1u, MaxWorkers())) {
      Status s = CodeHeldBands();
      if (!s.ok()) return s;
    }
  }
  return Status::Ok();
}

Status PngBandWriter::CodeHeldBands() {
  const uint32_t pending = heldRows_ - contextHeld_;
  const bool finishing = rowsDone_ + 1 == height_;
  bands_.clear();
  for (uint32_t start = 0; start < pending; start += bandRows_) {
    std::unique_ptr<Band> band(new Band);
    const uint32_t at = contextHeld_ + start;  // in held rows
    band->rows = std::min(bandRows_, pending - start);
    const uint64_t absolute = codedRows_ + start;
    band->context = static_cast<uint32_t>(std::min<uint64_t>(context_, absolute));
    band->first = at - band->context;
    band->last = finishing && start + band->rows == pending;
    bands_.push_back(std::move(band));
  }
  const size_t rowBytes = rowBytes_;
  const uint32_t bpp = bpp_;
  ParallelFor(bands_.size(), [&](size_t b) {
    Band& band = *bands_[b];
    const uint32_t total = band.context + band.rows;
    std::vector<uint8_t> filtered(size_t(total) * (rowBytes + 1));
    std::vector<uint8_t> trial;
    for (uint32_t r = 0; r < total; ++r) {
      const size_t row = band.first + r;
      // Only the image's first row is held without the row above it: the
      // bands of later groups start behind the rows kept for them.
      const uint8_t* prev = row > 0 ? held_.data() + (row - 1) * rowBytes : nullptr;
      FilterRow(held_.data() + row * rowBytes, prev, rowBytes, bpp, filtered.data() + r * (rowBytes + 1), trial);
    }
    const size_t dictBytes = std::min(kWindow, size_t(band.context) * (rowBytes + 1));
    const uint8_t* data = filtered.data() + size_t(band.context) * (rowBytes + 1);
    const size_t bytes = size_t(band.rows) * (rowBytes + 1);
    z_stream z = {};
    if (deflateInit2(&z, kLevel, Z_DEFLATED, -15, 9, Z_FILTERED) != Z_OK) {
      band.failed = true;
      return;
    }
    if (dictBytes != 0) deflateSetDictionary(&z, data - dictBytes, static_cast<uInt>(dictBytes));
    band.coded.resize(deflateBound(&z, bytes) + 16);
    z.next_in = const_cast<uint8_t*>(data);
    z.avail_in = static_cast<uInt>(bytes);
    z.next_out = band.coded.data();
    z.avail_out = static_cast<uInt>(band.coded.size());
    const int r = deflate(&z, band.last ? Z_FINISH : Z_SYNC_FLUSH);
    band.failed = band.last ? r != Z_STREAM_END : (r != Z_OK || z.avail_in != 0);
    band.coded.resize(z.total_out);
    deflateEnd(&z);
    band.adler = static_cast<uint32_t>(adler32(1, data, static_cast<uInt>(bytes)));
    band.filteredBytes = bytes;
  });
  for (size_t b = 0; b < bands_.size(); ++b) {
    Band& band = *bands_[b];
    if (band.failed) return Status::Message("PNG: out of memory compressing the rows");
    adler_ = static_cast<uint32_t>(adler32_combine(adler_, band.adler, static_cast<z_off_t>(band.filteredBytes)));
    if (codedRows_ == 0 && b == 0) unsent_.insert(unsent_.end(), {0x78, 0x9C});
    unsent_.insert(unsent_.end(), band.coded.begin(), band.coded.end());
    std::vector<uint8_t>().swap(band.coded);
    if (band.last) {
      uint8_t a[4];
      PutBig32(a, adler_);
      unsent_.insert(unsent_.end(), a, a + 4);
    }
  }
  size_t sent = 0;
  for (; unsent_.size() - sent >= kChunkBytes || (finishing && sent < unsent_.size());) {
    const size_t size = std::min(kChunkBytes, unsent_.size() - sent);
    Status s = WriteChunk("IDAT", unsent_.data() + sent, size);
    if (!s.ok()) return s;
    sent += size;
  }
  unsent_.erase(unsent_.begin(), unsent_.begin() + sent);
  codedRows_ += pending;
  if (finishing) {
    bands_.clear();
    return WriteChunk("IEND", nullptr, 0);
  }
  // Keep the rows the next bands' dictionaries need, and the row above.
  const uint32_t keep = std::min(heldRows_, context_ + 1);
  held_.erase(held_.begin(), held_.end() - size_t(keep) * rowBytes_);
  heldRows_ = keep;
  contextHeld_ = keep;
  bands_.clear();
  return Status::Ok();
}
