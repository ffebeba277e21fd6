// PNG images read as row sources through libspng.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/core/raster.h"
#include "host/core/status.h"

// Rows of a PNG as the file holds them, decoded a row at a time: palette
// images as Index8 with their PLTE, 1-bit gray as Bits1 (packed, never
// expanded), gray of 2 to 8 bits as Gray8, everything else as Rgb8; alpha
// is dropped. An interlaced image is decoded whole first (its rows come in
// passes), as Gray8 or Rgb8. From a file, or from bytes in memory that
// outlive the source.
class PngSource : public RowSource {
 public:
  PngSource() = default;
  ~PngSource() override;
  PngSource(const PngSource&) = delete;
  PngSource& operator=(const PngSource&) = delete;

  Status OpenFile(const std::string& path);
  Status OpenBytes(const uint8_t* bytes, size_t n);

  Status ReadRows(uint8_t* rows, size_t stride, uint32_t count) override;
  Status Rewind() override;

 private:
  Status Start();
  void Release();

  std::FILE* file_ = nullptr;
  const uint8_t* bytes_ = nullptr;
  size_t size_ = 0;
  struct spng_ctx* ctx_ = nullptr;
  int fmt_ = 0;
  uint32_t depth_ = 8;       // bits of a raw palette index
  std::vector<uint8_t> raw_;  // a raw row of packed indices
  std::vector<uint8_t> whole_;  // an interlaced image, decoded
  uint32_t rowsRead_ = 0;
};
