// Reading one page as a host does: open it through the entry table, take
// its attributes from the page's tags, pull the coded bytes in 64 KiB pieces
// and decode them with the codec, a row at a time: 8-bit gray or RGB, or
// the samples as the page stores them together with what colours they show
// (PageColours). Nothing larger than a piece and a row is held, whatever
// the page's size, unless Prefetch is asked to hold the coded data.
//
//   PageReader reader(doc);
//   reader.Open(n);                    // info() and colours() are known
//   reader.CountColours();             // optional: the values used
//   reader.Begin(RowFormat::Native);   // or Index, Gray, Rgb
//   reader.ReadRows(rows, stride, count) ... until info().height rows
//
// A reader is used from one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/core/host_doc.h"
#include "host/core/raster.h"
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

// How rows come out. Gray and Rgb give the colour colours() says each
// stored value shows: one byte of gray, or three of RGB, per pixel. Native
// gives the samples as the page stores them: 1, 2 and 4 bits
// packed most significant bit first, (width x bits + 7) / 8 bytes a row with
// the bits after the last pixel zero; 8-bit indices or gray levels one byte
// each; a three-plane page as interleaved RGB. Index gives one byte per
// pixel holding the stored sample (a palette index or gray level), for
// single-plane pages.
enum class RowFormat { Gray, Rgb, Native, Index };

// What a page's stored samples show: the colours as the file holds them.
enum class ColourKind {
  Bilevel,  // 1 bit, black and white
  Gray,     // gray levels only
  Indexed,  // a palette of colours
  Rgb,      // 8 bits of red, green and blue
};

// The colours of a page, worked out from its tags at Open:
// - three planes of 8 bits: Rgb;
// - 1 and 2 bits: the first 2 or 4 entries of the header palette, unless
//   it is plainly not used (all 16 entries zero, or those 2 or 4 entries
//   one colour): then black and white (1 bit) or a ramp of four grays
//   (2 bits), white at the highest value unless the header's entry 0 is
//   white (photometric 0, where it is the other way round). The CGA
//   pictures of old paint programs hold their colours there;
// - 4 and 8 bits: the 16-entry header palette or the 256-entry trailer; a
//   4-bit header palette of zeros is taken as a ramp of 16 grays;
// - a palette whose entries are all gray is Gray, one that is black then
//   white (or white then black) at 1 bit is Bilevel.
struct PageColours {
  ColourKind kind = ColourKind::Gray;
  // Bits of one stored sample: 1, 2, 4 or 8 (Rgb: 8 a channel).
  int32_t bits = 8;
  // The stored values, 2^bits of them (0 for Rgb), and the colour each
  // shows as red, green, blue.
  int32_t entries = 0;
  uint8_t palette[3 * 256] = {};
  // Bilevel and Gray: the values are evenly spaced levels, so a stored
  // sample is its own gray level at `bits`: 0 black and 2^bits - 1 white,
  // or the other way round when `minIsWhite`. When false (a Gray page whose
  // palette holds grays in another order or spacing) take each value's
  // level from `palette`.
  bool linear = true;
  bool minIsWhite = false;
  // After PageReader::CountColours: the highest stored value the page uses
  // plus one, and the fewest bits (1, 2, 4 or 8) that hold it. Before, and
  // for Rgb, `entries` and `bits`.
  bool counted = false;
  int32_t usedEntries = 0;
  int32_t usedBits = 0;
};

// What a reader knows of its document's extent, for the words on a
// truncated page: the pages' offsets in page order and sorted, and, once
// asked, the file's size and the page the file ends in.
struct DocumentExtent {
  bool known = false;
  int32_t pages = 0;
  std::vector<int64_t> offsets;
  std::vector<int64_t> sorted;
  bool sized = false;
  int64_t size = -1;
  int32_t within = 0;  // the page the file ends in, 0 when before the first

  void Take(const HostDoc& doc);
  void Measure(const HostDoc& doc);
};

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

  // The page's colours; valid after Open.
  const PageColours& colours() const { return colours_; }

  // Checks that the page's layout can be decoded and picks the row format:
  // gray for a page whose colours() are black and white or gray, RGB
  // otherwise. Call once, after Open (and CountColours, if at all).
  Status Begin();
  // The same, with the rows in `format`: Native for every page, Index for
  // single-plane pages only; Gray or Rgb only where Begin() would pick it.
  Status Begin(RowFormat format);
  RowFormat format() const { return format_; }
  // Bytes of one pixel in Gray, Rgb and Index rows (1, 3, 1); for Native
  // rows see rowBytes().
  uint32_t channels() const { return format_ == RowFormat::Rgb ? 3 : 1; }
  // Bytes of one row in the format begun: width x channels(), or for
  // Native rows NativeRowBytes(info()).
  size_t rowBytes() const;

  // Decodes the whole page once to find the stored values it uses, fills
  // in colours().counted, usedEntries and usedBits (an Indexed page whose
  // used entries are all gray becomes Gray), then opens the
  // page again, ready for Begin. Call after Open, before Begin; a page that
  // cannot be decoded fails as ReadRows would.
  Status CountColours();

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

  // Reads the page's coded data into memory, up to `limit` bytes. When it
  // all fits, the driver's page is closed and the reader is detached: from
  // then on it decodes from memory and touches neither the driver nor the
  // document, so that it may be handed to another thread (one at a time).
  // Otherwise it decodes what it holds and then reads on from the driver.
  // A read that fails is reported at the row that needs it. Call after
  // Open, before or after Begin but before the first row.
  Status Prefetch(size_t limit);
  bool detached() const { return detached_; }
  size_t prefetchedBytes() const { return aheadBytes_; }
  // A failure of a detached reader whose data ended early, told as a
  // truncation of the document when it is one; on the thread that owns
  // the document.
  Status Explain(const Status& failure) const;

  void Close();

 private:
  Status NextPiece();
  std::string TruncationWords(int32_t number) const;
  Status PageFailure(int32_t number, int32_t code) const;
  Status DecodeLine(uint8_t* line);
  int32_t Unpack(const uint8_t* line, uint8_t* row) const;

  const HostDoc& doc_;
  PcxPage* page_ = nullptr;
  uint32_t flags_ = 0;
  PageInfo info_;
  PageColours colours_;
  RowFormat format_ = RowFormat::Gray;
  uint8_t grayLevel_[256] = {};  // Gray rows: the level of each stored value
  // Gray rows of a 1-bit page: the eight levels each byte of a line shows.
  uint8_t grayBits_[256 * 8] = {};
  bool grayIsIndex_ = false;  // Gray rows of 8-bit levels stored as they show
  std::vector<uint8_t> piece_;
  size_t pieceAt_ = 0;
  size_t pieceEnd_ = 0;
  bool dataDone_ = false;
  // Coded data read ahead by Prefetch, handed out before the driver's.
  std::vector<uint8_t> ahead_;
  size_t aheadBytes_ = 0;  // of ahead_, which may be larger
  bool aheadUsed_ = true;
  bool detached_ = false;
  Status aheadError_;    // a failed read behind the prefetched data
  int32_t endedAt_ = 0;  // detached: the row at which the data ran out
  std::vector<uint8_t> line_;
  std::vector<uint8_t> block_;  // decoded lines of a batch
  PcxDecoder decoder_ = {};
  int32_t row_ = 0;
  // Taken at the first truncation and kept while the page count stays.
  mutable DocumentExtent extent_;
};

// Whether a page of `info` has a ColorMap whose first `entries` entries are
// all gray (red = green = blue).
bool PaletteIsGray(const PageInfo& info, int32_t entries);

// The colours of a page of `info`, as PageReader::colours() gives them
// (not counted).
PageColours ColoursOf(const PageInfo& info);

// Bytes of one Native row of a page of `info`: (width x bits + 7) / 8 for
// one plane, 3 x width for three (interleaved RGB); 0 when the window is
// empty.
size_t NativeRowBytes(const PageInfo& info);

// The fewest bits of 1, 2, 4 and 8 that hold `values` stored values.
int32_t BitsFor(int32_t values);
