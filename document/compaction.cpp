// Compaction of a DCX from which pages were deleted: the live pages close
// up towards the start of the file in their file order, in 1024-byte moves,
// and the file is cut at the new end.
#include <algorithm>
#include <vector>

#include "document/pcx_document.h"

namespace {

constexpr int32_t kMoveChunk = 1024;

struct Row {
  int32_t offset;
  int32_t index;  // positive: live page entry; negative: deleted entry
};

// Moving pages is safe only when every entry is a distinct positive offset:
// a page listed twice, or two pages on the same bytes, would be copied over
// itself or dropped.
bool EntriesAreDistinct(Tag live, Tag deleted) {
  std::vector<int32_t> all;
  for (Tag tag : {live, deleted}) {
    int32_t count = EntryCount(tag);
    for (int32_t i = 1; i < count; ++i) {
      int32_t v = 0;
      if (GetOffsetEntry(tag, i, &v) < 0 || v <= 0) return false;
      all.push_back(v);
    }
  }
  std::sort(all.begin(), all.end());
  return std::adjacent_find(all.begin(), all.end()) == all.end();
}

}  // namespace

// Every live page moves towards the start of the file or stays, so copying
// front to back never overwrites bytes that are still to be read.
int32_t MoveBlock(PcxDoc* doc, uint8_t* buffer, int32_t dest, int32_t src, int32_t length) {
  if (length == 0 || dest == src) return 0;
  while (length > 0) {
    int32_t chunk = std::min(kMoveChunk, length);
    int32_t r = ReadAt(doc, src, buffer, chunk);
    if (r == 0) {
      r = WriteAt(doc, dest, buffer, chunk);
      if (r > 0) r = 0;
    }
    if (r != 0) return r;
    src += chunk;
    dest += chunk;
    length -= chunk;
  }
  return 0;
}

int32_t CompactFile(PcxDoc* doc) {
  if (doc->deletedOffsets == nullptr) return 0;
  int32_t live = std::max(EntryCount(doc->pageOffsets) - 1, 0);
  int32_t deleted = std::max(EntryCount(doc->deletedOffsets) - 1, 0);
  int32_t n = live + deleted;

  Row* rows = static_cast<Row*>(LocalAlloc(LPTR, sizeof(Row) * (static_cast<size_t>(n) + 1)));
  if (rows == nullptr) return QOR_E_NO_MEMORY;

  // Each compaction has its own buffer, so that documents on different
  // threads can be compacted at the same time.
  uint8_t buffer[kMoveChunk];
  int32_t result = 0;
  bool allMoved = true;
  if (n > 0 && EntriesAreDistinct(doc->pageOffsets, doc->deletedOffsets)) {
    // Rows in ascending file order; a live page wins over a deleted one at
    // the same offset.
    int32_t previous = 0;
    for (int32_t row = 0; row < n; ++row) {
      int32_t liveIndex = 0;
      int32_t deletedIndex = 0;
      int32_t a = NextOffsetAbove(doc->pageOffsets, previous, &liveIndex);
      int32_t b = NextOffsetAbove(doc->deletedOffsets, previous, &deletedIndex);
      if (a == 0 || (b != 0 && b < a)) {
        rows[row] = Row{b, -deletedIndex};
      } else {
        rows[row] = Row{a, liveIndex};
      }
      previous = rows[row].offset;
    }
    rows[n].offset = doc->end;

    int32_t dest = rows[0].offset;
    for (int32_t row = 0; row < n; ++row) {
      if (rows[row].index <= 0) continue;
      int32_t length = rows[row + 1].offset - rows[row].offset;
      result = MoveBlock(doc, buffer, dest, rows[row].offset, length);
      if (result != 0) {
        allMoved = false;
        break;
      }
      SetOffsetEntry(doc->pageOffsets, rows[row].index, dest);
      dest += length;
    }

    // Cut the file at the new end only when every page arrived: after a
    // failed move the pages behind it are still where they were.
    if (allMoved) result = CutAt(doc, dest);
  }

  LocalFree(rows);
  TagFree(doc->deletedOffsets);
  doc->deletedOffsets = nullptr;
  doc->deletionsOnDisk = 0;
  WriteDirectory(doc);
  return result;
}
