// Real PCX and DCX files written by other programs open, or are refused,
// as their headers say.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/driver_host.h"

namespace {

using qortest::Doc;
using qortest::T;

// A table of sample files is run through the driver, with the expected result of opening the
// document, its page count and the result of opening page 1. A refused file ends its case right
// after the open, so the last two numbers of such a row are not looked at. For a file that opens,
// page 1 is read until the driver reports an error, which must be the one for the end of the data.
struct SampleCase {
  const char* file;
  int32_t open;   // QorPcxDocOpen result
  int32_t pages;  // page count when open
  int32_t page1;  // QorPcxPageOpen result for page 1 when open
};

class Samples : public ::testing::TestWithParam<SampleCase> {};

TEST_P(Samples, OpenAsTheHeaderSays) {
  const SampleCase c = GetParam();
  std::filesystem::path path = qortest::SamplePath(c.file);
  ASSERT_SAMPLE(path);
  Doc doc;
  // FORMAT_PCX is requested for the .dcx and .bin rows too, so the outcome depends on the file's
  // content and not on its name.
  ASSERT_EQ(c.open, doc.Open(path, FORMAT_PCX, IO_READ)) << c.file;
  if (c.open != 0) return;
  EXPECT_EQ(c.pages, doc.PageCount());
  PcxPage* page = nullptr;
  EXPECT_EQ(c.page1, T().PageOpen(doc, &page, 1, PAGE_OPEN_READ));
  // The check above is an EXPECT and lets the test go on, so a page that did not open has to be
  // caught here before it is read.
  if (page == nullptr) return;
  // The data reads to its end in pieces, whatever it holds.
  uint8_t buffer[4096];
  int64_t total = 0;
  // Only a negative result ends the loop, and it is not added. Reads of 4096, 4096 and 100 bytes
  // followed by an error give a total of 8292.
  for (int32_t n; (n = T().PageRead(page, buffer, sizeof(buffer))) >= 0;) total += n;
  // The loop stops on any error, so this check tells the normal end from a decoding failure. It
  // comes before PageClose so that it sees the error left by the read.
  EXPECT_EQ(QOR_E_PAST_END, doc.Error());
  EXPECT_GT(total, 0);
  T().PageClose(page);
}

// GoogleTest accepts only letters, digits and underscores here, and names must be unique:
// "tm/CGA_BW.PCX" becomes "tm_CGA_BW_PCX". Two files that differ only in punctuation would clash.
std::string CaseName(const ::testing::TestParamInfo<SampleCase>& info) {
  std::string name;
  for (const char* p = info.param.file; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(
    Files, Samples,
    ::testing::Values(
        SampleCase{"pil_odd_stride.pcx", 0, 1, 0}, SampleCase{"pil_pil184.pcx", 0, 1, 0},
        SampleCase{"pil_p_4_planes.pcx", QOR_E_NOT_PCX, 0, 0}, SampleCase{"pil_hopper.dcx", 0, 1, 0},
        SampleCase{"pil_01r_00.pcx", 0, 1, 0}, SampleCase{"pil_ossfuzz-4836216264589312.pcx", QOR_E_NOT_PCX, 0, 0},
        SampleCase{"pil_pcx_overrun.bin", 0, 1, 0}, SampleCase{"pil_pcx_overrun2.bin", QOR_E_NOT_PCX, 0, 0},
        SampleCase{"sdl_sample.pcx", 0, 1, 0}, SampleCase{"tm/CGA_BW.PCX", 0, 1, 0},
        SampleCase{"tm/CGA_FSD.PCX", 0, 1, 0}, SampleCase{"tm/CGA_RGBI.PCX", 0, 1, 0},
        SampleCase{"tm/CGA_TST1.PCX", 0, 1, 0}, SampleCase{"tm/DARKSTAR.PCX", 0, 1, 0},
        SampleCase{"tm/GMARBLES.PCX", 0, 1, 0}, SampleCase{"tm/MARBLES.PCX", 0, 1, 0},
        SampleCase{"tm/animals.pcx", QOR_E_NOT_PCX, 0, 0}, SampleCase{"tm/input.dcx", 0, 1, 0},
        SampleCase{"tm/input.pcx", 0, 1, 0}, SampleCase{"tm/no-palette-monochrome.pcx", 0, 1, 0},
        SampleCase{"tm/rose.pcx", QOR_E_NOT_PCX, 0, 0}, SampleCase{"ci/1plane1bppCompressed.pcx", 0, 1, 0},
        SampleCase{"ci/1plane1bppUncompressed.pcx", QOR_E_NOT_PCX, 0, 0},
        SampleCase{"ci/1plane24bppCompressed.pcx", QOR_E_NOT_PCX, 0, 0},
        SampleCase{"ci/1plane2bppCompressed.pcx", 0, 1, 0},
        SampleCase{"ci/1plane32bppCompressed.pcx", QOR_E_NOT_PCX, 0, 0},
        SampleCase{"ci/1plane4bppCompressed.pcx", 0, 1, 0}, SampleCase{"ci/1plane8bppCompressed.pcx", 0, 1, 0},
        SampleCase{"ci/1plane8bppUncompressed.pcx", QOR_E_NOT_PCX, 0, 0},
        SampleCase{"ci/2plane1bppCompressed.pcx", QOR_E_NOT_PCX, 0, 0},
        SampleCase{"ci/3plane1bppCompressed.pcx", QOR_E_NOT_PCX, 0, 0},
        SampleCase{"ci/3plane8bppCompressed.pcx", 0, 1, 0},
        SampleCase{"ci/3plane8bppUncompressed.pcx", QOR_E_NOT_PCX, 0, 0},
        SampleCase{"ci/4plane1bppCompressed.pcx", QOR_E_NOT_PCX, 0, 0},
        SampleCase{"ci/Oregon_Scientific_DS6639_-_DSC_0307_-_small.pcx", 0, 1, 0},
        SampleCase{"ci/Oregon_Scientific_DS6639_-_DSC_0307_-_small.dcx", 0, 1, 0}),
    CaseName);

}  // namespace
