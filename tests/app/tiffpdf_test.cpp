// qorpcx export to multi-page TIFF and PDF, and TIFF import, as a user runs
// them, read back by libtiff's tools, Pillow, qpdf and poppler; TIFFs of
// ImageMagick and tiffcp imported and read back through the driver.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/host_images.h"
#include "tests/support/peers.h"
#include "tests/support/program_run.h"

namespace {

namespace fs = std::filesystem;
using qortest::MakeImage;
using qortest::Pattern;
using qortest::Quoted;
using qortest::RunResult;
using qortest::SamePixels;

// One row serves both sides: WriteMixedDocument makes the page from it, and the tests hold the
// exported files against it. The fax rows have different xDpi and yDpi, so an export that swapped
// the two would be caught.
struct PageSpec {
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
const PageSpec kPages[] = {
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

// MakeImage is given no resolution, so it is set here. The seed varies the content; callers use
// row index + 1, and the import test takes seed 7 for its second image of the RGB row, so that the
// two differ.
Image SpecImage(const PageSpec& p, uint32_t seed) {
  Image im = MakeImage(p.pattern, p.width, p.height, seed);
  im.xDpi = p.xDpi;
  im.yDpi = p.yDpi;
  return im;
}

// Writes the pages of kPages, each at its kind and resolution.
void WriteMixedDocument(const fs::path& file) {
  // A failed ASSERT leaves just this function, which therefore has to return void. As SetUp calls
  // it, googletest then skips the test body, and no test runs on a half-made document.
  HostDoc doc(qortest::T());
  ASSERT_TRUE(doc.Create(qortest::NameOf(file), FORMAT_DCX).ok());
  for (int i = 0; i < kPageCount; ++i) {
    const Image im = SpecImage(kPages[i], uint32_t(i + 1));
    PageLayout layout;
    ASSERT_TRUE(PlanPage(im, kPages[i].kind, &layout).ok()) << kPages[i].name;
    // The writer is opened with the layout and not with the image, so the resolution has to stand
    // in the layout before Open.
    layout.xDpi = kPages[i].xDpi;
    layout.yDpi = kPages[i].yDpi;
    // A writer serves one page: it is opened as new page i + 1, takes the rows, and is finished
    // before the next round makes another on the same document.
    PageWriter writer(doc);
    ASSERT_TRUE(writer.Open(i + 1, PAGE_OPEN_NEW, layout).ok());
    ASSERT_TRUE(WriteImageRows(im, layout, &writer).ok());
    ASSERT_TRUE(writer.Finish().ok());
  }
  // The document is closed here, with its status checked, because the program opens the same file
  // later from another process.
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

// Each test gets its own scratch directory and a freshly written doc.dcx, so a test may add files
// without disturbing another. The program runs with that directory as its working directory, which
// is why the arguments use bare names and the messages can be compared with those names.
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

  // Declared before dcx_, whose initializer calls dir_.path(): members are initialized in the
  // order they are declared.
  qortest::ScratchDir dir_;
  fs::path dcx_ = dir_.path() / "doc.dcx";
};

// Three readings have to agree for each page: the tags as tiffinfo prints them, the pixels as
// Pillow decodes them, and the pixels as libtiff decodes them.
TEST_F(TiffPdf, TiffHoldsEveryPageAsLibtiffAndPillowReadIt) {
  // The output format follows from the file name's ending, long or short, in small letters or
  // capitals. The loop below looks at doc.tiff; the byte comparison at the end extends its results
  // to DOC.TIF.
  for (const char* out : {"doc.tiff", "DOC.TIF"}) {
    ASSERT_EQ(Run("export doc.dcx -o " + std::string(out)).status, 0) << out;
  }
  const fs::path tiff = dir() / "doc.tiff";
  const std::vector<std::string> dirs = TiffDirectories(tiff, dir());
  // An ASSERT, since the loop indexes dirs up to kPageCount.
  ASSERT_EQ(int(dirs.size()), kPageCount);
  for (int i = 0; i < kPageCount; ++i) {
    const PageSpec& p = kPages[i];
    SCOPED_TRACE(p.name);
    const std::string& d = dirs[i];
    EXPECT_NE(d.find("Compression Scheme: " + std::string(p.compression)), std::string::npos) << d;
    EXPECT_NE(d.find("Photometric Interpretation: " + std::string(p.photometric)), std::string::npos) << d;
    // Page numbers in the tag count from 0 while the total is a plain count: the first page reads
    // "0-6" and the last "5-6".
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
    // tiffcp takes a directory number from 0 behind a comma, so page 3 is "doc.tiff,2"; the comma
    // is part of the quoted word. Without -a the target is written anew, so plain.tif holds one
    // page in each round.
    ASSERT_TRUE(
        qortest::Shell("tiffcp -c none " + Quoted(tiff.string() + "," + std::to_string(i)) + " " + Quoted(plain)));
    Image copied;
    ASSERT_TRUE(PillowPage(plain, 1, dir(), &copied));
    EXPECT_TRUE(SamePixels(expected, copied));
  }
  EXPECT_TRUE(qortest::Shell("cmp " + Quoted(tiff) + " " + Quoted(dir() / "DOC.TIF")));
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
  // Without -f and -l pdfinfo gives the size of one page; with them it prints a line for each page
  // of the range.
  const std::string info = Output("pdfinfo -f 1 -l " + std::to_string(kPageCount) + " " + Quoted(pdf), dir());
  // The images are stored as they were coded: Group 4 for the faxes.
  const std::string images = Output("pdfimages -list " + Quoted(pdf), dir());
  for (int i = 0; i < kPageCount; ++i) {
    const PageSpec& p = kPages[i];
    SCOPED_TRACE(p.name);
    // "Page    2 size: 212.47 x 71.27 pts": width / xdpi by height / ydpi.
    std::istringstream lines(info);
    // pdfinfo pads the page number to four places: three spaces before a single digit, two before
    // a number from 10 on.
    std::string line, wanted = "Page " + std::string(i + 1 < 10 ? "   " : "  ") + std::to_string(i + 1) + " size:";
    // Both stay 0 when no line matches, so a missing page fails the size checks below.
    double w = 0, h = 0;
    while (std::getline(lines, line)) {
      if (line.compare(0, wanted.size(), wanted) == 0) std::sscanf(line.c_str() + wanted.size(), "%lf x %lf", &w, &h);
    }
    // A point is 1/72 inch: the fine fax is 344 * 72 / 204 = 121.41 wide and 230 * 72 / 196 =
    // 84.49 high. The tolerance covers the rounding of the printed figures.
    EXPECT_NEAR(w, p.width * 72.0 / p.xDpi, 0.01);
    EXPECT_NEAR(h, p.height * 72.0 / p.yDpi, 0.01);

    const Image expected = Page(i + 1);
    const std::string n = std::to_string(i + 1);
    // Rendering at the page's own resolution gives one output pixel for each stored pixel, so no
    // scaling blurs the comparison. With -singlefile the output is render.ppm, without a page
    // number in its name.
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
    // pdfimages numbers its files from 000 in each run, so the next page uses this name again.
    // Removing the file keeps a page that yields no image from passing with the picture of the
    // page before.
    fs::remove(dir() / "stored-000.png");
  }
  // pdfimages lists one image to a row. The blanks around the words keep the match to a whole
  // column: two faxes coded as ccitt, one palette page with indexed colour.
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
    // The density has to equal the resolution of the image beside it, since the imported page is
    // checked against the image's xDpi and yDpi. A single number sets both axes.
    const char* options;
  };
  // The order matters: the two black and white pages come first, as the directory lists in
  // kImports and the 1-bit check for i < 2 assume. Those lists name directories 0 to 6, so a
  // further source needs its number added there.
  const std::vector<Source> sources = {
      {SpecImage(kPages[0], 1), "-compress Group4 -density 204x196"},
      {SpecImage(kPages[1], 2), "-compress Group4 -density 204x98"},
      {SpecImage(kPages[2], 3), "-type Palette -compress LZW -density 150"},
      {SpecImage(kPages[3], 4), "-compress Zip -density 300"},
      {SpecImage(kPages[5], 6), "-compress None -density 72"},
      {SpecImage(kPages[4], 5), "-depth 16 -compress Zip -density 100"},
      // Half transparent: the colours come in as stored, alpha dropped.
      {SpecImage(kPages[5], 7), "-depth 16 -alpha set -channel A -evaluate set 50% +channel -density 72"},
  };
  // Each page with its own compression and resolution, then joined.
  std::string join = "/usr/bin/convert";
  for (size_t i = 0; i < sources.size(); ++i) {
    const fs::path pnm = dir() / ("src" + std::to_string(i) + ".pnm");
    const fs::path one = dir() / ("src" + std::to_string(i) + ".tif");
    // A PNM carries no resolution, so convert is told it through -units and -density.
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
    // The file of the case before is removed, so a command that writes nothing cannot pass with
    // old data.
    fs::remove(tiff);
    ASSERT_TRUE(qortest::Shell(Fill(c.command, made, tiff)));
    // From the second case on back.dcx exists already. The page count below expects the 7 new
    // pages alone, so import has to replace the file and not append to it.
    const RunResult r = Run("import in.tif -o back.dcx");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(qortest::PageCountOf(dir() / "back.dcx"), int32_t(sources.size()));
    for (size_t i = 0; i < sources.size(); ++i) {
      Image back;
      PageInfo info;
      ASSERT_TRUE(qortest::DecodePage(dir() / "back.dcx", int32_t(i + 1), &back, &info).ok());
      EXPECT_TRUE(SamePixels(sources[i].image, back)) << "page " << i + 1;
      // The resolution is a numerator and a denominator: 204 / 1 and 20400 / 100 both give 204.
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

}  // namespace
