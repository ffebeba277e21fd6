// The DCX page directory: reading it, counting, checking and deleting pages,
// and writing the directory block.
#include <algorithm>
#include <cstring>
#include <vector>

#include "document/pcx_document.h"

namespace {

constexpr int32_t kMinFirstOffset = DCX_MIN_FIRST_OFFSET;

// The directory's words, one after the other from offset 4, read from the
// file a few KB at a time (as far as the file goes) rather than a read
// each. Where the file's size cannot be had, a word at a time.
class WordReader {
 public:
  explicit WordReader(PcxDoc* doc) : doc_(doc), size_(FileSize(doc)) {}

  // The next word; 0, or the read's code (a short read past the end).
  int32_t Next(int32_t* word) {
    if (used_ == have_) {
      int32_t n = 4;
      if (size_ >= 0) {
        int64_t left = int64_t{size_} - at_;
        n = left < kChunk ? static_cast<int32_t>(left) & ~3 : kChunk;
        if (n < 4) n = 4;  // reads short, as a word read there would
      }
      int32_t r = ReadAt(doc_, at_, bytes_, n);
      if (r != 0) return r;
      at_ += n;
      have_ = n;
      used_ = 0;
    }
    const uint8_t* b = bytes_ + used_;
    used_ += 4;
    *word = static_cast<int32_t>(b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t{b[3]} << 24));
    return 0;
  }

 private:
  static constexpr int32_t kChunk = 4096;
  PcxDoc* doc_;
  int32_t size_;
  int32_t at_ = 4;
  int32_t have_ = 0;
  int32_t used_ = 0;
  uint8_t bytes_[kChunk];
};

void PutWord(uint8_t* at, uint32_t word) {
  at[0] = static_cast<uint8_t>(word);
  at[1] = static_cast<uint8_t>(word >> 8);
  at[2] = static_cast<uint8_t>(word >> 16);
  at[3] = static_cast<uint8_t>(word >> 24);
}

}  // namespace

// Called with the magic read; `position` stands on the first offset. The
// directory ends at a zero word, or where the first page begins: a full
// directory has no zero word, and the words behind it are page data. The
// entries are stored a run at a time: a tag library that grows a tag value
// by value would make a long directory quadratic. A failed read leaves the
// entries before it stored.
int32_t ReadDirectory(PcxDoc* doc) {
  WordReader words(doc);
  int32_t value = 0;
  if (words.Next(&value) != 0 || value < kMinFirstOffset) return QOR_E_NOT_PCX;
  int32_t lowest = value;
  constexpr int32_t kRun = 1024;
  int32_t run[kRun];
  int32_t inRun = 0;
  int32_t stored = 0;  // entries in the tag, from index 1
  auto store = [&]() {
    int32_t r = StoreEntries(doc, doc->pageOffsets, 1 + stored, inRun, run);
    stored += inRun;
    inRun = 0;
    return r < 0 ? r : 0;
  };
  for (;;) {
    run[inRun++] = value;
    int64_t wordAt = 4 + 4 * (int64_t{stored} + inRun);
    if (wordAt >= lowest) break;
    int32_t word = 0;
    int32_t r = words.Next(&word);
    if (r != 0) {
      // A store that failed before the read would have ended it first.
      int32_t s = store();
      return s != 0 ? s : r;
    }
    if (word == 0) break;
    if (inRun == kRun) {
      r = store();
      if (r != 0) return r;
    }
    value = word;
    if (value > 0 && value < lowest) lowest = value;
  }
  int32_t r = store();
  if (r != 0) return r;
  // The directory block may not grow into the first page: the limit is the
  // number of words between the magic and the lowest page offset.
  int32_t limit = (lowest - 4) / 4;
  doc->pageLimit = limit < kMaxPageLimit ? limit : kMaxPageLimit;
  return 0;
}

QORPCX_API int32_t QorPcxDocPageCount(PcxDoc* doc) { return EntryCount(doc->pageOffsets) - 1; }

QORPCX_API int32_t QorPcxDocPageCheck(PcxDoc* doc, int32_t, int32_t* flag) {
  if (flag != nullptr) *flag = 1;
  return QorPcxDocPageCount(doc);
}

int32_t RecordDeleted(PcxDoc* doc, int32_t offset) {
  if (doc->deletedOffsets == nullptr) {
    doc->deletedOffsets = TagCreate(TAG_PAGE_OFFSETS, TAG_TYPE_LONG, 0);
    if (doc->deletedOffsets == nullptr) return QOR_E_NO_MEMORY;
  }
  int32_t count = EntryCount(doc->deletedOffsets);
  return SetOffsetEntry(doc, doc->deletedOffsets, count > 0 ? count : 1, offset);
}

void ForgetDeleted(PcxDoc* doc, int32_t offset) {
  for (int32_t i = EntryCount(doc->deletedOffsets) - 1; i >= 1; --i) {
    int32_t v = 0;
    if (GetOffsetEntry(doc->deletedOffsets, i, &v) >= 0 && v == offset) {
      RemoveEntry(doc, doc->deletedOffsets, i);
      return;
    }
  }
}

// The entry of a page that is being written is not a page yet: a deletion
// that covers it passes it by, and one before it moves it down.
QORPCX_API int32_t QorPcxDocPageDelete(PcxDoc* doc, int32_t first, int32_t last) {
  int32_t n = EntryCount(doc->pageOffsets);
  // Index 0 is never a page.
  if (first < 1 || first >= n) return 0;
  int32_t lastPage = last < n - 1 ? last : n - 1;
  if (lastPage < first) lastPage = first;
  int32_t index = first;
  for (int32_t k = first; k <= lastPage; ++k) {
    if (index == doc->pendingIndex) {
      ++index;
      continue;
    }
    int32_t v = 0;
    GetOffsetEntry(doc->pageOffsets, index, &v);
    if (RecordDeleted(doc, v) < 0) return 0;
    RemoveEntry(doc, doc->pageOffsets, index);
    if (doc->pendingIndex > index) --doc->pendingIndex;
  }
  return 0;
}

// The block on disk always lists whole pages: a page that is being written
// appears with the offset it replaces, or not at all, until it is finished.
int32_t WriteDirectory(PcxDoc* doc) {
  if (doc->pageLimit < 1 || doc->pageLimit > kMaxPageLimit) return QOR_E_LIMIT;
  // A reader takes no first page below offset 12: a block of one page keeps
  // room for the zero word behind it.
  int32_t size = std::max((doc->pageLimit + 1) * 4, kMinFirstOffset);
  uint8_t* block = static_cast<uint8_t*>(LocalAlloc(LPTR, static_cast<SIZE_T>(size)));
  if (block == nullptr) return QOR_E_NO_MEMORY;
  PutWord(block, kDcxMagic);
  int32_t entries = EntryCount(doc->pageOffsets);
  int32_t m = entries < doc->pageLimit + 1 ? entries : doc->pageLimit + 1;
  // The entries are read in runs, not one call each: a document closes a
  // page, and writes this block, once a page.
  constexpr int32_t kRun = 256;
  int32_t run[kRun];
  int32_t runStart = 0, runCount = 0;
  int32_t word = 1;
  for (int32_t i = 1; i < m; ++i) {
    if (i >= runStart + runCount) {
      runStart = i;
      runCount = m - i < kRun ? m - i : kRun;
      if (TagGetValues(doc->pageOffsets, runStart, TAG_TYPE_LONG, runCount, run) < 0) {
        for (int32_t k = 0; k < runCount; ++k) {
          run[k] = 0;
          GetOffsetEntry(doc->pageOffsets, runStart + k, &run[k]);
        }
      }
    }
    int32_t v = run[i - runStart];
    if (i == doc->pendingIndex) {
      if (doc->pendingOld <= 0) continue;
      v = doc->pendingOld;
    }
    PutWord(block + 4 * word++, static_cast<uint32_t>(v));
  }
  int32_t r = WriteAt(doc, 0, block, size);
  LocalFree(block);
  // Deleted pages the directory on disk no longer lists must leave the file
  // at the close, or the page before them would take their bytes.
  if (r >= 0 && EntryCount(doc->deletedOffsets) > 1) doc->deletionsOnDisk = 1;
  return r;
}

// The word of entry `index` in the block on disk, written in place: the
// compaction names a page's new place as soon as its bytes are there. The
// block must list the entries as WriteDirectory lays them out while no page
// is being written.
int32_t WriteDirectoryEntry(PcxDoc* doc, int32_t index, int32_t offset) {
  if (index < 1 || index > doc->pageLimit || doc->pendingIndex != 0) return QOR_E_LIMIT;
  uint8_t word[4];
  PutWord(word, static_cast<uint32_t>(offset));
  int32_t r = WriteAt(doc, 4 * index, word, 4);
  return r < 0 ? r : 0;
}
