// Compaction of a DCX from which pages were deleted: the live pages close
// up towards the start of the file in their file order, in 1024-byte moves,
// and the file is cut at the new end.
//
// The file is a whole document after every write, so that a write that
// fails, a disk that fills or a process killed at any point loses no page.
// The directory on disk first lists exactly the live pages; a page's bytes
// are then copied to their new place, and only once they are all there does
// its entry in the block on disk (one word, written in place) name the new
// place, before another page's bytes go over the old one. A page whose new
// place overlaps its old one goes to the file's end first and from there to
// its place, its entry following it each time. The first failed write ends
// the compaction: nothing more is written, and the close reports it.
#include <algorithm>

#include "document/pcx_document.h"

namespace {

constexpr int32_t kMoveChunk = 1024;

struct Row {
  int32_t offset;
  int32_t index;  // positive: live page entry; negative: deleted entry
};

// Every entry, live and deleted, in `rows` in ascending file order. Moving
// pages is safe only when every entry is a distinct positive offset within
// the data: a page listed twice, or two pages on the same bytes, would be
// copied over itself or dropped, and one beyond the end has no bytes.
bool SortInFileOrder(PcxDoc* doc, Row* rows, int32_t n) {
  int32_t row = 0;
  for (Tag tag : {doc->pageOffsets, doc->deletedOffsets}) {
    int32_t sign = tag == doc->pageOffsets ? 1 : -1;
    int32_t count = EntryCount(tag);
    for (int32_t i = 1; i < count && row < n; ++i) {
      int32_t v = 0;
      if (GetOffsetEntry(tag, i, &v) < 0 || v <= 0 || v > doc->end) return false;
      rows[row++] = Row{v, sign * i};
    }
  }
  if (row != n) return false;
  std::sort(rows, rows + n, [](const Row& a, const Row& b) { return a.offset < b.offset; });
  for (int32_t i = 1; i < n; ++i) {
    if (rows[i].offset == rows[i - 1].offset) return false;
  }
  return true;
}

// Names `offset` as the place of live page `index`, on disk and then in
// memory.
int32_t PlacePage(PcxDoc* doc, int32_t index, int32_t offset) {
  int32_t r = WriteDirectoryEntry(doc, index, offset);
  if (r == 0) r = SetOffsetEntry(doc, doc->pageOffsets, index, offset);
  return r < 0 ? r : 0;
}

// Moves live page `index` from `src` to `dest`, below it. `spare` is the end
// of the data, where nothing lies.
int32_t MovePage(PcxDoc* doc, uint8_t* buffer, int32_t index, int32_t dest, int32_t src, int32_t length,
                 int32_t spare) {
  if (dest + length <= src) {
    int32_t r = MoveBlock(doc, buffer, dest, src, length);
    return r != 0 ? r : PlacePage(doc, index, dest);
  }
  // Offsets are 32-bit: a copy that would end beyond the largest cannot be
  // made, and the compaction stops before it, every page where it was.
  if (int64_t{spare} + length > INT32_MAX) return QOR_E_LIMIT;
  int32_t r = MoveBlock(doc, buffer, spare, src, length);
  if (r == 0) r = PlacePage(doc, index, spare);
  if (r == 0) r = MoveBlock(doc, buffer, dest, spare, length);
  if (r == 0) r = PlacePage(doc, index, dest);
  // The copy behind the data would otherwise be taken for the end of the
  // last page by whoever opens the file before the compaction ends.
  if (r == 0) r = CutAt(doc, spare);
  return r;
}

// `rows` in file order, row n holding the end of the data.
int32_t ClosePagesUp(PcxDoc* doc, const Row* rows, int32_t n) {
  // Each compaction has its own buffer, so that documents on different
  // threads can be compacted at the same time.
  uint8_t buffer[kMoveChunk];
  int32_t r = WriteDirectory(doc);
  if (r < 0) return r;
  const int32_t spare = rows[n].offset;
  int32_t dest = rows[0].offset;
  for (int32_t row = 0; row < n; ++row) {
    if (rows[row].index <= 0) continue;
    int32_t length = rows[row + 1].offset - rows[row].offset;
    if (dest != rows[row].offset) {
      r = MovePage(doc, buffer, rows[row].index, dest, rows[row].offset, length, spare);
      if (r != 0) return r;
    }
    dest += length;
  }
  return CutAt(doc, dest);
}

}  // namespace

// Copies front to back: `dest` lies below `src`, or the two do not overlap.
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

// Stops at the first failed write, every page whole where the block on disk
// says; 0 or that write's code.
int32_t CompactFile(PcxDoc* doc) {
  if (doc->deletedOffsets == nullptr) return 0;
  int32_t live = std::max(EntryCount(doc->pageOffsets) - 1, 0);
  int32_t deleted = std::max(EntryCount(doc->deletedOffsets) - 1, 0);
  int32_t n = live + deleted;

  Row* rows = static_cast<Row*>(LocalAlloc(LPTR, sizeof(Row) * (static_cast<size_t>(n) + 1)));
  if (rows == nullptr) return QOR_E_NO_MEMORY;

  int32_t result = 0;
  // A page still being written has no word of its own in the block on disk.
  if (n > 0 && doc->pendingIndex == 0 && SortInFileOrder(doc, rows, n)) {
    rows[n] = Row{doc->end, 0};
    result = ClosePagesUp(doc, rows, n);
  }

  LocalFree(rows);
  TagFree(doc->deletedOffsets);
  doc->deletedOffsets = nullptr;
  doc->deletionsOnDisk = 0;
  // After a failure the block on disk already names every page where its
  // bytes are whole; nothing more is written.
  if (result == 0) WriteDirectory(doc);
  return result;
}
