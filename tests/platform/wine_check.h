// Where Wine departs from documented Windows behaviour, a test skips the
// point under Wine and says why; real Windows and the native layer still
// run it.
#pragma once

#include <gtest/gtest.h>

#include "platform/win32.h"

inline bool RunningUnderWine() {
#if defined(_WIN32)
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

// Call before the test sets up a last error: the check itself may change it.
#define QOR_SKIP_UNDER_WINE(why) \
  if (RunningUnderWine()) GTEST_SKIP() << "Wine differs from Windows here: " << why
