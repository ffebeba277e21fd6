// Where the pages of a DCX begin, sorted, so that the page that follows an
// offset is found by a binary search rather than a walk over the directory:
// a reader that opens every page of a long document would otherwise read
// the whole directory once a page.
#include <algorithm>
#include <exception>
#include <new>
#include <vector>

#include "document/pcx_document.h"

// The offsets of the live and of the deleted pages, each sorted, and what
// they were taken from. They stand for the directory as it was when they
// were taken: the driver's edits of the entries are counted on the
// document, and the checks of Valid also catch a change of a count or of a
// tag made elsewhere.
struct PageStarts {
  uint32_t edits = 0;
  Tag live = nullptr;
  Tag deleted = nullptr;
  int32_t liveCount = 0;
  int32_t deletedCount = 0;
  std::vector<int32_t> liveOffsets;
  std::vector<int32_t> deletedOffsets;
};

namespace {

// The readable entries from index 1 on, sorted: one read of the whole tag,
// entry by entry only if that fails.
std::vector<int32_t> SortedEntries(Tag offsets) {
  std::vector<int32_t> values;
  int32_t count = EntryCount(offsets);
  if (count < 2) return values;
  values.resize(static_cast<size_t>(count));
  if (TagGetValues(offsets, 0, TAG_TYPE_LONG, count, values.data()) >= 0) {
    values.erase(values.begin());
  } else {
    values.clear();
    for (int32_t i = 1; i < count; ++i) {
      int32_t v = 0;
      if (GetOffsetEntry(offsets, i, &v) >= 0) values.push_back(v);
    }
  }
  std::sort(values.begin(), values.end());
  return values;
}

bool Valid(const PageStarts* s, PcxDoc* doc) {
  return s != nullptr && s->edits == doc->directoryEdits && s->live == doc->pageOffsets &&
         s->deleted == doc->deletedOffsets && s->liveCount == EntryCount(doc->pageOffsets) &&
         s->deletedCount == EntryCount(doc->deletedOffsets);
}

PageStarts* Build(PcxDoc* doc) {
  PageStarts* s = new (std::nothrow) PageStarts;
  if (s == nullptr) return nullptr;
  try {
    s->edits = doc->directoryEdits;
    s->live = doc->pageOffsets;
    s->deleted = doc->deletedOffsets;
    s->liveCount = EntryCount(doc->pageOffsets);
    s->deletedCount = EntryCount(doc->deletedOffsets);
    s->liveOffsets = SortedEntries(doc->pageOffsets);
    s->deletedOffsets = SortedEntries(doc->deletedOffsets);
  } catch (const std::exception&) {
    delete s;
    return nullptr;
  }
  return s;
}

// As NextOffsetAbove gives it: the smallest value above `offset`, or 0.
int32_t Above(const std::vector<int32_t>& sorted, int32_t offset) {
  auto it = std::upper_bound(sorted.begin(), sorted.end(), offset);
  return it == sorted.end() ? 0 : *it;
}

}  // namespace

void ForgetPageStarts(PcxDoc* doc) {
  delete doc->pageStarts;
  doc->pageStarts = nullptr;
}

void NextPageStarts(PcxDoc* doc, int32_t offset, int32_t* live, int32_t* deleted) {
  // The entry of a page being written changes with each step of the write,
  // and a copy taken in between would serve a question or two: while there
  // is one, the directory is walked as it stands.
  if (doc->pendingIndex == 0) {
    if (!Valid(doc->pageStarts, doc)) {
      ForgetPageStarts(doc);
      doc->pageStarts = Build(doc);
    }
    if (doc->pageStarts != nullptr) {
      *live = Above(doc->pageStarts->liveOffsets, offset);
      *deleted = Above(doc->pageStarts->deletedOffsets, offset);
      return;
    }
  } else {
    ForgetPageStarts(doc);
  }
  *live = NextOffsetAbove(doc->pageOffsets, offset, nullptr);
  *deleted = NextOffsetAbove(doc->deletedOffsets, offset, nullptr);
}
