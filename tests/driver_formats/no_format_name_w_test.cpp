// A host library without GetFormatNameProcExW: the wide query fails with
// QOR_E_NO_FUNCTION at every attempt, the narrow one works.
#include <gtest/gtest.h>

#include "tests/driver_formats/format_expect.h"

namespace {

using qortest::Arg;
using qortest::T;

TEST(HostWithoutFormatNameW, WideQueryFailsNowAndLater) {
  qortest::MessageBoxRecorder recorder(qortest::DriverHandle());
  HMODULE host = GetModuleHandleA("qortiffn.dll");
  ASSERT_NE(nullptr, host);
  ASSERT_EQ(nullptr, GetProcAddress(host, "GetFormatNameProcExW")) << "not the library without it";
  for (int attempt = 0; attempt < 2; ++attempt) {
    WCHAR wide[32] = {};
    EXPECT_EQ(QOR_E_NO_FUNCTION, T().GetFormatNameW(0, QORT_FORMAT_DISPLAY_NAME, Arg(wide), 32, 0)) << attempt;
    EXPECT_EQ(0, wide[0]);
  }
  int32_t rc = 0;
  EXPECT_EQ("Paintbrush (*.PCX)", qortest::FormatText(0, QORT_FORMAT_DISPLAY_NAME, &rc));
  EXPECT_TRUE(recorder.boxes().empty());
}

}  // namespace
