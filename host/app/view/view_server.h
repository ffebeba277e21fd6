// qorpcx view's web server: the page and its assets built into the
// program, and the documents named on the command line, on the loopback
// address only.
//
// Every request carries the token printed in the address (32 random bytes,
// hex), compared in constant time: a GET in the "token" query parameter or
// the X-Qorpcx-Token header, a change only by POST with the header and a
// JSON body, which no cross-site form or image can send. The Host header
// must name the address the server listens on, so that a name rebound to
// the loopback address gets nothing.
#pragma once

#include <string>
#include <vector>

#include "host/core/driver_module.h"
#include "host/core/status.h"

struct ViewSettings {
  int port = 0;  // 0: a free one
  bool open = true;
};

// Serves `files` until SIGINT or SIGTERM; the address goes to standard
// output when the server listens. The process's mask of those signals is
// changed to wait for them.
int RunViewServer(const DriverModule& driver, const std::vector<std::string>& files, const ViewSettings& settings);
