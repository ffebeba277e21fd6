// qorpcx export as a user runs it: every kind of page to every output at
// the page's own depth, read back by Pillow, ImageMagick and netpbm; pages
// to standard output as one Netpbm stream; page-number patterns; square
// pixels for standard-mode fax.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/pcx_files.h"
#include "tests/support/peers.h"
#include "tests/support/program_run.h"

namespace {

namespace fs = std::filesystem;
using qortest::MakeImage;
using qortest::Pattern;
using qortest::Peer;
using qortest::Quoted;
using qortest::RunResult;
using qortest::SamePixels;

// What Pillow says of an image: its mode and the entries of its palette,
// e.g. "P 4" for an indexed PNG of four, "1 0" for black and white.
std::string PillowForm(const fs::path& file, const fs::path& dir) {
  const fs::path out = dir / "form.txt";
  if (!qortest::Python("import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                       "pal = im.getpalette() or []; "
                       "open(sys.argv[2], 'w').write('%s %d' % (im.mode, len(pal) // 3 if im.mode == 'P' else 0))",
                       Quoted(file) + " " + Quoted(out))) {
    return "unreadable";
  }
  return qortest::Slurp(out);
}

// The file as RGB in `peer`'s reading.
bool PeerRgb(Peer peer, const fs::path& file, const fs::path& dir, Image* out) {
  if (peer != Peer::Netpbm) return qortest::PeerDecode(peer, file, 1, dir, out);
  const fs::path ppm = dir / "netpbm.ppm";
  const std::string png = file.extension() == ".png" ? "pngtopam " + Quoted(file) + " | " : "";
  return qortest::Shell(png + "ppmtoppm " + (png.empty() ? "< " + Quoted(file) : "") + " > " + Quoted(ppm)) &&
         ReadPnmFile(ppm.string(), out).ok();
}

// The image the PNG's IHDR describes: bit depth and colour type.
std::string PngHeader(const fs::path& file) {
  const qortest::Bytes b = qortest::ReadFileBytes(file);
  if (b.size() < 26) return "short";
  return std::to_string(b[24]) + "/" + std::to_string(b[25]);
}

class Export : public ::testing::Test {
 protected:
  RunResult Run(const std::string& args) { return qortest::RunIn(dir_.path(), std::string(QORPCX_EXE) + " " + args); }
  qortest::ScratchDir dir_;
};

struct KindCase {
  const char* name;
  Pattern pattern;
  int colours;       // for Colours: fold into this many (0: as made)
  const char* make;  // how the page is written: "import --kind K" or "ppmtopcx OPTIONS"
  const char* png;   // IHDR bit depth / colour type
  const char* pillow;
  const char* netpbm;  // the magic .pnm gets
};

// Colours folded to `n`, each a fixed colour, so that netpbm writes 1, 2
// or 4 bits.
Image FewColours(Image im, int n) {
  for (size_t i = 0; i < im.pixels.size(); i += 3) {
    const uint8_t v = static_cast<uint8_t>(im.pixels[i] / 6 % n);
    im.pixels[i] = static_cast<uint8_t>(v * 16);
    im.pixels[i + 1] = static_cast<uint8_t>(200 - v * 9);
    im.pixels[i + 2] = static_cast<uint8_t>(v & 1 ? 30 : 220);
  }
  return im;
}

const KindCase kKinds[] = {
    {"Bilevel", Pattern::BlackWhite, 0, "import --kind binary", "1/0", "1 0", "P4"},
    {"Cga2Bit", Pattern::Colours, 4, "ppmtopcx -packed", "2/3", "P 4", "P6"},
    {"Ega4Bit", Pattern::Colours, 16, "ppmtopcx -packed", "4/3", "P 16", "P6"},
    {"Gray4Bit", Pattern::Gray16, 0, "import --kind gray4", "4/0", "L 0", "P5"},
    // 32 colours: five bits would do, so eight.
    {"Palette8Bit", Pattern::Colours, 0, "import --kind palette", "8/3", "P 32", "P6"},
    // Nine colours of a 256-entry palette fit four bits.
    {"Palette8BitFew", Pattern::Colours, 9, "import --kind palette", "4/3", "P 9", "P6"},
    {"GrayPalette8Bit", Pattern::Gray, 0, "import --kind gray", "8/0", "L 0", "P5"},
    {"Rgb24Bit", Pattern::Photo, 0, "import --kind rgb", "8/2", "RGB 0", "P6"},
};

TEST_F(Export, EveryKindAtItsOwnDepthReadsBackInEveryPeer) {
  for (const KindCase& k : kKinds) {
    SCOPED_TRACE(k.name);
    Image source = MakeImage(k.pattern, 97, 23, 3);
    if (k.colours != 0) source = FewColours(source, k.colours);
    qortest::WritePnm(dir_ / "source.pnm", source);
    const std::string make(k.make);
    if (make.compare(0, 8, "ppmtopcx") == 0) {
      ASSERT_TRUE(qortest::Shell("cd " + Quoted(dir_.path()) + " && " + make + " source.pnm > page.pcx"));
    } else {
      ASSERT_EQ(0, Run(make.substr(0, 6) + " source.pnm -o page.pcx" + make.substr(6)).status);
    }
    for (const char* out : {"page.png", "page.pnm"}) {
      RunResult r = Run(std::string("export page.pcx -o ") + out);
      ASSERT_EQ(0, r.status) << out << ": " << r.err;
      const fs::path file = dir_ / out;
      if (std::string(out) == "page.png") {
        EXPECT_EQ(k.png, PngHeader(file));
        EXPECT_EQ(k.pillow, PillowForm(file, dir_.path()));
      } else {
        EXPECT_EQ(k.netpbm, qortest::Slurp(file).substr(0, 2));
      }
      for (Peer peer : {Peer::Pillow, Peer::ImageMagick, Peer::Netpbm}) {
        Image seen;
        ASSERT_TRUE(PeerRgb(peer, file, dir_.path(), &seen)) << out << " in " << qortest::PeerName(peer);
        EXPECT_TRUE(SamePixels(source, seen)) << out << " in " << qortest::PeerName(peer);
      }
    }
  }
}

// The explicit Netpbm kinds and --depth 8: each what was asked for, the
// same pixels.
TEST_F(Export, NetpbmKindsAndEightBitsAsAsked) {
  const Image bw = MakeImage(Pattern::BlackWhite, 21, 6, 1);
  const Image gray = MakeImage(Pattern::Gray16, 21, 6, 2);
  const Image colours = MakeImage(Pattern::Colours, 21, 6, 3);
  qortest::WritePnm(dir_ / "bw.pgm", bw);
  qortest::WritePnm(dir_ / "gray.pgm", gray);
  qortest::WritePnm(dir_ / "colours.ppm", colours);
  ASSERT_EQ(0, Run("import bw.pgm -o bw.pcx --kind binary").status);
  ASSERT_EQ(0, Run("import gray.pgm -o gray.pcx --kind gray4").status);
  ASSERT_EQ(0, Run("import colours.ppm -o colours.pcx --kind palette").status);
  const struct {
    const char* args;
    const char* magic;  // or the PNG's IHDR depth / colour type
    const Image* expected;
  } kCases[] = {
      {"bw.pcx -o x.pbm", "P4", &bw},
      {"bw.pcx -o x.pgm", "P5", &bw},
      {"bw.pcx -o x.ppm", "P6", &bw},
      {"bw.pcx -o x.pnm --depth 8", "P5", &bw},
      {"bw.pcx -o x.png --depth 8", "8/0", &bw},
      {"gray.pcx -o x.pgm", "P5", &gray},
      {"gray.pcx -o x.png --depth 8", "8/0", &gray},
      {"colours.pcx -o x.ppm", "P6", &colours},
      {"colours.pcx -o x.png --depth 8", "8/2", &colours},
  };
  for (const auto& c : kCases) {
    RunResult r = Run(std::string("export ") + c.args);
    ASSERT_EQ(0, r.status) << c.args << ": " << r.err;
    const std::string args(c.args);
    const fs::path file = dir_ / ("x" + args.substr(args.find(".p", 8), 4));
    const std::string magic = file.extension() == ".png" ? PngHeader(file) : qortest::Slurp(file).substr(0, 2);
    EXPECT_EQ(c.magic, magic) << c.args;
    Image seen;
    ASSERT_TRUE(PeerRgb(Peer::Netpbm, file, dir_.path(), &seen)) << c.args;
    EXPECT_TRUE(SamePixels(*c.expected, seen)) << c.args;
    fs::remove(file);
  }
  // A PBM only of black and white: refused, nothing written.
  RunResult r = Run("export gray.pcx -o x.pbm");
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("a PBM holds black and white only, and this page is gray")) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "x.pbm"));
  r = Run("export gray.pcx -o x.png --depth 4");
  EXPECT_EQ(2, r.status);
  EXPECT_NE(std::string::npos, r.err.find("--depth takes 8")) << r.err;
}

// Several pages to standard output: one stream of Netpbm images, each of
// its page's kind, in page order.
TEST_F(Export, SeveralPagesToStandardOutputAreOneNetpbmStream) {
  const Image pages[] = {MakeImage(Pattern::BlackWhite, 19, 5, 1), MakeImage(Pattern::Photo, 8, 3, 2),
                         MakeImage(Pattern::Gray, 12, 4, 3)};
  qortest::WritePnm(dir_ / "1.pgm", pages[0]);
  qortest::WritePnm(dir_ / "2.ppm", pages[1]);
  qortest::WritePnm(dir_ / "3.pgm", pages[2]);
  ASSERT_EQ(0, Run("import 1.pgm 2.ppm 3.pgm -o doc.dcx").status);
  RunResult r = qortest::RunIn(dir_.path(), std::string(QORPCX_EXE) + " export doc.dcx -o -", "", "stream.pnm");
  ASSERT_EQ(0, r.status) << r.err;
  std::FILE* in = std::fopen((dir_ / "stream.pnm").c_str(), "rb");
  ASSERT_NE(nullptr, in);
  const char* kMagic[] = {"P4", "P6", "P5"};
  for (int i = 0; i < 3; ++i) {
    const long at = std::ftell(in);
    char magic[3] = {};
    ASSERT_EQ(2u, std::fread(magic, 1, 2, in));
    EXPECT_STREQ(kMagic[i], magic);
    std::fseek(in, at, SEEK_SET);
    Image back;
    ASSERT_TRUE(ReadPnm(in, &back).ok()) << "image " << i + 1;
    EXPECT_TRUE(SamePixels(pages[i], back)) << "image " << i + 1;
  }
  EXPECT_EQ(EOF, std::fgetc(in));
  std::fclose(in);
  // netpbm's own tools read the stream as three images.
  ASSERT_TRUE(qortest::Shell("cd " + Quoted(dir_.path()) + " && pnmsplit stream.pnm split%d.pnm"));
  for (int i = 0; i < 3; ++i) {
    Image back;
    ASSERT_TRUE(ReadPnmFile((dir_ / ("split" + std::to_string(i) + ".pnm")).string(), &back).ok());
    EXPECT_TRUE(SamePixels(pages[i], back));
  }
}

TEST_F(Export, PageNumbersThePrintfWay) {
  const Image page = MakeImage(Pattern::BlackWhite, 9, 2, 1);
  qortest::WritePnm(dir_ / "p.pgm", page);
  std::string inputs;
  for (int i = 0; i < 11; ++i) inputs += " p.pgm";
  ASSERT_EQ(0, Run("import" + inputs + " -o doc.dcx").status);
  RunResult r = Run("export doc.dcx --pages 1,10,11 -o 'scan-%03d-of-%d%%.pbm'");
  ASSERT_EQ(0, r.status) << r.err;
  ASSERT_EQ(0, Run("export doc.dcx --pages 2 -o 'w%2d-%1d-%d.pbm'").status);
  for (const char* name : {"scan-001-of-1%.pbm", "scan-010-of-10%.pbm", "scan-011-of-11%.pbm", "w 2-2-2.pbm"}) {
    EXPECT_TRUE(fs::exists(dir_ / name)) << name;
  }
  const struct {
    const char* out;
    const char* error;
  } kErrors[] = {
      {"p.png", "several pages need a %d in OUT"},
      {"p%%d.png", "several pages need a %d in OUT"},
      {"p%s.png", "\"%s\" is no conversion this name takes"},
      {"p%5x.png", "\"%5x\" is no conversion this name takes"},
      {"p%03.png", "\"%03.\" is no conversion this name takes"},
      {"p%d%.png", "\"%.\" is no conversion this name takes"},
      {"p%-3d.png", "\"%-\" is no conversion this name takes"},
      {"p%0999d.png", "is more than 32 digits"},
  };
  for (const auto& c : kErrors) {
    r = Run(std::string("export doc.dcx -o '") + c.out + "'");
    EXPECT_EQ(2, r.status) << c.out;
    EXPECT_NE(std::string::npos, r.err.find(c.error)) << c.out << ": " << r.err;
  }
}

// A standard-mode fax page (204 x 98 dpi) with --square: every row twice,
// and pHYs saying 204 x 196; without, as stored.
TEST_F(Export, SquarePixelsRepeatRowsOfStandardFax) {
  const Image page = MakeImage(Pattern::BlackWhite, 40, 7, 2);
  qortest::WritePnm(dir_ / "fax.pgm", page);
  ASSERT_EQ(0, Run("import fax.pgm -o fax.pcx --dpi 204x98").status);
  Image doubled = page;
  doubled.height = page.height * 2;
  doubled.pixels.clear();
  for (uint32_t y = 0; y < page.height; ++y) {
    for (int twice = 0; twice < 2; ++twice) doubled.pixels.insert(doubled.pixels.end(), page.row(y), page.row(y) + page.width);
  }
  const struct {
    const char* args;
    const Image* expected;
    const char* dpi;
  } kCases[] = {
      {"-o a.png", &page, "204 98"},
      {"-o b.png --square", &doubled, "204 196"},
      {"-o c.pbm --square", &doubled, ""},
      {"-o d.png --square --depth 8", &doubled, "204 196"},
  };
  for (const auto& c : kCases) {
    RunResult r = Run(std::string("export fax.pcx ") + c.args);
    ASSERT_EQ(0, r.status) << c.args << ": " << r.err;
    const std::string args(c.args);
    const fs::path file = dir_ / args.substr(3, 5);
    Image seen;
    ASSERT_TRUE(PeerRgb(Peer::Pillow, file, dir_.path(), &seen)) << c.args;
    EXPECT_TRUE(SamePixels(*c.expected, seen)) << c.args;
    if (*c.dpi == '\0') continue;
    ASSERT_TRUE(qortest::Python("import sys; from PIL import Image; "
                                "d = Image.open(sys.argv[1]).info['dpi']; "
                                "open(sys.argv[2], 'w').write('%d %d' % (round(d[0]), round(d[1])))",
                                Quoted(file) + " " + Quoted(dir_ / "dpi.txt")));
    EXPECT_EQ(c.dpi, qortest::Slurp(dir_ / "dpi.txt")) << c.args;
  }
}

// A black and white page is compressed whole when its rows are small (a fax
// page) and streamed row by row when they are not: both are PNGs of one
// bit that the peers read as the page, and the same bytes at every run.
TEST_F(Export, BlackAndWhitePagesWholeOrStreamedReadBackAsThePage) {
  const struct {
    const char* name;
    uint32_t width, height;
    bool magick;  // within ImageMagick's default resource limits
  } kCases[] = {{"fax page, compressed whole", 1728, 2292, true}, {"8.4 MB of rows, streamed", 8000, 8400, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(
        qortest::Python("import sys; from PIL import Image, ImageDraw; w, h = int(sys.argv[2]), int(sys.argv[3]); "
                        "im = Image.new('1', (w, h), 1); d = ImageDraw.Draw(im); "
                        "[d.line((x, 0, (x * 7) % w, h), fill=0, width=1 + x % 3) for x in range(0, w, 37)]; "
                        "im.save(sys.argv[1])",
                        Quoted(dir_ / "page.pbm") + " " + std::to_string(c.width) + " " + std::to_string(c.height)));
    ASSERT_EQ(0, Run("import page.pbm -o page.pcx --dpi 204x196").status);
    ASSERT_EQ(0, Run("export page.pcx -o a.png").status);
    ASSERT_EQ(0, Run("export page.pcx -o b.png").status);
    EXPECT_EQ(qortest::ReadFileBytes(dir_ / "a.png"), qortest::ReadFileBytes(dir_ / "b.png"));
    EXPECT_EQ("1/0", PngHeader(dir_ / "a.png"));
    // Pillow, ImageMagick and netpbm each see the page as it was imported.
    const std::string magick = c.magick ? "/usr/bin/convert a.png magick.pbm" : "cp netpbm.pbm magick.pbm";
    const std::string check =
        "pngtopnm a.png > netpbm.pbm 2>/dev/null && " + magick +
        " && "
        "/usr/bin/python3 -c \"import sys; from PIL import Image; "
        "src = Image.open('page.pbm').convert('L').tobytes(); "
        "png = Image.open('a.png'); assert png.mode == '1' and round(png.info['dpi'][0]) == 204, png.info; "
        "sys.exit(0 if all(Image.open(f).convert('L').tobytes() == src for f in ('a.png', 'netpbm.pbm', "
        "'magick.pbm')) else 1)\"";
    EXPECT_TRUE(qortest::Shell("cd " + Quoted(dir_.path()) + " && " + check));
  }
}

// --square repeats rows only where the horizontal resolution is a whole
// multiple of the vertical one (fax resolutions as they are written count:
// 204 x 98 is 2:1); any other page is written as it is, with one line
// saying so, in PNG and Netpbm, to a file and to standard output.
TEST_F(Export, SquareRepeatsRowsForWholeRatiosOnly) {
  const struct {
    const char* name;
    int16_t hDpi, vDpi;
    uint32_t repeat;
    const char* phys;    // the PNG's resolution
    const char* notice;  // after "qorpcx: NAME.pcx: page 1: ", or empty
  } kCases[] = {
      {"fax", 204, 98, 2, "204 196", ""},
      {"half", 200, 100, 2, "200 200", ""},
      {"third", 300, 100, 3, "300 300", ""},
      {"fine", 204, 196, 1, "204 196", ""},
      {"square", 300, 300, 1, "300 300", ""},
      {"threehalves", 150, 100, 1, "150 100", "150 x 100 dpi, not a whole ratio, so --square leaves it as it is"},
      {"fiveHalves", 250, 100, 1, "250 100", "250 x 100 dpi, not a whole ratio, so --square leaves it as it is"},
      {"wide", 120, 100, 1, "120 100", "120 x 100 dpi, not a whole ratio, so --square leaves it as it is"},
      {"tall", 100, 200, 1, "100 200", "100 x 200 dpi, finer down than across, so --square leaves it as it is"},
      {"zeroacross", 0, 1, 1, "none", "no resolution, so --square leaves it as it is"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    qortest::PcxLayout layout;
    layout.bits = 1;
    layout.width = 21;
    layout.height = 5;
    layout.hDpi = c.hDpi;
    layout.vDpi = c.vDpi;
    const std::string name = c.name;
    qortest::WriteFileBytes(dir_ / (name + ".pcx"), qortest::PcxFile(layout));
    const std::string notice = *c.notice ? "qorpcx: " + name + ".pcx: page 1: " + c.notice + "\n" : "";
    RunResult r = Run("export " + name + ".pcx --square -o " + name + ".png");
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ(notice, r.err);
    const qortest::Bytes png = qortest::ReadFileBytes(dir_ / (name + ".png"));
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(5 * c.repeat, uint32_t(png[20]) << 24 | uint32_t(png[21]) << 16 | uint32_t(png[22]) << 8 | png[23]);
    ASSERT_TRUE(
        qortest::Python("import sys; from PIL import Image; "
                        "d = Image.open(sys.argv[1]).info.get('dpi'); "
                        "open(sys.argv[2], 'w').write('%d %d' % (round(d[0]), round(d[1])) if d else 'none')",
                        Quoted(dir_ / (name + ".png")) + " " + Quoted(dir_ / "dpi.txt")));
    EXPECT_EQ(c.phys, qortest::Slurp(dir_ / "dpi.txt"));
    r = Run("export " + name + ".pcx --square -o -");
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ(notice, r.err);
    EXPECT_EQ(0u, r.out.find("P4\n21 " + std::to_string(5 * c.repeat) + "\n")) << r.out.substr(0, 12);
  }
}

// Every PNG stays open until all pages are decoded: more pages than the
// process may open files by default still export, each file whole.
TEST_F(Export, MorePagesThanTheOpenFileLimit) {
  qortest::PcxLayout layout;
  layout.bits = 1;
  layout.width = 9;
  layout.height = 2;
  const qortest::Bytes page = qortest::PcxFile(layout);
  qortest::WriteFileBytes(dir_ / "many.dcx", qortest::DcxFile(std::vector<qortest::Bytes>(150, page)));
  RunResult r =
      qortest::RunIn(dir_.path(), "ulimit -Sn 64 && " + std::string(QORPCX_EXE) + " export many.dcx -o p%d.png");
  ASSERT_EQ(0, r.status) << r.err;
  // Each ends as a PNG ends; the first and the last read back.
  for (int n = 1; n <= 150; ++n) {
    const qortest::Bytes png = qortest::ReadFileBytes(dir_ / ("p" + std::to_string(n) + ".png"));
    ASSERT_GT(png.size(), 12u) << n;
    EXPECT_EQ(std::string(png.end() - 8, png.end() - 4), "IEND") << n;
  }
  for (const char* name : {"p1.png", "p150.png"}) {
    Image seen;
    ASSERT_TRUE(qortest::PeerDecode(Peer::Pillow, dir_ / name, 1, dir_.path(), &seen)) << name;
    EXPECT_EQ(seen.width * seen.height, 18u) << name;
  }
}

// Small pages are decoded on several threads from data held in memory, a
// page too large to hold here, reading as it goes: mixed in one document,
// each output is its own page's.
TEST_F(Export, LargePagesAmongSmallOnesKeepTheirOrder) {
  // Noise in 24 bits codes to more than the 4 MiB a page may hold.
  const Image large = MakeImage(Pattern::Photo, 1800, 1000, 5);
  const Image small[] = {MakeImage(Pattern::BlackWhite, 50, 9, 1), MakeImage(Pattern::Colours, 33, 7, 2),
                         MakeImage(Pattern::Gray16, 20, 5, 3)};
  qortest::WritePnm(dir_ / "large.ppm", large);
  qortest::WritePnm(dir_ / "s0.pgm", small[0]);
  qortest::WritePnm(dir_ / "s1.ppm", small[1]);
  qortest::WritePnm(dir_ / "s2.pgm", small[2]);
  ASSERT_EQ(0, Run("import s0.pgm large.ppm s1.ppm large.ppm s2.pgm -o mixed.dcx").status);
  ASSERT_GT(fs::file_size(dir_ / "mixed.dcx"), size_t(2 * (4u << 20)));
  RunResult r = Run("export mixed.dcx -o page%d.png");
  ASSERT_EQ(0, r.status) << r.err;
  const Image* expected[] = {&small[0], &large, &small[1], &large, &small[2]};
  for (int page = 1; page <= 5; ++page) {
    Image seen;
    ASSERT_TRUE(PeerRgb(Peer::Pillow, dir_ / ("page" + std::to_string(page) + ".png"), dir_.path(), &seen));
    EXPECT_TRUE(SamePixels(*expected[page - 1], seen)) << "page " << page;
  }
}

// A large 8-bit page is compressed in bands on every thread: the file is
// the same byte for byte however many threads made it, and every peer
// reads the page's pixels and resolution from it.
TEST_F(Export, LargePagesCompressedInBandsAreTheSameOnAnyThreads) {
  const struct {
    const char* name;
    Pattern pattern;
    uint32_t width, height;
    const char* kind;
  } kPages[] = {
      {"Rgb", Pattern::Photo, 1500, 1201, "rgb"},
      // Wide rows: bands of few rows, a height that is no multiple of them.
      {"GrayWide", Pattern::Gray, 9001, 517, "gray"},
  };
  for (const auto& c : kPages) {
    SCOPED_TRACE(c.name);
    const Image source = MakeImage(c.pattern, c.width, c.height, 7);
    qortest::WritePnm(dir_ / "page.pnm", source);
    ASSERT_EQ(0, Run(std::string("import page.pnm --dpi 150x75 --kind ") + c.kind + " -o page.pcx").status);
    std::vector<qortest::Bytes> outputs;
    for (const char* threads : {"1", "3", "8"}) {
      RunResult r = qortest::RunIn(dir_.path(), std::string("QORPCX_THREADS=") + threads + " " + QORPCX_EXE +
                                                    " export page.pcx -o out" + threads + ".png");
      ASSERT_EQ(0, r.status) << r.err;
      outputs.push_back(qortest::ReadFileBytes(dir_ / (std::string("out") + threads + ".png")));
    }
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_EQ(outputs[0], outputs[2]);
    for (Peer peer : {Peer::Pillow, Peer::ImageMagick}) {
      Image seen;
      ASSERT_TRUE(PeerRgb(peer, dir_ / "out3.png", dir_.path(), &seen));
      EXPECT_TRUE(SamePixels(source, seen)) << qortest::PeerName(peer);
    }
    const fs::path dpi = dir_ / "dpi.txt";
    ASSERT_TRUE(qortest::Python("import sys; from PIL import Image; "
                                "open(sys.argv[2], 'w').write('%.0fx%.0f' % Image.open(sys.argv[1]).info['dpi'])",
                                Quoted(dir_ / "out3.png") + " " + Quoted(dpi)));
    EXPECT_EQ("150x75", qortest::Slurp(dpi));
  }
}

// A document cut short fails at the same page, in the same words, however
// many threads decode its pages, and leaves no output.
TEST_F(Export, TruncatedDocumentFailsAlikeOnOneThreadAndMany) {
  for (int i = 0; i < 3; ++i) {
    qortest::WritePnm(dir_ / ("p" + std::to_string(i) + ".pgm"), MakeImage(Pattern::Gray, 200, 60, i + 1));
  }
  ASSERT_EQ(0, Run("import p0.pgm p1.pgm p2.pgm -o doc.dcx --kind gray4").status);
  qortest::Bytes bytes = qortest::ReadFileBytes(dir_ / "doc.dcx");
  // Page n's offset in the directory.
  const auto offset = [&](int n) {
    return size_t(bytes[4 * n]) | size_t(bytes[4 * n + 1]) << 8 | size_t(bytes[4 * n + 2]) << 16;
  };
  const struct {
    const char* name;
    size_t size;
    const char* error;
  } kCuts[] = {
      {"InPage2", (offset(2) + offset(3)) / 2, "page 2: row 1: the document is truncated within this page"},
      {"InPage3", (offset(3) + bytes.size()) / 2, "page 3: the coded data ends before the last line (row "},
  };
  for (const auto& c : kCuts) {
    qortest::WriteFileBytes(dir_ / "cut.dcx", qortest::Bytes(bytes.begin(), bytes.begin() + long(c.size)));
    for (const char* threads : {"QORPCX_THREADS=1 ", ""}) {
      RunResult r = qortest::RunIn(dir_.path(), std::string(threads) + QORPCX_EXE + " export cut.dcx -o out%d.png");
      EXPECT_EQ(1, r.status) << c.name << " " << threads;
      EXPECT_NE(std::string::npos, r.err.find(c.error)) << c.name << " " << threads << r.err;
      EXPECT_FALSE(fs::exists(dir_ / "out1.png")) << c.name << " " << threads;
    }
  }
}

// The names in a directory, sorted: what a user sees after an export.
std::vector<std::string> Listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The outputs of many pages are flushed together before any takes its
// name: after the command each is whole and nothing is left under a
// temporary name, and an export that fails leaves no output half-written.
TEST_F(Export, ManyOutputsAppearWholeOrNotAtAll) {
  std::vector<Image> pages;
  std::string inputs;
  for (int i = 0; i < 12; ++i) {
    pages.push_back(MakeImage(Pattern::BlackWhite, 300 + i, 40 + i, i + 1));
    const std::string name = "p" + std::to_string(i) + ".pgm";
    qortest::WritePnm(dir_ / name, pages.back());
    inputs += name + " ";
  }
  ASSERT_EQ(0, Run("import " + inputs + "-o doc.dcx --kind binary").status);
  std::vector<std::string> expected;
  for (int i = 1; i <= 12; ++i) expected.push_back("q" + std::to_string(100 + i).substr(1) + ".pbm");
  for (const char* threads : {"QORPCX_THREADS=1 ", ""}) {
    fs::remove_all(dir_ / "out");
    fs::create_directory(dir_ / "out");
    RunResult r = qortest::RunIn(dir_.path(), std::string(threads) + QORPCX_EXE + " export doc.dcx -o out/q%02d.pbm");
    ASSERT_EQ(0, r.status) << threads << r.err;
    EXPECT_EQ(expected, Listing(dir_ / "out")) << threads;
    for (int i = 0; i < 12; ++i) {
      Image seen;
      ASSERT_TRUE(PeerRgb(Peer::Netpbm, dir_ / "out" / expected[size_t(i)], dir_.path(), &seen)) << i;
      EXPECT_TRUE(SamePixels(pages[size_t(i)], seen)) << threads << "page " << i + 1;
    }
  }
  // An output that cannot take its name (a directory has it): the command
  // fails naming it; the outputs before it are whole, none after it
  // appears, and no temporary file is left.
  fs::remove_all(dir_ / "out");
  fs::create_directories(dir_ / "out" / "q05.pbm");
  RunResult r = Run("export doc.dcx -o out/q%02d.pbm");
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("q05.pbm")) << r.err;
  EXPECT_EQ(std::vector<std::string>(expected.begin(), expected.begin() + 5), Listing(dir_ / "out"));
  for (int i = 0; i < 4; ++i) {
    Image seen;
    ASSERT_TRUE(PeerRgb(Peer::Netpbm, dir_ / "out" / expected[size_t(i)], dir_.path(), &seen)) << i;
    EXPECT_TRUE(SamePixels(pages[size_t(i)], seen)) << "page " << i + 1;
  }
}

// The public samples' CGA and EGA pictures exported to PNG show the colours
// netpbm shows for the PCX.
TEST_F(Export, CgaAndEgaSamplesInNetpbmsColours) {
  for (const char* name : {"tm/CGA_BW.PCX", "tm/CGA_FSD.PCX", "tm/CGA_RGBI.PCX", "tm/CGA_TST1.PCX",
                           "ci/1plane2bppCompressed.pcx", "ci/1plane4bppCompressed.pcx"}) {
    const fs::path file = qortest::SamplePath(name);
    ASSERT_SAMPLE(file);
    RunResult r = Run("export " + Quoted(file) + " -o sample.png");
    ASSERT_EQ(0, r.status) << name << ": " << r.err;
    Image theirs, ours;
    ASSERT_TRUE(qortest::PeerDecode(Peer::Netpbm, file, 1, dir_.path(), &theirs)) << name;
    ASSERT_TRUE(PeerRgb(Peer::Pillow, dir_ / "sample.png", dir_.path(), &ours)) << name;
    EXPECT_TRUE(SamePixels(theirs, ours)) << name;
  }
}

}  // namespace
