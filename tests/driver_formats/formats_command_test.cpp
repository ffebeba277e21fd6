// qorpcx formats: the listing the driver's enumeration gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/app/formats_command.h"
#include "tests/support/driver_host.h"

namespace {

// Runs the formats command inside the test program, against the shared driver, and compares what
// it prints with fixed text. Both tests go through RunCommand, which turns standard output into a
// string and hands the command's status back. The whole listing must match kListing to the byte,
// with no argument and with --wide alike, so changed spacing or order fails too.
const char kListing[] =
    "2 formats, 5 pixel kinds\n"
    "Paintbrush (*.PCX)  *.pcx\n"
    "  Binary         Compression=50000 1687=1 1688=1 1685=1 SamplesPerPixel=1 BitsPerSample=1"
    " PhotometricInterpretation=1\n"
    "  8 bit Gray     Compression=50000 1687=1 1688=1 1685=1 SamplesPerPixel=1 BitsPerSample=8"
    " PhotometricInterpretation=1\n"
    "  8 bit Palette  Compression=50000 1687=1 1688=1 1685=1 SamplesPerPixel=1 BitsPerSample=8"
    " PhotometricInterpretation=3\n"
    "  24 bit Color   Compression=50000 1687=1 1688=1 1685=1 SamplesPerPixel=3 BitsPerSample=8"
    " PhotometricInterpretation=2 PlanarConfiguration=5000\n"
    "FAX (*.DCX)  *.dcx\n"
    "  Binary         Compression=50000 1687=1 1688=1 1685=1 SamplesPerPixel=1 BitsPerSample=1"
    " PhotometricInterpretation=1\n";

int RunCommand(const std::vector<std::string>& args, std::string* out) {
  testing::internal::CaptureStdout();
  // Kept in a local because the capture has to be ended before returning; gtest allows one
  // standard output capture at a time.
  const int status = RunFormats(qortest::Driver(), args);
  *out = testing::internal::GetCapturedStdout();
  return status;
}

TEST(FormatsCommand, ListsFormatsAndKinds) {
  ASSERT_TRUE(qortest::Driver().ok());
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"--wide"}}) {
    std::string out;
    EXPECT_EQ(0, RunCommand(args, &out));
    EXPECT_EQ(kListing, out);
  }
}

TEST(FormatsCommand, Arguments) {
  std::string out;
  EXPECT_EQ(0, RunCommand({"--help"}, &out));
  EXPECT_EQ(kFormatsUsage, out);
  testing::internal::CaptureStderr();
  // A refused argument prints nothing on standard output, so out, which still holds the usage
  // text, must come back empty.
  EXPECT_EQ(2, RunCommand({"--narrow"}, &out));
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("unknown argument '--narrow'"));
  EXPECT_EQ("", out);
}

}  // namespace
