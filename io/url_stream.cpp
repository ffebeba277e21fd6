// URL streams: not available yet; every name is a local path.
#include "driver/pcx_errors.h"
#include "io/backends.h"

bool UrlOpen(IOFile*, const WCHAR*, const WCHAR*) { return false; }
int32_t UrlRead(IOFile*, void*, int32_t) { return QOR_E_FAILED; }
int32_t UrlSeek(IOFile*, int32_t, int32_t) { return QOR_E_FAILED; }
void UrlRelease(IOFile*) {}
