// Records and handles of the default I/O functions, and the OS error mapping.
#include <mutex>
#include <vector>

#include "driver/pcx_errors.h"
#include "io/io_file.h"

namespace {

struct ErrorMapping {
  DWORD osError;
  int32_t code;
};

// The OS errors the driver tells apart; any other comes back as the fallback.
const ErrorMapping kErrorMap[] = {
    {ERROR_INVALID_FUNCTION, QOR_E_LIMIT},        {ERROR_FILE_NOT_FOUND, QOR_E_NOT_FOUND},
    {ERROR_PATH_NOT_FOUND, QOR_E_NOT_FOUND},      {ERROR_TOO_MANY_OPEN_FILES, QOR_E_RESOURCE},
    {ERROR_ACCESS_DENIED, QOR_E_ACCESS},          {ERROR_INVALID_HANDLE, QOR_E_BAD_HANDLE},
    {ERROR_NOT_ENOUGH_MEMORY, QOR_E_RESOURCE},    {ERROR_INVALID_ACCESS, QOR_E_ACCESS},
    {ERROR_CURRENT_DIRECTORY, QOR_E_RESOURCE},    {ERROR_NO_MORE_FILES, QOR_E_NOT_FOUND},
    {ERROR_NOT_DOS_DISK, QOR_E_RESOURCE},         {ERROR_LOCK_VIOLATION, QOR_E_LOCK},
    {ERROR_SHARING_BUFFER_EXCEEDED, QOR_E_SHARE_BUFFER}, {ERROR_INVALID_PARAMETER, QOR_E_LIMIT},
    {ERROR_BROKEN_PIPE, QOR_E_RESOURCE},          {ERROR_FILENAME_EXCED_RANGE, QOR_E_RESOURCE},
    {ERROR_MORE_DATA, QOR_E_RESOURCE},
    // A file another open holds without sharing: as good as locked.
    {ERROR_SHARING_VIOLATION, QOR_E_LOCK},
};

// Open records on platforms whose addresses need more than 31 bits: the
// handle is the slot index plus one.
class HandleTable {
 public:
  // Emptied slots are reused first, so handle numbers come back: with handles 1 to 3 taken and 2
  // removed, the next Add returns 2. A handle must therefore not be used after its release.
  int32_t Add(IOFile* record) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < slots_.size(); ++i) {
      if (slots_[i] == nullptr) {
        slots_[i] = record;
        return static_cast<int32_t>(i + 1);
      }
    }
    // May throw when memory runs out; HandleForIOFile turns that into QOR_E_NO_MEMORY.
    slots_.push_back(record);
    return static_cast<int32_t>(slots_.size());
  }
  IOFile* Find(int32_t handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (handle <= 0 || static_cast<size_t>(handle) > slots_.size()) return nullptr;
    return slots_[static_cast<size_t>(handle) - 1];
  }
  void Remove(int32_t handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The slot is emptied, not erased, because erasing it would shift the later records to other
    // handles.
    if (handle > 0 && static_cast<size_t>(handle) <= slots_.size()) slots_[static_cast<size_t>(handle) - 1] = nullptr;
  }

 private:
  std::mutex mutex_;
  std::vector<IOFile*> slots_;
};

HandleTable& OpenRecords() {
  static HandleTable table;
  return table;
}

constexpr bool kHandleIsAddress = sizeof(void*) == 4;

}  // namespace

// The zero fill matters: null module, url and release fields make a fresh record a local one with
// nothing attached.
IOFile* AllocIOFile() { return static_cast<IOFile*>(LocalAlloc(LPTR, sizeof(IOFile))); }

void FreeIOFile(IOFile* record) {
  // Runs before the memory goes, because the hook reads the record's fields to find what to
  // release.
  if (record->release != nullptr) record->release(record);
  LocalFree(record);
}

int32_t HandleForIOFile(IOFile* record) {
  // Local heap blocks start at even addresses, so halving loses nothing and the result fits a
  // positive int32_t: 0x80001000 becomes 0x40000800, and IOFileForHandle doubles it back.
  if (kHandleIsAddress) return static_cast<int32_t>(reinterpret_cast<uintptr_t>(record) / 2);
  try {
    return OpenRecords().Add(record);
  } catch (...) {
    return QOR_E_NO_MEMORY;
  }
}

IOFile* IOFileForHandle(int32_t handle) {
  if (kHandleIsAddress) return reinterpret_cast<IOFile*>(static_cast<uintptr_t>(static_cast<uint32_t>(handle)) * 2);
  return OpenRecords().Find(handle);
}

void ReleaseHandle(int32_t handle) {
  if (!kHandleIsAddress) OpenRecords().Remove(handle);
}

int32_t MapLastError(int32_t fallback) {
  // The value belongs to the thread's latest OS calls, so callers must come here before making
  // another one that could change it.
  DWORD error = GetLastError();
  for (const ErrorMapping& mapping : kErrorMap) {
    if (mapping.osError == error) return mapping.code;
  }
  return fallback;
}

// lstrlenW leaves out the terminator, so 259 characters fit and 260 do not.
bool NameFitsRecord(const WCHAR* name) { return lstrlenW(name) < kIOFileNameChars; }
