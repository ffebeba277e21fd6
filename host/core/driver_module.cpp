/*
 * Loads the driver by name, has its QorIFSetupEx fill an array of slots and copies that into the
 * typed table; on failure module_ stays null and error_ holds the reason.
 */
#include "host/core/driver_module.h"

#include <cstring>

static_assert(sizeof(DriverModule::Table) == kHostVersion * sizeof(DriverEntry), "every slot taken, one pointer each");
static_assert(sizeof(DriverModule::Table) == sizeof(DriverTable), "the record has the array's layout");

DriverModule::DriverModule(const char* name) {
  WideString wide;
  for (const char* p = name; *p; ++p) wide.push_back(static_cast<WCHAR>(*p));
  module_ = LoadLibraryW(wide.c_str());
  if (module_ == nullptr) {
    error_ = std::string("cannot load the driver module ") + name;
    return;
  }
  QorIFSetupExFn setup = ProcAs<QorIFSetupExFn>(GetProcAddress(module_, "QorIFSetupEx"));
  if (setup == nullptr) {
    error_ = std::string(name) + " has no QorIFSetupEx";
    // Unloaded and nulled here, so that ok() is false and the destructor does not free it again.
    FreeLibrary(module_);
    module_ = nullptr;
    return;
  }
  // Zeroed first: a slot the setup leaves alone reads as null.
  DriverTable slots = {};
  setup(&version_, slots, kHostVersion);
  // The record has the array's layout: one pointer per slot, in slot order.
  std::memcpy(&table_, slots, sizeof table_);
}

DriverModule::~DriverModule() {
  if (module_ != nullptr) FreeLibrary(module_);
}
