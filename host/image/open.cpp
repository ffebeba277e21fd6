// Documents: opened from a file, from memory or from a reader's callback,
// created beside their target, closed.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "host/core/document_builder.h"
#include "host/core/journal.h"
#include "host/core/system.h"
#include "host/image/image_internal.h"

using qorimage::CheckDoc;
using qorimage::Fail;
using qorimage::Succeed;

namespace {

// The memory files of this process's documents are told apart by a count.
std::atomic<unsigned> memoryCount{0};

struct ReaderCookie {
  qorpcx_read_fn read;
  void* user;
  bool failed = false;
};

ssize_t CookieRead(void* cookie, char* buffer, size_t size) {
  ReaderCookie* c = static_cast<ReaderCookie*>(cookie);
  const long long n = c->read(c->user, buffer, size);
  if (n < 0 || static_cast<unsigned long long>(n) > size) {
    c->failed = true;
    return -1;
  }
  return static_cast<ssize_t>(n);
}

// Opens `name` for reading into a new record; on failure nothing is left.
// A local file's failure names it, and says why the system would not let
// it be read where it would not: "fax.dcx: cannot open: No such file or
// directory".
int OpenRecord(std::unique_ptr<qorpcx_doc> record, const DocName& name, qorpcx_doc** out) {
  const DriverModule* driver = qorimage::Driver();
  if (driver == nullptr) return QORPCX_E_DRIVER;
  record->opened.reset(new HostDoc(driver->table()));
  record->host = record->opened.get();
  Status s = record->opened->OpenRead(name);
  if (!s.ok() && !record->memory) {
    const std::string why = WhyNotReadable(name.localPath);
    if (!why.empty()) return Fail(QORPCX_E_OPEN, name.text + ": cannot open: " + why);
    s.Within(name.text);
  }
  if (!s.ok()) return Fail(QORPCX_E_OPEN, s);
  *out = record.release();
  return Succeed();
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Copies everything `stream` gives into a new memory file and opens it.
int OpenStream(std::FILE* stream, const ReaderCookie* cookie, qorpcx_doc** out) {
  std::unique_ptr<std::FILE, FileCloser> in(stream);
  const DriverModule* driver = qorimage::Driver();
  if (driver == nullptr) return QORPCX_E_DRIVER;
  std::unique_ptr<qorpcx_doc> record(new qorpcx_doc);
  record->memory.reset(new MemoryFile(driver->table()));
  const std::string name = "mem:qorpcx-image-" + std::to_string(++memoryCount);
  Status s = record->memory->Fill(WideFromUtf8(name), in.get());
  in.reset();
  if (cookie != nullptr && cookie->failed) return Fail(QORPCX_E_IO, "the read callback failed");
  if (!s.ok()) {
    const bool tooLarge = s.text().find("more than") == 0;
    return Fail(tooLarge ? QORPCX_E_TOO_LARGE : QORPCX_E_IO, s);
  }
  if (record->memory->size() == 0) return Fail(QORPCX_E_OPEN, "the input is empty");
  DocName docName;
  docName.text = name;
  docName.driverName = record->memory->name();
  return OpenRecord(std::move(record), docName, out);
}

// A local path as the driver is given it; URLs and other schemes are refused.
int LocalName(const char* path, NameUse use, DocName* name) {
  if (path == nullptr || *path == '\0') return Fail(QORPCX_E_ARGUMENT, "no path given");
  if (IsUrlName(path)) return Fail(QORPCX_E_ARGUMENT, "a path, not a URL, is taken");
  Status s = ParseDocName(path, name, use);
  if (!s.ok()) return Fail(QORPCX_E_ARGUMENT, s);
  return QORPCX_OK;
}

template <typename F>
int Guarded(F body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return Fail(QORPCX_E_NO_MEMORY, "out of memory");
  }
}

}  // namespace

qorpcx_doc::qorpcx_doc() = default;
qorpcx_doc::~qorpcx_doc() = default;

extern "C" {

int qorpcx_open(const char* path, qorpcx_doc** doc) {
  if (doc == nullptr) return Fail(QORPCX_E_ARGUMENT, "no place for the document given");
  *doc = nullptr;
  return Guarded([&]() -> int {
    DocName name;
    int r = LocalName(path, NameUse::Read, &name);
    if (r != QORPCX_OK) return r;
    // As the qorpcx program does for a reader: the document's shared lock
    // is held while it is open, so that an edit in place never runs under
    // it, and a document an edit in place left half done is rolled back
    // first.
    std::unique_ptr<qorpcx_doc> record(new qorpcx_doc);
    record->lock.reset(new DocumentLock);
    Status s = LockForReading(record->lock.get(), name.localPath, name.text);
    if (!s.ok()) return Fail(QORPCX_E_OPEN, s.Within(name.text));
    record->source = name.localPath;
    return OpenRecord(std::move(record), name, doc);
  });
}

int qorpcx_open_memory(const void* data, size_t size, qorpcx_doc** doc) {
  if (doc == nullptr) return Fail(QORPCX_E_ARGUMENT, "no place for the document given");
  *doc = nullptr;
  if (data == nullptr && size != 0) return Fail(QORPCX_E_ARGUMENT, "no data given");
  if (size == 0) return Fail(QORPCX_E_OPEN, "the input is empty");
  if (size > INT32_MAX) return Fail(QORPCX_E_TOO_LARGE, "more than 2 GiB of input");
  return Guarded([&]() -> int {
    std::FILE* in = fmemopen(const_cast<void*>(data), size, "rb");
    if (in == nullptr) return Fail(QORPCX_E_NO_MEMORY, "out of memory");
    return OpenStream(in, nullptr, doc);
  });
}

int qorpcx_open_io(qorpcx_read_fn read, void* user, qorpcx_doc** doc) {
  if (doc == nullptr) return Fail(QORPCX_E_ARGUMENT, "no place for the document given");
  *doc = nullptr;
  if (read == nullptr) return Fail(QORPCX_E_ARGUMENT, "no read function given");
  return Guarded([&]() -> int {
    ReaderCookie cookie{read, user};
    cookie_io_functions_t functions = {CookieRead, nullptr, nullptr, nullptr};
    std::FILE* in = fopencookie(&cookie, "rb", functions);
    if (in == nullptr) return Fail(QORPCX_E_NO_MEMORY, "out of memory");
    return OpenStream(in, &cookie, doc);
  });
}

int qorpcx_create(const char* path, int format, qorpcx_doc** doc) {
  if (doc == nullptr) return Fail(QORPCX_E_ARGUMENT, "no place for the document given");
  *doc = nullptr;
  if (format != QORPCX_FORMAT_PCX && format != QORPCX_FORMAT_DCX) return Fail(QORPCX_E_ARGUMENT, "unknown format");
  return Guarded([&]() -> int {
    DocName target;
    int r = LocalName(path, NameUse::Write, &target);
    if (r != QORPCX_OK) return r;
    const DriverModule* driver = qorimage::Driver();
    if (driver == nullptr) return QORPCX_E_DRIVER;
    // The pages go into a file beside the target, whose lock is held and
    // whose journal, left by an edit in place that was killed, is rolled
    // back first (DocumentBuilder). The page count is not known: the
    // directory grows as the pages come.
    std::unique_ptr<qorpcx_doc> record(new qorpcx_doc);
    record->builder.reset(new DocumentBuilder(driver->table()));
    Status s = record->builder->Begin(target, target.text, format == QORPCX_FORMAT_DCX ? FORMAT_DCX : FORMAT_PCX);
    if (!s.ok()) return Fail(QORPCX_E_OPEN, s.Within(target.text));
    record->host = &record->builder->doc();
    record->created = true;
    *doc = record.release();
    return Succeed();
  });
}

int qorpcx_close(qorpcx_doc* doc) {
  if (doc == nullptr) return Succeed();
  // Their pages would outlive the document they read.
  if (doc->readers > 0) return Fail(QORPCX_E_MODE, "page readers are still open on the document");
  if (doc->writing) return Fail(QORPCX_E_MODE, "a page writer is still open on the document");
  std::unique_ptr<qorpcx_doc> record(doc);
  return Guarded([&]() -> int {
    if (!record->created) {
      Status s = record->opened ? record->opened->Close() : Status::Ok();
      return s.ok() ? Succeed() : Fail(QORPCX_E_IO, s);
    }
    // The document is dropped, its file removed, when the record goes.
    if (record->failed) return Fail(QORPCX_E_IO, "a page failed part-way: the document was not written");
    // Neither an empty PCX nor a DCX of no pages opens again.
    if (record->builder->PageCount() == 0) {
      return Fail(QORPCX_E_MODE, "no page was written: the document was not written");
    }
    Status s = record->builder->Commit();
    return s.ok() ? Succeed() : Fail(QORPCX_E_IO, s);
  });
}

void qorpcx_discard(qorpcx_doc* doc) {
  if (doc == nullptr || doc->readers > 0 || doc->writing) return;
  std::unique_ptr<qorpcx_doc> record(doc);
  if (record->opened) record->opened->Close();
}

int qorpcx_format(const qorpcx_doc* doc) {
  int r = CheckDoc(doc);
  if (r != QORPCX_OK) return r;
  Succeed();
  return doc->host->format() == FORMAT_DCX ? QORPCX_FORMAT_DCX : QORPCX_FORMAT_PCX;
}

int qorpcx_page_count(const qorpcx_doc* doc) {
  int r = CheckDoc(doc);
  if (r != QORPCX_OK) return r;
  Succeed();
  return doc->host->PageCount();
}

}  // extern "C"
