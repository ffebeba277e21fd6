// The colours pages show, as netpbm's pcxtoppm renders them: the public
// samples' CGA and EGA pictures, and files netpbm writes itself.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/peers.h"

namespace {

using qortest::Peer;
using qortest::ScratchDir;

// Page 1 of `file` in RGB through its stored values and colours().
Status RenderThroughColours(const std::filesystem::path& file, Image* out) {
  // The page is opened before its colours are asked for, because their kind decides which row
  // format Begin() gets. *out is assigned after the last row has been read, so an early return
  // leaves the caller's image as it was.
  HostDoc doc(qortest::T());
  Status s = doc.OpenRead(qortest::NameOf(file));
  if (!s.ok()) return s;
  PageReader reader(doc);
  s = reader.Open(1);
  if (!s.ok()) return s;
  const PageColours c = reader.colours();
  const bool rgb = c.kind == ColourKind::Rgb;
  s = reader.Begin(rgb ? RowFormat::Rgb : RowFormat::Index);
  if (!s.ok()) return s;
  Image im;
  im.width = static_cast<uint32_t>(reader.info().width);
  im.height = static_cast<uint32_t>(reader.info().height);
  im.channels = 3;
  // ReadRow() writes straight into these rows on an RGB page, so the pixels must have their full
  // size before the loop.
  im.pixels.resize(im.rowBytes() * im.height);
  // Holds one stored value per pixel, for pages whose rows are indexes.
  std::vector<uint8_t> row(im.width);
  for (uint32_t y = 0; y < im.height; ++y) {
    s = reader.ReadRow(rgb ? im.row(y) : row.data());
    if (!s.ok()) return s;
    // Looks up each value's three palette bytes: value 2 copies bytes 6 to 8. An RGB page skips
    // the loop, as its row is already in place.
    for (uint32_t x = 0; !rgb && x < im.width; ++x) std::memcpy(im.row(y) + 3 * x, c.palette + 3 * row[x], 3);
  }
  *out = std::move(im);
  return Status::Ok();
}

TEST(ColoursAsNetpbmShowsThem, PublicSamples) {
  const char* kFiles[] = {
      "tm/CGA_BW.PCX",  // 1 bit, red and black in the header palette
      "tm/CGA_FSD.PCX", "tm/CGA_RGBI.PCX", "tm/CGA_TST1.PCX",  // 2 bits
      "tm/DARKSTAR.PCX", "tm/no-palette-monochrome.pcx", "pil_pil184.pcx",
      "ci/1plane1bppCompressed.pcx", "ci/1plane2bppCompressed.pcx", "ci/1plane4bppCompressed.pcx",
      "ci/1plane8bppCompressed.pcx", "pil_odd_stride.pcx", "tm/MARBLES.PCX",
  };
  ScratchDir dir;
  for (const char* name : kFiles) {
    const std::filesystem::path file = qortest::SamplePath(name);
    ASSERT_SAMPLE(file);
    Image ours, theirs;
    Status s = RenderThroughColours(file, &ours);
    ASSERT_TRUE(s.ok()) << name << ": " << s.text();
    ASSERT_TRUE(qortest::PeerDecode(Peer::Netpbm, file, 1, dir.path(), &theirs)) << name;
    EXPECT_TRUE(qortest::SamePixels(theirs, ours)) << name;
  }
}

// ppmtopcx writes images of up to 16 colours at 1, 2 or 4 bits with their
// colours in the header palette.
TEST(ColoursAsNetpbmShowsThem, FilesNetpbmWrites) {
  ScratchDir dir;
  // A colours of 0 picks the black and white pattern and keeps its pixels as made. A bits of 0
  // marks a file that must be refused; other values of bits are not compared with anything.
  const struct {
    const char* name;
    int colours;
    const char* how;
    int32_t bits;
  } kCases[] = {
      {"TwoColours", 2, "-packed", 1}, {"FourColours", 4, "-packed", 2},  {"SixteenColours", 16, "-packed", 4},
      {"BlackWhite", 0, "-packed", 1}, {"Planes", 16, "", 0},
  };
  for (const auto& c : kCases) {
    // A width of 37 does not fill the last byte of a packed row: at 1 bit the row needs 5 bytes
    // with 3 bits left over, at 4 bits 19 bytes with half of one left over.
    Image source = qortest::MakeImage(c.colours == 0 ? qortest::Pattern::BlackWhite : qortest::Pattern::Colours, 37,
                                      6, 5);
    if (c.colours != 0) {
      for (uint32_t i = 0; i < source.width * source.height; ++i) {
        // Reduces the picture to at most c.colours distinct colours. A red of 200 with four
        // colours gives 33 % 4 = 1, hence (16, 191, 30). Red differs for every v, so no two values
        // share a colour, and the largest v, 15, gives 240 and 65, still within a byte.
        const uint8_t v = source.pixels[3 * i] / 6 % c.colours;
        source.pixels[3 * i] = static_cast<uint8_t>(v * 16);
        source.pixels[3 * i + 1] = static_cast<uint8_t>(200 - v * 9);
        source.pixels[3 * i + 2] = static_cast<uint8_t>(v & 1 ? 30 : 220);
      }
    }
    const auto pnm = dir / "source.pnm";
    const auto pcx = dir / "netpbm.pcx";
    qortest::WritePnm(pnm, source);
    ASSERT_TRUE(qortest::PeerWrite(Peer::Netpbm, c.how, pnm, pcx)) << c.name;
    Image ours, theirs;
    Status s = RenderThroughColours(pcx, &ours);
    // Four 1-bit planes are a layout the driver does not read.
    if (c.bits == 0) {
      EXPECT_FALSE(s.ok()) << c.name;
      continue;
    }
    ASSERT_TRUE(s.ok()) << c.name << ": " << s.text();
    ASSERT_TRUE(qortest::PeerDecode(Peer::Netpbm, pcx, 1, dir.path(), &theirs)) << c.name;
    EXPECT_TRUE(qortest::SamePixels(theirs, ours)) << c.name;
    // Agreement with netpbm alone would not show that the colours put into the file came back, so
    // the source is compared too.
    EXPECT_TRUE(qortest::SamePixels(source, ours)) << c.name;
  }
}

}  // namespace
