// Multi-page TIFF through libtiff, both ways: the pages of a document
// written as one TIFF (1-bit pages CCITT Group 4, palette pages with their
// colour map, gray and RGB Deflate), and the pages of a TIFF read back a
// band of rows at a time in the form they are stored. The sample plan of a
// page and the Group 4 coder serve the PDF writer as well.
//
// Native only: libtiff is not part of the Windows build.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/core/host_doc.h"
#include "host/core/page_reader.h"
#include "host/core/page_resolution.h"
#include "host/core/raster.h"
#include "host/core/status.h"
#include "host/core/temp_path.h"

// How a page's samples are stored in a TIFF or a PDF.
enum class SampleForm {
  Fax,      // 1 bit, a set bit black (MINISWHITE), CCITT Group 4
  Palette,  // 1, 2, 4 or 8-bit indices into `palette`
  Gray,     // 1, 2, 4 or 8 bits of gray; `minIsWhite` when 0 is white
  Rgb,      // 8 bits of red, green and blue
};

struct SamplePlan {
  SampleForm form = SampleForm::Gray;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bits = 8;        // of a sample
  uint32_t samples = 1;     // 3 for Rgb
  bool minIsWhite = false;  // Gray
  int32_t entries = 0;      // Palette: 2^bits
  uint8_t palette[3 * 256] = {};
  // The dots per inch of the page, 0 and 0 when it has none (EffectiveDpi).
  double xDpi = 0;
  double yDpi = 0;
  // How the reader's rows become the image's: as they are, every bit
  // flipped, or a byte a pixel through `table` (a gray level of each value).
  RowFormat read = RowFormat::Native;
  enum class Op { Copy, Invert, Map } op = Op::Copy;
  uint8_t table[256] = {};

  size_t rowBytes() const { return (size_t(width) * bits * samples + 7) / 8; }
};

// Plans how the page open in `reader` is stored and begins its rows.
Status PlanSamples(PageReader& reader, SamplePlan* out);

// Reads the next `count` rows of the page as `plan` says, each `stride`
// bytes after the one before (`scratch` holds the reader's rows when they
// need converting).
Status ReadPlannedRows(PageReader& reader, const SamplePlan& plan, uint8_t* rows, size_t stride, uint32_t count,
                       std::vector<uint8_t>* scratch);

// The page open in `reader`, planned as Fax, coded as one CCITT Group 4
// strip (FillOrder 1, a set bit black) into `out`.
Status EncodeG4(PageReader& reader, const SamplePlan& plan, std::vector<uint8_t>* out);

// Writes `pages` of `doc` as the pages of a new TIFF at `path` (which
// appears only when every page is written). Failures of the output name
// `path`; *aboutOutput tells them from the document's.
// `check`, when given, looks at the file written before it takes the name.
Status WriteTiff(const HostDoc& doc, const std::vector<int32_t>& pages, const std::string& path, bool* aboutOutput,
                 const OutputCheck& check);
inline Status WriteTiff(const HostDoc& doc, const std::vector<int32_t>& pages, const std::string& path,
                        bool* aboutOutput) {
  return WriteTiff(doc, pages, path, aboutOutput, nullptr);
}

// Whether `head` starts a TIFF file (classic or BigTIFF, either byte order).
bool LooksLikeTiff(const uint8_t* head, size_t n);

// One page (directory) of a TIFF file, read a band of rows at a time: a
// bilevel page as Bits1 (never widened to bytes), a palette page of up to 8
// bits as Index8, gray of up to 8 bits as Gray8 (16-bit gray scaled down),
// everything else libtiff can read as Rgb8 (alpha dropped). Pages held in
// strips or tiles of one plane or several, of any compression libtiff
// decodes.
class TiffPageSource : public RowSource {
 public:
  TiffPageSource();
  ~TiffPageSource() override;
  TiffPageSource(const TiffPageSource&) = delete;
  TiffPageSource& operator=(const TiffPageSource&) = delete;

  // The directories of the TIFF at `path` that hold its pages, in order:
  // all but reduced-resolution copies (thumbnails).
  static Status ListPages(const std::string& path, std::vector<int32_t>* directories);
  // The same of a TIFF in memory.
  static Status ListPagesOfBytes(const uint8_t* bytes, size_t n, std::vector<int32_t>* directories);

  // Opens directory `index` (from 0) of the TIFF at `path`.
  Status Open(const std::string& path, int32_t index);
  // Opens directory `index` of a TIFF in memory, which must outlive the
  // source.
  Status OpenBytes(const uint8_t* bytes, size_t n, int32_t index);

  Status ReadRows(uint8_t* rows, size_t stride, uint32_t count) override;
  Status Rewind() override;

 private:
  static Status ListPagesOf(const std::string& path, const uint8_t* bytes, size_t size,
                            std::vector<int32_t>* directories);

  struct State;
  std::unique_ptr<State> s_;
};
