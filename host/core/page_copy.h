// Copying a page of one document into another as it is coded: the driver
// hands out the page's coded data and takes it again, with no decode and
// encode, and the page's tags go along (size, depth, planes, photometric,
// resolution, position, version, colour map).
//
// The 8-bit palette lives in different places: a PCX file's trailer is the
// driver's (it strips it on reading and appends it from the ColorMap on
// writing), while a DCX page carries it behind its coded rows as part of its
// data. A copy between the two moves the trailer accordingly, and a PCX
// target without a trailer keeps the false-mark rule of page_writer.h.
//
// A page whose bytes per line differ from what the driver writes for its
// width (some writers pad lines) cannot keep its coded lines: its lines are
// decoded and coded again at the same depth, which keeps every pixel.
#pragma once

#include <cstdint>

#include "host/core/host_doc.h"

struct CopyOptions {
  // Dots per inch for the copy; 0 keeps the page's own.
  uint32_t xDpi = 0;
  uint32_t yDpi = 0;
};

struct CopyOutcome {
  bool recoded = false;  // the lines were coded again (see above)
  int64_t sourceBytes = 0;
  int64_t writtenBytes = 0;
};

// Copies page `sourceNumber` of `source` as page `number` of `target`,
// opened with `mode` (PAGE_OPEN_NEW or PAGE_OPEN_REPLACE). A page that
// failed part-way is closed, and the driver keeps what it was given, as
// with PageWriter: the commands drop the new document or roll the edit
// back.
Status CopyPage(const HostDoc& source, int32_t sourceNumber, const HostDoc& target, int32_t number, uint32_t mode,
                const CopyOptions& options = CopyOptions(), CopyOutcome* outcome = nullptr);
