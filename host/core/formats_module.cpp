// Formats() of the command: the formats module loaded on first use, by
// name from the directory of the host libraries, as the driver is.
#include <cstring>

#include "host/core/formats_module.h"

namespace {

const char kModuleName[] = "qorpcx-formats";
const char kUnavailable[] = "the TIFF, PDF and JPEG module libqorpcx-formats.so is missing or of another version";

struct Loaded {
  const FormatsTable* table = nullptr;
  Status status;
};

Loaded Load() {
  Loaded l;
  l.status = Status::Message(kUnavailable);
  WideString wide;
  for (const char* p = kModuleName; *p; ++p) wide.push_back(static_cast<WCHAR>(*p));
  HMODULE module = LoadLibraryW(wide.c_str());
  if (module == nullptr) return l;
  QorFormatsModuleFn entry = ProcAs<QorFormatsModuleFn>(GetProcAddress(module, QORPCX_FORMATS_ENTRY));
  const FormatsTable* table = entry != nullptr ? entry(kFormatsTableVersion) : nullptr;
  // Version and size first: nothing else of a table laid out otherwise may
  // be read.
  if (table == nullptr || table->version != kFormatsTableVersion || table->size != sizeof(FormatsTable) ||
      table->build == nullptr || std::strcmp(table->build, QORPCX_FORMATS_BUILD) != 0) {
    FreeLibrary(module);
    return l;
  }
  // Kept for the life of the process: its code is called until the end.
  l.table = table;
  l.status = Status::Ok();
  return l;
}

}  // namespace

Status Formats(const FormatsTable** table) {
  static const Loaded loaded = Load();
  *table = loaded.table;
  return loaded.status;
}
