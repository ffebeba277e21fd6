// A DCX put together from the coded pages of another, in any order, with
// no decode: the pages copied by their byte ranges behind a directory
// written once.
#pragma once

#include <cstdint>
#include <vector>

#include "host/core/status.h"

// Writes into `to` a DCX of the pages `order` (numbers, in their new
// order, any of them more than once) of the document open as `from`, `size`
// bytes long, whose pages lie at `offsets` (page n's at [n - 1]), behind a
// directory with room for `pages` pages. A page's bytes run from its offset
// to the next page's, or to the end of the file; pages that follow each
// other in `from` go in one copy.
Status WriteCodedPages(int from, int64_t size, const std::vector<int64_t>& offsets,
                       const std::vector<int32_t>& order, int32_t pages, int to);
