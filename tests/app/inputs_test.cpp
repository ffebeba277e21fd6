// JPEG and BMP inputs of qorpcx import as a user runs it: files of every
// kind made by ImageMagick and Pillow, imported and read back through the
// driver, their pixels compared with Pillow's decode of the same file
// (exact: Pillow decodes JPEG through the same libjpeg with the same default
// settings); hostile BMP headers; --dpi over inputs with and without a
// resolution.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "tests/support/host_images.h"
#include "tests/support/peers.h"
#include "tests/support/program_run.h"
#include "tests/support/scratch.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using qortest::MakeImage;
using qortest::Pattern;
using qortest::Quoted;
using qortest::RunResult;
using qortest::SamePixels;

// GoogleTest builds a new fixture object for each test, so tests share no files. Commands run
// inside the scratch directory, which is why bare names such as "own.bmp" work on the command
// line.
class Inputs : public ::testing::Test {
 protected:
  // `input` is a shell command whose output is piped in, such as "cat page.pgm", not the bytes
  // themselves. Left empty, nothing is piped.
  RunResult Run(const std::string& args, const std::string& input = "") {
    return qortest::RunIn(dir(), std::string(QORPCX_EXE) + " " + args, input);
  }
  const fs::path& dir() const { return dir_.path(); }
  // The exit status is dropped here. Callers search the text for a phrase and print the whole text
  // when it is not found.
  std::string Info(const std::string& file) { return Run("info " + file).out; }

 private:
  qortest::ScratchDir dir_;
};

// A file a peer makes from `source` (a PGM or PPM): "$in" and "$out" in
// the command stand for the two names.
struct PeerFile {
  const char* name;
  Pattern pattern;
  // Either a full command starting with /usr/bin/, or just the Python statements to run after
  // kPillow, where sys.argv[1] is the source and sys.argv[2] the file to write.
  const char* command;
  const char* out;       // the file made, whose extension tells its type
  const char* kindLine;  // what info says of the imported page
  bool lossless;         // the page holds the source's own pixels
};

// Ends inside an open double quote that Expand closes after the statements. The Python in the
// table must therefore keep to single quotes.
const char kPillow[] = "/usr/bin/python3 -c \"import sys; from PIL import Image; ";

// A row's position sets its seed, so a row inserted in the middle changes the source images of the
// rows after it. Rows are marked not lossless where the peer reduces colours, drops low bits
// (5-6-5) or compresses as JPEG.
const PeerFile kPeerFiles[] = {
    {"1-bit BMP, ImageMagick", Pattern::BlackWhite, "/usr/bin/convert $in -type bilevel BMP3:$out", "im1.bmp",
     "1 bit, 1 plane, black and white", true},
    {"1-bit BMP, Pillow", Pattern::BlackWhite, "im = Image.open(sys.argv[1]).convert('1'); im.save(sys.argv[2])",
     "pil1.bmp", "1 bit, 1 plane, black and white", true},
    {"4-bit BMP, ImageMagick", Pattern::Colours, "/usr/bin/convert $in -colors 16 -type Palette BMP3:$out", "im4.bmp",
     "colours from the palette", false},
    {"8-bit palette BMP, Pillow", Pattern::Colours, "im = Image.open(sys.argv[1]).convert('P'); im.save(sys.argv[2])",
     "pil8.bmp", "colours from the palette", false},
    {"8-bit gray BMP, Pillow", Pattern::Gray, "im = Image.open(sys.argv[1]).convert('L'); im.save(sys.argv[2])",
     "pilgray.bmp", "256 grays", true},
    {"24-bit BMP, ImageMagick", Pattern::Photo, "/usr/bin/convert $in BMP3:$out", "im24.bmp", "24 bits", true},
    {"32-bit BMP (BI_BITFIELDS, V5 header), ImageMagick", Pattern::Photo, "/usr/bin/convert $in -alpha on BMP:$out",
     "im32.bmp", "24 bits", true},
    {"32-bit BMP (BI_RGB), Pillow", Pattern::Photo,
     "im = Image.open(sys.argv[1]).convert('RGBA'); im.save(sys.argv[2])", "pil32.bmp", "24 bits", true},
    {"16-bit BMP (RGB565), ImageMagick", Pattern::Photo, "/usr/bin/convert $in -define bmp:subtype=RGB565 BMP:$out",
     "im16.bmp", "24 bits", false},
    {"gray JPEG, Pillow", Pattern::Gray, "im = Image.open(sys.argv[1]).convert('L'); im.save(sys.argv[2], quality=90)",
     "gray.jpg", "256 grays", false},
    {"colour JPEG 4:2:0, ImageMagick", Pattern::Photo, "/usr/bin/convert $in -quality 85 -sampling-factor 2x2 $out",
     "c420.jpg", "24 bits", false},
    {"colour JPEG 4:4:4, Pillow", Pattern::Photo,
     "Image.open(sys.argv[1]).save(sys.argv[2], quality=95, subsampling=0)", "c444.jpg", "24 bits", false},
    {"progressive JPEG, ImageMagick", Pattern::Photo, "/usr/bin/convert $in -interlace Plane $out", "prog.jpg",
     "24 bits", false},
};

// Turns a table entry into a shell line. `in` and `out` must come already quoted for the shell; in
// "BMP3:$out" the shell joins the prefix and the quoted name into one word.
std::string Expand(std::string command, const std::string& in, const std::string& out) {
  if (command.compare(0, 9, "/usr/bin/") != 0) command = kPillow + command + "\" $in $out";
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"$in", in}, {"$out", out}}) {
    // Each search starts again from the front, so a value must not contain its own key or the loop
    // would not end.
    for (size_t at = command.find(key); at != std::string::npos; at = command.find(key)) {
      command.replace(at, key.size(), value);
    }
  }
  return command;
}

// Pillow's decode of the peer's file is the reference, not the source image, because a JPEG or a
// reduced palette no longer holds the source's pixels. Each file is imported twice, by name and
// through a pipe.
TEST_F(Inputs, PeerFilesImportAsThePeerDecodesThem) {
  uint32_t seed = 1;
  for (const PeerFile& c : kPeerFiles) {
    SCOPED_TRACE(c.name);
    // 67 x 45 makes the edges count. A 24-bit BMP row is 201 bytes padded to 204, a 1-bit row 9
    // bytes padded to 12, and neither side is a multiple of the 8-pixel JPEG block.
    const Image source = MakeImage(c.pattern, 67, 45, seed++);
    const fs::path pnm = dir() / (source.channels == 1 ? "source.pgm" : "source.ppm");
    qortest::WritePnm(pnm, source);
    const fs::path file = dir() / c.out;
    ASSERT_TRUE(qortest::Shell(Expand(c.command, Quoted(pnm), Quoted(file))));
    Image expected;
    ASSERT_TRUE(qortest::PeerDecode(qortest::Peer::Pillow, file, 1, dir(), &expected));
    // Checks the peer and the reference first, so that a bad peer file is not taken for a fault of
    // the import.
    if (c.lossless) {
      EXPECT_TRUE(SamePixels(source, expected)) << "the peer's file is not the source";
    }

    // Piped input is named "-", so there is no extension to go by and the type has to come from
    // the bytes.
    for (const bool piped : {false, true}) {
      const std::string out = std::string(piped ? "piped-" : "") + c.out + ".dcx";
      const RunResult r =
          piped ? Run("import - -o " + out, "cat " + Quoted(file)) : Run("import " + std::string(c.out) + " -o " + out);
      // An ASSERT leaves the whole test, so the remaining rows do not run. Without a written page
      // there is nothing for the checks below to decode.
      ASSERT_EQ(r.status, 0) << r.err;
      Image page;
      ASSERT_TRUE(qortest::DecodePage(dir() / out, 1, &page).ok());
      EXPECT_TRUE(SamePixels(expected, page));
      EXPECT_NE(Info(out).find(c.kindLine), std::string::npos) << Info(out);
    }
  }
}

TEST_F(Inputs, ResolutionsComeFromTheFileAndDpiOverridesThem) {
  const Image gray = MakeImage(Pattern::Gray, 40, 30);
  qortest::WritePnm(dir() / "page.pgm", gray);
  const fs::path pgm = dir() / "page.pgm";
  ASSERT_TRUE(qortest::Shell("/usr/bin/convert " + Quoted(pgm) + " -units PixelsPerInch -density 200x100 " +
                             Quoted(dir() / "dpi.jpg")));
  // 80 pixels a centimetre is 80 x 2.54 = 203.2 dpi, which the table below expects as 203.
  ASSERT_TRUE(qortest::Shell("/usr/bin/convert " + Quoted(pgm) + " -units PixelsPerCentimeter -density 80 " +
                             Quoted(dir() / "cm.jpg")));
  // No JFIF density unit: an aspect ratio only, no resolution.
  ASSERT_TRUE(qortest::Python("import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])",
                              Quoted(pgm) + " " + Quoted(dir() / "aspect.jpg")));
  // BMP stores whole pixels per metre. 150 dpi is about 5905.5 of them, and 5905 or 5906 gives
  // back 149.99 or 150.01 dpi, so the reader has to round to reach 150.
  ASSERT_TRUE(
      qortest::Python("import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2], dpi=(150, 75))",
                      Quoted(pgm) + " " + Quoted(dir() / "dpi.bmp")));
  // Both spellings of the option are covered, "--dpi X" and "--dpi=X", as well as a single number
  // that sets both directions.
  const struct {
    const char* input;
    const char* options;
    const char* stdinFile;  // piped in as "-" when set
    const char* dpi;
  } kCases[] = {
      {"dpi.jpg", "", nullptr, "200 x 100 dpi"},
      {"cm.jpg", "", nullptr, "203 x 203 dpi"},
      {"aspect.jpg", "", nullptr, "300 x 300 dpi"},
      {"dpi.bmp", "", nullptr, "150 x 75 dpi"},
      {"dpi.jpg", "--dpi 204x196", nullptr, "204 x 196 dpi"},
      {"dpi.bmp", "--dpi=400", nullptr, "400 x 400 dpi"},
      // Netpbm holds no resolution: the default, or what --dpi says.
      {"-", "", "page.pgm", "300 x 300 dpi"},
      {"-", "--dpi 204x98", "page.pgm", "204 x 98 dpi"},
  };
  // Numbers the outputs r0.dcx, r1.dcx and so on, so that info cannot read a page left by an
  // earlier case.
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.input) + " " + c.options);
    const std::string out = "r" + std::to_string(n++) + ".dcx";
    const RunResult r = Run("import " + std::string(c.input) + " " + c.options + " -o " + out,
                            c.stdinFile != nullptr ? "cat " + std::string(c.stdinFile) : "");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(Info(out).find(c.dpi), std::string::npos) << Info(out);
  }
}

// Covers a colour space that is not read, files cut short and a size that would take too much
// memory. Each must end with status 1, a message naming the file, and no output document.
TEST_F(Inputs, JpegsThatCannotBeReadAreRefusedInWords) {
  const fs::path ppm = dir() / "photo.ppm";
  qortest::WritePnm(ppm, MakeImage(Pattern::Photo, 64, 64));
  ASSERT_TRUE(qortest::Shell("/usr/bin/convert " + Quoted(ppm) + " -colorspace CMYK " + Quoted(dir() / "cmyk.jpg")));
  ASSERT_TRUE(qortest::Shell("/usr/bin/convert " + Quoted(ppm) + " " + Quoted(dir() / "whole.jpg")));
  qortest::Bytes bytes = qortest::ReadFileBytes(dir() / "whole.jpg");
  bytes.resize(bytes.size() / 2);
  qortest::WriteFileBytes(dir() / "cut.jpg", bytes);
  // The early scans of a progressive file already cover the whole picture, so half a file could
  // still yield a coarse image. The import has to refuse it all the same.
  ASSERT_TRUE(qortest::Shell("/usr/bin/convert " + Quoted(ppm) + " -interlace Plane " + Quoted(dir() / "whole-p.jpg")));
  bytes = qortest::ReadFileBytes(dir() / "whole-p.jpg");
  bytes.resize(bytes.size() / 2);
  qortest::WriteFileBytes(dir() / "cut-p.jpg", bytes);
  // The start marker, then an APP0 marker cut off after the first of its two length bytes.
  qortest::WriteFileBytes(dir() / "header.jpg", qortest::Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00});
  // A progressive image holds all its coefficients while it decodes: a
  // header that claims 30000 x 30000 pixels is refused before the memory
  // is taken.
  bytes = qortest::ReadFileBytes(dir() / "whole-p.jpg");
  // Walks the segments after the two-byte start marker. `at` stands on a marker's 0xFF, and the
  // big-endian length behind it counts itself but not the marker. A length of 16 at offset 2
  // therefore leads to 2 + 2 + 16 = 20.
  for (size_t at = 2; at + 9 < bytes.size(); at += 2 + (size_t(bytes[at + 2]) << 8 | bytes[at + 3])) {
    // 0xC2 marks the frame header of a progressive image. Were it not found, the file would stay
    // whole, import well and fail the huge-p.jpg case.
    if (bytes[at + 1] == 0xC2) {
      // Two marker bytes, two of length and one of sample precision come before the height at 5
      // and the width at 7, both big-endian. 30000 is 0x7530, written as 0x75, 0x30.
      for (size_t i : {at + 5, at + 7}) {
        bytes[i] = 30000 >> 8;
        bytes[i + 1] = 30000 & 0xFF;
      }
      // Past the frame header the walk must not go on for long: scan data is not laid out in
      // segments with lengths.
      break;
    }
  }
  // At two bytes a coefficient, a single full-size component would take 30000 x 30000 x 2 = 1.8
  // GB, well over the 512 MiB limit.
  qortest::WriteFileBytes(dir() / "huge-p.jpg", bytes);
  // Messages without a closing newline are only beginnings. What follows, such as the row at which
  // the data stops, depends on the encoder or on libjpeg's wording.
  const struct {
    const char* file;
    const char* error;
  } kCases[] = {
      {"cmyk.jpg", "qorpcx: cmyk.jpg: JPEG: a CMYK image is not read; convert it to RGB first\n"},
      {"cut.jpg", "qorpcx: cut.jpg: JPEG: the file ends before row "},
      {"cut-p.jpg", "qorpcx: cut-p.jpg: JPEG: "},
      {"header.jpg", "qorpcx: header.jpg: JPEG: "},
      {"huge-p.jpg", "qorpcx: huge-p.jpg: JPEG: the image needs more than the 512 MiB allowed to decode\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    const RunResult r = Run("import " + std::string(c.file) + " -o out.dcx");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find(c.error), 0u) << r.err;
    // The cases share one output name, so a document left behind by any of them would show here.
    EXPECT_FALSE(fs::exists(dir() / "out.dcx"));
  }
}

// A BMP of our own making, for what the peers do not write (top-down rows,
// a white-first bitmap, odd masks) and for hostile headers.
struct Bmp {
  // The defaults make a readable bitmap: rows of 5 x 3 = 15 bytes padded to 16, three of them, 54
  // + 48 = 102 bytes in all. A case then changes only the fields it is about.
  uint32_t infoSize = 40;
  int32_t width = 5;
  // Negative for rows stored from the top down; BMP otherwise stores the bottom row first.
  int32_t height = 3;
  uint32_t planes = 1;
  uint32_t bits = 24;
  // As in the BMP format: 0 is plain pixels, 1 is 8-bit run-length and 3 is bit-field masks.
  uint32_t compression = 0;
  int32_t xPpm = 0, yPpm = 0;
  // 0 stands for the full table of the bit depth, two entries at 1 bit.
  uint32_t clrUsed = 0;
  std::vector<uint32_t> masks;   // written after a 40-byte header, or inside a later one
  std::vector<uint8_t> palette;  // blue, green, red, 0 per entry
  int64_t offBits = -1;          // -1: right after the table
  int64_t pixelBytes = -1;       // -1: as many as the rows need
  int64_t cutTo = -1;            // the file cut to this many bytes
  uint8_t fill = 0x5A;
};

// Writes the low `n` bytes of `v`, lowest first, as BMP stores numbers: 54 in four bytes is 36 00
// 00 00. The buffer is not grown, so it must already reach `at + n`.
void Put(qortest::Bytes& b, size_t at, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Builds the file from the fields as given, even when they contradict each other. The size comes
// first, then a zeroed header, the fields, the table and the pixels, and last the cut. Pixels not
// supplied keep the fill byte; those supplied must fit in the data area.
qortest::Bytes MakeBmp(const Bmp& m, const std::vector<uint8_t>& pixels = {}) {
  // After a 40-byte header the masks are extra bytes that push the colour table back, from 54 to
  // 66 for three. A longer header has room for them inside.
  const size_t maskBytes = m.infoSize == 40 ? 4 * m.masks.size() : 0;
  const size_t tableAt = 14 + m.infoSize + maskBytes;
  const size_t at = m.offBits >= 0 ? size_t(m.offBits) : tableAt + m.palette.size();
  // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4 words, 16
  // bytes. The 64-bit arithmetic keeps the extreme sizes from overflowing.
  const int64_t stride = (int64_t(m.width) * m.bits + 31) / 32 * 4;
  // Widened before the sign is turned, since INT32_MIN has no positive counterpart in 32 bits.
  const int64_t rows = m.height < 0 ? -int64_t(m.height) : m.height;
  const size_t data = m.pixelBytes >= 0 ? size_t(m.pixelBytes) : size_t(std::max<int64_t>(0, stride * rows));
  // Long enough for both the table and the pixel offset, because a case may set the offset before
  // the end of the table.
  qortest::Bytes b(std::max(at, tableAt + m.palette.size()) + data, m.fill);
  // The writes below go to fixed offsets, as far as 54 + 3 x 4 = 66 with three masks, whatever
  // size the fields led to.
  if (b.size() < 66) b.resize(66, m.fill);
  std::fill(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(tableAt), 0);
  b[0] = 'B';
  b[1] = 'M';
  Put(b, 2, static_cast<uint32_t>(b.size()), 4);
  Put(b, 10, static_cast<uint32_t>(at), 4);
  Put(b, 14, m.infoSize, 4);
  Put(b, 18, static_cast<uint32_t>(m.width), 4);
  Put(b, 22, static_cast<uint32_t>(m.height), 4);
  Put(b, 26, m.planes, 2);
  Put(b, 28, m.bits, 2);
  Put(b, 30, m.compression, 4);
  Put(b, 38, static_cast<uint32_t>(m.xPpm), 4);
  Put(b, 42, static_cast<uint32_t>(m.yPpm), 4);
  Put(b, 46, m.clrUsed, 4);
  // Offset 54 is right in both layouts: straight after a 40-byte header, or at the mask fields of
  // a longer one.
  for (size_t i = 0; i < m.masks.size(); ++i) Put(b, 54 + 4 * i, m.masks[i], 4);
  std::copy(m.palette.begin(), m.palette.end(), b.begin() + static_cast<std::ptrdiff_t>(tableAt));
  std::copy(pixels.begin(), pixels.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
  // Done last, so the size and offsets in a cut file still describe the whole one.
  if (m.cutTo >= 0) b.resize(size_t(m.cutTo));
  return b;
}

// Each bitmap is first read by a peer and compared with the pixels meant, which proves the
// hand-written bytes before the import is tested on them.
TEST_F(Inputs, OurOwnBmpsOfTheRarerKinds) {
  // 2 x 2 pixels: red, green over blue, white; rows padded to 4 bytes.
  const Image expected = [] {
    Image im;
    im.width = im.height = 2;
    im.channels = 3;
    im.pixels = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
    return im;
  }();
  Bmp topDown;
  topDown.width = 2;
  topDown.height = -2;
  // Blue, green, red per pixel, top row first: red, green, two bytes of padding, then blue, white
  // and padding.
  const std::vector<uint8_t> topDownRows = {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0};
  // 16-bit, 5-6-5 masks in a V4 header.
  Bmp masks16;
  masks16.infoSize = 108;
  masks16.width = 2;
  masks16.height = 2;
  masks16.bits = 16;
  masks16.compression = 3;
  masks16.masks = {0xF800, 0x07E0, 0x001F};
  // Bottom row first, low byte first: 0x001F is blue and 0xFFFF white, then 0xF800 red and 0x07E0
  // green. Two 16-bit pixels fill 4 bytes, so there is no padding.
  const std::vector<uint8_t> rows16 = {0x1F, 0x00, 0xFF, 0xFF, 0x00, 0xF8, 0xE0, 0x07};
  // 32-bit, masks after a 40-byte header, blue in the top byte.
  Bmp masks32;
  masks32.width = 2;
  masks32.height = 2;
  masks32.bits = 32;
  masks32.compression = 3;
  masks32.masks = {0x0000FF00, 0x00FF0000, 0xFF000000};
  // With these masks a pixel's bytes are one unused, then red, green, blue. The bottom row comes
  // first: 0, 0, 0, 255 is blue.
  const std::vector<uint8_t> rows32 = {0, 0, 0, 255, 0, 255, 255, 255, 0, 255, 0, 0, 0, 0, 255, 0};
  const struct {
    const char* name;
    qortest::Bytes bytes;
    bool pillowReads;  // Pillow takes only the common masks; ImageMagick then
  } kCases[] = {
      {"top-down 24-bit", MakeBmp(topDown, topDownRows), true},
      {"16-bit 5-6-5 masks, V4 header", MakeBmp(masks16, rows16), true},
      {"32-bit masks after the header", MakeBmp(masks32, rows32), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    qortest::WriteFileBytes(dir() / "own.bmp", c.bytes);
    Image peer;
    const qortest::Peer oracle = c.pillowReads ? qortest::Peer::Pillow : qortest::Peer::ImageMagick;
    ASSERT_TRUE(qortest::PeerDecode(oracle, dir() / "own.bmp", 1, dir(), &peer));
    EXPECT_TRUE(SamePixels(expected, peer)) << qortest::PeerName(oracle);
    const RunResult r = Run("import own.bmp --kind rgb -o own.dcx");
    ASSERT_EQ(r.status, 0) << r.err;
    Image page;
    ASSERT_TRUE(qortest::DecodePage(dir() / "own.dcx", 1, &page).ok());
    EXPECT_TRUE(SamePixels(expected, page));
  }

  // A 1-bit bitmap whose index 0 is white, 10 pixels wide: the bits are
  // turned over, and the padding stays out of the page.
  Bmp whiteFirst;
  whiteFirst.width = 10;
  whiteFirst.height = 1;
  whiteFirst.bits = 1;
  whiteFirst.palette = {255, 255, 255, 0, 0, 0, 0, 0};
  // The bits 11110000 11 give four black pixels, four white and two black. The other six bits of
  // the second byte and the last two bytes are padding, set to ones so that they would show if
  // they reached the page.
  qortest::WriteFileBytes(dir() / "wf.bmp", MakeBmp(whiteFirst, {0xF0, 0xFF, 0xFF, 0xFF}));
  ASSERT_EQ(Run("import wf.bmp -o wf.dcx").status, 0);
  Image page, pillow;
  ASSERT_TRUE(qortest::DecodePage(dir() / "wf.dcx", 1, &page).ok());
  ASSERT_TRUE(qortest::PeerDecode(qortest::Peer::Pillow, dir() / "wf.bmp", 1, dir(), &pillow));
  EXPECT_TRUE(SamePixels(pillow, page));
  EXPECT_NE(Info("wf.dcx").find("1 bit, 1 plane, black and white"), std::string::npos) << Info("wf.dcx");
}

TEST_F(Inputs, HostileBmpHeadersAreRefusedInWords) {
  struct Case {
    const char* name;
    Bmp bmp;
    const char* error;  // what follows "qorpcx: bad.bmp: BMP: "
  };
  // Applies one case's change to a fresh default Bmp. The parameter is `auto` because each lambda
  // has a type of its own.
  auto with = [](auto change) {
    Bmp m;
    change(m);
    return m;
  };
  const Case kCases[] = {
      {"zero width", with([](Bmp& m) { m.width = 0; }), "an image of 0 x 3 pixels (1 to 32767 a side are read)"},
      {"negative width", with([](Bmp& m) {
         m.width = -5;
         m.pixelBytes = 0;
       }),
       "an image of -5 x 3 pixels"},
      {"zero height", with([](Bmp& m) { m.height = 0; }), "an image of 5 x 0 pixels"},
      {"height beyond a page", with([](Bmp& m) {
         m.height = 40000;
         // 16 bytes are a single row, so the data is short as well. The size has to be refused
         // before the missing data is noticed.
         m.pixelBytes = 16;
       }),
       "an image of 5 x 40000 pixels"},
      {"the most negative height", with([](Bmp& m) {
         m.height = INT32_MIN;
         // Without this the rows would need 2^31 x 16 bytes, 32 GiB, and MakeBmp would try to
         // build them.
         m.pixelBytes = 16;
       }),
       "an image of 5 x -2147483648 pixels"},
      {"huge rows, little data", with([](Bmp& m) {
         m.width = 32767;
         m.height = 32767;
         // A row is 98304 bytes, and 98304 x 32767 = 3221127168, more than a signed 32-bit number
         // holds. The file has 54 + 100 = 154 bytes.
         m.pixelBytes = 100;
       }),
       "the pixel data ends early (3221127168 bytes needed at offset 54, the file has 154 bytes)"},
      {"pixel data past the end", with([](Bmp& m) {
         m.offBits = 1 << 30;
         m.pixelBytes = 0;
       }),
       "the pixel data ends early"},
      {"pixel data inside the header", with([](Bmp& m) { m.offBits = 20; }),
       "the pixel data starts inside the header or colour table"},
      {"2 bits a pixel", with([](Bmp& m) { m.bits = 2; }), "2 bits a pixel (1, 4, 8, 16, 24 and 32 are read)"},
      {"2 planes", with([](Bmp& m) { m.planes = 2; }), "2 planes (1 is read)"},
      {"run-length", with([](Bmp& m) {
         m.bits = 8;
         m.compression = 1;
       }),
       "8-bit run-length (BI_RLE8) data is not read"},
      {"unknown compression", with([](Bmp& m) { m.compression = 77; }), "unknown compression 77"},
      {"masks on 24 bits", with([](Bmp& m) {
         m.compression = 3;
         m.masks = {0xFF, 0xFF00, 0xFF0000};
       }),
       "bit-field masks on 24-bit pixels (16 and 32 take them)"},
      {"overlapping masks", with([](Bmp& m) {
         m.bits = 32;
         m.compression = 3;
         // The first two masks share bits 8 to 15.
         m.masks = {0xFF00, 0xFFF0, 0xF};
       }),
       "bit-field masks that are empty, broken or overlapping"},
      {"an empty mask", with([](Bmp& m) {
         m.bits = 32;
         m.compression = 3;
         m.masks = {0xFF00, 0, 0xF};
       }),
       "bit-field masks that are empty, broken or overlapping"},
      {"a mask of all 32 bits", with([](Bmp& m) {
         m.bits = 32;
         m.compression = 3;
         m.masks = {0xFFFFFFFF, 0xF0, 0xF};
       }),
       "bit-field masks that are empty, broken or overlapping"},
      {"a broken mask", with([](Bmp& m) {
         m.bits = 16;
         m.compression = 3;
         // The first mask is two separate runs of ones, bits 0-3 and 12-15. The other two fill the
         // gap without touching it, so the break is the only ground for refusal.
         m.masks = {0xF00F, 0xF0, 0xF00};
       }),
       "bit-field masks that are empty, broken or overlapping"},
      {"the OS/2 header", with([](Bmp& m) { m.infoSize = 12; }), "the OS/2 1.x header (BITMAPCOREHEADER) is not read"},
      {"a header larger than any", with([](Bmp& m) { m.infoSize = 4000; }),
       "an info header of 4000 bytes (40 to 124 are read)"},
      {"a header past the end", with([](Bmp& m) {
         m.infoSize = 124;
         // The header alone would end at 14 + 124 = 138.
         m.cutTo = 100;
       }),
       "the file ends inside its header"},
      {"a colour table past the end", with([](Bmp& m) {
         m.bits = 8;
         m.clrUsed = 200;
         m.offBits = 54;
         // 200 entries of 4 bytes need 800 bytes from offset 54, but the file is only the 66 bytes
         // MakeBmp gives at least.
         m.pixelBytes = 0;
       }),
       "the file ends inside its colour table"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    qortest::WriteFileBytes(dir() / "bad.bmp", MakeBmp(c.bmp));
    const RunResult r = Run("import bad.bmp -o out.dcx");
    EXPECT_EQ(r.status, 1);
    // Position 0 means that nothing is printed before the message; what follows the expected text
    // is left open.
    EXPECT_EQ(r.err.find(std::string("qorpcx: bad.bmp: BMP: ") + c.error), 0u) << r.err;
    EXPECT_FALSE(fs::exists(dir() / "out.dcx"));
  }
  // Cut inside the file header.
  qortest::WriteFileBytes(dir() / "bad.bmp", qortest::Bytes{'B', 'M', 0, 0});
  // Four bytes do not even fill the 14-byte file header, so this file is written directly instead
  // of through MakeBmp.
  EXPECT_EQ(Run("import bad.bmp -o out.dcx").err, "qorpcx: bad.bmp: BMP: the file ends inside its header\n");
}

TEST_F(Inputs, AnUnknownInputListsWhatIsRead) {
  qortest::WriteFileBytes(dir() / "x.gif", qortest::Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0});
  const RunResult r = Run("import x.gif -o out.dcx");
  EXPECT_EQ(r.status, 1);
  // Compared whole, so a change to the list of types in the message has to be made here too.
  EXPECT_EQ(r.err, "qorpcx: x.gif: not an image qorpcx reads (PNG, JPEG, BMP, TIFF, PBM/PGM/PPM, PCX, DCX)\n");
}

}  // namespace
