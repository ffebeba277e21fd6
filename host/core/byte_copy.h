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
