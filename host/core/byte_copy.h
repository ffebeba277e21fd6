// Bytes moved between files by their offsets, for documents the program
// puts together from coded pages: the pages copied in the kernel where it
// can, and a DCX directory block made from the pages' offsets.
#pragma once

#include <cstdint>
#include <vector>

#include "host/core/status.h"
#include "qorpcx/format.h"

// Copies `length` bytes of `from` at `at` to `to` at `toAt`. A file that
// ends early is a failure.
Status CopyRange(int from, int64_t at, int to, int64_t toAt, int64_t length);

// Writes all `n` bytes at `at`.
Status WriteAll(int fd, const uint8_t* data, size_t n, int64_t at);

// A DCX directory block of `bytes` bytes (12 at least, (pages + 1) x 4 for
// a full one) listing `offsets`, zero behind them.
std::vector<uint8_t> DirectoryBlock(const std::vector<uint32_t>& offsets, int64_t bytes);

// The most bytes a directory block may have: the driver writes no larger.
constexpr int64_t kMaxDirectoryBytes = DCX_MAX_DIRECTORY_BYTES;

// Closes a DCX up over deleted pages as the driver's compaction lays it
// out, in large moves: the pages that stay keep their file order and close
// up from the lowest page offset on, a page's bytes running to the next
// offset of any page, deleted or not, or to the end of the file; the
// directory block keeps its size and lists the pages that stay in their
// order; the file is cut at the new end. `offsets` are the pages' offsets
// in page order, `deleted` page numbers, `size` the file's length. The
// moves are not crash-safe by themselves: the caller has the bytes from
// the first deleted page's offset on, the directory block and the length
// in a journal. Nothing is flushed. False in *laidOut, and nothing
// written, when the offsets do not lie as a compaction needs them (a page
// listed twice, or one outside the data): the caller then leaves the work
// to the driver.
Status ClosePagesUp(int fd, const std::vector<int64_t>& offsets, int64_t size, const std::vector<int32_t>& deleted,
                    bool* laidOut);
