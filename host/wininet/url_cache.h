// The download cache: a directory with one file per URL, holding the
// resource's bytes, and beside it a small record of the URL it came from and
// of the validators the server gave with it.
#pragma once

#include <string>

#include "platform/win32.h"

namespace qorinet {

// QORPCX_INET_CACHE, else $XDG_CACHE_HOME/qorpcx/inet, else
// $HOME/.cache/qorpcx/inet (HOME from the password database when unset).
// Empty when none of them is known.
std::string CacheDirectory();

// Where a URL lives in the cache: the data file's name and the record that
// must match for the entry to be this URL's.
struct CacheKey {
  std::string fileName;
  std::string record;
};

// `url` is UTF-8 without a fragment. Scheme and host are compared without
// regard to letter case; user name and password enter the record only as a
// hash.
CacheKey KeyFor(const std::string& url);

// What a server said identifies the version of a resource it sent: an
// entity tag and a modification time, each empty when it gave none (or
// none that can be trusted), kept with the entry to ask the server whether
// the resource changed since.
struct Validators {
  std::string etag;          // as sent: "xyz" or W/"xyz"
  std::string lastModified;  // as sent: an HTTP date
  bool any() const { return !etag.empty() || !lastModified.empty(); }
};

// Whether `etag` and `lastModified` can travel in a request header and be
// kept in a record: printable ASCII of bounded length, an entity tag in its
// quotes. A value that fails is not kept.
bool ValidEtag(const std::string& etag);
bool ValidHttpDate(const std::string& date);

// The cached copy opened read-only, or -1 when the cache holds none, and
// its validators. An entry is ours only when its record and its data are
// regular files of this user that no one else may write, not reached
// through a link, and the record is this URL's and reads as one we write:
// anything else is no entry.
int OpenCached(const std::string& dir, const CacheKey& key, Validators* validators = nullptr);

// Drops the cached copy: 0, ERROR_FILE_NOT_FOUND when the cache holds none,
// or a Win32 error code.
DWORD RemoveCached(const std::string& dir, const CacheKey& key);

// One download into the cache. The bytes go to a temporary file in the
// cache directory, "<name>.part.XXXXXX", which Commit renames into place;
// until then the entry (if any) is untouched, and a writer destroyed
// uncommitted removes its temporary files. The writer holds a lock on its
// temporary file for as long as it lives, so that a file whose writer is
// gone (killed, crashed) can be told from one still being written.
class CacheWriter {
 public:
  CacheWriter() = default;
  CacheWriter(const CacheWriter&) = delete;
  CacheWriter& operator=(const CacheWriter&) = delete;
  ~CacheWriter();

  // Creates the directory when missing, removes the temporary files that
  // no writer holds any more or that have not been written to for
  // `staleSeconds`, and creates this writer's temporary file. 0 or a Win32
  // error code.
  DWORD Begin(const std::string& dir, const CacheKey& key, long staleSeconds);
  int fd() const { return fd_; }
  // Puts the download in place, with the validators that came with it (a
  // rename over the old entry, which a reader that has it open keeps
  // reading); 0 or a Win32 error code. The descriptor then reads the
  // committed entry; TakeFd hands it over.
  DWORD Commit(const Validators& validators = Validators());
  int TakeFd();
  // errno of the last failed step, 0 when none failed.
  int lastErrno() const { return errno_; }

 private:
  std::string dir_;
  CacheKey key_;
  std::string dataTemp_;
  int fd_ = -1;
  int errno_ = 0;
  bool committed_ = false;
};

// The Win32 error code for a failed file operation's errno.
DWORD ErrorFromErrno(int error);

}  // namespace qorinet
