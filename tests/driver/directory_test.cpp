// Long and odd DCX directories through the entry table: where each page's
// data ends (entries out of file order, repeated, beyond the file's end,
// deleted, and pages written after the ends were first asked), and that
// reading every page of a directory costs work in proportion to its length.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/qortiffn/qortiffn_test.h"
#include "tests/support/driver_host.h"
#include "tests/support/pcx_files.h"

namespace {

using qortest::Bytes;
using qortest::Doc;
using qortest::PcxFile;
using qortest::PcxLayout;
using qortest::ScratchDir;
using qortest::T;

constexpr int32_t kBeyond = -1;  // a directory entry past the file's end

// Three pages of different sizes and bytes, one behind the other in the
// file behind a directory block of 1024 slots, listed in the directory as
// `listing` says: each entry the index of a page in the file, or kBeyond.
struct Layout {
  Bytes file;
  std::vector<uint32_t> offsets;  // the directory's entries
};

Layout MakeLayout(const std::vector<int>& listing) {
  std::vector<Bytes> pages;
  for (int i = 0; i < 3; ++i) {
    PcxLayout s;
    s.width = static_cast<int16_t>(8 + 8 * i);
    pages.push_back(PcxFile(s, Bytes(static_cast<size_t>(10 + 7 * i), static_cast<uint8_t>(0x20 + i))));
  }
  Layout out;
  out.file.assign(DCX_DIRECTORY_BYTES, 0);
  qortest::PutLE32(out.file, 0, DCX_MAGIC);
  std::vector<uint32_t> at;
  for (const Bytes& page : pages) {
    at.push_back(static_cast<uint32_t>(out.file.size()));
    out.file.insert(out.file.end(), page.begin(), page.end());
  }
  for (size_t i = 0; i < listing.size(); ++i) {
    uint32_t offset = listing[i] == kBeyond ? static_cast<uint32_t>(out.file.size() + 1000) : at[listing[i]];
    out.offsets.push_back(offset);
    qortest::PutLE32(out.file, 4 + 4 * i, offset);
  }
  return out;
}

// A page's coded bytes run from behind its header to the next larger
// offset any entry holds, or to the file's end. A page whose next entry
// lies past the file's end is cut short: its read of the whole fails.
struct Expected {
  int32_t code;
  Bytes data;
};

Expected ExpectedRead(const Layout& l, uint32_t offset) {
  if (offset >= l.file.size()) return {QOR_E_NOT_PCX, {}};
  size_t end = l.file.size();
  bool next = false;
  for (uint32_t o : l.offsets) {
    if (o > offset && (!next || o < end)) {
      end = o;
      next = true;
    }
  }
  if (end > l.file.size()) return {QOR_E_SHORT_READ, {}};
  return {0, Bytes(l.file.begin() + offset + 128, l.file.begin() + static_cast<long>(end))};
}

Bytes ExpectedData(const Layout& l, uint32_t offset) { return ExpectedRead(l, offset).data; }

struct EndsCase {
  const char* name;
  std::vector<int> listing;
};

class PageEnds : public ::testing::TestWithParam<EndsCase> {
 protected:
  ScratchDir dir;
};

TEST_P(PageEnds, EachPageEndsWhereTheNextInTheFileBegins) {
  const Layout l = MakeLayout(GetParam().listing);
  qortest::WriteFileBytes(dir / "d.dcx", l.file);
  Doc doc;
  ASSERT_EQ(0, doc.Open(dir / "d.dcx", FORMAT_DCX, IO_READ));
  ASSERT_EQ(static_cast<int32_t>(l.offsets.size()), doc.PageCount());
  // Twice over, the second time from the last page back.
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t k = 0; k < l.offsets.size(); ++k) {
      const size_t i = pass == 0 ? k : l.offsets.size() - 1 - k;
      SCOPED_TRACE("page " + std::to_string(i + 1) + ", pass " + std::to_string(pass + 1));
      Bytes data;
      const Expected expected = ExpectedRead(l, l.offsets[i]);
      EXPECT_EQ(expected.code, qortest::ReadPageData(doc, static_cast<int32_t>(i + 1), &data));
      EXPECT_EQ(expected.data, data);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Directories, PageEnds,
                         ::testing::Values(EndsCase{"InFileOrder", {0, 1, 2}}, EndsCase{"Reversed", {2, 1, 0}},
                                           EndsCase{"Shuffled", {1, 2, 0}}, EndsCase{"Repeated", {0, 0, 1, 2, 1}},
                                           EndsCase{"BeyondTheEndBetween", {0, kBeyond, 1}},
                                           EndsCase{"BeyondTheEndLast", {1, 0, kBeyond}}),
                         [](const ::testing::TestParamInfo<EndsCase>& info) { return info.param.name; });

class Directory : public ::testing::Test {
 protected:
  ScratchDir dir;
};

// The ends asked before a deletion and a new page still hold after them: a
// deleted page keeps its bytes until the close, and a page written behind
// the last one ends that one.
TEST_F(Directory, PageEndsFollowDeletionsAndNewPages) {
  const Layout l = MakeLayout({0, 1, 2});
  qortest::WriteFileBytes(dir / "d.dcx", l.file);
  Doc doc;
  ASSERT_EQ(0, doc.Open(dir / "d.dcx", FORMAT_DCX, DOC_CREATE | IO_READWRITE));
  Bytes data;
  for (int32_t n = 1; n <= 3; ++n) ASSERT_EQ(0, qortest::ReadPageData(doc, n, &data));
  EXPECT_EQ(ExpectedData(l, l.offsets[2]), data);

  ASSERT_EQ(0, T().DocPageDelete(doc, 2, 2));
  ASSERT_EQ(0, qortest::ReadPageData(doc, 1, &data));
  EXPECT_EQ(ExpectedData(l, l.offsets[0]), data);  // up to the deleted page, not over it

  const Bytes coded = {0xC2, 0xFF, 0xC2, 0x00};
  ASSERT_EQ(0, qortest::WritePage(doc, 9, PAGE_OPEN_NEW, qortest::PageShape{}, coded));
  ASSERT_EQ(3, doc.PageCount());
  ASSERT_EQ(0, qortest::ReadPageData(doc, 2, &data));
  EXPECT_EQ(ExpectedData(l, l.offsets[2]), data);  // up to the new page, not into it
  ASSERT_EQ(0, qortest::ReadPageData(doc, 3, &data));
  EXPECT_EQ(coded, data);

  // A replaced page's bytes stay until the close as well.
  ASSERT_EQ(0, qortest::WritePage(doc, 1, PAGE_OPEN_REPLACE, qortest::PageShape{}, coded));
  ASSERT_EQ(0, qortest::ReadPageData(doc, 2, &data));
  EXPECT_EQ(ExpectedData(l, l.offsets[2]), data);
  ASSERT_EQ(0, qortest::ReadPageData(doc, 1, &data));
  EXPECT_EQ(coded, data);
}

// A 128 KB file whose directory fills it with 32,000 entries that all
// point past its end: every entry is a page, and each fails alike.
TEST_F(Directory, LongDirectoryBeyondTheEnd) {
  constexpr int32_t kEntries = 32000;
  constexpr size_t kSize = 128 * 1024;
  Bytes file(kSize, 0);
  qortest::PutLE32(file, 0, DCX_MAGIC);
  for (int32_t i = 0; i < kEntries; ++i) qortest::PutLE32(file, 4 + 4 * static_cast<size_t>(i), kSize + 1000 + 4 * i);
  qortest::WriteFileBytes(dir / "long.dcx", file);
  Doc doc;
  ASSERT_EQ(0, doc.Open(dir / "long.dcx", FORMAT_DCX, IO_READ));
  ASSERT_EQ(kEntries, doc.PageCount());
  std::vector<int32_t> entries = qortest::DirectoryEntries(doc);
  ASSERT_EQ(static_cast<size_t>(kEntries) + 1, entries.size());
  EXPECT_EQ(static_cast<int32_t>(kSize + 1000), entries[1]);
  EXPECT_EQ(static_cast<int32_t>(kSize + 1000 + 4 * (kEntries - 1)), entries.back());
  int32_t failedAlike = 0;
  for (int32_t n = 1; n <= kEntries; ++n) {
    PcxPage* page = nullptr;
    if (T().PageOpen(doc, &page, n, PAGE_OPEN_READ) == QOR_E_NOT_PCX && doc.Error() == QOR_E_NOT_PCX) ++failedAlike;
  }
  EXPECT_EQ(kEntries, failedAlike);
  PcxPage* page = nullptr;
  EXPECT_EQ(QOR_E_LIMIT, T().PageOpen(doc, &page, kEntries + 1, PAGE_OPEN_READ));  // beyond the directory
}

// The values the tag library moves while a DCX of `pages` small pages is
// opened and every page read to its end.
int64_t ValuesMovedReading(const std::filesystem::path& path, int32_t pages) {
  std::vector<Bytes> bodies(static_cast<size_t>(pages), PcxFile(PcxLayout{}));
  qortest::WriteFileBytes(path, qortest::DcxFile(bodies, pages + 1));
  const int64_t before = QortTestValuesMoved();
  Doc doc;
  EXPECT_EQ(0, doc.Open(path, FORMAT_DCX, IO_READ));
  EXPECT_EQ(pages, doc.PageCount());
  Bytes data;
  for (int32_t n = 1; n <= pages; ++n) EXPECT_EQ(0, qortest::ReadPageData(doc, n, &data));
  doc.Close();
  return QortTestValuesMoved() - before;
}

// Twice the pages, about twice the work: finding each page's end must not
// read the whole directory again.
TEST_F(Directory, ReadingEveryPageIsLinearInThePages) {
  const int64_t small = ValuesMovedReading(dir / "small.dcx", 1000);
  const int64_t large = ValuesMovedReading(dir / "large.dcx", 2000);
  ASSERT_GT(small, 0);
  EXPECT_LT(static_cast<double>(large) / static_cast<double>(small), 2.5) << small << " then " << large;
}

}  // namespace

namespace {

// A page of its own bytes: the data of page `i` of a long document.
Bytes NumberedData(int32_t i) {
  return {static_cast<uint8_t>(i & 0x3F), static_cast<uint8_t>((i >> 6) & 0x3F), 0x11, static_cast<uint8_t>(i % 7)};
}

// Every page of `doc` reads back as `pages` says, in page order.
void ExpectPages(PcxDoc* doc, const std::vector<Bytes>& pages, const std::string& after) {
  SCOPED_TRACE(after);
  ASSERT_EQ(static_cast<int32_t>(pages.size()), T().DocPageCount(doc));
  int32_t wrong = 0;
  for (size_t i = 0; i < pages.size(); ++i) {
    Bytes data;
    int32_t r = qortest::ReadPageData(doc, static_cast<int32_t>(i + 1), &data);
    if (r != 0 || data != pages[i]) {
      if (wrong++ == 0) ADD_FAILURE() << "page " << i + 1 << " reads " << r << " with " << data.size() << " bytes";
    }
  }
  EXPECT_EQ(0, wrong);
}

}  // namespace

// Each edit of a directory longer than the runs the entries move in (an
// insert and a delete near its start, a replace, a page written over an
// entry, a page given up) between reads of every page: each page still
// ends where the next in the file begins, and after the compaction at the
// close the pages are the same.
TEST_F(Directory, PageEndsFollowEveryEditOfALongDirectory) {
  constexpr int32_t kPages = 600;
  PcxLayout shape;
  shape.bits = 1;
  shape.width = 16;
  std::vector<Bytes> model, bodies;
  for (int32_t i = 0; i < kPages; ++i) {
    model.push_back(NumberedData(i));
    bodies.push_back(PcxFile(shape, model.back()));
  }
  qortest::WriteFileBytes(dir / "long.dcx", qortest::DcxFile(bodies));
  {
    Doc doc;
    ASSERT_EQ(0, doc.Open(dir / "long.dcx", FORMAT_DCX, DOC_CREATE | IO_READWRITE));
    ExpectPages(doc, model, "the open");

    const Bytes first = {0xC2, 0x01, 0xC2, 0x02};
    ASSERT_EQ(0, qortest::WritePage(doc, 1, PAGE_OPEN_NEW, qortest::PageShape{}, first));
    model.insert(model.begin(), first);
    ExpectPages(doc, model, "a page inserted as page 1");

    const Bytes middle = {0xC2, 0x03, 0xC2, 0x04};
    ASSERT_EQ(0, qortest::WritePage(doc, 300, PAGE_OPEN_NEW, qortest::PageShape{}, middle));
    model.insert(model.begin() + 299, middle);
    ExpectPages(doc, model, "a page inserted as page 300");

    ASSERT_EQ(0, T().DocPageDelete(doc, 2, 5));
    model.erase(model.begin() + 1, model.begin() + 5);
    ExpectPages(doc, model, "pages 2 to 5 deleted");

    const Bytes replaced = {0xC2, 0x05, 0xC2, 0x06};
    ASSERT_EQ(0, qortest::WritePage(doc, 257, PAGE_OPEN_REPLACE, qortest::PageShape{}, replaced));
    model[256] = replaced;
    ExpectPages(doc, model, "page 257 replaced");

    PcxPage* page = nullptr;
    ASSERT_EQ(0, T().PageOpen(doc, &page, 100, PAGE_OPEN_NEW));
    EXPECT_EQ(0, T().PageClose(page));  // nothing written: given up
    ExpectPages(doc, model, "a page given up");

    const Bytes over = {0xC2, 0x07, 0xC2, 0x08};
    ASSERT_EQ(0, qortest::WritePage(doc, 400, PAGE_OPEN_COMPACT, qortest::PageShape{}, over));
    model[399] = over;
    ExpectPages(doc, model, "page 400 written over its entry");

    ASSERT_EQ(0, T().DocPageDelete(doc, static_cast<int32_t>(model.size()), static_cast<int32_t>(model.size())));
    model.pop_back();
    ExpectPages(doc, model, "the last page deleted");
    ASSERT_EQ(0, doc.Close());
  }
  Doc doc;
  ASSERT_EQ(0, doc.Open(dir / "long.dcx", FORMAT_DCX, IO_READ));
  ExpectPages(doc, model, "the compaction");
}
