// Pages of PCX and DCX documents as inputs of qorpcx import, add and replace
// and export to .pcx and .dcx: copied as they are coded, byte for byte,
// with their palette moved between a PCX file's trailer and a DCX page's
// data; images read a batch of rows at a time, each kind pixel-exact.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tests/support/pcx_files.h"
#include "tests/support/peers.h"
#include "tests/support/program_run.h"

namespace {

namespace fs = std::filesystem;
using qortest::Bytes;
using qortest::MakeImage;
using qortest::Pattern;
using qortest::ReadFileBytes;
using qortest::SamePixels;

// A page's coded data as the driver hands it out.
Bytes CodedData(const fs::path& file, int32_t page) {
  HostDoc doc(qortest::T());
  Bytes data;
  EXPECT_TRUE(doc.OpenRead(qortest::NameOf(file)).ok()) << file;
  EXPECT_EQ(0, qortest::ReadPageData(doc.get(), page, &data)) << file << " page " << page;
  return data;
}

class Copy : public ::testing::Test {
 protected:
  void SetUp() override {
    qortest::WritePnm(dir_ / "bw.pgm", MakeImage(Pattern::BlackWhite, 90, 17, 1));
    qortest::WritePnm(dir_ / "gray16.pgm", MakeImage(Pattern::Gray16, 33, 20, 2));
    qortest::WritePnm(dir_ / "gray.pgm", MakeImage(Pattern::Gray, 41, 30, 3));
    qortest::WritePnm(dir_ / "colours.ppm", MakeImage(Pattern::Colours, 37, 25, 4));
    qortest::WritePnm(dir_ / "photo.ppm", MakeImage(Pattern::Photo, 45, 31, 5));
  }

  qortest::RunResult Run(const std::string& args, const std::string& input = "") {
    return qortest::RunIn(dir_.path(), std::string(QORPCX_EXE) + " " + args, input);
  }
  void Ok(const std::string& args) {
    const qortest::RunResult r = Run(args);
    ASSERT_EQ(0, r.status) << args << ": " << r.err;
  }
  Bytes Read(const std::string& name) { return ReadFileBytes(dir_ / name); }
  Image Page(const std::string& name, int32_t page) {
    Image im;
    Status s = qortest::DecodePage(dir_ / name, page, &im);
    EXPECT_TRUE(s.ok()) << name << " page " << page << ": " << s.text();
    return im;
  }

  qortest::ScratchDir dir_;
};

struct KindCase {
  const char* kind;
  const char* image;
};

const KindCase kKinds[] = {
    {"binary", "bw.pgm"},   {"gray4", "gray16.pgm"},    {"gray", "gray.pgm"},
    {"palette", "colours.ppm"}, {"rgb", "photo.ppm"},
};

// A PCX copied into a DCX is the DCX an import of the image writes, and
// back into a PCX the PCX itself: the 8-bit trailer moves into the page's
// data and out again, and nothing else changes.
TEST_F(Copy, EveryKindTravelsBetweenPcxAndDcxByteForByte) {
  std::string all;
  for (const KindCase& k : kKinds) {
    SCOPED_TRACE(k.kind);
    const std::string kind = k.kind;
    Ok("import " + std::string(k.image) + " --kind " + kind + " -o " + kind + ".pcx");
    Ok("import " + std::string(k.image) + " --kind " + kind + " -o direct-" + kind + ".dcx");
    Ok("import " + kind + ".pcx -o " + kind + ".dcx");
    EXPECT_EQ(Read("direct-" + kind + ".dcx"), Read(kind + ".dcx"));
    Ok("export " + kind + ".dcx -o back-" + kind + ".pcx");
    EXPECT_EQ(Read(kind + ".pcx"), Read("back-" + kind + ".pcx"));
    all += " " + kind + ".pcx";
  }
  // Several pages, a selection of them, and a copy of a copy.
  Ok("import" + all + " -o all.dcx");
  Ok("import all.dcx -o copy.dcx");
  EXPECT_EQ(Read("all.dcx"), Read("copy.dcx"));
  Ok("export all.dcx --pages 4,2 -o part.dcx");
  ASSERT_EQ(2, qortest::PageCountOf(dir_ / "part.dcx"));
  EXPECT_EQ(CodedData(dir_ / "all.dcx", 4), CodedData(dir_ / "part.dcx", 1));
  EXPECT_EQ(CodedData(dir_ / "all.dcx", 2), CodedData(dir_ / "part.dcx", 2));
  Ok("import all.dcx:5 all.dcx:1-2 -o picked.dcx");
  EXPECT_EQ(CodedData(dir_ / "all.dcx", 5), CodedData(dir_ / "picked.dcx", 1));
  EXPECT_TRUE(SamePixels(Page("all.dcx", 2), Page("picked.dcx", 3)));
}

// Files other programs wrote keep their coded data, their header palette and
// their pixels through a DCX and back, lines padded beyond what the driver
// writes included (those are coded again at the driver's line size, pixel
// for pixel): the public samples, and the 1-bit pages netpbm writes of two
// colours.
TEST_F(Copy, OtherProgramsFilesKeepTheirCodedDataAndColours) {
  std::vector<fs::path> files;
  for (const char* name : {"sdl_sample.pcx", "pil_pil184.pcx", "pil_odd_stride.pcx", "tm/CGA_FSD.PCX",
                           "tm/CGA_RGBI.PCX", "tm/DARKSTAR.PCX", "tm/MARBLES.PCX", "tm/input.pcx", "pil_hopper.dcx"}) {
    const fs::path sample = qortest::SamplePath(name);
    ASSERT_SAMPLE(sample);
    files.push_back(sample);
  }
  {
    std::ofstream(dir_ / "two.ppm") << "P3\n9 3\n255\n" << [] {
      std::string pixels;
      for (int i = 0; i < 27; ++i) pixels += (i * 7) % 3 ? "200 30 0 " : "0 40 220 ";
      return pixels;
    }();
  }
  ASSERT_TRUE(qortest::Shell("/usr/bin/ppmtopcx " + qortest::Quoted(dir_ / "two.ppm") + " > " +
                             qortest::Quoted(dir_ / "two.pcx")));
  files.push_back(dir_ / "two.pcx");
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    fs::copy_file(file, dir_ / "source", fs::copy_options::overwrite_existing);
    Ok("import source -o copy.dcx");
    Ok("export copy.dcx -o back.pcx");
    Image original;
    PageInfo info;
    ASSERT_TRUE(qortest::DecodePage(file, 1, &original, &info).ok());
    EXPECT_TRUE(SamePixels(original, Page("copy.dcx", 1)));
    EXPECT_TRUE(SamePixels(original, Page("back.pcx", 1)));
    Image netpbm;
    if (qortest::PeerDecode(qortest::Peer::Netpbm, file, 1, dir_.path(), &netpbm)) {
      Image seen;
      ASSERT_TRUE(qortest::PeerDecode(qortest::Peer::Netpbm, dir_ / "back.pcx", 1, dir_.path(), &seen));
      EXPECT_TRUE(SamePixels(netpbm, seen)) << "netpbm";
    }
    const Bytes before = ReadFileBytes(file), after = Read("back.pcx");
    if (info.bitsPerSample < 8 && file.extension() != ".dcx") {
      EXPECT_EQ(Bytes(before.begin() + 16, before.begin() + 64), Bytes(after.begin() + 16, after.begin() + 64))
          << "the header palette";
    }
    if (info.bytesPerLine % 2 != 0) continue;
    Bytes coded = CodedData(file, 1);
    Bytes copied = CodedData(dir_ / "back.pcx", 1);
    // The copy may end in a byte of padding against a false trailer mark.
    if (copied.size() == coded.size() + 1 && copied.back() == 0) copied.pop_back();
    EXPECT_EQ(coded, copied);
  }
}

// Where the driver writes no trailer, the byte 769 from the end of a PCX
// file is never the trailer's mark: lines whose coded bytes alternate
// between a run count and 12 put one there unless the data is padded.
TEST_F(Copy, NoFalseTrailerMarkInAPcxWithoutTrailer) {
  // Binary lines of bytes 12 (a PBM stores them inverted), 4-bit lines of
  // the samples 0 and 12 (gray 0 and 204).
  {
    std::ofstream pbm(dir_ / "marks.pbm", std::ios::binary);
    pbm << "P4\n512 400\n" << std::string(64 * 400, static_cast<char>(0xF3));
  }
  Image gray = MakeImage(Pattern::Gray, 256, 400);
  for (uint32_t y = 0; y < gray.height; ++y) {
    for (uint32_t x = 0; x < gray.width; ++x) gray.row(y)[x] = x % 2 ? 204 : 0;
  }
  qortest::WritePnm(dir_ / "marks.pgm", gray);
  const struct {
    const char* name;
    const char* steps[2];
  } kCases[] = {
      {"BinaryWritten", {"import marks.pbm -o out.pcx", ""}},
      {"Gray4Written", {"import marks.pgm --kind gray4 -o out.pcx", ""}},
      {"BinaryCopied", {"import marks.pbm -o marks.dcx", "export marks.dcx -o out.pcx"}},
      {"Gray4Copied", {"import marks.pgm --kind gray4 -o marks.dcx", "import marks.dcx -o out.pcx"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const char* step : c.steps) {
      if (*step != '\0') Ok(step);
    }
    const Bytes file = Read("out.pcx");
    ASSERT_GT(file.size(), 1000u);
    EXPECT_NE(PCX_TRAILER_MARK, file[file.size() - PCX_TRAILER_BYTES]);
    const bool bits1 = std::string(c.name).find("Binary") == 0;
    Image back = Page("out.pcx", 1);
    Image expected;
    ASSERT_TRUE(ReadPnmFile((dir_ / (bits1 ? "marks.pbm" : "marks.pgm")).string(), &expected).ok());
    EXPECT_TRUE(SamePixels(expected, back));
  }
}

// Page lists pick pages; add and replace take document pages as they take
// images, and what cannot be done is one line that says why.
TEST_F(Copy, SelectorsInAddAndReplace) {
  Ok("import bw.pgm gray.pgm colours.ppm -o three.dcx");
  Ok("import photo.ppm -o one.pcx");
  Ok("add three.dcx three.dcx:3,1 one.pcx --at 2");
  ASSERT_EQ(6, qortest::PageCountOf(dir_ / "three.dcx"));
  const int32_t order[] = {1, 3, 1, 0, 2, 3};  // the old page of each, 0 for one.pcx
  Ok("import bw.pgm gray.pgm colours.ppm -o old.dcx");
  for (int32_t n = 1; n <= 6; ++n) {
    const Bytes expected =
        order[n - 1] == 0 ? CodedData(dir_ / "one.pcx", 1) : CodedData(dir_ / "old.dcx", order[n - 1]);
    EXPECT_EQ(expected, CodedData(dir_ / "three.dcx", n)) << "page " << n;
  }
  EXPECT_TRUE(SamePixels(Page("one.pcx", 1), Page("three.dcx", 4)));
  Ok("replace --in-place three.dcx 6 old.dcx:2");
  EXPECT_EQ(CodedData(dir_ / "old.dcx", 2), CodedData(dir_ / "three.dcx", 6));
  Ok("replace one.pcx 1 old.dcx:3");
  EXPECT_TRUE(SamePixels(Page("old.dcx", 3), Page("one.pcx", 1)));
  // --kind converts a copied page; --dpi only retags it.
  Ok("import old.dcx:2 --kind gray4 -o g4.pcx");
  PageInfo info;
  Image g4;
  ASSERT_TRUE(qortest::DecodePage(dir_ / "g4.pcx", 1, &g4, &info).ok());
  EXPECT_EQ(4, info.bitsPerSample);
  Ok("import old.dcx:2 --dpi 204x98 -o fax.dcx");
  ASSERT_TRUE(qortest::DecodePage(dir_ / "fax.dcx", 1, &g4, &info).ok());
  EXPECT_EQ(204u, info.xResolution[0]);
  EXPECT_EQ(98u, info.yResolution[0]);
  EXPECT_EQ(CodedData(dir_ / "old.dcx", 2), CodedData(dir_ / "fax.dcx", 1));

  const std::set<std::string> before = [&] {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.path())) names.insert(e.path().filename().string());
    return names;
  }();
  const Bytes old = Read("three.dcx");
  const struct {
    const char* args;
    int status;
    const char* message;
  } kFailures[] = {
      {"import old.dcx:4 -o x.dcx", 1, "qorpcx: old.dcx:4: page 4 is beyond the last page (3)\n"},
      {"import old.dcx:2-1 -o x.dcx", 1, "qorpcx: old.dcx:2-1: bad page list \"2-1\": \"2-1\" runs backwards (from 2 down to 1)\n"},
      {"import old.dcx -o x.pcx", 2, "qorpcx import: a PCX holds one image"},
      {"import missing.dcx:2 -o x.dcx", 1, "qorpcx: missing.dcx:2: the file could not be opened: No such file"},
      {"replace three.dcx 1 old.dcx", 1, "qorpcx: old.dcx: holds 3 pages; name one, like old.dcx:1\n"},
      {"add three.dcx old.dcx:9", 1, "qorpcx: old.dcx:9: page 9 is beyond the last page (3)\n"},
      {"export old.dcx -o x.pcx", 2, "qorpcx export: a PCX holds one image"},
  };
  for (const auto& f : kFailures) {
    const qortest::RunResult r = Run(f.args);
    EXPECT_EQ(f.status, r.status) << f.args;
    EXPECT_EQ(0u, r.err.find(f.message)) << f.args << ": " << r.err;
  }
  EXPECT_EQ(old, Read("three.dcx"));
  std::set<std::string> after;
  for (const auto& e : fs::directory_iterator(dir_.path())) after.insert(e.path().filename().string());
  EXPECT_EQ(before, after);
}

// An edit by copy writes the document anew, its pages in their new order;
// in place the driver compacts the file. Both hold the same coded pages and
// no byte of a deleted or replaced page, from a document whose pages are
// not in file order.
TEST_F(Copy, EditsByCopyHoldWhatTheEditInPlaceHolds) {
  Ok("import bw.pgm gray.pgm colours.ppm photo.ppm -o base.dcx");
  // Page 1 now lies behind the others in the file.
  Ok("add base.dcx gray16.pgm --at 1");
  const char* const kEdits[] = {
      "delete DOC 1,3", "delete DOC 5", "delete DOC 2-5", "replace DOC 1 bw.pgm",
      "replace DOC 4 base.dcx:1", "add DOC gray.pgm --at 1", "add DOC base.dcx:2-3 --at 4",
  };
  for (const char* edit : kEdits) {
    SCOPED_TRACE(edit);
    const std::string args = edit;
    const size_t at = args.find("DOC");
    fs::copy_file(dir_ / "base.dcx", dir_ / "copy.dcx", fs::copy_options::overwrite_existing);
    fs::copy_file(dir_ / "base.dcx", dir_ / "inplace.dcx", fs::copy_options::overwrite_existing);
    Ok(args.substr(0, at) + "copy.dcx" + args.substr(at + 3));
    const std::string command = args.substr(0, args.find(' '));
    Ok(command + " --in-place" + args.substr(command.size(), at - command.size()) + "inplace.dcx" +
       args.substr(at + 3));
    const int32_t pages = qortest::PageCountOf(dir_ / "copy.dcx");
    ASSERT_EQ(qortest::PageCountOf(dir_ / "inplace.dcx"), pages);
    for (int32_t n = 1; n <= pages; ++n) {
      EXPECT_EQ(CodedData(dir_ / "inplace.dcx", n), CodedData(dir_ / "copy.dcx", n)) << "page " << n;
    }
    EXPECT_EQ(fs::file_size(dir_ / "inplace.dcx"), fs::file_size(dir_ / "copy.dcx"));
  }
}

// A DCX of more pages than the driver's default directory holds (1024);
// an edit by copy gives a full directory room for the pages added, where
// an edit in place cannot grow it.
TEST_F(Copy, DirectoriesHoldEveryPage) {
  qortest::WritePnm(dir_ / "dot.pbm", MakeImage(Pattern::BlackWhite, 8, 2, 6));
  std::string args = "import";
  for (int i = 0; i < 1100; ++i) args += " dot.pbm";
  Ok(args + " -o many.dcx");
  ASSERT_EQ(1100, qortest::PageCountOf(dir_ / "many.dcx"));
  EXPECT_EQ(CodedData(dir_ / "many.dcx", 1), CodedData(dir_ / "many.dcx", 1100));

  // Three pages behind a directory of three entries, with no room left.
  Ok("import many.dcx:1 -o one.pcx");
  const Bytes page = Read("one.pcx");
  Bytes full(DCX_ENTRY_BYTES, 0);
  qortest::PutLE32(full, 0, DCX_MAGIC);
  for (uint32_t k = 0; k < 3; ++k) {
    const uint32_t offset = 16 + k * static_cast<uint32_t>(page.size());
    for (int b = 0; b < 4; ++b) full.push_back(static_cast<uint8_t>(offset >> (8 * b)));
  }
  for (int k = 0; k < 3; ++k) full.insert(full.end(), page.begin(), page.end());
  qortest::WriteFileBytes(dir_ / "full.dcx", full);
  ASSERT_EQ(3, qortest::PageCountOf(dir_ / "full.dcx"));
  const qortest::RunResult r = Run("add --in-place full.dcx dot.pbm");
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("page 4")) << r.err;
  EXPECT_EQ(full, Read("full.dcx"));
  Ok("add full.dcx dot.pbm bw.pgm");
  ASSERT_EQ(5, qortest::PageCountOf(dir_ / "full.dcx"));
  EXPECT_EQ(CodedData(dir_ / "many.dcx", 1), CodedData(dir_ / "full.dcx", 3));
  EXPECT_TRUE(SamePixels(MakeImage(Pattern::BlackWhite, 90, 17, 1), Page("full.dcx", 5)));
}

// A document cut off in its last page: that page's entry points beyond the
// end. Deleting it by copy keeps the pages before it whole.
TEST_F(Copy, APageCutOffCanBeDeleted) {
  Ok("import bw.pgm -o one.pcx");
  const Bytes page = Read("one.pcx");
  Bytes cut(DCX_ENTRY_BYTES, 0);
  qortest::PutLE32(cut, 0, DCX_MAGIC);
  const uint32_t offsets[] = {16, 16 + static_cast<uint32_t>(page.size()), 1u << 30};
  for (uint32_t offset : offsets) {
    for (int b = 0; b < 4; ++b) cut.push_back(static_cast<uint8_t>(offset >> (8 * b)));
  }
  for (int k = 0; k < 2; ++k) cut.insert(cut.end(), page.begin(), page.end());
  qortest::WriteFileBytes(dir_ / "cut.dcx", cut);
  ASSERT_EQ(3, qortest::PageCountOf(dir_ / "cut.dcx"));
  Ok("delete cut.dcx 3");
  ASSERT_EQ(2, qortest::PageCountOf(dir_ / "cut.dcx"));
  for (int32_t n = 1; n <= 2; ++n) EXPECT_EQ(CodedData(dir_ / "one.pcx", 1), CodedData(dir_ / "cut.dcx", n));
}

// "import -" takes an image or a document from standard input.
TEST_F(Copy, ImportFromStandardInput) {
  Ok("import colours.ppm gray.pgm -o two.dcx");
  Ok("import photo.ppm -o photo.pcx");
  const struct {
    const char* input;
    const char* out;
    const char* same;  // what the result must equal, byte for byte
  } kCases[] = {
      {"cat photo.ppm", "a.pcx", "photo.pcx"},
      {"cat two.dcx", "b.dcx", "two.dcx"},
      {"cat photo.pcx", "c.pcx", "photo.pcx"},
  };
  for (const auto& c : kCases) {
    const qortest::RunResult r = Run(std::string("import - -o ") + c.out, c.input);
    ASSERT_EQ(0, r.status) << c.input << ": " << r.err;
    EXPECT_EQ(Read(c.same), Read(c.out)) << c.input;
  }
  qortest::RunResult r = Run("import - -o x.dcx", "printf 'not an image'");
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("qorpcx: standard input: not an image qorpcx reads (PNG, JPEG, BMP, TIFF, PBM/PGM/PPM, PCX, DCX)\n", r.err);
  r = Run("import - -o x.dcx", "true");
  EXPECT_EQ("qorpcx: standard input: is empty\n", r.err);
  r = Run("import - - -o x.dcx", "cat photo.ppm");
  EXPECT_EQ("qorpcx: standard input: can be given once\n", r.err);
  EXPECT_FALSE(fs::exists(dir_ / "x.dcx"));
}

// Every kind of PNG and Netpbm file, read a row at a time, lands on the
// page pixel for pixel, in the kind that holds it: a palette PNG keeps its
// own palette, 1-bit images stay 1 bit.
TEST_F(Copy, EveryImageKindImportsPixelExact) {
  const char kScript[] = R"(
import sys
from PIL import Image
d = sys.argv[1]
W, H = 67, 29
def pix(n, seed):
    return [((x * 7 + y * 13 + seed) ^ (x * y)) % n for y in range(H) for x in range(W)]
def save(im, name, expected, **kw):
    im.save(d + '/' + name, **kw)
    expected.convert('RGB').save(d + '/' + name + '.expected.ppm')
pal = [(i * 37) % 256 for i in range(768)]
for bits in (1, 2, 4, 8):
    p = Image.new('P', (W, H)); p.putpalette(pal[:3 << bits]); p.putdata(pix(1 << bits, bits))
    save(p, 'p%d.png' % bits, p, bits=bits)
g = Image.new('L', (W, H)); g.putdata(pix(256, 3))
save(g, 'g8.png', g); save(g, 'g8i.png', g, interlace=1); save(g, 'g8.pgm', g)
g2 = Image.new('L', (W, H)); g2.putdata([v * 85 for v in pix(4, 5)]); save(g2, 'g2.png', g2, bits=2)
b = Image.new('1', (W, H)); b.putdata([v * 255 for v in pix(2, 9)])
save(b, 'b1.png', b); save(b, 'b1.pbm', b)
rgb = Image.merge('RGB', [g, g.transpose(Image.Transpose.FLIP_LEFT_RIGHT), g2])
save(rgb, 'rgb.ppm', rgb); save(rgb, 'rgbi.png', rgb, interlace=1); save(rgb.convert('RGBA'), 'rgba.png', rgb)
wide = Image.new('I', (W, H)); wide.putdata([v * 257 for v in pix(256, 3)])
with open(d + '/g16.pgm', 'wb') as f:
    f.write(b'P5\n%d %d\n65535\n' % (W, H))
    f.write(b''.join(v.to_bytes(2, 'big') for v in wide.getdata()))
g.save(d + '/g16.pgm.expected.ppm')
)";
  {
    std::ofstream(dir_ / "make.py") << kScript;
  }
  ASSERT_TRUE(qortest::Shell("/usr/bin/python3 " + qortest::Quoted(dir_ / "make.py") + " " +
                             qortest::Quoted(dir_.path())));
  // Plain Netpbm from ImageMagick.
  ASSERT_TRUE(qortest::Shell("cd " + qortest::Quoted(dir_.path()) +
                             " && /usr/bin/convert b1.pbm -compress none b1plain.pbm && cp b1.pbm.expected.ppm "
                             "b1plain.pbm.expected.ppm && /usr/bin/convert rgb.ppm -compress none rgbplain.ppm && "
                             "cp rgb.ppm.expected.ppm rgbplain.ppm.expected.ppm"));
  const struct {
    const char* file;
    int bits;  // of the page
    int samples;
  } kFiles[] = {
      {"p1.png", 8, 1},  {"p2.png", 8, 1},   {"p4.png", 8, 1},      {"p8.png", 8, 1},       {"g8.png", 8, 1},
      {"g8i.png", 8, 1}, {"g8.pgm", 8, 1},   {"g2.png", 8, 1},      {"b1.png", 1, 1},       {"b1.pbm", 1, 1},
      {"b1plain.pbm", 1, 1}, {"rgb.ppm", 8, 3}, {"rgbplain.ppm", 8, 3}, {"rgbi.png", 8, 3}, {"rgba.png", 8, 3},
      {"g16.pgm", 8, 1},
  };
  for (const auto& f : kFiles) {
    SCOPED_TRACE(f.file);
    Ok(std::string("import ") + f.file + " -o page.dcx");
    Image expected, back;
    ASSERT_TRUE(ReadPnmFile((dir_ / (std::string(f.file) + ".expected.ppm")).string(), &expected).ok());
    PageInfo info;
    ASSERT_TRUE(qortest::DecodePage(dir_ / "page.dcx", 1, &back, &info).ok());
    EXPECT_TRUE(SamePixels(expected, back));
    EXPECT_EQ(f.bits, info.bitsPerSample);
    EXPECT_EQ(f.samples, info.samplesPerPixel);
  }
  // Images of many batches of rows: the reading of one overlaps the
  // coding of the one before.
  const struct {
    const char* name;
    Image image;
  } kTall[] = {
      {"tall.pgm", MakeImage(Pattern::Gray, 2000, 2600, 8)},
      {"tall.ppm", MakeImage(Pattern::Photo, 1200, 2900, 9)},
      {"tall.pbm", MakeImage(Pattern::BlackWhite, 8000, 4500, 10)},
  };
  for (const auto& t : kTall) {
    SCOPED_TRACE(t.name);
    if (std::string(t.name) == "tall.pbm") {
      std::ofstream pbm(dir_ / t.name, std::ios::binary);
      pbm << "P4\n" << t.image.width << " " << t.image.height << "\n";
      for (uint32_t y = 0; y < t.image.height; ++y) {
        std::string row((t.image.width + 7) / 8, '\0');
        for (uint32_t x = 0; x < t.image.width; ++x) {
          if (t.image.row(y)[x] == 0) row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
        }
        pbm << row;
      }
    } else {
      qortest::WritePnm(dir_ / t.name, t.image);
    }
    Ok(std::string("import ") + t.name + " -o tall.pcx");
    EXPECT_TRUE(SamePixels(t.image, Page("tall.pcx", 1)));
  }

  // A palette PNG's own palette, in its order, is the page's.
  Ok("import p4.png -o p4.pcx");
  PageInfo info;
  Image back;
  ASSERT_TRUE(qortest::DecodePage(dir_ / "p4.pcx", 1, &back, &info).ok());
  for (int i = 0; i < 16 * 3; ++i) EXPECT_EQ((i * 37) % 256, info.palette[i]) << "entry " << i / 3;
}

// A PCX page of `bits` x `planes` whose samples run through every value,
// with `header` as the first entries of its 16-entry header palette and, at
// 8 bits, a trailer palette of colours.
Bytes PalettePage(uint8_t bits, uint8_t planes, std::initializer_list<uint8_t> header) {
  qortest::PcxLayout layout;
  layout.bits = bits;
  layout.planes = planes;
  layout.width = 21;
  layout.height = 6;
  const int32_t bpl = ((layout.width * bits + 7) / 8 + 1) & ~1;
  Bytes data;
  for (int32_t y = 0; y < layout.height; ++y) {
    for (int32_t i = 0; i < bpl * planes; ++i) {
      const uint8_t v = static_cast<uint8_t>(i * 37 + y * 11);
      // Bytes from 0xC0 up are written as runs of one.
      if (v >= 0xC0) data.push_back(0xC1);
      data.push_back(v);
    }
  }
  Bytes file = qortest::PcxFile(layout, data);
  size_t at = 16;
  for (uint8_t v : header) file[at++] = v;
  if (bits == 8 && planes == 1) {
    file.push_back(0x0C);
    for (int i = 0; i < 256; ++i) {
      file.push_back(static_cast<uint8_t>(i));
      file.push_back(static_cast<uint8_t>(255 - i));
      file.push_back(static_cast<uint8_t>(i * 7));
    }
  }
  return file;
}

// A page converted by --kind shows what qorpcx export shows of it: the
// colours its header palette holds at 1, 2 and 4 bits (grays out of order,
// as ppmtopcx -packed writes them, included), a ramp where that palette is
// zeros. Every kind is checked against the same kind made from the page's
// export, gray and RGB also against the export itself.
TEST_F(Copy, KindConvertsThePageAsExportShowsIt) {
  const struct {
    const char* name;
    Bytes file;
  } kPages[] = {
      {"1BitTwoColours", PalettePage(1, 1, {200, 10, 10, 10, 10, 200})},
      {"1BitBlackWhite", PalettePage(1, 1, {0, 0, 0, 255, 255, 255})},
      {"1BitWhiteBlack", PalettePage(1, 1, {255, 255, 255, 0, 0, 0})},
      {"2BitGraysOutOfOrder",
       PalettePage(2, 1, {0xfa, 0xfa, 0xfa, 0x5a, 0x5a, 0x5a, 0xc8, 0xc8, 0xc8, 0x1e, 0x1e, 0x1e})},
      {"2BitCga", PalettePage(2, 1, {0, 0, 0, 0, 255, 255, 255, 0, 255, 255, 255, 255})},
      {"4BitZeroPalette", PalettePage(4, 1, {})},
      {"4BitColours", PalettePage(4, 1, {1, 2, 3, 40, 50, 60, 200, 100, 0, 9, 9, 9, 255, 0, 128})},
      {"8BitPalette", PalettePage(8, 1, {})},
      {"24Bit", PalettePage(8, 3, {})},
  };
  const char* kKinds[] = {"binary", "gray4", "gray", "palette", "rgb"};
  for (const auto& page : kPages) {
    SCOPED_TRACE(page.name);
    qortest::WriteFileBytes(dir_ / "src.pcx", page.file);
    Ok("export src.pcx -o src.ppm");
    Ok("export src.pcx --depth 8 -o src.pgm");
    for (const char* kind : kKinds) {
      SCOPED_TRACE(kind);
      const std::string k = kind;
      Ok("import src.pcx --kind " + k + " -o page.dcx");
      Ok("import src.ppm --kind " + k + " -o image.dcx");
      Ok("export page.dcx -o page.ppm");
      Ok("export image.dcx -o image.ppm");
      EXPECT_EQ(Read("image.ppm"), Read("page.ppm"));
      if (k == "rgb") {
        EXPECT_EQ(Read("src.ppm"), Read("page.ppm"));
        // add (and replace) convert the same way.
        Ok("add page.dcx src.pcx --kind rgb");
        Ok("export page.dcx --pages 2 -o added.ppm");
        EXPECT_EQ(Read("src.ppm"), Read("added.ppm"));
      }
      if (k == "gray") {
        Ok("export page.dcx --depth 8 -o page.pgm");
        EXPECT_EQ(Read("src.pgm"), Read("page.pgm"));
      }
    }
  }
}

}  // namespace
