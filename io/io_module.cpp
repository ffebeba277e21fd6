// Loadable I/O modules: names with a registered prefix belong to a module
// that is loaded on first use and brings its own table of I/O functions. The
// driver wraps the module's handle in an IOFile so that its handles look the
// same for every backend.
#include <mutex>

#include "driver/pcx_errors.h"
#include "io/backends.h"

struct IOModule {
  const WCHAR* prefix;   // compared case-sensitively
  const WCHAR* library;  // as passed to the loader, which adds the extension
  int32_t loadFailed;    // loading failed or the module was refused; never retried
  HMODULE module;        // null until loaded
  const IOFns* table;    // the module's table; null until fetched
};

namespace {

// Process-wide, ended by a null prefix. Each entry is loaded once, under
// the lock, by the first document that names it; afterwards it is only read.
std::mutex gLoadLock;
IOModule registry[] = {
    {QOR_WIDE("mem:"), QOR_WIDE("qorramn"), 0, nullptr, nullptr},
    {nullptr, nullptr, 0, nullptr, nullptr},
};

typedef const IOFns* (*GetIOFuncsFn)(void);

IOModule* EntryFor(const WCHAR* name) {
  for (IOModule* entry = registry; entry->prefix != nullptr; ++entry) {
    if (wcsncmp(name, entry->prefix, static_cast<size_t>(lstrlenW(entry->prefix))) == 0) return entry;
  }
  return nullptr;
}

// Loads the module and fetches its table, once. A module without the export,
// or whose export gives no table, stays loaded but is never usable; a table
// older than version 3 does not have the slots the driver calls, so that
// module is let go again.
void Load(IOModule* entry) {
  // No "cannot open" message box when the module is missing.
  UINT previous = SetErrorMode(SEM_NOOPENFILEERRORBOX);
  entry->module = LoadLibraryW(entry->library);
  SetErrorMode(previous);
  if (entry->module == nullptr) {
    entry->loadFailed = 1;
    return;
  }
  GetIOFuncsFn get = ProcAs<GetIOFuncsFn>(GetProcAddress(entry->module, "RIOGetIOFuncsW"));
  if (get == nullptr) get = ProcAs<GetIOFuncsFn>(GetProcAddress(entry->module, "RIOGetIOFuncs"));
  if (get != nullptr) entry->table = get();
  if (entry->table != nullptr && entry->table->Version < IO_VERSION_NARROW) {
    FreeLibrary(entry->module);
    entry->loadFailed = 1;
    entry->module = nullptr;
    entry->table = nullptr;
  }
}

const IOFns* TableOf(const IOFile* record) { return record->module->table; }

}  // namespace

IOModule* FindIOModule(IOFile* record, const WCHAR* name) {
  if (name == nullptr) return nullptr;
  IOModule* entry = EntryFor(name);
  if (entry == nullptr) return nullptr;
  const IOFns* table = nullptr;
  {
    std::lock_guard<std::mutex> lock(gLoadLock);
    if (entry->module == nullptr && !entry->loadFailed) Load(entry);
    table = entry->table;
  }
  if (table == nullptr) return nullptr;
  if (record != nullptr) record->module = entry;
  return entry;
}

// The module's own failure code is not passed on: only its handle counts.
int32_t ModuleCreate(IOFile* record, const WCHAR* name, int32_t format, int32_t signature, const void* base,
                     uint32_t mode) {
  // Refused before the module sees it, so that nothing is left behind in it.
  if (!NameFitsRecord(name)) return QOR_E_RESOURCE;
  const IOFns* io = TableOf(record);
  if (io->Create == nullptr) return MapLastError(QOR_E_CREATE);
  record->moduleHandle = CallCreate(io, name, format, signature, base, mode);
  if (record->moduleHandle <= 0) return MapLastError(QOR_E_CREATE);
  lstrcpyW(record->name, name);
  return 0;
}

int32_t ModuleOpen(IOFile* record, const WCHAR* name, int32_t format, int32_t signature, const void* base,
                   uint32_t mode) {
  if (!NameFitsRecord(name)) return QOR_E_RESOURCE;
  const IOFns* io = TableOf(record);
  if (io->Open == nullptr) return QOR_E_OPEN;
  record->moduleHandle = CallOpen(io, name, format, signature, base, mode);
  if (record->moduleHandle <= 0) return QOR_E_OPEN;
  lstrcpyW(record->name, name);
  return 0;
}

int32_t ModuleDelete(IOModule* module, const WCHAR* name, int32_t reserved) {
  if (module->table->Delete == nullptr) return MapLastError(QOR_E_NO_FUNCTION);
  return CallDelete(module->table, name, reserved);
}

int32_t ModuleRead(IOFile* record, void* buffer, int32_t count) {
  const IOFns* io = TableOf(record);
  if (io->Read == nullptr) return MapLastError(QOR_E_NO_FUNCTION);
  return CallRead(io, record->moduleHandle, buffer, count);
}

int32_t ModuleWrite(IOFile* record, const void* buffer, int32_t count) {
  const IOFns* io = TableOf(record);
  if (io->Write == nullptr) return MapLastError(QOR_E_NO_FUNCTION);
  // The default Write answers 0 for every success, whatever the module's
  // success value.
  int32_t r = CallWrite(io, record->moduleHandle, buffer, count);
  return r < 0 ? r : 0;
}

int32_t ModuleSeek(IOFile* record, int32_t offset, int32_t origin) {
  const IOFns* io = TableOf(record);
  if (io->Seek == nullptr) return MapLastError(QOR_E_NO_FUNCTION);
  return CallSeek(io, record->moduleHandle, offset, origin);
}

// The record goes whatever the module answers: its handle is the module's
// to keep or drop. Only a module that cannot close at all keeps the record.
int32_t ModuleClose(IOFile* record, bool* released) {
  const IOFns* io = TableOf(record);
  if (io->Close == nullptr) {
    *released = false;
    return MapLastError(QOR_E_NO_FUNCTION);
  }
  int32_t r = CallClose(io, record->moduleHandle);
  FreeIOFile(record);
  *released = true;
  return r;
}
