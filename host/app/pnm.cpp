/*
 * Reads Netpbm images into 8-bit gray or RGB and builds the header for writing them. ReadPnm takes
 * the magic and the header numbers, sizes the buffer and then follows one raster path chosen by
 * the kind and the maxval. The position in the stream is what the steps share: ReadNumber swallows
 * exactly one white-space byte after a number, so a binary raster starts at the next byte. The
 * caller's image is replaced only after the whole raster was read.
 */
#include "host/app/pnm.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <vector>

#include "host/qortiffn/pcx_codec.h"

namespace {

// Skips white space and comments, then reads a decimal number.
bool ReadNumber(std::FILE* in, uint32_t* out) {
  int c = std::fgetc(in);
  for (;;) {
    // The skip stops on the line end itself, which the next turn drops as white space.
    if (c == '#') {
      while (c != EOF && c != '\n' && c != '\r') c = std::fgetc(in);
    } else if (c != EOF && std::isspace(c)) {
      c = std::fgetc(in);
    } else {
      break;
    }
  }
  if (c == EOF || !std::isdigit(c)) return false;
  uint64_t v = 0;
  while (c != EOF && std::isdigit(c)) {
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Tested after each digit, so the 64-bit value cannot wrap: it is at most 42949672959 here.
    if (v > 0xFFFFFFFFu) return false;
    c = std::fgetc(in);
  }
  // The one white-space byte that ends the number; before a raster it is
  // the last byte of the header.
  if (c != EOF && !std::isspace(c)) std::ungetc(c, in);
  *out = static_cast<uint32_t>(v);
  return true;
}

// A plain-format bit: '0' or '1', white space allowed between them.
bool ReadPlainBit(std::FILE* in, uint32_t* out) {
  // Bits need no separator: "10" is two pixels here, where ReadNumber would make it ten.
  int c = std::fgetc(in);
  while (c != EOF && (std::isspace(c) || c == '#')) {
    if (c == '#') {
      while (c != EOF && c != '\n') c = std::fgetc(in);
    }
    c = std::fgetc(in);
  }
  if (c != '0' && c != '1') return false;
  *out = static_cast<uint32_t>(c - '0');
  return true;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

// The length is tested first, so a shorter head is not read past its end.
bool LooksLikePnm(const uint8_t* head, size_t n) { return n >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6'; }

Status ReadPnm(std::FILE* in, Image* image) {
  int p = std::fgetc(in);
  int kind = std::fgetc(in);
  if (p != 'P' || kind < '1' || kind > '6') return Status::Message("not a Netpbm image");
  const bool bitmap = kind == '1' || kind == '4';
  const bool plain = kind <= '3';
  const uint32_t channels = (kind == '3' || kind == '6') ? 3 : 1;
  uint32_t width = 0, height = 0, maxval = 1;
  // The numbers are read in header order, left to right. Bitmaps have no maxval, so theirs stays
  // 1.
  if (!ReadNumber(in, &width) || !ReadNumber(in, &height) || (!bitmap && !ReadNumber(in, &maxval))) {
    return Status::Message("a Netpbm header that cannot be read");
  }
  if (maxval == 0 || maxval > 65535) return Status::Message("a Netpbm maxval out of range");
  // A size of 0 means refused, and is caught before the buffer is allocated.
  const size_t bytes = PcxImageBytes(width, height, channels);
  if (bytes == 0) return Status::Message("a Netpbm image of " + std::to_string(width) + " x " +
                                         std::to_string(height) + " pixels is empty or too large");
  Image out;
  out.width = width;
  out.height = height;
  out.channels = channels;
  out.pixels.resize(bytes);
  uint8_t* o = out.pixels.data();
  const Status truncated = Status::Message("the Netpbm raster ends early");

  if (kind == '4') {
    const size_t rowBytes = (size_t(width) + 7) / 8;
    std::vector<uint8_t> row(rowBytes);
    for (uint32_t y = 0; y < height; ++y) {
      if (std::fread(row.data(), 1, rowBytes, in) != rowBytes) return truncated;
      // The highest bit is the leftmost pixel and a set bit is black. Rows are padded to whole
      // bytes: a width of 10 takes two, with the last 6 bits ignored.
      for (uint32_t x = 0; x < width; ++x) *o++ = (row[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
    }
  } else if (kind == '1') {
    for (size_t i = 0; i < bytes; ++i) {
      uint32_t bit = 0;
      if (!ReadPlainBit(in, &bit)) return truncated;
      o[i] = bit ? 0 : 255;
    }
  } else if (plain) {
    for (size_t i = 0; i < bytes; ++i) {
      uint32_t v = 0;
      if (!ReadNumber(in, &v)) return truncated;
      // Scales with rounding: 7 of maxval 15 gives (1785 + 7) / 15 = 119. Samples above maxval are
      // capped, which also keeps the product within 32 bits.
      o[i] = static_cast<uint8_t>((std::min(v, maxval) * 255u + maxval / 2) / maxval);
    }
  } else if (maxval == 255) {
    if (std::fread(o, 1, bytes, in) != bytes) return truncated;
  } else {
    const size_t sampleBytes = maxval > 255 ? 2 : 1;
    std::vector<uint8_t> row(out.rowBytes() * sampleBytes);
    for (uint32_t y = 0; y < height; ++y) {
      if (std::fread(row.data(), 1, row.size(), in) != row.size()) return truncated;
      for (size_t i = 0; i < out.rowBytes(); ++i) {
        // Two-byte samples have the high byte first: 0x12 0x34 is 4660, which comes out as 18 for
        // a maxval of 65535.
        uint32_t v = sampleBytes == 2 ? (uint32_t(row[2 * i]) << 8 | row[2 * i + 1]) : row[i];
        *o++ = static_cast<uint8_t>((std::min(v, maxval) * 255u + maxval / 2) / maxval);
      }
    }
  }
  *image = std::move(out);
  return Status::Ok();
}

Status ReadPnmFile(const std::string& path, Image* image) {
  // The file is closed on every return; a null pointer from a failed open does not reach the
  // closer.
  std::unique_ptr<std::FILE, FileCloser> in(std::fopen(path.c_str(), "rb"));
  if (!in) return Status::Message("cannot be opened");
  return ReadPnm(in.get(), image);
}

// The raster must follow the last line end directly, with nothing between.
std::string PnmHeader(uint32_t width, uint32_t height, uint32_t channels) {
  return std::string(channels == 3 ? "P6" : "P5") + "\n" + std::to_string(width) + " " + std::to_string(height) +
         "\n255\n";
}
