// One driver instance bound to one document, made and released through the
// entry table as a host does it.
#pragma once

#include <cstdint>
#include <string>

#include "host/app/doc_name.h"
#include "host/app/driver_module.h"
#include "host/app/status.h"

class HostDoc {
 public:
  explicit HostDoc(const DriverModule::Table& table) : t_(table) {}
  ~HostDoc();
  HostDoc(const HostDoc&) = delete;
  HostDoc& operator=(const HostDoc&) = delete;

  // An existing document, for reading only: never created, so a name the
  // driver cannot open fails instead of becoming a new local file. A
  // non-empty `base` (UTF-8) is the base location that relative names are
  // resolved against.
  Status OpenRead(const DocName& name, const std::string& base = std::string());
  // An existing document, for reading and writing: never created.
  Status OpenEdit(const DocName& name) { return Open(name, 0, IO_READWRITE); }
  // A new, empty document of `format` (FORMAT_PCX or FORMAT_DCX); a file of
  // that name is replaced.
  Status Create(const DocName& name, int32_t format);

  // Closes the document: pages still open are closed, a DCX that was
  // written to is finished. What the driver could not finish is reported.
  Status Close();

  PcxDoc* get() const { return doc_; }
  const DriverModule::Table& table() const { return t_; }
  // The format found at open, or asked for at create.
  int32_t format() const;
  int32_t PageCount() const { return doc_ ? t_.DocPageCount(doc_) : 0; }
  int32_t LastError() const { return doc_ ? t_.Error(doc_) : 0; }

 private:
  Status Open(const DocName& name, int32_t format, uint32_t mode);

  const DriverModule::Table& t_;
  // The driver reads the base through TAG_BASE_LOCATION as a pointer to a
  // 16-bit string: it must outlive the instance, which the destructor frees
  // before the members go.
  WideString base_;
  PcxDoc* doc_ = nullptr;
  bool open_ = false;
};
