/*
 * Decodes uncompressed BMP images into rows, top first. OpenFile and OpenBytes set where the bytes
 * come from and then share Start, which checks the headers, the colour table or masks and the
 * extent of the pixels, and chooses the kind of row. ReadRows fetches one stored row at a time
 * into raw_ through ReadAt, and ConvertRow turns it into that kind. An open call must succeed
 * before rows are read, since the conversion relies on what Start checked.
 */
#include "host/core/bmp_source.h"

#include <cstring>

namespace {

Status BmpError(const std::string& words) { return Status::Message("BMP: " + words); }

// Built byte by byte, so neither the host's byte order nor the alignment of `p` matters.
uint32_t Le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t Le32(const uint8_t* p) { return Le16(p) | Le16(p + 2) << 16; }
int32_t Le32Signed(const uint8_t* p) { return static_cast<int32_t>(Le32(p)); }

// Offsets in the file: the 14-byte file header, then the info header.
constexpr size_t kFileHeader = 14;
constexpr size_t kOffBits = 10;
constexpr size_t kInfoSize = 14;
constexpr size_t kWidth = 18;
constexpr size_t kHeight = 22;
constexpr size_t kPlanes = 26;
constexpr size_t kBitCount = 28;
constexpr size_t kCompression = 30;
constexpr size_t kXPelsPerMeter = 38;
constexpr size_t kYPelsPerMeter = 42;
constexpr size_t kClrUsed = 46;
// The red, green and blue masks follow a BITMAPINFOHEADER, and lie inside
// every later header, at the same place.
constexpr size_t kMasks = 54;

constexpr uint32_t kInfoHeader = 40;  // BITMAPINFOHEADER
constexpr uint32_t kV5Header = 124;   // BITMAPV5HEADER, the largest
constexpr uint32_t kCoreHeader = 12;  // BITMAPCOREHEADER (OS/2 1.x)

constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiBitfields = 3;

// A PCX window is at most 32767 pixels a side.
constexpr int64_t kMaxSide = 32767;

constexpr double kMetresPerInch = 0.0254;

// 11811 pixels a metre give 299.9994 + 0.5, cut to 300 dpi. Zero and negative values give 0, and
// so does anything below 20.
uint32_t DpiFromPpm(int32_t ppm) { return ppm > 0 ? static_cast<uint32_t>(ppm * kMetresPerInch + 0.5) : 0; }

const char* CompressionName(uint32_t c) {
  switch (c) {
    case 1:
      return "8-bit run-length (BI_RLE8)";
    case 2:
      return "4-bit run-length (BI_RLE4)";
    case 4:
      return "embedded JPEG (BI_JPEG)";
    case 5:
      return "embedded PNG (BI_PNG)";
    case 6:
      return "alpha bit-field (BI_ALPHABITFIELDS)";
    default:
      return nullptr;
  }
}

// A mask's lowest set bit and its count of bits; false for an empty mask
// or one whose bits are not contiguous.
bool MaskShape(uint32_t mask, uint32_t* shift, uint32_t* bits) {
  if (mask == 0) return false;
  uint32_t s = 0;
  while (((mask >> s) & 1u) == 0) ++s;
  // In 64 bits: a mask of all 32 bits shifts its run by 32.
  const uint64_t run = mask >> s;
  // Adding 1 to an unbroken run of ones carries past them all, so the two numbers share no bit.
  // 0x07E0 gives shift 5, run 0x3F and 6 bits; 0x0A00 gives run 5, and 5 & 6 is 4, so it is
  // refused.
  if ((run & (run + 1)) != 0) return false;
  uint32_t n = 0;
  while ((run >> n) != 0) ++n;
  *shift = s;
  *bits = n;
  return true;
}

// A masked channel as 8 bits: narrower fields scaled to the full range
// (v * 255 / max, as most readers do), wider ones cut to their top 8 bits.
uint8_t Channel(uint32_t pixel, uint32_t mask) {
  uint32_t shift = 0, bits = 0;
  // The result needs no test, because Start lets only unbroken, non-empty masks through; `bits` is
  // thus at least 1 and the divisor below is not zero. In a 5-bit field 31 becomes 255 and 16
  // becomes 131; a 10-bit field loses its low 2 bits.
  MaskShape(mask, &shift, &bits);
  const uint32_t v = (pixel & mask) >> shift;
  if (bits >= 8) return static_cast<uint8_t>(v >> (bits - 8));
  return static_cast<uint8_t>(v * 255u / ((1u << bits) - 1u));
}

}  // namespace

bool LooksLikeBmp(const uint8_t* head, size_t n) { return n >= 2 && head[0] == 'B' && head[1] == 'M'; }

BmpSource::~BmpSource() {
  if (file_ != nullptr) std::fclose(file_);
}

Status BmpSource::OpenFile(const std::string& path) {
  file_ = std::fopen(path.c_str(), "rb");
  if (file_ == nullptr) return Status::Message("cannot be opened");
  if (fseeko(file_, 0, SEEK_END) != 0) return Status::Message("cannot be read");
  const off_t end = ftello(file_);
  if (end < 0) return Status::Message("cannot be read");
  size_ = static_cast<uint64_t>(end);
  return Start();
}

Status BmpSource::OpenBytes(const uint8_t* bytes, size_t n) {
  bytes_ = bytes;
  size_ = n;
  return Start();
}

bool BmpSource::ReadAt(uint64_t offset, uint8_t* out, size_t n) {
  // Tested in this order so that size_ - offset cannot wrap around. A read that would cross the
  // end fails as a whole.
  if (offset > size_ || n > size_ - offset) return false;
  if (bytes_ != nullptr) {
    std::memcpy(out, bytes_ + offset, n);
    return true;
  }
  return fseeko(file_, static_cast<off_t>(offset), SEEK_SET) == 0 && std::fread(out, 1, n, file_) == n;
}

Status BmpSource::Start() {
  uint8_t h[kFileHeader + kV5Header] = {};
  // The first 18 bytes give the length of the info header. The rest is read only once that length
  // is known to be 40 to 124, so it fits `h` and covers the fixed fields used below.
  if (size_ < kFileHeader + 4 || !ReadAt(0, h, kFileHeader + 4)) return BmpError("the file ends inside its header");
  if (!LooksLikeBmp(h, 2)) return BmpError("no BM signature");
  const uint32_t infoSize = Le32(h + kInfoSize);
  if (infoSize == kCoreHeader) return BmpError("the OS/2 1.x header (BITMAPCOREHEADER) is not read");
  if (infoSize < kInfoHeader || infoSize > kV5Header) {
    return BmpError("an info header of " + std::to_string(infoSize) + " bytes (40 to 124 are read)");
  }
  if (!ReadAt(0, h, kFileHeader + infoSize)) return BmpError("the file ends inside its header");
  // Held in 64 bits, so that even the lowest 32-bit height can be compared and negated without
  // overflow. A negative height marks rows stored top first.
  const int64_t width = Le32Signed(h + kWidth);
  const int64_t height = Le32Signed(h + kHeight);
  const uint32_t bits = Le16(h + kBitCount);
  const uint32_t compression = Le32(h + kCompression);
  if (width < 1 || height == 0 || width > kMaxSide || height > kMaxSide || height < -kMaxSide) {
    return BmpError("an image of " + std::to_string(width) + " x " + std::to_string(height) +
                    " pixels (1 to 32767 a side are read)");
  }
  if (Le16(h + kPlanes) != 1) return BmpError(std::to_string(Le16(h + kPlanes)) + " planes (1 is read)");
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    return BmpError(std::to_string(bits) + " bits a pixel (1, 4, 8, 16, 24 and 32 are read)");
  }
  if (const char* name = CompressionName(compression)) return BmpError(std::string(name) + " data is not read");
  if (compression != kBiRgb && compression != kBiBitfields) {
    return BmpError("unknown compression " + std::to_string(compression));
  }
  if (compression == kBiBitfields && bits != 16 && bits != 32) {
    return BmpError("bit-field masks on " + std::to_string(bits) + "-bit pixels (16 and 32 take them)");
  }

  SourceHeader header;
  header.width = static_cast<uint32_t>(width);
  header.height = static_cast<uint32_t>(height < 0 ? -height : height);
  header.xDpi = DpiFromPpm(Le32Signed(h + kXPelsPerMeter));
  header.yDpi = DpiFromPpm(Le32Signed(h + kYPelsPerMeter));
  // A resolution known in one direction only is dropped, so that both are set or neither.
  if (header.xDpi == 0 || header.yDpi == 0) header.xDpi = header.yDpi = 0;

  // After the info header: the masks of a BITMAPINFOHEADER with
  // BI_BITFIELDS, then the colour table.
  uint64_t tableAt = kFileHeader + infoSize;
  invertBits_ = false;
  if (bits == 16 || bits == 32) {
    header.kind = RowKind::Rgb8;
    if (compression == kBiBitfields) {
      uint8_t m[12];
      // Only after a 40-byte header do the masks take 12 bytes of their own, which moves the
      // earliest place for the pixels from 54 to 66.
      if (infoSize == kInfoHeader) tableAt += sizeof m;
      if (!ReadAt(kMasks, m, sizeof m)) return BmpError("the file ends inside its bit-field masks");
      for (int i = 0; i < 3; ++i) masks_[i] = Le32(m + 4 * i);
    } else if (bits == 16) {
      masks_[0] = 0x7C00;
      masks_[1] = 0x03E0;
      masks_[2] = 0x001F;
    } else {
      masks_[0] = 0xFF0000;
      masks_[1] = 0x00FF00;
      masks_[2] = 0x0000FF;
    }
    for (int i = 0; i < 3; ++i) {
      uint32_t shift = 0, n = 0;
      // The three rounds compare red with green, green with blue and blue with red. A 16-bit pixel
      // has no bits above 0xFFFF, so a mask reaching there could not be filled.
      if (!MaskShape(masks_[i], &shift, &n) || (bits == 16 && masks_[i] > 0xFFFF) ||
          (masks_[i] & masks_[(i + 1) % 3]) != 0) {
        return BmpError("bit-field masks that are empty, broken or overlapping");
      }
    }
  } else if (bits == 24) {
    header.kind = RowKind::Rgb8;
  } else {
    const uint32_t most = 1u << bits;
    uint32_t entries = Le32(h + kClrUsed);
    // A count of 0 means a full table, and larger counts are cut to that: at 4 bits, 16 entries or
    // 64 bytes. At most 256 entries remain, which is what `table` holds.
    if (entries == 0 || entries > most) entries = most;
    uint8_t table[4 * 256];
    if (!ReadAt(tableAt, table, 4 * size_t(entries))) return BmpError("the file ends inside its colour table");
    header.palette.resize(3 * size_t(entries));
    for (uint32_t i = 0; i < entries; ++i) {
      // Stored blue, green, red and a reserved byte.
      header.palette[3 * i] = table[4 * i + 2];
      header.palette[3 * i + 1] = table[4 * i + 1];
      header.palette[3 * i + 2] = table[4 * i];
    }
    header.kind = RowKind::Index8;
    // Only exact black and white qualify. A set bit in a Bits1 row means white, so a table with
    // white first needs its bits inverted; the palette then has nothing more to tell.
    if (bits == 1 && entries == 2) {
      static const uint8_t kBlackWhite[6] = {0, 0, 0, 255, 255, 255};
      static const uint8_t kWhiteBlack[6] = {255, 255, 255, 0, 0, 0};
      const bool blackFirst = std::memcmp(header.palette.data(), kBlackWhite, 6) == 0;
      if (blackFirst || std::memcmp(header.palette.data(), kWhiteBlack, 6) == 0) {
        header.kind = RowKind::Bits1;
        invertBits_ = !blackFirst;
        header.palette.clear();
      }
    }
    tableAt += 4 * uint64_t(entries);
  }

  // Every stored row lies inside the file: a header cannot make the reader
  // wait for, or allocate for, data that is not there.
  const uint64_t pixelsAt = Le32(h + kOffBits);
  // Rounds up to whole 32-bit words: 10 pixels of 24 bits are 240 bits, which take 8 words or 32
  // bytes, 2 of them padding.
  const uint64_t rowStride = (uint64_t(header.width) * bits + 31) / 32 * 4;
  if (pixelsAt < tableAt) return BmpError("the pixel data starts inside the header or colour table");
  if (pixelsAt > size_ || rowStride * header.height > size_ - pixelsAt) {
    return BmpError("the pixel data ends early (" + std::to_string(rowStride * header.height) +
                    " bytes needed at offset " + std::to_string(pixelsAt) + ", the file has " + std::to_string(size_) +
                    " bytes)");
  }
  pixelsAt_ = pixelsAt;
  rowStride_ = rowStride;
  bottomUp_ = height > 0;
  bits_ = bits;
  raw_.resize(static_cast<size_t>(rowStride));
  rowsRead_ = 0;
  header_ = header;
  return Status::Ok();
}

Status BmpSource::Rewind() {
  // Each row is read at its own offset, so going back needs no seek.
  rowsRead_ = 0;
  return Status::Ok();
}

void BmpSource::ConvertRow(const uint8_t* raw, uint8_t* row) const {
  const uint32_t width = header_.width;
  switch (bits_) {
    case 1: {
      const size_t n = header_.rowBytes();
      if (header_.kind == RowKind::Bits1) {
        if (invertBits_) {
          InvertPackedRow(raw, row, n, width);
        } else {
          std::memcpy(row, raw, n);
          // Clears the padding bits after the last pixel. Width 10 leaves 2 pixels in the last
          // byte, and the low byte of 0xFF00 >> 2 is 0xC0. At a multiple of 8 that low byte would
          // be 0 and wipe 8 real pixels, hence the test.
          if (width % 8 != 0) row[n - 1] = static_cast<uint8_t>(row[n - 1] & (0xFF00u >> (width % 8)));
        }
        return;
      }
      for (uint32_t x = 0; x < width; ++x) row[x] = (raw[x / 8] >> (7 - x % 8)) & 1u;
      return;
    }
    case 4:
      for (uint32_t x = 0; x < width; ++x) row[x] = x % 2 ? raw[x / 2] & 0x0F : raw[x / 2] >> 4;
      return;
    case 8:
      std::memcpy(row, raw, width);
      return;
    case 24:
      for (uint32_t x = 0; x < width; ++x) {
        row[3 * x] = raw[3 * x + 2];
        row[3 * x + 1] = raw[3 * x + 1];
        row[3 * x + 2] = raw[3 * x];
      }
      return;
    default: {
      const uint32_t bytes = bits_ / 8;
      for (uint32_t x = 0; x < width; ++x) {
        const uint8_t* p = raw + size_t(bytes) * x;
        const uint32_t pixel = bytes == 2 ? Le16(p) : Le32(p);
        for (int c = 0; c < 3; ++c) row[3 * x + c] = Channel(pixel, masks_[c]);
      }
      return;
    }
  }
}

Status BmpSource::ReadRows(uint8_t* rows, size_t stride, uint32_t count) {
  // rowsRead_ never passes the height, so the subtraction cannot wrap.
  if (count > header_.height - rowsRead_) return Status::Message("more rows than the image holds");
  for (uint32_t i = 0; i < count; ++i, rows += stride) {
    // With 5 rows stored bottom-up, the first row delivered is stored row 4, the last one in the
    // file.
    const uint32_t stored = bottomUp_ ? header_.height - 1 - rowsRead_ : rowsRead_;
    if (!ReadAt(pixelsAt_ + rowStride_ * stored, raw_.data(), raw_.size())) {
      return BmpError("row " + std::to_string(rowsRead_ + 1) + " cannot be read");
    }
    ConvertRow(raw_.data(), rows);
    // Counted only once converted: when a read fails, the rows before it are delivered and
    // counted, and the next call starts at the row that failed.
    ++rowsRead_;
  }
  return Status::Ok();
}
