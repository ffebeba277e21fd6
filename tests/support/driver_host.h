// The driver as a test host reaches it: loaded by name, entry table filled by
// QorIFSetupEx, documents made through the table and the tag library.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/core/driver_module.h"
#include "tests/support/scratch.h"

namespace qortest {

// The driver module, loaded once per test program.
inline const DriverModule& Driver() {
  static DriverModule module;
  return module;
}

inline const DriverModule::Table& T() { return Driver().table(); }

inline void SetLong(TagList tags, int32_t id, TagValue value) { TagSetValue(TagListFind(tags, id), value); }

inline TagValue GetLong(TagList tags, int32_t id) {
  TagValue value = -12345;
  TagGetValue(TagListFind(tags, id), &value);
  return value;
}

// Stores a narrow (ANSI code page) file name in TAG_FILE_NAME.
inline void SetName(TagList tags, const std::string& name) {
  Tag tag = TagListFind(tags, TAG_FILE_NAME);
  TagSetCount(tag, 0);
  TagSetValues(tag, 0, TAG_TYPE_ASCII, static_cast<int32_t>(name.size()), name.data());
}

// Stores a 16-bit file name and marks the tag as such.
inline void SetWideName(TagList tags, const WideString& name) {
  Tag tag = TagListFind(tags, TAG_FILE_NAME);
  TagSetFlags(tag, TagGetFlags(tag) | TAG_FLAG_WIDE);
  TagSetCount(tag, 0);
  TagSetValues(tag, 0, TAG_TYPE_UNDEFINED, static_cast<int32_t>(name.size()), name.data());
}

// An instance on its own tag list, freed with the object.
class Doc {
 public:
  Doc() { EXPECT_EQ(0, T().New(&doc_)); }
  ~Doc() {
    if (doc_ != nullptr) T().Free(doc_);
  }
  Doc(const Doc&) = delete;
  Doc& operator=(const Doc&) = delete;

  PcxDoc* get() const { return doc_; }
  operator PcxDoc*() const { return doc_; }
  TagList tags() const { return T().DocTags(doc_); }

  // Opens `path` with the given format and open mode.
  int32_t Open(const std::filesystem::path& path, int32_t format = FORMAT_PCX,
               uint32_t mode = DOC_CREATE | IO_READWRITE) {
    SetName(tags(), Narrow(path));
    SetLong(tags(), TAG_FILE_FORMAT, format);
    SetLong(tags(), TAG_OPEN_MODE, mode);
    return T().DocOpen(doc_);
  }
  int32_t Close() { return T().DocClose(doc_); }
  int32_t Error() const { return T().Error(doc_); }
  int32_t PageCount() const { return T().DocPageCount(doc_); }

 private:
  PcxDoc* doc_ = nullptr;
};

}  // namespace qortest

namespace qortest {

// Writes one page through the table: opens it in `flags` mode, sets its
// size and kind, writes `coded` as its data (one write) and closes it.
struct PageShape {
  int32_t width = 8;
  int32_t length = 2;
  int32_t bits = 1;
  int32_t samples = 1;
  int32_t photometric = 1;
};

inline int32_t WritePage(PcxDoc* doc, int32_t number, uint32_t flags, const PageShape& layout, const Bytes& coded) {
  PcxPage* page = nullptr;
  int32_t r = T().PageOpen(doc, &page, number, flags);
  if (r != 0) return r;
  TagList tags = T().PageTags(page);
  SetLong(tags, TIFF_IMAGE_WIDTH, layout.width);
  SetLong(tags, TIFF_IMAGE_LENGTH, layout.length);
  SetLong(tags, TIFF_BITS_PER_SAMPLE, layout.bits);
  SetLong(tags, TIFF_SAMPLES_PER_PIXEL, layout.samples);
  SetLong(tags, TIFF_PHOTOMETRIC, layout.photometric);
  if (T().PageWrite(page, coded.data(), static_cast<int32_t>(coded.size())) < 0) {
    r = T().Error(doc);
    T().PageClose(page);
    return r;
  }
  return T().PageClose(page);
}

// The document's page directory as TAG_PAGE_OFFSETS holds it (index 0
// included).
inline std::vector<int32_t> DirectoryEntries(PcxDoc* doc) {
  Tag tag = TagListFind(T().DocTags(doc), TAG_PAGE_OFFSETS);
  int32_t count = 0;
  TagGetCount(tag, &count);
  std::vector<int32_t> values(static_cast<size_t>(count > 0 ? count : 0));
  if (count > 0) TagGetValues(tag, 0, TAG_TYPE_LONG, count, values.data());
  return values;
}

// Reads all of a page's coded data in pieces of `piece` bytes.
inline int32_t ReadPageData(PcxDoc* doc, int32_t number, Bytes* out, int32_t piece = 65536) {
  PcxPage* page = nullptr;
  int32_t r = T().PageOpen(doc, &page, number, PAGE_OPEN_READ);
  if (r != 0) return r;
  out->clear();
  Bytes buffer(static_cast<size_t>(piece));
  for (;;) {
    int32_t n = T().PageRead(page, buffer.data(), piece);
    if (n < 0) break;
    out->insert(out->end(), buffer.begin(), buffer.begin() + n);
  }
  r = T().Error(doc) == QOR_E_PAST_END ? 0 : T().Error(doc);
  T().PageClose(page);
  return r;
}

}  // namespace qortest
