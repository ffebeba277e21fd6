// qorpcx export to multi-page TIFF and PDF, and TIFF import, as a user runs
// them, read back by libtiff's tools, Pillow, qpdf and poppler; TIFFs of
// ImageMagick and tiffcp imported and read back through the driver.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/host_images.h"
#include "tests/support/pcx_files.h"
#include "tests/support/peers.h"
#include "tests/support/program_run.h"

namespace {

namespace fs = std::filesystem;
using qortest::MakeImage;
using qortest::Pattern;
using qortest::Quoted;
using qortest::RunResult;
using qortest::SamePixels;

struct PageRecipe {
  const char* name;
  Pattern pattern;
  uint32_t width, height;
  KindChoice kind;
  uint32_t xDpi, yDpi;
  // What tiffinfo says of the page in the TIFF.
  const char* compression;
  // The words tiffinfo prints behind "Photometric Interpretation: ", searched for as they stand
  // here.
  const char* photometric;
};

// Fine and standard faxes (an odd width: the bits after the last pixel),
// palette, 8- and 4-bit gray, RGB.
const PageRecipe kPages[] = {
    {"fine fax", Pattern::BlackWhite, 344, 230, KindChoice::Binary, 204, 196, "CCITT Group 4", "min-is-white"},
    {"standard fax", Pattern::BlackWhite, 301, 97, KindChoice::Binary, 204, 98, "CCITT Group 4", "min-is-white"},
    {"palette", Pattern::Colours, 120, 80, KindChoice::Palette, 150, 150, "AdobeDeflate", "palette"},
    {"gray", Pattern::Gray, 90, 70, KindChoice::Gray, 300, 300, "AdobeDeflate", "min-is-black"},
    {"gray4", Pattern::Gray16, 77, 33, KindChoice::Gray4, 100, 100, "AdobeDeflate", "min-is-black"},
    {"rgb", Pattern::Photo, 64, 48, KindChoice::Rgb, 72, 72, "AdobeDeflate", "RGB color"},
};
// An int, since it is compared with page numbers and int32_t page counts. The loops follow it when
// a row is added, but some tests name pages and totals literally: pages 2, 4 and 6, the 4 pages of
// "3-", the 2 ccitt images and the 1 indexed image.
constexpr int kPageCount = int(sizeof kPages / sizeof kPages[0]);

Image RecipeImage(const PageRecipe& p, uint32_t seed) {
  Image im = MakeImage(p.pattern, p.width, p.height, seed);
  im.xDpi = p.xDpi;
  im.yDpi = p.yDpi;
  return im;
}

// Writes the pages of kPages, each at its kind and resolution.
void WriteMixedDocument(const fs::path& file) {
  HostDoc doc(qortest::T());
  ASSERT_TRUE(doc.Create(qortest::NameOf(file), FORMAT_DCX).ok());
  for (int i = 0; i < kPageCount; ++i) {
    const Image im = RecipeImage(kPages[i], uint32_t(i + 1));
    PageLayout layout;
    ASSERT_TRUE(PlanPage(im, kPages[i].kind, &layout).ok()) << kPages[i].name;
    layout.xDpi = kPages[i].xDpi;
    layout.yDpi = kPages[i].yDpi;
    PageWriter writer(doc);
    ASSERT_TRUE(writer.Open(i + 1, PAGE_OPEN_NEW, layout).ok());
    ASSERT_TRUE(WriteImageRows(im, layout, &writer).ok());
    ASSERT_TRUE(writer.Finish().ok());
  }
  ASSERT_TRUE(doc.Close().ok());
}

// The output of a shell command.
std::string Output(const std::string& command, const fs::path& dir) {
  const fs::path out = dir / "output.txt";
  // The exit status is not looked at: a tool that fails or is absent leaves little or no text, and
  // the caller's search in that text then fails. Standard error is dropped so that warnings do not
  // mix with the text that is searched.
  std::system((command + " > " + Quoted(out) + " 2>/dev/null").c_str());
  const std::string text = qortest::Slurp(out);
  fs::remove(out);
  return text;
}

// tiffinfo's text of each directory of a TIFF.
std::vector<std::string> TiffDirectories(const fs::path& file, const fs::path& dir) {
  // The text is cut at each "TIFF Directory" heading. With headings at 0 and 500 the pieces are 0
  // to 499 and 500 to the end; text before the first heading belongs to no piece. The index of a
  // piece is the page number less one.
  const std::string text = Output("tiffinfo " + Quoted(file), dir);
  std::vector<std::string> dirs;
  size_t at = 0;
  while ((at = text.find("TIFF Directory", at)) != std::string::npos) {
    const size_t next = text.find("TIFF Directory", at + 1);
    dirs.push_back(text.substr(at, next == std::string::npos ? std::string::npos : next - at));
    at = next;
    if (next == std::string::npos) break;
  }
  return dirs;
}

// Page `page` (from 1) of a multi-page image as Pillow reads it.
bool PillowPage(const fs::path& file, int page, const fs::path& dir, Image* out) {
  return qortest::PeerDecode(qortest::Peer::Pillow, file, page, dir, out);
}

class TiffPdf : public ::testing::Test {
 protected:
  void SetUp() override { WriteMixedDocument(dcx_); }
  RunResult Run(const std::string& args) { return qortest::RunIn(dir(), std::string(QORPCX_EXE) + " " + args); }
  const fs::path& dir() const { return dir_.path(); }
  // The reference image comes from the driver and not from the program under test. The failure is
  // an EXPECT because ASSERT cannot be used in a function that returns a value; after a failed
  // decode the comparison still runs.
  Image Page(int32_t n) {
    Image im;
    EXPECT_TRUE(qortest::DecodePage(dcx_, n, &im).ok());
    return im;
  }

  // The names in the directory.
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir())) names.insert(e.path().filename().string());
    return names;
  }

  // Declared before dcx_, whose initializer calls dir_.path(): members are initialized in the
  // order they are declared.
  qortest::ScratchDir dir_;
  fs::path dcx_ = dir_.path() / "doc.dcx";
};

TEST_F(TiffPdf, TiffHoldsEveryPageAsLibtiffAndPillowReadIt) {
  for (const char* out : {"doc.tiff", "DOC.TIF"}) {
    ASSERT_EQ(Run("export doc.dcx -o " + std::string(out)).status, 0) << out;
  }
  const fs::path tiff = dir() / "doc.tiff";
  const std::vector<std::string> dirs = TiffDirectories(tiff, dir());
  ASSERT_EQ(int(dirs.size()), kPageCount);
  for (int i = 0; i < kPageCount; ++i) {
    const PageRecipe& p = kPages[i];
    SCOPED_TRACE(p.name);
    const std::string& d = dirs[i];
    EXPECT_NE(d.find("Compression Scheme: " + std::string(p.compression)), std::string::npos) << d;
    EXPECT_NE(d.find("Photometric Interpretation: " + std::string(p.photometric)), std::string::npos) << d;
    EXPECT_NE(d.find("Page Number: " + std::to_string(i) + "-" + std::to_string(kPageCount)), std::string::npos) << d;
    EXPECT_NE(d.find("Resolution: " + std::to_string(p.xDpi) + ", " + std::to_string(p.yDpi) + " pixels/inch"),
              std::string::npos)
        << d;
    if (p.pattern == Pattern::BlackWhite) {
      EXPECT_NE(d.find("FillOrder: msb-to-lsb"), std::string::npos) << d;
    }

    const Image expected = Page(i + 1);
    Image pillow;
    ASSERT_TRUE(PillowPage(tiff, i + 1, dir(), &pillow));
    EXPECT_TRUE(SamePixels(expected, pillow));
    // libtiff's own decoder, through tiffcp to an uncompressed page.
    const fs::path plain = dir() / "plain.tif";
    ASSERT_TRUE(
        qortest::Shell("tiffcp -c none " + Quoted(tiff.string() + "," + std::to_string(i)) + " " + Quoted(plain)));
    Image copied;
    ASSERT_TRUE(PillowPage(plain, 1, dir(), &copied));
    EXPECT_TRUE(SamePixels(expected, copied));
  }
  EXPECT_TRUE(qortest::Shell("cmp " + Quoted(tiff) + " " + Quoted(dir() / "DOC.TIF")));
}

// Writes `recipes` as the pages of a DCX, page i of kind recipes[i] drawn from
// seed i + 1.
void WriteDocument(const fs::path& file, const std::vector<const PageRecipe*>& recipes) {
  HostDoc doc(qortest::T());
  ASSERT_TRUE(doc.Create(qortest::NameOf(file), FORMAT_DCX).ok());
  for (size_t i = 0; i < recipes.size(); ++i) {
    const Image im = RecipeImage(*recipes[i], uint32_t(i + 1));
    PageLayout layout;
    ASSERT_TRUE(PlanPage(im, recipes[i]->kind, &layout).ok()) << recipes[i]->name;
    layout.xDpi = recipes[i]->xDpi;
    layout.yDpi = recipes[i]->yDpi;
    PageWriter writer(doc);
    ASSERT_TRUE(writer.Open(int32_t(i + 1), PAGE_OPEN_NEW, layout).ok());
    ASSERT_TRUE(WriteImageRows(im, layout, &writer).ok());
    ASSERT_TRUE(writer.Finish().ok());
  }
  ASSERT_TRUE(doc.Close().ok());
}

// `count` pages of the kinds kPages[k], k of `kinds` in turn.
std::vector<const PageRecipe*> Cycle(std::initializer_list<int> kinds, size_t count) {
  std::vector<const PageRecipe*> recipes;
  for (size_t i = 0; i < count; ++i) recipes.push_back(&kPages[*(kinds.begin() + i % kinds.size())]);
  return recipes;
}

// The coded pages of a DCX, each from its offset to the next page's.
std::vector<qortest::Bytes> CodedPages(const qortest::Bytes& dcx) {
  std::vector<uint32_t> offsets;
  for (size_t at = DCX_ENTRY_BYTES; qortest::GetLE32(dcx, at) != 0; at += DCX_ENTRY_BYTES) {
    offsets.push_back(qortest::GetLE32(dcx, at));
  }
  std::vector<qortest::Bytes> pages;
  for (size_t i = 0; i < offsets.size(); ++i) {
    const size_t end = i + 1 < offsets.size() ? offsets[i + 1] : dcx.size();
    pages.emplace_back(dcx.begin() + long(offsets[i]), dcx.begin() + long(end));
  }
  return pages;
}

// Fax pages are coded a window of pages at a time on every thread: the
// windows (as many pages as threads) end anywhere among the pages, a page
// of another kind falls inside one, and the bytes are those of one thread,
// which are those of the pages coded one after another.
TEST_F(TiffPdf, OneThreadOrManyWriteTheSameBytes) {
  const struct {
    const char* name;
    std::vector<const PageRecipe*> pages;
    const char* args;
  } kDocuments[] = {
      {"fine and standard faxes, odd widths", Cycle({0, 1}, 23), ""},
      {"other pages among the faxes", Cycle({0, 2, 1, 1, 3, 0, 0, 5, 1, 4}, 19), ""},
      {"pages chosen out of order and twice", Cycle({1, 0, 3}, 14), "--pages 9,2,2,13-,1-4"},
      {"one fax page", Cycle({1}, 1), ""},
  };
  for (const auto& d : kDocuments) {
    SCOPED_TRACE(d.name);
    WriteDocument(dir() / "many.dcx", d.pages);
    for (const char* out : {"many.tif", "many.pdf", "many-a.pdf --pdfa 2b"}) {
      SCOPED_TRACE(out);
      std::vector<qortest::Bytes> written;
      for (const char* threads : {"1", "3", "16"}) {
        const RunResult r = qortest::RunIn(dir(), std::string("SOURCE_DATE_EPOCH=1700000000 QORPCX_THREADS=") +
                                                      threads + " " + QORPCX_EXE + " export many.dcx -o " + out + " " +
                                                      d.args);
        ASSERT_EQ(r.status, 0) << threads << " threads: " << r.err;
        const std::string name = out;
        written.push_back(qortest::ReadFileBytes(dir() / name.substr(0, name.find(' '))));
        EXPECT_TRUE(written.back() == written.front()) << threads << " threads";
      }
    }
  }
  // The last document's page is there, as the page is.
  const std::vector<std::string> dirs = TiffDirectories(dir() / "many.tif", dir());
  ASSERT_EQ(dirs.size(), 1u);
  Image pillow;
  ASSERT_TRUE(PillowPage(dir() / "many.tif", 1, dir(), &pillow));
  Image page;
  ASSERT_TRUE(qortest::DecodePage(dir() / "many.dcx", 1, &page).ok());
  EXPECT_TRUE(SamePixels(page, pillow));
}

// A fax page whose data ends early, in the middle of a window of pages
// coded together: the export fails naming that page, on one thread or
// many, and leaves no output and no temporary.
TEST_F(TiffPdf, APageThatFailsInsideAWindowFailsTheExport) {
  WriteDocument(dir() / "whole.dcx", Cycle({0, 1}, 12));
  std::vector<qortest::Bytes> pages = CodedPages(qortest::ReadFileBytes(dir() / "whole.dcx"));
  ASSERT_EQ(pages.size(), 12u);
  pages[6].resize(PCX_HEADER_BYTES + (pages[6].size() - PCX_HEADER_BYTES) / 2);
  qortest::WriteFileBytes(dir() / "cut.dcx", qortest::DcxFile(pages));
  for (const char* out : {"cut.tif", "cut.pdf"}) {
    std::string first;
    for (const char* threads : {"1", "4", "16"}) {
      SCOPED_TRACE(std::string(out) + ", " + threads + " threads");
      const RunResult r =
          qortest::RunIn(dir(), std::string("QORPCX_THREADS=") + threads + " " + QORPCX_EXE + " export cut.dcx -o " + out);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err.rfind("qorpcx: cut.dcx: page 7: ", 0), 0u) << r.err;
      if (first.empty()) first = r.err;
      EXPECT_EQ(r.err, first);
      for (const std::string& name : Names()) EXPECT_EQ(name.find("cut."), name.find("cut.dcx")) << name;
    }
  }
}

// A fax page with more coded data than is read ahead (4 MiB) among small
// ones: it is read and coded when its turn comes, while the pages around
// it are coded ahead, and the bytes are those of one thread.
TEST_F(TiffPdf, APageTooLargeToReadAheadIsCodedInItsTurn) {
  WriteDocument(dir() / "small.dcx", Cycle({0, 1}, 6));
  std::vector<qortest::Bytes> pages = CodedPages(qortest::ReadFileBytes(dir() / "small.dcx"));
  qortest::PcxLayout large;
  large.bits = 1;
  large.width = 8192;
  large.height = 4200;
  // Literal bytes only (below 0xC0), one coded byte a stored one: 4.3 MB.
  qortest::Bytes data(size_t(large.width / 8) * size_t(large.height));
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t((i * 7 + i / 1024 * 13) % 0xC0);
  pages.insert(pages.begin() + 3, qortest::PcxFile(large, data));
  qortest::WriteFileBytes(dir() / "large.dcx", qortest::DcxFile(pages));
  for (const char* out : {"large.tif", "large.pdf"}) {
    std::vector<qortest::Bytes> written;
    for (const char* threads : {"1", "4"}) {
      const RunResult r = qortest::RunIn(
          dir(), std::string("QORPCX_THREADS=") + threads + " " + QORPCX_EXE + " export large.dcx -o " + out);
      ASSERT_EQ(r.status, 0) << out << ", " << threads << " threads: " << r.err;
      written.push_back(qortest::ReadFileBytes(dir() / out));
    }
    EXPECT_TRUE(written[0] == written[1]) << out;
  }
  const std::vector<std::string> dirs = TiffDirectories(dir() / "large.tif", dir());
  ASSERT_EQ(dirs.size(), 7u);
  EXPECT_NE(dirs[3].find("Image Width: 8192 Image Length: 4200"), std::string::npos) << dirs[3];
  EXPECT_NE(dirs[3].find("CCITT Group 4"), std::string::npos) << dirs[3];
}

// Chosen pages are numbered afresh in the output: pages 2 and 6 become directories 0 and 1 of 2,
// and the second reads "1-2", not "5-6". The size 301 by 97 identifies the standard fax, page 2 of
// the document.
TEST_F(TiffPdf, PagesChosenForTiffAndPdf) {
  ASSERT_EQ(Run("export doc.dcx --pages 2,6 -o two.tif").status, 0);
  const std::vector<std::string> dirs = TiffDirectories(dir() / "two.tif", dir());
  ASSERT_EQ(dirs.size(), 2u);
  EXPECT_NE(dirs[0].find("Image Width: 301 Image Length: 97"), std::string::npos);
  EXPECT_NE(dirs[1].find("Page Number: 1-2"), std::string::npos);
  Image rgb;
  ASSERT_TRUE(PillowPage(dir() / "two.tif", 2, dir(), &rgb));
  EXPECT_TRUE(SamePixels(Page(6), rgb));

  // A range with an open end runs to the last page: 3, 4, 5 and 6 make 4 pages. The spaces in the
  // wanted text are pdfinfo's column padding.
  ASSERT_EQ(Run("export doc.dcx --pages 3- -o tail.pdf").status, 0);
  EXPECT_NE(Output("pdfinfo " + Quoted(dir() / "tail.pdf"), dir()).find("Pages:           4"), std::string::npos);
}

TEST_F(TiffPdf, PdfPagesAtTheirSizeRenderAsThePages) {
  ASSERT_EQ(Run("export doc.dcx -o doc.pdf").status, 0);
  const fs::path pdf = dir() / "doc.pdf";
  EXPECT_TRUE(qortest::Shell("qpdf --check " + Quoted(pdf) + " > /dev/null"));
  const std::string info = Output("pdfinfo -f 1 -l " + std::to_string(kPageCount) + " " + Quoted(pdf), dir());
  // The images are stored as they were coded: Group 4 for the faxes.
  const std::string images = Output("pdfimages -list " + Quoted(pdf), dir());
  for (int i = 0; i < kPageCount; ++i) {
    const PageRecipe& p = kPages[i];
    SCOPED_TRACE(p.name);
    // "Page    2 size: 212.47 x 71.27 pts": width / xdpi by height / ydpi.
    std::istringstream lines(info);
    std::string line, wanted = "Page " + std::string(i + 1 < 10 ? "   " : "  ") + std::to_string(i + 1) + " size:";
    double w = 0, h = 0;
    while (std::getline(lines, line)) {
      if (line.compare(0, wanted.size(), wanted) == 0) std::sscanf(line.c_str() + wanted.size(), "%lf x %lf", &w, &h);
    }
    EXPECT_NEAR(w, p.width * 72.0 / p.xDpi, 0.01);
    EXPECT_NEAR(h, p.height * 72.0 / p.yDpi, 0.01);

    const Image expected = Page(i + 1);
    const std::string n = std::to_string(i + 1);
    ASSERT_TRUE(qortest::Shell("pdftoppm -rx " + std::to_string(p.xDpi) + " -ry " + std::to_string(p.yDpi) + " -f " +
                               n + " -l " + n + " -singlefile " + Quoted(pdf) + " " + Quoted(dir() / "render")));
    Image rendered;
    ASSERT_TRUE(ReadPnmFile((dir() / "render.ppm").string(), &rendered).ok());
    // Drawn onto the page's pixels one to one: exact, colour pages too.
    EXPECT_TRUE(SamePixels(expected, rendered));
    // The image as it is stored in the PDF is the page exactly.
    ASSERT_TRUE(
        qortest::Shell("pdfimages -png -f " + n + " -l " + n + " " + Quoted(pdf) + " " + Quoted(dir() / "stored")));
    Image stored;
    ASSERT_TRUE(PillowPage(dir() / "stored-000.png", 1, dir(), &stored));
    EXPECT_TRUE(SamePixels(expected, stored));
    fs::remove(dir() / "stored-000.png");
  }
  std::istringstream rows(images);
  std::string line;
  int ccitt = 0, indexed = 0;
  while (std::getline(rows, line)) {
    ccitt += line.find(" ccitt ") != std::string::npos;
    indexed += line.find(" index ") != std::string::npos;
  }
  EXPECT_EQ(ccitt, 2);
  EXPECT_EQ(indexed, 1);
}

// A multi-page TIFF of black and white, palette, gray and RGB pages, made
// by `command` from the pages' PNMs; imported, every page reads back as
// the image, black and white as a 1-bit page, at the TIFF's resolution.
struct ImportCase {
  const char* name;
  const char* command;  // {in} the source TIFF ImageMagick made, {out} the TIFF
};

// Group 3 and Group 4 code 1-bit pages, so those commands copy directories 0 and 1 first and
// append the others with a second compression. The sizes leave remainders on purpose of the edge
// cases: 301 pixels are 9 tiles of 32 and 13 pixels of a tenth, and 230 rows are 32 strips of 7
// and one of 6.
const ImportCase kImports[] = {
    {"ImageMagick", "cp {in} {out}"},
    {"tiffcp Group 4 and LZW", "tiffcp -c g4 {in},0,1 {out} && tiffcp -a -c lzw {in},2,3,4,5,6 {out}"},
    {"tiffcp Group 3, packbits", "tiffcp -c g3:2d {in},0,1 {out} && tiffcp -a -c packbits {in},2,3,4,5,6 {out}"},
    {"tiled, uncompressed", "tiffcp -c none -t -w 32 -l 32 {in} {out}"},
    {"strips of 7 rows, Deflate", "tiffcp -c zip -r 7 {in} {out}"},
};

// Each search starts again from the beginning, so the loops end because a quoted path does not
// itself contain the placeholder. In "{in},0,1" the directory list follows the closing quote
// directly, and the shell joins both into one word.
std::string Fill(std::string text, const fs::path& in, const fs::path& out) {
  for (size_t at; (at = text.find("{in}")) != std::string::npos;) text.replace(at, 4, Quoted(in));
  for (size_t at; (at = text.find("{out}")) != std::string::npos;) text.replace(at, 5, Quoted(out));
  return text;
}

TEST_F(TiffPdf, TiffsOfThePeersImportPageByPage) {
  // Black and white as Group 4, a palette, gray and colour: as
  // ImageMagick writes them.
  struct Source {
    Image image;
    const char* options;
  };
  const std::vector<Source> sources = {
      {RecipeImage(kPages[0], 1), "-compress Group4 -density 204x196"},
      {RecipeImage(kPages[1], 2), "-compress Group4 -density 204x98"},
      {RecipeImage(kPages[2], 3), "-type Palette -compress LZW -density 150"},
      {RecipeImage(kPages[3], 4), "-compress Zip -density 300"},
      {RecipeImage(kPages[5], 6), "-compress None -density 72"},
      {RecipeImage(kPages[4], 5), "-depth 16 -compress Zip -density 100"},
      // Half transparent: the colours come in as stored, alpha dropped.
      {RecipeImage(kPages[5], 7), "-depth 16 -alpha set -channel A -evaluate set 50% +channel -density 72"},
  };
  // Each page with its own compression and resolution, then joined.
  std::string join = "/usr/bin/convert";
  for (size_t i = 0; i < sources.size(); ++i) {
    const fs::path pnm = dir() / ("src" + std::to_string(i) + ".pnm");
    const fs::path one = dir() / ("src" + std::to_string(i) + ".tif");
    qortest::WritePnm(pnm, sources[i].image);
    ASSERT_TRUE(qortest::Shell("/usr/bin/convert " + Quoted(pnm) + " -units PixelsPerInch " + sources[i].options + " " +
                               Quoted(one)));
    join += " " + Quoted(one);
  }
  const fs::path made = dir() / "made.tif";
  ASSERT_TRUE(qortest::Shell(join + " " + Quoted(made)));

  for (const ImportCase& c : kImports) {
    SCOPED_TRACE(c.name);
    const fs::path tiff = dir() / "in.tif";
    fs::remove(tiff);
    ASSERT_TRUE(qortest::Shell(Fill(c.command, made, tiff)));
    const RunResult r = Run("import in.tif -o back.dcx");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(qortest::PageCountOf(dir() / "back.dcx"), int32_t(sources.size()));
    for (size_t i = 0; i < sources.size(); ++i) {
      Image back;
      PageInfo info;
      ASSERT_TRUE(qortest::DecodePage(dir() / "back.dcx", int32_t(i + 1), &back, &info).ok());
      EXPECT_TRUE(SamePixels(sources[i].image, back)) << "page " << i + 1;
      EXPECT_EQ(info.xResolution[0] / info.xResolution[1], sources[i].image.xDpi) << "page " << i + 1;
      EXPECT_EQ(info.yResolution[0] / info.yResolution[1], sources[i].image.yDpi) << "page " << i + 1;
      if (i < 2) {
        EXPECT_EQ(info.bitsPerSample * info.samplesPerPixel, 1) << "page " << i + 1;
      }
    }
  }
}

// The same TIFF takes three ways in: import into a new document, add to an existing one, and
// import from standard input.
TEST_F(TiffPdf, ExportedTiffImportsBackAsTheDocument) {
  ASSERT_EQ(Run("export doc.dcx -o doc.tif").status, 0);
  const RunResult r = Run("import doc.tif -o again.dcx");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(qortest::PageCountOf(dir() / "again.dcx"), kPageCount);
  for (int i = 0; i < kPageCount; ++i) {
    Image back;
    PageInfo info;
    ASSERT_TRUE(qortest::DecodePage(dir() / "again.dcx", i + 1, &back, &info).ok());
    EXPECT_TRUE(SamePixels(Page(i + 1), back)) << kPages[i].name;
    EXPECT_EQ(info.yResolution[0] / info.yResolution[1], kPages[i].yDpi) << kPages[i].name;
  }
  // add takes every page of a TIFF too.
  const RunResult added = Run("add again.dcx doc.tif");
  ASSERT_EQ(added.status, 0) << added.err;
  // again.dcx held 6 pages and gains 6, so page 12 has to equal page 6 of the original.
  ASSERT_EQ(qortest::PageCountOf(dir() / "again.dcx"), 2 * kPageCount);
  Image last;
  ASSERT_TRUE(qortest::DecodePage(dir() / "again.dcx", 2 * kPageCount, &last).ok());
  EXPECT_TRUE(SamePixels(Page(kPageCount), last));
  // And from standard input.
  const RunResult piped = qortest::RunIn(dir(), std::string(QORPCX_EXE) + " import - -o piped.dcx", "cat doc.tif");
  ASSERT_EQ(piped.status, 0) << piped.err;
  ASSERT_EQ(qortest::PageCountOf(dir() / "piped.dcx"), kPageCount);
  Image first;
  ASSERT_TRUE(qortest::DecodePage(dir() / "piped.dcx", 1, &first).ok());
  EXPECT_TRUE(SamePixels(Page(1), first));
}

TEST_F(TiffPdf, ThumbnailsAreNotPages) {
  ASSERT_EQ(Run("export doc.dcx -o doc.tif").status, 0);
  // The third directory marked a reduced-resolution copy.
  ASSERT_TRUE(qortest::Shell("tiffset -d 2 -s 254 1 " + Quoted(dir() / "doc.tif")));
  const RunResult r = Run("import doc.tif -o pages.dcx");
  ASSERT_EQ(r.status, 0) << r.err;
  // tiffset counts directories from 0, so page 3 is the one left out: 5 pages remain, and page 4
  // of the document moves up to page 3.
  ASSERT_EQ(qortest::PageCountOf(dir() / "pages.dcx"), kPageCount - 1);
  Image fourth;
  ASSERT_TRUE(qortest::DecodePage(dir() / "pages.dcx", 3, &fourth).ok());
  EXPECT_TRUE(SamePixels(Page(4), fourth));
}

// A page number in OUT gives a file a page for every output type, named
// the printf way as PNG's are; without one, a TIFF, a PDF and a DCX hold
// all the pages, and a single-page type refuses several.
TEST_F(TiffPdf, PageNumbersInOutGiveAFileAPageForEveryType) {
  const struct {
    const char* out;
    const char* names[2];  // for pages 2 and 6
  } kCases[] = {
      {"p%d.pdf", {"p2.pdf", "p6.pdf"}},
      {"p%03d.tif", {"p002.tif", "p006.tif"}},
      {"p%3d-%%.tiff", {"p  2-%.tiff", "p  6-%.tiff"}},
      {"p%d.dcx", {"p2.dcx", "p6.dcx"}},
      {"p%02d.PCX", {"p02.PCX", "p06.PCX"}},
      {"p%d-%d.png", {"p2-2.png", "p6-6.png"}},
  };
  const int32_t pages[] = {2, 6};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.out);
    const RunResult r = Run("export doc.dcx --pages 2,6 -o '" + std::string(c.out) + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(dir() / c.out));
    for (int i = 0; i < 2; ++i) {
      const fs::path file = dir() / c.names[i];
      ASSERT_TRUE(fs::exists(file)) << c.names[i];
      const std::string ext = file.extension().string();
      Image seen;
      if (ext == ".pdf") {
        EXPECT_NE(Output("pdfinfo " + Quoted(file), dir()).find("Pages:           1\n"), std::string::npos);
        ASSERT_TRUE(qortest::Shell("pdfimages -png " + Quoted(file) + " " + Quoted(dir() / "stored")));
        ASSERT_TRUE(PillowPage(dir() / "stored-000.png", 1, dir(), &seen));
        fs::remove(dir() / "stored-000.png");
      } else if (ext == ".tif" || ext == ".tiff") {
        EXPECT_EQ(TiffDirectories(file, dir()).size(), 1u);
        ASSERT_TRUE(PillowPage(file, 1, dir(), &seen));
      } else if (ext == ".png") {
        ASSERT_TRUE(PillowPage(file, 1, dir(), &seen));
      } else {
        const RunResult info = Run("info " + Quoted(file));
        EXPECT_NE(info.out.find(std::string(ext == ".dcx" ? "DCX" : "PCX") + ", 1 page\n"), std::string::npos)
            << info.out;
        ASSERT_TRUE(qortest::DecodePage(file, 1, &seen).ok());
      }
      EXPECT_TRUE(SamePixels(Page(pages[i]), seen)) << c.names[i];
    }
  }
  // Without a page number: one file holds the pages, "%%" a "%" in its name.
  for (const char* out : {"all%%.pdf", "all%%.tif", "all%%.dcx"}) {
    const RunResult r = Run("export doc.dcx --pages 2,6 -o '" + std::string(out) + "'");
    ASSERT_EQ(r.status, 0) << out << ": " << r.err;
    EXPECT_FALSE(fs::exists(dir() / out)) << out;
  }
  EXPECT_NE(Output("pdfinfo " + Quoted(dir() / "all%.pdf"), dir()).find("Pages:           2\n"), std::string::npos);
  EXPECT_EQ(TiffDirectories(dir() / "all%.tif", dir()).size(), 2u);
  EXPECT_NE(Run("info 'all%.dcx'").out.find("DCX, 2 pages\n"), std::string::npos);
  // A page that cannot be decoded stops the export there: the files of the
  // pages before it are whole, and it has none.
  qortest::Bytes bytes = qortest::ReadFileBytes(dcx_);
  bytes.resize(bytes.size() - 2000);
  qortest::WriteFileBytes(dir() / "cut.dcx", bytes);
  for (const char* out : {"cut%d.pdf", "cut%d.tif"}) {
    const RunResult r = Run("export cut.dcx -o " + std::string(out));
    EXPECT_EQ(r.status, 1) << out;
    EXPECT_EQ(r.err.find("qorpcx: cut.dcx: page 6: "), 0u) << r.err;
    const std::string ext = fs::path(out).extension().string();
    EXPECT_FALSE(fs::exists(dir() / ("cut6" + ext))) << out;
    for (int page = 1; page <= 5; ++page) EXPECT_TRUE(fs::exists(dir() / ("cut" + std::to_string(page) + ext))) << out;
  }
  EXPECT_NE(Output("pdfinfo " + Quoted(dir() / "cut5.pdf"), dir()).find("Pages:           1\n"), std::string::npos);
  // Names that cannot be used, for every type: nothing is written.
  const struct {
    const char* out;
    const char* error;
  } kErrors[] = {
      {"one.pcx",
       "a PCX holds one image: put a %d in OUT for a file a page (%03d for 001), or write the pages "
       "into a .dcx\n"},
      {"one%%d.pcx", "a PCX holds one image: put a %d in OUT"},
      {"one.png", "several pages need a %d in OUT for the page number (%03d for 001)\n"},
      {"bad%s.pdf", "\"%s\" is no conversion this name takes"},
      {"bad%.tif", "\"%.\" is no conversion this name takes"},
      {"bad%-3d.dcx", "\"%-\" is no conversion this name takes"},
      {"bad%0999d.pdf", "is more than 32 digits"},
  };
  for (const auto& c : kErrors) {
    const std::set<std::string> before = Names();
    const RunResult r = Run("export doc.dcx --pages 2,6 -o '" + std::string(c.out) + "'");
    EXPECT_EQ(r.status, 2) << c.out;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << c.out << ": " << r.err;
    EXPECT_EQ(Names(), before) << c.out;
  }
}

// The pHYs of a PNG as dots per inch ("204 98"), or "none".
std::string PngDpi(const fs::path& file) {
  const qortest::Bytes png = qortest::ReadFileBytes(file);
  const qortest::Bytes tag = {'p', 'H', 'Y', 's'};
  auto at = std::search(png.begin(), png.end(), tag.begin(), tag.end());
  if (at == png.end() || png.end() - at < 13) return "none";
  const size_t i = size_t(at - png.begin()) + 4;
  auto be32 = [&](size_t k) {
    return uint32_t(png[k]) << 24 | uint32_t(png[k + 1]) << 16 | uint32_t(png[k + 2]) << 8 | png[k + 3];
  };
  if (png[i + 8] != 1) return "not in metres";
  return std::to_string(std::lround(be32(i) * 0.0254)) + " " + std::to_string(std::lround(be32(i + 4) * 0.0254));
}

// The MediaBox of the first page of a PDF as written: "0 0 7.92 4.08".
std::string MediaBox(const fs::path& file) {
  const std::string pdf = qortest::Slurp(file);
  const size_t at = pdf.find("/MediaBox [ ");
  if (at == std::string::npos) return "none";
  const size_t end = pdf.find(" ]", at);
  return pdf.substr(at + 12, end - at - 12);
}

// One rule for the resolution of every output: a page whose resolution has
// a zero axis, or one no device has, has none. info says so, PNG and TIFF
// carry none, and the PDF page is laid out at 300 dpi both ways, as for a
// page that gives none at all; a usable resolution goes everywhere as it is.
TEST_F(TiffPdf, OneResolutionRuleForEveryOutput) {
  const struct {
    const char* name;
    int16_t hDpi, vDpi;
    const char* info;  // the resolution line of info
    const char* png;   // pHYs
    const char* tiff;  // tiffinfo's resolution line, or empty
    const char* mediaBox;
  } kCases[] = {
      // 33 x 17 pixels at 300 dpi: 7.92 x 4.08 points.
      {"zeroacross", 0, 1, "no usable resolution (0 x 1 dpi in the file), paper size unknown", "none", "",
       "0 0 7.92 4.08"},
      {"zerodown", 300, 0, "no usable resolution (300 x 0 dpi in the file), paper size unknown", "none", "",
       "0 0 7.92 4.08"},
      {"none", 0, 0, "no resolution given, paper size unknown", "none", "", "0 0 7.92 4.08"},
      {"onedpi", 1, 1, "no usable resolution (1 x 1 dpi in the file), paper size unknown", "none", "", "0 0 7.92 4.08"},
      {"negative", -300, 300, "no usable resolution (-300 x 300 dpi in the file), paper size unknown", "none", "",
       "0 0 7.92 4.08"},
      {"fax", 204, 98, "204 x 98 dpi (fax standard), paper 0.16 x 0.17 in, 4.1 x 4.4 mm", "204 98",
       "Resolution: 204, 98 pixels/inch", "0 0 11.647058 12.489795"},
      {"low", 10, 72, "10 x 72 dpi, paper 3.30 x 0.24 in, 83.8 x 6.0 mm", "10 72", "Resolution: 10, 72 pixels/inch",
       "0 0 237.6 17"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    qortest::PcxLayout layout;
    layout.bits = 1;
    layout.width = 33;
    layout.height = 17;
    layout.hDpi = c.hDpi;
    layout.vDpi = c.vDpi;
    const std::string name = c.name;
    qortest::WriteFileBytes(dir() / (name + ".pcx"), qortest::PcxFile(layout));
    RunResult r = Run("info " + name + ".pcx");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\n    " + std::string(c.info) + "\n"), std::string::npos) << r.out;
    const bool own = *c.tiff != '\0';
    r = Run("info --json " + name + ".pcx");
    const std::string json =
        own ? "\"xResolutionDpi\": " + std::to_string(c.hDpi) + ", \"yResolutionDpi\": " + std::to_string(c.vDpi)
            : "\"xResolutionDpi\": null, \"yResolutionDpi\": null";
    EXPECT_NE(r.out.find(json), std::string::npos) << r.out;
    for (const char* ext : {".png", ".tif", ".pdf"}) {
      r = Run("export " + name + ".pcx -o " + name + ext);
      ASSERT_EQ(r.status, 0) << ext << ": " << r.err;
      EXPECT_EQ(r.err, "") << ext;
    }
    EXPECT_EQ(PngDpi(dir() / (name + ".png")), c.png);
    const std::vector<std::string> dirs = TiffDirectories(dir() / (name + ".tif"), dir());
    ASSERT_EQ(dirs.size(), 1u);
    const size_t line = dirs[0].find("Resolution:");
    EXPECT_EQ(line == std::string::npos ? "" : dirs[0].substr(line, dirs[0].find('\n', line) - line), c.tiff);
    EXPECT_EQ(MediaBox(dir() / (name + ".pdf")), c.mediaBox);
    // The PDF renders as the page at 300 dpi, or at its own resolution.
    const std::string rx = own ? std::to_string(c.hDpi) : "300", ry = own ? std::to_string(c.vDpi) : "300";
    ASSERT_TRUE(qortest::Shell("pdftoppm -rx " + rx + " -ry " + ry + " -singlefile " + Quoted(dir() / (name + ".pdf")) +
                               " " + Quoted(dir() / "render")));
    Image rendered, stored;
    ASSERT_TRUE(ReadPnmFile((dir() / "render.pgm").string(), &rendered).ok() ||
                ReadPnmFile((dir() / "render.ppm").string(), &rendered).ok());
    ASSERT_TRUE(qortest::DecodePage(dir() / (name + ".pcx"), 1, &stored).ok());
    EXPECT_EQ(rendered.width, stored.width);
    EXPECT_EQ(rendered.height, stored.height);
    fs::remove(dir() / "render.pgm");
    fs::remove(dir() / "render.ppm");
  }
}

// A small file system of its own, full; mounting it needs root.
class FullFileSystem {
 public:
  explicit FullFileSystem(const fs::path& dir) : dir_(dir) {
    fs::create_directories(dir);
    // A size of 4k holds one block of 4096 bytes, which the filler below takes up whole. A new
    // file can still be created, as its name needs no data block, but writing data into it fails
    // for lack of space.
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=4k") != 0) {
      // A failed mount is kept as text for the skip message and is no test failure. mounted_ stays
      // false, so the destructor unmounts nothing.
      why_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
    // The temporary stream is closed at the end of this statement, so the space is used up before
    // the constructor returns.
    std::ofstream(dir / "filler", std::ios::binary) << std::string(4096, 'f');
  }
  // The object is a local of the test and the scratch directory a member of the fixture, so the
  // unmount comes before the scratch directory is destroyed.
  ~FullFileSystem() {
    if (mounted_) umount(dir_.c_str());
  }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  fs::path dir_;
  bool mounted_ = false;
  std::string why_;
};

TEST_F(TiffPdf, FullDiskNamesTheOutputAndLeavesNothing) {
  FullFileSystem full(dir() / "full");
  if (!full.mounted()) GTEST_SKIP() << full.why() << " (the test needs root)";
  for (const char* out : {"full/doc.tif", "full/doc.pdf"}) {
    const RunResult r = Run("export doc.dcx -o " + std::string(out));
    EXPECT_EQ(r.status, 1) << out;
    // The whole message is compared: the output's name as it was typed, the reason, and nothing
    // else.
    EXPECT_EQ(r.err, "qorpcx: " + std::string(out) + ": disk full\n") << out;
    // The filler alone may be left, so neither a partial output nor a temporary file under another
    // name goes unnoticed.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir() / "full")) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"filler"}) << out;
  }
}

TEST_F(TiffPdf, FailuresLeaveNoOutput) {
  // Options of the image outputs.
  for (const char* args : {"export doc.dcx -o doc.tif --square", "export doc.dcx -o doc.pdf --depth 8"}) {
    // A wrong combination of options exits with 2, apart from the 1 of a disk that fills up during
    // the work.
    const RunResult r = Run(args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_NE(r.err.find("--depth and --square"), std::string::npos) << r.err;
  }
  // An output that cannot be written.
  for (const char* out : {"missing/doc.tif", "missing/doc.pdf"}) {
    const RunResult r = Run("export doc.dcx -o " + std::string(out));
    EXPECT_NE(r.status, 0) << out;
    EXPECT_NE(r.err.find(out), std::string::npos) << r.err;
  }
  // A page that cannot be decoded: the document cut short inside it.
  qortest::Bytes bytes = qortest::ReadFileBytes(dcx_);
  // The cut takes the end of the file, where the last page's data lies; the directory at the front
  // stays whole. The message then has to name the input, and the pages that did decode must not
  // leave a partial output.
  bytes.resize(bytes.size() - 2000);
  qortest::WriteFileBytes(dir() / "cut.dcx", bytes);
  for (const char* out : {"cut.tif", "cut.pdf"}) {
    const RunResult r = Run("export cut.dcx -o " + std::string(out));
    EXPECT_NE(r.status, 0) << out;
    EXPECT_NE(r.err.find("cut.dcx"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir() / out)) << out;
  }
  // A TIFF cut short: its page's data cannot be decoded.
  ASSERT_EQ(Run("export doc.dcx -o doc.tif").status, 0);
  bytes = qortest::ReadFileBytes(dir() / "doc.tif");
  // The exported TIFF has to be longer than 600 bytes, or the iterator would run past its end.
  qortest::Bytes head(bytes.begin(), bytes.begin() + 600);
  qortest::WriteFileBytes(dir() / "cut.tif", head);
  const RunResult r = Run("import cut.tif -o cut-back.dcx");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("cut.tif"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir() / "cut-back.dcx"));
}

// A palette page of every depth libtiff stores, 1 to 8 bits: samples of 3,
// 5, 6 and 7 bits cross byte boundaries, and each pixel still comes back
// as the colour its index names.
TEST_F(TiffPdf, PalettePagesOfEveryDepthImportWithTheirColours) {
  constexpr uint32_t kWidth = 37, kHeight = 3;
  for (uint16_t bits = 1; bits <= 8; ++bits) {
    SCOPED_TRACE("bits " + std::to_string(bits));
    const uint32_t entries = 1u << bits;
    std::vector<uint16_t> r(entries), g(entries), b(entries);
    for (uint32_t i = 0; i < entries; ++i) {
      r[i] = uint16_t(257 * (i * 255 / (entries - 1)));
      g[i] = uint16_t(257 * (255 - i * 255 / (entries - 1)));
      b[i] = uint16_t(257 * ((i * 37) % 256));
    }
    Image expected;
    expected.width = kWidth;
    expected.height = kHeight;
    expected.channels = 3;
    expected.pixels.resize(expected.rowBytes() * kHeight);
    const fs::path tiff = dir() / "palette.tif";
    TIFF* tif = TIFFOpen(tiff.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
    TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kHeight);
    for (uint32_t y = 0; y < kHeight; ++y) {
      std::vector<uint8_t> row((kWidth * bits + 7) / 8, 0);
      for (uint32_t x = 0; x < kWidth; ++x) {
        const uint32_t v = (x + 5 * y) % entries;
        for (uint32_t k = 0; k < bits; ++k) {
          const size_t bit = size_t(x) * bits + k;
          if ((v >> (bits - 1 - k)) & 1) row[bit / 8] |= uint8_t(0x80 >> (bit % 8));
        }
        uint8_t* px = expected.row(y) + 3 * x;
        px[0] = uint8_t(r[v] >> 8);
        px[1] = uint8_t(g[v] >> 8);
        px[2] = uint8_t(b[v] >> 8);
      }
      ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
    }
    TIFFClose(tif);
    const RunResult run = Run("import palette.tif -o palette.dcx");
    ASSERT_EQ(run.status, 0) << run.err;
    Image back;
    ASSERT_TRUE(qortest::DecodePage(dir() / "palette.dcx", 1, &back).ok());
    EXPECT_TRUE(SamePixels(expected, back));
  }
}

// A page whose header claims rows longer than any page has is refused with
// words before anything is allocated for them. The program runs in an
// address space of 3 GB, where allocating such a row would fail and end it;
// sanitizers reserve address space of their own, and refuse such an
// allocation themselves.
TEST_F(TiffPdf, TiffRowsTooLongForAnyPageAreRefusedUpFront) {
  struct Case {
    const char* name;
    uint32_t width;
    uint16_t bits, samples, photometric;
  };
  const Case kCases[] = {
      {"bilevel, 4 Gpx a row", 4000000000u, 1, 1, PHOTOMETRIC_MINISWHITE},
      {"8-bit gray, 4 Gpx a row", 4000000000u, 8, 1, PHOTOMETRIC_MINISBLACK},
      {"16-bit RGB, 24 GB a row", 4000000000u, 16, 3, PHOTOMETRIC_RGB},
      {"palette, 1 Gpx a row", 1000000000u, 8, 1, PHOTOMETRIC_PALETTE},
  };
  std::string limit = "ulimit -Sv 3000000 && ";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  limit.clear();
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  limit.clear();
#endif
#endif
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path tiff = dir() / "long.tif";
    TIFF* tif = TIFFOpen(tiff.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, c.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, c.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, c.samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, c.photometric);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1);
    std::vector<uint16_t> map(3 * 256, 0);
    if (c.photometric == PHOTOMETRIC_PALETTE) TIFFSetField(tif, TIFFTAG_COLORMAP, &map[0], &map[256], &map[512]);
    uint8_t strip[16] = {};
    ASSERT_EQ(TIFFWriteRawStrip(tif, 0, strip, sizeof strip), tmsize_t(sizeof strip));
    TIFFClose(tif);
    const RunResult r = qortest::RunIn(dir(), limit + QORPCX_EXE + " import long.tif -o long.dcx");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "qorpcx: long.tif: page 1: the page's rows are too long to read\n");
    EXPECT_FALSE(fs::exists(dir() / "long.dcx"));
  }
}

}  // namespace
