// One page decoded into a PNG or Netpbm image at its own depth: the form
// the output takes is chosen from the page's colours, then the rows are
// streamed from the reader through a small conversion into the writer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "host/core/page_reader.h"
#include "host/core/png_write.h"
#include "host/core/pnm_write.h"

// What the user asked for: a container, or (Netpbm) the kind the page
// needs.
enum class ExportFormat { Png, Pbm, Pgm, Ppm, Netpbm };

struct ExportOptions {
  ExportFormat format = ExportFormat::Png;
  // 8 bits a sample, gray or RGB, whatever the page's depth.
  bool depth8 = false;
  // Rows repeated so that a page whose horizontal resolution is a whole
  // multiple of its vertical one, such as a standard-mode fax (204 x 98
  // dpi), comes out with square pixels.
  bool square = false;
};

// How a page's rows become the output's.
enum class RowOp {
  Copy,    // as the reader gives them
  Invert,  // packed samples, every bit flipped
  Map1,    // a byte a pixel through `table`
  Map3,    // a byte a pixel to red, green, blue through `palette`
  Pack,    // a byte a pixel packed at `packBits`
  Luma,    // RGB to gray
};

struct ExportPlan {
  bool png = true;
  PngForm pngForm;      // png; its palette is `palette`, set when written
  NetpbmKind netpbm = NetpbmKind::Pgm;
  uint32_t maxval = 255;  // PGM and PPM
  RowFormat read = RowFormat::Native;
  RowOp op = RowOp::Copy;
  uint32_t packBits = 8;
  uint8_t table[256] = {};
  uint8_t palette[3 * 256] = {};
  uint32_t width = 0;
  uint32_t height = 0;   // of the page
  uint32_t repeat = 1;   // each row written this many times
  // Why --square leaves the page as it is ("150 x 100 dpi, not a whole
  // ratio, ..."); empty when it does not.
  std::string notice;
  size_t outBytes = 0;   // of an output row
};

// Chooses the output for the page open in `reader`, counting the values a
// palette page uses when the output's form depends on them (which reads
// the page once through the driver). Fails for a PBM of a page that is not
// black and white.
Status PlanExport(PageReader& reader, const ExportOptions& options, ExportPlan* plan);

// Where the image goes, and the errno of the first write to it that
// failed.
struct ExportSink {
  std::FILE* file = nullptr;
  int error = 0;
  bool Write(const void* data, size_t bytes);
};

// Decodes the page and writes it as `plan` says. Touches the driver only
// when the reader does (not once it is detached). A failure to write sets
// sink->error; the status is then the output's.
Status WriteExport(PageReader& reader, const ExportPlan& plan, ExportSink* sink);
