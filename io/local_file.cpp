// Local files through the Win32 file functions, including the deferred
// upgrade to write access at the first write.
#include "driver/pcx_errors.h"
#include "io/backends.h"

namespace {

// Reads or sets the position; INVALID_SET_FILE_POINTER with a non-zero last
// error is the only failure, since 0xFFFFFFFF is also a valid low part.
bool MovePointer(HANDLE file, LONG low, LONG high, DWORD method, DWORD* newLow, LONG* newHigh) {
  SetLastError(NO_ERROR);
  LONG h = high;
  DWORD result = SetFilePointer(file, low, &h, method);
  if (result == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return false;
  *newLow = result;
  if (newHigh != nullptr) *newHigh = h;
  return true;
}

HANDLE OpenExisting(const WCHAR* name, DWORD access, DWORD share) {
  return CreateFileW(name, access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Before the first write of a file opened for reading only: reopen it with
// the access asked for, at the same position. A file that grants only read
// access is reopened for reading and the write fails.
int32_t ReopenForWrite(IOFile* record) {
  DWORD low = 0;
  LONG high = 0;
  if (!MovePointer(record->file, 0, 0, FILE_CURRENT, &low, &high)) return MapLastError(QOR_E_SEEK);
  if (!CloseHandle(record->file)) return MapLastError(QOR_E_CLOSE);
  record->file = OpenExisting(record->name, record->access, record->share);
  bool readOnly = false;
  if (record->file == INVALID_HANDLE_VALUE) {
    record->access = GENERIC_READ;
    record->file = OpenExisting(record->name, GENERIC_READ, record->share);
    if (record->file == INVALID_HANDLE_VALUE) return MapLastError(QOR_E_OPEN);
    readOnly = true;
  }
  DWORD ignored = 0;
  if (!MovePointer(record->file, static_cast<LONG>(low), high, FILE_BEGIN, &ignored, nullptr)) {
    return MapLastError(QOR_E_SEEK);
  }
  return readOnly ? QOR_E_WRITE : 0;
}

// Why a file could not be opened. A file in use or locked, or one the OS
// lacks the resources for, is reported as such: it may well be there, and a
// caller must not take it for missing. A missing file and a refused access
// stay QOR_E_OPEN, the open's own code, which callers explain by asking the
// OS themselves.
int32_t OpenFailure() {
  int32_t code = MapLastError(QOR_E_OPEN);
  return code == QOR_E_NOT_FOUND || code == QOR_E_ACCESS ? QOR_E_OPEN : code;
}

}  // namespace

int32_t LocalCreate(IOFile* record, const WCHAR* name, uint32_t mode) {
  if (!NameFitsRecord(name)) return QOR_E_RESOURCE;
  record->reopenPending = 0;
  DWORD access = (mode & IO_ATTR_READONLY) ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  DWORD creation = (mode & IO_CREATE_NEW) ? CREATE_NEW : CREATE_ALWAYS;
  DWORD attributes = FILE_ATTRIBUTE_NORMAL | (mode & (IO_ATTR_READONLY | IO_ATTR_HIDDEN | IO_ATTR_SYSTEM));
  record->file = CreateFileW(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, creation, attributes, nullptr);
  if (record->file == INVALID_HANDLE_VALUE) return MapLastError(QOR_E_CREATE);
  return 0;
}

int32_t LocalOpen(IOFile* record, const WCHAR* name, DWORD access) {
  static const WCHAR kFilePrefix[] = QOR_WIDE("file://");
  if (_wcsnicmp(name, kFilePrefix, 7) == 0) name += 7;
  if (!NameFitsRecord(name)) return QOR_E_RESOURCE;
  lstrcpyW(record->name, name);
  record->file = OpenExisting(name, access, record->share);
  return record->file == INVALID_HANDLE_VALUE ? OpenFailure() : 0;
}

int32_t LocalDelete(const WCHAR* name) {
  if (!NameFitsRecord(name)) return QOR_E_RESOURCE;
  return DeleteFileW(name) ? 0 : MapLastError(QOR_E_DELETE);
}

int32_t LocalRead(IOFile* record, void* buffer, int32_t count) {
  // A negative count would reach the OS as a transfer of gigabytes.
  if (count < 0) return QOR_E_LIMIT;
  DWORD done = 0;
  if (!ReadFile(record->file, buffer, static_cast<DWORD>(count), &done, nullptr)) return MapLastError(QOR_E_READ);
  return static_cast<int32_t>(done);
}

int32_t LocalWrite(IOFile* record, const void* buffer, int32_t count) {
  if (count < 0) return QOR_E_LIMIT;
  if (record->reopenPending) {
    int32_t r = ReopenForWrite(record);
    if (r != 0) return r;
  }
  if (count == 0) {
    // A write of nothing sets the end of the file here: how a compacted
    // document sheds the bytes of its deleted pages.
    if (!SetEndOfFile(record->file)) return MapLastError(QOR_E_WRITE);
  } else {
    DWORD done = 0;
    if (!WriteFile(record->file, buffer, static_cast<DWORD>(count), &done, nullptr)) {
      return GetLastError() == ERROR_DISK_FULL ? QOR_E_DISK_FULL : MapLastError(QOR_E_WRITE);
    }
    if (done < static_cast<DWORD>(count)) return QOR_E_DISK_FULL;
  }
  record->reopenPending = 0;
  return 0;
}

int32_t LocalSeek(IOFile* record, int32_t offset, int32_t origin) {
  DWORD low = 0;
  if (!MovePointer(record->file, offset, offset < 0 ? -1 : 0, static_cast<DWORD>(origin), &low, nullptr)) {
    return MapLastError(QOR_E_SEEK);
  }
  return static_cast<int32_t>(low);
}

int32_t LocalClose(IOFile* record) {
  if (!CloseHandle(record->file)) return MapLastError(QOR_E_CLOSE);
  return 0;
}
