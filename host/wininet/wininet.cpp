// The exported operations and the handles they hand out.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "host/wininet/url_cache.h"
#include "host/wininet/url_combine.h"
#include "host/wininet/url_fetch.h"
#include "host/wininet/wininet_api.h"

namespace qorinet {
namespace {

enum class Kind { kSession, kUrl };

struct Handle {
  explicit Handle(Kind k) : kind(k) {}
  virtual ~Handle() = default;
  const Kind kind;
};

struct Session : Handle {
  Session() : Handle(Kind::kSession) {}
  bool offline = false;
  bool hasAgent = false;
  std::string agent;
  Route route;
  std::string cacheDir;
  TransferSettings settings;
  std::vector<uintptr_t> children;  // guarded by the registry's lock
};

struct UrlFile : Handle {
  UrlFile(int f, bool isFtp, uint64_t n, uintptr_t p) : Handle(Kind::kUrl), fd(f), ftp(isFtp), size(n), parent(p) {}
  ~UrlFile() override { close(fd); }
  const int fd;
  const bool ftp;
  const uint64_t size;
  const uintptr_t parent;
  std::mutex lock;  // guards position
  uint64_t position = 0;
};

// Handles are numbers that are never reused, so a stale or forged handle is
// refused instead of reaching freed memory; an object lives on while an
// operation still holds it, also when another thread closes the handle.
class Registry {
 public:
  HINTERNET Add(std::shared_ptr<Handle> h, uintptr_t parent = 0) {
    std::lock_guard<std::mutex> guard(lock_);
    uintptr_t id = next_++;
    if (parent) {
      auto it = map_.find(parent);
      if (it == map_.end()) return nullptr;  // the session was closed meanwhile
      static_cast<Session&>(*it->second).children.push_back(id);
    }
    map_[id] = std::move(h);
    return reinterpret_cast<HINTERNET>(id);
  }

  std::shared_ptr<Handle> Find(HINTERNET h) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = map_.find(reinterpret_cast<uintptr_t>(h));
    return it == map_.end() ? nullptr : it->second;
  }

  bool Close(HINTERNET h) {
    std::vector<std::shared_ptr<Handle>> dying;  // released after unlocking
    std::lock_guard<std::mutex> guard(lock_);
    uintptr_t id = reinterpret_cast<uintptr_t>(h);
    auto it = map_.find(id);
    if (it == map_.end()) return false;
    dying.push_back(it->second);
    map_.erase(it);
    Handle& handle = *dying.back();
    if (handle.kind == Kind::kSession) {
      for (uintptr_t child : static_cast<Session&>(handle).children) {
        auto c = map_.find(child);
        if (c == map_.end()) continue;
        dying.push_back(c->second);
        map_.erase(c);
      }
    } else {
      auto p = map_.find(static_cast<UrlFile&>(handle).parent);
      if (p != map_.end()) {
        std::vector<uintptr_t>& children = static_cast<Session&>(*p->second).children;
        for (size_t i = 0; i < children.size(); ++i) {
          if (children[i] == id) {
            children.erase(children.begin() + static_cast<std::ptrdiff_t>(i));
            break;
          }
        }
      }
    }
    return true;
  }

 private:
  std::mutex lock_;
  std::unordered_map<uintptr_t, std::shared_ptr<Handle>> map_;
  uintptr_t next_ = 0x10000;
};

// The registry of this load of the library. It is made when the library is
// loaded and destroyed when it is unloaded (a host may load and free it for
// every document), and the handles still open then go with it, their cache
// files closed: nothing can reach them afterwards. A load's constructor and
// destructor functions, unlike a static object, register nothing with the
// C library's exit handlers, whose list would grow with every load. At exit
// the destructor runs after the program's static objects, so a host that
// closes its handles from one of those still finds them; a call that comes
// in after the destructor fails as for a handle the library does not know.
Registry* gRegistry = nullptr;

__attribute__((constructor)) void CreateRegistry() { gRegistry = new (std::nothrow) Registry; }

__attribute__((destructor)) void DestroyRegistry() {
  Registry* registry = gRegistry;
  gRegistry = nullptr;
  delete registry;
}

HINTERNET AddHandle(std::shared_ptr<Handle> h, uintptr_t parent = 0) {
  return gRegistry ? gRegistry->Add(std::move(h), parent) : nullptr;
}

std::shared_ptr<Handle> FindHandle(HINTERNET h) { return gRegistry ? gRegistry->Find(h) : nullptr; }

bool CloseHandleOf(HINTERNET h) { return gRegistry && gRegistry->Close(h); }

std::u16string FromWide(LPCWSTR s) { return std::u16string(s, std::char_traits<char16_t>::length(s)); }

// UTF-16 to UTF-8; false for an unpaired surrogate.
bool ToUtf8(const char16_t* s, size_t n, std::string& out) {
  out.clear();
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      return false;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return true;
}

bool ToUtf8(LPCWSTR s, std::string& out) { return ToUtf8(s, std::char_traits<char16_t>::length(s), out); }

// Spaces, control characters and non-ASCII bytes cannot travel in a request
// line as they are.
std::string PercentEncodeUnsafe(const std::string& s) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (c <= 0x20 || c >= 0x7F) {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool IsSchemeChar(char c, bool first) {
  bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return alpha || (!first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
}

// Checks that `url` is an "http:", "https:" or "ftp:" URL with a host and
// gives it ready for the transfer: fragment dropped, unsafe bytes encoded.
// 0 or a Win32 error code.
DWORD PrepareUrl(const std::string& url, std::string& out, bool& ftp) {
  size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
  std::string scheme;
  for (size_t i = 0; i < colon; ++i) {
    if (!IsSchemeChar(url[i], i == 0)) return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    scheme += static_cast<char>(url[i] >= 'A' && url[i] <= 'Z' ? url[i] - 'A' + 'a' : url[i]);
  }
  if (scheme != "http" && scheme != "https" && scheme != "ftp") return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
  size_t fragment = url.find('#');
  std::string rest = url.substr(colon + 1, fragment == std::string::npos ? fragment : fragment - colon - 1);
  if (rest.compare(0, 2, "//") != 0) return ERROR_INTERNET_INVALID_URL;
  size_t end = rest.find_first_of("/?", 2);
  std::string authority = rest.substr(2, end == std::string::npos ? std::string::npos : end - 2);
  size_t at = authority.rfind('@');
  std::string host = at == std::string::npos ? authority : authority.substr(at + 1);
  if (host.empty() || host[0] == ':') return ERROR_INTERNET_INVALID_URL;
  ftp = scheme == "ftp";
  out = PercentEncodeUnsafe(scheme + ":" + rest);
  return 0;
}

// Extra request lines: CR and LF both end a line, so none can smuggle in
// another header.
bool SplitHeaders(LPCWSTR headers, DWORD length, std::vector<std::string>& out) {
  if (!headers) return true;
  size_t n = length == static_cast<DWORD>(-1) ? std::char_traits<char16_t>::length(headers) : length;
  std::string text;
  if (!ToUtf8(headers, n, text)) return false;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find_first_of("\r\n", i);
    if (end == std::string::npos) end = text.size();
    if (end > i) out.push_back(text.substr(i, end - i));
    i = end + 1;
  }
  return true;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

HINTERNET FailHandle(DWORD error) {
  SetLastError(error);
  return nullptr;
}

std::shared_ptr<UrlFile> FindUrl(HINTERNET h, DWORD& error) {
  std::shared_ptr<Handle> handle = FindHandle(h);
  error = !handle ? ERROR_INVALID_HANDLE : handle->kind != Kind::kUrl ? ERROR_INTERNET_INCORRECT_HANDLE_TYPE : 0;
  return error ? nullptr : std::static_pointer_cast<UrlFile>(handle);
}

// Why the last InternetOpenUrlW of a thread failed, for
// InternetGetLastResponseInfoW; a successful open clears it. Plain data: a
// thread-local object with a destructor would keep the library loaded
// until its thread ends, however often the host frees it.
struct LastResponse {
  DWORD error;
  char words[240];  // NUL-terminated; longer words are cut
};
thread_local LastResponse lastResponse;

void SetLastResponse(DWORD error, const std::string& words) {
  lastResponse.error = error;
  size_t n = std::min(words.size(), sizeof lastResponse.words - 1);
  std::memcpy(lastResponse.words, words.data(), n);
  lastResponse.words[n] = '\0';
}

// The general words for an error of an open, where nothing more specific
// is known.
std::string WordsFor(DWORD error) {
  switch (error) {
    case ERROR_INTERNET_UNRECOGNIZED_SCHEME:
      return "not an http:, https: or ftp: URL";
    case ERROR_INTERNET_INVALID_URL:
      return "not a valid URL";
    case ERROR_FILE_NOT_FOUND:
      return "not in the cache";
    case ERROR_PATH_NOT_FOUND:
      return "no cache directory (set QORPCX_INET_CACHE or HOME)";
    case ERROR_NOT_ENOUGH_MEMORY:
      return "out of memory";
    default:
      return "error " + std::to_string(error);
  }
}

HINTERNET FailOpen(DWORD error, const std::string& words = std::string()) {
  SetLastResponse(error, words.empty() ? WordsFor(error) : words);
  return FailHandle(error);
}

// The words for a cache operation that failed with `error` (errno `why`).
std::string CacheWords(DWORD error, int why) {
  if (why == 0) return WordsFor(error);
  return (error == ERROR_DISK_FULL ? "the cache is full: " : "the cache cannot be written: ") + ErrnoWords(why);
}

}  // namespace
}  // namespace qorinet

using namespace qorinet;

WININET_API BOOL InternetCombineUrlW(LPCWSTR base, LPCWSTR relative, LPWSTR out, LPDWORD length, DWORD flags) {
  (void)flags;
  if (!base || !relative || !length) return Fail(ERROR_INVALID_PARAMETER);
  std::u16string combined = CombineUrl(FromWide(base), FromWide(relative));
  if (combined.size() >= 0xFFFFFFFFu) return Fail(ERROR_INVALID_PARAMETER);
  DWORD needed = static_cast<DWORD>(combined.size() + 1);
  if (!out || *length < needed) {
    *length = needed;
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(out, combined.c_str(), needed * sizeof(WCHAR));
  *length = needed - 1;
  return TRUE;
}

WININET_API HINTERNET InternetOpenW(LPCWSTR agent, DWORD accessType, LPCWSTR proxy, LPCWSTR proxyBypass, DWORD flags) {
  if (flags & INTERNET_FLAG_ASYNC) return FailHandle(ERROR_NOT_SUPPORTED);
  auto session = std::make_shared<Session>();
  session->offline = (flags & INTERNET_FLAG_OFFLINE) != 0;
  switch (accessType) {
    case INTERNET_OPEN_TYPE_PRECONFIG:
    case INTERNET_OPEN_TYPE_PRECONFIG_WITH_NO_AUTOPROXY:
    case INTERNET_OPEN_TYPE_DIRECT:
      break;
    case INTERNET_OPEN_TYPE_PROXY:
      if (!proxy || !*proxy || !ToUtf8(proxy, session->route.proxy)) return FailHandle(ERROR_INVALID_PARAMETER);
      if (proxyBypass && !ToUtf8(proxyBypass, session->route.proxyBypass)) return FailHandle(ERROR_INVALID_PARAMETER);
      break;
    default:
      return FailHandle(ERROR_INVALID_PARAMETER);
  }
  session->route.accessType = accessType;
  if (agent) {
    // A line break would end the User-Agent header and start another.
    if (!ToUtf8(agent, session->agent) || session->agent.find_first_of("\r\n") != std::string::npos)
      return FailHandle(ERROR_INVALID_PARAMETER);
    session->hasAgent = true;
  }
  session->cacheDir = CacheDirectory();
  session->settings = DefaultTransferSettings();
  HINTERNET h = AddHandle(session);
  return h ? h : FailHandle(ERROR_NOT_ENOUGH_MEMORY);
}

WININET_API HINTERNET InternetOpenUrlW(HINTERNET sessionHandle, LPCWSTR url, LPCWSTR headers, DWORD headersLength,
                                       DWORD flags, DWORD_PTR context) {
  (void)context;
  std::shared_ptr<Handle> handle = FindHandle(sessionHandle);
  if (!handle) return FailOpen(ERROR_INVALID_HANDLE, "not a session");
  if (handle->kind != Kind::kSession) return FailOpen(ERROR_INTERNET_INCORRECT_HANDLE_TYPE, "not a session");
  const Session& session = static_cast<const Session&>(*handle);
  if (!url) return FailOpen(ERROR_INVALID_PARAMETER, "no URL");
  std::string text;
  if (!ToUtf8(url, text)) return FailOpen(ERROR_INTERNET_INVALID_URL);
  FetchRequest request;
  bool ftp = false;
  if (DWORD error = PrepareUrl(text, request.url, ftp)) return FailOpen(error);
  if (!SplitHeaders(headers, headersLength, request.headers)) return FailOpen(ERROR_INVALID_PARAMETER, "bad headers");
  CacheKey key = KeyFor(request.url);

  int fd = -1;
  if (session.offline) {
    fd = OpenCached(session.cacheDir, key);
    if (fd < 0) return FailOpen(ERROR_FILE_NOT_FOUND);
  } else {
    // A download would run with a bound the user did not set.
    if (!session.settings.invalid.empty()) return FailOpen(ERROR_INVALID_PARAMETER, session.settings.invalid);
    request.hasAgent = session.hasAgent;
    request.agent = session.agent;
    request.route = session.route;
    Validators cached;
    const int old = (flags & INTERNET_FLAG_RESYNCHRONIZE) ? OpenCached(session.cacheDir, key, &cached) : -1;
    if (old >= 0 && !cached.any()) {
      // Nothing to ask the server with: the copy stands until it is dropped.
      fd = old;
    } else {
      if (!cached.etag.empty()) request.headers.push_back("If-None-Match: " + cached.etag);
      if (!cached.lastModified.empty()) request.headers.push_back("If-Modified-Since: " + cached.lastModified);
      CacheWriter writer;
      DWORD error = writer.Begin(session.cacheDir, key, session.settings.deadlineSeconds);
      std::string why;
      FetchReply reply;
      if (error) {
        why = CacheWords(error, writer.lastErrno());
      } else {
        error = Fetch(request, session.settings, writer.fd(), &why, &reply);
      }
      if (!error && reply.status == 304 && old < 0) {
        error = ERROR_HTTP_INVALID_SERVER_RESPONSE;
        why = "the server answered 304 Not Modified to a request that asked for no copy";
      }
      if (error) {
        if (old >= 0) close(old);
        return FailOpen(error, why);
      }
      if (reply.status == 304) {
        // Not modified: the cached copy is current, and the empty download
        // goes with the writer.
        fd = old;
      } else {
        if (old >= 0) close(old);
        error = writer.Commit(reply.validators);
        if (error) return FailOpen(error, CacheWords(error, writer.lastErrno()));
        fd = writer.TakeFd();
      }
    }
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int why = errno;
    close(fd);
    return FailOpen(ErrorFromErrno(why), "the cached copy cannot be read: " + ErrnoWords(why));
  }
  auto file =
      std::make_shared<UrlFile>(fd, ftp, static_cast<uint64_t>(st.st_size), reinterpret_cast<uintptr_t>(sessionHandle));
  HINTERNET h = AddHandle(file, reinterpret_cast<uintptr_t>(sessionHandle));
  if (!h) return FailOpen(ERROR_INVALID_HANDLE, "the session was closed");
  SetLastResponse(0, std::string());
  return h;
}

WININET_API BOOL InternetReadFile(HINTERNET url, LPVOID buffer, DWORD count, LPDWORD read) {
  DWORD error = 0;
  std::shared_ptr<UrlFile> file = FindUrl(url, error);
  if (!file) return Fail(error);
  if (!read || (!buffer && count > 0)) return Fail(ERROR_INVALID_PARAMETER);
  *read = 0;
  std::lock_guard<std::mutex> guard(file->lock);
  char* out = static_cast<char*>(buffer);
  while (*read < count) {
    if (file->position > static_cast<uint64_t>(INT64_MAX)) break;
    ssize_t n = pread(file->fd, out + *read, count - *read, static_cast<off_t>(file->position));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(ERROR_READ_FAULT);
    if (n == 0) break;
    *read += static_cast<DWORD>(n);
    file->position += static_cast<uint64_t>(n);
  }
  return TRUE;
}

WININET_API DWORD InternetSetFilePointer(HINTERNET url, LONG distance, PLONG high, DWORD method, DWORD_PTR context) {
  (void)context;
  DWORD error = 0;
  std::shared_ptr<UrlFile> file = FindUrl(url, error);
  if (!file) {
    SetLastError(error);
    return INVALID_SET_FILE_POINTER;
  }
  // FTP streams are read once, front to back.
  if (file->ftp) {
    SetLastError(ERROR_INTERNET_INVALID_OPERATION);
    return INVALID_SET_FILE_POINTER;
  }
  int64_t move = high ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*high)) << 32) |
                                             static_cast<uint32_t>(distance))
                      : distance;
  std::lock_guard<std::mutex> guard(file->lock);
  int64_t from;
  switch (method) {
    case FILE_BEGIN:
      from = 0;
      break;
    case FILE_CURRENT:
      from = static_cast<int64_t>(file->position);
      break;
    case FILE_END:
      from = static_cast<int64_t>(file->size);
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_SET_FILE_POINTER;
  }
  int64_t target;
  if (__builtin_add_overflow(from, move, &target)) {
    SetLastError(move < 0 ? ERROR_NEGATIVE_SEEK : ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  if (target < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return INVALID_SET_FILE_POINTER;
  }
  // Without a high half the result must fit in 32 bits and differ from the
  // failure value.
  if (!high && target >= static_cast<int64_t>(INVALID_SET_FILE_POINTER)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  file->position = static_cast<uint64_t>(target);
  if (high) *high = static_cast<LONG>(static_cast<uint64_t>(target) >> 32);
  SetLastError(NO_ERROR);
  return static_cast<DWORD>(target);
}

WININET_API BOOL InternetCloseHandle(HINTERNET handle) {
  if (!CloseHandleOf(handle)) return Fail(ERROR_INVALID_HANDLE);
  return TRUE;
}

WININET_API BOOL InternetGetLastResponseInfoW(LPDWORD error, LPWSTR buffer, LPDWORD length) {
  if (!error || !length) return Fail(ERROR_INVALID_PARAMETER);
  // The words are ASCII, unless the host set a locale in which strerror
  // speaks another language; what is not ASCII shows as '?'.
  std::u16string words;
  for (const char* p = lastResponse.words; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    words += static_cast<char16_t>(c < 0x80 ? c : '?');
  }
  DWORD needed = static_cast<DWORD>(words.size() + 1);
  *error = lastResponse.error;
  if (!buffer || *length < needed) {
    *length = needed;
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(buffer, words.c_str(), needed * sizeof(WCHAR));
  *length = needed - 1;
  return TRUE;
}

WININET_API BOOL DeleteUrlCacheEntryW(LPCWSTR url) {
  if (!url) return Fail(ERROR_INVALID_PARAMETER);
  std::string text, prepared;
  bool ftp = false;
  if (!ToUtf8(url, text)) return Fail(ERROR_INTERNET_INVALID_URL);
  if (DWORD error = PrepareUrl(text, prepared, ftp)) return Fail(error);
  DWORD error = RemoveCached(CacheDirectory(), KeyFor(prepared));
  return error ? Fail(error) : TRUE;
}
