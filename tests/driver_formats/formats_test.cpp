// The driver's filter list, format enumeration and kind callback against a
// host library recent enough (FileVersion 51.180.0.1): no warning, and each
// query answered as the host library answers it for the driver's table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/qortiffn/qortiffn_test.h"
#include "tests/driver_formats/format_expect.h"

namespace {

using qortest::Arg;
using qortest::KindWords;
using qortest::T;

// Checks what the driver answers about its two formats and five pixel kinds: texts, counts, tag
// words, and the descriptor table it hands to the host. Queries go through the driver's function
// table T(), while a recorder installed for each test catches message boxes; one box shown fails
// the test when the fixture is destroyed. Two tests go below the queries: they make one format
// query first, then fetch the callback and table passed in that last call and examine them
// directly.
class Formats : public ::testing::Test {
 protected:
  Formats() : recorder_(qortest::DriverHandle()) {}
  ~Formats() override { EXPECT_TRUE(recorder_.boxes().empty()) << recorder_.boxes().front().text; }

  qortest::MessageBoxRecorder recorder_;
};

TEST_F(Formats, GetNameGivesTheFilterList) {
  char out[64];
  // The fill value makes unwritten bytes visible. The list takes 44 bytes: 19 + 6 for the first
  // format, 12 + 6 for the second, and one closing zero.
  std::memset(out, 0x55, sizeof out);
  EXPECT_EQ(0, T().GetName(out));
  EXPECT_EQ(0, std::memcmp(out, qortest::kFilterList, 44));
  EXPECT_EQ(0x55, static_cast<unsigned char>(out[44])) << "wrote past the 44 bytes";
}

TEST_F(Formats, CountsPassThroughFromTheHost) {
  uint16_t out = 77;
  // With QORT_COUNT_ALL_KINDS the result is the kinds of both formats together, 4 + 1 = 5, while
  // out receives the number of formats, 2. With a format index the result is that format's own
  // kinds.
  EXPECT_EQ(5, T().GetFormatCount(QORT_COUNT_ALL_KINDS, 0, &out));
  EXPECT_EQ(2, out);
  EXPECT_EQ(4, T().GetFormatCount(0, 0, &out));
  EXPECT_EQ(1, T().GetFormatCount(1, 0, nullptr));
  // The host's own error, unchanged; *out was cleared before asking.
  out = 77;
  EXPECT_EQ(QORT_ERR_INVALID_ARGUMENT, T().GetFormatCount(2, 0, &out));
  EXPECT_EQ(0, out);
}

TEST_F(Formats, NamesAndPatterns) {
  int32_t rc = 0;
  EXPECT_EQ("Paintbrush (*.PCX)", qortest::FormatText(0, QORT_FORMAT_DISPLAY_NAME, &rc));
  EXPECT_EQ(18, rc);
  EXPECT_EQ("*.pcx", qortest::FormatText(0, QORT_FORMAT_PATTERN, &rc));
  EXPECT_EQ("FAX (*.DCX)", qortest::FormatText(1, QORT_FORMAT_DISPLAY_NAME, &rc));
  EXPECT_EQ("*.dcx", qortest::FormatText(1, QORT_FORMAT_PATTERN, &rc));
  // A short buffer gets what fits; the result says how long the text is.
  EXPECT_EQ("Pain", qortest::FormatText(0, QORT_FORMAT_DISPLAY_NAME, &rc, 5));
  // The result stays 18, the length of the full name without its terminator, though a buffer of 5
  // held only four characters and the closing zero.
  EXPECT_EQ(18, rc);
  for (int32_t bad : {2, -1}) {
    qortest::FormatText(bad, QORT_FORMAT_DISPLAY_NAME, &rc);
    EXPECT_EQ(QORT_ERR_INVALID_ARGUMENT, rc) << bad;
  }
  // Neither 4 as the kind of format 0 nor 1 as the kind of format 1 exists: kinds count from 0,
  // and the formats have four and one.
  qortest::FormatText(0, 4, &rc);
  EXPECT_EQ(QORT_ERR_INVALID_ARGUMENT, rc);
  qortest::FormatText(1, 1, &rc);
  EXPECT_EQ(QORT_ERR_INVALID_ARGUMENT, rc);
}

TEST_F(Formats, EveryKindWithItsTags) {
  for (const qortest::KindRow& row : qortest::KindRows()) {
    SCOPED_TRACE(row.name);
    char name[64] = {};
    KindWords words;
    // Filled before each query, so a word the driver fails to write shows up as -7 when the whole
    // array is compared with the row's tags.
    words.fill(-7);
    EXPECT_EQ(static_cast<int32_t>(std::strlen(row.name)),
              T().GetFormatName(row.format, row.kind, Arg(name), sizeof name, Arg(words.data())));
    EXPECT_STREQ(row.name, name);
    EXPECT_EQ(row.tags, words);

    WCHAR wide[64] = {};
    words.fill(-7);
    // The wide query takes its buffer size in characters, hence 64 for WCHAR[64], where the narrow
    // one above is given sizeof in bytes.
    EXPECT_EQ(static_cast<int32_t>(std::strlen(row.name)),
              T().GetFormatNameW(row.format, row.kind, Arg(wide), 64, Arg(words.data())));
    EXPECT_EQ(qortest::Wide(std::string(row.name)), WideString(wide));
    EXPECT_EQ(row.tags, words);
  }
}

TEST_F(Formats, WideDisplayName) {
  WCHAR wide[8];
  std::memset(wide, 0x55, sizeof wide);
  // Room for 8 characters gives 7 and a terminator, "Paintbr"; the result is still the full 18.
  // The last argument 0 asks for no tag words.
  EXPECT_EQ(18, T().GetFormatNameW(0, QORT_FORMAT_DISPLAY_NAME, Arg(wide), 8, 0));
  EXPECT_EQ(WideString(QOR_WIDE("Paintbr")), WideString(wide));
}

// The callback straight, with requests the host's enumeration never makes.
TEST_F(Formats, KindCallbackByRequest) {
  char name[16];
  ASSERT_EQ(6, T().GetFormatName(0, 0, Arg(name), sizeof name, 0));
  const FormatDescriptor* table = nullptr;
  int32_t formats = 0;
  KindCallbackFn callback = QortTestLastFormatCall(&table, &formats);
  ASSERT_NE(nullptr, callback);
  EXPECT_EQ(2, formats);

  struct Request {
    const char* what;
    int32_t format;
    int32_t kind;
    int32_t compression;
    KindWords tags;
  };
  const Request requests[] = {
      {"PCX binary", FORMAT_PCX, 0, COMPRESSION_PCX_RLE, qortest::Tags(7, COMPRESSION_PCX_RLE, 1, 1, 1)},
      {"PCX gray", FORMAT_PCX, 0x07000000, COMPRESSION_PCX_RLE, qortest::Tags(7, COMPRESSION_PCX_RLE, 1, 8, 1)},
      {"PCX palette", FORMAT_PCX, 0x07200000, COMPRESSION_PCX_RLE, qortest::Tags(7, COMPRESSION_PCX_RLE, 1, 8, 3)},
      {"PCX colour", FORMAT_PCX, 0x07300000, COMPRESSION_PCX_RLE, qortest::Tags(8, COMPRESSION_PCX_RLE, 3, 8, 2)},
      {"PCX unknown kind", FORMAT_PCX, 0x07100000, COMPRESSION_PCX_RLE, qortest::Tags(7, COMPRESSION_PCX_RLE, 1, 1, 1)},
      {"DCX colour keeps the template", FORMAT_DCX, 0x07300000, COMPRESSION_PCX_RLE,
       qortest::Tags(7, COMPRESSION_PCX_RLE, 1, 1, 1)},
      {"DCX gray keeps the template", FORMAT_DCX, 0x07000000, COMPRESSION_PCX_RLE,
       qortest::Tags(7, COMPRESSION_PCX_RLE, 1, 1, 1)},
      {"other format", 0x20000 /* no format of the driver's */, 0x07200000, COMPRESSION_PCX_RLE,
       qortest::Tags(7, COMPRESSION_PCX_RLE, 1, 1, 1)},
      {"the request's compression", FORMAT_PCX, 0x07300000, 1, qortest::Tags(8, 1, 3, 8, 2)},
  };
  for (const Request& r : requests) {
    SCOPED_TRACE(r.what);
    uint8_t request[32];
    std::memset(request, 0xEE, sizeof request);
    std::memcpy(request + 16, &r.format, 4);
    std::memcpy(request + 20, &r.kind, 4);
    std::memcpy(request + 24, &r.compression, 4);
    KindWords out;
    out.fill(-7);
    EXPECT_EQ(0, callback(request, 12345, out.data()));
    EXPECT_EQ(r.tags, out);
  }
  KindWords out{};
  EXPECT_LT(callback(nullptr, 0, out.data()), 0);
}

// The records as the host reads them: little-endian words at fixed offsets,
// 2332 bytes each on the 32-bit build.
TEST_F(Formats, DescriptorRecords) {
  char name[16];
  ASSERT_GE(T().GetFormatName(1, 0, Arg(name), sizeof name, 0), 0);
  const FormatDescriptor* table = nullptr;
  ASSERT_NE(nullptr, QortTestLastFormatCall(&table, nullptr));
  ASSERT_NE(nullptr, table);

  struct Record {
    int32_t filterBytes;
    const char* filter;
    int32_t format;
    int32_t fixed3;
    int32_t kinds;
  };
  const Record records[] = {
      {26, "Paintbrush (*.PCX)\0*.pcx\0", FORMAT_PCX, 0, 4},
      {19, "FAX (*.DCX)\0*.dcx\0", FORMAT_DCX, 65, 1},
  };
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const FormatDescriptor& d = table[i];
    const Record& r = records[i];
    EXPECT_EQ(1, d.fixed0);
    EXPECT_EQ(0xFFFF, d.fixed1);
    EXPECT_EQ(r.filterBytes, d.filterBytes);
    EXPECT_EQ(0, std::memcmp(r.filter, d.filter, static_cast<size_t>(r.filterBytes)));
    EXPECT_EQ(r.format, d.format);
    EXPECT_EQ(1, d.fixed2);
    EXPECT_EQ(r.fixed3, d.fixed3);
    EXPECT_EQ(r.kinds, d.kindCount);
    for (int k = 0; k < kMaxKindsPerFormat; ++k) {
      const KindEntry& e = d.kinds[k];
      if (k >= r.kinds) {
        KindEntry zero;
        std::memset(&zero, 0, sizeof zero);
        EXPECT_EQ(0, std::memcmp(&zero, &e, sizeof e)) << "unused entry " << k;
        continue;
      }
      const qortest::KindRow& row = qortest::KindRows()[static_cast<size_t>(i * 4 + k)];
      EXPECT_EQ(k == 0 ? 1 : 0, e.first);
      EXPECT_STREQ(row.name, e.name);
      EXPECT_EQ(1, e.one);
      EXPECT_STREQ("RLE", e.compression);
      EXPECT_EQ(COMPRESSION_PCX_RLE, e.compressionCode);
      for (uint8_t b : e.zero) EXPECT_EQ(0, b);
    }
  }
  const int32_t codes[] = {0, 0x07000000, 0x07200000, 0x07300000};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(codes[k], table[0].kinds[k].code);
  EXPECT_EQ(0, table[1].kinds[0].code);

  if (sizeof(void*) == 4) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(table);
    auto word = [&](size_t at) {
      uint32_t v = 0;
      std::memcpy(&v, bytes + at, 4);
      return v;
    };
    EXPECT_EQ(0xFFFF0001u, word(0));
    EXPECT_EQ(26u, word(4));
    EXPECT_EQ(uint32_t{FORMAT_PCX}, word(12));
    EXPECT_EQ(4u, word(24));
    EXPECT_EQ(0x07300000u, word(28 + 3 * 144 + 8));
    EXPECT_EQ(uint32_t{COMPRESSION_PCX_RLE}, word(28 + 3 * 144 + 20));
    EXPECT_EQ(0xFFFF0001u, word(2332));
    EXPECT_EQ(19u, word(2332 + 4));
    EXPECT_EQ(uint32_t{FORMAT_DCX}, word(2332 + 12));
    EXPECT_EQ(65u, word(2332 + 20));
  }
}

}  // namespace
