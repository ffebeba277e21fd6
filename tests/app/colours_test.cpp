// The colours a page's stored samples show, worked out from its tags, and
// the native and index rows that carry them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/host_images.h"

namespace {

using qortest::MakeImage;
using qortest::Pattern;
using qortest::ScratchDir;

// Copies the listed bytes from entry 0 on, three to an entry; the entries after them stay as a new
// PageInfo has them. Depths below 8 bits declare 16 entries, even where the samples can reach just
// 2 or 4 of them.
PageInfo SinglePlane(int32_t bits, int32_t photometric, std::initializer_list<uint8_t> palette) {
  PageInfo info;
  info.bitsPerSample = bits;
  info.samplesPerPixel = 1;
  info.photometric = photometric;
  info.colorMapEntries = bits == 8 ? 256 : 16;
  size_t i = 0;
  for (uint8_t v : palette) info.palette[i++] = v;
  return info;
}

struct ColourCase {
  const char* name;
  PageInfo info;
  ColourKind kind;
  // True where the colours are an even ramp from one end to the other, whether or not a palette
  // spells it out. Value 1 is then 255 / 3 = 85 at 2 bits and 255 / 15 = 17 at 4 bits.
  bool linear;
  // True for a ramp that runs downwards, with value 0 shown as white.
  bool minIsWhite;
  uint8_t first[6];  // the colours of values 0 and 1
};

const uint8_t K = 0, W = 255;

TEST(PageColours, FromTheHeaderPaletteAndPhotometric) {
  // Entries the samples cannot reach must not sway the result. 1BitBlackWhite has a third entry of
  // 9, 9, 0 and is still Bilevel; 2BitOneColour has four equal entries, then a different fifth,
  // and counts as having no palette. Grays that are not an even ramp, such as 19 and 200, give
  // Gray with linear false, so their palette has to be kept.
  const ColourCase kCases[] = {
      {"1BitNoPalette", SinglePlane(1, 1, {}), ColourKind::Bilevel, true, false, {K, K, K, W, W, W}},
      {"1BitBlackWhite", SinglePlane(1, 1, {K, K, K, W, W, W, 9, 9, 0}), ColourKind::Bilevel, true, false,
       {K, K, K, W, W, W}},
      {"1BitWhiteBlack", SinglePlane(1, 0, {W, W, W, K, K, K}), ColourKind::Bilevel, true, true, {W, W, W, K, K, K}},
      // Sixteen whites: one colour, so plainly no palette; entry 0 white
      // makes a set bit black.
      {"1BitAllWhite", SinglePlane(1, 0, {W, W, W, W, W, W, W, W, W, W, W, W, W, W, W, W, W, W, W, W, W, W, W, W,
                                          W, W, W, W, W, W, W, W, W, W, W, W, W, W, W, W, W, W, W, W, W, W, W, W}),
       ColourKind::Bilevel, true, true, {W, W, W, K, K, K}},
      {"1BitRedBlack", SinglePlane(1, 1, {W, K, K, K, K, K}), ColourKind::Indexed, false, false, {W, K, K, K, K, K}},
      {"1BitTwoGrays", SinglePlane(1, 1, {19, 19, 19, 200, 200, 200}), ColourKind::Gray, false, false,
       {19, 19, 19, 200, 200, 200}},
      {"2BitNoPalette", SinglePlane(2, 1, {}), ColourKind::Gray, true, false, {K, K, K, 85, 85, 85}},
      {"2BitCga", SinglePlane(2, 1, {K, K, K, 0, W, W, W, 0, W, W, W, W}), ColourKind::Indexed, false, false,
       {K, K, K, 0, W, W}},
      {"2BitOneColour", SinglePlane(2, 1, {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 1, 2, 3}), ColourKind::Gray, true,
       false, {K, K, K, 85, 85, 85}},
      {"4BitZeroPalette", SinglePlane(4, 3, {}), ColourKind::Gray, true, false, {K, K, K, 17, 17, 17}},
      {"4BitColours", SinglePlane(4, 3, {1, 2, 3, 4, 5, 6}), ColourKind::Indexed, false, false, {1, 2, 3, 4, 5, 6}},
  };
  for (const ColourCase& c : kCases) {
    const PageColours got = ColoursOf(c.info);
    EXPECT_EQ(c.kind, got.kind) << c.name;
    EXPECT_EQ(c.linear, got.linear) << c.name;
    EXPECT_EQ(c.minIsWhite, got.minIsWhite) << c.name;
    // The count follows from the depth, 2 for 1 bit and 16 for 4 bits, and not from
    // colorMapEntries, which is 16 in all these cases.
    EXPECT_EQ(1 << c.info.bitsPerSample, got.entries) << c.name;
    EXPECT_EQ(0, std::memcmp(c.first, got.palette, 6)) << c.name;
  }
}

TEST(PageColours, EightBitRampsAndRgb) {
  PageInfo ramp = SinglePlane(8, 3, {});
  PageInfo reversed = ramp;
  for (int i = 0; i < 256; ++i) {
    // Sets red, green and blue of entry i to the same value, which makes the palette a gray ramp.
    std::memset(ramp.palette + 3 * i, i, 3);
    std::memset(reversed.palette + 3 * i, 255 - i, 3);
  }
  PageColours c = ColoursOf(ramp);
  EXPECT_EQ(ColourKind::Gray, c.kind);
  EXPECT_TRUE(c.linear);
  EXPECT_FALSE(c.minIsWhite);
  c = ColoursOf(reversed);
  EXPECT_TRUE(c.linear && c.minIsWhite);
  // Turns entry 7 from (248, 248, 248) into (1, 248, 248). One entry that is not gray is enough to
  // make the whole page Indexed.
  reversed.palette[3 * 7] = 1;
  EXPECT_EQ(ColourKind::Indexed, ColoursOf(reversed).kind);

  PageInfo rgb;
  rgb.bitsPerSample = 8;
  rgb.samplesPerPixel = 3;
  rgb.photometric = 2;
  c = ColoursOf(rgb);
  EXPECT_EQ(ColourKind::Rgb, c.kind);
  // RGB samples are colours themselves, so there is no palette to count.
  EXPECT_EQ(0, c.entries);
}

TEST(PageColours, BitsForValues) {
  // The result is the smallest of the depths 1, 2, 4 and 8 that can hold that many values. Five
  // values would fit in 3 bits but get 4. The pairs sit on both sides of each step.
  const int32_t kBits[][2] = {{1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 4}, {16, 4}, {17, 8}, {256, 8}};
  for (const auto& row : kBits) EXPECT_EQ(row[1], BitsFor(row[0])) << row[0];
}

// Pages written in every kind: native rows hold the samples as stored,
// index rows one per pixel, and counting finds the values used.
TEST(PageColours, NativeAndIndexRowsAndTheValuesUsed) {
  ScratchDir dir;
  const struct {
    KindChoice kind;
    Pattern pattern;
    ColourKind colours;
    int32_t bits;
  } kPages[] = {
      {KindChoice::Binary, Pattern::BlackWhite, ColourKind::Bilevel, 1},
      {KindChoice::Gray4, Pattern::Gray16, ColourKind::Gray, 4},
      {KindChoice::Gray, Pattern::Gray, ColourKind::Gray, 8},
      {KindChoice::Palette, Pattern::Colours, ColourKind::Indexed, 8},
  };
  for (const auto& k : kPages) {
    const auto file = dir / "page.dcx";
    // Thirteen pixels leave part of the last byte unused at 1 bit (13 bits in 2 bytes) and at 4
    // bits (52 bits in 7 bytes), while 8 bits fill 13 bytes exactly.
    const Image image = MakeImage(k.pattern, 13, 5, 2);
    ASSERT_TRUE(qortest::WriteDocument(file, FORMAT_DCX, {image}, k.kind).ok());
    HostDoc doc(qortest::T());
    ASSERT_TRUE(doc.OpenRead(qortest::NameOf(file)).ok());
    PageReader reader(doc);
    ASSERT_TRUE(reader.Open(1).ok());
    EXPECT_EQ(k.colours, reader.colours().kind);
    EXPECT_EQ(k.bits, reader.colours().bits);
    ASSERT_TRUE(reader.CountColours().ok());
    const PageColours& c = reader.colours();
    EXPECT_TRUE(c.counted);

    ASSERT_TRUE(reader.Begin(RowFormat::Native).ok());
    // Rounds the row's bits up to whole bytes, with no further padding between rows.
    const size_t packed = (13u * k.bits + 7) / 8;
    ASSERT_EQ(packed, reader.rowBytes());
    std::vector<uint8_t> native(packed * 5);
    ASSERT_TRUE(reader.ReadRows(native.data(), packed, 5).ok());
    int32_t top = 0;
    for (uint32_t y = 0; y < 5; ++y) {
      for (uint32_t x = 0; x < 13; ++x) {
        const uint32_t bit = x * static_cast<uint32_t>(k.bits);
        // Samples are packed from the high bit down. At 4 bits, pixel 2 starts at bit 8 and is
        // shifted down by 4, the high half of byte 1; pixel 3 starts at bit 12 and is shifted by
        // 0, the low half.
        const uint32_t v = (native[packed * y + bit / 8] >> (8 - k.bits - bit % 8)) & ((1u << k.bits) - 1);
        top = std::max<int32_t>(top, static_cast<int32_t>(v));
        // What the value shows is the written pixel.
        const uint8_t* shown = c.palette + 3 * v;
        const uint8_t* p = image.row(y) + image.channels * x;
        EXPECT_EQ(p[0], shown[0]) << k.bits << " bits at " << x << "," << y;
        // The last channel is blue in a colour image and the same byte as p[0] in a gray one, so
        // one line serves both.
        EXPECT_EQ(p[image.channels - 1], shown[2]);
      }
      // The bits after the last pixel are zero.
      if ((13 * k.bits) % 8 != 0) {
        // The mask keeps the unused low bits: 0xFF >> 5 = 0x07 at 1 bit and 0xFF >> 4 = 0x0F at 4
        // bits.
        EXPECT_EQ(0, native[packed * y + packed - 1] & (0xFF >> ((13 * k.bits) % 8)));
      }
    }
    // usedEntries is the highest value found plus one, not the number of distinct values: a page
    // using just 0 and 11 would have 12, and so need 4 bits.
    EXPECT_EQ(top + 1, c.usedEntries);
    EXPECT_EQ(BitsFor(top + 1), c.usedBits);
  }
}

}  // namespace
