// The module's export: its table of memory-file functions with wide names.
#include "host/qorramn/qorramn.h"

#include "host/qorramn/ram_store.h"

const IOFnsW* RIOGetIOFuncsW(void) {
  static const IOFnsW table = RamTable(IO_VERSION_WIDE);
  return &table;
}
