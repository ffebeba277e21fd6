// Small wrappers over the Win32 file calls for the layer's tests.
#pragma once

#include <string>

#include "platform/win32.h"

// Opens, fills and reads back files for the tests through plain handles. A caller owns the handle
// an open gives it and must close it, while the helpers that take a name and return text or
// success close their own. Failure comes back as INVALID_HANDLE_VALUE, false or a marker text.
inline HANDLE OpenFile(const WideString& name, DWORD access, DWORD share, DWORD creation,
                       DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
  return CreateFileW(name.c_str(), access, share, nullptr, creation, attributes, nullptr);
}

inline bool WriteText(HANDLE file, const std::string& text) {
  DWORD done = 0;
  // A short write counts as failure: five bytes asked for and three done give false.
  return WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &done, nullptr) && done == text.size();
}

// Writes a whole file and closes it.
inline bool MakeFile(const WideString& name, const std::string& text,
                     DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
  HANDLE file = OpenFile(name, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS, attributes);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool written = WriteText(file, text);
  // CloseHandle stands first so that a failed write still releases the handle.
  return CloseHandle(file) && written;
}

// The file's contents from its start; leaves the position at the end.
inline std::string ReadAll(HANDLE file) {
  std::string text;
  if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) != 0) return "<seek failed>";
  char buffer[256];
  DWORD done = 0;
  while (ReadFile(file, buffer, sizeof buffer, &done, nullptr) && done > 0) text.append(buffer, done);
  return text;
}

// Shares reading and writing, so a handle still open elsewhere need not block it.
inline std::string FileText(const WideString& name) {
  HANDLE file = OpenFile(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  if (file == INVALID_HANDLE_VALUE) return "<missing>";
  std::string text = ReadAll(file);
  CloseHandle(file);
  return text;
}

inline DWORD CurrentPosition(HANDLE file) { return SetFilePointer(file, 0, nullptr, FILE_CURRENT); }
