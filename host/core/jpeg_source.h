// JPEG images read as row sources through libjpeg (libjpeg-turbo).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "host/core/raster.h"
#include "host/core/status.h"

// Rows of a JPEG as libjpeg decodes them with its default settings (the
// accurate integer DCT, smooth upsampling): gray images as Gray8, colour
// (YCbCr or RGB) as Rgb8. CMYK and YCCK images are refused in words, not
// converted: without the colour profile they were made for, any conversion
// gives colours the scan never had. The resolution comes from the JFIF
// density when it is in dots per inch or per centimetre; an Exif
// orientation is not applied. A file that ends before its last row is
// refused, not padded, and so is an image that needs more than 512 MiB to
// decode (a progressive one holds all its coefficients). From a file, or from bytes in memory that outlive
// the source.
class JpegSource : public RowSource {
 public:
  JpegSource();
  ~JpegSource() override;
  JpegSource(const JpegSource&) = delete;
  JpegSource& operator=(const JpegSource&) = delete;

  Status OpenFile(const std::string& path);
  Status OpenBytes(const uint8_t* bytes, size_t n);

  Status ReadRows(uint8_t* rows, size_t stride, uint32_t count) override;
  Status Rewind() override;

 private:
  struct Decoder;
  Status Start();

  std::FILE* file_ = nullptr;
  const uint8_t* bytes_ = nullptr;
  size_t size_ = 0;
  std::unique_ptr<Decoder> decoder_;
  uint32_t rowsRead_ = 0;
};

// Whether `head` starts a JPEG file (an SOI marker and the next marker).
bool LooksLikeJpeg(const uint8_t* head, size_t n);
