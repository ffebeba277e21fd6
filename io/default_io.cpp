// The default I/O functions: each picks the backend for its name or handle
// and leaves the work to it.
#include "driver/pcx_errors.h"
#include "io/backends.h"

namespace {

// Open mode bits 0-1 and 4-7 as the OS's desired access and share mode.
DWORD AccessForMode(uint32_t mode) {
  switch (mode & IO_ACCESS_MASK) {
    case IO_READ: return GENERIC_READ;
    case IO_WRITE: return GENERIC_WRITE;
    default: return GENERIC_READ | GENERIC_WRITE;
  }
}

// The result is what other openers may still do, so the denied right is the one left out:
// IO_SHARE_DENY_WRITE leaves FILE_SHARE_READ.
DWORD ShareForMode(uint32_t mode) {
  switch (mode & IO_SHARE_MASK) {
    case IO_SHARE_EXCLUSIVE: return 0;
    case IO_SHARE_DENY_WRITE: return FILE_SHARE_READ;
    case IO_SHARE_DENY_READ: return FILE_SHARE_WRITE;
    default: return FILE_SHARE_READ | FILE_SHARE_WRITE;
  }
}

// Hands out the handle of a record whose file is open; a handle table that
// cannot grow gives the record up again.
int32_t Publish(IOFile* record) {
  int32_t handle = HandleForIOFile(record);
  if (handle <= 0) {
    bool released = false;
    // The backend's side is undone first, because FreeIOFile itself closes neither a module handle
    // nor a local file. A URL stream needs no branch: its release hook, run by FreeIOFile, closes
    // it.
    if (record->module != nullptr) {
      ModuleClose(record, &released);
    } else if (record->url == nullptr) {
      LocalClose(record);
    }
    // ModuleClose frees the record itself when it sets released, so freeing it here again would be
    // a double free.
    if (!released) FreeIOFile(record);
  }
  return handle;
}

// Narrow forms: convert, call the wide logic, free what was converted.
struct WideArg {
  explicit WideArg(const void* narrow) : text(narrow ? AnsiToWide(static_cast<const char*>(narrow)) : nullptr) {}
  ~WideArg() {
    if (text != nullptr) FreeConverted(text);
  }
  WideArg(const WideArg&) = delete;
  WideArg& operator=(const WideArg&) = delete;
  WCHAR* text;
};

}  // namespace

int32_t DefCreateW(const void* name, int32_t format, int32_t signature, const void* base, uint32_t mode) {
  IOFile* record = AllocIOFile();
  if (record == nullptr) return MapLastError(QOR_E_NO_MEMORY);
  const WCHAR* wide = static_cast<const WCHAR*>(name);
  // FindIOModule sets record->module when it finds a usable module, and that field later steers
  // reads, writes, seeks and the close.
  int32_t r = FindIOModule(record, wide) ? ModuleCreate(record, wide, format, signature, base, mode)
                                         : LocalCreate(record, wide, mode);
  if (r < 0) {
    FreeIOFile(record);
    return r;
  }
  return Publish(record);
}

int32_t DefOpenW(const void* name, int32_t format, int32_t signature, const void* base, uint32_t mode) {
  DWORD access = AccessForMode(mode);
  DWORD share = ShareForMode(mode);
  IOFile* record = AllocIOFile();
  if (record == nullptr) return MapLastError(QOR_E_NO_MEMORY);
  // Kept before the local copy is lowered: LocalOpen takes the share mode from the record, and the
  // reopen at the first write takes both. For IO_WRITE the record holds GENERIC_WRITE while the
  // file is first opened with GENERIC_READ.
  record->access = access;
  record->share = share;
  // Write access is asked of the OS only at the first write, so a document
  // opened read-write that is never written never needs write permission.
  if (access & GENERIC_WRITE) {
    access = GENERIC_READ;
    record->reopenPending = 1;
  }
  const WCHAR* wide = static_cast<const WCHAR*>(name);
  int32_t r = 0;
  if (FindIOModule(record, wide)) {
    r = ModuleOpen(record, wide, format, signature, base, mode);
  } else {
    // UrlOpen returns 1 for an open stream, 0 for a name to try as a local path, and a negative
    // code that ends the open. With 0 the url field is still null, which later marks the record as
    // a local file.
    r = UrlOpen(record, wide, static_cast<const WCHAR*>(base));
    if (r == 0) r = LocalOpen(record, wide, access);
    if (r > 0) r = 0;
  }
  if (r < 0) {
    // Also drops the internet library reference that UrlOpen may have left on the record before
    // the local attempt failed.
    FreeIOFile(record);
    return r;
  }
  return Publish(record);
}

int32_t DefDeleteW(const void* name, int32_t reserved) {
  const WCHAR* wide = static_cast<const WCHAR*>(name);
  IOModule* module = FindIOModule(nullptr, wide);
  return module ? ModuleDelete(module, wide, reserved) : LocalDelete(wide);
}

int32_t DefCreate(const void* name, int32_t format, int32_t signature, const void* base, uint32_t mode) {
  WideArg wide(name);
  if (wide.text == nullptr) return QOR_E_NO_MEMORY;
  return DefCreateW(wide.text, format, signature, base, mode);
}

int32_t DefOpen(const void* name, int32_t format, int32_t signature, const void* base, uint32_t mode) {
  WideArg wide(name);
  WideArg wideBase(base);
  // A null base is allowed and stays null, so a null wideBase.text is a failed conversion only
  // when a base was given.
  if (wide.text == nullptr || (base != nullptr && wideBase.text == nullptr)) return QOR_E_NO_MEMORY;
  return DefOpenW(wide.text, format, signature, wideBase.text, mode);
}

int32_t DefDelete(const void* name, int32_t reserved) {
  WideArg wide(name);
  if (wide.text == nullptr) return QOR_E_NO_MEMORY;
  return DefDeleteW(wide.text, reserved);
}

int32_t DefClose(int32_t handle) {
  if (handle == 0) return 0;
  IOFile* record = IOFileForHandle(handle);
  if (record == nullptr) return QOR_E_BAD_HANDLE;
  if (record->module != nullptr) {
    bool released = false;
    int32_t r = ModuleClose(record, &released);
    // The record is already freed here, so just the handle is left to drop. If the module has no
    // Close function, both stay as they are.
    if (released) ReleaseHandle(handle);
    return r;
  }
  if (record->url == nullptr) {
    int32_t r = LocalClose(record);
    if (r < 0) return r;
  }
  ReleaseHandle(handle);
  FreeIOFile(record);
  return 0;
}

int32_t DefRead(int32_t handle, void* buffer, int32_t count) {
  IOFile* record = IOFileForHandle(handle);
  if (record == nullptr) return QOR_E_BAD_HANDLE;
  if (record->module != nullptr) return ModuleRead(record, buffer, count);
  // A stream whose restart failed keeps a non-null url, so it still goes to UrlRead, which fails
  // it, and not to LocalRead, for which it has no file.
  if (record->url != nullptr) return UrlRead(record, buffer, count);
  return LocalRead(record, buffer, count);
}

int32_t DefWrite(int32_t handle, const void* buffer, int32_t count) {
  IOFile* record = IOFileForHandle(handle);
  if (record == nullptr) return QOR_E_BAD_HANDLE;
  if (record->module != nullptr) return ModuleWrite(record, buffer, count);
  // URL streams are read-only.
  if (record->url != nullptr) return QOR_E_ACCESS;
  return LocalWrite(record, buffer, count);
}

int32_t DefSeek(int32_t handle, int32_t offset, int32_t origin) {
  IOFile* record = IOFileForHandle(handle);
  if (record == nullptr) return QOR_E_BAD_HANDLE;
  if (record->module != nullptr) return ModuleSeek(record, offset, origin);
  if (record->url != nullptr) return UrlSeek(record, offset, origin);
  return LocalSeek(record, offset, origin);
}
