// QorIFSetup / QorIFSetupEx: filling the host's entry table.
#include "qorpcx/driver.h"

namespace {

template <typename F>
DriverEntry Entry(F* function) {
  return reinterpret_cast<DriverEntry>(function);
}

// Slot order of the entry table.
const DriverEntry kEntries[DRIVER_TABLE_SLOTS] = {
    Entry(QorPcxNew),           Entry(QorPcxNew2),           Entry(QorPcxFree),
    Entry(QorPcxError),         Entry(QorPcxDocOpen),        Entry(QorPcxDocClose),
    Entry(QorPcxDocTags),       Entry(QorPcxDocPageCount),   Entry(QorPcxDocPageCheck),
    Entry(QorPcxDocPageMove),   Entry(QorPcxDocPageDelete),  Entry(QorPcxPageOpen),
    Entry(QorPcxPageReset),     Entry(QorPcxPageClose),      Entry(QorPcxPageTags),
    Entry(QorPcxPageRead),      Entry(QorPcxPageWrite),      Entry(QorPcxPageGetData),
    Entry(QorPcxGetName),       Entry(QorPcxSetIOFns),       Entry(QorPcxGetIOFns),
    Entry(QorPcxGetFormatCount), Entry(QorPcxGetFormatName), Entry(QorPcxGetIOFnsW),
    Entry(QorPcxGetFormatNameW), Entry(QorPcxSetIOFnsW),
};

// Slots 0 to 22 go to every host.
constexpr int kBaseSlots = DRIVER_TABLE_VERSION + 1;

void FillSlots(DriverEntry* table, int count) {
  for (int slot = 0; slot < count; ++slot) table[slot] = kEntries[slot];
}

}  // namespace

QORPCX_API int32_t QorIFSetup(int32_t* version, DriverEntry* table) {
  FillSlots(table, kBaseSlots);
  *version = DRIVER_TABLE_VERSION;
  return 0;
}

QORPCX_API int32_t QorIFSetupEx(int32_t* version, DriverEntry* table, int32_t hostVersion) {
  FillSlots(table, kBaseSlots);
  *version = DRIVER_TABLE_VERSION;
  // A host of version v has slots 0 to v - 1: a later slot k is written only
  // when the host's version is above k.
  for (int slot = kBaseSlots; slot < DRIVER_TABLE_SLOTS; ++slot) {
    if (hostVersion > slot) table[slot] = kEntries[slot];
  }
  return 0;
}
