// Public sample files written by other programs: each either decodes as
// Pillow renders it, or fails with a message that says why.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/peers.h"

namespace {

struct Sample {
  const char* file;
  // Empty: decodes, as Pillow renders it when `pillow` is set. Otherwise a
  // piece of the message the file fails with.
  const char* failure;
  bool pillow;
};

const Sample kSamples[] = {
    {"pil_odd_stride.pcx", "", true},                 // bytesPerLine 371, odd
    {"sdl_sample.pcx", "", true},                     // padding behind each plane
    {"pil_pil184.pcx", "", true},                     // window origin (1, 1)
    {"pil_hopper.dcx", "", true},
    {"tm/MARBLES.PCX", "", true},                     // bytesPerLine 1420 for 1419
    {"tm/DARKSTAR.PCX", "", true},                    // bytesPerLine 12 where 11 do
    {"tm/CGA_BW.PCX", "", false},                     // 1 bit, red and black: Pillow shows black and white
    {"tm/CGA_FSD.PCX", "", false},                    // 2 bits
    {"tm/input.pcx", "", true},                       // 24 bits with a palette appended
    {"tm/input.dcx", "", false},
    {"tm/no-palette-monochrome.pcx", "", true},
    {"ci/1plane4bppCompressed.pcx", "", false},
    {"ci/1plane8bppCompressed.pcx", "", true},
    {"ci/3plane8bppCompressed.pcx", "", true},
    {"ci/Oregon_Scientific_DS6639_-_DSC_0307_-_small.dcx", "", true},
    {"tm/GMARBLES.PCX", "ends before the last line (row 998 of 1001)", false},
    {"pil_01r_00.pcx", "bytes per line (12) cannot hold 88 pixels", false},
    {"pil_pcx_overrun.bin", "bytes per line (52) cannot hold 447 pixels", false},
    {"pil_pcx_overrun2.bin", "not a valid PCX or DCX document (-4453)", false},
    {"pil_ossfuzz-4836216264589312.pcx", "not a valid PCX or DCX document (-4453)", false},
    {"pil_p_4_planes.pcx", "(-4453)", false},
    {"tm/rose.pcx", "(-4453)", false},
    {"ci/1plane8bppUncompressed.pcx", "(-4453)", false},
};

class Samples : public ::testing::TestWithParam<Sample> {};

TEST_P(Samples, DecodeOrFailClearly) {
  const Sample& c = GetParam();
  const std::filesystem::path file = qortest::SamplePath(c.file);
  ASSERT_SAMPLE(file);
  Image ours;
  PageInfo info;
  Status s = qortest::DecodePage(file, 1, &ours, &info);
  if (*c.failure != '\0') {
    ASSERT_FALSE(s.ok());
    EXPECT_NE(std::string::npos, s.text().find(c.failure)) << s.text();
    return;
  }
  ASSERT_TRUE(s.ok()) << s.text();
  if (!c.pillow) return;
  qortest::ScratchDir dir;
  Image theirs;
  ASSERT_TRUE(qortest::PeerDecode(qortest::Peer::Pillow, file, 1, dir.path(), &theirs));
  if (qortest::RendersInverted(qortest::Peer::Pillow, info)) theirs = qortest::Inverted(theirs);
  EXPECT_TRUE(qortest::SamePixels(theirs, ours));
}

INSTANTIATE_TEST_SUITE_P(Public, Samples, ::testing::ValuesIn(kSamples), [](const auto& info) {
  std::string name;
  for (const char* p = info.param.file; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
});

TEST(Samples, WindowOriginIsReportedAndMovesNoPixels) {
  const std::filesystem::path file = qortest::SamplePath("pil_pil184.pcx");
  ASSERT_SAMPLE(file);
  Image ours;
  PageInfo info;
  ASSERT_TRUE(qortest::DecodePage(file, 1, &ours, &info).ok());
  EXPECT_EQ(1, info.xPosition);
  EXPECT_EQ(1, info.yPosition);
  EXPECT_EQ(447u, ours.width);
  EXPECT_EQ(144u, ours.height);
}

}  // namespace
