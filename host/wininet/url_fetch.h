// Transfers through libcurl: one resource, downloaded in full into a file.
#pragma once

#include <string>
#include <vector>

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

// Timeouts and trust, from the environment and the library's defaults.
struct TransferSettings {
  long connectSeconds = 30;
  long stallSeconds = 60;
  std::string systemCaBundle;  // the library's default bundle; may be empty
  std::string extraCaFile;     // QORPCX_INET_CAFILE; empty for none
};

TransferSettings DefaultTransferSettings();

// Downloads the request's URL into `fd`. 0 or a Win32 error code; HTTP
// statuses of 400 and more are errors.
DWORD Fetch(const FetchRequest& request, const TransferSettings& settings, int fd);

// The CA certificates a transfer trusts when an extra file is set: the
// system bundle followed by the extra file. Fails (false) when the extra
// file cannot be read; a missing system bundle leaves the extra file alone.
bool BuildCaBundle(const TransferSettings& settings, std::string& out);

}  // namespace qorinet
