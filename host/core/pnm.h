// Netpbm images: P1 to P6 read as row sources (bitmaps as packed bits, gray,
// RGB), or whole into 8-bit gray or RGB; P5 and P6 headers for writing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "host/core/raster.h"
#include "host/core/status.h"

// Rows of a Netpbm image, from a file or from bytes in memory (which must
// outlive the source). Bitmaps (P1, P4) come as Bits1, a set bit white;
// gray (P2, P5) as Gray8, colour (P3, P6) as Rgb8; samples with a maxval
// other than 255 are scaled to 0 .. 255.
class PnmSource : public RowSource {
 public:
  PnmSource() = default;
  ~PnmSource() override;
  PnmSource(const PnmSource&) = delete;
  PnmSource& operator=(const PnmSource&) = delete;

  Status OpenFile(const std::string& path);
  Status OpenBytes(const uint8_t* bytes, size_t n);
  // Reads the header from a stream positioned at the image; Rewind is then
  // refused.
  Status OpenStream(std::FILE* in);

  Status ReadRows(uint8_t* rows, size_t stride, uint32_t count) override;
  Status Rewind() override;

 private:
  int Get();
  void Unget(int c);
  size_t ReadBytes(uint8_t* out, size_t n);
  bool ReadNumber(uint32_t* out);
  bool ReadPlainBit(uint32_t* out);
  Status ReadHeader();
  Status ReadRow(uint8_t* row);

  std::FILE* file_ = nullptr;
  bool ownsFile_ = false;
  const uint8_t* bytes_ = nullptr;
  size_t size_ = 0;
  size_t at_ = 0;
  int pushed_ = -1;
  long rasterAt_ = 0;  // where the raster starts
  int kind_ = 0;       // '1' .. '6'
  uint32_t maxval_ = 255;
  uint32_t rowsRead_ = 0;
  std::unique_ptr<uint8_t[]> raw_;
  size_t rawBytes_ = 0;
};

// Reads one image from `in`. Bitmaps (P1, P4) come out as gray 0 (black)
// and 255; samples with a maxval other than 255 are scaled to 0 .. 255.
Status ReadPnm(std::FILE* in, Image* image);
Status ReadPnmFile(const std::string& path, Image* image);

// All rows of `source` as 8-bit gray or RGB.
Status ReadWholeImage(RowSource& source, Image* image);

// Whether `head` (at least two bytes) starts a Netpbm file.
bool LooksLikePnm(const uint8_t* head, size_t n);

// The header of a P5 (one channel) or P6 (three) image of maxval 255.
std::string PnmHeader(uint32_t width, uint32_t height, uint32_t channels);
