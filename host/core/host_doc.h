// One driver instance bound to one document, made and released through the
// entry table as a host does it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/core/doc_name.h"
#include "host/core/driver_module.h"
#include "host/core/status.h"

// What the program found out about a failed open, when it could: the
// internet library's words for the URL, the system's for the local file.
struct OpenCauses {
  std::string url;
  std::string local;
};

// An open failure told for the kind of name it came from, with its causes:
// "the URL could not be opened: the server answered 404 Not Found (-4515)".
Status OpenFailure(const DocName& name, bool withBase, int32_t code, const OpenCauses& causes);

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
  // that name is replaced. A DCX takes up to `pageLimit` pages (0: the
  // driver's default).
  Status Create(const DocName& name, int32_t format, int32_t pageLimit = 0);

  // Closes the document: pages still open are closed, a DCX that was
  // written to is finished. What the driver could not finish is reported.
  Status Close();

  PcxDoc* get() const { return doc_; }
  const DriverModule::Table& table() const { return t_; }
  // The format found at open, or asked for at create.
  int32_t format() const;
  int32_t PageCount() const { return doc_ ? t_.DocPageCount(doc_) : 0; }
  int32_t LastError() const { return doc_ ? t_.Error(doc_) : 0; }

  // The offsets of the pages in the file, page n's at [n - 1]; empty for
  // a PCX.
  std::vector<int64_t> PageOffsets() const;
  // The size of the document's file, opened once more for it through the
  // document's I/O table (a URL from the cache); -1 when it cannot be had.
  int64_t FileSize() const;

 private:
  Status Open(const DocName& name, int32_t format, uint32_t mode, int32_t pageLimit = 0);

  const DriverModule::Table& t_;
  // The driver reads the base through TAG_BASE_LOCATION as a pointer to a
  // 16-bit string: it must outlive the instance, which the destructor frees
  // before the members go.
  WideString base_;
  WideString name_;
  PcxDoc* doc_ = nullptr;
  bool open_ = false;
};
