// The instance's I/O table: the two default tables and the entry points
// that install and hand out a table.
#include <cstring>

#include "driver/pcx_driver.h"

const IOFns kDefaultIOFnsW = {
    IO_VERSION_WIDE, 0, DefCreateW, DefDeleteW, DefOpenW, DefClose, DefWrite, DefRead, DefSeek, {0, 0, 0, 0, 0},
};

const IOFns kDefaultIOFns = {
    IO_VERSION_NARROW, 0, DefCreate, DefDelete, DefOpen, DefClose, DefWrite, DefRead, DefSeek, {0, 0, 0, 0, 0},
};

// One entry point under two names: the record is copied as it is, whatever
// its width.
QORPCX_API int32_t QorPcxSetIOFns(PcxDoc* doc, const IOFns* io) {
  doc->ioDefaults = 0;
  std::memcpy(&doc->io, io, sizeof(IOFns));
  return 0;
}

// The alias carries what GCC knows of its target (it throws nothing), as
// GCC asks of an alias once the entry points have a calling-convention
// attribute.
QORPCX_API int32_t QorPcxSetIOFnsW(PcxDoc* doc, const IOFnsW* io) __attribute__((alias("QorPcxSetIOFns"), nothrow));

QORPCX_API int32_t QorPcxGetIOFns(PcxDoc* doc, IOFns* out) {
  if (doc->ioDefaults == 1 && doc->io.Version == IO_VERSION_WIDE) {
    std::memcpy(out, &kDefaultIOFns, sizeof(IOFns));
  } else {
    std::memcpy(out, &doc->io, sizeof(IOFns));
  }
  return 0;
}

QORPCX_API int32_t QorPcxGetIOFnsW(PcxDoc* doc, IOFnsW* out) {
  std::memcpy(out, &doc->io, sizeof(IOFns));
  return 0;
}
