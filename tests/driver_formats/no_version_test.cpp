// A host library without version information: nothing to hold against it,
// so every query passes silently, now and later.
#include <gtest/gtest.h>

#include "tests/driver_formats/format_expect.h"

namespace {

using qortest::Arg;
using qortest::T;

TEST(HostWithoutVersion, QueriesPassSilently) {
  qortest::MessageBoxRecorder recorder(qortest::DriverHandle());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    uint16_t out = 0;
    EXPECT_EQ(5, T().GetFormatCount(QORT_COUNT_ALL_KINDS, 0, &out));
    EXPECT_EQ(2, out);
    int32_t rc = 0;
    EXPECT_EQ("FAX (*.DCX)", qortest::FormatText(1, QORT_FORMAT_DISPLAY_NAME, &rc));
    WCHAR wide[32] = {};
    EXPECT_EQ(6, T().GetFormatNameW(0, 0, Arg(wide), 32, 0));
  }
  EXPECT_TRUE(recorder.boxes().empty());
}

}  // namespace
