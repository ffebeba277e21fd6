// Writing one page as a host does: open it for writing through the entry
// table, set its tags, code its rows with the codec and hand the coded bytes
// to the driver, then close it.
//
// Kinds and how they are stored:
// - Binary: 1 bit, photometric 1; the driver's header palette makes a set
//   bit white.
// - Gray4: 4 bits, photometric 1, a gray ramp in the header palette.
// - Gray8: 8 bits, photometric 1. In a PCX file the driver appends a gray
//   ramp as the palette trailer.
// - Palette8: 8 bits, photometric 3, the ColorMap as palette. In a PCX file
//   the driver appends it as the trailer.
// - Rgb24: 8 bits x 3 planes, photometric 2, PlanarConfiguration 5000.
// The driver writes no trailer in a DCX page, and a reader takes the last
// 768 bytes of an 8-bit page as its palette; so for an 8-bit DCX page the
// writer appends the trailer itself, behind the coded rows, as part of the
// page's data. A gray page then reads back as a palette of grays.
//
// A reader ends a PCX file's coded data at the byte 769 from the end when
// that byte is 12, the trailer's mark, whatever the image. In a file
// without a 769-byte trailer (every kind but the 8-bit ones) the writer
// makes sure that byte is not 12, by padding the coded data behind the
// last row.
#pragma once

#include <cstdint>
#include <vector>

#include "host/core/host_doc.h"
#include "qorpcx/driver.h"

enum class PageKind { Binary, Gray4, Gray8, Palette8, Rgb24 };

struct PageLayout {
  PageKind kind = PageKind::Rgb24;
  uint32_t width = 0;
  uint32_t height = 0;
  // Palette8: red, green, blue per entry, at most 256 entries.
  std::vector<uint8_t> palette;
  // Dots per inch; 0 keeps the driver's default.
  uint32_t xDpi = 0;
  uint32_t yDpi = 0;
  int32_t xPosition = 0;
  int32_t yPosition = 0;
};

// Bits per pixel and planes of a kind.
uint32_t KindBits(PageKind kind);
uint32_t KindPlanes(PageKind kind);
const char* KindName(PageKind kind);

class PageWriter {
 public:
  explicit PageWriter(const HostDoc& doc) : doc_(doc) {}
  // A page left unfinished is closed; the driver keeps what was written.
  ~PageWriter();
  PageWriter(const PageWriter&) = delete;
  PageWriter& operator=(const PageWriter&) = delete;

  // `mode` is PAGE_OPEN_NEW (a new page at `number`, later pages move up) or
  // PAGE_OPEN_REPLACE (page `number` is replaced).
  Status Open(int32_t number, uint32_t mode, const PageLayout& layout);

  // One row, top first. Binary, Gray4 and Gray8 take 8-bit gray (binary:
  // 128 and above is white; gray4: the top four bits), Palette8 palette
  // indices, Rgb24 RGB triples.
  Status WriteRow(const uint8_t* row);
  // `count` rows, each `stride` bytes after the one before. Many rows are
  // coded on several threads; the driver gets them in order, from this one.
  Status WriteRows(const uint8_t* rows, size_t stride, uint32_t count);
  // Binary only: rows of packed bits, the first pixel in the top bit, a set
  // bit white, (width + 7) / 8 bytes each; taken as they are.
  Status WritePackedRows(const uint8_t* rows, size_t stride, uint32_t count);

  // After the last row: writes what is buffered, the trailer of an 8-bit DCX
  // page, and closes the page.
  Status Finish();

 private:
  Status WriteRowsAs(const uint8_t* rows, size_t stride, uint32_t count, bool packed);
  int32_t CodeRow(const uint8_t* row, bool packed, uint8_t* line, uint8_t* out, size_t capacity,
                  size_t* written) const;
  Status Flush();
  Status Send(const uint8_t* data, size_t n);
  // The coded byte at `offset` from the start of the page's data, while it
  // is among the last kTailBytes.
  uint8_t CodedByte(uint64_t offset) const;
  void PadAgainstFalseMark();

  static constexpr size_t kTailBytes = 1024;

  const HostDoc& doc_;
  PcxPage* page_ = nullptr;
  PageLayout layout_;
  uint32_t bytesPerLine_ = 0;
  std::vector<uint8_t> line_;
  std::vector<uint8_t> coded_;
  size_t codedEnd_ = 0;
  uint32_t rows_ = 0;
  uint64_t flushed_ = 0;       // coded bytes handed to the driver
  std::vector<uint8_t> tail_;  // the last of them, up to kTailBytes
  struct Task {
    std::vector<uint8_t> line;
    std::vector<uint8_t> coded;
    size_t size = 0;
    int32_t result = 0;
  };
  std::vector<Task> tasks_;
};
