#include "host/app/host_doc.h"

#include "document/pcx_document.h"
#include "host/qortiffn/qortiffn.h"

namespace {

// The driver keeps a document's name, a URL combined with its base
// included, in a field of 260 characters, its terminator among them; a
// longer one is refused with QOR_E_RESOURCE.
constexpr size_t kDriverNameChars = 260;

// An open failure told for the kind of name it came from.
Status OpenFailure(const DocName& name, bool withBase, int32_t code) {
  if (code == QOR_E_OPEN && name.url) return Status::Driver(code, "the URL could not be opened");
  if (code == QOR_E_OPEN && withBase) {
    return Status::Driver(code, "could not be opened, neither against the base nor as a local file");
  }
  if (code == QOR_E_RESOURCE && (name.url || withBase)) {
    return Status::Driver(code, "the URL is too long: the driver takes at most " +
                                    std::to_string(kDriverNameChars - 1) + " characters" +
                                    (withBase ? ", the base and the name combined" : ""));
  }
  if (code == QOR_E_RESOURCE && name.driverName.size() >= kDriverNameChars) {
    return Status::Driver(code, "the name is too long: the driver takes at most " +
                                    std::to_string(kDriverNameChars - 1) + " characters");
  }
  return Status::Driver(code);
}

}  // namespace

HostDoc::~HostDoc() {
  if (doc_ != nullptr) t_.Free(doc_);
}

Status HostDoc::OpenRead(const DocName& name, const std::string& base) {
  // The instance of an earlier open may still hold the old base's address.
  if (doc_ != nullptr) return Status::Message("the document is already open");
  base_ = WideFromUtf8(base);
  return Open(name, 0, IO_READ);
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
  if (!base_.empty()) {
    r = TagSetValue(TagListFind(tags, TAG_BASE_LOCATION), reinterpret_cast<TagValue>(base_.c_str()));
    if (r < 0) return Status::Driver(r);
  }
  // An existing file opens as what it is; the format only decides what a
  // created one becomes.
  TagSetValue(TagListFind(tags, TAG_FILE_FORMAT), format != 0 ? format : FORMAT_PCX);
  TagSetValue(TagListFind(tags, TAG_OPEN_MODE), mode);
  r = t_.DocOpen(doc_);
  if (r != 0) return OpenFailure(name, !base_.empty(), r);
  open_ = true;
  return Status::Ok();
}

Status HostDoc::Create(const DocName& name, int32_t format) {
  return Open(name, format, DOC_CREATE | DOC_SKIP_OPEN | IO_READWRITE);
}

Status HostDoc::Close() {
  int32_t r = open_ ? t_.DocClose(doc_) : 0;
  open_ = false;
  return r == 0 ? Status::Ok() : Status::Driver(r);
}

int32_t HostDoc::format() const {
  TagValue value = 0;
  if (doc_ == nullptr || TagGetValue(TagListFind(t_.DocTags(doc_), TAG_FILE_FORMAT), &value) != 0) return 0;
  return static_cast<int32_t>(value);
}
