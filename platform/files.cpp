// File handles over POSIX descriptors, with the Windows rules a driver can
// observe: share modes between the opens of one process, the read-only
// attribute (checked here, since a process running as root could otherwise
// write a file without write bits), and 64-bit file pointers reached through
// a 32-bit interface.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>

#include "platform/internal.h"

namespace {

const DWORD kDataAccess = GENERIC_READ | GENERIC_WRITE;
const DWORD kAllShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
const mode_t kWritableMode = 0666;
const mode_t kReadOnlyMode = 0444;

struct FileRecord {
  int fd;
  DWORD access;  // GENERIC_READ / GENERIC_WRITE bits granted
  DWORD share;   // FILE_SHARE_* bits granted to later opens
  dev_t device;
  ino_t inode;
};

// Every open handle of the process. It validates handles and holds the
// share modes; opens, closes and deletes hold the lock across their check
// and their change so that two threads cannot both pass the same check.
// Never destroyed, so that handles closed during exit still find it.
std::mutex& tableLock = *new std::mutex;
std::unordered_set<FileRecord*>& openFiles = *new std::unordered_set<FileRecord*>;

FileRecord* FindRecord(HANDLE file) {
  FileRecord* record = static_cast<FileRecord*>(file);
  std::lock_guard<std::mutex> guard(tableLock);
  return openFiles.count(record) != 0 ? record : nullptr;
}

// Windows semantics: an open conflicts when it asks for access that an
// existing open does not share, or withholds sharing of access that an
// existing open holds. Opens without data access take no part.
bool ConflictsWithOpenFiles(dev_t device, ino_t inode, DWORD access, DWORD share) {
  if ((access & kDataAccess) == 0) return false;
  for (const FileRecord* other : openFiles) {
    if (other->device != device || other->inode != inode || (other->access & kDataAccess) == 0) continue;
    if ((access & GENERIC_READ) && !(other->share & FILE_SHARE_READ)) return true;
    if ((access & GENERIC_WRITE) && !(other->share & FILE_SHARE_WRITE)) return true;
    if ((other->access & GENERIC_READ) && !(share & FILE_SHARE_READ)) return true;
    if ((other->access & GENERIC_WRITE) && !(share & FILE_SHARE_WRITE)) return true;
  }
  return false;
}

bool OpenWithoutDeleteSharing(dev_t device, ino_t inode) {
  for (const FileRecord* other : openFiles) {
    if (other->device == device && other->inode == inode && (other->access & kDataAccess) != 0 &&
        !(other->share & FILE_SHARE_DELETE)) {
      return true;
    }
  }
  return false;
}

bool OwnerMayWrite(const struct stat& st) { return (st.st_mode & S_IWUSR) != 0; }

HANDLE Fail(DWORD code) {
  SetLastError(code);
  return INVALID_HANDLE_VALUE;
}

// Opens `path` for CreateFileW; `created` tells whether the call made the
// file. CREATE_ALWAYS and OPEN_ALWAYS try to create first and open the
// existing file otherwise; a file that vanishes in between is tried again,
// a bounded number of times (a dangling symbolic link looks like that).
int OpenDescriptor(const std::string& path, DWORD creation, int flags, mode_t mode, bool& created) {
  const bool mayCreate = creation == CREATE_NEW || creation == CREATE_ALWAYS || creation == OPEN_ALWAYS;
  const bool mayOpen = creation != CREATE_NEW;
  created = false;
  for (int attempt = 0; attempt < 16; ++attempt) {
    if (mayCreate) {
      int fd = open(path.c_str(), flags | O_CREAT | O_EXCL, mode);
      if (fd >= 0) {
        created = true;
        return fd;
      }
      if (errno == EINTR) continue;
      if (errno != EEXIST || !mayOpen) return -1;
    }
    int fd = open(path.c_str(), flags);
    if (fd >= 0) return fd;
    if (errno == EINTR) continue;
    if (errno != ENOENT || !mayCreate) return -1;
  }
  return -1;
}

}  // namespace

QORWIN32_API HANDLE WINAPI CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                       DWORD creation, DWORD attributes, HANDLE templateFile) {
  (void)security;
  (void)templateFile;
  if (name == nullptr) return Fail(ERROR_PATH_NOT_FOUND);
  if (creation < CREATE_NEW || creation > TRUNCATE_EXISTING || (share & ~kAllShare) != 0) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if (creation == TRUNCATE_EXISTING && !(access & GENERIC_WRITE)) return Fail(ERROR_INVALID_PARAMETER);
  std::string path;
  if (!qorwin32::Utf16ToUtf8(name, path)) return Fail(ERROR_INVALID_NAME);

  const bool wantRead = (access & GENERIC_READ) != 0;
  const bool wantWrite = (access & GENERIC_WRITE) != 0;
  const bool truncates = creation == CREATE_ALWAYS || creation == TRUNCATE_EXISTING;
  // Overwriting needs a writable descriptor even when the handle may only
  // read; the handle's own access still rules ReadFile and WriteFile.
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  if (wantWrite || truncates) {
    flags |= wantRead || truncates ? O_RDWR : O_WRONLY;
  } else {
    flags |= O_RDONLY;
  }
  const mode_t mode = (attributes & FILE_ATTRIBUTE_READONLY) ? kReadOnlyMode : kWritableMode;

  std::lock_guard<std::mutex> guard(tableLock);
  bool created = false;
  int fd = OpenDescriptor(path, creation, flags, mode, created);
  if (fd < 0) {
    qorwin32::SetLastErrorFromErrnoForPath(errno, path);
    return INVALID_HANDLE_VALUE;
  }

  DWORD failure = NO_ERROR;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    failure = qorwin32::ErrorFromErrno(errno);
  } else if (S_ISDIR(st.st_mode)) {
    failure = ERROR_ACCESS_DENIED;
  } else if (!created && (wantWrite || truncates) && !OwnerMayWrite(st)) {
    failure = ERROR_ACCESS_DENIED;
  } else if (ConflictsWithOpenFiles(st.st_dev, st.st_ino, access, share)) {
    failure = ERROR_SHARING_VIOLATION;
  } else if (!created && truncates && ftruncate(fd, 0) != 0) {
    failure = qorwin32::ErrorFromErrno(errno);
  } else if (!created && creation == CREATE_ALWAYS && (attributes & FILE_ATTRIBUTE_READONLY) &&
             fchmod(fd, st.st_mode & 07777 & ~(S_IWUSR | S_IWGRP | S_IWOTH)) != 0) {
    failure = qorwin32::ErrorFromErrno(errno);
  }
  FileRecord* record = nullptr;
  if (failure == NO_ERROR) {
    record = new (std::nothrow) FileRecord{fd, access & kDataAccess, share, st.st_dev, st.st_ino};
    if (record == nullptr) failure = ERROR_NOT_ENOUGH_MEMORY;
  }
  if (failure == NO_ERROR) {
    try {
      openFiles.insert(record);
    } catch (const std::bad_alloc&) {
      delete record;
      failure = ERROR_NOT_ENOUGH_MEMORY;
    }
  }
  if (failure != NO_ERROR) {
    close(fd);
    if (created) unlink(path.c_str());
    return Fail(failure);
  }

  // Opened without blocking so that a FIFO cannot hang the open; reads and
  // writes are synchronous.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const bool existed = !created && (creation == CREATE_ALWAYS || creation == OPEN_ALWAYS);
  SetLastError(existed ? ERROR_ALREADY_EXISTS : NO_ERROR);
  return record;
}

// The record of a handle about to transfer bytes with `needed` access;
// null, with the last error set, when it may not.
static FileRecord* TransferRecord(HANDLE file, LPOVERLAPPED overlapped, DWORD needed, LPDWORD done) {
  if (done != nullptr) *done = 0;
  FileRecord* record = FindRecord(file);
  if (record == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (overlapped != nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  if (!(record->access & needed)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return record;
}

QORWIN32_API BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD done, LPOVERLAPPED overlapped) {
  FileRecord* record = TransferRecord(file, overlapped, GENERIC_READ, done);
  if (record == nullptr) return FALSE;
  BYTE* out = static_cast<BYTE*>(buffer);
  DWORD total = 0;
  while (total < count) {
    ssize_t got = read(record->fd, out + total, count - total);
    if (got < 0) {
      if (errno == EINTR) continue;
      qorwin32::SetLastErrorFromErrno(errno);
      if (done != nullptr) *done = total;
      return FALSE;
    }
    if (got == 0) break;
    total += static_cast<DWORD>(got);
  }
  if (done != nullptr) *done = total;
  return TRUE;
}

QORWIN32_API BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD done,
                                   LPOVERLAPPED overlapped) {
  FileRecord* record = TransferRecord(file, overlapped, GENERIC_WRITE, done);
  if (record == nullptr) return FALSE;
  const BYTE* in = static_cast<const BYTE*>(buffer);
  DWORD total = 0;
  while (total < count) {
    ssize_t put = write(record->fd, in + total, count - total);
    if (put < 0) {
      if (errno == EINTR) continue;
      qorwin32::SetLastErrorFromErrno(errno);
      if (done != nullptr) *done = total;
      return FALSE;
    }
    // A write that takes nothing would loop for ever; it means no room.
    if (put == 0) {
      SetLastError(ERROR_DISK_FULL);
      if (done != nullptr) *done = total;
      return FALSE;
    }
    total += static_cast<DWORD>(put);
  }
  if (done != nullptr) *done = total;
  return TRUE;
}

QORWIN32_API DWORD WINAPI SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method) {
  FileRecord* record = FindRecord(file);
  if (record == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_SET_FILE_POINTER;
  }
  // Without a high part the distance is a signed 32-bit value; with one it
  // is the 64-bit value of both parts, the low part unsigned.
  int64_t move = distanceHigh == nullptr
                     ? static_cast<int64_t>(distance)
                     : static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                                            static_cast<uint32_t>(distance));
  int64_t base = 0;
  if (method == FILE_CURRENT || method == FILE_END) {
    struct stat st;
    off_t here = 0;
    if (method == FILE_CURRENT) {
      here = lseek(record->fd, 0, SEEK_CUR);
    } else if (fstat(record->fd, &st) == 0) {
      here = st.st_size;
    } else {
      here = -1;
    }
    if (here < 0) {
      qorwin32::SetLastErrorFromErrno(errno);
      return INVALID_SET_FILE_POINTER;
    }
    base = here;
  } else if (method != FILE_BEGIN) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  if ((move > 0 && base > INT64_MAX - move)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  const int64_t target = base + move;
  if (target < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return INVALID_SET_FILE_POINTER;
  }
  // A caller that cannot receive the high part cannot be given a position
  // beyond 32 bits.
  if (distanceHigh == nullptr && target > static_cast<int64_t>(UINT32_MAX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  if (lseek(record->fd, static_cast<off_t>(target), SEEK_SET) < 0) {
    qorwin32::SetLastErrorFromErrno(errno);
    return INVALID_SET_FILE_POINTER;
  }
  if (distanceHigh != nullptr) *distanceHigh = static_cast<LONG>(static_cast<uint64_t>(target) >> 32);
  // Lets a caller tell a low part of 0xFFFFFFFF from a failure.
  SetLastError(NO_ERROR);
  return static_cast<DWORD>(target);
}

QORWIN32_API BOOL WINAPI SetEndOfFile(HANDLE file) {
  FileRecord* record = FindRecord(file);
  if (record == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!(record->access & GENERIC_WRITE)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  off_t here = lseek(record->fd, 0, SEEK_CUR);
  if (here < 0 || ftruncate(record->fd, here) != 0) {
    qorwin32::SetLastErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}

QORWIN32_API BOOL WINAPI CloseHandle(HANDLE object) {
  FileRecord* record = static_cast<FileRecord*>(object);
  {
    std::lock_guard<std::mutex> guard(tableLock);
    if (openFiles.erase(record) == 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
  }
  // The handle is gone whatever close reports, as on Windows.
  int result = close(record->fd);
  int error = errno;
  delete record;
  if (result != 0 && error != EINTR) {
    qorwin32::SetLastErrorFromErrno(error);
    return FALSE;
  }
  return TRUE;
}

// The file system's form of a 16-bit name; false, with the last error set,
// when there is none.
static bool NativePath(LPCWSTR name, std::string& path) {
  if (name == nullptr) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  if (!qorwin32::Utf16ToUtf8(name, path)) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  return true;
}

QORWIN32_API BOOL WINAPI DeleteFileW(LPCWSTR name) {
  std::string path;
  if (!NativePath(name, path)) return FALSE;
  std::lock_guard<std::mutex> guard(tableLock);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    qorwin32::SetLastErrorFromErrnoForPath(errno, path);
    return FALSE;
  }
  // A symbolic link is deleted itself, whatever it points to. Sharing is
  // checked before the attribute, as Windows meets it when it opens the
  // file for deletion.
  if (!S_ISLNK(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    if (OpenWithoutDeleteSharing(st.st_dev, st.st_ino)) {
      SetLastError(ERROR_SHARING_VIOLATION);
      return FALSE;
    }
    if (!OwnerMayWrite(st)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
  }
  if (unlink(path.c_str()) != 0) {
    qorwin32::SetLastErrorFromErrnoForPath(errno, path);
    return FALSE;
  }
  return TRUE;
}

QORWIN32_API DWORD WINAPI GetFileAttributesW(LPCWSTR name) {
  std::string path;
  if (!NativePath(name, path)) return INVALID_FILE_ATTRIBUTES;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    qorwin32::SetLastErrorFromErrnoForPath(errno, path);
    return INVALID_FILE_ATTRIBUTES;
  }
  if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  return OwnerMayWrite(st) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
}
