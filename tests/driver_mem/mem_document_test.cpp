// Documents that live only in memory: a host puts one there through the
// driver's own I/O table and opens it by name, or the driver creates one,
// writes its pages, compacts it at close and reads it back.
#include <gtest/gtest.h>

#include <vector>

#include "tests/driver_mem/mem_support.h"

namespace {

using memtest::Bytes;
using memtest::DefaultTable;
using memtest::MemName;
using memtest::Widen;
using qortest::Doc;
using qortest::T;

// Pages of different sizes and contents.
std::vector<Bytes> SomePages() {
  std::vector<Bytes> pages;
  for (int i = 0; i < 3; ++i) {
    pages.push_back(memtest::SmallPcx(static_cast<int16_t>(16 + 16 * i), static_cast<uint8_t>(0x10 + i)));
  }
  return pages;
}

Bytes DataOf(const Bytes& page) { return Bytes(page.begin() + 128, page.end()); }

struct PutCase {
  const char* what;
  int32_t format;
  bool wideName;
};

class HostPutsADocument : public ::testing::TestWithParam<PutCase> {};

TEST_P(HostPutsADocument, AndOpensItByName) {
  const PutCase& c = GetParam();
  const IOFns io = DefaultTable();
  const std::string name = MemName();
  std::vector<Bytes> pages = SomePages();
  if (c.format == FORMAT_PCX) pages.resize(1);
  const Bytes file = c.format == FORMAT_DCX ? qortest::DcxFile(pages) : pages[0];
  ASSERT_EQ(0, memtest::PutFile(io, Widen(name), file));

  Doc doc;
  if (c.wideName) {
    qortest::SetWideName(doc.tags(), Widen(name));
    qortest::SetLong(doc.tags(), TAG_FILE_FORMAT, c.format);
    qortest::SetLong(doc.tags(), TAG_OPEN_MODE, 0);
    ASSERT_EQ(0, T().DocOpen(doc));
  } else {
    ASSERT_EQ(0, memtest::OpenDoc(doc, name, c.format, IO_READ));
  }
  ASSERT_EQ(static_cast<int32_t>(pages.size()), doc.PageCount());
  for (size_t i = 0; i < pages.size(); ++i) {
    Bytes data;
    ASSERT_EQ(0, qortest::ReadPageData(doc, static_cast<int32_t>(i + 1), &data, 3)) << i;
    EXPECT_EQ(DataOf(pages[i]), data) << i;
  }
  EXPECT_EQ(0, doc.Close());
  // Reading leaves the memory file as it was.
  EXPECT_EQ(file, memtest::GetFile(io, Widen(name)));
  EXPECT_EQ(0, memtest::Delete(io, Widen(name)));
}

INSTANTIATE_TEST_SUITE_P(Kinds, HostPutsADocument,
                         ::testing::Values(PutCase{"Pcx", FORMAT_PCX, false}, PutCase{"Dcx", FORMAT_DCX, false},
                                           PutCase{"DcxWideName", FORMAT_DCX, true}),
                         [](const ::testing::TestParamInfo<PutCase>& info) { return info.param.what; });

// A new DCX made in memory: three pages written, the middle one deleted,
// closed (the file is compacted and shrinks), reopened and read back.
TEST(MemDocument, DcxRoundTripInMemory) {
  const IOFns io = DefaultTable();
  const std::string name = MemName(".dcx");
  const std::vector<Bytes> coded = {
      {0x11, 0x22, 0x33, 0x44}, {0xC4, 0x55, 0xC4, 0x66, 0x01, 0x02}, {0xC2, 0xFF, 0xC2, 0x00}};
  int32_t before = 0;
  {
    Doc doc;
    ASSERT_EQ(0, memtest::OpenDoc(doc, name, FORMAT_DCX, DOC_CREATE | IO_READWRITE));
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(0, qortest::WritePage(doc, i + 1, PAGE_OPEN_NEW, qortest::PageShape{}, coded[static_cast<size_t>(i)]))
          << i;
    }
    ASSERT_EQ(3, doc.PageCount());
    ASSERT_EQ(0, T().DocPageDelete(doc, 2, 1));
    // Another handle on the same memory file sees it while the document is
    // open.
    before = memtest::FileSize(io, Widen(name));
    EXPECT_EQ(static_cast<int32_t>(DCX_DIRECTORY_BYTES + 3 * PCX_HEADER_BYTES + coded[0].size() + coded[1].size() +
                                   coded[2].size()),
              before);
    EXPECT_EQ(0, doc.Close());
  }
  const int32_t after = memtest::FileSize(io, Widen(name));
  EXPECT_EQ(before - static_cast<int32_t>(128 + coded[1].size()), after);
  const Bytes file = memtest::GetFile(io, Widen(name));
  ASSERT_EQ(static_cast<size_t>(after), file.size());
  EXPECT_EQ(4100u + 128 + coded[0].size(), qortest::GetLE32(file, 8)) << "second entry moved down";
  EXPECT_EQ(0u, qortest::GetLE32(file, 12));

  Doc again;
  ASSERT_EQ(0, memtest::OpenDoc(again, name, FORMAT_DCX, IO_READ));
  ASSERT_EQ(2, again.PageCount());
  Bytes data;
  ASSERT_EQ(0, qortest::ReadPageData(again, 1, &data));
  EXPECT_EQ(coded[0], data);
  ASSERT_EQ(0, qortest::ReadPageData(again, 2, &data, 1));
  EXPECT_EQ(coded[2], data);
  EXPECT_EQ(0, again.Close());
  EXPECT_EQ(0, memtest::Delete(io, Widen(name)));
}

// A document created in memory and left without pages is deleted at close,
// through the module, like a local file.
TEST(MemDocument, EmptyNewDocumentIsDeletedAtClose) {
  const IOFns io = DefaultTable();
  const std::string name = MemName();
  Doc doc;
  ASSERT_EQ(0, memtest::OpenDoc(doc, name, FORMAT_PCX, DOC_CREATE | IO_READWRITE));
  EXPECT_EQ(0, memtest::FileSize(io, Widen(name)));
  EXPECT_EQ(0, doc.Close());
  EXPECT_EQ(QOR_E_OPEN, memtest::Open(io, Widen(name)));
}

// Opening barred by the open mode stays barred for memory files: a missing
// one is not created.
TEST(MemDocument, MissingFileIsNotCreatedWithoutTheCreateBit) {
  const IOFns io = DefaultTable();
  const std::string name = MemName();
  Doc doc;
  EXPECT_EQ(QOR_E_OPEN, memtest::OpenDoc(doc, name, FORMAT_PCX, IO_READWRITE));
  EXPECT_EQ(QOR_E_OPEN, memtest::Open(io, Widen(name)));
}

}  // namespace
