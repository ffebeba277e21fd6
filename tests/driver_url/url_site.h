// What the URL backend's tests share: a site of loopback servers over a
// directory of files, and the driver's default I/O table.
//
// Natively each Site starts its own servers (tests/host_wininet/servers.py)
// and gives the internet library a cache of its own. A Windows program under
// Wine cannot start them; there with_servers.py runs them around the test
// program and names them in the environment.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/platform/wine_check.h"
#include "tests/support/driver_host.h"

namespace urltest {

using qortest::Bytes;

class Site {
 public:
  Site();
  ~Site();
  Site(const Site&) = delete;
  Site& operator=(const Site&) = delete;

  // Writes a file under this site's directory; `path` may hold folders.
  void Put(const std::string& path, const Bytes& data);
  // Dates a file of the site, as its Last-Modified then says.
  void SetModified(const std::string& path, std::filesystem::file_time_type when);
  // "<scheme>://127.0.0.1:<port>/<this site's folder>/<path>" for "http",
  // "https" or "ftp"; "" when this build has no such server.
  std::string Url(const std::string& scheme, const std::string& path);
  // Whether the test owns the servers and the cache, and may stop the one
  // and empty the other.
  bool Owned() const;
  void StopServers();
  void ClearCache();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Bytes that show a misplaced or repeated piece.
inline Bytes Pattern(size_t size) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>((i * 7 + i / 251) & 0xFF);
  return b;
}

inline WideString Wide(const std::string& ascii) { return WideString(ascii.begin(), ascii.end()); }

// The default wide table, as a host doing its own I/O gets it.
inline IOFns DefaultTable() {
  IOFns io{};
  qortest::Doc doc;
  qortest::T().GetIOFnsW(doc, &io);
  return io;
}

inline int32_t Open(const IOFns& io, const std::string& name, const std::string& base = "", uint32_t mode = IO_READ) {
  WideString wideName = Wide(name);
  WideString wideBase = Wide(base);
  return io.Open(wideName.c_str(), FORMAT_PCX, 0, base.empty() ? nullptr : wideBase.c_str(), mode);
}

// Up to `count` bytes from the handle, or nothing and the code in *result.
inline Bytes Read(const IOFns& io, int32_t handle, int32_t count, int32_t* result = nullptr) {
  Bytes out(static_cast<size_t>(count));
  int32_t n = io.Read(handle, out.data(), count);
  if (result != nullptr) *result = n;
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

inline Bytes Slice(const Bytes& b, size_t from, size_t count) {
  from = std::min(from, b.size());
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
               b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), from + count)));
}

// Wine's internet library departs from the Windows one in two points the
// backend relies on.
#define URL_SKIP_WITHOUT_OFFLINE()                                                                    \
  if (RunningUnderWine())                                                                             \
  GTEST_SKIP() << "Wine's internet library ignores INTERNET_FLAG_OFFLINE: a cache-only session goes " \
                  "to the network"
#define URL_SKIP_WITHOUT_SET_POINTER() \
  if (RunningUnderWine()) GTEST_SKIP() << "Wine's InternetSetFilePointer is a stub that always fails"
#define URL_SKIP_UNLESS_OWNED(site) \
  if (!(site).Owned()) GTEST_SKIP() << "the servers and the cache belong to with_servers.py here"

}  // namespace urltest
