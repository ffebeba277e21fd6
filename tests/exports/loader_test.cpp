// The driver module loads by its module name, as a host loads it, and
// resolves every name of its module definition.
#include <gtest/gtest.h>

#include "driver_exports.h"
#include "platform/win32.h"

namespace {

TEST(DriverModule, LoadsAndResolvesEveryExport) {
  HMODULE module = LoadLibraryA("QORPCX");
  ASSERT_NE(module, nullptr) << "QORPCX did not load, error " << GetLastError();
  for (const char* name : kDriverExports) {
    EXPECT_NE(GetProcAddress(module, name), nullptr) << name;
  }
  EXPECT_TRUE(FreeLibrary(module));
}

}  // namespace
