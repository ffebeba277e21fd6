// Entry points whose layers are not built yet.
#include "driver/pcx_driver.h"

QORPCX_API int32_t QorPcxPageOpen(PcxDoc*, PcxPage**, int32_t, uint32_t) { return QOR_E_NO_FUNCTION; }
QORPCX_API int32_t QorPcxPageReset(PcxPage*) { return 0; }
QORPCX_API int32_t QorPcxPageClose(PcxPage*) { return 0; }
QORPCX_API TagList QorPcxPageTags(PcxPage*) { return nullptr; }
QORPCX_API int32_t QorPcxPageRead(PcxPage*, uint8_t*, int32_t) { return -1; }
QORPCX_API int32_t QorPcxPageWrite(PcxPage*, const uint8_t*, int32_t) { return -1; }
QORPCX_API int32_t QorPcxPageGetData(PcxPage*, Tag, int32_t, int32_t, int32_t, void*) { return QOR_E_NO_FUNCTION; }
QORPCX_API int32_t QorPcxGetName(char* out) {
  out[0] = 0;
  return 0;
}
QORPCX_API int32_t QorPcxGetFormatCount(intptr_t, intptr_t, uint16_t* out) {
  if (out) *out = 0;
  return 0;
}
QORPCX_API int32_t QorPcxGetFormatName(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) { return QOR_E_NO_FUNCTION; }
QORPCX_API int32_t QorPcxGetFormatNameW(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) { return QOR_E_NO_FUNCTION; }
