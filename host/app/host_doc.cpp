#include "host/app/host_doc.h"

#include "document/pcx_document.h"
#include "host/qortiffn/qortiffn.h"

HostDoc::~HostDoc() {
  if (doc_ != nullptr) t_.Free(doc_);
}

Status HostDoc::Open(const DocName& name, int32_t format, uint32_t mode) {
  if (doc_ != nullptr) return Status::Message("the document is already open");
  int32_t r = t_.New(&doc_);
  if (r != 0) {
    doc_ = nullptr;
    return Status::Driver(r);
  }
  TagList tags = t_.DocTags(doc_);
  r = QortTagSetChars(TagListFind(tags, TAG_FILE_NAME), name.driverName);
  if (r < 0) return Status::Driver(r);
  // An existing file opens as what it is; the format only decides what a
  // created one becomes.
  TagSetValue(TagListFind(tags, TAG_FILE_FORMAT), format != 0 ? format : FORMAT_PCX);
  TagSetValue(TagListFind(tags, TAG_OPEN_MODE), mode);
  r = t_.DocOpen(doc_);
  if (r != 0) return Status::Driver(r);
  open_ = true;
  return Status::Ok();
}

Status HostDoc::Create(const DocName& name, int32_t format) {
  return Open(name, format, DOC_CREATE | DOC_SKIP_OPEN | IO_READWRITE);
}

void HostDoc::Close() {
  if (open_) t_.DocClose(doc_);
  open_ = false;
}

int32_t HostDoc::format() const {
  TagValue value = 0;
  if (doc_ == nullptr || TagGetValue(TagListFind(t_.DocTags(doc_), TAG_FILE_FORMAT), &value) != 0) return 0;
  return static_cast<int32_t>(value);
}
