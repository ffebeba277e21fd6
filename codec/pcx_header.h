// The 128-byte PCX header, read and written field by field in little-endian
// order at fixed offsets, and the facts about it that the rest of the driver
// asks for: the accepted combinations, the pixel kinds, the line size, the
// palettes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qorpcx/format.h"

constexpr size_t kPcxHeaderBytes = PCX_HEADER_BYTES;
constexpr uint8_t kPcxManufacturer = PCX_MANUFACTURER;
constexpr uint8_t kPcxRunLength = PCX_ENCODING_RLE;
constexpr uint8_t kPcxTrailerMark = PCX_TRAILER_MARK;
constexpr int32_t kPcxTrailerBytes = PCX_TRAILER_BYTES;  // the mark and 256 RGB entries
constexpr int kPcxHeaderPaletteEntries = PCX_HEADER_PALETTE_ENTRIES;

// A view of a header buffer; it owns nothing.
class PcxHeader {
 public:
  explicit PcxHeader(uint8_t* bytes) : b_(bytes) {}

  uint8_t manufacturer() const { return b_[0]; }
  uint8_t version() const { return b_[1]; }
  uint8_t encoding() const { return b_[2]; }
  uint8_t bitsPerPixel() const { return b_[3]; }
  int16_t xMin() const { return I16(4); }
  int16_t yMin() const { return I16(6); }
  int16_t xMax() const { return I16(8); }
  int16_t yMax() const { return I16(10); }
  int16_t hDpi() const { return I16(12); }
  int16_t vDpi() const { return I16(14); }
  uint8_t palette(int entry, int channel) const { return b_[16 + 3 * entry + channel]; }
  uint8_t planes() const { return b_[65]; }
  int16_t bytesPerLine() const { return I16(66); }
  uint16_t paletteInfo() const { return static_cast<uint16_t>(I16(68)); }

  void setManufacturer(uint8_t v) { b_[0] = v; }
  void setVersion(uint8_t v) { b_[1] = v; }
  void setEncoding(uint8_t v) { b_[2] = v; }
  void setBitsPerPixel(uint8_t v) { b_[3] = v; }
  void setXMin(int32_t v) { Set16(4, v); }
  void setYMin(int32_t v) { Set16(6, v); }
  void setXMax(int32_t v) { Set16(8, v); }
  void setYMax(int32_t v) { Set16(10, v); }
  void setHDpi(int32_t v) { Set16(12, v); }
  void setVDpi(int32_t v) { Set16(14, v); }
  void setPalette(int entry, uint8_t r, uint8_t g, uint8_t b) {
    b_[16 + 3 * entry] = r;
    b_[17 + 3 * entry] = g;
    b_[18 + 3 * entry] = b;
  }
  void setReserved(uint8_t v) { b_[64] = v; }
  void setPlanes(uint8_t v) { b_[65] = v; }
  void setBytesPerLine(int32_t v) { Set16(66, v); }
  void setPaletteInfo(int32_t v) { Set16(68, v); }

  // Window size in 32-bit arithmetic: a right edge left of the left edge
  // gives 0 or less, which nothing tests.
  int32_t width() const { return int32_t{xMax()} - xMin() + 1; }
  int32_t length() const { return int32_t{yMax()} - yMin() + 1; }

  uint8_t* bytes() const { return b_; }

 private:
  int16_t I16(size_t at) const { return static_cast<int16_t>(b_[at] | (b_[at + 1] << 8)); }
  void Set16(size_t at, int32_t v) {
    b_[at] = static_cast<uint8_t>(v & 0xFF);
    b_[at + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
  }
  uint8_t* b_;
};

// Whether the driver reads an image with this header: manufacturer 10,
// run-length coded, and one of the (bits, planes) pairs it knows.
bool PcxIsAccepted(const PcxHeader& header);

// How a header's bits and planes appear as tags.
struct PcxPixelKind {
  int32_t bitsPerSample;
  int32_t samplesPerPixel;
  int32_t photometric;
  int32_t planarConfiguration;
  int32_t paletteEntries;  // 2^bits for one plane, 0 for several
};
PcxPixelKind PcxPixelKindOf(const PcxHeader& header);

// Bytes of one plane of a scan line `width` pixels wide: whole bytes, then
// an even count, as the header's bytesPerLine is written.
int32_t PcxHeaderBytesPerLine(int32_t width, int32_t bits);

// Bytes that `width` pixels of `bits` occupy at the least; a reader needs
// bytesPerLine to be at least this.
int64_t PcxPackedLineBytes(int64_t width, int32_t bits);

// The default header of a page opened for writing.
void PcxDefaultHeader(PcxHeader header);

// ColorMap conversion: palette bytes are 8-bit, ColorMap values 16-bit.
inline uint16_t PcxColorMapValue(uint8_t v) { return static_cast<uint16_t>(v * 257); }
inline uint8_t PcxPaletteByte(uint16_t v) { return static_cast<uint8_t>(v >> 8); }
