// Entry points whose layers are not built yet.
#include "driver/pcx_driver.h"

QORPCX_API int32_t QorPcxGetName(char* out) {
  // `out` needs room for one byte, the NUL of an empty name.
  out[0] = 0;
  return 0;
}
// Succeeds with a count of zero formats; a null `out` is accepted.
QORPCX_API int32_t QorPcxGetFormatCount(intptr_t, intptr_t, uint16_t* out) {
  if (out) *out = 0;
  return 0;
}
QORPCX_API int32_t QorPcxGetFormatName(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) { return QOR_E_NO_FUNCTION; }
QORPCX_API int32_t QorPcxGetFormatNameW(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) { return QOR_E_NO_FUNCTION; }
