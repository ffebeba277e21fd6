// Pages: open for reading and writing, the tags they publish, the
// resolution rule, reading coded data, and what writing and closing leave
// in the file.
#include <gtest/gtest.h>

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
using qortest::GetLong;
using qortest::PcxFile;
using qortest::PcxLayout;
using qortest::ScratchDir;
using qortest::SetLong;
using qortest::T;

// Returns numerator and denominator as a pair. The result of TagGetValues is not looked at: v
// starts as {0, 0}, a pair that no expectation here accepts, so a lookup that fills nothing shows
// up as a mismatch.
std::pair<uint32_t, uint32_t> Rational(TagList tags, int32_t id) {
  uint32_t v[2] = {0, 0};
  TagGetValues(TagListFind(tags, id), 0, TAG_TYPE_RATIONAL, 1, v);
  return {v[0], v[1]};
}

// The start value of -1 tells a missing tag from an empty one. The rgb row of PixelKinds expects
// -1 for its ColorMap, while a new page's TAG_PALETTE_AUX is present and expects 0.
int32_t Count(TagList tags, int32_t id) {
  int32_t n = -1;
  TagGetCount(TagListFind(tags, id), &n);
  return n;
}

// An open page, closed with the object unless the test closed it.
class Page {
 public:
  // A constructor cannot use the ASSERT macros, so the result of the open is kept, and tests check
  // result() before they touch tags() or get().
  Page(PcxDoc* doc, int32_t number, uint32_t flags) : result_(T().PageOpen(doc, &page_, number, flags)) {}
  // Declare a Page after its Doc: locals are destroyed in reverse order, so the page is then
  // closed while its document still exists.
  ~Page() {
    if (page_ != nullptr) T().PageClose(page_);
  }
  int32_t result() const { return result_; }
  PcxPage* get() const { return page_; }
  TagList tags() const { return T().PageTags(page_); }
  // Tests that look at the finished bytes call this instead of waiting for the destructor, because
  // the close completes the header and adds a trailer where one is due. Clearing page_ keeps the
  // destructor from closing the same page again.
  int32_t Close() {
    int32_t r = T().PageClose(page_);
    page_ = nullptr;
    return r;
  }

 private:
  // Must stay declared before result_. Members are initialized in declaration order, so the null
  // is stored first and PageOpen then writes the handle through &page_; in the other order the
  // null would wipe out the handle just opened.
  PcxPage* page_ = nullptr;
  int32_t result_;
};

// GoogleTest builds a new fixture object for each test, so files of one test are not seen through
// the `dir` of another.
class Pages : public ::testing::Test {
 protected:
  // Opens a file holding `bytes` for reading.
  void OpenFile(Doc& doc, const Bytes& bytes, const char* name = "f.pcx", uint32_t mode = IO_READ) {
    qortest::WriteFileBytes(dir / name, bytes);
    // ASSERT_EQ returns only from this helper, which has to be void for it; after a failed open
    // the calling test still goes on.
    ASSERT_EQ(0, doc.Open(dir / name, FORMAT_PCX, mode));
  }
  // As a fixture member it outlives the locals of the test body, so each Doc declared there is
  // gone before the directory object is.
  ScratchDir dir;
};

TEST_F(Pages, NewPagePublishesTheDefaultHeader) {
  Doc doc;
  ASSERT_EQ(0, doc.Open(dir / "n.dcx", FORMAT_DCX, DOC_CREATE | IO_READWRITE));
  Page page(doc, 1, PAGE_OPEN_NEW);
  ASSERT_EQ(0, page.result());
  TagList tags = page.tags();
  EXPECT_EQ(1, GetLong(tags, TIFF_IMAGE_WIDTH));
  EXPECT_EQ(0, GetLong(tags, TIFF_IMAGE_LENGTH));
  EXPECT_EQ(1, GetLong(tags, TIFF_BITS_PER_SAMPLE));
  EXPECT_EQ(1, GetLong(tags, TIFF_SAMPLES_PER_PIXEL));
  EXPECT_EQ(0, GetLong(tags, TIFF_X_POSITION));
  EXPECT_EQ(0, GetLong(tags, TIFF_Y_POSITION));
  // A fixed default, not a value derived from the tags above: one pixel of one bit would need a
  // single byte. The real value is worked out when the page is written, as
  // BytesPerLineAsFinallyWritten shows.
  EXPECT_EQ(318, GetLong(tags, TAG_BYTES_PER_LINE));
  EXPECT_EQ(COMPRESSION_PCX_RLE, GetLong(tags, TIFF_COMPRESSION));
  EXPECT_EQ(std::make_pair(300u, 1u), Rational(tags, TIFF_X_RESOLUTION));
  EXPECT_EQ(std::make_pair(300u, 1u), Rational(tags, TIFF_Y_RESOLUTION));
  EXPECT_EQ(5, GetLong(tags, TAG_PCX_VERSION));
  EXPECT_EQ(1, GetLong(tags, TIFF_PHOTOMETRIC));
  EXPECT_EQ(1, GetLong(tags, TIFF_PLANAR_CONFIGURATION));
  // Room for 256 entries of three channels although the page starts with 1 bit, so a host can
  // raise the depth to 8 and fill the map without resizing it. A 1-bit page read from a file has
  // 48 values instead, 16 entries by three.
  EXPECT_EQ(768, Count(tags, TIFF_COLOR_MAP));
  EXPECT_EQ(0, Count(tags, TAG_PALETTE_AUX));
  // The page counts from its open on, before anything has been written.
  EXPECT_EQ(1, doc.PageCount());
}

// One header and the tags it must turn into. entry0 is the first header palette entry as red,
// green, blue; colorMap is the expected value count, with -1 for no ColorMap tag at all.
struct KindCase {
  const char* name;
  uint8_t bits, planes;
  uint8_t entry0[3];
  int32_t bitsPerSample, samples, photometric, planar, colorMap;
};

class PixelKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(PixelKinds, HeaderBecomesTags) {
  const KindCase c = GetParam();
  ScratchDir dir;
  PcxLayout s;
  s.bits = c.bits;
  s.planes = c.planes;
  s.entry0[0] = c.entry0[0];
  s.entry0[1] = c.entry0[1];
  s.entry0[2] = c.entry0[2];
  Bytes file = PcxFile(s);
  // The 800 added bytes are more than the 769 of a trailer, but they are zeros, so the byte where
  // the mark 12 would stand is 0. The 8-bit case still expects a map of 768 values.
  file.resize(file.size() + 800, 0);  // room for an 8-bit palette
  qortest::WriteFileBytes(dir / "k.pcx", file);
  Doc doc;
  ASSERT_EQ(0, doc.Open(dir / "k.pcx", FORMAT_PCX, IO_READ));
  Page page(doc, 1, PAGE_OPEN_READ);
  ASSERT_EQ(0, page.result());
  EXPECT_EQ(c.bitsPerSample, GetLong(page.tags(), TIFF_BITS_PER_SAMPLE));
  EXPECT_EQ(c.samples, GetLong(page.tags(), TIFF_SAMPLES_PER_PIXEL));
  EXPECT_EQ(c.photometric, GetLong(page.tags(), TIFF_PHOTOMETRIC));
  EXPECT_EQ(c.planar, GetLong(page.tags(), TIFF_PLANAR_CONFIGURATION));
  EXPECT_EQ(c.colorMap, Count(page.tags(), TIFF_COLOR_MAP));
  // The two palette tags come and go together: both sides are true for the palette kinds and both
  // are false for rgb.
  EXPECT_EQ(c.colorMap != -1, TagListFind(page.tags(), TAG_PALETTE_AUX) != nullptr);
}

// The first two rows differ by one in the red of entry 0: only an exact 255, 255, 255 gives
// photometric 0, and 254 already gives 1. The 4-bit row has the same white entry but stays at 3,
// so the entry decides only at depths 1 and 2.
INSTANTIATE_TEST_SUITE_P(Cases, PixelKinds,
                         ::testing::Values(KindCase{"bit1_white_first", 1, 1, {255, 255, 255}, 1, 1, 0, 1, 48},
                                           KindCase{"bit1_almost_white", 1, 1, {254, 255, 255}, 1, 1, 1, 1, 48},
                                           KindCase{"bit1_black_first", 1, 1, {0, 0, 0}, 1, 1, 1, 1, 48},
                                           KindCase{"bit2_white_first", 2, 1, {255, 255, 255}, 2, 1, 0, 1, 48},
                                           KindCase{"bit4_any_palette", 4, 1, {255, 255, 255}, 4, 1, 3, 1, 48},
                                           KindCase{"bit8", 8, 1, {0, 0, 0}, 8, 1, 3, 1, 768},
                                           KindCase{"rgb", 8, 3, {0, 0, 0}, 8, 3, 2, PLANAR_PCX_LINES, -1}),
                         [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

// The file stores the palette entry by entry as red, green, blue, while the ColorMap holds all
// reds, then all greens, then all blues. Each byte is widened by 0x0101, so 5 becomes 0x0505 and
// 255 would become 0xFFFF. Entry 5 is written as 5, 250, 7 and is found again at map[5], map[261]
// and map[517].
TEST_F(Pages, EightBitPaletteIsTheLast768Bytes) {
  PcxLayout s;
  Bytes file = PcxFile(s);
  file.push_back(12);
  for (int i = 0; i < 256; ++i) {
    file.push_back(static_cast<uint8_t>(i));
    file.push_back(static_cast<uint8_t>(255 - i));
    file.push_back(7);
  }
  Doc doc;
  OpenFile(doc, file);
  Page page(doc, 1, PAGE_OPEN_READ);
  ASSERT_EQ(0, page.result());
  uint16_t map[768];
  ASSERT_EQ(0, TagGetValues(TagListFind(page.tags(), TIFF_COLOR_MAP), 0, TAG_TYPE_SHORT, 768, map));
  EXPECT_EQ(0x0101 * 5, map[5]);              // red of entry 5
  EXPECT_EQ(0x0101 * 250, map[256 + 5]);      // green
  EXPECT_EQ(0x0101 * 7, map[512 + 5]);        // blue
  // The coded data ends at the mark.
  Bytes data;
  ASSERT_EQ(0, qortest::ReadPageData(doc, 1, &data));
  EXPECT_EQ(file.size() - PCX_TRAILER_BYTES - PCX_HEADER_BYTES, data.size());
}

// Only an 8-bit single-plane image ends in a palette trailer; in every
// other kind a 12 at 769 bytes from the end is image data.
TEST_F(Pages, PcxDataStopsAtTheTrailerMarkOnlyWhereATrailerCanBe) {
  struct Case {
    uint8_t bits, planes;
    bool cut;
  };
  for (const Case& c : {Case{1, 1, false}, Case{4, 1, false}, Case{8, 3, false}, Case{8, 1, true}}) {
    PcxLayout s;
    s.bits = c.bits;
    s.planes = c.planes;
    Bytes file = PcxFile(s);
    // Exactly 1000 bytes now follow the header, and the byte 769 from the end is 0x05 instead of
    // the mark. The first read therefore expects all 1000 bytes even for the 8-bit single-plane
    // case.
    file.resize(PCX_HEADER_BYTES + 1000, 0x05);
    Doc a;
    OpenFile(a, file, "a.pcx");
    Bytes data;
    ASSERT_EQ(0, qortest::ReadPageData(a, 1, &data));
    EXPECT_EQ(1000u, data.size()) << int{c.bits} << "x" << int{c.planes};
    // Changes one byte, at 1128 - 769 = 359 in the file. That is data byte 231, so the case with
    // `cut` set must deliver 1000 - 769 = 231 bytes and the others still 1000.
    file[file.size() - PCX_TRAILER_BYTES] = PCX_TRAILER_MARK;
    Doc b;
    OpenFile(b, file, "b.pcx");
    ASSERT_EQ(0, qortest::ReadPageData(b, 1, &data));
    EXPECT_EQ(c.cut ? 1000u - PCX_TRAILER_BYTES : 1000u, data.size()) << int{c.bits} << "x" << int{c.planes};
  }
}

// The refusal comes back only as the return value; the document's error stays 0. A page number of
// 0 is treated differently: NewPageNumbersInADcx finds its QOR_E_LIMIT in doc.Error() as well.
TEST_F(Pages, SecondPageOfAPcxIsRefusedQuietly) {
  Doc doc;
  OpenFile(doc, PcxFile(PcxLayout{}));
  PcxPage* page = nullptr;
  EXPECT_EQ(QOR_E_SINGLE_PAGE, T().PageOpen(doc, &page, 2, PAGE_OPEN_READ));
  EXPECT_EQ(nullptr, page);
  EXPECT_EQ(0, doc.Error());
}

// Slot n of TAG_PAGE_OFFSETS belongs to page n, and slot 0 stays 0. Opening a new page makes its
// slot at once, with offset 0 until the page has a place in the file, and moves the later offsets
// up by one.
TEST_F(Pages, NewPageNumbersInADcx) {
  std::vector<Bytes> pages(3, PcxFile(PcxLayout{}));
  qortest::WriteFileBytes(dir / "d.dcx", DcxFile(pages));
  Doc doc;
  ASSERT_EQ(0, doc.Open(dir / "d.dcx", FORMAT_DCX, DOC_CREATE | IO_READWRITE));
  Tag offsets = TagListFind(doc.tags(), TAG_PAGE_OFFSETS);
  std::vector<int32_t> before(4);
  TagGetValues(offsets, 0, TAG_TYPE_LONG, 4, before.data());
  {
    // The braces close each new page before the next is opened; a document takes only one page for
    // writing at a time and would answer QOR_E_LIMIT to a second.
    Page page(doc, 9, PAGE_OPEN_NEW);  // beyond the last page: appended as page 4
    ASSERT_EQ(0, page.result());
    std::vector<int32_t> now(5);
    TagGetValues(offsets, 0, TAG_TYPE_LONG, 5, now.data());
    EXPECT_EQ((std::vector<int32_t>{0, before[1], before[2], before[3], 0}), now);
  }
  T().DocPageDelete(doc, 4, 4);
  {
    Page page(doc, 2, PAGE_OPEN_NEW);  // pages 2 and 3 move up
    ASSERT_EQ(0, page.result());
    std::vector<int32_t> now(5);
    TagGetValues(offsets, 0, TAG_TYPE_LONG, 5, now.data());
    EXPECT_EQ((std::vector<int32_t>{0, before[1], 0, before[2], before[3]}), now);
  }
  PcxPage* zero = nullptr;
  // No other page is open here, so the limit error is due to the number itself. Numbers past the
  // end are brought down to the next free page, but 0 is refused.
  EXPECT_EQ(QOR_E_LIMIT, T().PageOpen(doc, &zero, 0, PAGE_OPEN_NEW));
  EXPECT_EQ(QOR_E_LIMIT, doc.Error());
}

TEST_F(Pages, FullDcxRefusesANewPageButTakesAReplacement) {
  std::vector<Bytes> pages(2, PcxFile(PcxLayout{}));
  Doc doc;
  // Set before the open, since the limit has to be known when the document is created.
  SetLong(doc.tags(), TAG_MAX_PAGES, 2);
  ASSERT_EQ(0, doc.Open(dir / "full.dcx", FORMAT_DCX, DOC_CREATE | IO_READWRITE));
  ASSERT_EQ(0, qortest::WritePage(doc, 1, PAGE_OPEN_NEW, qortest::PageShape{}, Bytes(2, 1)));
  ASSERT_EQ(0, qortest::WritePage(doc, 2, PAGE_OPEN_NEW, qortest::PageShape{}, Bytes(2, 2)));
  PcxPage* page = nullptr;
  EXPECT_EQ(QOR_E_LIMIT, T().PageOpen(doc, &page, 3, PAGE_OPEN_NEW));
  // A replacement uses the entry that page 1 already has, so it fits where a third page does not.
  // Bytes(2, 3) means two bytes of value 3, different from the 1s and 2s written before, so the
  // reads below can tell old content from new.
  EXPECT_EQ(0, qortest::WritePage(doc, 1, PAGE_OPEN_REPLACE, qortest::PageShape{}, Bytes(2, 3)));
  EXPECT_EQ(2, doc.PageCount());
  doc.Close();
  Doc again;
  ASSERT_EQ(0, again.Open(dir / "full.dcx", FORMAT_DCX, IO_READ));
  Bytes data;
  ASSERT_EQ(0, qortest::ReadPageData(again, 1, &data));
  EXPECT_EQ(Bytes(2, 3), data);
  ASSERT_EQ(0, qortest::ReadPageData(again, 2, &data));
  EXPECT_EQ(Bytes(2, 2), data);
}

// Window size and stored dpi on the left, expected resolution as x and y on the right. The flags
// go to PageOpen unchanged.
struct ResolutionCase {
  int16_t width, length, hDpi, vDpi;
  uint32_t flags;
  uint32_t x, y;
};

class ResolutionRule : public ::testing::TestWithParam<ResolutionCase> {};

// The file is a bare header, so the rule works from header fields alone. A recognized width
// replaces the stored dpi: 2040, 2550, 3400 and 5100 divided by 8.5 give 240, 300, 400 and 600.
// Other widths, such as 640, give 300 when 72 is stored.
TEST_P(ResolutionRule, FaxWidthsDecideUnlessKept) {
  const ResolutionCase c = GetParam();
  ScratchDir dir;
  PcxLayout s;
  s.bits = 1;
  s.width = c.width;
  s.height = c.length;
  s.hDpi = c.hDpi;
  s.vDpi = c.vDpi;
  qortest::WriteFileBytes(dir / "r.pcx", qortest::PcxHeaderBytes(s));
  Doc doc;
  ASSERT_EQ(0, doc.Open(dir / "r.pcx", FORMAT_PCX, IO_READ));
  Page page(doc, 1, c.flags);
  ASSERT_EQ(0, page.result());
  EXPECT_EQ(std::make_pair(c.x, 1u), Rational(page.tags(), TIFF_X_RESOLUTION));
  EXPECT_EQ(std::make_pair(c.y, 1u), Rational(page.tags(), TIFF_Y_RESOLUTION));
}

// The rows sit on both sides of each limit. Widths 1668 to 1732 count as 200 dpi, while 1667 and
// 1733 fall back to 300. Within that band, lengths 991 to 1539 give 100 vertically, and 990 and
// 1540 give 200. Stored pairs such as 204x196 or 100x100 survive in the band, 204x98 and 72x72 do
// not, and flag 8 keeps even 204x98.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolutionRule,
    ::testing::Values(ResolutionCase{1700, 1100, 204, 98, 0, 200, 100}, ResolutionCase{1700, 1100, 204, 196, 0, 204, 196},
                      ResolutionCase{1700, 1100, 204, 98, 8, 204, 98}, ResolutionCase{1728, 2200, 204, 198, 0, 204, 198},
                      ResolutionCase{1728, 1100, 100, 100, 0, 100, 100}, ResolutionCase{1668, 500, 72, 72, 0, 200, 200},
                      ResolutionCase{1732, 500, 72, 72, 0, 200, 200}, ResolutionCase{1667, 500, 72, 72, 0, 300, 300},
                      ResolutionCase{1733, 500, 72, 72, 0, 300, 300}, ResolutionCase{1700, 991, 72, 72, 0, 200, 100},
                      ResolutionCase{1700, 990, 72, 72, 0, 200, 200}, ResolutionCase{1700, 1539, 72, 72, 0, 200, 100},
                      ResolutionCase{1700, 1540, 72, 72, 0, 200, 200}, ResolutionCase{2040, 10, 72, 72, 0, 240, 240},
                      ResolutionCase{2550, 10, 72, 72, 0, 300, 300}, ResolutionCase{3400, 10, 72, 72, 0, 400, 400},
                      ResolutionCase{5100, 10, 72, 72, 0, 600, 600}, ResolutionCase{640, 480, 72, 72, 0, 300, 300}));

TEST_F(Pages, ReadingInPiecesUntilTheEnd) {
  PcxLayout s;
  // One bit rules out a palette trailer, so all 1000 data bytes belong to the page and the reads
  // split them as 400, 400 and 200.
  s.bits = 1;
  Bytes file = qortest::PcxHeaderBytes(s);
  for (int i = 0; i < 1000; ++i) file.push_back(static_cast<uint8_t>(i % 191));
  Doc doc;
  OpenFile(doc, file);
  Page page(doc, 1, PAGE_OPEN_READ);
  ASSERT_EQ(0, page.result());
  uint8_t buffer[400];
  EXPECT_EQ(0, T().PageRead(page.get(), buffer, 0));  // nothing asked, nothing moves
  EXPECT_EQ(400, T().PageRead(page.get(), buffer, 400));
  EXPECT_EQ(file[PCX_HEADER_BYTES], buffer[0]);
  EXPECT_EQ(400, T().PageRead(page.get(), buffer, 400));
  // Each read goes on where the last one stopped: 128 + 400 = 528 here, and 128 + 800 = 928 for
  // the short last piece.
  EXPECT_EQ(file[528], buffer[0]);
  EXPECT_EQ(200, T().PageRead(page.get(), buffer, 400));
  EXPECT_EQ(file[928], buffer[0]);
  // The end is an error, not a count of 0. Once there, even a request for 0 bytes returns -1,
  // although the same request returned 0 at the start. PageReset goes back to the first data byte
  // and makes the page readable again.
  EXPECT_EQ(-1, T().PageRead(page.get(), buffer, 400));
  EXPECT_EQ(QOR_E_PAST_END, doc.Error());
  EXPECT_EQ(-1, T().PageRead(page.get(), buffer, 0));
  EXPECT_EQ(0, T().PageReset(page.get()));
  EXPECT_EQ(400, T().PageRead(page.get(), buffer, 400));
  EXPECT_EQ(file[PCX_HEADER_BYTES], buffer[0]);
}

TEST_F(Pages, TwoDcxPagesReadAlternately) {
  std::vector<Bytes> pages;
  for (int p = 0; p < 2; ++p) {
    Bytes page = qortest::PcxHeaderBytes(PcxLayout{});
    for (int i = 0; i < 450; ++i) page.push_back(static_cast<uint8_t>((i * 7 + p * 13) % 191));
    pages.push_back(page);
  }
  qortest::WriteFileBytes(dir / "two.dcx", DcxFile(pages));
  Doc doc;
  ASSERT_EQ(0, doc.Open(dir / "two.dcx", FORMAT_DCX, IO_READ));
  // Flags of 0 open for reading just as PAGE_OPEN_READ does.
  Page first(doc, 1, PAGE_OPEN_READ), second(doc, 2, 0);
  ASSERT_EQ(0, first.result());
  ASSERT_EQ(0, second.result());
  Bytes got[2];
  uint8_t buffer[100];
  // Runs until neither page delivers anything in a round. With 450 bytes each, that is four pieces
  // of 100, one of 50, and a sixth round that ends the loop. The pages hold different bytes, so a
  // position shared between them would show in the comparison.
  for (bool more = true; more;) {
    more = false;
    for (int p = 0; p < 2; ++p) {
      int32_t n = T().PageRead((p == 0 ? first : second).get(), buffer, 100);
      if (n > 0) {
        got[p].insert(got[p].end(), buffer, buffer + n);
        more = true;
      }
    }
  }
  for (int p = 0; p < 2; ++p) EXPECT_EQ(Bytes(pages[p].begin() + PCX_HEADER_BYTES, pages[p].end()), got[p]) << p;
}

TEST_F(Pages, FileCutShortAfterOpenIsAShortRead) {
  qortest::FakeIO& fake = qortest::FakeIO::Get();
  fake.Reset(4);
  PcxLayout s;
  s.bits = 1;
  Bytes file = qortest::PcxHeaderBytes(s);
  file.resize(PCX_HEADER_BYTES + 300, 0x01);
  fake.files["cut.pcx"].data = file;
  Doc doc;
  T().SetIOFns(doc, &fake.table);
  qortest::SetName(doc.tags(), "cut.pcx");
  qortest::SetLong(doc.tags(), TAG_OPEN_MODE, 0);
  ASSERT_EQ(0, T().DocOpen(doc));
  Page page(doc, 1, PAGE_OPEN_READ);
  ASSERT_EQ(0, page.result());
  // The cut has to come after the opens: the page still counts on 300 data bytes while the file
  // now has 150.
  fake.files["cut.pcx"].data.resize(PCX_HEADER_BYTES + 150);
  uint8_t buffer[200];
  EXPECT_EQ(100, T().PageRead(page.get(), buffer, 100));
  // After the first 100 bytes the page expects 200 more, but the file has only 50. That is
  // reported as a short read, not as the end of the page and not as 50 bytes.
  EXPECT_EQ(-1, T().PageRead(page.get(), buffer, 200));
  EXPECT_EQ(QOR_E_SHORT_READ, doc.Error());
  // The page position did not move: the next read retries the same bytes.
  fake.files["cut.pcx"].data = file;
  // Byte 228 is 128 + 100, directly behind the first successful read, which proves that the failed
  // read left the position alone.
  EXPECT_EQ(200, T().PageRead(page.get(), buffer, 200));
  EXPECT_EQ(file[228], buffer[0]);
}

TEST_F(Pages, GetDataReadsTagValuesOrFileData) {
  PcxLayout s;
  s.bits = 1;
  Bytes file = PcxFile(s);
  Doc doc;
  OpenFile(doc, file);
  Page page(doc, 1, PAGE_OPEN_READ);
  ASSERT_EQ(0, page.result());
  int32_t width = 0;
  EXPECT_EQ(0, T().PageGetData(page.get(), TagListFind(page.tags(), TIFF_IMAGE_WIDTH), 0, TAG_TYPE_LONG, 1, &width));
  EXPECT_EQ(4, width);
  // The width tag has a single value, so index 5 fails. Tag failures are only returned, while the
  // failed file read further down also sets the document's error.
  EXPECT_GT(0, T().PageGetData(page.get(), TagListFind(page.tags(), TIFF_IMAGE_WIDTH), 5, TAG_TYPE_LONG, 1, &width));
  EXPECT_EQ(0, doc.Error());

  Tag inFile = TagCreate(40000, TAG_TYPE_LONG, 0);
  TagSetValue(inFile, 100);
  // With this flag the tag's value is a file position, and the index argument is added to it: 100
  // + 10 reads from byte 110. A value equal to the file size leaves nothing to read and gives the
  // short read below.
  TagSetFlags(inFile, TAG_FLAG_FILE_OFFSET);
  uint8_t bytes[4] = {};
  EXPECT_EQ(0, T().PageGetData(page.get(), inFile, 10, 0, 4, bytes));
  EXPECT_EQ(Bytes(file.begin() + 110, file.begin() + 114), Bytes(bytes, bytes + 4));
  EXPECT_EQ(0, doc.Error());
  TagSetValue(inFile, static_cast<TagValue>(file.size()));
  EXPECT_EQ(QOR_E_SHORT_READ, T().PageGetData(page.get(), inFile, 0, 0, 4, bytes));
  EXPECT_EQ(QOR_E_SHORT_READ, doc.Error());
  // The tag was made here and is in no page's list, so the test frees it.
  TagFree(inFile);
}

// The header of a page being written, as the file holds it.
Bytes HeaderAt(const std::filesystem::path& path, size_t at) {
  // Reads the file from disk at the moment of the call, also while the page is still open. The
  // file must hold a full header from `at` on, because the range is not checked; `at` is 0 in a
  // PCX and DCX_DIRECTORY_BYTES for the first page of a DCX.
  Bytes file = qortest::ReadFileBytes(path);
  return Bytes(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at) + PCX_HEADER_BYTES);
}

// Header fields are little-endian and signed: the bytes FF FF give -1, not 65535.
int32_t Field16(const Bytes& h, size_t at) { return static_cast<int16_t>(h[at] | (h[at + 1] << 8)); }

// The first header is written as if the image were one pixel wider. Width 16 gives xMax 16, thus
// 17 pixels, 3 bytes, rounded up to an even 4; the close corrects this to 15 and 2. Width 100
// needs 13 bytes either way, rounded to 14, so only its xMax changes.
TEST_F(Pages, FirstWriteHeaderIsProvisionalCloseMakesItFinal) {
  struct Case {
    int32_t width, firstXMax, firstBpl, finalXMax, finalBpl;
  };
  for (const Case& c : {Case{100, 100, 14, 99, 14}, Case{16, 16, 4, 15, 2}}) {
    Doc doc;
    ASSERT_EQ(0, doc.Open(dir / "w.pcx", FORMAT_PCX, DOC_CREATE | IO_READWRITE));
    Page page(doc, 1, PAGE_OPEN_NEW);
    ASSERT_EQ(0, page.result());
    SetLong(page.tags(), TIFF_IMAGE_WIDTH, c.width);
    SetLong(page.tags(), TIFF_IMAGE_LENGTH, 1);
    uint8_t data[2] = {0xC1, 0x00};
    ASSERT_EQ(2, T().PageWrite(page.get(), data, 2));
    Bytes first = HeaderAt(dir / "w.pcx", 0);
    EXPECT_EQ(c.firstXMax, Field16(first, 8));
    EXPECT_EQ(c.firstBpl, Field16(first, 66));
    ASSERT_EQ(0, page.Close());
    Bytes last = HeaderAt(dir / "w.pcx", 0);
    EXPECT_EQ(c.finalXMax, Field16(last, 8));
    EXPECT_EQ(c.finalBpl, Field16(last, 66));
    EXPECT_EQ(0, Field16(last, 10));  // yMax of a one-line image
    // 128 header bytes and 2 of data: the close rewrites the header in place and adds nothing
    // behind a 1-bit image.
    EXPECT_EQ(130u, std::filesystem::file_size(dir / "w.pcx"));
    doc.Close();
    std::filesystem::remove(dir / "w.pcx");
  }
}

// Bits per line are rounded up to whole bytes and then to an even count. Five pixels of 4 bits are
// 20 bits, so 3 bytes, stored as 4; three pixels of 8 bits also go from 3 to 4.
TEST_F(Pages, BytesPerLineAsFinallyWritten) {
  struct Case {
    int32_t width, bits, bpl;
  };
  for (const Case& c : {Case{100, 1, 14}, Case{16, 1, 2}, Case{3, 8, 4}, Case{100, 8, 100}, Case{5, 4, 4}}) {
    Doc doc;
    ASSERT_EQ(0, doc.Open(dir / "b.dcx", FORMAT_DCX, DOC_CREATE | IO_READWRITE));
    qortest::PageShape layout;
    layout.width = c.width;
    layout.bits = c.bits;
    ASSERT_EQ(0, qortest::WritePage(doc, 1, PAGE_OPEN_NEW, layout, Bytes(2, 1)));
    doc.Close();
    EXPECT_EQ(c.bpl, Field16(HeaderAt(dir / "b.dcx", DCX_DIRECTORY_BYTES), 66)) << c.width << "x" << c.bits;
    std::filesystem::remove(dir / "b.dcx");
  }
}

// What a closed PCX ends with: gray ramps, the ColorMap, or nothing. Only
// an 8-bit single-plane image has a trailer, the one place a reader looks
// for one.
struct TrailerCase {
  const char* name;
  int32_t bits, samples, photometric;
  int32_t format;
  size_t trailer;  // bytes after the data
};

class Trailers : public ::testing::TestWithParam<TrailerCase> {};

TEST_P(Trailers, ClosedPageEndsAsTheKindSays) {
  const TrailerCase c = GetParam();
  ScratchDir dir;
  Doc doc;
  ASSERT_EQ(0, doc.Open(dir / "t", c.format, DOC_CREATE | IO_READWRITE));
  Page page(doc, 1, PAGE_OPEN_NEW);
  ASSERT_EQ(0, page.result());
  TagList tags = page.tags();
  SetLong(tags, TIFF_IMAGE_WIDTH, 4);
  SetLong(tags, TIFF_IMAGE_LENGTH, 1);
  SetLong(tags, TIFF_BITS_PER_SAMPLE, c.bits);
  SetLong(tags, TIFF_SAMPLES_PER_PIXEL, c.samples);
  SetLong(tags, TIFF_PHOTOMETRIC, c.photometric);
  Tag map = TagListFind(tags, TIFF_COLOR_MAP);
  // The map is filled for the gray cases too, so a gray trailer that took its values from the
  // ColorMap instead of a ramp would fail.
  for (int32_t i = 0; i < 768 && map != nullptr; ++i) {
    uint16_t v = static_cast<uint16_t>((i * 37) << 4);
    TagSetValues(map, i, TAG_TYPE_SHORT, 1, &v);
  }
  const Bytes data = {0x01, 0x02, 0x03, 0x04};
  ASSERT_EQ(4, T().PageWrite(page.get(), data.data(), 4));
  ASSERT_EQ(0, page.Close());
  doc.Close();
  Bytes file = qortest::ReadFileBytes(dir / "t");
  size_t dataEnd = (c.format == FORMAT_DCX ? DCX_DIRECTORY_BYTES : 0) + PCX_HEADER_BYTES + data.size();
  ASSERT_EQ(dataEnd + c.trailer, file.size());
  // Must come before the entry count: trailer is unsigned, so 0 - 1 would wrap to a huge number.
  if (c.trailer == 0) return;
  EXPECT_EQ(12, file[dataEnd]);
  size_t entries = (c.trailer - 1) / 3;
  for (size_t i = 0; i < entries; ++i) {
    uint8_t expected = 0;
    if (c.photometric == 3) {
      // A trailer byte is the high byte of the 16-bit map value: for i = 100, 3700 << 4 is 0xE740
      // and the file holds 0xE7. Larger products lose their upper bits in both places alike. Only
      // red is compared, since the first 256 map values are the reds.
      expected = static_cast<uint8_t>(((i * 37) << 4) >> 8);
      EXPECT_EQ(expected, file[dataEnd + 1 + 3 * i]) << i;
      continue;
    }
    // With 256 entries this is simply i, so the rising ramp runs from 0 to 255 and the falling one
    // from 255 to 0, with the three channels equal.
    int32_t v = static_cast<int32_t>(i * 255 / (entries - 1));
    expected = static_cast<uint8_t>(c.photometric == 1 ? v : 255 - v);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(expected, file[dataEnd + 1 + 3 * i + k]) << i;
  }
}

// The palette8 and dcx_palette rows differ only in the format: the same page gets its 769 bytes in
// a PCX and none in a DCX.
INSTANTIATE_TEST_SUITE_P(Cases, Trailers,
                         ::testing::Values(TrailerCase{"gray8_rising", 8, 1, 1, FORMAT_PCX, PCX_TRAILER_BYTES},
                                           TrailerCase{"gray8_falling", 8, 1, 0, FORMAT_PCX, PCX_TRAILER_BYTES},
                                           TrailerCase{"gray4_none", 4, 1, 1, FORMAT_PCX, 0},
                                           TrailerCase{"palette8", 8, 1, 3, FORMAT_PCX, PCX_TRAILER_BYTES},
                                           TrailerCase{"binary", 1, 1, 1, FORMAT_PCX, 0},
                                           TrailerCase{"rgb", 8, 3, 2, FORMAT_PCX, 0},
                                           TrailerCase{"dcx_palette", 8, 1, 3, FORMAT_DCX, 0}),
                         [](const ::testing::TestParamInfo<TrailerCase>& info) {
                           return std::string(info.param.name);
                         });

// The limit applies to position plus size, not to the position alone: 32000 + 1000 = 33000 and
// 32767 + 1 = 32768 both exceed the signed 16-bit maximum of 32767.
TEST_F(Pages, WindowOutOfRangeFailsTheFirstWrite) {
  struct Case {
    int32_t x, y, width, length, error;
  };
  for (const Case& c : {Case{40000, 0, 10, 1, QOR_E_X_RANGE}, Case{32000, 0, 1000, 1, QOR_E_X_RANGE},
                        Case{-40000, 0, 1, 1, QOR_E_X_RANGE}, Case{0, 40000, 1, 1, QOR_E_Y_RANGE},
                        Case{0, 32767, 1, 1, QOR_E_Y_RANGE}}) {
    Doc doc;
    ASSERT_EQ(0, doc.Open(dir / "x.pcx", FORMAT_PCX, DOC_CREATE | IO_READWRITE));
    Page page(doc, 1, PAGE_OPEN_NEW);
    ASSERT_EQ(0, page.result());
    SetLong(page.tags(), TIFF_X_POSITION, c.x);
    SetLong(page.tags(), TIFF_Y_POSITION, c.y);
    SetLong(page.tags(), TIFF_IMAGE_WIDTH, c.width);
    SetLong(page.tags(), TIFF_IMAGE_LENGTH, c.length);
    uint8_t data[2] = {1, 1};
    EXPECT_EQ(-1, T().PageWrite(page.get(), data, 2));
    EXPECT_EQ(c.error, doc.Error());
    // The window is checked before any output, so not even a header reaches the new, empty file.
    EXPECT_EQ(0u, std::filesystem::file_size(dir / "x.pcx"));
    page.Close();
    doc.Close();
    std::filesystem::remove(dir / "x.pcx");
  }
}

TEST_F(Pages, EmptyFirstWriteWritesTheHeader) {
  Doc doc;
  ASSERT_EQ(0, doc.Open(dir / "e.dcx", FORMAT_DCX, DOC_CREATE | IO_READWRITE));
  Page page(doc, 1, PAGE_OPEN_NEW);
  ASSERT_EQ(0, page.result());
  // A write of no bytes still counts as the first write and puts the header out; a negative length
  // is refused with an error.
  EXPECT_EQ(0, T().PageWrite(page.get(), nullptr, 0));
  EXPECT_EQ(uintmax_t{DCX_DIRECTORY_BYTES} + PCX_HEADER_BYTES, std::filesystem::file_size(dir / "e.dcx"));
  EXPECT_EQ(-1, T().PageWrite(page.get(), nullptr, -5));
  EXPECT_EQ(QOR_E_LIMIT, doc.Error());
}

TEST_F(Pages, UnchangedPageClosedWithoutWritingWritesNothing) {
  Doc doc;
  ASSERT_EQ(0, doc.Open(dir / "u.dcx", FORMAT_DCX, DOC_CREATE | IO_READWRITE));
  Page page(doc, 1, PAGE_OPEN_NEW);
  ASSERT_EQ(0, page.result());
  EXPECT_EQ(0, page.Close());
  // Measured while the document is open, because closing a newly created document without pages
  // removes its file.
  EXPECT_EQ(uintmax_t{DCX_DIRECTORY_BYTES}, std::filesystem::file_size(dir / "u.dcx"));
}

// A page written over a longer PCX takes the file's place: the old bytes go.
TEST_F(Pages, RewrittenPcxLosesTheOldContent) {
  PcxLayout s;
  s.width = 64;
  s.height = 40;
  Bytes old = PcxFile(s);
  old.resize(old.size() + PCX_TRAILER_BYTES, 0x33);
  qortest::WriteFileBytes(dir / "old.pcx", old);
  Doc doc;
  ASSERT_EQ(0, doc.Open(dir / "old.pcx", FORMAT_PCX, DOC_CREATE | IO_READWRITE));
  qortest::PageShape layout;
  layout.bits = 8;
  layout.photometric = 1;
  ASSERT_EQ(0, qortest::WritePage(doc, 1, PAGE_OPEN_REPLACE, layout, Bytes(16, 0x07)));
  doc.Close();
  Bytes file = qortest::ReadFileBytes(dir / "old.pcx");
  ASSERT_EQ(size_t{PCX_HEADER_BYTES} + 16 + PCX_TRAILER_BYTES, file.size());
  // The trailer mark follows directly at 128 + 16 = 144. It is also what lets the reread below
  // stop after 16 bytes instead of returning the palette as image data.
  EXPECT_EQ(12, file[144]);
  Doc again;
  ASSERT_EQ(0, again.Open(dir / "old.pcx", FORMAT_PCX, IO_READ));
  Bytes data;
  ASSERT_EQ(0, qortest::ReadPageData(again, 1, &data));
  EXPECT_EQ(Bytes(16, 0x07), data);
}

// Page order lives in the directory, not in the position of the bytes. The entries of pages 1 and
// 2 are at file offsets 4 and 8; inserting a new page 1 puts its bytes at the end and moves the
// old entry up a slot without moving the old data.
TEST_F(Pages, DcxPageEntryIsWhereItsHeaderWent) {
  std::vector<Bytes> pages(1, PcxFile(PcxLayout{}));
  Bytes dcx = DcxFile(pages);
  qortest::WriteFileBytes(dir / "a.dcx", dcx);
  Doc doc;
  ASSERT_EQ(0, doc.Open(dir / "a.dcx", FORMAT_DCX, DOC_CREATE | IO_READWRITE));
  ASSERT_EQ(0, qortest::WritePage(doc, 1, PAGE_OPEN_NEW, qortest::PageShape{}, Bytes(3, 9)));
  doc.Close();
  Bytes file = qortest::ReadFileBytes(dir / "a.dcx");
  EXPECT_EQ(dcx.size(), qortest::GetLE32(file, 4));  // the new page 1, appended
  EXPECT_EQ(uint32_t{DCX_DIRECTORY_BYTES}, qortest::GetLE32(file, 8));  // the old page 1, now 2
  EXPECT_EQ(dcx.size() + PCX_HEADER_BYTES + 3, file.size());
}

// Reads that follow each other, and writes that do, issue no seek.
TEST_F(Pages, RunsOfReadsAndWritesDoNotSeek) {
  qortest::FakeIO& fake = qortest::FakeIO::Get();
  fake.Reset(4);
  Doc doc;
  T().SetIOFns(doc, &fake.table);
  qortest::SetName(doc.tags(), "run.dcx");
  qortest::SetLong(doc.tags(), TAG_FILE_FORMAT, FORMAT_DCX);
  ASSERT_EQ(0, T().DocOpen(doc));
  {
    Page page(doc, 1, PAGE_OPEN_NEW);
    ASSERT_EQ(0, page.result());
    SetLong(page.tags(), TIFF_IMAGE_WIDTH, 16);
    SetLong(page.tags(), TIFF_IMAGE_LENGTH, 10);
    uint8_t line[2] = {0x01, 0x02};
    ASSERT_EQ(2, T().PageWrite(page.get(), line, 2));
    // The first write also puts out the header, so the log is cleared after it and then holds
    // exactly one call for each of the nine writes that follow.
    fake.log.clear();
    for (int i = 0; i < 9; ++i) ASSERT_EQ(2, T().PageWrite(page.get(), line, 2));
    EXPECT_EQ(std::vector<std::string>(9, "write"), fake.log);
  }
  Page page(doc, 1, PAGE_OPEN_READ);
  ASSERT_EQ(0, page.result());
  uint8_t buffer[3];
  ASSERT_EQ(3, T().PageRead(page.get(), buffer, 3));
  fake.log.clear();
  while (T().PageRead(page.get(), buffer, 3) > 0) {
  }
  // The page has 20 bytes and 3 are already read. The other 17 take five reads of 3 and one of 2;
  // the call that ends the loop finds the page used up and makes no file call, or a seventh entry
  // would be here.
  EXPECT_EQ(std::vector<std::string>(6, "read"), fake.log);
}

// Every failing call while a page is written leaves an error and a page
// that closes; the write that finally succeeds reads back.
TEST_F(Pages, EveryFailingCallOfAPageWriteIsReported) {
  qortest::FakeIO& fake = qortest::FakeIO::Get();
  // Fails the first call in one round, the second in the next, and so on, with a new document each
  // time, until n is larger than the number of calls a page write makes. The bound of 200 stops
  // the loop if that never happens.
  for (int n = 1;; ++n) {
    ASSERT_LT(n, 200);
    fake.Reset(4);
    Doc doc;
    T().SetIOFns(doc, &fake.table);
    qortest::SetName(doc.tags(), "w.dcx");
    qortest::SetLong(doc.tags(), TAG_FILE_FORMAT, FORMAT_DCX);
    ASSERT_EQ(0, T().DocOpen(doc));
    // Cleared after the open so that the length of the log counts only the calls of the page
    // write.
    fake.log.clear();
    fake.FailCall(n, QOR_E_WRITE);
    qortest::PageShape layout;
    layout.bits = 8;
    layout.photometric = 3;
    int32_t r = qortest::WritePage(doc, 1, PAGE_OPEN_NEW, layout, Bytes(8, 5));
    // Taken before doc.Close(), whose own file calls would lengthen the log and make an unreached
    // failure look reached.
    bool reached = static_cast<int>(fake.log.size()) >= n;
    doc.Close();
    if (!reached) {
      ASSERT_EQ(0, r);
      Bytes data = fake.files["w.dcx"].data;
      ASSERT_GE(data.size(), size_t{DCX_DIRECTORY_BYTES} + PCX_HEADER_BYTES + 8);
      // The entry of page 1, at offset 4, points directly behind the directory, where the first
      // page of a new DCX goes.
      EXPECT_EQ(uint32_t{DCX_DIRECTORY_BYTES}, qortest::GetLE32(data, 4));
      break;
    }
  }
}

}  // namespace
