// PNG written row by row with libspng's progressive encoder, at any of the
// depths a page comes in: 1, 2, 4 or 8-bit gray, 8-bit RGB, and 1, 2, 4 or
// 8-bit indexed colour with its palette. A black and white page whose
// packed rows are small (a fax page's are about half a megabyte) is held
// whole and compressed at once with libdeflate, faster and smaller than
// zlib's streaming.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "host/core/status.h"

enum class PngColour { Gray, Rgb, Indexed };

struct PngForm {
  uint32_t width = 0;
  uint32_t height = 0;
  PngColour colour = PngColour::Gray;
  // Bits of a sample: 1, 2, 4 or 8; Rgb 8.
  uint32_t bits = 8;
  // Indexed: `entries` red, green, blue triples (1 .. 2^bits).
  const uint8_t* palette = nullptr;
  uint32_t entries = 0;
  // Dots per inch, written as pHYs in metres; no pHYs when either is 0.
  uint32_t xDpi = 0;
  uint32_t yDpi = 0;

  // A row as PNG holds it: samples below 8 bits packed most significant
  // bit first.
  size_t rowBytes() const { return (size_t(width) * bits * (colour == PngColour::Rgb ? 3 : 1) + 7) / 8; }
};

class PngWriter {
 public:
  PngWriter() = default;
  ~PngWriter();
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;

  // Writes the header chunks to `out`.
  Status Begin(std::FILE* out, const PngForm& form);
  // The next row, form.rowBytes() bytes; the last one finishes the file.
  Status WriteRow(const uint8_t* row);
  // The errno of a failed write to the file, 0 while none failed: a
  // failure of Begin or WriteRow with it set is the output's.
  int writeError() const { return writeError_; }

 private:
  static int WriteToFile(struct spng_ctx* ctx, void* user, void* data, size_t length);
  bool Write(const void* data, size_t length);
  bool WriteChunk(const char* type, const uint8_t* data, size_t length);
  Status Finish();

  struct spng_ctx* ctx_ = nullptr;
  // A page held whole: its rows, each after its filter byte, and the
  // header chunks' fields, written at the last row.
  bool whole_ = false;
  std::vector<uint8_t> rows_;
  uint32_t rowsLeft_ = 0;
  PngForm form_;
  std::FILE* file_ = nullptr;
  int writeError_ = 0;
  size_t rowBytes_ = 0;
};
