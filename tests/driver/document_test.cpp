// Documents: open and close, PCX or DCX, creation, the DCX directory,
// deletion and compaction.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "qorpcx/qorpcx.h"
#include "tests/support/driver_host.h"
#include "tests/support/fake_io.h"
#include "tests/support/pcx_files.h"

namespace {

using qortest::Bytes;
using qortest::DcxFile;
using qortest::Doc;
using qortest::GetLE32;
using qortest::PcxFile;
using qortest::PcxLayout;
using qortest::ScratchDir;
using qortest::T;

// Offsets listed in a DCX file's directory, up to the first zero word.
std::vector<uint32_t> Directory(const Bytes& file) {
  std::vector<uint32_t> offsets;
  // Entries start behind the magic word, at byte 4. The bound keeps the last four-byte read inside
  // the file, so a file of fewer than 8 bytes gives an empty list.
  for (size_t at = 4; at + 4 <= file.size(); at += 4) {
    uint32_t v = GetLE32(file, at);
    // Three pages in a 1024-slot block stop the walk at byte 16. A directory with no free slot has
    // no such zero, and the walk would run on into the first page's bytes, so the tests here call
    // this on files with slots to spare.
    if (v == 0) break;
    offsets.push_back(v);
  }
  return offsets;
}

// gtest builds a new fixture object for each test, so no test sees files that another left in its
// directory.
class Document : public ::testing::Test {
 protected:
  ScratchDir dir;
};

// The file is looked for while the document is still open: creation belongs to the open, not to
// the first page written, and the removal belongs to the close.
TEST_F(Document, MissingFileIsCreatedAndRemovedWhenLeftEmpty) {
  Doc doc;
  ASSERT_EQ(0, doc.Open(dir / "new.pcx", FORMAT_PCX, DOC_CREATE | IO_READWRITE));
  EXPECT_EQ(0, doc.PageCount());
  EXPECT_TRUE(std::filesystem::exists(dir / "new.pcx"));
  EXPECT_EQ(0, doc.Close());
  EXPECT_FALSE(std::filesystem::exists(dir / "new.pcx"));
  EXPECT_EQ(0, doc.Close());  // a second close finds nothing to do
}

// The close finds no pages here, just as in the test above, but the file was there before the
// open. The deletion takes the page out of the open document's count and leaves the bytes on disk
// as they were.
TEST_F(Document, ExistingFileIsNeverDeletedAtClose) {
  qortest::WriteFileBytes(dir / "one.pcx", PcxFile(PcxLayout{}));
  Doc doc;
  ASSERT_EQ(0, doc.Open(dir / "one.pcx", FORMAT_PCX, DOC_CREATE | IO_READWRITE));
  EXPECT_EQ(0, T().DocPageDelete(doc, 1, 1));
  EXPECT_EQ(0, doc.PageCount());
  doc.Close();
  EXPECT_EQ(PcxFile(PcxLayout{}), qortest::ReadFileBytes(dir / "one.pcx"));
}

// kUnknownFormat: no format of the driver's.
constexpr int32_t kUnknownFormat = 0x20000;

// One row of the open table: `exists` says whether a valid one-page PCX is put in place first,
// `result` is 0 or the negative code expected of the open, and `existsAfterOpen` is asked before
// the document closes.
struct OpenCase {
  const char* name;
  bool exists;
  int32_t format;
  uint32_t mode;
  int32_t result;
  bool existsAfterOpen;
};

class OpenModes : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenModes, OpenOrCreateAsTheModeSays) {
  const OpenCase c = GetParam();
  ScratchDir dir;
  const Bytes original = PcxFile(PcxLayout{});
  if (c.exists) qortest::WriteFileBytes(dir / "f.pcx", original);
  Doc doc;
  EXPECT_EQ(c.result, doc.Open(dir / "f.pcx", c.format, c.mode));
  if (c.result < 0) {
    EXPECT_EQ(c.result, doc.Error());
  }
  // This must come before `doc` goes out of scope, because closing a newly created file that has
  // no pages removes it again.
  EXPECT_EQ(c.existsAfterOpen, std::filesystem::exists(dir / "f.pcx"));
  // Skip-open rows are left out because their old page is gone. The format tag must tell what the
  // file holds, not what was asked for: one row asks for FORMAT_DCX and has to find FORMAT_PCX
  // here.
  if (c.exists && c.result == 0 && !(c.mode & DOC_SKIP_OPEN)) {
    EXPECT_EQ(1, doc.PageCount());
    EXPECT_EQ(FORMAT_PCX, qortest::GetLong(doc.tags(), TAG_FILE_FORMAT));  // the format found
  }
  // Comparing with both bits matters: DOC_SKIP_OPEN without DOC_CREATE fails and must not empty
  // the file, so a test for either bit alone would pick the wrong rows.
  if (c.exists && (c.mode & (DOC_CREATE | DOC_SKIP_OPEN)) == (DOC_CREATE | DOC_SKIP_OPEN)) {
    EXPECT_EQ(0u, std::filesystem::file_size(dir / "f.pcx"));  // replaced by an empty new file
  }
}

// The unknown format appears twice with opposite results. It stops the creation of a missing file,
// but an existing file opens in spite of it, since its format is taken from its contents.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenModes,
    ::testing::Values(
        OpenCase{"missing_no_create", false, FORMAT_PCX, IO_READWRITE, QOR_E_OPEN, false},
        OpenCase{"skip_open_alone", true, FORMAT_PCX, DOC_SKIP_OPEN | IO_READWRITE, QOR_E_OPEN, true},
        OpenCase{"skip_open_and_create_replaces", true, FORMAT_PCX, DOC_CREATE | DOC_SKIP_OPEN | IO_READWRITE, 0, true},
        OpenCase{"missing_unknown_format", false, kUnknownFormat, DOC_CREATE | IO_READWRITE, QOR_E_NOT_PCX, false},
        OpenCase{"existing_opens_any_format_tag", true, FORMAT_DCX, DOC_CREATE | IO_READWRITE, 0, true},
        OpenCase{"existing_read_only_mode", true, kUnknownFormat, IO_READ, 0, true}),
    [](const ::testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.name); });

TEST_F(Document, SkipOpenAloneDoesNoIO) {
  qortest::FakeIO& fake = qortest::FakeIO::Get();
  fake.Reset(4);
  // The file is there and valid, so the refusal below cannot come from a missing or damaged file.
  fake.files["x.pcx"].data = PcxFile(PcxLayout{});
  Doc doc;
  // The table has to be set before the open, or the calls would not reach the fake and its empty
  // log would prove nothing.
  T().SetIOFns(doc, &fake.table);
  qortest::SetName(doc.tags(), "x.pcx");
  qortest::SetLong(doc.tags(), TAG_OPEN_MODE, DOC_SKIP_OPEN | IO_READWRITE);
  EXPECT_EQ(QOR_E_OPEN, T().DocOpen(doc));
  EXPECT_TRUE(fake.log.empty());
}

TEST_F(Document, RefuseOpenLeavesLastErrorAndFileAlone) {
  qortest::WriteFileBytes(dir / "r.pcx", PcxFile(PcxLayout{}));
  Doc doc;
  // A failed open plants QOR_E_OPEN as the last error. The refused open further down returns a
  // different code, QOR_E_NOT_PCX, so the final check can tell an untouched last error from an
  // overwritten one.
  ASSERT_EQ(QOR_E_OPEN, doc.Open(dir / "missing.pcx", FORMAT_PCX, IO_READWRITE));
  Tag refuse = TagCreate(TAG_REFUSE_OPEN, TAG_TYPE_LONG, 0);
  TagSetValue(refuse, 1);
  TagListAdd(doc.tags(), refuse);
  // This file and mode open without trouble in ExistingFileIsNeverDeletedAtClose, so the refusal
  // here comes from the tag.
  EXPECT_EQ(QOR_E_NOT_PCX, doc.Open(dir / "r.pcx", FORMAT_PCX, DOC_CREATE | IO_READWRITE));
  EXPECT_EQ(QOR_E_OPEN, doc.Error());
  EXPECT_EQ(PcxFile(PcxLayout{}), qortest::ReadFileBytes(dir / "r.pcx"));
}

struct HeaderCase {
  const char* name;
  PcxLayout layout;
  int32_t result;
};

// The defaults make a header that is accepted with 8 bits and 1 plane, so a row spells out just
// what it varies. Arguments can be left off only from the right, which is why the manufacturer row
// repeats the version and encoding.
PcxLayout Layout(uint8_t bits, uint8_t planes, uint8_t version = PCX_VERSION_3_0, uint8_t encoding = PCX_ENCODING_RLE,
                 uint8_t manufacturer = PCX_MANUFACTURER) {
  PcxLayout s;
  s.bits = bits;
  s.planes = planes;
  s.version = version;
  s.encoding = encoding;
  s.manufacturer = manufacturer;
  return s;
}

class Headers : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(Headers, AcceptedCombinationsOnly) {
  const HeaderCase c = GetParam();
  ScratchDir dir;
  qortest::WriteFileBytes(dir / "h.pcx", PcxFile(c.layout));
  Doc doc;
  EXPECT_EQ(c.result, doc.Open(dir / "h.pcx", FORMAT_PCX, IO_READ));
  // A refused header must also leave the document without pages, not just return an error.
  EXPECT_EQ(c.result == 0 ? 1 : 0, doc.PageCount());
}

// Accepted are 1, 2, 4 or 8 bits with one plane, and 8 bits with three. Bits and planes are judged
// as a pair, not by their product: 4 bits in 2 planes also make 8 bits a pixel, yet are refused.
// The version does not decide, as even 99 opens.
INSTANTIATE_TEST_SUITE_P(Cases, Headers,
                         ::testing::Values(HeaderCase{"bits1", Layout(1, 1), 0}, HeaderCase{"bits2", Layout(2, 1), 0},
                                           HeaderCase{"bits4", Layout(4, 1), 0}, HeaderCase{"bits8", Layout(8, 1), 0},
                                           HeaderCase{"bits8_planes3", Layout(8, 3), 0},
                                           HeaderCase{"version0", Layout(8, 1, 0), 0},
                                           HeaderCase{"version2", Layout(8, 1, 2), 0},
                                           HeaderCase{"version99", Layout(8, 1, 99), 0},
                                           HeaderCase{"encoding0", Layout(8, 1, 5, 0), QOR_E_NOT_PCX},
                                           HeaderCase{"encoding2", Layout(8, 1, 5, 2), QOR_E_NOT_PCX},
                                           HeaderCase{"manufacturer11", Layout(8, 1, 5, 1, 11), QOR_E_NOT_PCX},
                                           HeaderCase{"bits4_planes2", Layout(4, 2), QOR_E_NOT_PCX},
                                           HeaderCase{"bits4_planes3", Layout(4, 3), QOR_E_NOT_PCX},
                                           HeaderCase{"bits1_planes4", Layout(1, 4), QOR_E_NOT_PCX},
                                           HeaderCase{"bits8_planes2", Layout(8, 2), QOR_E_NOT_PCX},
                                           HeaderCase{"bits24", Layout(24, 1), QOR_E_NOT_PCX}),
                         [](const ::testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

TEST_F(Document, ShortFilesAreShortReads) {
  // Both sizes are too short for the first 32-bit word, where a DCX has its magic.
  for (size_t size : {size_t{0}, size_t{3}}) {
    qortest::WriteFileBytes(dir / "s.pcx", Bytes(size, 10));
    Doc doc;
    EXPECT_EQ(QOR_E_SHORT_READ, doc.Open(dir / "s.pcx", FORMAT_PCX, IO_READ)) << size;
    EXPECT_EQ(QOR_E_SHORT_READ, doc.Error());
  }
  // 4 to 127 bytes: the header cannot be read.
  qortest::WriteFileBytes(dir / "s.pcx", Bytes(100, 10));
  Doc doc;
  EXPECT_EQ(QOR_E_NOT_PCX, doc.Open(dir / "s.pcx", FORMAT_PCX, IO_READ));
}

TEST_F(Document, NewDcxHasAnEmptyDirectoryBlock) {
  Doc doc;
  ASSERT_EQ(0, doc.Open(dir / "new.dcx", FORMAT_DCX, DOC_CREATE | IO_READWRITE));
  EXPECT_EQ(0, doc.PageCount());
  // The file is read before the close, so the directory block must already be on disk once the
  // open returns. Its size is 4 bytes of magic and 1024 entries of 4 bytes, 4100 in all.
  Bytes file = qortest::ReadFileBytes(dir / "new.dcx");
  ASSERT_EQ(size_t{DCX_DIRECTORY_BYTES}, file.size());
  EXPECT_EQ(DCX_MAGIC, GetLE32(file, 0));
  EXPECT_TRUE(Directory(file).empty());
}

// Limits that would make a directory block beyond what the driver writes
// are refused before anything is created.
TEST_F(Document, NewDcxWithAnImpossibleLimitIsRefused) {
  // The refused limits come before 16383 because all rounds share one path: a file left by an
  // accepted limit could make the check for a missing file fail in a later round.
  for (TagValue limit : {TagValue{0}, TagValue{-1}, TagValue{DCX_MAX_PAGES + 1}, TagValue{16383}}) {
    Doc doc;
    // The limit goes into the tags before the open, since it fixes the size of the block that the
    // open writes.
    qortest::SetLong(doc.tags(), TAG_MAX_PAGES, limit);
    int32_t expected = limit >= 1 && limit <= DCX_MAX_PAGES ? 0 : QOR_E_LIMIT;
    EXPECT_EQ(expected, doc.Open(dir / "limit.dcx", FORMAT_DCX, DOC_CREATE | IO_READWRITE)) << limit;
    EXPECT_EQ(expected == 0, std::filesystem::exists(dir / "limit.dcx")) << limit;
    if (expected == 0) {
      // The added one is the magic word: a limit of 16383 gives 16384 words, or 65536 bytes.
      EXPECT_EQ(static_cast<uintmax_t>(limit + 1) * DCX_ENTRY_BYTES, std::filesystem::file_size(dir / "limit.dcx"));
    }
  }
}

TEST_F(Document, DcxFirstEntryMustBeAPageOffset) {
  // 0 is the end mark, so the directory would list no page; 8 points into the block's zero fill;
  // -4 is stored as 0xFFFFFFFC, negative when read as signed; 11 is not a multiple of four.
  for (int32_t first : {0, 8, -4, 11}) {
    Bytes file(DCX_DIRECTORY_BYTES, 0);
    qortest::PutLE32(file, 0, DCX_MAGIC);
    qortest::PutLE32(file, 4, static_cast<uint32_t>(first));
    qortest::WriteFileBytes(dir / "bad.dcx", file);
    Doc doc;
    EXPECT_EQ(QOR_E_NOT_PCX, doc.Open(dir / "bad.dcx", FORMAT_DCX, IO_READ)) << first;
  }
}

TEST_F(Document, DcxDirectoryAndLimitComeFromTheFile) {
  std::vector<Bytes> pages(3, PcxFile(PcxLayout{}));
  qortest::WriteFileBytes(dir / "three.dcx", DcxFile(pages));
  Doc doc;
  // The open asks for FORMAT_PCX on purpose: the file's contents must win, as the format tag below
  // shows.
  ASSERT_EQ(0, doc.Open(dir / "three.dcx", FORMAT_PCX, IO_READ));
  EXPECT_EQ(3, doc.PageCount());
  EXPECT_EQ(FORMAT_DCX, qortest::GetLong(doc.tags(), TAG_FILE_FORMAT));
  EXPECT_EQ(DCX_DIRECTORY_ENTRIES, qortest::GetLong(doc.tags(), TAG_MAX_PAGES));
  const int32_t page = static_cast<int32_t>(pages[0].size());
  const int32_t first = DCX_DIRECTORY_BYTES;
  // Index 0 of the list is a filler 0, so page n stands at index n. The pages are equally long and
  // lie one behind the other, so each offset is one page length above the last.
  EXPECT_EQ((std::vector<int32_t>{0, first, first + page, first + 2 * page}), qortest::DirectoryEntries(doc));
  int32_t flag = 0;
  // Page 7 is beyond the three pages, yet the call returns the page count rather than an error and
  // sets the flag to 1. The flag pointer may be null.
  EXPECT_EQ(3, T().DocPageCheck(doc, 7, &flag));
  EXPECT_EQ(1, flag);
  EXPECT_EQ(3, T().DocPageCheck(doc, 7, nullptr));
}

// A directory with as many pages as slots has no zero word: it ends where
// the first page begins, and the limit is the slots it has.
TEST_F(Document, FullShortDirectoryEndsAtTheFirstPage) {
  std::vector<Bytes> pages(3, PcxFile(PcxLayout{}));
  // With 3 slots the directory takes 4 + 3 * 4 = 16 bytes, so the first page begins at byte 16,
  // right where a zero word would otherwise stand.
  qortest::WriteFileBytes(dir / "full.dcx", DcxFile(pages, 3));
  Doc doc;
  ASSERT_EQ(0, doc.Open(dir / "full.dcx", FORMAT_DCX, DOC_CREATE | IO_READWRITE));
  EXPECT_EQ(3, doc.PageCount());
  EXPECT_EQ(3, qortest::GetLong(doc.tags(), TAG_MAX_PAGES));
  // No room for another page: refused and the file is untouched.
  const Bytes before = qortest::ReadFileBytes(dir / "full.dcx");
  EXPECT_EQ(QOR_E_LIMIT, qortest::WritePage(doc, 4, PAGE_OPEN_NEW, qortest::PageShape{}, Bytes(2, 0)));
  // The close comes before the file is read back, so anything it wrote after the refused page
  // would show in the comparison.
  doc.Close();
  EXPECT_EQ(before, qortest::ReadFileBytes(dir / "full.dcx"));
}

TEST_F(Document, DeleteRemovesEntriesUntilClose) {
  std::vector<Bytes> pages(3, PcxFile(PcxLayout{}));
  const Bytes file = DcxFile(pages);
  qortest::WriteFileBytes(dir / "d.dcx", file);
  Doc doc;
  ASSERT_EQ(0, doc.Open(dir / "d.dcx", FORMAT_DCX, DOC_CREATE | IO_READWRITE));
  std::vector<int32_t> before = qortest::DirectoryEntries(doc);
  // The range 0 to 3 covers all three pages, but a start below 1 makes the whole call do nothing;
  // it is not clipped to 1. The call still returns 0, so the result does not tell whether anything
  // was deleted.
  EXPECT_EQ(0, T().DocPageDelete(doc, 0, 3));  // index 0 is never a page
  EXPECT_EQ(0, T().DocPageDelete(doc, -2, 1));
  EXPECT_EQ(0, T().DocPageDelete(doc, 4, 9));  // at or beyond the entry count
  EXPECT_EQ(before, qortest::DirectoryEntries(doc));
  // An end beyond the last page is clipped, unlike a bad start: 2 to 99 removes pages 2 and 3.
  EXPECT_EQ(0, T().DocPageDelete(doc, 2, 99));
  EXPECT_EQ(1, doc.PageCount());
  EXPECT_EQ((std::vector<int32_t>{0, before[1]}), qortest::DirectoryEntries(doc));
  // No page was opened for writing: no compaction, no directory rewrite.
  doc.Close();
  EXPECT_EQ(file, qortest::ReadFileBytes(dir / "d.dcx"));
}

// Delete page 1 of three, write a page, close: pages 2 and 3 move down to
// where page 1 began, the new page follows, and the file ends behind it.
TEST_F(Document, CompactionClosesUpThePages) {
  std::vector<Bytes> pages;
  for (int i = 0; i < 3; ++i) {
    PcxLayout s;
    // Widths of 4, 6 and 8 give each page a different header, so the comparisons below would
    // notice pages that were swapped or moved to the wrong place.
    s.width = static_cast<int16_t>(4 + 2 * i);
    pages.push_back(PcxFile(s));
  }
  qortest::WriteFileBytes(dir / "c.dcx", DcxFile(pages));
  Doc doc;
  ASSERT_EQ(0, doc.Open(dir / "c.dcx", FORMAT_DCX, DOC_CREATE | IO_READWRITE));
  ASSERT_EQ(0, T().DocPageDelete(doc, 1, 1));
  const Bytes coded = {0xC2, 0xFF, 0xC2, 0x00};
  // Two pages are left, so page number 9 is beyond the end and the new page becomes page 3. The
  // write is also needed for the compaction: a deletion alone leaves the file as it was.
  ASSERT_EQ(0, qortest::WritePage(doc, 9, PAGE_OPEN_NEW, qortest::PageShape{}, coded));
  doc.Close();

  Bytes file = qortest::ReadFileBytes(dir / "c.dcx");
  std::vector<uint32_t> dir3 = Directory(file);
  ASSERT_EQ(3u, dir3.size());
  EXPECT_EQ(4100u, dir3[0]);
  EXPECT_EQ(4100u + pages[1].size(), dir3[1]);
  EXPECT_EQ(4100u + pages[1].size() + pages[2].size(), dir3[2]);
  // Behind the last offset come 128 header bytes and the 4 coded bytes, then the end. Anything
  // left of the old, longer layout would make the file larger.
  EXPECT_EQ(dir3[2] + 128 + coded.size(), file.size());
  EXPECT_EQ(pages[1], Bytes(file.begin() + dir3[0], file.begin() + dir3[1]));
  EXPECT_EQ(pages[2], Bytes(file.begin() + dir3[1], file.begin() + dir3[2]));
  EXPECT_EQ(coded, Bytes(file.begin() + dir3[2] + 128, file.end()));

  // The last page's data runs to the file's end, so reading it through a new document also shows
  // that no stray bytes follow it.
  Doc again;
  ASSERT_EQ(0, again.Open(dir / "c.dcx", FORMAT_DCX, IO_READ));
  ASSERT_EQ(3, again.PageCount());
  Bytes data;
  ASSERT_EQ(0, qortest::ReadPageData(again, 3, &data));
  EXPECT_EQ(coded, data);
}

TEST_F(Document, NewDcxFirstPageFollowsTheDirectory) {
  Doc doc;
  ASSERT_EQ(0, doc.Open(dir / "p.dcx", FORMAT_DCX, DOC_CREATE | IO_READWRITE));
  ASSERT_EQ(0, qortest::WritePage(doc, 1, PAGE_OPEN_NEW, qortest::PageShape{}, Bytes(4, 0x11)));
  doc.Close();
  Bytes file = qortest::ReadFileBytes(dir / "p.dcx");
  EXPECT_EQ((std::vector<uint32_t>{DCX_DIRECTORY_BYTES}), Directory(file));
  EXPECT_EQ(PCX_MANUFACTURER, file[DCX_DIRECTORY_BYTES]);
  // That is 4100 + 128 + 4 = 4232 bytes: nothing lies between the directory, the header and the
  // data, or behind them.
  EXPECT_EQ(size_t{DCX_DIRECTORY_BYTES} + PCX_HEADER_BYTES + 4, file.size());
}

// A DCX made with a larger limit keeps all its pages when reopened and
// written to.
TEST_F(Document, LargerLimitSurvivesReopening) {
  {
    // The inner scope ends this document, and so closes the file, before the second one opens it.
    Doc doc;
    qortest::SetLong(doc.tags(), TAG_MAX_PAGES, 2000);
    ASSERT_EQ(0, doc.Open(dir / "big.dcx", FORMAT_DCX, DOC_CREATE | IO_READWRITE));
    for (int i = 1; i <= 3; ++i)
      ASSERT_EQ(0, qortest::WritePage(doc, i, PAGE_OPEN_NEW, qortest::PageShape{}, Bytes(2, 1)));
  }
  Doc doc;
  ASSERT_EQ(0, doc.Open(dir / "big.dcx", FORMAT_DCX, DOC_CREATE | IO_READWRITE));
  EXPECT_EQ(3, doc.PageCount());
  // The second document was not given a limit; it comes from where the first page begins: 8004 / 4
  // words, less the magic, is 2000.
  EXPECT_EQ(2000, qortest::GetLong(doc.tags(), TAG_MAX_PAGES));
  // A written page is what makes the close rewrite the directory. Without it the file would stay
  // as it was, and the check of the first offset would say nothing about the rewrite.
  ASSERT_EQ(0, qortest::WritePage(doc, 4, PAGE_OPEN_NEW, qortest::PageShape{}, Bytes(2, 1)));
  doc.Close();
  Bytes file = qortest::ReadFileBytes(dir / "big.dcx");
  std::vector<uint32_t> offsets = Directory(file);
  ASSERT_EQ(4u, offsets.size());
  EXPECT_EQ(8004u, offsets[0]);
}

// Compaction never drops a page: a directory that lists one page twice
// leaves every page where it is.
TEST_F(Document, DuplicateEntriesAreNotCompacted) {
  std::vector<Bytes> pages(2, PcxFile(PcxLayout{}));
  Bytes file = DcxFile(pages);
  // Byte 12 is the third slot, 4 + 2 * 4. The slot after it is still zero, so the directory now
  // lists three pages over two stored ones.
  qortest::PutLE32(file, 12, GetLE32(file, 4));  // page 3 = page 1
  qortest::WriteFileBytes(dir / "dup.dcx", file);
  Doc doc;
  ASSERT_EQ(0, doc.Open(dir / "dup.dcx", FORMAT_DCX, DOC_CREATE | IO_READWRITE));
  ASSERT_EQ(3, doc.PageCount());
  // The deletion leaves a gap between the pages and the write below calls for compaction, so the
  // repeated entry is what keeps the pages in place.
  ASSERT_EQ(0, T().DocPageDelete(doc, 2, 2));
  ASSERT_EQ(0, qortest::WritePage(doc, 3, PAGE_OPEN_NEW, qortest::PageShape{}, Bytes(2, 1)));
  doc.Close();
  Bytes after = qortest::ReadFileBytes(dir / "dup.dcx");
  // The directory is left out because its entries do change, and the comparison stops at the old
  // file size because the new page may lie behind it.
  EXPECT_EQ(Bytes(file.begin() + DCX_DIRECTORY_BYTES, file.end()),
            Bytes(after.begin() + DCX_DIRECTORY_BYTES, after.begin() + file.size()));
}

// Every failing I/O call during an open gives an error, or (for a seek whose
// result the open does not need) the right document; never a crash.
TEST_F(Document, EveryFailingCallOfAnOpenIsReported) {
  std::vector<Bytes> pages(2, PcxFile(PcxLayout{}));
  qortest::FakeIO& fake = qortest::FakeIO::Get();
  // Round n lets call n fail, until an open makes fewer than n calls. If an open needs 10 calls,
  // rounds 1 to 10 each hit one of them, and round 11 runs without a failure and ends the loop.
  for (int n = 1;; ++n) {
    // This bound ends the test if the number of calls keeps growing with n, which would otherwise
    // loop forever.
    ASSERT_LT(n, 200);
    fake.Reset(4);
    fake.files["f.dcx"].data = DcxFile(pages);
    fake.FailCall(n, QOR_E_READ);
    Doc doc;
    T().SetIOFns(doc, &fake.table);
    qortest::SetName(doc.tags(), "f.dcx");
    qortest::SetLong(doc.tags(), TAG_OPEN_MODE, 0);
    int32_t r = T().DocOpen(doc);
    // The call chosen to fail was not reached, so this open ran undisturbed and must succeed with
    // both pages.
    if (static_cast<int>(fake.log.size()) < n) {
      ASSERT_EQ(0, r);
      EXPECT_EQ(2, doc.PageCount());
      break;
    }
    const std::string call = fake.log[static_cast<size_t>(n) - 1];
    // An open may succeed in spite of the failure if the call was a seek, and then the page count
    // must still be right. A failed call of another kind that went unnoticed is caught here by its
    // name in the log.
    if (r == 0) {
      EXPECT_EQ("seek", call) << "call " << n;
      EXPECT_EQ(2, doc.PageCount()) << "call " << n;
    } else {
      EXPECT_LT(r, 0) << "call " << n << " (" << call << ")";
      EXPECT_EQ(r, doc.Error());
    }
  }
}

}  // namespace
