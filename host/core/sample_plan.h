// How a page's samples are stored in a TIFF or a PDF: 1-bit pages as fax
// (a set bit black, for CCITT Group 4), palette pages as indices with their
// colour map, gray and RGB as they are; and the page's rows read in that
// form. Both writers plan a page here, so that a page is stored alike in
// either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/core/page_reader.h"
#include "host/core/status.h"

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
  // How the reader's rows become the stored ones: as they are, every bit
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
