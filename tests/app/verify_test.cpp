// qorpcx verify and export --verify as a user runs them: no page of any kind
// in any output kind is taken for a difference, and each fault put into an
// output (a page dropped, two swapped, a pixel flipped, a page inverted, a
// standard fax page stretched square, the resolution lost, another
// document's page) is caught and named.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/host_images.h"
#include "tests/support/pcx_files.h"
#include "tests/support/peers.h"
#include "tests/support/program_run.h"

namespace {

namespace fs = std::filesystem;
using qortest::Bytes;
using qortest::MakeImage;
using qortest::Pattern;
using qortest::RunResult;

struct PageSpec {
  const char* name;
  Pattern pattern;
  uint32_t width, height;
  const char* kind;
  const char* dpi;
};

// Fine, standard and superfine faxes of odd widths, 8-bit palette, gray of
// 8 and 4 bits, RGB; 2- and 4-bit palette pages are written as bytes.
const PageSpec kPages[] = {
    {"fine", Pattern::BlackWhite, 301, 230, "binary", "204x196"},
    {"standard", Pattern::BlackWhite, 301, 97, "binary", "204x98"},
    {"superfine", Pattern::BlackWhite, 203, 150, "binary", "204x391"},
    {"palette", Pattern::Colours, 120, 80, "palette", "150"},
    {"gray", Pattern::Gray, 90, 70, "gray", "300"},
    {"gray4", Pattern::Gray16, 77, 33, "gray4", "100"},
    {"rgb", Pattern::Photo, 64, 48, "rgb", "72"},
};

// A PCX of `bits` bits in `planes` planes with 16 distinct colours in its
// header palette and samples that use them all, each byte coded as itself.
Bytes PalettePcx(uint8_t bits, uint8_t planes, int16_t width, int16_t height) {
  qortest::PcxLayout layout;
  layout.bits = bits;
  layout.planes = planes;
  layout.width = width;
  layout.height = height;
  layout.hDpi = layout.vDpi = 96;
  const size_t bpl = size_t(((width * bits + 7) / 8 + 1) & ~1);
  Bytes data(bpl * planes * size_t(height));
  // Below 0xC0: each byte codes itself.
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t((i * 37 + i / bpl * 11) & 0xBF);
  Bytes file = qortest::PcxFile(layout, data);
  const uint8_t colours[16][3] = {{0, 0, 0},     {0, 170, 170},  {170, 0, 170},  {255, 255, 255},
                                  {170, 0, 0},   {0, 170, 0},    {0, 0, 170},    {170, 85, 0},
                                  {85, 85, 85},  {85, 85, 255},  {85, 255, 85},  {85, 255, 255},
                                  {255, 85, 85}, {255, 85, 255}, {255, 255, 85}, {200, 200, 200}};
  for (int e = 0; e < 16; ++e) {
    for (int c = 0; c < 3; ++c) file[16 + 3 * e + c] = colours[e][c];
  }
  return file;
}

class Verify : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string mixed = "import", fax = "import";
    int n = 0;
    for (const PageSpec& p : kPages) {
      const std::string image = "in" + std::to_string(++n) + ".pnm";
      qortest::WritePnm(dir() / image, MakeImage(p.pattern, p.width, p.height, uint32_t(n)));
      const std::string page = "page" + std::to_string(n) + ".pcx";
      ASSERT_EQ(Run("import " + image + " --kind " + p.kind + " --dpi " + p.dpi + " -o " + page).status, 0) << p.name;
      mixed += " " + page;
      if (std::string(p.kind) == "binary") fax += " " + page;
    }
    qortest::WriteFileBytes(dir() / "two.pcx", PalettePcx(2, 1, 37, 11));
    qortest::WriteFileBytes(dir() / "four.pcx", PalettePcx(4, 1, 29, 13));
    ASSERT_EQ(Run(mixed + " two.pcx four.pcx -o all.dcx").status, 0);
    ASSERT_EQ(Run(fax + " -o fax.dcx").status, 0);
  }
  RunResult Run(const std::string& args) { return qortest::RunIn(dir(), std::string(QORPCX_EXE) + " " + args); }
  bool Shell(const std::string& command) { return qortest::Shell("cd " + qortest::Quoted(dir()) + " && " + command); }
  const fs::path& dir() const { return dir_.path(); }
  // OUT1 OUT2 ... for the pages of an export to a pattern.
  static std::string Numbered(const std::string& head, const std::string& ext, int pages) {
    std::string names;
    for (int i = 1; i <= pages; ++i) names += " " + head + std::to_string(i) + ext;
    return names;
  }

  qortest::ScratchDir dir_;
};

constexpr int kAllPages = int(sizeof kPages / sizeof kPages[0]) + 2;
constexpr int kFaxPages = 3;

TEST_F(Verify, NoFalseAlarmOverEveryPageKindAndOutputKind) {
  struct Case {
    const char* name;
    const char* source;
    std::string make;     // qorpcx export arguments, or a shell command
    std::string outputs;  // as verify takes them
    bool shell = false;
  };
  const std::vector<Case> cases = {
      {"PDF", "all.dcx", "export all.dcx -o out.pdf", "out.pdf"},
      {"TIFF", "all.dcx", "export all.dcx -o out.tif", "out.tif"},
      {"PNG", "all.dcx", "export all.dcx -o p%d.png", Numbered("p", ".png", kAllPages)},
      {"PNG at 8 bits", "all.dcx", "export all.dcx -o e%d.png --depth 8", Numbered("e", ".png", kAllPages)},
      {"PNG of square pixels", "all.dcx", "export all.dcx -o s%d.png --square", Numbered("s", ".png", kAllPages)},
      {"Netpbm", "all.dcx", "export all.dcx -o n%d.pnm", Numbered("n", ".pnm", kAllPages)},
      {"PGM", "all.dcx", "export all.dcx -o g%d.pgm", Numbered("g", ".pgm", kAllPages)},
      {"PPM", "all.dcx", "export all.dcx -o c%d.ppm", Numbered("c", ".ppm", kAllPages)},
      {"PBM", "fax.dcx", "export fax.dcx -o b%d.pbm", Numbered("b", ".pbm", kFaxPages)},
      {"PCX", "all.dcx", "export all.dcx -o x%d.pcx", Numbered("x", ".pcx", kAllPages)},
      {"DCX", "all.dcx", "export all.dcx -o out.dcx", "out.dcx"},
      // /BlackIs1 and /Decode [1 0] on every fax page: flipped twice, the
      // same pixels.
      {"PDF of CCITT flipped twice", "fax.dcx",
       "export fax.dcx -o twice.pdf && qpdf --qdf --object-streams=disable twice.pdf qdf.pdf && "
       "/usr/bin/python3 -c \"s = open('qdf.pdf', 'rb').read(); "
       "s = s.replace(b'/K -1', b'/BlackIs1 true /K -1').replace(b'/DecodeParms', b'/Decode [ 1 0 ] /DecodeParms'); "
       "open('qdf.pdf', 'wb').write(s)\" && fix-qdf qdf.pdf > flipped.pdf",
       "flipped.pdf", true},
      // PDFs that other programs made of our TIFF and PNGs.
      {"tiff2pdf", "all.dcx", "export all.dcx -o t.tif && tiff2pdf -o t2p.pdf t.tif", "t2p.pdf", true},
      {"img2pdf", "fax.dcx", "export fax.dcx -o i%d.png && img2pdf -o i2p.pdf" + Numbered("i", ".png", kFaxPages),
       "i2p.pdf", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.shell) {
      ASSERT_TRUE(Shell(std::string(QORPCX_EXE) + " " + c.make)) << c.make;
    } else {
      ASSERT_EQ(Run(c.make).status, 0) << c.make;
    }
    const RunResult r = Run(std::string("verify ") + c.source + " " + c.outputs);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    const RunResult j = Run(std::string("verify --json ") + c.source + " " + c.outputs);
    EXPECT_NE(j.out.find("\"ok\": true"), std::string::npos) << j.out;
  }
}

// Each fault is made in a good output of the fax document (fine, standard,
// superfine pages) and must be named in verify's line for the page.
TEST_F(Verify, EachInjectedFaultIsCaughtAndNamed) {
  ASSERT_EQ(Run("export fax.dcx -o good.pdf").status, 0);
  ASSERT_EQ(Run("export fax.dcx -o good%d.png").status, 0);
  ASSERT_EQ(Run("export fax.dcx -o good.tif").status, 0);
  // Another document whose pages have the fax pages' sizes and resolutions.
  const std::string python = "/usr/bin/python3 -c ";
  struct Fault {
    const char* name;
    std::string make;  // a shell command in the directory
    std::string outputs;
    std::string line;  // what verify says
  };
  const std::string q = std::string(QORPCX_EXE);
  const std::vector<Fault> faults = {
      {"last page dropped", q + " export fax.dcx --pages 1-2 -o dropped.pdf", "dropped.pdf", "page 3: missing\n"},
      {"two pages swapped", q + " import fax.dcx:1,3,2 -o swapped.dcx && " + q + " export swapped.dcx -o swapped.tif",
       "swapped.tif", "page 2: swapped with page 3\npage 3: swapped with page 2\n"},
      {"one pixel flipped",
       python + "\"from PIL import Image; im = Image.open('good2.png'); im.load(); "
                "im.putpixel((7, 5), 1 - im.getpixel((7, 5))); im.save('flipped.png', dpi=im.info['dpi'])\"",
       "good1.png flipped.png good3.png", "page 2: 1 pixel differs, first at (7, 5)\n"},
      {"a page inverted",
       python + "\"from PIL import Image, ImageOps; im = Image.open('good1.png'); "
                "ImageOps.invert(im.convert('L')).convert('1').save('inverted.png', dpi=im.info['dpi'])\"",
       "inverted.png good2.png good3.png", "page 1: inverted\n"},
      {"a standard page given a square page size",
       "qpdf --qdf --object-streams=disable good.pdf qdf.pdf && " + python +
           "\"import re; s = open('qdf.pdf', 'rb').read(); "
           "boxes = re.findall(rb'/MediaBox \\[[^\\]]*\\]', s); n = boxes[1][11:-1].split(); "
           "s = s.replace(boxes[1], b'/MediaBox [ 0 0 ' + n[2] + b' ' + n[2] + b' ]'); "
           "open('qdf.pdf', 'wb').write(s)\" && fix-qdf qdf.pdf > square.pdf",
       "square.pdf", "page 2: physical size differs (page 1.475 x 1.475 in against 1.475 x 0.9898 in)\n"},
      {"a PDF page inverted by /BlackIs1",
       "qpdf --qdf --object-streams=disable good.pdf qdf.pdf && " + python +
           "\"s = open('qdf.pdf', 'rb').read(); s = s.replace(b'/K -1', b'/BlackIs1 true /K -1', 1); "
           "open('qdf.pdf', 'wb').write(s)\" && fix-qdf qdf.pdf > black1.pdf",
       "black1.pdf", "page 1: inverted\n"},
      {"resolution lost from a PNG", python + "\"from PIL import Image; Image.open('good3.png').save('nodpi.png')\"",
       "good1.png good2.png nodpi.png", "page 3: resolution differs (none against 204 x 391 dpi)\n"},
      {"resolution lost from a TIFF",
       python + "\"from PIL import Image, ImageSequence; "
                "pages = [p.copy() for p in ImageSequence.Iterator(Image.open('good.tif'))]; "
                "pages[0].save('nodpi.tif', compression='group4', save_all=True, append_images=pages[1:])\"",
       "nodpi.tif",
       "page 1: resolution differs (none against 204 x 196 dpi)\npage 2: resolution differs (none against 204 x 98 "
       "dpi)\npage 3: resolution differs (none against 204 x 391 dpi)\n"},
      {"a page of another document",
       python + "\"from PIL import Image; import random; random.seed(4); im = Image.new('1', (301, 97), 1); "
                "[im.putpixel((random.randrange(301), random.randrange(97)), 0) for i in range(9000)]; "
                "im.save('other.png', dpi=(204, 98))\"",
       "good1.png other.png good3.png", "page 2: not a page of the source ("},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.name);
    ASSERT_TRUE(Shell(f.make)) << f.make;
    const RunResult r = Run("verify fax.dcx " + f.outputs);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out.substr(0, f.line.size()), f.line) << r.out;
    const RunResult j = Run("verify --json fax.dcx " + f.outputs);
    EXPECT_EQ(j.status, 1);
    EXPECT_NE(j.out.find("\"ok\": false"), std::string::npos) << j.out;
  }
}

TEST_F(Verify, JsonNamesEachPageAndItsStatus) {
  ASSERT_EQ(Run("export fax.dcx --pages 1-2 -o two.pdf").status, 0);
  const RunResult r = Run("verify --json fax.dcx two.pdf");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "{\"source\": \"fax.dcx\", \"outputs\": [\"two.pdf\"], \"pages\": [{\"page\": 1, \"status\": \"ok\"}, "
            "{\"page\": 2, \"status\": \"ok\"}, {\"page\": 3, \"status\": \"missing\", \"reason\": \"missing\"}], "
            "\"ok\": false}\n");
  // An output page beyond the source's.
  ASSERT_EQ(Run("export all.dcx -o all.pdf").status, 0);
  const RunResult extra = Run("verify fax.dcx all.pdf");
  EXPECT_EQ(extra.status, 1);
  EXPECT_NE(extra.out.find("output page 9: not in the source, which has 3 pages\n"), std::string::npos) << extra.out;
}

TEST_F(Verify, UsageAndUnreadableOutputs) {
  EXPECT_EQ(Run("verify").status, 2);
  EXPECT_EQ(Run("verify fax.dcx").status, 2);
  EXPECT_EQ(Run("verify fax.dcx out.pdf --bogus").status, 2);
  EXPECT_EQ(Run("verify fax.dcx -").status, 2);
  EXPECT_EQ(Run("export fax.dcx -o - --verify").status, 2);
  qortest::WriteFileBytes(dir() / "bad.pdf", Bytes{'n', 'o', 't'});
  RunResult r = Run("verify fax.dcx bad.pdf");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("bad.pdf: is not a PDF"), std::string::npos) << r.err;
  // A page that cannot be decoded is a line of its own; the others are
  // compared all the same.
  ASSERT_EQ(Run("export fax.dcx -o p%d.png").status, 0);
  ASSERT_TRUE(
      Shell("/usr/bin/python3 -c \"from PIL import Image; "
            "Image.open('p1.png').convert('RGB').save('lossy.pdf', resolution=204)\""));
  r = Run("verify fax.dcx lossy.pdf p2.png p3.png");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "page 1: cannot be read from lossy.pdf: holds an image coded with DCTDecode (JPEG), which loses "
            "detail\n")
      << r.err;
  // A source page that cannot be read is the source's failure, as export
  // tells it.
  Bytes cut = qortest::ReadFileBytes(dir() / "fax.dcx");
  cut.resize(cut.size() - 300);
  qortest::WriteFileBytes(dir() / "cut.dcx", cut);
  r = Run("verify cut.dcx p1.png p2.png p3.png");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("qorpcx: cut.dcx: page 3: the coded data ends"), std::string::npos) << r.err;
  r = Run("verify fax.dcx bad.txt");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("bad.txt: is not a kind verify reads"), std::string::npos) << r.err;
}

// Rows that --square repeated match; where the output holds no resolution
// to show that they are square pixels, a note says so and all is well.
TEST_F(Verify, SquarePixelsInNetpbmMatchWithANote) {
  ASSERT_EQ(Run("export fax.dcx --square -o q%d.pbm").status, 0);
  const RunResult r = Run("verify fax.dcx" + Numbered("q", ".pbm", kFaxPages));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "qorpcx: page 2: rows repeated 2 times; q2.pbm holds no resolution, so square pixels cannot be told from "
            "a page that is taller\n");
}

// A good export with --verify writes what it writes without, byte for byte.
TEST_F(Verify, ExportVerifyKeepsAGoodOutputAsItIs) {
  for (const char* out : {"o.pdf", "o.tif", "o%d.png", "o%d.pnm", "o.dcx", "o%d.pcx"}) {
    SCOPED_TRACE(out);
    const std::string name(out);
    const std::string plain = "plain-" + name, checked = "checked-" + name;
    ASSERT_EQ(Run("export all.dcx -o " + plain).status, 0);
    const RunResult r = Run("export all.dcx --verify -o " + checked);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const bool numbered = name.find("%d") != std::string::npos;
    for (int page = 1; page <= (numbered ? kAllPages : 1); ++page) {
      auto named = [&](std::string n) {
        const size_t at = n.find("%d");
        return at == std::string::npos ? n : n.replace(at, 2, std::to_string(page));
      };
      EXPECT_EQ(qortest::ReadFileBytes(dir() / named(plain)), qortest::ReadFileBytes(dir() / named(checked)))
          << named(checked);
    }
  }
}

}  // namespace
