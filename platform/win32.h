// The Win32 services this project calls, under their Win32 names.
//
// On Windows this is <windows.h> itself. Elsewhere it declares a small layer
// of our own (built as the shared library qorwin32) that gives the same
// names, types and documented behaviour over POSIX: 32-bit DWORD and LONG,
// a 16-bit WCHAR with UTF-16 strings, GetLastError values, CreateFileW share
// and attribute handling, SetFilePointer's 64-bit distance, the ANSI code
// page as UTF-8, and LoadLibraryW over the dynamic loader.
//
// Code outside platform/ includes this header and never tests _WIN32.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#if defined(_WIN32)

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <wchar.h>

// A wide string literal in the platform's WCHAR.
#define QOR_WIDE(s) L##s

#else  // POSIX

#define QOR_WIDE(s) u##s

#if defined(QORWIN32_BUILD)
#define QORWIN32_API extern "C" __attribute__((visibility("default")))
#else
#define QORWIN32_API extern "C"
#endif

#define WINAPI
#define CALLBACK

typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int32_t BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef unsigned int UINT;
typedef char16_t WCHAR;
typedef char CHAR;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef void* HANDLE;
typedef HANDLE HLOCAL;
typedef HANDLE HGLOBAL;
typedef HANDLE HWND;
typedef struct QorModule* HMODULE;
typedef HMODULE HINSTANCE;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef DWORD* LPDWORD;
typedef LONG* PLONG;
typedef BOOL* LPBOOL;
typedef size_t SIZE_T;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef INT_PTR (*FARPROC)();
typedef struct _SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;
typedef struct _OVERLAPPED* LPOVERLAPPED;

#define TRUE 1
#define FALSE 0

#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#define INVALID_SET_FILE_POINTER ((DWORD)-1)

// CreateFileW
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5
#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_SYSTEM 0x00000004u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u

// SetFilePointer
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2

// GetLastError values
#define NO_ERROR 0
#define ERROR_SUCCESS 0
#define ERROR_INVALID_FUNCTION 1
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_PATH_NOT_FOUND 3
#define ERROR_TOO_MANY_OPEN_FILES 4
#define ERROR_ACCESS_DENIED 5
#define ERROR_INVALID_HANDLE 6
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_INVALID_ACCESS 12
#define ERROR_OUTOFMEMORY 14
#define ERROR_CURRENT_DIRECTORY 16
#define ERROR_NOT_SAME_DEVICE 17
#define ERROR_NO_MORE_FILES 18
#define ERROR_WRITE_PROTECT 19
#define ERROR_NOT_DOS_DISK 26
#define ERROR_WRITE_FAULT 29
#define ERROR_READ_FAULT 30
#define ERROR_GEN_FAILURE 31
#define ERROR_SHARING_VIOLATION 32
#define ERROR_LOCK_VIOLATION 33
#define ERROR_SHARING_BUFFER_EXCEEDED 36
#define ERROR_HANDLE_EOF 38
#define ERROR_NOT_SUPPORTED 50
#define ERROR_FILE_EXISTS 80
#define ERROR_INVALID_PARAMETER 87
#define ERROR_BROKEN_PIPE 109
#define ERROR_DISK_FULL 112
#define ERROR_CALL_NOT_IMPLEMENTED 120
#define ERROR_INSUFFICIENT_BUFFER 122
#define ERROR_INVALID_NAME 123
#define ERROR_MOD_NOT_FOUND 126
#define ERROR_PROC_NOT_FOUND 127
#define ERROR_NEGATIVE_SEEK 131
#define ERROR_SEEK_ON_DEVICE 132
#define ERROR_DIR_NOT_EMPTY 145
#define ERROR_DISCARDED 157
#define ERROR_NOT_LOCKED 158
#define ERROR_BAD_EXE_FORMAT 193
#define ERROR_ALREADY_EXISTS 183
#define ERROR_FILENAME_EXCED_RANGE 206
#define ERROR_MORE_DATA 234
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813
#define ERROR_NO_UNICODE_TRANSLATION 1113
#define ERROR_INVALID_FLAGS 1004
#define ERROR_CANT_RESOLVE_FILENAME 1921

// Memory
#define LMEM_FIXED 0x0000u
#define LMEM_MOVEABLE 0x0002u
#define LMEM_ZEROINIT 0x0040u
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u
#define GMEM_SHARE 0x2000u
#define GMEM_DDESHARE 0x2000u
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)

// Code pages
#define CP_ACP 0
#define CP_UTF8 65001
#define MB_ERR_INVALID_CHARS 0x00000008u
#define WC_ERR_INVALID_CHARS 0x00000080u

// SetErrorMode
#define SEM_FAILCRITICALERRORS 0x0001u
#define SEM_NOGPFAULTERRORBOX 0x0002u
#define SEM_NOOPENFILEERRORBOX 0x8000u

// MessageBoxA
#define MB_OK 0x00000000u
#define MB_ICONEXCLAMATION 0x00000030u
#define IDOK 1

// kernel32: errors
QORWIN32_API DWORD WINAPI GetLastError(void);
QORWIN32_API void WINAPI SetLastError(DWORD code);

// kernel32: files
QORWIN32_API HANDLE WINAPI CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                       DWORD creation, DWORD attributes, HANDLE templateFile);
QORWIN32_API BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD done, LPOVERLAPPED overlapped);
QORWIN32_API BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD done, LPOVERLAPPED overlapped);
QORWIN32_API DWORD WINAPI SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method);
QORWIN32_API BOOL WINAPI SetEndOfFile(HANDLE file);
QORWIN32_API BOOL WINAPI CloseHandle(HANDLE object);
QORWIN32_API BOOL WINAPI DeleteFileW(LPCWSTR name);
QORWIN32_API DWORD WINAPI GetFileAttributesW(LPCWSTR name);
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)

// kernel32: memory
QORWIN32_API HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T bytes);
QORWIN32_API HLOCAL WINAPI LocalFree(HLOCAL memory);
QORWIN32_API HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes);
QORWIN32_API LPVOID WINAPI GlobalLock(HGLOBAL memory);
QORWIN32_API BOOL WINAPI GlobalUnlock(HGLOBAL memory);
QORWIN32_API HGLOBAL WINAPI GlobalHandle(LPCVOID pointer);
QORWIN32_API HGLOBAL WINAPI GlobalFree(HGLOBAL memory);

// kernel32: strings
QORWIN32_API int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int textLength, LPWSTR out,
                                            int outLength);
QORWIN32_API int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR text, int textLength, LPSTR out,
                                            int outLength, LPCSTR defaultChar, LPBOOL usedDefault);
QORWIN32_API int WINAPI lstrlenA(LPCSTR text);
QORWIN32_API int WINAPI lstrlenW(LPCWSTR text);
QORWIN32_API LPWSTR WINAPI lstrcpyW(LPWSTR out, LPCWSTR text);

// kernel32: modules
// A module name becomes a shared-object file name by one rule: a name that
// holds a '/' is a path and is used as it is; otherwise a trailing ".dll" (in
// any letter case) is dropped, the rest lower-cased, and "lib" put before and
// ".so" after it ("qortiffn.dll" -> "libqortiffn.so", "WININET" ->
// "libwininet.so"). LoadLibrary looks for that file in the directory of the
// qorwin32 library first, then along the dynamic loader's search path.
QORWIN32_API HMODULE WINAPI GetModuleHandleA(LPCSTR name);
QORWIN32_API DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR out, DWORD size);
QORWIN32_API HMODULE WINAPI LoadLibraryW(LPCWSTR name);
QORWIN32_API HMODULE WINAPI LoadLibraryA(LPCSTR name);
QORWIN32_API FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name);
QORWIN32_API BOOL WINAPI FreeLibrary(HMODULE module);
QORWIN32_API UINT WINAPI SetErrorMode(UINT mode);

// The C runtime's wide-string prefix comparisons, over 16-bit characters.
QORWIN32_API int _wcsnicmp(const WCHAR* a, const WCHAR* b, size_t count);
inline int wcsncmp(const WCHAR* a, const WCHAR* b, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    if (a[i] == 0) break;
  }
  return 0;
}

// user32: message boxes. With no desktop to show them on, the layer writes
// the caption and the text to standard error and returns IDOK.
QORWIN32_API int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

// Not a Win32 name: this layer's own hook. A host (or a test) that shows
// message boxes its own way installs a handler, which then receives every
// MessageBoxA call and gives its result; null restores standard error.
// Returns the handler installed before.
typedef int (*QorMessageBoxHandler)(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
QORWIN32_API QorMessageBoxHandler QorSetMessageBoxHandler(QorMessageBoxHandler handler);

// version: file version information. A shared object carries its version
// resource as Windows would (see platform/resources.h); VerQueryValueA hands
// out its texts in the ANSI code page.
typedef struct tagVS_FIXEDFILEINFO {
  DWORD dwSignature;  // 0xFEEF04BD
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
} VS_FIXEDFILEINFO;
QORWIN32_API DWORD WINAPI GetFileVersionInfoSizeA(LPCSTR name, LPDWORD handle);
QORWIN32_API BOOL WINAPI GetFileVersionInfoA(LPCSTR name, DWORD handle, DWORD size, LPVOID data);
QORWIN32_API BOOL WINAPI VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* value, UINT* length);

#endif  // POSIX

// The wide string object that carries file names inside the project.
typedef std::basic_string<WCHAR> WideString;

// GetProcAddress's result as the function type it really has.
template <typename Function>
inline Function ProcAs(FARPROC proc) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)(void)>(proc));
}
