#include "host/core/input_document.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "qorpcx/errors.h"
#include "host/core/hooks.h"
#include "host/core/system.h"
#include "host/core/temp_path.h"
#include "host/core/internet_library.h"

namespace {

const char kStandardInput[] = "standard input";

// What a file that is no PCX or DCX is, by its first bytes, for the words
// of the failure: "it is a PNG image". Empty when it is none of these.
std::string KindOfFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::string();
  unsigned char b[12] = {};
  struct stat st;
  ssize_t n = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? read(fd, b, sizeof b) : 0;
  close(fd);
  auto starts = [&](const char* magic, size_t size) { return n >= ssize_t(size) && std::memcmp(b, magic, size) == 0; };
  if (starts("\x89PNG\r\n\x1a\n", 8)) return "it is a PNG image";
  if (starts("\xff\xd8\xff", 3)) return "it is a JPEG image";
  if (starts("GIF87a", 6) || starts("GIF89a", 6)) return "it is a GIF image";
  if (starts("II*\0", 4) || starts("MM\0*", 4)) return "it is a TIFF image";
  if (starts("%PDF-", 5)) return "it is a PDF document";
  if (starts("RIFF", 4) && n >= 12 && std::memcmp(b + 8, "WEBP", 4) == 0) return "it is a WebP image";
  if (starts("BM", 2) && n >= 6) return "it is a BMP image";
  if (n >= 3 && b[0] == 'P' && b[1] >= '1' && b[1] <= '7' &&
      (b[2] == ' ' || b[2] == '\n' || b[2] == '\r' || b[2] == '\t')) {
    return "it is a Netpbm image";
  }
  return std::string();
}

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
    s = LockForReading(&lock_, name.localPath, MaskCredentials(file_));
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
  // A cached copy is checked with the server first (a changed document is
  // fetched again, an unchanged one is not transferred); --refresh drops it
  // instead. A server that cannot be asked leaves the copy to be read, and
  // the user is told.
  if (refresh_ && !url.empty()) {
    s = internet->DropCached(url);
    if (!s.ok()) return s;
  } else if (!url.empty()) {
    const std::string why = internet->Revalidate(url);
    if (!why.empty()) Notice(shown_, "reading the cached copy, which could not be checked with the server: " + why);
  }
  s = doc_.OpenRead(name, base);
  if (s.code() == QOR_E_NOT_PCX && !name.url && !name.localPath.empty()) return s.Because(KindOfFile(name.localPath));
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
