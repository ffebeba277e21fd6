// Pages written by the peers read back through the driver and codec exactly
// as the peers render them, and pages we write read back in every peer's
// reader exactly as written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/peers.h"

namespace {

using qortest::DecodePage;
using qortest::MakeImage;
using qortest::Pattern;
using qortest::Peer;
using qortest::PeerDecode;
using qortest::SamePixels;
using qortest::ScratchDir;

// The peer's decode of page `page`, turned the driver's way round.
::testing::AssertionResult PeerSees(Peer peer, const std::filesystem::path& file, int page, const ScratchDir& dir,
                                    const Image& expected, const PageInfo& info) {
  Image seen;
  // A file the peer cannot read fails here at once, so the inversion and the comparison below work
  // only on an image that was really decoded.
  if (!PeerDecode(peer, file, page, dir.path(), &seen)) {
    return ::testing::AssertionFailure() << qortest::PeerName(peer) << " cannot read it";
  }
  // The flip is applied to what the peer saw, not to the expected image, so callers pass
  // `expected` as the driver renders it. The decision rests on `info`, which must therefore come
  // from decoding this same page.
  if (qortest::RendersInverted(peer, info)) seen = qortest::Inverted(seen);
  return SamePixels(expected, seen) << " (" << qortest::PeerName(peer) << ")";
}

// One file for a peer to write. `how` is handed to PeerWrite as it stands and is read in that
// peer's own terms: a mode such as "L" for Pillow, an option such as "-8bit" for Netpbm.
struct PeerWritten {
  const char* name;
  Peer peer;
  const char* how;
  Pattern pattern;
  uint32_t width, height;
  bool mayBeRefused;  // a layout the driver does not read
};

class PeerWrittenFiles : public ::testing::TestWithParam<PeerWritten> {};

// The driver's pixels are compared with the peer's own decode of the file, not with the source
// image. The source only gives the peer something to write, so a change the peer makes while
// writing does not count against the driver.
TEST_P(PeerWrittenFiles, DecodeAsThePeerDecodesThem) {
  const PeerWritten& c = GetParam();
  ScratchDir dir;
  const Image source = MakeImage(c.pattern, c.width, c.height, 7);
  qortest::WritePnm(dir / "source.pnm", source);
  const auto pcx = dir / "peer.pcx";
  ASSERT_TRUE(qortest::PeerWrite(c.peer, c.how, dir / "source.pnm", pcx));

  Image ours;
  PageInfo info;
  Status s = DecodePage(pcx, 1, &ours, &info);
  // Only this one code excuses a case, and only where the table allows it. A different error still
  // fails the test, and if the page does decode it must match the peer like the others.
  if (c.mayBeRefused && s.code() == QOR_E_NOT_PCX) return;
  ASSERT_TRUE(s.ok()) << s.text();
  EXPECT_TRUE(PeerSees(c.peer, pcx, 1, dir, ours, info));
}

// A width of 61 leaves rows that do not end evenly: at 1 bit it is 7 full bytes and 5 bits of an
// eighth, at 4 bits it is 30 and a half bytes. The cases of width 1 and height 1 cover the
// smallest rows and a page of a single row.
const PeerWritten kPeerWritten[] = {
    {"ImageMagickBinary", Peer::ImageMagick, "png8", Pattern::BlackWhite, 61, 9, false},
    {"ImageMagickGray", Peer::ImageMagick, "png8", Pattern::Gray, 61, 9, false},
    {"ImageMagickPalette", Peer::ImageMagick, "png8", Pattern::Colours, 61, 9, false},
    {"ImageMagickRgb", Peer::ImageMagick, "", Pattern::Photo, 61, 9, false},
    {"ImageMagickRgbWidth1", Peer::ImageMagick, "", Pattern::Photo, 1, 5, false},
    {"PillowBinary", Peer::Pillow, "1", Pattern::BlackWhite, 61, 9, false},
    {"PillowGray", Peer::Pillow, "L", Pattern::Gray, 61, 9, false},
    {"PillowPalette", Peer::Pillow, "P", Pattern::Photo, 61, 9, false},
    {"PillowRgb", Peer::Pillow, "RGB", Pattern::Photo, 61, 9, false},
    {"PillowRgbHeight1", Peer::Pillow, "RGB", Pattern::Photo, 33, 1, false},
    {"NetpbmBinary", Peer::Netpbm, "", Pattern::BlackWhite, 61, 9, false},
    {"NetpbmPacked4", Peer::Netpbm, "-packed", Pattern::Gray16, 61, 9, false},
    {"NetpbmPalette", Peer::Netpbm, "-8bit", Pattern::Colours, 61, 9, false},
    {"NetpbmGray", Peer::Netpbm, "-8bit", Pattern::Gray, 61, 9, false},
    {"NetpbmRgb", Peer::Netpbm, "-24bit", Pattern::Photo, 61, 9, false},
    // 16 colours in four 1-bit planes, which the driver does not read.
    {"NetpbmPlanes", Peer::Netpbm, "", Pattern::Gray16, 61, 9, true},
};

// The names become part of the test names, so they must be unique in the table and hold only
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Peers, PeerWrittenFiles, ::testing::ValuesIn(kPeerWritten),
                         [](const auto& info) { return std::string(info.param.name); });

// `bits` is the bitsPerSample expected on reading back. It counts one sample, not a whole pixel,
// which is why Rgb has 8 and not 24.
struct OurKind {
  const char* name;
  KindChoice kind;
  Pattern pattern;
  int32_t bits;
  bool pillowReads;  // Pillow has no 4-bit reader
};

// OnePixelInEveryKind walks this table too, so a kind added here is also tried on a page of one
// pixel.
const OurKind kOurKinds[] = {
    {"Binary", KindChoice::Binary, Pattern::BlackWhite, 1, true},
    {"Gray4", KindChoice::Gray4, Pattern::Gray16, 4, false},
    {"Gray", KindChoice::Gray, Pattern::Gray, 8, true},
    {"Palette", KindChoice::Palette, Pattern::Colours, 8, true},
    {"Rgb", KindChoice::Rgb, Pattern::Photo, 8, true},
};

class OurFiles : public ::testing::TestWithParam<std::tuple<OurKind, bool>> {};

// Here the written image is the reference for the driver and the peers alike, so each pattern has
// to be one that its kind stores without loss.
TEST_P(OurFiles, ReadBackExactlyInEveryPeer) {
  const OurKind& k = std::get<0>(GetParam());
  const bool dcx = std::get<1>(GetParam());
  ScratchDir dir;
  const auto file = dir / (dcx ? "ours.dcx" : "ours.pcx");
  // The two pages differ in size and in seed, so a reader that returned the wrong page of a DCX
  // would not match.
  const std::vector<Image> pages = {MakeImage(k.pattern, 61, 9, 3), MakeImage(k.pattern, 5, 3, 4)};
  // A PCX gets only the first page, a DCX both. The loop below runs over this vector, so it asks
  // for no second page in a PCX.
  const std::vector<Image> written(pages.begin(), pages.begin() + (dcx ? 2 : 1));
  Status s = qortest::WriteDocument(file, dcx ? FORMAT_DCX : FORMAT_PCX, written, k.kind);
  ASSERT_TRUE(s.ok()) << s.text();
  ASSERT_EQ(static_cast<int32_t>(written.size()), qortest::PageCountOf(file));

  for (size_t i = 0; i < written.size(); ++i) {
    const int page = static_cast<int>(i + 1);
    Image ours;
    PageInfo info;
    s = DecodePage(file, page, &ours, &info);
    ASSERT_TRUE(s.ok()) << s.text();
    EXPECT_TRUE(SamePixels(written[i], ours)) << "page " << page;
    EXPECT_EQ(k.bits, info.bitsPerSample);
    // ImageMagick is asked about both formats; the two other peers check only the PCX files.
    EXPECT_TRUE(PeerSees(Peer::ImageMagick, file, page, dir, written[i], info)) << "page " << page;
    if (!dcx) {
      EXPECT_TRUE(PeerSees(Peer::Netpbm, file, page, dir, written[i], info));
      if (k.pillowReads) {
        EXPECT_TRUE(PeerSees(Peer::Pillow, file, page, dir, written[i], info));
      }
    }
  }
}

// Five kinds with both values of the flag give ten tests, named for example Gray4Pcx and Gray4Dcx.
INSTANTIATE_TEST_SUITE_P(Kinds, OurFiles, ::testing::Combine(::testing::ValuesIn(kOurKinds), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "Dcx" : "Pcx");
                         });

// A page of one pixel, in every kind, in every peer that reads the kind.
TEST(TinyPages, OnePixelInEveryKind) {
  ScratchDir dir;
  // All the kinds share one test and one file name, so the messages carry k.name to tell which
  // kind failed.
  for (const OurKind& k : kOurKinds) {
    const auto file = dir / "tiny.pcx";
    const Image image = MakeImage(k.pattern, 1, 1, 2);
    ASSERT_TRUE(qortest::WriteDocument(file, FORMAT_PCX, {image}, k.kind).ok());
    PageInfo info;
    Image back;
    ASSERT_TRUE(DecodePage(file, 1, &back, &info).ok());
    EXPECT_TRUE(PeerSees(Peer::ImageMagick, file, 1, dir, image, info)) << k.name;
    EXPECT_TRUE(PeerSees(Peer::Netpbm, file, 1, dir, image, info)) << k.name;
    // Pillow misreads a 24-bit PCX one pixel wide, its own too.
    if (k.pillowReads && k.kind != KindChoice::Rgb) {
      EXPECT_TRUE(PeerSees(Peer::Pillow, file, 1, dir, image, info)) << k.name;
    }
  }
}

TEST(ImageMagickDcx, OpensWithItsPagesEachDecodedRight) {
  ScratchDir dir;
  const Image photo = MakeImage(Pattern::Photo, 40, 12, 1);
  const Image colours = MakeImage(Pattern::Colours, 23, 17, 2);
  const Image bw = MakeImage(Pattern::BlackWhite, 77, 5, 3);
  qortest::WritePnm(dir / "a.ppm", photo);
  qortest::WritePnm(dir / "b.ppm", colours);
  qortest::WritePnm(dir / "c.pgm", bw);
  // The PNG8 prefix makes convert write a PNG with a palette. The photo is passed on as a PPM
  // instead, so the DCX is built from full-colour and palette inputs together.
  ASSERT_TRUE(qortest::Shell("/usr/bin/convert " + qortest::Quoted(dir / "b.ppm") + " PNG8:" +
                             qortest::Quoted(dir / "b.png")));
  ASSERT_TRUE(qortest::Shell("/usr/bin/convert " + qortest::Quoted(dir / "c.pgm") + " PNG8:" +
                             qortest::Quoted(dir / "c.png")));
  const auto dcx = dir / "im.dcx";
  ASSERT_TRUE(qortest::ImageMagickDcx({dir / "a.ppm", dir / "b.png", dir / "c.png"}, dcx));

  ASSERT_EQ(3, qortest::PageCountOf(dcx));
  // In the order the files were given to ImageMagickDcx; page 1 is sources[0].
  const Image* sources[] = {&photo, &colours, &bw};
  for (int page = 1; page <= 3; ++page) {
    Image ours;
    PageInfo info;
    Status s = DecodePage(dcx, page, &ours, &info);
    ASSERT_TRUE(s.ok()) << "page " << page << ": " << s.text();
    // ImageMagick codes a black pixel as a set bit whatever order its header
    // palette gives black and white in; the header palette decides here.
    const bool inverted = qortest::RendersInverted(Peer::ImageMagick, info);
    EXPECT_TRUE(SamePixels(inverted ? qortest::Inverted(*sources[page - 1]) : *sources[page - 1], ours))
        << "page " << page;
    // This compares with `ours`, not the source. On an inverted page `ours` is the source
    // inverted, and PeerSees inverts ImageMagick's decode as well, so both sides agree again.
    EXPECT_TRUE(PeerSees(Peer::ImageMagick, dcx, page, dir, ours, info)) << "page " << page;
  }
}

TEST(PaletteDcx, EachPageHasItsOwnPalette) {
  ScratchDir dir;
  std::vector<Image> pages;
  for (uint32_t seed : {1u, 2u, 3u}) {
    // The loop below changes the first of every three bytes by XOR with 40, 80 or 120: a 200
    // becomes 224 with seed 1 and 152 with seed 2. XOR with a fixed value maps different bytes to
    // different bytes, so the number of colours on the page stays the same and still fits its
    // palette.
    Image im = MakeImage(Pattern::Colours, 31, 11, seed);
    // A different set of colours on every page.
    for (size_t i = 0; i < im.pixels.size(); i += 3) im.pixels[i] = static_cast<uint8_t>(im.pixels[i] ^ (seed * 40));
    pages.push_back(im);
  }
  const auto ours = dir / "ours.dcx";
  ASSERT_TRUE(qortest::WriteDocument(ours, FORMAT_DCX, pages, KindChoice::Palette).ok());

  // The same pages as ImageMagick writes them, each with its palette behind
  // its data.
  std::vector<std::filesystem::path> pngs;
  for (size_t i = 0; i < pages.size(); ++i) {
    const auto ppm = dir / ("p" + std::to_string(i) + ".ppm");
    qortest::WritePnm(ppm, pages[i]);
    pngs.push_back(dir / ("p" + std::to_string(i) + ".png"));
    ASSERT_TRUE(qortest::Shell("/usr/bin/convert " + qortest::Quoted(ppm) + " PNG8:" + qortest::Quoted(pngs.back())));
  }
  const auto theirs = dir / "im.dcx";
  ASSERT_TRUE(qortest::ImageMagickDcx(pngs, theirs));

  // Both files hold the same pages and must pass the same checks, whichever program wrote them.
  for (const auto& file : {ours, theirs}) {
    std::vector<std::vector<uint8_t>> palettes;
    for (int page = 1; page <= 3; ++page) {
      Image back;
      PageInfo info;
      Status s = DecodePage(file, page, &back, &info);
      ASSERT_TRUE(s.ok()) << s.text();
      EXPECT_EQ(8, info.bitsPerSample);
      EXPECT_EQ(3, info.photometric);
      EXPECT_TRUE(SamePixels(pages[page - 1], back)) << file.filename() << " page " << page;
      // Copied out because `info` lasts for one page only, while the palettes are compared after
      // the loop.
      palettes.emplace_back(info.palette, info.palette + 768);
    }
    // A reader that used one palette for the whole document would give equal neighbours here. The
    // assertions in the loop end the test early on a failed decode, so three palettes are present
    // at this point.
    EXPECT_NE(palettes[0], palettes[1]);
    EXPECT_NE(palettes[1], palettes[2]);
  }
}

}  // namespace
