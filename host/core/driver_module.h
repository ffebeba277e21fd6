// The driver as the host sees it: a module loaded by name whose entry table
// is filled by QorIFSetupEx.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32.h"
#include "qorpcx/qorpcx.h"

// The host version this program speaks: every slot of the table.
constexpr int32_t kHostVersion = DRIVER_HOST_VERSION_ALL;

class DriverModule {
 public:
  // The table as the public header types it: QorIFSetupEx fills an array of
  // untyped entries (DriverTable), copied slot by slot into this record.
  typedef QorPcxTable Table;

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
