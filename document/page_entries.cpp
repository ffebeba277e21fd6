// The entries of a page directory in memory (TAG_PAGE_OFFSETS, or the
// deleted pages' tag of the same layout): reading them, and every edit of
// them. Each edit counts on the document, so that what was worked out from
// the entries (the sorted page starts) knows it no longer holds.
#include "document/pcx_document.h"

namespace {

// Entries are moved a run at a time: a call each would make an edit near
// the start of a long directory cost a tag call per later page.
constexpr int32_t kRun = 256;

void NoteEdit(PcxDoc* doc) { ++doc->directoryEdits; }

}  // namespace

int32_t GetOffsetEntry(Tag offsets, int32_t index, int32_t* value) {
  return TagGetValues(offsets, index, TAG_TYPE_LONG, 1, value);
}

int32_t EntryCount(Tag offsets) {
  int32_t count = 0;
  if (offsets == nullptr || TagGetCount(offsets, &count) < 0) return 0;
  return count;
}

int32_t NextOffsetAbove(Tag offsets, int32_t offset, int32_t* index) {
  int32_t count = EntryCount(offsets);
  int32_t best = 0;
  int32_t bestIndex = 0;
  int32_t run[kRun];
  for (int32_t start = 1; start < count; start += kRun) {
    int32_t n = count - start < kRun ? count - start : kRun;
    bool whole = TagGetValues(offsets, start, TAG_TYPE_LONG, n, run) >= 0;
    for (int32_t k = 0; k < n; ++k) {
      // Where the run cannot be read at once, each entry that can be read
      // counts.
      if (!whole && GetOffsetEntry(offsets, start + k, &run[k]) < 0) continue;
      int32_t v = run[k];
      if (v > offset && (bestIndex == 0 || v < best)) {
        best = v;
        bestIndex = start + k;
      }
    }
  }
  if (bestIndex == 0) return 0;
  if (index != nullptr) *index = bestIndex;
  return best;
}

int32_t SetOffsetEntry(PcxDoc* doc, Tag offsets, int32_t index, int32_t value) {
  NoteEdit(doc);
  return TagSetValues(offsets, index, TAG_TYPE_LONG, 1, &value);
}

int32_t StoreEntries(PcxDoc* doc, Tag offsets, int32_t index, int32_t count, const int32_t* values) {
  NoteEdit(doc);
  return TagSetValues(offsets, index, TAG_TYPE_LONG, count, values);
}

int32_t SetEntryCount(PcxDoc* doc, Tag offsets, int32_t count) {
  NoteEdit(doc);
  return TagSetCount(offsets, count);
}

// Front to back: each run is read before the run it moves into is
// written.
void RemoveEntry(PcxDoc* doc, Tag offsets, int32_t index) {
  int32_t n = EntryCount(offsets);
  if (index < 1 || index >= n) return;
  NoteEdit(doc);
  int32_t run[kRun];
  for (int32_t from = index + 1; from < n; from += kRun) {
    int32_t m = n - from < kRun ? n - from : kRun;
    if (TagGetValues(offsets, from, TAG_TYPE_LONG, m, run) < 0) {
      for (int32_t k = 0; k < m; ++k) {
        run[k] = 0;
        GetOffsetEntry(offsets, from + k, &run[k]);
      }
    }
    TagSetValues(offsets, from - 1, TAG_TYPE_LONG, m, run);
  }
  TagSetCount(offsets, n - 1);
}

// Back to front, for the same reason.
void InsertEntry(PcxDoc* doc, Tag offsets, int32_t index, int32_t value) {
  NoteEdit(doc);
  int32_t run[kRun];
  for (int32_t end = EntryCount(offsets); end > index;) {
    int32_t m = end - index < kRun ? end - index : kRun;
    int32_t from = end - m;
    if (TagGetValues(offsets, from, TAG_TYPE_LONG, m, run) < 0) {
      for (int32_t k = 0; k < m; ++k) {
        run[k] = 0;
        GetOffsetEntry(offsets, from + k, &run[k]);
      }
    }
    TagSetValues(offsets, from + 1, TAG_TYPE_LONG, m, run);
    end = from;
  }
  TagSetValues(offsets, index, TAG_TYPE_LONG, 1, &value);
}
