// Memory files: a process-wide registry of named byte arrays and of the open
// handles on them, guarded by one mutex.
#include "host/qorramn/ram_store.h"

#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/qorramn/qorramn.h"

namespace {

// Kept as 64-bit so that sums of a 32-bit position and a count or offset can be compared with it
// before they are narrowed.
constexpr int64_t kMaxSize = std::numeric_limits<int32_t>::max();

// Names compare code unit by code unit; narrow names are widened byte by
// byte, which keeps distinct names distinct.
typedef std::basic_string<uint16_t> RamName;

// Owned jointly by the name registry and by the open handles, through shared_ptr; the bytes go
// when the last of these lets go.
struct RamFile {
  std::vector<uint8_t> data;
};

// The position belongs to the handle, not the file, and may lie beyond the end of the data after a
// seek or after another handle has shortened the file.
struct RamHandle {
  std::shared_ptr<RamFile> file;
  int32_t position = 0;
  bool writable = false;
};

// The mutex guards all the other members. FreeHandle and Find do not take it themselves, so a
// caller must hold it already and keep it while using what they return.
struct RamStore {
  std::mutex lock;
  std::map<RamName, std::shared_ptr<RamFile>> files;
  std::map<int32_t, RamHandle> handles;
  int32_t nextHandle = 1;

  // A handle value not in use; the counter wraps to 1 and skips live ones.
  int32_t FreeHandle() {
    for (;;) {
      int32_t handle = nextHandle;
      // Wrapping before the increment avoids signed overflow and keeps handles positive.
      nextHandle = nextHandle == std::numeric_limits<int32_t>::max() ? 1 : nextHandle + 1;
      if (handles.find(handle) == handles.end()) return handle;
    }
  }

  // The pointer is good until the handle is erased, which another thread may do once the lock is
  // released.
  RamHandle* Find(int32_t handle) {
    auto it = handles.find(handle);
    return it == handles.end() ? nullptr : &it->second;
  }
};

RamStore& Store() {
  static RamStore store;
  return store;
}

RamName MakeName(const void* name, bool wide) {
  RamName out;
  if (wide) {
    for (const WCHAR* p = static_cast<const WCHAR*>(name); *p; ++p) out.push_back(static_cast<uint16_t>(*p));
  } else {
    // Reading through unsigned char widens the byte 0xE9 to 0x00E9; a signed char would give
    // 0xFFE9.
    for (const unsigned char* p = static_cast<const unsigned char*>(name); *p; ++p) out.push_back(*p);
  }
  return out;
}

// Everything that can fail comes before an existing file is emptied, so a failed call leaves its
// bytes alone. The emptying swaps in a new vector, which gives the memory back, where clear would
// usually keep the capacity. Other handles on the file keep their positions.
int32_t RamCreate(const void* name, bool wide, uint32_t mode) {
  if (!name) return RAM_E_PARAMETER;
  RamStore& store = Store();
  try {
    RamName key = MakeName(name, wide);
    std::lock_guard<std::mutex> guard(store.lock);
    auto found = store.files.find(key);
    if (found != store.files.end() && (mode & IO_CREATE_NEW)) return RAM_E_CREATE;
    RamHandle entry;
    // Applies to this handle only; the file itself has no read-only state.
    entry.writable = !(mode & IO_ATTR_READONLY);
    bool added = false;
    if (found == store.files.end()) {
      found = store.files.emplace(key, std::make_shared<RamFile>()).first;
      added = true;
    }
    entry.file = found->second;
    int32_t handle = store.FreeHandle();
    try {
      store.handles.emplace(handle, entry);
    } catch (const std::bad_alloc&) {
      // Takes back the name added above, so that a Create without a handle does not leave a file
      // behind.
      if (added) store.files.erase(found);
      throw;
    }
    // Replacing empties the same file, so every handle on the name sees it.
    if (!added) std::vector<uint8_t>().swap(found->second->data);
    return handle;
  } catch (const std::bad_alloc&) {
    return RAM_E_NO_MEMORY;
  }
}

int32_t RamOpen(const void* name, bool wide, uint32_t mode) {
  if (!name) return RAM_E_PARAMETER;
  RamStore& store = Store();
  try {
    RamName key = MakeName(name, wide);
    std::lock_guard<std::mutex> guard(store.lock);
    auto found = store.files.find(key);
    if (found == store.files.end()) return RAM_E_OPEN;
    RamHandle entry;
    entry.file = found->second;
    entry.writable = (mode & IO_ACCESS_MASK) != IO_READ;
    int32_t handle = store.FreeHandle();
    // The last step that can fail, and the file is untouched until then, so there is nothing to
    // undo.
    store.handles.emplace(handle, entry);
    return handle;
  } catch (const std::bad_alloc&) {
    return RAM_E_NO_MEMORY;
  }
}

int32_t RamDelete(const void* name, bool wide) {
  if (!name) return RAM_E_PARAMETER;
  RamStore& store = Store();
  std::shared_ptr<RamFile> doomed;  // freed after the lock is released
  try {
    RamName key = MakeName(name, wide);
    std::lock_guard<std::mutex> guard(store.lock);
    auto found = store.files.find(key);
    if (found == store.files.end()) return RAM_E_DELETE;
    // The reference is moved out before the entry is erased, so erasing does not free the bytes
    // under the lock. Open handles hold references of their own and go on working.
    doomed = std::move(found->second);
    store.files.erase(found);
    return 0;
  } catch (const std::bad_alloc&) {
    return RAM_E_NO_MEMORY;
  }
}

// The table slots have no parameter for the width of a name, so each operation that takes a name
// has a wide and a narrow entry.
int32_t CreateW(const void* name, int32_t, int32_t, const void*, uint32_t mode) { return RamCreate(name, true, mode); }
int32_t CreateA(const void* name, int32_t, int32_t, const void*, uint32_t mode) { return RamCreate(name, false, mode); }
int32_t OpenW(const void* name, int32_t, int32_t, const void*, uint32_t mode) { return RamOpen(name, true, mode); }
int32_t OpenA(const void* name, int32_t, int32_t, const void*, uint32_t mode) { return RamOpen(name, false, mode); }
int32_t DeleteW(const void* name, int32_t) { return RamDelete(name, true); }
int32_t DeleteA(const void* name, int32_t) { return RamDelete(name, false); }

int32_t RamClose(int32_t handle) {
  RamStore& store = Store();
  std::shared_ptr<RamFile> last;  // a deleted file's bytes go after the lock is released
  std::lock_guard<std::mutex> guard(store.lock);
  auto found = store.handles.find(handle);
  if (found == store.handles.end()) return RAM_E_BAD_HANDLE;
  // Locals are destroyed in reverse order: the guard unlocks first, then this reference goes. The
  // bytes survive if the name or another handle still refers to them.
  last = std::move(found->second.file);
  store.handles.erase(found);
  return 0;
}

int32_t RamRead(int32_t handle, void* buffer, int32_t count) {
  RamStore& store = Store();
  std::lock_guard<std::mutex> guard(store.lock);
  RamHandle* open = store.Find(handle);
  if (!open) return RAM_E_BAD_HANDLE;
  if (count < 0 || (count > 0 && !buffer)) return RAM_E_PARAMETER;
  const std::vector<uint8_t>& data = open->file->data;
  // Zero or negative when the position is at or past the end, which reads as 0 bytes rather than
  // as an error.
  int64_t available = static_cast<int64_t>(data.size()) - open->position;
  if (available <= 0 || count == 0) return 0;
  // With 10 bytes, position 8 and a count of 5, 2 bytes are available: the call returns 2 and
  // leaves the position at 10.
  int32_t n = available < count ? static_cast<int32_t>(available) : count;
  std::memcpy(buffer, data.data() + open->position, static_cast<size_t>(n));
  open->position += n;
  return n;
}

int32_t RamWrite(int32_t handle, const void* buffer, int32_t count) {
  RamStore& store = Store();
  std::lock_guard<std::mutex> guard(store.lock);
  RamHandle* open = store.Find(handle);
  if (!open) return RAM_E_BAD_HANDLE;
  if (!open->writable) return RAM_E_ACCESS;
  if (count < 0 || (count > 0 && !buffer)) return RAM_E_PARAMETER;
  std::vector<uint8_t>& data = open->file->data;
  // Added in 64 bits, since position and count may each be near INT32_MAX. After the check below,
  // the end fits the 32-bit position again.
  int64_t end = static_cast<int64_t>(open->position) + count;
  if (end > kMaxSize) return RAM_E_NO_MEMORY;
  try {
    // resize leaves the bytes as they were when it cannot allocate.
    if (count == 0) {
      // With a count of 0 the end equals the position, so this cuts or extends the file there and
      // leaves the position as it is.
      data.resize(static_cast<size_t>(end));
      return 0;
    }
    // Only grows; overwriting inside the file keeps the tail. With 4 bytes, position 6 and a count
    // of 2, the size becomes 8 and resize zeroes the gap at bytes 4 and 5.
    if (static_cast<size_t>(end) > data.size()) data.resize(static_cast<size_t>(end));
  } catch (const std::bad_alloc&) {
    return RAM_E_NO_MEMORY;
  } catch (const std::length_error&) {
    return RAM_E_NO_MEMORY;
  }
  // The data pointer is taken after the resize, which may have moved the bytes.
  std::memcpy(data.data() + open->position, buffer, static_cast<size_t>(count));
  open->position = static_cast<int32_t>(end);
  return 0;
}

int32_t RamSeek(int32_t handle, int32_t offset, int32_t origin) {
  RamStore& store = Store();
  std::lock_guard<std::mutex> guard(store.lock);
  RamHandle* open = store.Find(handle);
  if (!open) return RAM_E_BAD_HANDLE;
  int64_t from;
  switch (origin) {
    case IO_SEEK_SET: from = 0; break;
    case IO_SEEK_CUR: from = open->position; break;
    case IO_SEEK_END: from = static_cast<int64_t>(open->file->data.size()); break;
    default: return RAM_E_PARAMETER;
  }
  // Cannot overflow in 64 bits. With 10 bytes and IO_SEEK_END, an offset of -3 gives 7, while -11
  // gives -1 and is refused with the position unchanged.
  int64_t target = from + offset;
  if (target < 0 || target > kMaxSize) return RAM_E_SEEK;
  open->position = static_cast<int32_t>(target);
  return open->position;
}

}  // namespace

IOFns RamTable(uint16_t version) {
  bool wide = version == IO_VERSION_WIDE;
  // The empty braces zero every field, so those not set below stay zero.
  IOFns table{};
  table.Version = version;
  table.Create = wide ? CreateW : CreateA;
  table.Delete = wide ? DeleteW : DeleteA;
  table.Open = wide ? OpenW : OpenA;
  // Close, Write, Read and Seek work on handles and not on names, so both kinds of table share
  // them.
  table.Close = RamClose;
  table.Write = RamWrite;
  table.Read = RamRead;
  table.Seek = RamSeek;
  return table;
}
