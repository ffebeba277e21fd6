// PNG of 8-bit gray or RGB rows, its compressed data made in bands of rows
// that are filtered and deflated on every core. Each band is one deflate
// piece primed with the 32 KiB before it, so the file is as small as a
// single stream would make it, and the bytes do not depend on how many
// threads made them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "host/core/png_write.h"
#include "host/core/status.h"

// Whether a page of `form` is written in bands: 8-bit gray or RGB rows,
// large enough for bands to pay.
bool PngInBands(const PngForm& form);

class PngBandWriter {
 public:
  PngBandWriter();
  ~PngBandWriter();
  PngBandWriter(const PngBandWriter&) = delete;
  PngBandWriter& operator=(const PngBandWriter&) = delete;

  // Writes the signature and the header chunks to `out`.
  Status Begin(std::FILE* out, const PngForm& form);
  // The next `n` rows, form.rowBytes() bytes each, `stride` apart; the last
  // one finishes the file.
  Status WriteRows(const uint8_t* rows, size_t stride, uint32_t n);
  // The errno of a failed write to the file, 0 while none failed.
  int writeError() const { return writeError_; }

 private:
  struct Band;
  Status CodeHeldBands();
  Status WriteChunk(const char type[4], const uint8_t* data, size_t size);

  std::FILE* file_ = nullptr;
  int writeError_ = 0;
  size_t rowBytes_ = 0;
  uint32_t bpp_ = 0;
  uint32_t height_ = 0;
  uint32_t rowsDone_ = 0;
  uint32_t bandRows_ = 0;
  // Raw rows not yet coded, each behind the rows its band's dictionary
  // needs: `context_` rows of the band before.
  std::vector<uint8_t> held_;
  uint32_t heldRows_ = 0;
  uint32_t context_ = 0;
  uint32_t contextHeld_ = 0;
  uint32_t adler_ = 1;
  uint64_t codedRows_ = 0;
  std::vector<std::unique_ptr<Band>> bands_;
  // Compressed data not yet in a chunk.
  std::vector<uint8_t> unsent_;
};
