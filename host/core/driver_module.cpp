#include "host/core/driver_module.h"

namespace {

template <typename Function>
void Slot(DriverModule::Entry entry, Function& out) {
  out = reinterpret_cast<Function>(entry);
}

// The slots in the driver's order, each as the type of the function it holds.
void Take(const DriverModule::Entry* s, DriverModule::Table& t) {
  static_assert(sizeof t == kHostVersion * sizeof *s, "every slot taken, one pointer each");
  Slot(s[0], t.New);
  Slot(s[1], t.New2);
  Slot(s[2], t.Free);
  Slot(s[3], t.Error);
  Slot(s[4], t.DocOpen);
  Slot(s[5], t.DocClose);
  Slot(s[6], t.DocTags);
  Slot(s[7], t.DocPageCount);
  Slot(s[8], t.DocPageCheck);
  Slot(s[9], t.DocPageMove);
  Slot(s[10], t.DocPageDelete);
  Slot(s[11], t.PageOpen);
  Slot(s[12], t.PageReset);
  Slot(s[13], t.PageClose);
  Slot(s[14], t.PageTags);
  Slot(s[15], t.PageRead);
  Slot(s[16], t.PageWrite);
  Slot(s[17], t.PageGetData);
  Slot(s[18], t.GetName);
  Slot(s[19], t.SetIOFns);
  Slot(s[20], t.GetIOFns);
  Slot(s[21], t.GetFormatCount);
  Slot(s[22], t.GetFormatName);
  Slot(s[23], t.GetIOFnsW);
  Slot(s[24], t.GetFormatNameW);
  Slot(s[25], t.SetIOFnsW);
}

}  // namespace

DriverModule::DriverModule(const char* name) {
  WideString wide;
  for (const char* p = name; *p; ++p) wide.push_back(static_cast<WCHAR>(*p));
  module_ = LoadLibraryW(wide.c_str());
  if (module_ == nullptr) {
    error_ = std::string("cannot load the driver module ") + name;
    return;
  }
  SetupExFn setup = ProcAs<SetupExFn>(GetProcAddress(module_, "QorIFSetupEx"));
  if (setup == nullptr) {
    error_ = std::string(name) + " has no QorIFSetupEx";
    FreeLibrary(module_);
    module_ = nullptr;
    return;
  }
  Entry slots[kHostVersion] = {};
  setup(&version_, slots, kHostVersion);
  Take(slots, table_);
}

DriverModule::~DriverModule() {
  if (module_ != nullptr) FreeLibrary(module_);
}
