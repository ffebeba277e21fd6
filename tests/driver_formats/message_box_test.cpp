// The native layer's MessageBoxA: standard error by default, or the handler
// the host installed.
#include <gtest/gtest.h>

#include <string>

#include "platform/win32.h"

#if !defined(_WIN32)
namespace {

std::string seen;

int Answer(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  seen = std::string(caption) + "|" + text + "|" + std::to_string(type) + (owner == nullptr ? "|no owner" : "");
  return 7;
}

TEST(MessageBoxLayer, StandardErrorOrTheHandler) {
  ASSERT_EQ(nullptr, QorSetMessageBoxHandler(&Answer)) << "a handler was installed before";
  EXPECT_EQ(7, MessageBoxA(nullptr, "two\nlines", "Caption", MB_OK | MB_ICONEXCLAMATION));
  EXPECT_EQ("Caption|two\nlines|48|no owner", seen);
  // As Windows does, a null caption reads "Error".
  EXPECT_EQ(7, MessageBoxA(nullptr, "text", nullptr, MB_OK));
  EXPECT_EQ("Error|text|0|no owner", seen);

  EXPECT_EQ(&Answer, QorSetMessageBoxHandler(nullptr));
  testing::internal::CaptureStderr();
  EXPECT_EQ(IDOK, MessageBoxA(nullptr, "two\nlines", "Caption", MB_OK));
  EXPECT_EQ("Caption\ntwo\nlines\n", testing::internal::GetCapturedStderr());
}

}  // namespace
#endif
