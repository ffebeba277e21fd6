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

// GCC wants an alias to carry every attribute of its target, "throws
// nothing" among them once the entry points have a calling convention;
// clang has no copy attribute and does not ask.
#if defined(__clang__)
#define QOR_ALIAS_OF(target) __attribute__((alias(#target)))
#else
#define QOR_ALIAS_OF(target) __attribute__((alias(#target), copy(target)))
#endif
QORPCX_API int32_t QorPcxSetIOFnsW(PcxDoc* doc, const IOFnsW* io) QOR_ALIAS_OF(QorPcxSetIOFns);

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
