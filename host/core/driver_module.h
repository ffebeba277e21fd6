// The driver as the host sees it: a module loaded by name whose entry table
// is filled by QorIFSetupEx.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32.h"
#include "qorpcx/qorpcx.h"

struct PcxDoc;
struct PcxPage;

// The host version this program speaks: all 26 slots.
constexpr int32_t kHostVersion = 26;

class DriverModule {
 public:
  // QorIFSetupEx as the driver defines it: it fills an array of untyped
  // entry points, each of which is converted back to its function's own
  // type before it is called.
  typedef void (*Entry)(void);
  typedef int32_t (*SetupExFn)(int32_t* version, Entry* table, int32_t hostVersion);

  typedef int32_t (*NewFn)(PcxDoc**);
  typedef int32_t (*New2Fn)(PcxDoc**, TagList);
  typedef int32_t (*DocFn)(PcxDoc*);
  typedef TagList (*DocTagsFn)(PcxDoc*);
  typedef int32_t (*PageCheckFn)(PcxDoc*, int32_t, int32_t*);
  typedef int32_t (*PageMoveFn)(PcxDoc*, int32_t, int32_t, int32_t);
  typedef int32_t (*PageDeleteFn)(PcxDoc*, int32_t, int32_t);
  typedef int32_t (*PageOpenFn)(PcxDoc*, PcxPage**, int32_t, uint32_t);
  typedef int32_t (*PageFn)(PcxPage*);
  typedef TagList (*PageTagsFn)(PcxPage*);
  typedef int32_t (*PageReadFn)(PcxPage*, uint8_t*, int32_t);
  typedef int32_t (*PageWriteFn)(PcxPage*, const uint8_t*, int32_t);
  typedef int32_t (*PageGetDataFn)(PcxPage*, Tag, int32_t, int32_t, int32_t, void*);
  typedef int32_t (*GetNameFn)(char*);
  typedef int32_t (*IOFnsFn)(PcxDoc*, IOFns*);
  typedef int32_t (*SetIOFnsFn)(PcxDoc*, const IOFns*);
  typedef int32_t (*FormatCountFn)(intptr_t, intptr_t, uint16_t*);
  typedef int32_t (*FormatNameFn)(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t);

  // The table's slots, in the driver's order.
  struct Table {
    NewFn New;
    New2Fn New2;
    DocFn Free;
    DocFn Error;
    DocFn DocOpen;
    DocFn DocClose;
    DocTagsFn DocTags;
    DocFn DocPageCount;
    PageCheckFn DocPageCheck;
    PageMoveFn DocPageMove;
    PageDeleteFn DocPageDelete;
    PageOpenFn PageOpen;
    PageFn PageReset;
    PageFn PageClose;
    PageTagsFn PageTags;
    PageReadFn PageRead;
    PageWriteFn PageWrite;
    PageGetDataFn PageGetData;
    GetNameFn GetName;
    SetIOFnsFn SetIOFns;
    IOFnsFn GetIOFns;
    FormatCountFn GetFormatCount;
    FormatNameFn GetFormatName;
    IOFnsFn GetIOFnsW;
    FormatNameFn GetFormatNameW;
    SetIOFnsFn SetIOFnsW;
  };

  // Loads the module by name; on failure ok() is false and error() says why.
  explicit DriverModule(const char* name = "QORPCX");
  ~DriverModule();
  DriverModule(const DriverModule&) = delete;
  DriverModule& operator=(const DriverModule&) = delete;

  bool ok() const { return module_ != nullptr; }
  const std::string& error() const { return error_; }
  const Table& table() const { return table_; }
  int32_t version() const { return version_; }

 private:
  HMODULE module_ = nullptr;
  Table table_{};
  int32_t version_ = 0;
  std::string error_;
};
