// Documents that other programs write open with the right pages: DCX files
// from ImageMagick, PCX files from ImageMagick, Pillow and netpbm.
#include <gtest/gtest.h>

#include "tests/support/driver_host.h"
#include "tests/support/peers.h"

namespace {

using qortest::Doc;
using qortest::Peer;

// Peer programs write PCX and DCX files from generated images, and the driver must then open them
// with the right page count and page offsets. Each test works in its own scratch directory, in the
// order source image, peer program, driver. The DCX test compares the driver's directory with the
// raw bytes of the file, while the PCX test runs one body over several peers and modes.
TEST(PeerDocuments, ImageMagickDcxListsItsPages) {
  qortest::ScratchDir dir;
  std::vector<std::filesystem::path> sources;
  for (int i = 0; i < 3; ++i) {
    sources.push_back(dir / ("p" + std::to_string(i) + ".ppm"));
    qortest::WritePnm(sources.back(), qortest::MakeImage(qortest::Pattern::Photo, 20 + 7 * i, 9 + i, 1 + i));
  }
  ASSERT_TRUE(qortest::ImageMagickDcx(sources, dir / "im.dcx"));
  const qortest::Bytes file = qortest::ReadFileBytes(dir / "im.dcx");
  Doc doc;
  ASSERT_EQ(0, doc.Open(dir / "im.dcx", FORMAT_PCX, IO_READ));
  ASSERT_EQ(3, doc.PageCount());
  // The open above asked for FORMAT_PCX, so the driver must have replaced it after seeing that the
  // file is a DCX.
  EXPECT_EQ(FORMAT_DCX, qortest::GetLong(doc.tags(), TAG_FILE_FORMAT));
  EXPECT_EQ(1024, qortest::GetLong(doc.tags(), TAG_MAX_PAGES));
  std::vector<int32_t> entries = qortest::DirectoryEntries(doc);
  for (int page = 1; page <= 3; ++page) {
    // The file holds little-endian 32-bit offsets after a 4-byte id, so page 1 is read at byte 4
    // and page 3 at byte 12.
    EXPECT_EQ(static_cast<int32_t>(qortest::GetLE32(file, 4 * static_cast<size_t>(page))), entries[page]) << page;
    EXPECT_EQ(PCX_MANUFACTURER, file[static_cast<size_t>(entries[page])]) << page;
  }
  EXPECT_EQ(DCX_DIRECTORY_BYTES, entries[1]);
}

struct PeerPcx {
  Peer peer;
  const char* how;
  qortest::Pattern pattern;
};

class PeerPcxFiles : public ::testing::TestWithParam<PeerPcx> {};

TEST_P(PeerPcxFiles, OpenAsOnePageAtOffsetZero) {
  const PeerPcx c = GetParam();
  qortest::ScratchDir dir;
  const auto source = dir / "in.ppm";
  qortest::WritePnm(source, qortest::MakeImage(c.pattern, 33, 7, 5));
  ASSERT_TRUE(qortest::PeerWrite(c.peer, c.how, source, dir / "out.pcx")) << qortest::PeerName(c.peer);
  Doc doc;
  ASSERT_EQ(0, doc.Open(dir / "out.pcx", FORMAT_PCX, IO_READ)) << qortest::PeerName(c.peer) << " " << c.how;
  EXPECT_EQ(1, doc.PageCount());
  // A plain PCX has no directory. Its one page starts at byte 0, so entry 1 is 0, as is entry 0,
  // which no page number uses.
  EXPECT_EQ((std::vector<int32_t>{0, 0}), qortest::DirectoryEntries(doc));
}

INSTANTIATE_TEST_SUITE_P(Peers, PeerPcxFiles,
                         ::testing::Values(PeerPcx{Peer::ImageMagick, "", qortest::Pattern::Photo},
                                           PeerPcx{Peer::ImageMagick, "png8", qortest::Pattern::BlackWhite},
                                           PeerPcx{Peer::Pillow, "1", qortest::Pattern::BlackWhite},
                                           PeerPcx{Peer::Pillow, "L", qortest::Pattern::Gray},
                                           PeerPcx{Peer::Pillow, "P", qortest::Pattern::Photo},
                                           PeerPcx{Peer::Pillow, "RGB", qortest::Pattern::Photo},
                                           PeerPcx{Peer::Netpbm, "", qortest::Pattern::Photo}));

}  // namespace
