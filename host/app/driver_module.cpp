#include "host/app/driver_module.h"

#include <cstring>

DriverModule::DriverModule(const char* name) {
  WideString wide;
  for (const char* p = name; *p; ++p) wide.push_back(static_cast<WCHAR>(*p));
  module_ = LoadLibraryW(wide.c_str());
  if (module_ == nullptr) {
    error_ = std::string("cannot load the driver module ") + name;
    return;
  }
  // Called through the driver's own type, a table of untyped entry points:
  // a call through any other function type is undefined.
  typedef void (*Entry)(void);
  typedef int32_t (*SetupExFn)(int32_t*, Entry*, int32_t);
  SetupExFn setup = ProcAs<SetupExFn>(GetProcAddress(module_, "QorIFSetupEx"));
  if (setup == nullptr) {
    error_ = std::string(name) + " has no QorIFSetupEx";
    FreeLibrary(module_);
    module_ = nullptr;
    return;
  }
  static_assert(sizeof(Table) == 26 * sizeof(void*), "one pointer per slot");
  setup(&version_, reinterpret_cast<Entry*>(&table_), kHostVersion);
}

DriverModule::~DriverModule() {
  if (module_ != nullptr) FreeLibrary(module_);
}
