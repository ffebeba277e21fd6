// Faulty builds of the RAM I/O module, for the tests of the driver's module
// backend. Each is built as its own module named like the real one and put
// in a directory of its own; exactly one of these is defined:
//
//   QORRAMN_VARIANT_V2       RIOGetIOFuncsW gives a table of version 2, too
//                            old for the driver
//   QORRAMN_VARIANT_NARROW   only RIOGetIOFuncs, a version-3 table with narrow
//                            names; RamTestLastName() gives the last name
//                            that Create, Open or Delete received
//   QORRAMN_VARIANT_OPEN0    Open returns 0, which is no handle
//   QORRAMN_VARIANT_NOREAD   no Read slot
//   QORRAMN_VARIANT_NOCLOSE  no Close slot
//
// Everything else is the real module's memory files.
#include <mutex>
#include <string>

#include "host/qorramn/qorramn.h"
#include "host/qorramn/ram_store.h"

namespace {

#if defined(QORRAMN_VARIANT_NARROW)

std::mutex lastNameLock;
std::string lastName;
IOFns real;

void Remember(const void* name) {
  std::lock_guard<std::mutex> guard(lastNameLock);
  try {
    lastName = name ? static_cast<const char*>(name) : "";
  } catch (...) {
  }
}

int32_t CreateA(const void* name, int32_t format, int32_t signature, const void* base, uint32_t mode) {
  Remember(name);
  return real.Create(name, format, signature, base, mode);
}

int32_t OpenA(const void* name, int32_t format, int32_t signature, const void* base, uint32_t mode) {
  Remember(name);
  return real.Open(name, format, signature, base, mode);
}

int32_t DeleteA(const void* name, int32_t reserved) {
  Remember(name);
  return real.Delete(name, reserved);
}

IOFns MakeTable() {
  real = RamTable(IO_VERSION_NARROW);
  IOFns table = real;
  table.Create = CreateA;
  table.Open = OpenA;
  table.Delete = DeleteA;
  return table;
}

#else

#if defined(QORRAMN_VARIANT_OPEN0)
int32_t OpenZero(const void*, int32_t, int32_t, const void*, uint32_t) { return 0; }
#endif

IOFns MakeTable() {
  IOFns table = RamTable(IO_VERSION_WIDE);
#if defined(QORRAMN_VARIANT_V2)
  table.Version = 2;
#elif defined(QORRAMN_VARIANT_OPEN0)
  table.Open = OpenZero;
#elif defined(QORRAMN_VARIANT_NOREAD)
  table.Read = nullptr;
#elif defined(QORRAMN_VARIANT_NOCLOSE)
  table.Close = nullptr;
#else
#error "no variant of the RAM I/O module chosen"
#endif
  return table;
}

#endif

const IOFns* Table() {
  static const IOFns table = MakeTable();
  return &table;
}

}  // namespace

#if defined(QORRAMN_VARIANT_NARROW)

QORRAMN_API const IOFns* RIOGetIOFuncs(void);
QORRAMN_API const char* RamTestLastName(void);

const IOFns* RIOGetIOFuncs(void) { return Table(); }

// Valid until the next name arrives.
const char* RamTestLastName(void) {
  std::lock_guard<std::mutex> guard(lastNameLock);
  return lastName.c_str();
}

#else

const IOFnsW* RIOGetIOFuncsW(void) { return Table(); }

#endif
