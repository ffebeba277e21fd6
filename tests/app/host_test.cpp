// The host's own pieces through the driver: pages written by the page
// writer and read back by the page reader in every kind and odd size, the
// kind a page gets, page lists, names and error words.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "host/core/memory_file.h"
#include "host/core/page_copy.h"
#include "host/core/page_list.h"
#include "tests/support/host_images.h"

namespace {

using qortest::DecodePage;
using qortest::MakeImage;
using qortest::Pattern;
using qortest::SamePixels;
using qortest::ScratchDir;

struct KindCase {
  const char* name;
  KindChoice choice;
  Pattern pattern;
  PageKind expected;  // what auto picks for the pattern
};

const KindCase kKinds[] = {
    {"Binary", KindChoice::Binary, Pattern::BlackWhite, PageKind::Binary},
    {"Gray4", KindChoice::Gray4, Pattern::Gray16, PageKind::Gray8},
    {"Gray", KindChoice::Gray, Pattern::Gray, PageKind::Gray8},
    {"Palette", KindChoice::Palette, Pattern::Colours, PageKind::Palette8},
    {"Rgb", KindChoice::Rgb, Pattern::Photo, PageKind::Rgb24},
};

// Width 1, height 1, and widths around a byte, an even line and a coded
// run of 63.
TEST(PageRoundTrip, EveryKindAndOddSizeInPcxAndDcx) {
  const struct {
    uint32_t width, height;
  } kSizes[] = {{1, 1}, {1, 7}, {7, 1}, {2, 3}, {9, 2}, {63, 2}, {64, 3}, {65, 2}, {127, 2}, {130, 1}};
  ScratchDir dir;
  for (const KindCase& k : kKinds) {
    for (const auto& size : kSizes) {
      for (bool dcx : {false, true}) {
        const auto file = dir / (dcx ? "odd.dcx" : "odd.pcx");
        const Image image = MakeImage(k.pattern, size.width, size.height, size.width);
        Status s = qortest::WriteDocument(file, dcx ? FORMAT_DCX : FORMAT_PCX, {image}, k.choice);
        ASSERT_TRUE(s.ok()) << s.text();
        Image back;
        s = DecodePage(file, 1, &back);
        ASSERT_TRUE(s.ok()) << s.text();
        EXPECT_TRUE(SamePixels(image, back)) << k.name << " " << size.width << " x " << size.height
                                             << (dcx ? " DCX" : " PCX");
      }
    }
  }
}

TEST(PageRoundTrip, GrayComesBackAsGrayInPcxAndDcx) {
  ScratchDir dir;
  for (int32_t format : {FORMAT_PCX, FORMAT_DCX}) {
    const auto file = dir / (format == FORMAT_DCX ? "g.dcx" : "g.pcx");
    const Image image = MakeImage(Pattern::Gray, 40, 6);
    ASSERT_TRUE(qortest::WriteDocument(file, format, {image}, KindChoice::Auto).ok());
    Image back;
    PageInfo info;
    ASSERT_TRUE(DecodePage(file, 1, &back, &info).ok());
    EXPECT_EQ(1u, back.channels);
    EXPECT_EQ(3, info.photometric);
    EXPECT_TRUE(PaletteIsGray(info, 256));
    EXPECT_TRUE(SamePixels(image, back));
  }
}

TEST(PageRoundTrip, ResolutionAndOriginAreWritten) {
  ScratchDir dir;
  const auto file = dir / "r.pcx";
  Image image = MakeImage(Pattern::BlackWhite, 17, 3);
  image.xDpi = 204;
  image.yDpi = 196;
  ASSERT_TRUE(qortest::WriteDocument(file, FORMAT_PCX, {image}, KindChoice::Auto).ok());
  Image back;
  PageInfo info;
  ASSERT_TRUE(DecodePage(file, 1, &back, &info).ok());
  EXPECT_EQ(204u, info.xResolution[0]);
  EXPECT_EQ(196u, info.yResolution[0]);
  EXPECT_EQ(1, info.bitsPerSample);
  EXPECT_EQ(1, info.photometric);
  EXPECT_EQ(4, info.bytesPerLine);
  EXPECT_EQ(PCX_VERSION_3_0, info.version);
}

// A PCX whose byte 769 from the end is 12 loses its coded data from there
// on to a reader; the writer pads the data so that no file it writes
// without such a trailer has that byte. Every coded byte of these pages is
// 12: two pixel bytes 0x0C per line, too short a run to be coded as one.
TEST(PageRoundTrip, NoFalseTrailerMarkInAPcx) {
  ScratchDir dir;
  for (uint32_t height : {321u, 385u, 386u, 500u, 900u}) {
    Image image;
    image.width = 16;
    image.height = height;
    image.channels = 1;
    for (uint32_t i = 0; i < 16 * height; ++i) image.pixels.push_back((i % 8 == 4 || i % 8 == 5) ? 255 : 0);
    const auto file = dir / "twelve.pcx";
    ASSERT_TRUE(qortest::WriteDocument(file, FORMAT_PCX, {image}, KindChoice::Binary).ok());
    const qortest::Bytes bytes = qortest::ReadFileBytes(file);
    ASSERT_GE(bytes.size(), size_t{PCX_TRAILER_BYTES});
    EXPECT_NE(PCX_TRAILER_MARK, bytes[bytes.size() - PCX_TRAILER_BYTES]) << height;
    Image back;
    Status s = DecodePage(file, 1, &back);
    ASSERT_TRUE(s.ok()) << height << ": " << s.text();
    EXPECT_TRUE(SamePixels(image, back)) << height;
  }
}

TEST(PageReader, DataCutShortFailsOnTheRowItCannotFill) {
  ScratchDir dir;
  const auto file = dir / "cut.pcx";
  const Image image = MakeImage(Pattern::Photo, 50, 40);
  ASSERT_TRUE(qortest::WriteDocument(file, FORMAT_PCX, {image}, KindChoice::Rgb).ok());
  qortest::Bytes bytes = qortest::ReadFileBytes(file);
  bytes.resize(bytes.size() / 2);
  qortest::WriteFileBytes(file, bytes);
  Image back;
  Status s = DecodePage(file, 1, &back);
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(std::regex_search(s.text(), std::regex("ends before the last line \\(row [0-9]+ of 40\\)")))
      << s.text();
}

TEST(PagePlan, AutoTakesTheSmallestKindThatHoldsTheImage) {
  for (const KindCase& k : kKinds) {
    PageLayout layout;
    ASSERT_TRUE(PlanPage(MakeImage(k.pattern, 64, 64), KindChoice::Auto, &layout).ok());
    EXPECT_EQ(k.expected, layout.kind) << k.name;
  }
  // Gray held as three equal channels is still gray.
  PageLayout layout;
  ASSERT_TRUE(PlanPage(qortest::ToRgb(MakeImage(Pattern::Gray, 9, 9)), KindChoice::Auto, &layout).ok());
  EXPECT_EQ(PageKind::Gray8, layout.kind);
  EXPECT_FALSE(PlanPage(MakeImage(Pattern::Photo, 64, 64), KindChoice::Palette, &layout).ok());

  // 256 colours fit a palette, in the order they appear; 257 do not.
  for (uint32_t colours : {256u, 257u}) {
    Image im;
    im.width = colours;
    im.height = 3;
    im.channels = 3;
    im.pixels.resize(im.rowBytes() * im.height);
    for (uint32_t y = 0; y < im.height; ++y) {
      for (uint32_t x = 0; x < colours; ++x) {
        uint8_t* p = im.row(y) + 3 * x;
        p[0] = static_cast<uint8_t>(x);
        p[1] = static_cast<uint8_t>(x >> 8);
        p[2] = 7;
      }
    }
    ASSERT_TRUE(PlanPage(im, KindChoice::Auto, &layout).ok());
    EXPECT_EQ(colours == 256 ? PageKind::Palette8 : PageKind::Rgb24, layout.kind) << colours;
    if (colours == 256) {
      EXPECT_EQ(std::vector<uint8_t>(im.row(0), im.row(0) + 3 * 256), layout.palette);
    } else {
      EXPECT_FALSE(PlanPage(im, KindChoice::Palette, &layout).ok());
    }
  }
}

TEST(PageList, ParsesRangesAndRefusesPagesBeyondTheEnd) {
  const struct {
    const char* text;
    const char* pages;  // empty: refused
  } kCases[] = {
      {"1", "1"},     {"1,3-5", "1 3 4 5"}, {"2-", "2 3 4 5 6"}, {"6", "6"},   {"7", ""},
      {"0", ""},      {"3-2", ""},          {"1,,2", ""},        {"a", ""},    {"", ""},
  };
  for (const auto& c : kCases) {
    std::vector<int32_t> pages;
    Status s = ParsePageList(c.text, 6, &pages);
    std::ostringstream got;
    for (size_t i = 0; i < pages.size(); ++i) got << (i ? " " : "") << pages[i];
    if (*c.pages == '\0') {
      EXPECT_FALSE(s.ok()) << c.text;
    } else {
      EXPECT_TRUE(s.ok()) << c.text << ": " << s.text();
      EXPECT_EQ(c.pages, got.str()) << c.text;
    }
  }
}

TEST(DocNames, LocalAndFileNamesAreTakenOthersRefused) {
  DocName name;
  ASSERT_TRUE(ParseDocName("dir/a.pcx", &name).ok());
  EXPECT_EQ("dir/a.pcx", name.localPath);
  EXPECT_FALSE(name.url);
  ASSERT_TRUE(ParseDocName("file:///tmp/b.dcx", &name).ok());
  EXPECT_EQ("/tmp/b.dcx", name.localPath);
  EXPECT_EQ(WideFromUtf8("/tmp/b.dcx"), name.driverName);
  ASSERT_TRUE(ParseDocName("C:\\x.pcx", &name).ok());
  Status s = ParseDocName("gopher://example.com/a.pcx", &name);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(std::string::npos, s.text().find("\"gopher:\""));
  EXPECT_FALSE(ParseDocName("", &name).ok());
  // Characters beyond the first plane take two 16-bit units; each byte that
  // is no part of a character becomes the lone surrogate that stands for
  // it: a stray continuation, a sequence cut short, an overlong form, an
  // encoded surrogate.
  EXPECT_EQ(WideString({0x00E9, 0xD83D, 0xDE00}), WideFromUtf8("\xC3\xA9\xF0\x9F\x98\x80"));
  EXPECT_EQ(WideString({'a', 0xDC80, 0xDCE2, 0xDC82, 'b', 0xDCC0, 0xDCAF, 0xDCED, 0xDCA0, 0xDC80, 0xDCFF}),
            WideFromUtf8("a\x80\xE2\x82" "b\xC0\xAF\xED\xA0\x80\xFF"));
}

// The driver's three schemes, in any letter case and over exactly their own
// length, go to it unchanged for reading; writing takes local files only.
TEST(DocNames, UrlsAreReadNeverWritten) {
  const struct {
    const char* text;
    bool url;     // read as a URL
    bool local;   // read as a local path
  } kCases[] = {
      {"http://example.com/a.pcx", true, false},
      {"HTTPS://example.com/a.dcx", true, false},
      {"Ftp://alice:secret@127.0.0.1:21/a.dcx", true, false},
      {"ftp:a.dcx", true, false},
      {"http:", true, false},
      {"httpx://example.com/a.pcx", false, false},
      {"mem:scan1", false, false},
      {"http", false, true},
      {"ftp.example.com/a.pcx", false, true},
      {"-", false, true},
  };
  for (const auto& c : kCases) {
    DocName name;
    Status s = ParseDocName(c.text, &name);
    EXPECT_EQ(c.url || c.local, s.ok()) << c.text << ": " << s.text();
    EXPECT_EQ(c.url, IsUrlName(c.text)) << c.text;
    if (!s.ok()) continue;
    EXPECT_EQ(c.url, name.url) << c.text;
    EXPECT_EQ(c.text, name.text);
    EXPECT_EQ(WideFromUtf8(c.text), name.driverName) << c.text;
    EXPECT_EQ(c.url ? "" : c.text, name.localPath) << c.text;
    s = ParseDocName(c.text, &name, NameUse::Write);
    EXPECT_EQ(c.local && std::string(c.text) != "-", s.ok()) << c.text << ": " << s.text();
  }
  DocName name;
  EXPECT_EQ("URLs can be read, not written; give a local file",
            ParseDocName("http://example.com/a.dcx", &name, NameUse::Write).text());
  EXPECT_EQ("documents are written to files, not to \"-\"; give a file name",
            ParseDocName("-", &name, NameUse::Write).text());
}

TEST(DocNames, CredentialsAreMasked) {
  const struct {
    const char* text;
    const char* shown;
  } kCases[] = {
      {"ftp://alice:secret@127.0.0.1:21/a.dcx", "ftp://***@127.0.0.1:21/a.dcx"},
      {"http://alice@example.com", "http://***@example.com"},
      {"HTTPS://a:b@c@example.com?x@y", "HTTPS://***@example.com?x@y"},
      {"https://a:b@example.com#frag@", "https://***@example.com#frag@"},
      {"http://example.com/a@b.dcx", "http://example.com/a@b.dcx"},
      {"http://example.com", "http://example.com"},
      {"http://@example.com/", "http://***@example.com/"},
      {"a.dcx (base ftp://u:p@host/dir/)", "a.dcx (base ftp://***@host/dir/)"},
      {"user@host:a.dcx", "user@host:a.dcx"},
      {"ftp:alice:secret@host", "ftp:alice:secret@host"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.shown, MaskCredentials(c.text)) << c.text;
    EXPECT_EQ(c.shown, MaskCredentials(c.shown)) << c.text;
  }
}

// A document read from a stream through a memory file, which is gone once
// the object goes; a stream over the limit leaves no memory file.
TEST(MemoryFiles, HoldAStreamUntilDeleted) {
  ScratchDir dir;
  ASSERT_TRUE(MemoryFile::ModuleAvailable().ok());
  const auto file = dir / "m.dcx";
  const Image a = MakeImage(Pattern::Photo, 20, 9);
  const Image b = MakeImage(Pattern::BlackWhite, 33, 5);
  ASSERT_TRUE(qortest::WriteDocument(file, FORMAT_DCX, {a, b}, KindChoice::Auto).ok());
  const WideString memName = WideFromUtf8("mem:host-test-stream");
  {
    MemoryFile memory(qortest::T());
    std::FILE* in = std::fopen(qortest::Narrow(file).c_str(), "rb");
    ASSERT_NE(nullptr, in);
    Status s = memory.Fill(memName, in);
    std::fclose(in);
    ASSERT_TRUE(s.ok()) << s.text();
    EXPECT_EQ(static_cast<int64_t>(qortest::ReadFileBytes(file).size()), memory.size());
    HostDoc doc(qortest::T());
    ASSERT_TRUE(doc.OpenRead(StandardInputName(memory.name())).ok());
    EXPECT_EQ(FORMAT_DCX, doc.format());
    EXPECT_EQ(2, doc.PageCount());
    PageReader reader(doc);
    ASSERT_TRUE(reader.Open(2).ok());
    ASSERT_TRUE(reader.Begin().ok());
    Image back = b;
    for (uint32_t y = 0; y < back.height; ++y) ASSERT_TRUE(reader.ReadRow(back.row(y)).ok());
    EXPECT_TRUE(SamePixels(b, back));
  }
  HostDoc gone(qortest::T());
  EXPECT_EQ(QOR_E_OPEN, gone.OpenRead(StandardInputName(memName)).code());

  MemoryFile memory(qortest::T());
  std::FILE* in = std::fopen(qortest::Narrow(file).c_str(), "rb");
  ASSERT_NE(nullptr, in);
  Status s = memory.Fill(memName, in, 1000);
  std::fclose(in);
  EXPECT_EQ("more than 1000 bytes, more than a memory file holds", s.text());
  HostDoc refused(qortest::T());
  EXPECT_EQ(QOR_E_OPEN, refused.OpenRead(StandardInputName(memName)).code());
}

// Every code the driver defines has words of its own.
TEST(ErrorWords, CoverEveryDriverCode) {
  std::ifstream in(std::string(QOR_SOURCE_DIR) + "/include/qorpcx/errors.h");
  std::stringstream text;
  text << in.rdbuf();
  const std::string source = text.str();
  std::regex code("= (-[0-9]+),");
  int found = 0;
  for (auto it = std::sregex_iterator(source.begin(), source.end(), code); it != std::sregex_iterator(); ++it) {
    const int32_t value = std::stoi((*it)[1]);
    EXPECT_STRNE("unknown error", DriverErrorWords(value)) << value;
    ++found;
  }
  EXPECT_GT(found, 20);
  EXPECT_EQ("not a valid PCX or DCX document (-4453)", Status::Driver(QOR_E_NOT_PCX).text());
}

// A page copied through the entry tables keeps its coded data in every
// direction; an 8-bit page's trailer leaves a PCX file's end for the DCX
// page's data and comes back.
TEST(PageCopy, CodedDataSurvivesEveryDirection) {
  ScratchDir dir;
  const std::vector<Image> images = {MakeImage(Pattern::BlackWhite, 70, 9), MakeImage(Pattern::Gray, 31, 12),
                                     MakeImage(Pattern::Colours, 25, 10), MakeImage(Pattern::Photo, 19, 7)};
  ASSERT_TRUE(qortest::WriteDocument(dir / "src.dcx", FORMAT_DCX, images, KindChoice::Auto).ok());
  auto coded = [](const std::filesystem::path& file, int32_t page) {
    HostDoc doc(qortest::T());
    qortest::Bytes data;
    EXPECT_TRUE(doc.OpenRead(qortest::NameOf(file)).ok());
    EXPECT_EQ(0, qortest::ReadPageData(doc.get(), page, &data));
    return data;
  };
  auto copy = [](const std::filesystem::path& from, int32_t page, const std::filesystem::path& to, int32_t format) {
    HostDoc source(qortest::T()), target(qortest::T());
    Status s = source.OpenRead(qortest::NameOf(from));
    if (s.ok()) s = target.Create(qortest::NameOf(to), format);
    if (s.ok()) s = CopyPage(source, page, target, 1, PAGE_OPEN_NEW);
    if (s.ok()) s = target.Close();
    return s;
  };
  for (int32_t n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    const qortest::Bytes original = coded(dir / "src.dcx", n);
    ASSERT_TRUE(copy(dir / "src.dcx", n, dir / "page.pcx", FORMAT_PCX).ok());
    ASSERT_TRUE(copy(dir / "page.pcx", 1, dir / "page.dcx", FORMAT_DCX).ok());
    EXPECT_EQ(original, coded(dir / "page.dcx", 1));
    Image expected, back;
    ASSERT_TRUE(DecodePage(dir / "src.dcx", n, &expected).ok());
    ASSERT_TRUE(DecodePage(dir / "page.pcx", 1, &back).ok());
    EXPECT_TRUE(SamePixels(expected, back));
  }
  HostDoc source(qortest::T()), target(qortest::T());
  ASSERT_TRUE(source.OpenRead(qortest::NameOf(dir / "src.dcx")).ok());
  ASSERT_TRUE(target.Create(qortest::NameOf(dir / "none.dcx"), FORMAT_DCX).ok());
  EXPECT_EQ(QOR_E_LIMIT, CopyPage(source, 9, target, 1, PAGE_OPEN_NEW).code()) << "a page beyond the last";
}

}  // namespace
