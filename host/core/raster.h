// Rasters on their way into a page: whole images held in memory (8-bit
// gray or RGB rows, top first), and sources that hand out their rows one
// batch at a time, in the form the file holds them, so that nothing larger
// than a batch is held whatever the image's height.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "host/core/status.h"

// The gray every front end shows for an RGB colour (Rec. 601 weights).
inline uint8_t Luma(const uint8_t* rgb) {
  return static_cast<uint8_t>((299u * rgb[0] + 587u * rgb[1] + 114u * rgb[2] + 500u) / 1000u);
}

// Flips every bit of a packed row of `bytes` bytes into `out` (which may be
// `in`), eight bytes at a time: for a fax page this is most of the work
// after the decode. The bits after the row's `pixelBits` stay zero.
inline void InvertPackedRow(const uint8_t* in, uint8_t* out, size_t bytes, uint64_t pixelBits) {
  size_t i = 0;
  for (; i + 8 <= bytes; i += 8) {
    uint64_t w;
    std::memcpy(&w, in + i, 8);
    w = ~w;
    std::memcpy(out + i, &w, 8);
  }
  for (; i < bytes; ++i) out[i] = static_cast<uint8_t>(~in[i]);
  const uint32_t tail = static_cast<uint32_t>(pixelBits % 8);
  if (tail != 0 && bytes != 0) out[bytes - 1] = static_cast<uint8_t>(out[bytes - 1] & (0xFF00u >> tail));
}

struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t channels = 0;  // 1 gray, 3 RGB
  std::vector<uint8_t> pixels;
  // Dots per inch when the source says, else 0.
  uint32_t xDpi = 0;
  uint32_t yDpi = 0;

  size_t rowBytes() const { return size_t(width) * channels; }
  const uint8_t* row(uint32_t y) const { return pixels.data() + rowBytes() * y; }
  uint8_t* row(uint32_t y) { return pixels.data() + rowBytes() * y; }
};

// How a source's rows come.
enum class RowKind {
  Bits1,   // 1 bit a pixel, first pixel in the top bit, a set bit white; padding bits zero
  Gray8,   // a byte of gray a pixel
  Index8,  // a palette index a pixel
  Rgb8,    // red, green, blue a pixel
};

struct SourceHeader {
  uint32_t width = 0;
  uint32_t height = 0;
  RowKind kind = RowKind::Rgb8;
  std::vector<uint8_t> palette;  // Index8: red, green, blue per entry, at most 256
  uint32_t xDpi = 0;             // dots per inch when the file says, else 0
  uint32_t yDpi = 0;

  size_t rowBytes() const {
    switch (kind) {
      case RowKind::Bits1:
        return (size_t(width) + 7) / 8;
      case RowKind::Rgb8:
        return size_t(width) * 3;
      default:
        return width;
    }
  }
};

class RowSource {
 public:
  virtual ~RowSource() = default;
  const SourceHeader& header() const { return header_; }
  SourceHeader& header() { return header_; }
  // The next `count` rows, each `stride` bytes after the one before.
  virtual Status ReadRows(uint8_t* rows, size_t stride, uint32_t count) = 0;
  // Back to the first row, for a second pass.
  virtual Status Rewind() = 0;

 protected:
  SourceHeader header_;
};
