// The thread's last error and the translation of POSIX errno values into
// Win32 error codes.
#include <sys/stat.h>

#include <cerrno>

#include "platform/internal.h"

namespace {

thread_local DWORD lastError = NO_ERROR;

struct ErrnoMapping {
  int error;
  DWORD code;
};

// One row per errno value the layer can meet; anything else is a general
// failure. EEXIST only arises where the caller asked for a new file.
const ErrnoMapping kErrnoTable[] = {
    {0, NO_ERROR},
    {ENOENT, ERROR_FILE_NOT_FOUND},
    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {ENXIO, ERROR_FILE_NOT_FOUND},
    {ENODEV, ERROR_FILE_NOT_FOUND},
    {ELOOP, ERROR_CANT_RESOLVE_FILENAME},
    {EACCES, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED},
    {EROFS, ERROR_ACCESS_DENIED},
    {EISDIR, ERROR_ACCESS_DENIED},
    {ETXTBSY, ERROR_SHARING_VIOLATION},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
    {EBADF, ERROR_INVALID_HANDLE},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {EEXIST, ERROR_FILE_EXISTS},
    {ENOSPC, ERROR_DISK_FULL},
    {EDQUOT, ERROR_DISK_FULL},
    {EFBIG, ERROR_DISK_FULL},
    {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
    {EINVAL, ERROR_INVALID_PARAMETER},
    {EOVERFLOW, ERROR_INVALID_PARAMETER},
    {ESPIPE, ERROR_SEEK_ON_DEVICE},
    {EPIPE, ERROR_BROKEN_PIPE},
    {EXDEV, ERROR_NOT_SAME_DEVICE},
    {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
    {ENOSYS, ERROR_NOT_SUPPORTED},
    {EOPNOTSUPP, ERROR_NOT_SUPPORTED},
    {EIO, ERROR_GEN_FAILURE},
};

// The directory part of a path, "." for a bare file name.
std::string ParentOf(const std::string& path) {
  std::string::size_type end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;  // "dir/" names dir itself
  std::string::size_type slash = path.rfind('/', end - 1);
  if (slash == std::string::npos) return ".";
  while (slash > 0 && path[slash - 1] == '/') --slash;
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

namespace qorwin32 {

DWORD ErrorFromErrno(int error) {
  for (const ErrnoMapping& row : kErrnoTable) {
    if (row.error == error) return row.code;
  }
  return ERROR_GEN_FAILURE;
}

void SetLastErrorFromErrno(int error) { lastError = ErrorFromErrno(error); }

void SetLastErrorFromErrnoForPath(int error, const std::string& path) {
  DWORD code = ErrorFromErrno(error);
  if (error == ENOENT) {
    struct stat st;
    if (path.empty() || stat(ParentOf(path).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      code = ERROR_PATH_NOT_FOUND;
    }
  }
  lastError = code;
}

}  // namespace qorwin32

QORWIN32_API DWORD WINAPI GetLastError(void) { return lastError; }

QORWIN32_API void WINAPI SetLastError(DWORD code) { lastError = code; }
