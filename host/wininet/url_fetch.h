// Transfers through libcurl: one resource, downloaded in full into a file,
// within bounds of size and time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/wininet/url_cache.h"
#include "platform/win32.h"

namespace qorinet {

// How a session reaches servers.
struct Route {
  DWORD accessType = 0;
  std::string proxy;        // the session's proxy list, for access type 3
  std::string proxyBypass;  // the session's bypass list, for access type 3
};

struct FetchRequest {
  std::string url;  // UTF-8, no fragment
  bool hasAgent = false;
  std::string agent;
  std::vector<std::string> headers;
  Route route;
};

// The largest resource by default: 2 GiB, beyond which no offset of a
// document fits in the driver's 32-bit positions.
constexpr uint64_t kDefaultMaxBytes = uint64_t{1} << 31;

// A transfer that brings fewer bytes than this in a whole stall period has
// stalled, whether or not a byte still trickles in now and then.
constexpr uint64_t kStallBytes = 1024;

// Bounds and trust, from the environment and the library's defaults.
struct TransferSettings {
  long connectSeconds = 30;
  long stallSeconds = 60;
  long deadlineSeconds = 3600;  // for the whole transfer
  uint64_t maxBytes = kDefaultMaxBytes;
  std::string systemCaBundle;  // the library's default bundle; may be empty
  std::string extraCaFile;     // QORPCX_INET_CAFILE; empty for none
  // Why a bound's setting cannot be used, naming the first such setting and
  // its value; empty when all are valid. Its bound keeps the default, and no
  // download may start with it.
  std::string invalid;
};

TransferSettings DefaultTransferSettings();

// What the final response of a transfer said of itself.
struct FetchReply {
  long status = 0;  // the HTTP status (304 for a conditional request answered "not modified"); 0 over ftp
  // The response's validators. A Last-Modified that is not at least a
  // second before the response's Date could miss a change made in that same
  // second, and is left out.
  Validators validators;
};

// Downloads the request's URL into `fd`. 0 or a Win32 error code; HTTP
// statuses of 400 and more are errors. A failure's cause in words goes to
// `why`: "the server answered 404 Not Found", "cannot connect: Connection
// refused". The words never hold the URL. `reply`, when given, receives the
// final response's status and validators.
DWORD Fetch(const FetchRequest& request, const TransferSettings& settings, int fd, std::string* why = nullptr,
            FetchReply* reply = nullptr);

// The CA certificates a transfer trusts when an extra file is set: the
// system bundle followed by the extra file. Fails (false) when the extra
// file cannot be read; a missing system bundle leaves the extra file alone.
bool BuildCaBundle(const TransferSettings& settings, std::string& out);

// strerror's words for an errno value.
std::string ErrnoWords(int error);

}  // namespace qorinet
