// Installing and fetching I/O tables, and the name width each table gets.
#include <gtest/gtest.h>

#include <cstring>

#include "qorpcx/qorpcx.h"
#include "tests/support/driver_host.h"
#include "tests/support/fake_io.h"
#include "tests/support/pcx_files.h"

namespace {

using qortest::Doc;
using qortest::FakeIO;
using qortest::T;

// Takes the raw bytes of a whole table, so that a comparison covers the reserved fields and not
// just the functions.
std::string ByteString(const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); }

TEST(IOTable, FreshInstanceHandsOutTheDefaults) {
  Doc doc;
  IOFns wide{};
  IOFns narrow;
  // Filled with a non-zero pattern, so the zeros checked below must have been written by the
  // getter.
  std::memset(&narrow, 0xEE, sizeof(narrow));
  ASSERT_EQ(0, T().GetIOFnsW(doc, &wide));
  ASSERT_EQ(0, T().GetIOFns(doc, &narrow));
  EXPECT_EQ(4, wide.Version);
  EXPECT_EQ(3, narrow.Version);
  EXPECT_EQ(0, narrow.Reserved0);
  // The narrow table has its own name functions and shares the others.
  EXPECT_NE(wide.Create, narrow.Create);
  EXPECT_NE(wide.Delete, narrow.Delete);
  EXPECT_NE(wide.Open, narrow.Open);
  // These four work on a handle and take no name, so one set of functions serves both widths.
  EXPECT_EQ(wide.Close, narrow.Close);
  EXPECT_EQ(wide.Write, narrow.Write);
  EXPECT_EQ(wide.Read, narrow.Read);
  EXPECT_EQ(wide.Seek, narrow.Seek);
  for (uint32_t word : narrow.Reserved) EXPECT_EQ(0u, word);
  for (uint32_t word : wide.Reserved) EXPECT_EQ(0u, word);
}

TEST(IOTable, InstalledTableComesBackByteForByte) {
  for (uint16_t version : {uint16_t{3}, uint16_t{4}}) {
    Doc doc;
    FakeIO::Get().Reset(version);
    IOFns mine = FakeIO::Get().table;
    // The default table has 0 here, so a driver that rebuilt the table from its functions instead
    // of keeping it whole would lose this value.
    mine.Reserved0 = 0x1234;
    ASSERT_EQ(0, T().SetIOFns(doc, &mine));
    IOFns narrow{}, wide{};
    T().GetIOFns(doc, &narrow);
    T().GetIOFnsW(doc, &wide);
    // After an install the narrow getter no longer substitutes defaults:
    // a wide table comes back with Version 4.
    EXPECT_EQ(ByteString(&mine, sizeof(mine)), ByteString(&narrow, sizeof(narrow))) << version;
    EXPECT_EQ(ByteString(&mine, sizeof(mine)), ByteString(&wide, sizeof(wide))) << version;
  }
}

TEST(IOTable, InstallingACopyOfTheDefaultsEndsTheSubstitution) {
  Doc doc;
  IOFns wide{};
  T().GetIOFnsW(doc, &wide);
  // The content is the same as before; the install alone changes what the narrow getter returns.
  // It now gives Version 4 and the wide Open, where a fresh instance gives Version 3 and a narrow
  // Open.
  T().SetIOFnsW(doc, &wide);
  IOFns narrow{};
  T().GetIOFns(doc, &narrow);
  EXPECT_EQ(4, narrow.Version);
  EXPECT_EQ(wide.Open, narrow.Open);
}

struct WidthCase {
  uint16_t version;
  bool wide;
};

class NameWidth : public ::testing::TestWithParam<WidthCase> {};

// Every version but 4 is narrow: the name arrives in the ANSI code page, the
// base exactly as the host stored it.
TEST_P(NameWidth, NameArrivesInTheTablesWidthBaseUnconverted) {
  const WidthCase c = GetParam();
  // The accented letter is what tells the widths apart: a plain ASCII name would look alike after
  // a conversion.
  const WideString name = QOR_WIDE("caf\u00e9.pcx");
  char expected[32] = {};
  WideCharToMultiByte(CP_ACP, 0, name.c_str(), -1, expected, sizeof(expected), nullptr, nullptr);

  FakeIO& fake = FakeIO::Get();
  fake.Reset(c.version);
  // The fake finds its files by a narrow key. For a wide table the accented letter is a question
  // mark in that key; otherwise the key is the converted name itself.
  fake.files[c.wide ? "caf?.pcx" : expected].data = qortest::PcxFile(qortest::PcxLayout{});

  Doc doc;
  ASSERT_EQ(0, T().SetIOFns(doc, &fake.table));
  // Narrow text even when the table is wide. The test compares the pointer and not the characters,
  // so a converted copy would fail although it read the same.
  static const char base[] = "narrow base, never converted";
  qortest::SetWideName(doc.tags(), name);
  qortest::SetLong(doc.tags(), TAG_BASE_LOCATION, reinterpret_cast<TagValue>(base));
  qortest::SetLong(doc.tags(), TAG_OPEN_MODE, 0);
  ASSERT_EQ(0, T().DocOpen(doc));
  EXPECT_EQ(static_cast<const void*>(base), fake.lastBase);
  if (c.wide) {
    EXPECT_EQ(name, fake.lastWideName);
  } else {
    EXPECT_EQ(std::string(expected), fake.lastNarrowName);
  }
  EXPECT_EQ(1, doc.PageCount());
}

// Versions 0 and 5 lie on either side of the known ones and show that wide names need exactly 4,
// not 4 or more.
INSTANTIATE_TEST_SUITE_P(Versions, NameWidth,
                         ::testing::Values(WidthCase{3, false}, WidthCase{4, true}, WidthCase{5, false},
                                           WidthCase{0, false}));

TEST(IOTable, HandleZeroIsAnOpenDocument) {
  FakeIO& fake = FakeIO::Get();
  fake.Reset(3);
  fake.files["zero.pcx"].data = qortest::PcxFile(qortest::PcxLayout{});
  // The fake's open now returns 0, which must count as a valid handle and not as "no file".
  fake.openResult = 0;
  Doc doc;
  T().SetIOFns(doc, &fake.table);
  qortest::SetName(doc.tags(), "zero.pcx");
  qortest::SetLong(doc.tags(), TAG_OPEN_MODE, 0);
  ASSERT_EQ(0, T().DocOpen(doc));
  EXPECT_EQ(1, doc.PageCount());
  // Drops the calls made while opening, so the single entry left must come from DocClose. That
  // close proves the driver remembered handle 0 as open.
  fake.log.clear();
  T().DocClose(doc);
  ASSERT_EQ(1u, fake.log.size());
  EXPECT_EQ("close", fake.log[0]);
}

}  // namespace
