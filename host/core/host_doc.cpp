/*
 * Takes one driver instance through its life: Open makes it, fills its tags and has the driver
 * open the document; the destructor frees it. OpenRead, OpenEdit and Create differ only in what
 * they hand to Open. Once made, the instance stays until destruction, even after a failed open or
 * a Close, so a second open on the same object is refused. The queries read the live instance and
 * fall back to 0, -1 or an empty list without one.
 */
#include "host/core/host_doc.h"

#include "host/qortiffn/qortiffn.h"
#include "qorpcx/qorpcx.h"

namespace {

// The driver keeps a document's name, a URL combined with its base
// included, in a field of 260 characters, its terminator among them; a
// longer one is refused with QOR_E_RESOURCE.
constexpr size_t kDriverNameChars = 260;

}  // namespace

// The order of the tests picks the wording: a URL comes before a base, and a base before a plain
// local name. A code that fits no case is passed on without extra words.
Status OpenFailure(const DocName& name, bool withBase, int32_t code, const OpenCauses& causes) {
  if (code == QOR_E_OPEN && name.url) return Status::Driver(code, "the URL could not be opened").Because(causes.url);
  if (code == QOR_E_OPEN && withBase) {
    auto told = [](const std::string& cause) { return cause.empty() ? std::string() : " (" + cause + ")"; };
    return Status::Driver(code, "could not be opened, neither against the base" + told(causes.url) +
                                    " nor as a local file" + told(causes.local));
  }
  if (code == QOR_E_OPEN && !name.localPath.empty()) return Status::Driver(code).Because(causes.local);
  if (code == QOR_E_RESOURCE && (name.url || withBase)) {
    return Status::Driver(code, "the URL is too long: the driver takes at most " +
                                    std::to_string(kDriverNameChars - 1) + " characters" +
                                    (withBase ? ", the base and the name combined" : ""));
  }
  // The terminator takes one of the 260 places, so a name of 259 fits and one of 260 does not.
  if (code == QOR_E_RESOURCE && name.driverName.size() >= kDriverNameChars) {
    return Status::Driver(code, "the name is too long: the driver takes at most " +
                                    std::to_string(kDriverNameChars - 1) + " characters");
  }
  return Status::Driver(code);
}

HostDoc::~HostDoc() {
  if (doc_ != nullptr) t_.Free(doc_);
}

Status HostDoc::OpenRead(const DocName& name, const std::string& base) {
  // The instance of an earlier open may still hold the old base's address.
  if (doc_ != nullptr) return Status::Message("the document is already open");
  base_ = WideFromUtf8(base);
  return Open(name, 0, IO_READ);
}

Status HostDoc::Open(const DocName& name, int32_t format, uint32_t mode, int32_t pageLimit) {
  if (doc_ != nullptr) return Status::Message("the document is already open");
  int32_t r = t_.New(&doc_);
  if (r != 0) {
    doc_ = nullptr;
    return Status::Driver(r);
  }
  TagList tags = t_.DocTags(doc_);
  name_ = name.driverName;
  r = QortTagSetChars(TagListFind(tags, TAG_FILE_NAME), name.driverName);
  // An early return from here on keeps doc_, so LastError can still ask the instance and the
  // destructor frees it.
  if (r < 0) return Status::Driver(r);
  if (!base_.empty()) {
    r = TagSetValue(TagListFind(tags, TAG_BASE_LOCATION), reinterpret_cast<TagValue>(base_.c_str()));
    if (r < 0) return Status::Driver(r);
  }
  // An existing file opens as what it is; the format only decides what a
  // created one becomes.
  TagSetValue(TagListFind(tags, TAG_FILE_FORMAT), format != 0 ? format : FORMAT_PCX);
  TagSetValue(TagListFind(tags, TAG_OPEN_MODE), mode);
  if (pageLimit > 0) TagSetValue(TagListFind(tags, TAG_MAX_PAGES), pageLimit);
  r = t_.DocOpen(doc_);
  // The causes are empty here; InputDocument::Open tells the failure anew with causes when the
  // code is QOR_E_OPEN.
  if (r != 0) return OpenFailure(name, !base_.empty(), r, OpenCauses());
  open_ = true;
  return Status::Ok();
}

Status HostDoc::Create(const DocName& name, int32_t format, int32_t pageLimit) {
  return Open(name, format, DOC_CREATE | DOC_SKIP_OPEN | IO_READWRITE, pageLimit);
}

Status HostDoc::Close() {
  int32_t r = open_ ? t_.DocClose(doc_) : 0;
  // Cleared even when the driver reports a failure, so a second Close returns Ok without calling
  // it again.
  open_ = false;
  return r == 0 ? Status::Ok() : Status::Driver(r);
}

int32_t HostDoc::format() const {
  TagValue value = 0;
  if (doc_ == nullptr || TagGetValue(TagListFind(t_.DocTags(doc_), TAG_FILE_FORMAT), &value) != 0) return 0;
  return static_cast<int32_t>(value);
}

std::vector<int64_t> HostDoc::PageOffsets() const {
  std::vector<int64_t> offsets;
  if (doc_ == nullptr || format() != FORMAT_DCX) return offsets;
  Tag tag = TagListFind(t_.DocTags(doc_), TAG_PAGE_OFFSETS);
  int32_t count = 0;
  if (tag == nullptr || TagGetCount(tag, &count) < 0 || count < 2) return offsets;
  // Entry 0 stands for no page.
  std::vector<int32_t> values(static_cast<size_t>(count));
  if (TagGetValues(tag, 0, TAG_TYPE_LONG, count, values.data()) < 0) return offsets;
  // The cast keeps high offsets positive: a stored -2147483648 becomes 2147483648. Entry i lands
  // at [i - 1], so a count of 4 gives three offsets.
  for (int32_t i = 1; i < count; ++i) offsets.push_back(static_cast<uint32_t>(values[static_cast<size_t>(i)]));
  return offsets;
}

int64_t HostDoc::FileSize() const {
  IOFns io{};
  if (doc_ == nullptr || t_.GetIOFnsW(doc_, &io) != 0 || io.Version != IO_VERSION_WIDE || io.Open == nullptr ||
      io.Seek == nullptr || io.Close == nullptr) {
    return -1;
  }
  TagValue signature = 0;
  TagGetValue(TagListFind(t_.DocTags(doc_), TAG_SIGNATURE), &signature);
  // Name, format and base are those of the document's own open; the signature stays 0 when its tag
  // cannot be read.
  int32_t h = io.Open(name_.c_str(), format(), static_cast<int32_t>(signature), base_.empty() ? nullptr : base_.c_str(),
                      IO_READ);
  if (h <= 0) return -1;
  int32_t size = io.Seek(h, 0, IO_SEEK_END);
  io.Close(h);
  return size >= 0 ? size : -1;
}
