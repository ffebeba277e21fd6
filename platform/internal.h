// Helpers shared by the files of the POSIX Win32 layer. Not part of its
// interface: nothing outside platform/ includes this.
#pragma once

#include <string>

#include "platform/win32.h"

namespace qorwin32 {

// The Win32 error code for a POSIX errno value.
DWORD ErrorFromErrno(int error);

// Records errno value `error` as the thread's last error.
void SetLastErrorFromErrno(int error);

// As SetLastErrorFromErrno, for a call that failed on `path`: a missing
// file is told from a missing directory on the way to it, as Windows does.
void SetLastErrorFromErrnoForPath(int error, const std::string& path);

// UTF-16 to UTF-8 for file and module names: a lone U+DC80 to U+DCFF is the
// byte 0x80 to 0xFF it stands for (a name that is not UTF-8), any other
// unpaired surrogate makes it fail.
bool Utf16ToUtf8(LPCWSTR text, std::string& out);

}  // namespace qorwin32
