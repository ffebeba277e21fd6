// Reading one page as a host does: open it through the entry table, take
// its attributes from the page's tags, pull the coded bytes in 64 KiB pieces
// and decode them with the codec, one row of 8-bit gray or RGB at a time.
// Nothing larger than a piece and a row is held, whatever the page's size.
#pragma once

#include <cstdint>
#include <vector>

#include "host/app/host_doc.h"
#include "host/qortiffn/pcx_codec.h"
#include "qorpcx/driver.h"

// A page's attributes as its tags publish them.
struct PageInfo {
  int32_t number = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t bitsPerSample = 0;
  int32_t samplesPerPixel = 0;
  int32_t photometric = 0;
  int32_t planarConfiguration = 0;
  int32_t bytesPerLine = 0;
  int32_t version = 0;
  int32_t xPosition = 0;
  int32_t yPosition = 0;
  uint32_t xResolution[2] = {0, 1};  // numerator, denominator
  uint32_t yResolution[2] = {0, 1};
  int32_t colorMapEntries = 0;  // 0 when the page has no ColorMap
  // The ColorMap as 8-bit red, green, blue triples; unused entries are 0.
  uint8_t palette[3 * 256] = {};
};

// How rows come out: one byte of gray, or three of RGB, per pixel.
enum class RowFormat { Gray, Rgb };

class PageReader {
 public:
  static constexpr int32_t kPieceBytes = 64 * 1024;

  explicit PageReader(const HostDoc& doc) : doc_(doc) {}
  ~PageReader() { Close(); }
  PageReader(const PageReader&) = delete;
  PageReader& operator=(const PageReader&) = delete;

  // Opens page `number` and reads its tags. The file's own resolution is
  // kept unless `flags` asks otherwise.
  Status Open(int32_t number, uint32_t flags = PAGE_OPEN_READ | PAGE_KEEP_RESOLUTION);
  const PageInfo& info() const { return info_; }

  // Checks that the page's layout can be decoded and picks the row format:
  // gray for photometric 0 and 1 and for a ColorMap of grays only, RGB
  // otherwise. Call once, after Open.
  Status Begin();
  RowFormat format() const { return format_; }
  uint32_t channels() const { return format_ == RowFormat::Gray ? 1 : 3; }
  size_t rowBytes() const { return size_t(info_.width) * channels(); }

  // Decodes the next row into `row` (rowBytes() bytes). A page whose data
  // ends early fails on the first row it cannot fill, saying which.
  Status ReadRow(uint8_t* row);
  // The next `count` rows, each `stride` bytes after the one before. The
  // lines are decoded in order; many are unpacked on several threads.
  Status ReadRows(uint8_t* rows, size_t stride, uint32_t count);
  int32_t rowsRead() const { return row_; }

  // Pulls the page's coded data to its end without decoding it; `bytes`
  // gets the count. For measuring the driver's read path.
  Status ReadRaw(int64_t* bytes);

  void Close();

 private:
  Status NextPiece();
  Status DecodeLine(uint8_t* line);
  int32_t Unpack(const uint8_t* line, uint8_t* row) const;

  const HostDoc& doc_;
  PcxPage* page_ = nullptr;
  PageInfo info_;
  RowFormat format_ = RowFormat::Gray;
  bool grayMap_ = false;  // a ColorMap of grays: rows come out as gray
  uint8_t grayLevel_[256] = {};
  std::vector<uint8_t> piece_;
  size_t pieceAt_ = 0;
  size_t pieceEnd_ = 0;
  bool dataDone_ = false;
  std::vector<uint8_t> line_;
  std::vector<uint8_t> block_;  // decoded lines of a batch
  PcxDecoder decoder_ = {};
  int32_t row_ = 0;
};

// Whether a page of `info` has a ColorMap whose first `entries` entries are
// all gray (red = green = blue).
bool PaletteIsGray(const PageInfo& info, int32_t entries);
