// BMP images read as row sources by our own reader: a BITMAPINFOHEADER or
// one of its later versions (V2 to V5), uncompressed (BI_RGB) or with
// channel masks (BI_BITFIELDS), stored bottom-up or top-down.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/core/raster.h"
#include "host/core/status.h"

// Rows of a BMP, top first whichever way the file stores them: 1-bit
// images whose two colours are black and white as Bits1, other 1-, 4- and
// 8-bit images as Index8 with their colour table, 16-, 24- and 32-bit ones
// as Rgb8 (alpha dropped). Every size in the header is checked against the
// file before anything is allocated; what the reader does not take
// (run-length or embedded JPEG/PNG data, the old OS/2 header) is refused in
// words. From a file, or from bytes in memory that outlive the source.
class BmpSource : public RowSource {
 public:
  BmpSource() = default;
  ~BmpSource() override;
  BmpSource(const BmpSource&) = delete;
  BmpSource& operator=(const BmpSource&) = delete;

  Status OpenFile(const std::string& path);
  Status OpenBytes(const uint8_t* bytes, size_t n);

  Status ReadRows(uint8_t* rows, size_t stride, uint32_t count) override;
  Status Rewind() override;

 private:
  Status Start();
  bool ReadAt(uint64_t offset, uint8_t* out, size_t n);
  void ConvertRow(const uint8_t* raw, uint8_t* row) const;

  std::FILE* file_ = nullptr;
  const uint8_t* bytes_ = nullptr;
  uint64_t size_ = 0;
  uint64_t pixelsAt_ = 0;   // where the first stored row starts
  uint64_t rowStride_ = 0;  // bytes of a stored row, padded to 4
  bool bottomUp_ = true;
  uint32_t bits_ = 0;
  bool invertBits_ = false;  // a 1-bit image whose index 0 is white
  uint32_t masks_[3] = {};   // red, green, blue of a 16- or 32-bit image
  std::vector<uint8_t> raw_;
  uint32_t rowsRead_ = 0;
};

// Whether `head` starts a BMP file ("BM").
bool LooksLikeBmp(const uint8_t* head, size_t n);
