// One driver instance bound to one document, made and released through the
// entry table as a host does it.
#pragma once

#include <cstdint>

#include "host/app/doc_name.h"
#include "host/app/driver_module.h"
#include "host/app/status.h"

class HostDoc {
 public:
  explicit HostDoc(const DriverModule::Table& table) : t_(table) {}
  ~HostDoc();
  HostDoc(const HostDoc&) = delete;
  HostDoc& operator=(const HostDoc&) = delete;

  // An existing document, for reading only.
  Status OpenRead(const DocName& name) { return Open(name, 0, IO_READ); }
  // An existing document, for reading and writing: never created.
  Status OpenEdit(const DocName& name) { return Open(name, 0, IO_READWRITE); }
  // A new, empty document of `format` (FORMAT_PCX or FORMAT_DCX); a file of
  // that name is replaced.
  Status Create(const DocName& name, int32_t format);

  // Closes the document: pages still open are closed, a DCX that was
  // written to is finished. The driver reports nothing from a close.
  void Close();

  PcxDoc* get() const { return doc_; }
  const DriverModule::Table& table() const { return t_; }
  // The format found at open, or asked for at create.
  int32_t format() const;
  int32_t PageCount() const { return doc_ ? t_.DocPageCount(doc_) : 0; }
  int32_t LastError() const { return doc_ ? t_.Error(doc_) : 0; }

 private:
  Status Open(const DocName& name, int32_t format, uint32_t mode);

  const DriverModule::Table& t_;
  PcxDoc* doc_ = nullptr;
  bool open_ = false;
};
