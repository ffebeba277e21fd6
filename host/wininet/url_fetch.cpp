#include "host/wininet/url_fetch.h"

#include <ctype.h>
#include <curl/curl.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <deque>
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

using Clock = std::chrono::steady_clock;

// What a transfer has brought so far and whether it must stop.
struct Transfer {
  Transfer(int f, const TransferSettings& s) : fd(f), settings(s), start(Clock::now()) {
    samples.push_back({start, 0});
  }

  enum class Stop { kNone, kTooLarge, kStalled, kDeadline };

  const int fd;
  const TransferSettings& settings;
  const Clock::time_point start;
  uint64_t written = 0;
  int writeError = 0;  // errno of a failed write
  Stop stop = Stop::kNone;
  std::string statusLine;  // the last HTTP status line, without its line end
  // The headers of the last response that validate it, as sent.
  std::string etag, lastModified, date;

  // Body bytes at moments of the transfer, oldest first, spanning a little
  // more than one stall period.
  struct Sample {
    Clock::time_point when;
    uint64_t bytes;
  };
  std::deque<Sample> samples;

  // Whether the last stall period brought fewer than kStallBytes.
  bool Stalled(Clock::time_point now) {
    const Clock::duration period = std::chrono::seconds(settings.stallSeconds);
    if (now - samples.back().when >= std::chrono::milliseconds(100)) samples.push_back({now, written});
    while (samples.size() >= 2 && now - samples[1].when >= period) samples.pop_front();
    return now - samples.front().when >= period && written - samples.front().bytes < kStallBytes;
  }
};

size_t WriteToFile(char* data, size_t size, size_t count, void* user) {
  Transfer* t = static_cast<Transfer*>(user);
  size_t total = size * count;
  // Refused before it is written: the cache never holds more than the cap.
  if (total > t->settings.maxBytes - t->written) {
    t->stop = Transfer::Stop::kTooLarge;
    return 0;
  }
  size_t left = total;
  while (left > 0) {
    ssize_t n = write(t->fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      t->writeError = n < 0 ? errno : EIO;
      return 0;  // aborts the transfer
    }
    data += n;
    left -= static_cast<size_t>(n);
    t->written += static_cast<uint64_t>(n);
  }
  return total;
}

// The value of the header line `line` when it is the header `name` (any
// letter case), without its spaces and line end; else false.
bool HeaderValue(const std::string& line, const char* name, std::string* value) {
  const size_t n = strlen(name);
  if (line.size() <= n || strncasecmp(line.c_str(), name, n) != 0 || line[n] != ':') return false;
  size_t from = n + 1, to = line.size();
  while (from < to && (line[from] == ' ' || line[from] == '\t')) ++from;
  while (to > from && (line[to - 1] == '\n' || line[to - 1] == '\r' || line[to - 1] == ' ' || line[to - 1] == '\t'))
    --to;
  *value = line.substr(from, to - from);
  return true;
}

size_t KeepStatusLine(char* data, size_t size, size_t count, void* user) {
  Transfer* t = static_cast<Transfer*>(user);
  size_t total = size * count;
  if (total > 5 && std::memcmp(data, "HTTP/", 5) == 0) {
    t->statusLine.assign(data, total);
    while (!t->statusLine.empty() && (t->statusLine.back() == '\n' || t->statusLine.back() == '\r'))
      t->statusLine.pop_back();
    // A new response (after a redirect): its own headers count.
    t->etag.clear();
    t->lastModified.clear();
    t->date.clear();
    return total;
  }
  const std::string line(data, total);
  if (!HeaderValue(line, "ETag", &t->etag) && !HeaderValue(line, "Last-Modified", &t->lastModified)) {
    HeaderValue(line, "Date", &t->date);
  }
  return total;
}

// The validators of the transfer's last response that can be kept and
// trusted.
Validators ReplyValidators(const Transfer& t) {
  Validators v;
  if (ValidEtag(t.etag)) v.etag = t.etag;
  if (ValidHttpDate(t.lastModified)) {
    const time_t modified = curl_getdate(t.lastModified.c_str(), nullptr);
    const time_t date = t.date.empty() ? -1 : curl_getdate(t.date.c_str(), nullptr);
    if (modified != -1 && date != -1 && date - modified >= 1) v.lastModified = t.lastModified;
  }
  return v;
}

// Called by the library often during a transfer and about once a second
// while nothing moves; a non-zero answer aborts the transfer.
int CheckBounds(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  Transfer* t = static_cast<Transfer*>(user);
  const Clock::time_point now = Clock::now();
  if (now - t->start >= std::chrono::seconds(t->settings.deadlineSeconds)) {
    t->stop = Transfer::Stop::kDeadline;
    return 1;
  }
  if (t->Stalled(now)) {
    t->stop = Transfer::Stop::kStalled;
    return 1;
  }
  return 0;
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

// A setting's value as its error shows it: printable ASCII, cut short.
std::string Shown(const char* text) {
  constexpr size_t kShownChars = 40;
  std::string out;
  for (const char* p = text; *p; ++p) {
    if (out.size() == kShownChars) return out + "...";
    const unsigned char c = static_cast<unsigned char>(*p);
    out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  return out;
}

// The digits at *p as a number no larger than `max`, and *p past them.
// False for no digit and for a number beyond `max`: no sign, no space, no
// wrap-around.
bool TakeDigits(const char** p, uint64_t max, uint64_t* out) {
  uint64_t n = 0;
  const char* q = *p;
  if (!isdigit(static_cast<unsigned char>(*q))) return false;
  for (; isdigit(static_cast<unsigned char>(*q)); ++q) {
    const uint64_t digit = static_cast<uint64_t>(*q - '0');
    if (n > (max - digit) / 10) return false;
    n = n * 10 + digit;
  }
  *p = q;
  *out = n;
  return true;
}

// A number of seconds from 1 to `max`. An unset or empty setting leaves
// *seconds as it is; any other value that is not such a number leaves it
// too and says why in *error.
void SecondsSetting(const char* name, long max, long* seconds, std::string* error) {
  const char* text = getenv(name);
  if (!text || !*text) return;
  const char* p = text;
  uint64_t n = 0;
  if (TakeDigits(&p, static_cast<uint64_t>(max), &n) && *p == '\0' && n >= 1) {
    *seconds = static_cast<long>(n);
    return;
  }
  if (error->empty()) {
    *error = std::string(name) + ": \"" + Shown(text) + "\" is not a valid number of seconds (1 to " +
             std::to_string(max) + ")";
  }
}

// A byte count from 1 to `max`: digits, optionally followed by K, M or G
// (binary units). Unset, empty and invalid as for SecondsSetting.
void BytesSetting(const char* name, uint64_t max, uint64_t* bytes, std::string* error) {
  const char* text = getenv(name);
  if (!text || !*text) return;
  const char* p = text;
  uint64_t n = 0;
  bool ok = TakeDigits(&p, UINT64_MAX, &n);
  int shift = 0;
  if (ok && *p != '\0') {
    switch (*p++) {
      case 'K':
      case 'k':
        shift = 10;
        break;
      case 'M':
      case 'm':
        shift = 20;
        break;
      case 'G':
      case 'g':
        shift = 30;
        break;
      default:
        ok = false;
    }
  }
  if (ok && *p == '\0' && n >= 1 && n <= (max >> shift)) {
    *bytes = n << shift;
    return;
  }
  if (error->empty()) {
    *error = std::string(name) + ": \"" + Shown(text) + "\" is not a valid size (1 to " + std::to_string(max) +
             " bytes, or a number with K, M or G)";
  }
}

std::string Number(uint64_t n) { return std::to_string(n); }

// The words for a failed transfer, for the library's code and what the
// transfer saw.
std::string WhyTransferFailed(CURL* c, CURLcode code, const Transfer& t) {
  const TransferSettings& s = t.settings;
  long response = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response);
  switch (code) {
    case CURLE_HTTP_RETURNED_ERROR: {
      // "HTTP/1.1 404 Not Found": the status and its reason, if any.
      size_t space = t.statusLine.find(' ');
      std::string status = space == std::string::npos ? Number(static_cast<uint64_t>(response))
                                                      : t.statusLine.substr(space + 1);
      return "the server answered " + status;
    }
    case CURLE_FILESIZE_EXCEEDED:
      return "the resource is larger than " + Number(s.maxBytes) + " bytes (QORPCX_INET_MAX_BYTES)";
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: {
      if (code != CURLE_COULDNT_CONNECT) return "the host name could not be resolved";
      long os = 0;
      curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &os);
      return "cannot connect" + (os != 0 ? ": " + ErrnoWords(static_cast<int>(os)) : std::string());
    }
    case CURLE_OPERATION_TIMEDOUT: {
      curl_off_t connected = 0;
      curl_easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &connected);
      if (connected == 0) return "no connection within " + Number(static_cast<uint64_t>(s.connectSeconds)) + " s";
      return "the server did not answer within " + Number(static_cast<uint64_t>(s.stallSeconds)) + " s";
    }
    case CURLE_PEER_FAILED_VERIFICATION:
      return "the server's certificate could not be verified";
    case CURLE_REMOTE_FILE_NOT_FOUND:
      return "the server has no such file" +
             (response != 0 ? " (it answered " + Number(static_cast<uint64_t>(response)) + ")" : std::string());
    case CURLE_LOGIN_DENIED:
    case CURLE_REMOTE_ACCESS_DENIED:
      return "the server refused access" +
             (response != 0 ? " (it answered " + Number(static_cast<uint64_t>(response)) + ")" : std::string());
    case CURLE_TOO_MANY_REDIRECTS:
      return "too many redirects";
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "redirected to a scheme other than http: and https:";
    default:
      break;
  }
  DWORD error = ErrorFromCurl(code);
  if (error == ERROR_INTERNET_SECURITY_CHANNEL_ERROR) return "the secure connection failed";
  if (error == ERROR_INTERNET_CONNECTION_ABORTED) {
    curl_off_t length = -1;
    curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    std::string words = "the transfer broke off after " + Number(t.written);
    if (length > 0) words += " of " + Number(static_cast<uint64_t>(length));
    return words + " bytes";
  }
  return curl_easy_strerror(code);
}

}  // namespace

std::string ErrnoWords(int error) {
  char buffer[256];
  // The GNU form: it returns the words, in the buffer or elsewhere.
  return strerror_r(error, buffer, sizeof buffer);
}

TransferSettings DefaultTransferSettings() {
  TransferSettings settings;
  long timeout = 0;
  SecondsSetting("QORPCX_INET_TIMEOUT", 3600, &timeout, &settings.invalid);
  if (timeout != 0) settings.connectSeconds = settings.stallSeconds = timeout;
  SecondsSetting("QORPCX_INET_DEADLINE", 86400, &settings.deadlineSeconds, &settings.invalid);
  BytesSetting("QORPCX_INET_MAX_BYTES", kDefaultMaxBytes, &settings.maxBytes, &settings.invalid);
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

DWORD Fetch(const FetchRequest& request, const TransferSettings& settings, int fd, std::string* why,
            FetchReply* reply) {
  std::string ignored;
  if (why == nullptr) why = &ignored;
  why->clear();
  Easy easy = NewEasy();
  if (!easy) return ERROR_NOT_ENOUGH_MEMORY;
  CURL* c = easy.get();
  Transfer transfer(fd, settings);
  bool ok = curl_easy_setopt(c, CURLOPT_URL, request.url.c_str()) == CURLE_OK;
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteToFile);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, KeepStatusLine);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  // An announced size beyond the cap fails before a byte is written; the
  // writer holds the cap for sizes that are not announced.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(settings.maxBytes));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, settings.connectSeconds);
  curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, settings.stallSeconds);
  // The stall and the deadline are watched by CheckBounds, which knows
  // which of them ended the transfer; the library's own limit only backs up
  // the deadline.
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, CheckBounds);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, settings.deadlineSeconds + 5);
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
      *why = "QORPCX_INET_CAFILE cannot be read";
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
  if (code == CURLE_OK) {
    if (reply != nullptr) {
      reply->status = 0;
      if (request.url.compare(0, 4, "http") == 0) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply->status);
      reply->validators = ReplyValidators(transfer);
    }
    return 0;
  }
  // The library's own limit stands in for a deadline that CheckBounds did
  // not get to see.
  const bool pastDeadline = Clock::now() - transfer.start >= std::chrono::seconds(settings.deadlineSeconds);
  if (code == CURLE_OPERATION_TIMEDOUT && pastDeadline) transfer.stop = Transfer::Stop::kDeadline;
  switch (transfer.stop) {
    case Transfer::Stop::kTooLarge:
      *why = WhyTransferFailed(c, CURLE_FILESIZE_EXCEEDED, transfer);
      return ERROR_FILE_TOO_LARGE;
    case Transfer::Stop::kStalled:
      *why = "the transfer stalled: less than " + Number(kStallBytes) + " bytes in " +
             Number(static_cast<uint64_t>(settings.stallSeconds)) + " s";
      return ERROR_INTERNET_TIMEOUT;
    case Transfer::Stop::kDeadline:
      *why = "the download took longer than " + Number(static_cast<uint64_t>(settings.deadlineSeconds)) +
             " s (QORPCX_INET_DEADLINE)";
      return ERROR_INTERNET_TIMEOUT;
    case Transfer::Stop::kNone:
      break;
  }
  if (code == CURLE_HTTP_RETURNED_ERROR) {
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    *why = WhyTransferFailed(c, code, transfer);
    return ErrorFromHttpStatus(status);
  }
  if (code == CURLE_WRITE_ERROR) {
    int error = transfer.writeError ? transfer.writeError : EIO;
    *why = (error == ENOSPC || error == EDQUOT ? "the cache is full: " : "the cache cannot be written: ") +
           ErrnoWords(error);
    return ErrorFromErrno(error);
  }
  if (code == CURLE_FILESIZE_EXCEEDED) {
    *why = WhyTransferFailed(c, code, transfer);
    return ERROR_FILE_TOO_LARGE;
  }
  *why = WhyTransferFailed(c, code, transfer);
  return ErrorFromCurl(code);
}

}  // namespace qorinet
