// Pages drawn for the screen: decoded through the page reader, scaled with
// an area filter to fit a square box at the page's physical aspect (a
// standard-mode fax, 204 x 98 dpi, comes out as tall as its paper), and
// coded as PNG by the core's writer. A rotation of a page by quarter turns,
// for the organiser, decodes it whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/core/host_doc.h"
#include "host/core/page_writer.h"
#include "host/core/status.h"

// The largest box a page is drawn into, in pixels a side.
constexpr uint32_t kMaxRenderBox = 4096;

class PageReader;

// The page open in `reader` as a PNG in `png`, fitting a `box` x `box`
// square, never larger than the page is at its horizontal resolution.
// Touches the document only when the reader does (not once it is
// detached).
Status RenderPage(PageReader& reader, uint32_t box, std::string* png);

// A page decoded whole, ready to be written again as `layout` says.
struct DecodedPage {
  PageLayout layout;
  std::vector<uint8_t> rows;  // layout.height rows of `stride` bytes
  size_t stride = 0;
};

// Decodes page `number` of `doc` and turns it by `quarters` quarter turns
// clockwise (1, 2 or 3), keeping its kind where the writer has it (black
// and white, 4 and 8-bit gray, a palette, RGB) and swapping its resolution
// with its sides. Refuses a page too large to hold in memory.
Status DecodeTurned(const HostDoc& doc, int32_t number, int quarters, DecodedPage* out);
