// The page images of a PDF read back through qpdf, for comparing a PDF with
// the document it was made from: each page's one image, the size it is
// drawn at (its transformation in the content stream) and the page's
// MediaBox. CCITT images are decoded through libtiff (the coded data put in
// a TIFF in memory), the others through qpdf's general filters (Flate,
// LZW, run length) into gray, RGB or palette rows.
//
// Native only, as qpdf and libtiff are.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/core/raster.h"
#include "host/core/status.h"

// One page's image as its PDF holds it: taken out of the file on the
// thread that owns the PDF, decoded (DecodePdfImage) on any thread.
struct PdfPageImage {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bits = 8;  // of a sample
  enum class Space { Gray, Rgb, Indexed } space = Space::Gray;
  std::vector<uint8_t> palette;  // Indexed: red, green, blue per entry
  // /Decode [1 0] (the samples' meaning flipped); for CCITT data also
  // /BlackIs1, which flips it again.
  bool inverted = false;
  // CCITT data as coded (K < 0: Group 4, else Group 3), else samples.
  bool ccitt = false;
  int32_t k = 0;
  std::vector<uint8_t> data;
  // Points (1/72 inch): the image as drawn (its unit square under the
  // content stream's matrix), and the page's MediaBox.
  double drawnWidth = 0;
  double drawnHeight = 0;
  double mediaWidth = 0;
  double mediaHeight = 0;
};

class PdfReader {
 public:
  PdfReader();
  ~PdfReader();
  PdfReader(const PdfReader&) = delete;
  PdfReader& operator=(const PdfReader&) = delete;

  Status Open(const std::string& path);
  int32_t pageCount() const;
  // The image of page `index` (from 0); a page whose content is not one
  // image drawn whole fails, saying what it holds.
  Status Page(int32_t index, PdfPageImage* image);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// The rows of a page image, as a source of Bits1 (a set bit white), Gray8,
// Index8 or Rgb8 rows; the source keeps `image`'s data.
Status DecodePdfImage(PdfPageImage&& image, std::unique_ptr<RowSource>* source);
