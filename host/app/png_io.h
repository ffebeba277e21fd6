// PNG through libspng: whole images in, rows streamed out.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "host/app/image.h"
#include "host/app/status.h"

// Reads a PNG into 8-bit gray (gray sources of up to 8 bits) or RGB
// (everything else); alpha is dropped. The pHYs chunk, when it is in
// metres, gives the resolution.
Status ReadPngFile(const std::string& path, Image* image);

bool LooksLikePng(const uint8_t* head, size_t n);

// Writes a PNG row by row with spng's progressive encoder.
class PngRowWriter {
 public:
  PngRowWriter() = default;
  ~PngRowWriter();
  PngRowWriter(const PngRowWriter&) = delete;
  PngRowWriter& operator=(const PngRowWriter&) = delete;

  // `channels` 1 (gray) or 3 (RGB); dpi 0 writes no pHYs chunk.
  Status Begin(std::FILE* out, uint32_t width, uint32_t height, uint32_t channels, uint32_t xDpi, uint32_t yDpi);
  Status WriteRow(const uint8_t* row);
  // The errno of a failed write to the file, 0 while none failed: a
  // failure of Begin or WriteRow with it set is the output's.
  int writeError() const { return writeError_; }

 private:
  static int WriteToFile(struct spng_ctx* ctx, void* user, void* data, size_t length);

  struct spng_ctx* ctx_ = nullptr;
  std::FILE* file_ = nullptr;
  int writeError_ = 0;
  size_t rowBytes_ = 0;
};
