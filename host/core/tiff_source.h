// The pages of a TIFF read back through libtiff a band of rows at a time,
// in the form they are stored, as row sources for import and verify.
//
// Native only: libtiff is not part of the Windows build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/core/raster.h"
#include "host/core/status.h"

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
