/*
 * Streams an input into a memory file through the driver's I/O table. Fill fetches the table,
 * creates the file and lets Copy write it in pieces; a failure after creation ends in Delete, as
 * does destruction. The flag exists_ guards both, so a second Fill is refused while a file stands.
 */
#include "host/core/memory_file.h"

#include <vector>

#include "qorpcx/qorpcx.h"

MemoryFile::~MemoryFile() { Delete(); }

Status MemoryFile::ModuleAvailable() {
  // The driver loads the module itself and keeps it; this load only asks.
  HMODULE module = LoadLibraryW(QOR_WIDE("qorramn"));
  if (module == nullptr) return Status::Message("memory files unavailable (qorramn missing)");
  FreeLibrary(module);
  return Status::Ok();
}

Status MemoryFile::Fill(const WideString& name, std::FILE* in, int64_t limit) {
  if (exists_) return Status::Message("the memory file is already made");
  Status s = ModuleAvailable();
  if (!s.ok()) return s;
  PcxDoc* doc = nullptr;
  // The document is needed only to obtain the table, which stays in io_ for Delete to use later.
  int32_t r = t_.New(&doc);
  if (r != 0) return Status::Driver(r);
  r = t_.GetIOFnsW(doc, &io_);
  t_.Free(doc);
  if (r != 0) return Status::Driver(r);
  if (io_.Version != IO_VERSION_WIDE) return Status::Message("the driver's I/O table does not take 16-bit names");

  name_ = name;
  handle_ = io_.Create(name_.c_str(), FORMAT_PCX, 0, nullptr, 0);
  if (handle_ <= 0) {
    r = handle_;
    handle_ = 0;
    return Status::Driver(r < 0 ? r : QOR_E_CREATE).Within("memory file");
  }
  exists_ = true;
  s = Copy(in, limit);
  r = io_.Close(handle_);
  handle_ = 0;
  // A failed close counts too, but never replaces an earlier error from Copy.
  if (s.ok() && r < 0) s = Status::Driver(r).Within("memory file");
  if (!s.ok()) Delete();
  return s;
}

Status MemoryFile::Copy(std::FILE* in, int64_t limit) {
  std::vector<uint8_t> piece(64 * 1024);
  size_ = 0;
  for (;;) {
    const size_t n = std::fread(piece.data(), 1, piece.size(), in);
    if (n > 0) {
      // Refused before the write, so that nothing beyond the limit is held.
      if (size_ + static_cast<int64_t>(n) > limit) {
        return Status::Message("more than " + std::to_string(limit) + " bytes, more than a memory file holds");
      }
      const int32_t r = io_.Write(handle_, piece.data(), static_cast<int32_t>(n));
      if (r < 0) return Status::Driver(r).Within("memory file");
      size_ += static_cast<int64_t>(n);
    }
    // A short read means end or error, told apart below; exactly 65536 bytes take a second read,
    // which returns 0.
    if (n < piece.size()) break;
  }
  if (std::ferror(in)) return Status::Message("cannot be read");
  return Status::Ok();
}

void MemoryFile::Delete() {
  if (!exists_) return;
  // Fill closes before deleting, so the handle is open here only if an exception left Copy.
  if (handle_ > 0) io_.Close(handle_);
  handle_ = 0;
  io_.Delete(name_.c_str(), 0);
  exists_ = false;
}
