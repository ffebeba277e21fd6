#include "host/app/input_document.h"

#include "qorpcx/errors.h"
#include "host/app/cli.h"
#include "host/app/temp_path.h"
#include "host/app/internet_library.h"

namespace {

const char kStandardInput[] = "standard input";

}  // namespace

InputDocument::InputDocument(const DriverModule& driver, const std::string& file, const std::string& base,
                             bool refresh)
    : file_(file), base_(base), refresh_(refresh), doc_(driver.table()) {
  if (IsStandardInput(file)) {
    shown_ = kStandardInput;
  } else {
    shown_ = MaskCredentials(file);
    if (!base.empty()) shown_ += " (base " + MaskCredentials(base) + ")";
  }
}

std::string InputDocument::maskedName() const { return MaskCredentials(file_); }

std::string InputDocument::maskedBase() const { return MaskCredentials(base_); }

Status InputDocument::Open() {
  DocName name;
  Status s = IsStandardInput(file_) ? ReadStandardInput(&name) : ParseDocName(file_, &name);
  if (!s.ok()) return s;
  // A local document that an edit in place left half done is rolled back
  // before it is read. A name that cannot be locked is reported by the
  // driver's open below.
  if (!memory_ && !name.url) {
    lock_.AcquireShared(name.localPath, MaskCredentials(file_));
    s = RecoverBeforeReading(name.localPath, MaskCredentials(file_));
    if (!s.ok()) return s;
    RemoveStaleTempsOnce(name.localPath);
  }
  // A memory file is not resolved against a base: the driver serves "mem:"
  // names before it looks at one.
  const std::string base = memory_ ? std::string() : base_;
  // The URL the driver will read, when the name is one or resolves to one.
  std::unique_ptr<InternetLibrary> internet;
  WideString url;
  if (!memory_ && (name.url || !base.empty())) {
    internet.reset(new InternetLibrary);
    WideString resolved = internet->Resolve(WideFromUtf8(base), name.driverName);
    if (IsUrlWide(resolved)) url = resolved;
  }
  if (refresh_ && !url.empty()) {
    s = internet->DropCached(url);
    if (!s.ok()) return s;
  }
  s = doc_.OpenRead(name, base);
  if (s.ok() || s.code() != QOR_E_OPEN) return s;
  OpenCauses causes;
  if (!url.empty()) causes.url = internet->LastFailure();
  if (!name.url && !name.localPath.empty()) causes.local = WhyNotReadable(name.localPath);
  return OpenFailure(name, !base.empty(), s.code(), causes);
}

Status InputDocument::ReadStandardInput(DocName* name) {
  // Checked first: reading standard input cannot be undone.
  Status s = MemoryFile::ModuleAvailable();
  if (!s.ok()) return s;
  if (stdin_ == nullptr && StdinIsTerminal()) return Status::Message("is a terminal; pipe a document in, or give a file");
  memory_.reset(new MemoryFile(doc_.table()));
  const WideString memoryName = WideFromUtf8("mem:stdin-" + std::to_string(ProcessId()));
  s = memory_->Fill(memoryName, stdin_ != nullptr ? stdin_ : stdin);
  if (!s.ok()) return s;
  if (memory_->size() == 0) return Status::Message("is empty");
  *name = StandardInputName(memory_->name());
  return Status::Ok();
}

bool TakeBaseOption(const std::vector<std::string>& args, size_t* i, std::string* base, std::string* error) {
  std::string value;
  if (!TakeOption(args, i, "--base", &value, error)) return false;
  if (error->empty() && !IsUrlName(value)) {
    *error = "--base takes an http:, https: or ftp: URL, not \"" + MaskCredentials(value) + "\"";
  }
  *base = value;
  return true;
}
