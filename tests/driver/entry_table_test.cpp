// The entry table and the driver instance.
#include <gtest/gtest.h>

#include <cstring>

#include "host/qortiffn/qortiffn_test.h"
#include "qorpcx/qorpcx.h"
#include "tests/support/driver_host.h"

namespace {

using qortest::Driver;
using qortest::T;

// The driver's own declarations, so that each is called as the type it has.
typedef decltype(&QorIFSetupEx) SetupExFn;
// Taken from the driver's declaration, so a changed signature in the header reaches the calls
// below at compile time.
typedef decltype(&QorIFSetup) SetupFn;

HMODULE DriverHandle() {
  // The static local loads the library on the first call and keeps the handle, so all lookups
  // compare addresses within one loaded module.
  static HMODULE module = LoadLibraryW(QOR_WIDE("QORPCX"));
  return module;
}

template <typename F>
F Export(const char* name) {
  // The name is looked up at run time and F is not checked against it, so the caller must pass the
  // type declared for that same export.
  return ProcAs<F>(GetProcAddress(DriverHandle(), name));
}

// A non-null pattern, so that a null stored by the driver still counts as a write.
void* const kUntouched = reinterpret_cast<void*>(0x5A5A5A5A);
const DriverEntry kUntouchedSlot = reinterpret_cast<DriverEntry>(0x5A5A5A5A);

// Brings a table slot to the same pointer type as the cast GetProcAddress results it is compared
// with.
void* Address(DriverEntry entry) { return reinterpret_cast<void*>(entry); }

class SetupEx : public ::testing::TestWithParam<int32_t> {};

// A host of version v has v slots; the driver must not write past them.
TEST_P(SetupEx, FillsOnlyTheSlotsTheHostHas) {
  const int32_t hostVersion = GetParam();
  // Larger than the 26 slots the driver can fill, so a write beyond slot 25 shows up as a changed
  // sentinel.
  DriverEntry table[30];
  for (DriverEntry& slot : table) slot = kUntouchedSlot;
  int32_t version = -1;
  ASSERT_EQ(0, Export<SetupExFn>("QorIFSetupEx")(&version, table, hostVersion));
  EXPECT_EQ(22, version);
  for (int slot = 0; slot < 30; ++slot) {
    // Slots 0 to 22 are filled whatever version is passed, even 0. Slots 23 to 25 each need a host
    // version above their index: version 24 gets slot 23 but not 24, and version 40 still stops
    // after slot 25.
    bool written = slot <= 22 || (slot < hostVersion && slot <= 25);
    EXPECT_EQ(written, table[slot] != kUntouchedSlot) << "slot " << slot;
  }
  if (hostVersion >= 24) {
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(DriverHandle(), "QorPcxGetIOFnsW")), Address(table[23]));
  }
  if (hostVersion >= 25) {
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(DriverHandle(), "QorPcxGetFormatNameW")), Address(table[24]));
  }
}

// 0 and 23 give the base slots alone, 24 to 26 add one slot each, and 40 exceeds both the driver's
// last slot and the table here.
INSTANTIATE_TEST_SUITE_P(HostVersions, SetupEx,
                         ::testing::Values(0, 23, 24, 25, 26, 40));

TEST(Setup, FillsTheBaseSlotsInOrder) {
  DriverEntry table[30];
  for (DriverEntry& slot : table) slot = kUntouchedSlot;
  int32_t version = -1;
  ASSERT_EQ(0, Export<SetupFn>("QorIFSetup")(&version, table));
  EXPECT_EQ(22, version);
  const char* const names[] = {
      "QorPcxNew",          "QorPcxNew2",         "QorPcxFree",          "QorPcxError",
      "QorPcxDocOpen",      "QorPcxDocClose",     "QorPcxDocTags",       "QorPcxDocPageCount",
      "QorPcxDocPageCheck", "QorPcxDocPageMove",  "QorPcxDocPageDelete", "QorPcxPageOpen",
      "QorPcxPageReset",    "QorPcxPageClose",    "QorPcxPageTags",      "QorPcxPageRead",
      "QorPcxPageWrite",    "QorPcxPageGetData",  "QorPcxGetName",       "QorPcxSetIOFns",
      "QorPcxGetIOFns",     "QorPcxGetFormatCount", "QorPcxGetFormatName"};
  for (int slot = 0; slot <= 22; ++slot) {
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(DriverHandle(), names[slot])), Address(table[slot]))
        << names[slot];
  }
  // This call passes no host version, so the driver must stop at the base slots.
  EXPECT_EQ(kUntouchedSlot, table[23]);
}

TEST(SetIOFns, IsOneFunctionUnderTwoNames) {
  // Without this check two failed lookups would compare equal and the next expectation would pass.
  EXPECT_NE(nullptr, GetProcAddress(DriverHandle(), "QorPcxSetIOFns"));
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(DriverHandle(), "QorPcxSetIOFns")),
            reinterpret_cast<void*>(GetProcAddress(DriverHandle(), "QorPcxSetIOFnsW")));
}

TEST(Instance, FreshInstanceHasTheOpenTags) {
  qortest::Doc doc;
  TagList tags = doc.tags();
  EXPECT_EQ(0, doc.PageCount());
  EXPECT_EQ(0, doc.Error());
  EXPECT_EQ(DOC_CREATE | IO_READWRITE, qortest::GetLong(tags, TAG_OPEN_MODE));
  EXPECT_EQ(0x514F5256, qortest::GetLong(tags, TAG_SIGNATURE));
  EXPECT_EQ(FORMAT_PCX, qortest::GetLong(tags, TAG_FILE_FORMAT));
  EXPECT_EQ(0, qortest::GetLong(tags, TAG_BASE_LOCATION));
  EXPECT_EQ(1024, qortest::GetLong(tags, TAG_MAX_PAGES));
  EXPECT_NE(nullptr, TagListFind(tags, TAG_FILE_NAME));
  // The page directory tag, in the list after the six open tags.
  ASSERT_EQ(7, TagListCount(tags));
  EXPECT_EQ(TagListFind(tags, TAG_PAGE_OFFSETS), TagListAt(tags, 6));
  // Starts at 0 so that the 1 must come from the call, which reports it for page 7 although the
  // document has no pages.
  int32_t flag = 0;
  EXPECT_EQ(0, T().DocPageCheck(doc, 7, &flag));
  EXPECT_EQ(1, flag);
  EXPECT_EQ(0, T().DocPageCheck(doc, 7, nullptr));
}

TEST(Instance, PageMoveDoesNothing) {
  qortest::Doc doc;
  EXPECT_EQ(0, T().DocPageMove(doc, 1, 2, 3));
  // Numbers outside the document are accepted as well, and no error is recorded.
  EXPECT_EQ(0, T().DocPageMove(doc, -5, 9999, 0));
  EXPECT_EQ(0, doc.PageCount());
  EXPECT_EQ(0, doc.Error());
}

TEST(Instance, ListThatRefusesTheThirdTagLeavesNothing) {
  // The sentinel shows that a failed New leaves the caller's pointer unwritten.
  PcxDoc* doc = reinterpret_cast<PcxDoc*>(kUntouched);
  QortTestFailTagListAdd(3, QOR_E_NO_MEMORY);
  EXPECT_EQ(QOR_E_NO_MEMORY, T().New(&doc));
  // Ends the injected refusal, which is set outside the instance and would otherwise reach later
  // tests.
  QortTestFailTagListAdd(0, 0);
  EXPECT_EQ(reinterpret_cast<PcxDoc*>(kUntouched), doc);
}

TEST(Instance, RefusedDirectoryTagOnCallersListIsReturned) {
  TagList list = nullptr;
  ASSERT_EQ(0, TagListCreate(&list));
  PcxDoc* doc = reinterpret_cast<PcxDoc*>(kUntouched);
  // The first add is the one to refuse here: on a caller's list the driver adds the directory tag
  // without the six open tags.
  QortTestFailTagListAdd(1, QOR_E_LIMIT);
  EXPECT_EQ(QOR_E_LIMIT, T().New2(&doc, list));
  QortTestFailTagListAdd(0, 0);
  EXPECT_EQ(reinterpret_cast<PcxDoc*>(kUntouched), doc);
  EXPECT_EQ(0, TagListCount(list));
  TagListFree(list);
}

TEST(Instance, CallersListOutlivesTheInstance) {
  TagList list = nullptr;
  ASSERT_EQ(0, TagListCreate(&list));
  PcxDoc* doc = nullptr;
  ASSERT_EQ(0, T().New2(&doc, list));
  // The instance works on the caller's own list, not on a copy.
  EXPECT_EQ(list, T().DocTags(doc));
  EXPECT_EQ(0, T().DocPageCount(doc));
  EXPECT_EQ(0, T().Free(doc));
  // The directory tag stays in the caller's list.
  EXPECT_NE(nullptr, TagListFind(list, TAG_PAGE_OFFSETS));
  TagListFree(list);
}

TEST(Instance, FreeWithoutDocumentDeletesNothing) {
  qortest::ScratchDir dir;
  qortest::WriteFileBytes(dir / "keep.pcx", {1, 2, 3});
  PcxDoc* doc = nullptr;
  ASSERT_EQ(0, T().New(&doc));
  // The name points to an existing file, but DocOpen is never called. Closing a newly created
  // document without pages removes its file; Free on this equally pageless instance must not.
  qortest::SetName(T().DocTags(doc), qortest::Narrow(dir / "keep.pcx"));
  EXPECT_EQ(0, T().Free(doc));
  EXPECT_EQ(3u, qortest::ReadFileBytes(dir / "keep.pcx").size());
}

}  // namespace
