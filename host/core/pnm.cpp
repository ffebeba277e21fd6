/*
 * Reads the six Netpbm formats, P1 to P6, as rows, and turns any row source into a whole image.
 * ReadHeader parses the fields through Get, ReadNumber and a single pushed-back byte, then notes
 * where the raster starts, so that Rewind can return there. ReadRows takes packed bitmaps in one
 * block where it can and otherwise goes row by row through ReadRow, which branches on the format.
 * ReadPnm and ReadPnmFile open a source and pass it to ReadWholeImage, which relies on the
 * RowSource interface alone.
 */
#include "host/core/pnm.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "host/qortiffn/pcx_codec.h"

namespace {

// Rows are read from a file in blocks of about this size.
constexpr size_t kBufferBytes = 1 << 20;

}  // namespace

// A stream given to OpenStream stays open, as it belongs to the caller.
PnmSource::~PnmSource() {
  if (ownsFile_ && file_ != nullptr) std::fclose(file_);
}

Status PnmSource::OpenFile(const std::string& path) {
  file_ = std::fopen(path.c_str(), "rb");
  if (file_ == nullptr) return Status::Message("cannot be opened");
  ownsFile_ = true;
  // The buffer has to be set before the first read from the file.
  std::setvbuf(file_, nullptr, _IOFBF, kBufferBytes);
  return ReadHeader();
}

Status PnmSource::OpenBytes(const uint8_t* bytes, size_t n) {
  bytes_ = bytes;
  size_ = n;
  return ReadHeader();
}

Status PnmSource::OpenStream(std::FILE* in) {
  file_ = in;
  Status s = ReadHeader();
  // Set after ReadHeader, which stores a position of its own here; a negative value is what makes
  // Rewind refuse.
  rasterAt_ = -1;
  return s;
}

int PnmSource::Get() {
  if (pushed_ >= 0) {
    const int c = pushed_;
    pushed_ = -1;
    return c;
  }
  if (file_ != nullptr) return std::fgetc(file_);
  return at_ < size_ ? bytes_[at_++] : EOF;
}

// There is one slot, with -1 for empty. ReadNumber fills it just after a Get, which has emptied
// it.
void PnmSource::Unget(int c) { pushed_ = c; }

// A pushed-back byte comes first, or the raster would lose its first byte and shift by one. A
// result below n means the input ended.
size_t PnmSource::ReadBytes(uint8_t* out, size_t n) {
  size_t got = 0;
  if (pushed_ >= 0 && n > 0) {
    out[got++] = static_cast<uint8_t>(pushed_);
    pushed_ = -1;
  }
  if (file_ != nullptr) return got + std::fread(out + got, 1, n - got, file_);
  const size_t take = std::min(n - got, size_ - at_);
  std::memcpy(out + got, bytes_ + at_, take);
  at_ += take;
  return got + take;
}

// Skips white space and comments, then reads a decimal number.
bool PnmSource::ReadNumber(uint32_t* out) {
  int c = Get();
  for (;;) {
    // The inner loop stops on the line end itself, which the next turn then skips as white space.
    if (c == '#') {
      while (c != EOF && c != '\n' && c != '\r') c = Get();
    } else if (c != EOF && std::isspace(c)) {
      c = Get();
    } else {
      break;
    }
  }
  if (c == EOF || !std::isdigit(c)) return false;
  uint64_t v = 0;
  while (c != EOF && std::isdigit(c)) {
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Tested after every digit, so the 64-bit value cannot overflow however long the number is:
    // 4294967295 passes, 4294967296 is refused.
    if (v > 0xFFFFFFFFu) return false;
    c = Get();
  }
  // The one white-space byte that ends the number; before a raster it is
  // the last byte of the header.
  if (c != EOF && !std::isspace(c)) Unget(c);
  *out = static_cast<uint32_t>(v);
  return true;
}

// A plain-format bit: '0' or '1', white space allowed between them.
bool PnmSource::ReadPlainBit(uint32_t* out) {
  // ReadNumber would not do here, since plain bits may touch: "0110" is four pixels, not one
  // number.
  int c = Get();
  while (c != EOF && (std::isspace(c) || c == '#')) {
    if (c == '#') {
      while (c != EOF && c != '\n') c = Get();
    }
    c = Get();
  }
  if (c != '0' && c != '1') return false;
  *out = static_cast<uint32_t>(c - '0');
  return true;
}

Status PnmSource::ReadHeader() {
  const int p = Get();
  const int kind = Get();
  if (p != 'P' || kind < '1' || kind > '6') return Status::Message("not a Netpbm image");
  kind_ = kind;
  // Bitmaps carry no maxval in their header, so none is read for them and it stays 1.
  const bool bitmap = kind == '1' || kind == '4';
  const uint32_t channels = (kind == '3' || kind == '6') ? 3 : 1;
  uint32_t width = 0, height = 0, maxval = 1;
  if (!ReadNumber(&width) || !ReadNumber(&height) || (!bitmap && !ReadNumber(&maxval))) {
    return Status::Message("a Netpbm header that cannot be read");
  }
  if (maxval == 0 || maxval > 65535) return Status::Message("a Netpbm maxval out of range");
  // The whole image's size bounds what an image may be, though only rows
  // are held.
  if (PcxImageBytes(width, height, channels) == 0) {
    return Status::Message("a Netpbm image of " + std::to_string(width) + " x " + std::to_string(height) +
                           " pixels is empty or too large");
  }
  maxval_ = bitmap ? 1 : maxval;
  header_ = SourceHeader();
  header_.width = width;
  header_.height = height;
  header_.kind = bitmap ? RowKind::Bits1 : channels == 3 ? RowKind::Rgb8 : RowKind::Gray8;
  // The bytes of a row in the raw formats, where a maxval above 255 takes two bytes a sample: 100
  // gray pixels of maxval 1000 need 200.
  rawBytes_ = kind == '4' ? header_.rowBytes() : size_t(width) * channels * (maxval > 255 ? 2 : 1);
  raw_.reset(new uint8_t[rawBytes_]);
  rowsRead_ = 0;
  rasterAt_ = file_ != nullptr ? std::ftell(file_) : static_cast<long>(at_);
  // A pushed-back byte has been read but belongs to the raster, so the start lies one before the
  // current position. Where ftell fails with -1 the value stays negative, and Rewind refuses.
  if (pushed_ >= 0) --rasterAt_;
  return Status::Ok();
}

Status PnmSource::Rewind() {
  if (rasterAt_ < 0) return Status::Message("a stream cannot be read twice");
  pushed_ = -1;
  rowsRead_ = 0;
  if (file_ != nullptr) return std::fseek(file_, rasterAt_, SEEK_SET) == 0 ? Status::Ok() : Status::Message("cannot be read again");
  at_ = static_cast<size_t>(rasterAt_);
  return Status::Ok();
}

Status PnmSource::ReadRow(uint8_t* o) {
  const Status truncated = Status::Message("the Netpbm raster ends early");
  const uint32_t width = header_.width;
  const size_t samples = header_.kind == RowKind::Rgb8 ? size_t(width) * 3 : width;
  if (kind_ == '4') {
    const size_t n = header_.rowBytes();
    if (ReadBytes(o, n) != n) return truncated;
    // A set bit is black in a bitmap.
    for (size_t i = 0; i < n; ++i) o[i] = static_cast<uint8_t>(~o[i]);
    // Must follow the inversion, which would otherwise leave zero padding bits set. A width of 10
    // gives the mask 0xC0, which keeps the two pixels of the last byte.
    if (width % 8 != 0) o[n - 1] &= static_cast<uint8_t>(0xFF00 >> (width % 8));
  } else if (kind_ == '1') {
    // Starts all black with clear padding; the loop then sets just the white pixels, those whose
    // bit is 0.
    std::memset(o, 0, header_.rowBytes());
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t bit = 0;
      if (!ReadPlainBit(&bit)) return truncated;
      if (bit == 0) o[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
  } else if (kind_ <= '3') {
    for (size_t i = 0; i < samples; ++i) {
      uint32_t v = 0;
      if (!ReadNumber(&v)) return truncated;
      // Scales with rounding: 50 of maxval 100 gives (50 * 255 + 50) / 100 = 128. Samples above
      // maxval are clamped first, which also keeps the product within 32 bits, as maxval is at
      // most 65535.
      o[i] = static_cast<uint8_t>((std::min(v, maxval_) * 255u + maxval_ / 2) / maxval_);
    }
  } else if (maxval_ == 255) {
    if (ReadBytes(o, samples) != samples) return truncated;
  } else {
    uint8_t* row = raw_.get();
    if (ReadBytes(row, rawBytes_) != rawBytes_) return truncated;
    const bool wide = maxval_ > 255;
    for (size_t i = 0; i < samples; ++i) {
      // Wide samples come high byte first: 0x03 0xE8 is 1000.
      const uint32_t v = wide ? (uint32_t(row[2 * i]) << 8 | row[2 * i + 1]) : row[i];
      o[i] = static_cast<uint8_t>((std::min(v, maxval_) * 255u + maxval_ / 2) / maxval_);
    }
  }
  return Status::Ok();
}

Status PnmSource::ReadRows(uint8_t* rows, size_t stride, uint32_t count) {
  if (count > header_.height - rowsRead_) return Status::Message("more rows than the image holds");
  // Packed rows that lie one behind the other in memory as in the file
  // come in one read: a fax page is read in far fewer calls.
  const size_t n = header_.rowBytes();
  // A width that is a multiple of 8 leaves no padding bits to clear, so the block can be inverted
  // as it is. With a single row the stride does not matter.
  if (kind_ == '4' && header_.width % 8 == 0 && (stride == n || count == 1)) {
    const size_t bytes = n * count;
    if (ReadBytes(rows, bytes) != bytes) return Status::Message("the Netpbm raster ends early");
    // A set bit is black in a bitmap.
    for (size_t i = 0; i < bytes; ++i) rows[i] = static_cast<uint8_t>(~rows[i]);
    rowsRead_ += count;
    return Status::Ok();
  }
  // Rows read before a failure stay counted in rowsRead_.
  for (uint32_t i = 0; i < count; ++i, rows += stride) {
    Status s = ReadRow(rows);
    if (!s.ok()) return s;
    ++rowsRead_;
  }
  return Status::Ok();
}

Status ReadWholeImage(RowSource& source, Image* image) {
  const SourceHeader& h = source.header();
  Image out;
  out.width = h.width;
  out.height = h.height;
  out.channels = h.kind == RowKind::Bits1 || h.kind == RowKind::Gray8 ? 1 : 3;
  out.xDpi = h.xDpi;
  out.yDpi = h.yDpi;
  out.pixels.resize(PcxImageBytes(h.width, h.height, out.channels));
  // Also catches a size that PcxImageBytes gives as 0, before any row is written.
  if (out.pixels.empty()) return Status::Message("the image is empty or too large");
  std::vector<uint8_t> row(h.rowBytes());
  for (uint32_t y = 0; y < h.height; ++y) {
    // One row is read at a time into the same buffer, so a stride of 0 will do.
    Status s = source.ReadRows(row.data(), 0, 1);
    if (!s.ok()) return s;
    uint8_t* o = out.row(y);
    for (uint32_t x = 0; x < h.width; ++x) {
      switch (h.kind) {
        case RowKind::Bits1:
          o[x] = (row[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
          break;
        case RowKind::Gray8:
          o[x] = row[x];
          break;
        case RowKind::Index8: {
          const size_t e = size_t(row[x]) * 3;
          // An index past the end of the palette becomes black instead of reading beyond it.
          for (size_t c = 0; c < 3; ++c) o[3 * x + c] = e + c < h.palette.size() ? h.palette[e + c] : 0;
          break;
        }
        case RowKind::Rgb8:
          std::memcpy(o + 3 * size_t(x), row.data() + 3 * size_t(x), 3);
          break;
      }
    }
  }
  *image = std::move(out);
  return Status::Ok();
}

bool LooksLikePnm(const uint8_t* head, size_t n) { return n >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6'; }

Status ReadPnm(std::FILE* in, Image* image) {
  PnmSource source;
  Status s = source.OpenStream(in);
  return s.ok() ? ReadWholeImage(source, image) : s;
}

Status ReadPnmFile(const std::string& path, Image* image) {
  PnmSource source;
  Status s = source.OpenFile(path);
  return s.ok() ? ReadWholeImage(source, image) : s;
}

// The single newline after 255 ends the header; the first sample must follow it directly. A 640 by
// 480 RGB image gets the 15 bytes "P6\n640 480\n255\n".
std::string PnmHeader(uint32_t width, uint32_t height, uint32_t channels) {
  return std::string(channels == 3 ? "P6" : "P5") + "\n" + std::to_string(width) + " " + std::to_string(height) +
         "\n255\n";
}
