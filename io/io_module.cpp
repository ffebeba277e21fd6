// Loadable I/O modules: not registered yet.
#include "driver/pcx_errors.h"
#include "io/backends.h"

IOModule* FindIOModule(IOFile*, const WCHAR*) { return nullptr; }
int32_t ModuleCreate(IOFile*, const WCHAR*, int32_t, int32_t, const void*, uint32_t) { return QOR_E_CREATE; }
int32_t ModuleOpen(IOFile*, const WCHAR*, int32_t, int32_t, const void*, uint32_t) { return QOR_E_OPEN; }
int32_t ModuleDelete(IOModule*, const WCHAR*, int32_t) { return QOR_E_DELETE; }
int32_t ModuleRead(IOFile*, void*, int32_t) { return QOR_E_NO_FUNCTION; }
int32_t ModuleWrite(IOFile*, const void*, int32_t) { return QOR_E_NO_FUNCTION; }
int32_t ModuleSeek(IOFile*, int32_t, int32_t) { return QOR_E_NO_FUNCTION; }
int32_t ModuleClose(IOFile*, bool* released) {
  *released = false;
  return QOR_E_NO_FUNCTION;
}
