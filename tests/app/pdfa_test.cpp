// qorpcx export --pdfa as a user runs it: every kind of page, every part,
// through the PDF/A conditions check of pdfa_check.py (pikepdf), qpdf
// --check, and rendered by poppler and ghostscript at the page's
// resolution against the page exported to Netpbm.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/core/pdfa.h"
#include "host/core/pnm.h"
#include "tests/support/host_images.h"
#include "tests/support/pcx_files.h"
#include "tests/support/peers.h"
#include "tests/support/program_run.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using qortest::Bytes;
using qortest::PcxLayout;
using qortest::Quoted;
using qortest::RunResult;
using qortest::SamePixels;

// `text` as one word of sh, whatever it holds.
std::string ShellWord(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A page of every kind the export writes, at the resolutions it lays out
// (odd widths: the bits after the last pixel).
struct PageKind {
  const char* name;
  uint8_t bits, planes;
  int16_t width, height, xDpi, yDpi;
  enum { None, Header, Trailing, Grays } palette;
};

const PageKind kKinds[] = {
    {"fine fax", 1, 1, 301, 90, 204, 196, PageKind::None},
    {"standard fax", 1, 1, 301, 45, 204, 98, PageKind::None},
    {"superfine fax", 1, 1, 203, 180, 204, 391, PageKind::None},
    {"2-bit palette", 2, 1, 77, 41, 100, 100, PageKind::Header},
    {"4-bit palette", 4, 1, 79, 43, 150, 150, PageKind::Header},
    {"8-bit palette", 8, 1, 81, 47, 200, 100, PageKind::Trailing},
    {"8-bit gray", 8, 1, 83, 49, 300, 300, PageKind::Grays},
    {"24-bit", 8, 3, 65, 37, 72, 72, PageKind::None},
};
constexpr int kKindCount = int(sizeof kKinds / sizeof kKinds[0]);

// A PCX of `k` whose rows are random bytes, each coded as itself.
Bytes KindPage(const PageKind& k, uint32_t seed) {
  PcxLayout layout;
  layout.bits = k.bits;
  layout.planes = k.planes;
  layout.width = k.width;
  layout.height = k.height;
  layout.hDpi = k.xDpi;
  layout.vDpi = k.yDpi;
  uint32_t state = seed * 2654435761u + 7;
  auto next = [&state]() {
    state = state * 1664525u + 1013904223u;
    return uint8_t(state >> 24);
  };
  const size_t bpl = size_t(((k.width * k.bits + 7) / 8 + 1) & ~1);
  Bytes data(bpl * k.planes * size_t(k.height));
  for (uint8_t& b : data) b = next() % 0xC0;
  if (k.palette == PageKind::Trailing || k.palette == PageKind::Grays) {
    data.push_back(0x0C);
    for (int i = 0; i < 256; ++i) {
      for (int c = 0; c < 3; ++c) data.push_back(k.palette == PageKind::Grays ? uint8_t(i) : next());
    }
  }
  Bytes file = qortest::PcxFile(layout, data);
  if (k.palette == PageKind::Header) {
    for (int i = 0; i < 48; ++i) file[16 + size_t(i)] = next();
  }
  return file;
}

class Pdfa : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<Bytes> pages;
    for (int i = 0; i < kKindCount; ++i) pages.push_back(KindPage(kKinds[i], uint32_t(i + 1)));
    qortest::WriteFileBytes(dir() / "doc.dcx", qortest::DcxFile(pages));
  }
  RunResult Run(const std::string& args) {
    return qortest::RunIn(dir(), "SOURCE_DATE_EPOCH=1798761600 " + std::string(QORPCX_EXE) + " " + args);
  }
  const fs::path& dir() const { return dir_.path(); }
  // What the conditions check says of `pdf` as PDF/A of `part`.
  RunResult Check(const std::string& pdf, const std::string& part, const std::string& expect = "") {
    return qortest::RunIn(dir(), "/usr/bin/python3 " + Quoted(PDFA_CHECK) + " " + pdf + " " + part + " " + expect);
  }
  // Page `n` as the export writes it to Netpbm: what a renderer must draw.
  Image Expected(int n) {
    EXPECT_EQ(Run("export doc.dcx --pages " + std::to_string(n) + " -o expected.pnm").status, 0);
    Image im;
    EXPECT_TRUE(ReadPnmFile((dir() / "expected.pnm").string(), &im).ok());
    return im;
  }

  qortest::ScratchDir dir_;
};

// The title, author and subject with what XML and PDF strings must escape,
// and text beyond Latin-1.
const char kTitle[] = "Fax <1> & \"2\" 'x' \xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x93\xA0";
const char kAuthor[] = "R\xC3\xA9mi (\\) O'Neil";
const char kSubject[] = "Invoices (2026)";

TEST_F(Pdfa, EveryPartOfEveryPageKindMeetsTheConditionsAndRendersAsThePage) {
  std::vector<Image> expected;
  for (int n = 1; n <= kKindCount; ++n) expected.push_back(Expected(n));
  const std::string meta = std::string(" --title ") + ShellWord(kTitle) + " --author " + ShellWord(kAuthor) +
                           " --subject " + ShellWord(kSubject);
  // The part as "=PART", as the next argument, and by default.
  const struct {
    const char* option;
    const char* part;
  } kParts[] = {{"--pdfa=1b", "1b"}, {"--pdfa 2b", "2b"}, {"--pdfa", "2b"}, {"--pdfa=3b", "3b"}};
  for (const auto& c : kParts) {
    SCOPED_TRACE(c.option);
    const RunResult r = Run(std::string("export doc.dcx -o a.pdf ") + c.option + meta);
    ASSERT_EQ(r.status, 0) << r.err;
    const RunResult check = Check("a.pdf", c.part, meta + " --source doc.dcx");
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_TRUE(qortest::Shell("qpdf --check " + Quoted(dir() / "a.pdf") + " > /dev/null"));
    // Group 4 and palette streams as a plain PDF codes them.
    const std::string images = qortest::RunIn(dir(), "pdfimages -list a.pdf").out;
    size_t ccitt = 0, indexed = 0;
    for (size_t at = 0; (at = images.find(" ccitt ", at)) != std::string::npos; ++at) ++ccitt;
    for (size_t at = 0; (at = images.find(" index ", at)) != std::string::npos; ++at) ++indexed;
    EXPECT_EQ(ccitt, 3u);
    EXPECT_GE(indexed, 3u);
    for (int i = 0; i < kKindCount; ++i) {
      const PageKind& k = kKinds[i];
      SCOPED_TRACE(k.name);
      const std::string n = std::to_string(i + 1), rx = std::to_string(k.xDpi), ry = std::to_string(k.yDpi);
      fs::remove(dir() / "poppler.ppm");
      fs::remove(dir() / "gs.ppm");
      ASSERT_TRUE(qortest::Shell("cd " + Quoted(dir()) + " && pdftoppm -rx " + rx + " -ry " + ry + " -f " + n + " -l " +
                                 n + " -singlefile a.pdf poppler"));
      ASSERT_TRUE(qortest::Shell("cd " + Quoted(dir()) + " && gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=ppmraw -r" + rx +
                                 "x" + ry + " -dFirstPage=" + n + " -dLastPage=" + n + " -sOutputFile=gs.ppm a.pdf"));
      for (const char* renderer : {"poppler", "gs"}) {
        SCOPED_TRACE(renderer);
        Image rendered;
        ASSERT_TRUE(ReadPnmFile((dir() / (std::string(renderer) + ".ppm")).string(), &rendered).ok());
        EXPECT_TRUE(SamePixels(expected[size_t(i)], rendered));
      }
    }
  }
}

// PDF/A changes what is around the pages, not how they are coded: every
// image stream is the plain PDF's, byte for byte, with the same dictionary.
TEST_F(Pdfa, ImagesAreThePlainPdfsByteForByte) {
  ASSERT_EQ(Run("export doc.dcx -o plain.pdf").status, 0);
  ASSERT_EQ(Run("export doc.dcx -o a.pdf --pdfa=1b").status, 0);
  const RunResult r = qortest::RunIn(
      dir(),
      "/usr/bin/python3 -c \"import pikepdf, sys\n"
      "a, b = pikepdf.open('plain.pdf'), pikepdf.open('a.pdf')\n"
      "assert len(a.pages) == len(b.pages) == int(sys.argv[1])\n"
      "for p, q in zip(a.pages, b.pages):\n"
      "    x, y = p.Resources.XObject.Im0, q.Resources.XObject.Im0\n"
      "    assert x.read_raw_bytes() == y.read_raw_bytes()\n"
      "    assert sorted(k for k in x.keys() if k != '/Length') == sorted(k for k in y.keys() if k != '/Length')\n"
      "    assert p.MediaBox == q.MediaBox\n"
      "print('same')\" " +
          std::to_string(kKindCount));
  EXPECT_EQ(r.out, "same\n") << r.err;
}

// The check itself tells what a file that is not PDF/A misses: a plain
// PDF, the wrong part, other metadata.
TEST_F(Pdfa, ConditionsCheckNamesWhatIsMissing) {
  ASSERT_EQ(Run("export doc.dcx -o plain.pdf").status, 0);
  ASSERT_EQ(Run("export doc.dcx -o one.pdf --pdfa=1b --title T").status, 0);
  const struct {
    const char* pdf;
    const char* part;
    const char* expect;
    const char* finding;
  } kCases[] = {
      {"plain.pdf", "2b", "", "no /Metadata"},
      {"plain.pdf", "2b", "", "no /OutputIntents"},
      {"plain.pdf", "2b", "", "DeviceRGB under"},
      {"one.pdf", "2b", "", "pdfaid:part is '1', not 2"},
      {"one.pdf", "1b", "--title U", "Info /Title is 'T', not 'U'"},
      {"one.pdf", "1b", "--source other.dcx", "does not name 'other.dcx'"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.pdf) + " " + c.finding);
    const RunResult r = Check(c.pdf, c.part, c.expect);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.out.find(c.finding), std::string::npos) << r.out << r.err;
  }
}

TEST_F(Pdfa, PlainPdfCarriesTheMetadataWithoutClaimingPdfa) {
  const RunResult r =
      Run(std::string("export doc.dcx -o m.pdf --title ") + ShellWord(kTitle) + " --author " + ShellWord(kAuthor));
  ASSERT_EQ(r.status, 0) << r.err;
  const RunResult info = qortest::RunIn(dir(), "pdfinfo m.pdf");
  EXPECT_NE(info.out.find(std::string(" ") + kTitle + "\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find(std::string(" ") + kAuthor + "\n"), std::string::npos) << info.out;
  // Consistent metadata, but no identification and no output intent.
  const RunResult check = Check("m.pdf", "2b", std::string("--title ") + ShellWord(kTitle));
  EXPECT_NE(check.out.find("pdfaid:part is None"), std::string::npos) << check.out;
  EXPECT_EQ(check.out.find("Info /Title"), std::string::npos) << check.out;
  EXPECT_EQ(check.out.find("XMP"), std::string::npos) << check.out;
}

TEST_F(Pdfa, BadOptionsAreRefusedAndWriteNothing) {
  const struct {
    const char* args;
    const char* message;
  } kCases[] = {
      {"--pdfa=4b -o a.pdf", "--pdfa takes 1b, 2b or 3b, not \"4b\""},
      {"--pdfa=2a -o a.pdf", "not \"2a\""},
      {"--pdfa -o a.tif", "are for a .pdf"},
      {"--title T -o a.png --pages 1", "are for a .pdf"},
      {"--title $'\\xff' -o a.pdf", "--title is not UTF-8"},
      {"--author $'a\\x01b' -o a.pdf", "--author holds a control character"},
      {"--subject $'\\xc0\\xaf' -o a.pdf", "--subject is not UTF-8"},
      {"-o a.pdf --title", "--title needs a value"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.args);
    const RunResult r =
        qortest::RunIn(dir(), "bash -c \"" + std::string(QORPCX_EXE) + " export doc.dcx " + c.args + "\"");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir() / "a.pdf"));
  }
  // "--pdfa" before FILE takes FILE as FILE, not as a part.
  ASSERT_EQ(Run("export --pdfa doc.dcx -o b.pdf").status, 0);
  EXPECT_EQ(Check("b.pdf", "2b").status, 0);
}

// A page too small or too large for a PDF/A page is refused and nothing is
// written; a plain PDF of it is still written.
TEST_F(Pdfa, PagesOutsidePdfaSizesAreRefused) {
  const struct {
    const char* name;
    int16_t width, height, dpi;
  } kCases[] = {
      {"4 x 4 at 300 dpi", 4, 4, 300},
      {"one row at 600 dpi", 600, 1, 600},
      {"20000 wide at 10 dpi", 20000, 8, 10},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    PcxLayout layout;
    layout.bits = 1;
    layout.width = c.width;
    layout.height = c.height;
    layout.hDpi = c.dpi;
    layout.vDpi = c.dpi;
    const size_t bpl = size_t(((c.width + 7) / 8 + 1) & ~1);
    qortest::WriteFileBytes(dir() / "odd.pcx", qortest::PcxFile(layout, Bytes(bpl * size_t(c.height), 0x55)));
    const RunResult r = Run("export odd.pcx -o odd.pdf --pdfa");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("page 1: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("a PDF/A page is 3 to 14400 pt a side"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir() / "odd.pdf"));
    EXPECT_EQ(Run("export odd.pcx -o odd.pdf").status, 0);
    fs::remove(dir() / "odd.pdf");
  }
}

// The ICC profile of the output intent, read field by field.
TEST(PdfaProfile, SrgbProfileHeaderAndTagsParse) {
  const std::vector<uint8_t>& p = SrgbProfile();
  auto be32 = [&p](size_t at) {
    return uint32_t(p[at]) << 24 | uint32_t(p[at + 1]) << 16 | uint32_t(p[at + 2]) << 8 | p[at + 3];
  };
  auto sig = [&p](size_t at) { return std::string(p.begin() + long(at), p.begin() + long(at) + 4); };
  ASSERT_GE(p.size(), 132u);
  EXPECT_EQ(be32(0), p.size());
  EXPECT_EQ(be32(8), 0x02100000u);
  EXPECT_EQ(sig(12), "mntr");
  EXPECT_EQ(sig(16), "RGB ");
  EXPECT_EQ(sig(20), "XYZ ");
  EXPECT_EQ(sig(36), "acsp");
  const uint32_t count = be32(128);
  std::vector<std::string> tags;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = 132 + 12 * size_t(i);
    ASSERT_LE(at + 12, p.size());
    const uint32_t offset = be32(at + 4), size = be32(at + 8);
    EXPECT_EQ(offset % 4, 0u);
    EXPECT_LE(size_t(offset) + size, p.size());
    tags.push_back(sig(at));
    // Each tag's data begins with its type.
    const std::string type = sig(offset);
    const std::string& t = tags.back();
    const char* wanted = t == "desc" ? "desc" : t == "cprt" ? "text" : t.substr(1) == "TRC" ? "curv" : "XYZ ";
    EXPECT_EQ(type, wanted) << t;
  }
  for (const char* t : {"desc", "cprt", "wtpt", "rXYZ", "gXYZ", "bXYZ", "rTRC", "gTRC", "bTRC"}) {
    EXPECT_NE(std::find(tags.begin(), tags.end(), t), tags.end()) << t;
  }
}

TEST(PdfaText, StringsDatesAndEscapes) {
  EXPECT_EQ(PdfTextString("plain"), "plain");
  EXPECT_EQ(PdfTextString("\xC3\xA9"), std::string("\xFE\xFF\x00\xE9", 4));
  // Past the BMP: a surrogate pair.
  EXPECT_EQ(PdfTextString("\xF0\x9F\x93\xA0"), std::string("\xFE\xFF\xD8\x3D\xDC\xE0", 6));
  EXPECT_EQ(XmlEscaped("a<b>&\"'"), "a&lt;b&gt;&amp;&quot;&apos;");
  std::string error;
  for (const char* bad : {"\xFF", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "a\x01"}) {
    EXPECT_FALSE(CheckMetadataText(bad, "t", &error)) << bad;
  }
  EXPECT_TRUE(CheckMetadataText("line\nline\ttab \xE2\x82\xAC", "t", &error));
  EXPECT_TRUE(CheckMetadataText(std::string(kMetadataTextBytes, 'a'), "t", &error));
  EXPECT_FALSE(CheckMetadataText(std::string(kMetadataTextBytes + 1, 'a'), "--title", &error));
  EXPECT_EQ(error, "--title is longer than 16000 bytes");
  setenv("TZ", "UTC-5:30", 1);
  tzset();
  EXPECT_EQ(PdfDate(1798761600), "D:20270101053000+05'30'");
  EXPECT_EQ(XmpDate(1798761600), "2027-01-01T05:30:00+05:30");
  setenv("TZ", "UTC+3", 1);
  tzset();
  EXPECT_EQ(PdfDate(1798761600), "D:20261231210000-03'00'");
  unsetenv("TZ");
  tzset();
}

}  // namespace
