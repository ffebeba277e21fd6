// qorpcx info as a fax user reads it: the pixels in words, the fax mode, the
// paper size, the coded size and the compression ratio, in text and in
// JSON, and the JSON of documents and pages that could not be read.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/pcx_files.h"
#include "tests/support/peers.h"
#include "tests/support/program_run.h"

namespace {

using qortest::MakeImage;
using qortest::Pattern;
using qortest::RunResult;

class Info : public ::testing::Test {
 protected:
  RunResult Run(const std::string& args) { return qortest::RunIn(dir_.path(), std::string(QORPCX_EXE) + " " + args); }

  // Runs Python `asserts` on the JSON `text` bound to `d`; empty when they
  // hold, else what Python said.
  std::string CheckJson(const std::string& text, const std::string& asserts) {
    std::ofstream(dir_ / "info.json") << text;
    std::ofstream(dir_ / "check.py") << "import json, sys\nd = json.load(open('info.json'))\n" << asserts << "\n";
    RunResult r = qortest::RunIn(dir_.path(), "/usr/bin/python3 check.py");
    return r.status == 0 ? std::string() : "python: " + r.err + "\nJSON: " + text;
  }

  // A 1-bit (0 and 255) or 8-bit gray page of `w` x `h` at `dpi`, as a PCX.
  void Make(const std::string& name, uint32_t w, uint32_t h, const std::string& dpi, bool gray = false) {
    qortest::WritePnm(dir_ / "in.pgm", MakeImage(gray ? Pattern::Gray : Pattern::BlackWhite, w, h, 4));
    ASSERT_EQ(0, Run("import in.pgm --dpi " + dpi + " -o " + name).status) << name;
  }

  qortest::ScratchDir dir_;
};

struct PaperCase {
  const char* name;
  uint32_t width, height;
  const char* dpi;
  bool gray;
  const char* faxMode;  // Python literal
  const char* paper;    // Python literal
};

// Fax pages at the fax modes' resolutions on the common sheets, and pages
// that match no mode or no size.
const PaperCase kPapers[] = {
    {"a4fine", 1728, 2292, "204x196", false, "'fine'", "'A4'"},
    {"a4standard", 1728, 1146, "204x98", false, "'standard'", "'A4'"},
    {"letterfine", 1728, 2156, "204x196", false, "'fine'", "'Letter'"},
    {"letterstandard", 1728, 1078, "204x98", false, "'standard'", "'Letter'"},
    {"legalstandard", 1728, 1372, "204x98", false, "'standard'", "'Legal'"},
    {"b4fine", 2048, 2771, "204x196", false, "'fine'", "'B4'"},
    {"superfine", 1728, 300, "204x392", false, "'superfine'", "None"},
    {"superfine408", 3456, 300, "408x392", false, "'superfine'", "None"},
    {"metricfine", 1728, 2339, "200x200", false, "'fine'", "'A4'"},
    // Only 1-bit pages are faxes; a gray A4 at fax resolution is not.
    {"gray", 1728, 2292, "204x196", true, "None", "'A4'"},
    {"landscape", 351, 248, "30", false, "None", "'A4 landscape'"},
    {"square300", 300, 300, "300", false, "None", "None"},
    {"tallfax", 1728, 2292, "204x98", false, "'standard'", "None"},
};

TEST_F(Info, FaxModeAndPaperSize) {
  std::string files, expected = "expected = [";
  for (const PaperCase& c : kPapers) {
    ASSERT_NO_FATAL_FAILURE(Make(std::string(c.name) + ".pcx", c.width, c.height, c.dpi, c.gray));
    files += std::string(" ") + c.name + ".pcx";
    expected += std::string("(") + c.faxMode + ", " + c.paper + "), ";
  }
  RunResult r = Run("info --json" + files);
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", CheckJson(r.out, expected + "]\n"
                                            "got = [(x['pages'][0]['faxMode'], x['pages'][0]['paper']['standardSize'])"
                                            " for x in d]\n"
                                            "assert got == expected, [(x['file'], g) for x, g in zip(d, got)]"));

  // The sizes behind the name, in both units, and in words.
  EXPECT_EQ("", CheckJson(r.out,
                          "p = d[0]['pages'][0]['paper']\n"
                          "assert (p['widthInches'], p['heightInches']) == (8.47, 11.69), p\n"
                          "assert (p['widthMillimetres'], p['heightMillimetres']) == (215.2, 297.0), p"));
  r = Run("info a4fine.pcx landscape.pcx");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos,
            r.out.find("  page 1: 1728 x 2292, 1 bit, 1 plane, black and white\n"
                       "    204 x 196 dpi (fax fine), paper 8.47 x 11.69 in, 215.2 x 297.0 mm (A4)\n"))
      << r.out;
  EXPECT_NE(std::string::npos, r.out.find("(A4 landscape)\n")) << r.out;
}

// The coded size is the data behind the header as the driver hands it out;
// the ratio sets the unpacked lines against it.
TEST_F(Info, CodedSizeAndCompressionRatio) {
  ASSERT_NO_FATAL_FAILURE(Make("fax.pcx", 1728, 200, "204x196"));
  ASSERT_NO_FATAL_FAILURE(Make("gray.pcx", 100, 50, "300", true));
  const auto size = [&](const char* f) { return std::to_string(std::filesystem::file_size(dir_ / f)); };
  RunResult r = Run("info --json fax.pcx gray.pcx");
  ASSERT_EQ(0, r.status) << r.err;
  // A 1-bit PCX has no palette trailer; an 8-bit one ends with 769 bytes of it.
  EXPECT_EQ("", CheckJson(r.out,
                          "f, g = d[0]['pages'][0], d[1]['pages'][0]\n"
                          "assert f['codedBytes'] == " +
                              size("fax.pcx") +
                              " - 128, f\n"
                              "assert f['unpackedBytes'] == 216 * 200, f\n"
                              "assert f['compressionRatio'] == round(216 * 200 / f['codedBytes'], 2), f\n"
                              "assert g['codedBytes'] == " +
                              size("gray.pcx") +
                              " - 128 - 769, g\n"
                              "assert g['unpackedBytes'] == 100 * 50, g"));
}

// Each kind of page in words, with the tag codes only beside their names.
TEST_F(Info, PixelsInWords) {
  qortest::WritePnm(dir_ / "rgb.ppm", MakeImage(Pattern::Photo, 30, 20, 1));
  ASSERT_EQ(0, Run("import rgb.ppm -o rgb.pcx").status);
  ASSERT_EQ(0, Run("import rgb.ppm --kind gray4 -o g4.pcx").status);
  qortest::WritePnm(dir_ / "few.ppm", MakeImage(Pattern::Colours, 30, 20, 1));
  ASSERT_EQ(0, Run("import few.ppm --kind palette -o palette.pcx").status);
  ASSERT_NO_FATAL_FAILURE(Make("bw.pcx", 40, 10, "300"));
  ASSERT_NO_FATAL_FAILURE(Make("gray.pcx", 40, 10, "300", true));
  // Header palettes: CGA colours behind 2 bits, two colours behind 1 bit,
  // and a 1-bit page whose entry 0 is white.
  const auto pcx = [&](const char* name, uint8_t bits, const std::vector<uint8_t>& palette) {
    qortest::PcxLayout layout;
    layout.bits = bits;
    qortest::Bytes bytes = qortest::PcxFile(layout);
    std::copy(palette.begin(), palette.end(), bytes.begin() + 16);
    qortest::WriteFileBytes(dir_ / name, bytes);
  };
  pcx("cga.pcx", 2, {0, 0, 0, 0, 170, 170, 170, 0, 170, 170, 170, 170});
  pcx("two.pcx", 1, {0, 0, 170, 255, 255, 85});
  pcx("white0.pcx", 1, {255, 255, 255, 0, 0, 0});
  RunResult r = Run("info bw.pcx white0.pcx gray.pcx g4.pcx rgb.pcx cga.pcx two.pcx palette.pcx");
  ASSERT_EQ(0, r.status) << r.err;
  const char* const kWords[] = {
      "bw.pcx: PCX, 1 page\n  page 1: 40 x 10, 1 bit, 1 plane, black and white\n",
      "white0.pcx: PCX, 1 page\n  page 1: 4 x 2, 1 bit, 1 plane, black and white (0 is white)\n",
      "gray.pcx: PCX, 1 page\n  page 1: 40 x 10, 8 bits, 1 plane, 256 grays (a palette of grays)\n",
      "g4.pcx: PCX, 1 page\n  page 1: 30 x 20, 4 bits, 1 plane, 16 grays (a palette of grays)\n",
      "rgb.pcx: PCX, 1 page\n  page 1: 30 x 20, 8 bits, 3 planes, RGB colour (24 bits a pixel)\n",
      "cga.pcx: PCX, 1 page\n  page 1: 4 x 2, 2 bits, 1 plane, 4 colours from the header palette\n",
      "two.pcx: PCX, 1 page\n  page 1: 4 x 2, 1 bit, 1 plane, 2 colours from the header palette\n",
      "palette.pcx: PCX, 1 page\n  page 1: 30 x 20, 8 bits, 1 plane, 256 colours from the palette behind the data\n",
  };
  for (const char* words : kWords) EXPECT_NE(std::string::npos, r.out.find(words)) << words << "\nnot in\n" << r.out;
  for (const char* misleading : {"planar", "5000", "version 5", "colour-map entries"}) {
    EXPECT_EQ(std::string::npos, r.out.find(misleading)) << misleading << " in\n" << r.out;
  }
  r = Run("info --json bw.pcx rgb.pcx");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", CheckJson(r.out,
                          "b, c = d[0]['pages'][0], d[1]['pages'][0]\n"
                          "assert (b['kind'], b['bitsPerPixel'], b['planes'], b['paletteEntries']) =="
                          " ('black-and-white', 1, 1, 2), b\n"
                          "assert b['photometric'] == {'name': 'black-is-zero', 'code': 1}, b\n"
                          "assert b['pcxVersion'] == {'name': 'PCX 3.0', 'code': 5}, b\n"
                          "assert (c['kind'], c['bitsPerPixel'], c['planes'], c['paletteSource']) =="
                          " ('rgb', 8, 3, 'none'), c\n"
                          "assert (b['xResolutionDpi'], b['yResolutionDpi']) == (300, 300), b"));
}

// No document and no page is left out: one that cannot be read is there
// with its error, in the order given, and the others are shown whole.
TEST_F(Info, DocumentsAndPagesThatFail) {
  ASSERT_NO_FATAL_FAILURE(Make("one.pcx", 40, 10, "300"));
  ASSERT_EQ(0, Run("import in.pgm in.pgm in.pgm -o three.dcx").status);
  qortest::Bytes bytes = qortest::ReadFileBytes(dir_ / "three.dcx");
  bytes[qortest::GetLE32(bytes, 8)] = 0;  // page 2's header no longer starts a PCX
  qortest::WriteFileBytes(dir_ / "bad.dcx", bytes);
  std::ofstream(dir_ / "notpcx.txt") << "plain text\n";
  // Cut inside page 2's data: page 2 opens but its data cannot be read,
  // page 3 does not open.
  bytes = qortest::ReadFileBytes(dir_ / "three.dcx");
  bytes.resize(qortest::GetLE32(bytes, 8) + 128 + 1);
  qortest::WriteFileBytes(dir_ / "cut.dcx", bytes);

  RunResult r = Run("info --json one.pcx missing.pcx bad.dcx notpcx.txt cut.dcx");
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("qorpcx: bad.dcx: page 2: not a valid PCX or DCX document (-4453)\n"))
      << r.err;
  EXPECT_EQ("", CheckJson(r.out,
                          "assert [x['file'] for x in d] == ['one.pcx', 'missing.pcx', 'bad.dcx',"
                          " 'notpcx.txt', 'cut.dcx'], d\n"
                          "assert 'error' not in d[0] and d[0]['pageCount'] == 1, d[0]\n"
                          "m = d[1]\n"
                          "assert m['errorCode'] == -4515 and 'No such file' in m['error'], m\n"
                          "assert 'pages' not in m and 'pageCount' not in m, m\n"
                          "assert d[3]['errorCode'] == -4453, d[3]\n"
                          "b = d[2]\n"
                          "assert 'error' not in b and b['pageCount'] == 3, b\n"
                          "assert [p['page'] for p in b['pages']] == [1, 2, 3], b\n"
                          "p2 = b['pages'][1]\n"
                          "assert p2 == {'page': 2, 'error': 'not a valid PCX or DCX document (-4453)',"
                          " 'errorCode': -4453}, p2\n"
                          "assert b['pages'][2]['widthPixels'] == 40, b\n"
                          "c2, c3 = d[4]['pages'][1:]\n"
                          "assert c2['widthPixels'] == 40 and c2['codedBytes'] is None, c2\n"
                          "assert c2['errorCode'] == -4415 and c2['error'].startswith(\"the page's data: \"), c2\n"
                          "assert c3['errorCode'] == -4453 and 'truncated within page 2' in c3['error'], c3"));
  r = Run("info bad.dcx cut.dcx");
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.out.find("  page 2: cannot be read: not a valid PCX or DCX document (-4453)\n"
                                          "  page 3: 40 x 10, "))
      << r.out;
  EXPECT_NE(std::string::npos, r.out.find("    cannot be read: the page's data: ")) << r.out;
}

}  // namespace
