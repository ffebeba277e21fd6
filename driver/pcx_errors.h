// The driver's error codes: negative 32-bit values, shared by every layer.
#pragma once

#include <cstdint>

enum QorError : int32_t {
  QOR_OK = 0,
  QOR_E_FAILED = -1,            // page read or write failed (code in lastError); URL read or seek failed
  QOR_E_SHORT_READ = -4415,     // fewer bytes read than a whole block needs
  QOR_E_NOT_PCX = -4453,        // not a valid PCX or DCX document or page, or declined
  QOR_E_NO_MEMORY = -4500,      // out of memory
  QOR_E_LIMIT = -4501,          // page beyond the limit, DCX full; OS invalid function or parameter
  QOR_E_TAG_MISSING = -4502,    // a tag the operation needs is missing
  QOR_E_WRITE = -4505,          // write failed
  QOR_E_CLOSE = -4507,          // close failed
  QOR_E_CREATE = -4508,         // file could not be created
  QOR_E_DISK_FULL = -4509,      // disk full, or fewer bytes written than asked
  QOR_E_BAD_HANDLE = -4510,     // invalid handle
  QOR_E_ACCESS = -4513,         // access denied; a write to a URL
  QOR_E_NOT_FOUND = -4514,      // file or path not found
  QOR_E_OPEN = -4515,           // could not be opened, or opening barred by the open mode
  QOR_E_SEEK = -4517,           // position could not be read or set, or a seek landed elsewhere
  QOR_E_NO_FUNCTION = -4518,    // an optional function is missing
  QOR_E_PAST_END = -4522,       // read past the end of the page's data
  QOR_E_RESOURCE = -4523,       // the OS ran out of a resource or refused the name
  QOR_E_DELETE = -4524,         // file could not be deleted
  QOR_E_LOCK = -4542,           // lock violation
  QOR_E_SHARE_BUFFER = -4543,   // sharing buffer exceeded
  QOR_E_READ = -4546,           // read failed
  QOR_E_HOST_TOO_OLD = -4594,   // the host core library is too old (warning shown)
  QOR_E_SINGLE_PAGE = -4607,    // a PCX document has only one page
  QOR_E_X_RANGE = -15004,       // horizontal window coordinate out of the 16-bit range
  QOR_E_Y_RANGE = -15005,       // vertical window coordinate out of the 16-bit range
};

// Carries an error code out of the name and tag gathering of a document
// operation to the operation that catches it. Never crosses an entry point.
struct QorException {
  int32_t code;
};
