// URL streams: "http:", "https:" and "ftp:" names, alone or relative to a
// base location, read through the internet library loaded as "WININET".
// Every resource is first brought into the library's cache and then read
// from there through a cache-only session, so that it can be positioned like
// a file. "ftp:" streams cannot be positioned by the library; their seeks
// are emulated by reading.
#include <algorithm>
#include <atomic>

#include "driver/pcx_errors.h"
#include "io/backends.h"

namespace {

typedef void* HINTERNET;

// The internet library's functions, declared from their documented forms.
typedef BOOL(WINAPI* CombineUrlFn)(LPCWSTR base, LPCWSTR relative, LPWSTR out, LPDWORD length, DWORD flags);
typedef HINTERNET(WINAPI* OpenSessionFn)(LPCWSTR agent, DWORD accessType, LPCWSTR proxy, LPCWSTR proxyBypass,
                                         DWORD flags);
typedef HINTERNET(WINAPI* OpenUrlFn)(HINTERNET session, LPCWSTR url, LPCWSTR headers, DWORD headersLength, DWORD flags,
                                     UINT_PTR context);
typedef BOOL(WINAPI* ReadFileFn)(HINTERNET url, LPVOID buffer, DWORD count, LPDWORD read);
typedef DWORD(WINAPI* SetFilePointerFn)(HINTERNET url, LONG distance, PLONG high, DWORD method, UINT_PTR context);
typedef BOOL(WINAPI* CloseHandleFn)(HINTERNET handle);

constexpr DWORD kOpenTypePreconfig = 0;
constexpr DWORD kFlagOffline = 0x01000000;
constexpr UINT kNoOpenFileErrorBox = 0x8000;
constexpr int kCombinedChars = 1024;
constexpr DWORD kDownloadChunk = 32000;
constexpr int32_t kSeekChunk = 8192;

const WCHAR kAgent[] = QOR_WIDE("QorFile");
const WCHAR kHttp[] = QOR_WIDE("http:");
const WCHAR kHttps[] = QOR_WIDE("https:");
const WCHAR kFtp[] = QOR_WIDE("ftp:");

// Set by the first open whose load of the library fails; from then on URLs
// are local paths for the life of the process.
std::atomic<bool> gLibraryUnavailable{false};

// Stands in the url field of a stream whose restart failed: the record stays
// a URL stream (so that reads and seeks fail and close frees it) without a
// handle to read or close.
char gLostUrl;
void* const kLostUrl = &gLostUrl;

bool HasPrefix(const WCHAR* text, const WCHAR* prefix, size_t length) { return _wcsnicmp(text, prefix, length) == 0; }

bool IsFtp(const WCHAR* text) { return HasPrefix(text, kFtp, 4); }

bool IsUrl(const WCHAR* text) { return HasPrefix(text, kHttp, 5) || HasPrefix(text, kHttps, 6) || IsFtp(text); }

template <typename Function>
Function Find(HMODULE library, const char* name) {
  return ProcAs<Function>(GetProcAddress(library, name));
}

bool HasUrlHandle(const IOFile* record) { return record->url != nullptr && record->url != kLostUrl; }

HINTERNET OpenUrl(OpenUrlFn open, HINTERNET session, const WCHAR* url) { return open(session, url, nullptr, 0, 0, 0); }

HMODULE LoadLibraryQuietly() {
  UINT previous = SetErrorMode(kNoOpenFileErrorBox);
  HMODULE library = LoadLibraryW(QOR_WIDE("WININET"));
  SetErrorMode(previous);
  return library;
}

// Combines base and name into `out`; an empty result when the library
// cannot do it, so that the name is taken as a local path.
void Combine(HMODULE library, const WCHAR* base, const WCHAR* name, WCHAR* out) {
  out[0] = 0;
  CombineUrlFn combine = Find<CombineUrlFn>(library, "InternetCombineUrlW");
  if (combine == nullptr) return;
  DWORD length = kCombinedChars - 1;
  if (!combine(base, name, out, &length, 0)) out[0] = 0;
}

// Brings `url` into the cache: reading it through an online session stores
// it there; the data itself is not needed.
int32_t Download(HMODULE library, ReadFileFn read, const WCHAR* url) {
  OpenSessionFn openSession = Find<OpenSessionFn>(library, "InternetOpenW");
  OpenUrlFn open = Find<OpenUrlFn>(library, "InternetOpenUrlW");
  CloseHandleFn close = Find<CloseHandleFn>(library, "InternetCloseHandle");
  if (openSession == nullptr || open == nullptr || close == nullptr || read == nullptr) return QOR_E_OPEN;
  void* scratch = LocalAlloc(LMEM_FIXED, kDownloadChunk);
  if (scratch == nullptr) return QOR_E_NO_MEMORY;
  int32_t r = QOR_E_OPEN;
  if (HINTERNET session = openSession(kAgent, kOpenTypePreconfig, nullptr, nullptr, 0)) {
    if (HINTERNET handle = OpenUrl(open, session, url)) {
      DWORD done = 0;
      while (read(handle, scratch, kDownloadChunk, &done) && done != 0) {
      }
      close(handle);
      r = 0;
    }
    close(session);
  }
  LocalFree(scratch);
  return r;
}

// The url handle for the combined URL through the record's cache-only
// session, fetching the resource first when the cache lacks it. 1 with the
// handle in the record, 0 when the name should be tried as a local path, or
// a code that fails the open.
int32_t OpenThroughCache(IOFile* record, const WCHAR* url) {
  HMODULE library = record->wininet;
  OpenSessionFn openSession = Find<OpenSessionFn>(library, "InternetOpenW");
  OpenUrlFn open = Find<OpenUrlFn>(library, "InternetOpenUrlW");
  if (openSession == nullptr || open == nullptr) return 0;
  record->readFunction = reinterpret_cast<void*>(Find<ReadFileFn>(library, "InternetReadFile"));
  record->setPointerFunction = reinterpret_cast<void*>(Find<SetFilePointerFn>(library, "InternetSetFilePointer"));
  record->session = openSession(kAgent, kOpenTypePreconfig, nullptr, nullptr, kFlagOffline);
  if (record->session == nullptr) return 0;
  HINTERNET handle = OpenUrl(open, record->session, url);
  if (handle == nullptr) {
    int32_t r = Download(library, reinterpret_cast<ReadFileFn>(record->readFunction), url);
    if (r < 0) return r == QOR_E_OPEN ? 0 : r;
    handle = OpenUrl(open, record->session, url);
    if (handle == nullptr) return 0;
  }
  record->url = handle;
  return 1;
}

// Starts the stream again at its beginning through the record's session.
int32_t ReopenUrl(IOFile* record) {
  CloseHandleFn close = Find<CloseHandleFn>(record->wininet, "InternetCloseHandle");
  OpenUrlFn open = Find<OpenUrlFn>(record->wininet, "InternetOpenUrlW");
  if (close == nullptr || open == nullptr || record->url == nullptr) return 0;
  if (HasUrlHandle(record)) close(record->url);
  HINTERNET handle = OpenUrl(open, record->session, record->name);
  record->url = handle != nullptr ? handle : kLostUrl;
  record->position = 0;
  return 0;
}

// Reads and discards until the stream has delivered `target` bytes in all,
// or a read delivers nothing.
void SkipTo(IOFile* record, int32_t target, uint8_t* scratch) {
  while (record->position < target) {
    int32_t want = std::min(target - record->position, kSeekChunk);
    if (UrlRead(record, scratch, want) <= 0) break;
  }
}

int32_t Clamp(int64_t value) { return static_cast<int32_t>(std::min<int64_t>(value, INT32_MAX)); }

// An absolute seek on a sequential stream: forward by reading, backward by
// restarting and reading forward again.
int32_t SeekTo(IOFile* record, int64_t target, uint8_t* scratch) {
  if (target < 0) return QOR_E_FAILED;
  if (target == record->position) return record->position;
  if (target < record->position) {
    ReopenUrl(record);
    record->position = 0;
    if (target == 0) return 0;
  }
  SkipTo(record, Clamp(target), scratch);
  return record->position;
}

// A seek from the end of a sequential stream whose size is not known yet:
// read to the end and keep the size learned.
int32_t SeekFromUnknownEnd(IOFile* record, int32_t offset, uint8_t* scratch) {
  int32_t n = kSeekChunk;
  while (n == kSeekChunk) n = UrlRead(record, scratch, kSeekChunk);
  // A failed read leaves the size unknown rather than wrong.
  if (n >= 0) record->size = record->position;
  if (offset >= 0) return record->position;
  return SeekTo(record, int64_t{record->position} + offset, scratch);
}

int32_t SeekSequential(IOFile* record, int32_t offset, int32_t origin) {
  uint8_t* scratch = static_cast<uint8_t*>(LocalAlloc(LMEM_FIXED, kSeekChunk));
  if (scratch == nullptr) return QOR_E_FAILED;
  int32_t r = 0;
  if (origin == IO_SEEK_CUR) {
    r = SeekTo(record, int64_t{record->position} + offset, scratch);
  } else if (origin == IO_SEEK_END && record->size == 0) {
    r = SeekFromUnknownEnd(record, offset, scratch);
  } else if (origin == IO_SEEK_END) {
    r = SeekTo(record, int64_t{record->size} + offset, scratch);
  } else {
    r = SeekTo(record, offset, scratch);
  }
  LocalFree(scratch);
  return r;
}

}  // namespace

int32_t UrlOpen(IOFile* record, const WCHAR* name, const WCHAR* base) {
  if (base == nullptr) base = QOR_WIDE("");
  if (!gLibraryUnavailable && (base[0] != 0 || IsUrl(name))) {
    record->wininet = LoadLibraryQuietly();
    if (record->wininet == nullptr) gLibraryUnavailable = true;
    if (record->wininet != nullptr) record->release = UrlRelease;
  }
  if (record->wininet == nullptr) return 0;
  WCHAR combined[kCombinedChars];
  Combine(record->wininet, base, name, combined);
  if (!IsUrl(combined)) return 0;
  // The record keeps the URL it reopens; a shortened one would name another
  // resource.
  if (!NameFitsRecord(combined)) return QOR_E_RESOURCE;
  int32_t r = OpenThroughCache(record, combined);
  if (r <= 0) return r;
  if (IsFtp(combined)) {
    record->sequential = 1;
    record->position = 0;
    record->size = 0;
  }
  lstrcpyW(record->name, combined);
  return 1;
}

int32_t UrlRead(IOFile* record, void* buffer, int32_t count) {
  ReadFileFn read = reinterpret_cast<ReadFileFn>(record->readFunction);
  if (read == nullptr || !HasUrlHandle(record) || count < 0) return QOR_E_FAILED;
  DWORD done = 0;
  if (!read(record->url, buffer, static_cast<DWORD>(count), &done)) return QOR_E_FAILED;
  int32_t n = static_cast<int32_t>(std::min<DWORD>(done, static_cast<DWORD>(count)));
  if (record->sequential) record->position = Clamp(int64_t{record->position} + n);
  return n;
}

int32_t UrlSeek(IOFile* record, int32_t offset, int32_t origin) {
  if (record->sequential) return SeekSequential(record, offset, origin);
  SetFilePointerFn setPointer = reinterpret_cast<SetFilePointerFn>(record->setPointerFunction);
  if (setPointer == nullptr || !HasUrlHandle(record)) return QOR_E_FAILED;
  DWORD method = origin == IO_SEEK_CUR ? FILE_CURRENT : origin == IO_SEEK_END ? FILE_END : FILE_BEGIN;
  return static_cast<int32_t>(setPointer(record->url, offset, nullptr, method, 0));
}

void UrlRelease(IOFile* record) {
  if (record->wininet == nullptr) return;
  if (record->session != nullptr) {
    if (CloseHandleFn close = Find<CloseHandleFn>(record->wininet, "InternetCloseHandle")) {
      if (HasUrlHandle(record)) close(record->url);
      close(record->session);
    }
  }
  FreeLibrary(record->wininet);
  record->url = nullptr;
  record->session = nullptr;
  record->wininet = nullptr;
}
