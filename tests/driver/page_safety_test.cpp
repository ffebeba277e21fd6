// What a host finds after it gives up on a page, reads between writes, has
// a write refused, or writes the kinds whose palettes are easy to get wrong:
// every page it did not ask to change reads back as before.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>

#include "qorpcx/qorpcx.h"
#include "tests/support/driver_host.h"
#include "tests/support/pcx_files.h"

namespace {

using qortest::Bytes;
using qortest::DcxFile;
using qortest::Doc;
using qortest::GetLong;
using qortest::PcxFile;
using qortest::PcxLayout;
using qortest::ScratchDir;
using qortest::SetLong;
using qortest::T;

// Three distinct pages: 8-bit palette pages whose data and palettes differ.
std::vector<Bytes> ThreePages() {
  std::vector<Bytes> pages;
  for (int p = 0; p < 3; ++p) {
    Bytes page = qortest::PcxHeaderBytes(PcxLayout{});
    for (int i = 0; i < 300 + 100 * p; ++i) page.push_back(static_cast<uint8_t>((i * 7 + p * 29) % 191));
    for (int i = 0; i < 768; ++i) page.push_back(static_cast<uint8_t>(i + p));
    pages.push_back(page);
  }
  return pages;
}

void ShapePage(TagList tags, int32_t width, int32_t length, int32_t bits = 1, int32_t photometric = 1) {
  SetLong(tags, TIFF_IMAGE_WIDTH, width);
  SetLong(tags, TIFF_IMAGE_LENGTH, length);
  SetLong(tags, TIFF_BITS_PER_SAMPLE, bits);
  SetLong(tags, TIFF_PHOTOMETRIC, photometric);
}

// Every page of the document at `path` as its coded data; empty when the
// document does not open.
std::vector<Bytes> PagesOf(const std::filesystem::path& path) {
  Doc doc;
  std::vector<Bytes> pages;
  if (doc.Open(path, FORMAT_DCX, IO_READ) != 0) return pages;
  for (int32_t i = 1; i <= doc.PageCount(); ++i) {
    Bytes data;
    EXPECT_EQ(0, qortest::ReadPageData(doc, i, &data)) << "page " << i;
    pages.push_back(data);
  }
  return pages;
}

Bytes DataOf(const Bytes& page) { return Bytes(page.begin() + 128, page.end()); }

// What the host does with the page before it gives up on it.
enum class GiveUp { kNoWrite, kTagsOnly, kRefusedWrite, kFailedRetry };

struct AbandonCase {
  const char* name;
  int32_t number;
  uint32_t mode;
  GiveUp how;
};

class AbandonedPages : public ::testing::TestWithParam<AbandonCase> {};

// A page given up before any write was taken leaves the document as it was,
// byte for byte, and the close says why when a write was refused.
TEST_P(AbandonedPages, LeaveTheDocumentAsItWas) {
  const AbandonCase c = GetParam();
  ScratchDir dir;
  const std::vector<Bytes> pages = ThreePages();
  const Bytes before = DcxFile(pages);
  qortest::WriteFileBytes(dir / "d.dcx", before);
  Doc doc;
  ASSERT_EQ(0, doc.Open(dir / "d.dcx", FORMAT_DCX, DOC_CREATE | IO_READWRITE));
  PcxPage* page = nullptr;
  ASSERT_EQ(0, T().PageOpen(doc, &page, c.number, c.mode));
  int32_t expected = 0;
  if (c.how != GiveUp::kNoWrite) ShapePage(T().PageTags(page), 64, 3);
  if (c.how == GiveUp::kRefusedWrite || c.how == GiveUp::kFailedRetry) {
    SetLong(T().PageTags(page), TIFF_IMAGE_WIDTH, 40000);
    uint8_t line[2] = {0xC1, 0};
    EXPECT_EQ(-1, T().PageWrite(page, line, 2));
    EXPECT_EQ(-1, T().PageWrite(page, line, 2));
    expected = QOR_E_X_RANGE;
  }
  EXPECT_EQ(expected, T().PageClose(page));
  if (expected != 0) {
    EXPECT_EQ(expected, doc.Error());
  }
  EXPECT_EQ(3, doc.PageCount());
  EXPECT_EQ(0, doc.Close());
  EXPECT_EQ(before, qortest::ReadFileBytes(dir / "d.dcx"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AbandonedPages,
    ::testing::Values(AbandonCase{"inserted_first", 1, 1, GiveUp::kNoWrite},
                      AbandonCase{"inserted_middle", 2, 1, GiveUp::kNoWrite},
                      AbandonCase{"appended", 9, 1, GiveUp::kTagsOnly},
                      AbandonCase{"replaced_first", 1, 2, GiveUp::kNoWrite},
                      AbandonCase{"replaced_last", 3, 2, GiveUp::kTagsOnly},
                      AbandonCase{"replaced_refused", 2, 2, GiveUp::kRefusedWrite},
                      AbandonCase{"inserted_refused", 2, 1, GiveUp::kFailedRetry},
                      AbandonCase{"no_entry_mode", 1, 3, GiveUp::kTagsOnly}),
    [](const ::testing::TestParamInfo<AbandonCase>& info) { return std::string(info.param.name); });

// A document the open created and whose only page was given up is removed,
// as one closed without pages is.
TEST(AbandonedPagesOfNewDocuments, LeaveNoFile) {
  for (int32_t format : {FORMAT_PCX, FORMAT_DCX}) {
    ScratchDir dir;
    Doc doc;
    ASSERT_EQ(0, doc.Open(dir / "new", format, DOC_CREATE | IO_READWRITE));
    PcxPage* page = nullptr;
    ASSERT_EQ(0, T().PageOpen(doc, &page, 1, PAGE_OPEN_NEW));
    ShapePage(T().PageTags(page), 64, 3, 8, 1);
    EXPECT_EQ(0, T().PageClose(page));
    EXPECT_EQ(0, doc.PageCount());
    doc.Close();
    EXPECT_FALSE(std::filesystem::exists(dir / "new")) << format;
  }
}

// Bits and planes that no reader takes are refused at the first write, and
// at the close when the tags changed to them after it.
TEST(RefusedWrites, KindsNoReaderTakes) {
  struct Case {
    int32_t bits, samples;
    bool atClose;
  };
  for (const Case& c : {Case{16, 1, false}, Case{3, 1, false}, Case{1, 3, false}, Case{8, 2, false},
                        Case{-32767, 1, false}, Case{264, 1, false}, Case{9, 1, true}}) {
    ScratchDir dir;
    const Bytes before = DcxFile(ThreePages());
    qortest::WriteFileBytes(dir / "d.dcx", before);
    Doc doc;
    ASSERT_EQ(0, doc.Open(dir / "d.dcx", FORMAT_DCX, DOC_CREATE | IO_READWRITE));
    PcxPage* page = nullptr;
    ASSERT_EQ(0, T().PageOpen(doc, &page, 2, PAGE_OPEN_REPLACE));
    ShapePage(T().PageTags(page), 16, 2, c.atClose ? 1 : c.bits);
    SetLong(T().PageTags(page), TIFF_SAMPLES_PER_PIXEL, c.samples);
    const uint8_t data[4] = {1, 2, 3, 4};
    if (c.atClose) {
      ASSERT_EQ(4, T().PageWrite(page, data, 4));
      SetLong(T().PageTags(page), TIFF_BITS_PER_SAMPLE, c.bits);
    } else {
      EXPECT_EQ(-1, T().PageWrite(page, data, 4)) << c.bits << "x" << c.samples;
    }
    EXPECT_EQ(QOR_E_NOT_PCX, T().PageClose(page)) << c.bits << "x" << c.samples;
    doc.Close();
    EXPECT_EQ(before, qortest::ReadFileBytes(dir / "d.dcx")) << c.bits << "x" << c.samples;
  }
}

// A DCX made for one page reopens and takes its page back.
TEST(PagesBeingWritten, DcxOfOnePageReopens) {
  ScratchDir dir;
  Doc doc;
  SetLong(doc.tags(), TAG_MAX_PAGES, 1);
  ASSERT_EQ(0, doc.Open(dir / "one.dcx", FORMAT_DCX, DOC_CREATE | IO_READWRITE));
  ASSERT_EQ(0, qortest::WritePage(doc, 1, PAGE_OPEN_NEW, qortest::PageShape{}, Bytes(6, 0x44)));
  doc.Close();
  std::vector<Bytes> after = PagesOf(dir / "one.dcx");
  ASSERT_EQ(1u, after.size());
  EXPECT_EQ(Bytes(6, 0x44), after[0]);
}

// Deleted pages that a written page's directory no longer lists leave the
// file at the close, whatever page was opened last.
TEST(PagesBeingWritten, DeletionsOnDiskAreCompactedAfterALaterRead) {
  ScratchDir dir;
  const std::vector<Bytes> pages = ThreePages();
  qortest::WriteFileBytes(dir / "d.dcx", DcxFile(pages));
  Doc doc;
  ASSERT_EQ(0, doc.Open(dir / "d.dcx", FORMAT_DCX, DOC_CREATE | IO_READWRITE));
  ASSERT_EQ(0, T().DocPageDelete(doc, 2, 2));
  ASSERT_EQ(0, qortest::WritePage(doc, 9, PAGE_OPEN_NEW, qortest::PageShape{}, Bytes(6, 0x55)));
  Bytes data;
  ASSERT_EQ(0, qortest::ReadPageData(doc, 1, &data));
  doc.Close();
  std::vector<Bytes> after = PagesOf(dir / "d.dcx");
  ASSERT_EQ(3u, after.size());
  EXPECT_EQ(DataOf(pages[0]), after[0]);
  EXPECT_EQ(DataOf(pages[2]), after[1]);
  EXPECT_EQ(Bytes(6, 0x55), after[2]);
}

// A rewritten PCX page that gets no data keeps the old image.
TEST(AbandonedPagesOfNewDocuments, PcxWithoutDataIsUnchanged) {
  ScratchDir dir;
  PcxLayout s;
  s.bits = 1;
  const Bytes before = PcxFile(s);
  qortest::WriteFileBytes(dir / "p.pcx", before);
  for (uint32_t mode : {1u, 2u}) {
    Doc doc;
    ASSERT_EQ(0, doc.Open(dir / "p.pcx", FORMAT_PCX, DOC_CREATE | IO_READWRITE));
    PcxPage* page = nullptr;
    ASSERT_EQ(0, T().PageOpen(doc, &page, 1, mode));
    ShapePage(T().PageTags(page), 64, 3, 8, 1);
    EXPECT_EQ(0, T().PageClose(page));
    EXPECT_EQ(1, doc.PageCount());
    doc.Close();
    EXPECT_EQ(before, qortest::ReadFileBytes(dir / "p.pcx")) << mode;
  }
}

// A write refused for its window may be tried again with mended tags; the
// page is then written as usual.
TEST(RefusedWrites, CanBeRetriedWithMendedTags) {
  ScratchDir dir;
  Doc doc;
  ASSERT_EQ(0, doc.Open(dir / "r.dcx", FORMAT_DCX, DOC_CREATE | IO_READWRITE));
  PcxPage* page = nullptr;
  ASSERT_EQ(0, T().PageOpen(doc, &page, 1, PAGE_OPEN_NEW));
  ShapePage(T().PageTags(page), 40000, 10);
  const uint8_t data[4] = {1, 2, 3, 4};
  EXPECT_EQ(-1, T().PageWrite(page, data, 4));
  EXPECT_EQ(QOR_E_X_RANGE, doc.Error());
  SetLong(T().PageTags(page), TIFF_IMAGE_WIDTH, 16);
  EXPECT_EQ(4, T().PageWrite(page, data, 4));
  EXPECT_EQ(0, T().PageClose(page));
  doc.Close();
  std::vector<Bytes> pages = PagesOf(dir / "r.dcx");
  ASSERT_EQ(1u, pages.size());
  EXPECT_EQ(Bytes(data, data + 4), pages[0]);
}

// Reads of another page, and the open of another page, between two writes
// of a new page change neither page.
TEST(ReadsBetweenWrites, EachPageKeepsItsOwnPositionAndHeader) {
  ScratchDir dir;
  const std::vector<Bytes> pages = ThreePages();
  qortest::WriteFileBytes(dir / "d.dcx", DcxFile(pages));
  Doc doc;
  ASSERT_EQ(0, doc.Open(dir / "d.dcx", FORMAT_DCX, DOC_CREATE | IO_READWRITE));
  PcxPage* reader = nullptr;
  ASSERT_EQ(0, T().PageOpen(doc, &reader, 1, PAGE_OPEN_READ));
  PcxPage* writer = nullptr;
  ASSERT_EQ(0, T().PageOpen(doc, &writer, 4, PAGE_OPEN_NEW));
  ShapePage(T().PageTags(writer), 40, 5, 1, 1);
  Bytes written, read;
  uint8_t buffer[100];
  for (int round = 0; round < 5; ++round) {
    Bytes chunk(37, static_cast<uint8_t>(0x10 + round));
    ASSERT_EQ(37, T().PageWrite(writer, chunk.data(), 37));
    written.insert(written.end(), chunk.begin(), chunk.end());
    int32_t n = T().PageRead(reader, buffer, 100);
    ASSERT_GT(n, 0);
    read.insert(read.end(), buffer, buffer + n);
    // Opening a page for reading loads its header, which must not become
    // the written page's.
    PcxPage* other = nullptr;
    ASSERT_EQ(0, T().PageOpen(doc, &other, 2, PAGE_OPEN_READ));
    ASSERT_EQ(0, T().PageClose(other));
  }
  EXPECT_EQ(0, T().PageClose(writer));
  EXPECT_EQ(Bytes(pages[0].begin() + 128, pages[0].begin() + 128 + static_cast<long>(read.size())), read);
  EXPECT_EQ(0, T().PageClose(reader));
  doc.Close();

  std::vector<Bytes> after = PagesOf(dir / "d.dcx");
  ASSERT_EQ(4u, after.size());
  for (int p = 0; p < 3; ++p) EXPECT_EQ(DataOf(pages[p]), after[p]) << p;
  EXPECT_EQ(written, after[3]);
  Doc again;
  ASSERT_EQ(0, again.Open(dir / "d.dcx", FORMAT_DCX, IO_READ));
  ASSERT_EQ(0, T().PageOpen(again, &reader, 4, PAGE_OPEN_READ));
  EXPECT_EQ(40, GetLong(T().PageTags(reader), TIFF_IMAGE_WIDTH));
  EXPECT_EQ(5, GetLong(T().PageTags(reader), TIFF_IMAGE_LENGTH));
  EXPECT_EQ(1, GetLong(T().PageTags(reader), TIFF_BITS_PER_SAMPLE));
  T().PageClose(reader);
}

// A 1-bit page opened for reading learns where its data ends only at its
// first read: deletions that move the directory's entries, and a page
// written behind the last one in between, leave each page its own bytes.
TEST(ReadsBetweenWrites, OneBitPagesEndWhereTheyDidAtTheirOpen) {
  ScratchDir dir;
  std::vector<Bytes> pages;
  for (int p = 0; p < 3; ++p) {
    PcxLayout layout;
    layout.bits = 1;
    layout.width = 16;
    Bytes page = qortest::PcxHeaderBytes(layout);
    for (int i = 0; i < 40 + 10 * p; ++i) page.push_back(static_cast<uint8_t>(0x40 + (i * 5 + p) % 60));
    pages.push_back(page);
  }
  qortest::WriteFileBytes(dir / "d.dcx", DcxFile(pages));
  Doc doc;
  ASSERT_EQ(0, doc.Open(dir / "d.dcx", FORMAT_DCX, DOC_CREATE | IO_READWRITE));
  PcxPage* second = nullptr;
  PcxPage* last = nullptr;
  ASSERT_EQ(0, T().PageOpen(doc, &second, 2, PAGE_OPEN_READ));
  ASSERT_EQ(0, T().PageOpen(doc, &last, 3, PAGE_OPEN_READ));
  ASSERT_EQ(0, T().DocPageDelete(doc, 1, 1));
  PcxPage* writer = nullptr;
  ASSERT_EQ(0, T().PageOpen(doc, &writer, 3, PAGE_OPEN_NEW));
  ShapePage(T().PageTags(writer), 16, 2);
  const Bytes added(30, 0x55);
  ASSERT_EQ(30, T().PageWrite(writer, added.data(), 30));
  ASSERT_EQ(0, T().PageClose(writer));
  for (auto [page, index] : {std::make_pair(second, 1), std::make_pair(last, 2)}) {
    Bytes read;
    uint8_t buffer[16];
    for (int32_t n; (n = T().PageRead(page, buffer, sizeof buffer)) > 0;) read.insert(read.end(), buffer, buffer + n);
    EXPECT_EQ(DataOf(pages[index]), read) << "page " << index + 1;
    EXPECT_EQ(0, T().PageClose(page));
  }
  doc.Close();
  std::vector<Bytes> after = PagesOf(dir / "d.dcx");
  ASSERT_EQ(3u, after.size());
  EXPECT_EQ(DataOf(pages[1]), after[0]);
  EXPECT_EQ(DataOf(pages[2]), after[1]);
  EXPECT_EQ(added, after[2]);
}

// A page opened for reading takes no data.
TEST(ReadsBetweenWrites, APageOpenedForReadingRefusesWrites) {
  ScratchDir dir;
  const Bytes before = DcxFile(ThreePages());
  qortest::WriteFileBytes(dir / "d.dcx", before);
  Doc doc;
  ASSERT_EQ(0, doc.Open(dir / "d.dcx", FORMAT_DCX, DOC_CREATE | IO_READWRITE));
  PcxPage* page = nullptr;
  ASSERT_EQ(0, T().PageOpen(doc, &page, 2, PAGE_OPEN_READ));
  const uint8_t data[2] = {1, 2};
  EXPECT_EQ(-1, T().PageWrite(page, data, 2));
  EXPECT_EQ(QOR_E_ACCESS, doc.Error());
  EXPECT_EQ(0, T().PageClose(page));
  doc.Close();
  EXPECT_EQ(before, qortest::ReadFileBytes(dir / "d.dcx"));
}

// One page of a document is written at a time; pages deleted while it is
// open keep its place in the directory right.
TEST(PagesBeingWritten, OneAtATimeAndDeletionsAroundThem) {
  ScratchDir dir;
  const std::vector<Bytes> pages = ThreePages();
  qortest::WriteFileBytes(dir / "d.dcx", DcxFile(pages));
  Doc doc;
  ASSERT_EQ(0, doc.Open(dir / "d.dcx", FORMAT_DCX, DOC_CREATE | IO_READWRITE));
  PcxPage* writer = nullptr;
  ASSERT_EQ(0, T().PageOpen(doc, &writer, 3, PAGE_OPEN_NEW));  // between old pages 2 and 3
  PcxPage* second = nullptr;
  EXPECT_EQ(QOR_E_LIMIT, T().PageOpen(doc, &second, 1, PAGE_OPEN_NEW));
  ShapePage(T().PageTags(writer), 16, 2);
  const uint8_t data[4] = {9, 8, 7, 6};
  ASSERT_EQ(4, T().PageWrite(writer, data, 4));
  EXPECT_EQ(0, T().DocPageDelete(doc, 1, 3));  // old pages 1 and 2; the new page stays
  EXPECT_EQ(0, T().PageClose(writer));
  EXPECT_EQ(2, doc.PageCount());
  doc.Close();
  std::vector<Bytes> after = PagesOf(dir / "d.dcx");
  ASSERT_EQ(2u, after.size());
  EXPECT_EQ(Bytes(data, data + 4), after[0]);
  EXPECT_EQ(DataOf(pages[2]), after[1]);
}

// The modes that take no directory entry of their own write over the
// entry of the page they are given; that page's bytes go at the close, so
// that the page before does not take them as its own.
TEST(PagesBeingWritten, ModeWithoutEntryOverAnExistingPage) {
  ScratchDir dir;
  const std::vector<Bytes> pages = ThreePages();
  qortest::WriteFileBytes(dir / "d.dcx", DcxFile(pages));
  Doc doc;
  ASSERT_EQ(0, doc.Open(dir / "d.dcx", FORMAT_DCX, DOC_CREATE | IO_READWRITE));
  const Bytes data(20, 0x33);
  ASSERT_EQ(0, qortest::WritePage(doc, 2, PAGE_OPEN_COMPACT, qortest::PageShape{}, data));
  EXPECT_EQ(3, doc.PageCount());
  doc.Close();
  std::vector<Bytes> after = PagesOf(dir / "d.dcx");
  ASSERT_EQ(3u, after.size());
  EXPECT_EQ(DataOf(pages[0]), after[0]);
  EXPECT_EQ(data, after[1]);
  EXPECT_EQ(DataOf(pages[2]), after[2]);
  EXPECT_EQ(DCX_DIRECTORY_BYTES + pages[0].size() + pages[2].size() + PCX_HEADER_BYTES + data.size(),
            std::filesystem::file_size(dir / "d.dcx"));
}

// Pages of depths without a palette trailer read back their coded data as
// written; an 8-bit page too short to hold a palette opens as gray.
TEST(WrittenPalettes, DepthsWithoutATrailer) {
  for (int32_t bits : {1, 2, 4}) {
    ScratchDir dir;
    Doc doc;
    ASSERT_EQ(0, doc.Open(dir / "g.pcx", FORMAT_PCX, DOC_CREATE | IO_READWRITE));
    qortest::PageShape shape;
    shape.bits = bits;
    const Bytes data = {0x05, 0x0C, 0x07, 0x09};
    ASSERT_EQ(0, qortest::WritePage(doc, 1, PAGE_OPEN_NEW, shape, data));
    doc.Close();
    Doc again;
    ASSERT_EQ(0, again.Open(dir / "g.pcx", FORMAT_PCX, IO_READ));
    Bytes got;
    ASSERT_EQ(0, qortest::ReadPageData(again, 1, &got));
    EXPECT_EQ(data, got) << bits;
  }
}

TEST(WrittenPalettes, EightBitPageTooShortForAPalette) {
  ScratchDir dir;
  Bytes page = qortest::PcxHeaderBytes(PcxLayout{});
  page.insert(page.end(), {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08});
  qortest::WriteFileBytes(dir / "s.dcx", DcxFile({page}, 2));
  qortest::WriteFileBytes(dir / "s.pcx", page);
  for (const char* name : {"s.dcx", "s.pcx"}) {
    Doc doc;
    ASSERT_EQ(0, doc.Open(dir / name, FORMAT_DCX, IO_READ));
    PcxPage* opened = nullptr;
    ASSERT_EQ(0, T().PageOpen(doc, &opened, 1, PAGE_OPEN_READ)) << name;
    uint16_t map[768];
    ASSERT_EQ(0, TagGetValues(TagListFind(T().PageTags(opened), TIFF_COLOR_MAP), 0, TAG_TYPE_SHORT, 768, map));
    EXPECT_EQ(0x0101 * 200, map[200]);
    EXPECT_EQ(0x0101 * 200, map[512 + 200]);
    T().PageClose(opened);
  }
}

// Palette trailers and header palettes that read back as they were written.
TEST(WrittenPalettes, ShortColorMapReadsBackWithBlackBehindIt) {
  ScratchDir dir;
  Doc doc;
  ASSERT_EQ(0, doc.Open(dir / "s.pcx", FORMAT_PCX, DOC_CREATE | IO_READWRITE));
  PcxPage* page = nullptr;
  ASSERT_EQ(0, T().PageOpen(doc, &page, 1, PAGE_OPEN_NEW));
  TagList tags = T().PageTags(page);
  ShapePage(tags, 4, 1, 8, 3);
  Tag map = TagListFind(tags, TIFF_COLOR_MAP);
  ASSERT_EQ(0, TagSetCount(map, 48));
  uint16_t values[48];
  for (int i = 0; i < 48; ++i) values[i] = static_cast<uint16_t>(0x0101 * (i * 5 + 3));
  ASSERT_EQ(0, TagSetValues(map, 0, TAG_TYPE_SHORT, 48, values));
  const uint8_t data[4] = {1, 2, 3, 4};
  ASSERT_EQ(4, T().PageWrite(page, data, 4));
  ASSERT_EQ(0, T().PageClose(page));
  doc.Close();
  EXPECT_EQ(uintmax_t{PCX_HEADER_BYTES} + 4 + PCX_TRAILER_BYTES, std::filesystem::file_size(dir / "s.pcx"));

  Doc again;
  ASSERT_EQ(0, again.Open(dir / "s.pcx", FORMAT_PCX, IO_READ));
  ASSERT_EQ(0, T().PageOpen(again, &page, 1, PAGE_OPEN_READ));
  uint16_t map2[768];
  ASSERT_EQ(0, TagGetValues(TagListFind(T().PageTags(page), TIFF_COLOR_MAP), 0, TAG_TYPE_SHORT, 768, map2));
  for (int i = 0; i < 256; ++i) {
    for (int c = 0; c < 3; ++c) {
      uint16_t expected = i < 16 ? values[c * 16 + i] : 0;
      ASSERT_EQ(expected, map2[c * 256 + i]) << "entry " << i << " channel " << c;
    }
  }
  Bytes got;
  T().PageClose(page);
  ASSERT_EQ(0, qortest::ReadPageData(again, 1, &got));
  EXPECT_EQ(Bytes(data, data + 4), got);
}

TEST(WrittenPalettes, OneBitPagesKeepTheirPhotometric) {
  for (int32_t format : {FORMAT_PCX, FORMAT_DCX}) {
    for (int32_t photometric : {0, 1}) {
      ScratchDir dir;
      Doc doc;
      ASSERT_EQ(0, doc.Open(dir / "b", format, DOC_CREATE | IO_READWRITE));
      qortest::PageShape shape;
      shape.photometric = photometric;
      ASSERT_EQ(0, qortest::WritePage(doc, 1, PAGE_OPEN_NEW, shape, Bytes(2, 0x0F)));
      doc.Close();
      Bytes file = qortest::ReadFileBytes(dir / "b");
      size_t header = format == FORMAT_DCX ? DCX_DIRECTORY_BYTES : 0;
      // Entry 0 white for white-is-zero, black (as ever) otherwise.
      EXPECT_EQ(photometric == 0 ? 255 : 0, file[header + 16]);
      EXPECT_EQ(photometric == 0 ? 0 : 255, file[header + 19]);
      Doc again;
      ASSERT_EQ(0, again.Open(dir / "b", format, IO_READ));
      PcxPage* page = nullptr;
      ASSERT_EQ(0, T().PageOpen(again, &page, 1, PAGE_OPEN_READ));
      EXPECT_EQ(photometric, GetLong(T().PageTags(page), TIFF_PHOTOMETRIC)) << format;
      T().PageClose(page);
    }
  }
}

// Window sizes at the ends of the 32-bit range are stored as their low 16
// bits, as any other.
TEST(ExtremeValues, WindowOfTheLargestMagnitudeAtClose) {
  ScratchDir dir;
  Doc doc;
  ASSERT_EQ(0, doc.Open(dir / "x.dcx", FORMAT_DCX, DOC_CREATE | IO_READWRITE));
  PcxPage* page = nullptr;
  ASSERT_EQ(0, T().PageOpen(doc, &page, 1, PAGE_OPEN_NEW));
  ShapePage(T().PageTags(page), 16, 2);
  const uint8_t data[2] = {1, 2};
  ASSERT_EQ(2, T().PageWrite(page, data, 2));
  SetLong(T().PageTags(page), TIFF_IMAGE_WIDTH, INT32_MIN);
  SetLong(T().PageTags(page), TIFF_IMAGE_LENGTH, INT32_MIN);
  EXPECT_EQ(0, T().PageClose(page));
  doc.Close();
  Bytes file = qortest::ReadFileBytes(dir / "x.dcx");
  EXPECT_EQ(0xFFu, file[DCX_DIRECTORY_BYTES + 8]);  // xMax: low 16 bits of INT32_MIN - 1
  EXPECT_EQ(0xFFu, file[DCX_DIRECTORY_BYTES + 9]);
}

TEST(ExtremeValues, DirectoryEntryNearTheLargestOffset) {
  ScratchDir dir;
  Bytes file = DcxFile(ThreePages());
  qortest::PutLE32(file, 8, 0x7FFFFFF0u);
  qortest::WriteFileBytes(dir / "far.dcx", file);
  Doc doc;
  ASSERT_EQ(0, doc.Open(dir / "far.dcx", FORMAT_DCX, IO_READ));
  PcxPage* page = nullptr;
  EXPECT_EQ(QOR_E_NOT_PCX, T().PageOpen(doc, &page, 2, PAGE_OPEN_READ));
  Bytes data;
  EXPECT_EQ(0, qortest::ReadPageData(doc, 1, &data));
}

}  // namespace
