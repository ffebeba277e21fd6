#include "host/wininet/url_fetch.h"

#include <ctype.h>
#include <curl/curl.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <mutex>

#include "host/wininet/url_cache.h"
#include "host/wininet/wininet_api.h"

namespace qorinet {
namespace {

// A CA file larger than this is not a certificate list.
constexpr size_t kMaxCaFile = 16 * 1024 * 1024;

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
typedef std::unique_ptr<CURL, EasyDeleter> Easy;
typedef std::unique_ptr<curl_slist, ListDeleter> List;

Easy NewEasy() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return Easy(curl_easy_init());
}

bool ReadFileText(const std::string& path, std::string& out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[65536];
  size_t total = 0;
  bool ok = true;
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || total + static_cast<size_t>(n) > kMaxCaFile) ok = false;
    if (n <= 0 || !ok) break;
    out.append(buffer, static_cast<size_t>(n));
    total += static_cast<size_t>(n);
  }
  close(fd);
  return ok;
}

struct Sink {
  int fd;
  int error = 0;
};

size_t WriteToFile(char* data, size_t size, size_t count, void* user) {
  Sink* sink = static_cast<Sink*>(user);
  size_t total = size * count;
  size_t left = total;
  while (left > 0) {
    ssize_t n = write(sink->fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      sink->error = n < 0 ? errno : EIO;
      return 0;  // aborts the transfer
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  return total;
}

std::vector<std::string> SplitList(const std::string& s, const char* separators) {
  std::vector<std::string> items;
  size_t i = 0;
  while (i < s.size()) {
    size_t end = s.find_first_of(separators, i);
    if (end == std::string::npos) end = s.size();
    if (end > i) items.push_back(s.substr(i, end - i));
    i = end + 1;
  }
  return items;
}

// The proxy for a URL from a session's list: "scheme=host:port" entries
// for that scheme, else the first plain entry. Empty: go direct.
std::string ProxyFor(const std::string& list, const std::string& url) {
  std::string scheme = url.substr(0, url.find(':'));
  for (char& c : scheme) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  std::string plain;
  for (const std::string& entry : SplitList(list, " ;")) {
    size_t eq = entry.find('=');
    if (eq == std::string::npos) {
      if (plain.empty()) plain = entry;
    } else if (entry.compare(0, eq, scheme) == 0) {
      return entry.substr(eq + 1);
    }
  }
  return plain;
}

// The session's bypass list as the library's comma-separated hosts.
// "<local>" (names without a dot) has no counterpart and is dropped; a
// leading "*." means the domain with all its hosts, as a plain name does.
std::string NoProxyList(const std::string& bypass) {
  std::string out;
  for (std::string host : SplitList(bypass, " ;,")) {
    if (host == "<local>") continue;
    if (host.compare(0, 2, "*.") == 0) host.erase(0, 2);
    if (!out.empty()) out += ",";
    out += host;
  }
  return out;
}

DWORD ErrorFromHttpStatus(long status) {
  switch (status) {
    case 404:
    case 410:
      return ERROR_FILE_NOT_FOUND;
    case 401:
    case 403:
    case 407:
      return ERROR_ACCESS_DENIED;
    default:
      return ERROR_HTTP_INVALID_SERVER_RESPONSE;
  }
}

DWORD ErrorFromCurl(CURLcode code) {
  switch (code) {
    case CURLE_OK:
      return 0;
    case CURLE_URL_MALFORMAT:
      return ERROR_INTERNET_INVALID_URL;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
      return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
      return ERROR_INTERNET_TIMEOUT;
    case CURLE_PEER_FAILED_VERIFICATION:
      return ERROR_INTERNET_INVALID_CA;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
      return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
    case CURLE_REMOTE_FILE_NOT_FOUND:
      return ERROR_FILE_NOT_FOUND;
    case CURLE_LOGIN_DENIED:
    case CURLE_REMOTE_ACCESS_DENIED:
      return ERROR_ACCESS_DENIED;
    // The scheme was checked before the transfer, so another protocol can
    // only come from a redirect.
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return ERROR_HTTP_REDIRECT_FAILED;
    case CURLE_OUT_OF_MEMORY:
      return ERROR_NOT_ENOUGH_MEMORY;
    case CURLE_FAILED_INIT:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_UNKNOWN_OPTION:
      return ERROR_INTERNET_INTERNAL_ERROR;
    default:
      // Partial files, resets, a server that sent nothing: the transfer
      // broke off.
      return ERROR_INTERNET_CONNECTION_ABORTED;
  }
}

}  // namespace

TransferSettings DefaultTransferSettings() {
  TransferSettings settings;
  const char* timeout = getenv("QORPCX_INET_TIMEOUT");
  if (timeout && *timeout) {
    char* end = nullptr;
    long seconds = strtol(timeout, &end, 10);
    if (*end == '\0' && seconds >= 1 && seconds <= 3600) settings.connectSeconds = settings.stallSeconds = seconds;
  }
  const char* extra = getenv("QORPCX_INET_CAFILE");
  if (extra) settings.extraCaFile = extra;
  Easy easy = NewEasy();
  char* bundle = nullptr;
  if (easy && curl_easy_getinfo(easy.get(), CURLINFO_CAINFO, &bundle) == CURLE_OK && bundle)
    settings.systemCaBundle = bundle;
  return settings;
}

bool BuildCaBundle(const TransferSettings& settings, std::string& out) {
  out.clear();
  // The system's bundle may be absent (the library may rely on its CA
  // directory, which stays in use).
  if (!settings.systemCaBundle.empty() && ReadFileText(settings.systemCaBundle, out)) out += "\n";
  return ReadFileText(settings.extraCaFile, out);
}

DWORD Fetch(const FetchRequest& request, const TransferSettings& settings, int fd) {
  Easy easy = NewEasy();
  if (!easy) return ERROR_NOT_ENOUGH_MEMORY;
  CURL* c = easy.get();
  Sink sink{fd};
  bool ok = curl_easy_setopt(c, CURLOPT_URL, request.url.c_str()) == CURLE_OK;
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteToFile);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, settings.connectSeconds);
  // Less than a byte a second for this long counts as a stalled server.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, settings.stallSeconds);
  curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, settings.stallSeconds);
  // Verification stays on whatever the settings say; an extra CA file is
  // added to the system's trust, never put in its place.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  std::string bundle;
  if (settings.extraCaFile.empty()) {
    if (!settings.systemCaBundle.empty())
      ok = ok && curl_easy_setopt(c, CURLOPT_CAINFO, settings.systemCaBundle.c_str()) == CURLE_OK;
  } else {
    if (BuildCaBundle(settings, bundle)) {
      curl_blob blob{&bundle[0], bundle.size(), CURL_BLOB_COPY};
      ok = ok && curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob) == CURLE_OK;
    } else if (request.url.compare(0, 6, "https:") == 0) {
      return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
    }
    // Elsewhere the system's trust alone serves a redirect to https, which
    // can only trust less than intended.
  }
  if (request.hasAgent) ok = ok && curl_easy_setopt(c, CURLOPT_USERAGENT, request.agent.c_str()) == CURLE_OK;
  if (request.route.accessType == INTERNET_OPEN_TYPE_DIRECT) {
    ok = ok && curl_easy_setopt(c, CURLOPT_PROXY, "") == CURLE_OK;
  } else if (request.route.accessType == INTERNET_OPEN_TYPE_PROXY) {
    std::string proxy = ProxyFor(request.route.proxy, request.url);
    std::string noProxy = NoProxyList(request.route.proxyBypass);
    ok = ok && curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str()) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_NOPROXY, noProxy.c_str()) == CURLE_OK;
  }
  List headers;
  for (const std::string& line : request.headers) {
    curl_slist* more = curl_slist_append(headers.get(), line.c_str());
    if (!more) return ERROR_NOT_ENOUGH_MEMORY;
    headers.release();
    headers.reset(more);
  }
  if (headers) ok = ok && curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
  if (!ok) return ERROR_NOT_ENOUGH_MEMORY;

  CURLcode code = curl_easy_perform(c);
  if (code == CURLE_HTTP_RETURNED_ERROR) {
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    return ErrorFromHttpStatus(status);
  }
  if (code == CURLE_WRITE_ERROR) return sink.error ? ErrorFromErrno(sink.error) : ERROR_WRITE_FAULT;
  return ErrorFromCurl(code);
}

}  // namespace qorinet
