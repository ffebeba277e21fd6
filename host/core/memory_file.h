// A memory file of the driver's "mem:" names, made through the driver's own
// default I/O table and filled from a stream: how a document read from
// standard input reaches the driver. The RAM I/O module keeps memory files
// until they are deleted, so the object deletes its file when it goes; the
// document open on it must be closed first.
#pragma once

#include <cstdint>
#include <cstdio>

#include "host/core/driver_module.h"
#include "host/core/status.h"

class MemoryFile {
 public:
  explicit MemoryFile(const DriverModule::Table& table) : t_(table) {}
  ~MemoryFile();
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  // Whether the RAM I/O module can be loaded. Without it the driver would
  // take a "mem:" name for a local file.
  static Status ModuleAvailable();

  // Creates the memory file `name` (a "mem:" name) and copies everything
  // `in` holds into it, which must be open in binary mode. More than
  // `limit` bytes are refused (a memory file holds at most INT32_MAX). On
  // failure no memory file is left.
  Status Fill(const WideString& name, std::FILE* in, int64_t limit = INT32_MAX);

  const WideString& name() const { return name_; }
  int64_t size() const { return size_; }

 private:
  Status Copy(std::FILE* in, int64_t limit);
  void Delete();

  const DriverModule::Table& t_;
  IOFns io_{};
  WideString name_;
  int32_t handle_ = 0;
  bool exists_ = false;
  int64_t size_ = 0;
};
