// The internet library as the program uses it beside the driver, loaded by
// the same name: to resolve a name against a base as the driver does, to
// ask the server whether a URL's cached copy is still current, to drop a
// cached copy (--refresh), and to learn why the driver could not open a URL.
#pragma once

#include <string>

#include "host/core/status.h"
#include "platform/win32.h"

class InternetLibrary {
 public:
  // Loads the library; loaded() tells whether that worked. While it is
  // loaded here, the driver's own loads of it share it, so what the library
  // knows of the driver's last open outlives the driver's release of it.
  InternetLibrary();
  ~InternetLibrary();
  InternetLibrary(const InternetLibrary&) = delete;
  InternetLibrary& operator=(const InternetLibrary&) = delete;

  bool loaded() const { return module_ != nullptr; }

  // `name` resolved against `base` (empty for none) as the driver resolves
  // it; empty when the library cannot.
  WideString Resolve(const WideString& base, const WideString& name) const;
  // Drops the cached copy of `url`, so that the next open fetches it again;
  // having none is no failure.
  Status DropCached(const WideString& url) const;
  // Brings the cached copy of `url`, when there is one, up to date with the
  // server, which the driver then reads from the cache: the server is asked
  // with the copy's validators, and a new version replaces the copy. A copy
  // without validators is kept. Without a cached copy nothing is done (the
  // driver's open downloads the URL). Empty, or why the server could not be
  // asked (the copy then stays as it was).
  std::string Revalidate(const WideString& url) const;
  // In words, why the calling thread's last open of a URL failed; empty
  // when the library does not say.
  std::string LastFailure() const;

 private:
  HMODULE module_ = nullptr;
};

// Whether `name` begins with "http:", "https:" or "ftp:" in any letter case,
// as the driver tells a URL.
bool IsUrlWide(const WideString& name);
