// No module called qortiffn is loaded at the first format query: the check
// passes, and the version is not read again once an old library is loaded.
// GetFormatNameProcExW, missing at first, is looked for again and found.
// The driver's objects are linked into this program, with the tag
// operations from a library of another name.
#include <gtest/gtest.h>

#include <string>

#include "host/qortiffn/qortiffn.h"
#include "qorpcx/qorpcx.h"
#include "tests/driver_formats/message_boxes.h"

namespace {

intptr_t Arg(const void* p) { return reinterpret_cast<intptr_t>(p); }

TEST(HostNotLoaded, PassesAndIsNotReadAgain) {
  qortest::MessageBoxRecorder recorder(GetModuleHandleA(nullptr));
  ASSERT_EQ(nullptr, GetModuleHandleA("qortiffn.dll"));

  uint16_t out = 0;
  EXPECT_EQ(5, QorPcxGetFormatCount(QORT_COUNT_ALL_KINDS, 0, &out));
  EXPECT_EQ(2, out);
  WCHAR wide[32] = {};
  EXPECT_EQ(QOR_E_NO_FUNCTION, QorPcxGetFormatNameW(0, QORT_FORMAT_DISPLAY_NAME, Arg(wide), 32, 0));

  // Version 50.999, which would warn had it been there at the first query.
  HMODULE old = LoadLibraryA(qortest::BuildPath(QOR_OLD_HOST).c_str());
  ASSERT_NE(nullptr, old) << QOR_OLD_HOST;
  EXPECT_EQ(old, GetModuleHandleA("qortiffn.dll"));

  char name[32] = {};
  EXPECT_EQ(5, QorPcxGetFormatCount(QORT_COUNT_ALL_KINDS, 0, &out));
  EXPECT_EQ(11, QorPcxGetFormatName(1, QORT_FORMAT_DISPLAY_NAME, Arg(name), sizeof name, 0));
  EXPECT_STREQ("FAX (*.DCX)", name);
  EXPECT_EQ(18, QorPcxGetFormatNameW(0, QORT_FORMAT_DISPLAY_NAME, Arg(wide), 32, 0));
  EXPECT_EQ(WideString(QOR_WIDE("Paintbrush (*.PCX)")), WideString(wide));
  EXPECT_TRUE(recorder.boxes().empty()) << recorder.boxes().front().text;
  // The library stays loaded: the driver now holds its function.
}

}  // namespace
