/*
 * Wraps the WININET library, loaded for the life of the object, with each function looked up at
 * the call that needs it. InputDocument::Open resolves the name first, then either drops the
 * cached copy or revalidates it, lets the driver open the document, and asks LastFailure only if
 * that open failed. A missing library or function shows as an empty result, except in DropCached,
 * which fails because the user asked for a fresh copy.
 */
#include "host/core/internet_library.h"

#include <cerrno>
#include <cstring>

#include "host/wininet/wininet_api.h"

namespace {

// No message box for a library that cannot be loaded.
constexpr UINT kNoOpenFileErrorBox = 0x8000;
// The driver combines into a buffer of this many characters.
constexpr DWORD kCombinedChars = 1024;
// The driver's agent string and session flags.
const WCHAR kAgent[] = {'Q', 'o', 'r', 'F', 'i', 'l', 'e', 0};
constexpr DWORD kPreconfigured = 0;

// Gives null for a library that did not load as well as for a missing function, so callers test
// only the pointer.
template <typename Function>
Function Find(HMODULE module, const char* name) {
  return module != nullptr ? ProcAs<Function>(GetProcAddress(module, name)) : nullptr;
}

// Only `text` is folded, and only A to Z, so `prefix` must be lower case: "HTTP:" matches "http:",
// while "http" ends too early and does not.
bool StartsWithNoCase(const WideString& text, const char* prefix) {
  for (size_t i = 0; prefix[i] != '\0'; ++i) {
    if (i >= text.size()) return false;
    WCHAR c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<WCHAR>(c - 'A' + 'a');
    if (c != static_cast<WCHAR>(prefix[i])) return false;
  }
  return true;
}

}  // namespace

bool IsUrlWide(const WideString& name) {
  return StartsWithNoCase(name, "http:") || StartsWithNoCase(name, "https:") || StartsWithNoCase(name, "ftp:");
}

InternetLibrary::InternetLibrary() {
  UINT previous = SetErrorMode(kNoOpenFileErrorBox);
  module_ = LoadLibraryW(QOR_WIDE("WININET"));
  SetErrorMode(previous);
}

InternetLibrary::~InternetLibrary() {
  if (module_ != nullptr) FreeLibrary(module_);
}

WideString InternetLibrary::Resolve(const WideString& base, const WideString& name) const {
  auto combine = Find<decltype(&InternetCombineUrlW)>(module_, "InternetCombineUrlW");
  if (combine == nullptr) return WideString();
  WCHAR out[kCombinedChars];
  DWORD length = kCombinedChars - 1;
  if (!combine(base.c_str(), name.c_str(), out, &length, 0)) return WideString();
  // On success the library has set `length` to the characters written, without the terminator. A
  // result that does not fit the buffer fails above and comes back empty.
  return WideString(out, length);
}

Status InternetLibrary::DropCached(const WideString& url) const {
  auto drop = Find<decltype(&DeleteUrlCacheEntryW)>(module_, "DeleteUrlCacheEntryW");
  if (drop == nullptr) return Status::Message("the internet library cannot drop a cached copy");
  if (drop(url.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND) return Status::Ok();
  const DWORD error = GetLastError();
  const char* words = error == ERROR_ACCESS_DENIED ? std::strerror(EACCES) : nullptr;
  return Status::Message("the cached copy could not be dropped" +
                         (words ? ": " + std::string(words) : " (error " + std::to_string(error) + ")"));
}

std::string InternetLibrary::Revalidate(const WideString& url) const {
  auto openSession = Find<decltype(&InternetOpenW)>(module_, "InternetOpenW");
  auto openUrl = Find<decltype(&InternetOpenUrlW)>(module_, "InternetOpenUrlW");
  auto closeHandle = Find<decltype(&InternetCloseHandle)>(module_, "InternetCloseHandle");
  if (openSession == nullptr || openUrl == nullptr || closeHandle == nullptr) return std::string();
  // Whether there is a copy to check, without going to the network.
  HINTERNET offline = openSession(kAgent, kPreconfigured, nullptr, nullptr, INTERNET_FLAG_OFFLINE);
  if (offline == nullptr) return std::string();
  HINTERNET cached = openUrl(offline, url.c_str(), nullptr, 0, 0, 0);
  closeHandle(offline);
  // An offline session can open only what is cached, so null means there is no copy to check.
  if (cached == nullptr) return std::string();
  HINTERNET online = openSession(kAgent, kPreconfigured, nullptr, nullptr, 0);
  if (online == nullptr) return "the internet library cannot open a session";
  HINTERNET current = openUrl(online, url.c_str(), nullptr, 0, INTERNET_FLAG_RESYNCHRONIZE, 0);
  std::string why;
  if (current == nullptr) {
    // Read before the session is closed, as closing it could replace the error being told.
    why = LastFailure();
    if (why.empty()) why = "error " + std::to_string(GetLastError());
  }
  closeHandle(online);
  return why;
}

std::string InternetLibrary::LastFailure() const {
  auto info = Find<decltype(&InternetGetLastResponseInfoW)>(module_, "InternetGetLastResponseInfoW");
  if (info == nullptr) return std::string();
  DWORD error = 0;
  WCHAR words[512];
  DWORD length = sizeof words / sizeof words[0];
  // An error of 0 means the library has nothing to tell, even though the call succeeded.
  if (!info(&error, words, &length) || error == 0) return std::string();
  // The library's words are ASCII.
  std::string out;
  for (DWORD i = 0; i < length; ++i) out += words[i] < 0x80 ? static_cast<char>(words[i]) : '?';
  return out;
}
