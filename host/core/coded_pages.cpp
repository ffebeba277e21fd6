#include "host/core/coded_pages.h"

#include <algorithm>
#include <cstdint>

#include "host/core/byte_copy.h"

Status WriteCodedPages(int from, int64_t size, const std::vector<int64_t>& offsets,
                       const std::vector<int32_t>& order, int32_t pages, int to) {
  // A page's bytes run from its offset to the next page's, or to the end of
  // the file.
  std::vector<int64_t> starts(offsets);
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  const int64_t block = std::max<int64_t>((int64_t{pages} + 1) * 4, 12);
  if (block > kMaxDirectoryBytes) return Status::Message("too many pages for a DCX directory");
  struct Run {
    int64_t from, length;
  };
  std::vector<Run> runs;
  std::vector<uint32_t> placed;
  int64_t at = block;
  for (int32_t n : order) {
    const int64_t start = static_cast<size_t>(n) <= offsets.size() ? offsets[n - 1] : 0;
    if (start < 12 || start >= size) return Status::Message("page " + std::to_string(n) + " lies outside the file");
    const auto next = std::upper_bound(starts.begin(), starts.end(), start);
    const int64_t length = (next == starts.end() ? size : std::min(*next, size)) - start;
    if (at + length > INT32_MAX) return Status::Message("the new document would be larger than 2 GB");
    placed.push_back(static_cast<uint32_t>(at));
    if (!runs.empty() && runs.back().from + runs.back().length == start) {
      runs.back().length += length;
    } else {
      runs.push_back(Run{start, length});
    }
    at += length;
  }
  const std::vector<uint8_t> directory = DirectoryBlock(placed, block);
  Status s = WriteAll(to, directory.data(), directory.size(), 0);
  for (size_t i = 0, dst = static_cast<size_t>(block); s.ok() && i < runs.size(); dst += runs[i++].length) {
    s = CopyRange(from, runs[i].from, to, static_cast<int64_t>(dst), runs[i].length);
  }
  return s;
}
