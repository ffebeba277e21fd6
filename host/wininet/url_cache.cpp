#include "host/wininet/url_cache.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace qorinet {
namespace {

// A record is a URL and a line or two; anything larger is not ours.
constexpr size_t kMaxRecord = 64 * 1024;
// Validators longer than this are not kept.
constexpr size_t kMaxEtag = 256;
constexpr size_t kMaxHttpDate = 64;
const char kEtagLine[] = "etag ";
const char kLastModifiedLine[] = "last-modified ";

// Temporary files hold this between the entry's name and their own suffix.
const char kPartMark[] = ".part.";
const char kRecordSuffix[] = ".url";

uint64_t Fnv1a64(const std::string& s) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

std::string Hex64(uint64_t v) {
  static const char digits[] = "0123456789abcdef";
  std::string s(16, '0');
  for (int i = 15; i >= 0; --i, v >>= 4) s[i] = digits[v & 0xF];
  return s;
}

void LowerAscii(std::string& s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

std::string HomeDirectory() {
  const char* home = getenv("HOME");
  if (home && *home) return home;
  std::vector<char> buffer(16384);
  struct passwd pw, *found = nullptr;
  if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return std::string();
}

// mkdir -p; directories it creates are private to the user.
bool MakeDirectories(const std::string& dir) {
  for (size_t i = 1; i <= dir.size(); ++i) {
    if (i < dir.size() && dir[i] != '/') continue;
    std::string part = dir.substr(0, i);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// A file of the cache that is ours: a regular file of this user that no one
// else may write. Group and others may read what a user's umask lets them.
bool OwnFile(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// False when the record cannot be read (errno says why), is too large to be
// one, or is not a file of ours (errno EINVAL). A link is not followed.
bool ReadRecord(const std::string& path, std::string& out) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  if (!OwnFile(fd)) {
    close(fd);
    errno = EINVAL;
    return false;
  }
  char buffer[4096];
  int error = 0;
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n > 0 && out.size() + static_cast<size_t>(n) > kMaxRecord) error = EINVAL;
    if (n <= 0 || error != 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  errno = error;
  return error == 0;
}

// Whether `record` is the record of `key` as Commit writes it: the key's
// lines, then at most one line of each validator; its validators go to
// `validators`.
bool RecordMatches(const std::string& record, const CacheKey& key, Validators* validators) {
  Validators found;
  if (record.compare(0, key.record.size(), key.record) != 0) return false;
  size_t at = key.record.size();
  while (at < record.size()) {
    const size_t end = record.find('\n', at);
    if (end == std::string::npos) return false;
    const std::string line = record.substr(at, end - at);
    at = end + 1;
    if (line.compare(0, strlen(kEtagLine), kEtagLine) == 0 && found.etag.empty()) {
      found.etag = line.substr(strlen(kEtagLine));
      if (!ValidEtag(found.etag)) return false;
    } else if (line.compare(0, strlen(kLastModifiedLine), kLastModifiedLine) == 0 && found.lastModified.empty()) {
      found.lastModified = line.substr(strlen(kLastModifiedLine));
      if (!ValidHttpDate(found.lastModified)) return false;
    } else {
      return false;
    }
  }
  if (validators != nullptr) *validators = found;
  return true;
}

bool EndsWith(const std::string& s, const char* tail) {
  const size_t n = strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

int FlockRetrying(int fd, int operation) {
  int r;
  do {
    r = flock(fd, operation);
  } while (r != 0 && errno == EINTR);
  return r;
}

// The cache directory opened for its lock. Writers hold it shared while
// they create and lock a temporary file, a sweep holds it exclusive: so a
// sweep never meets a temporary file in the moment before its writer has
// locked it. Closing releases it.
class DirectoryLock {
 public:
  DirectoryLock(const std::string& dir, int operation) : fd_(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    held_ = fd_ >= 0 && FlockRetrying(fd_, operation) == 0;
  }
  ~DirectoryLock() {
    if (fd_ >= 0) close(fd_);
  }
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

  int fd() const { return fd_; }
  bool held() const { return held_; }

 private:
  int fd_;
  bool held_ = false;
};

enum class Writer { kGone, kAlive, kUnknown };

// Whether the writer of the temporary data file `name` still lives: it holds
// the file's lock as long as it does, and the system lets go of the lock
// when the process ends, however it ends.
Writer WriterOf(int dirFd, const std::string& name) {
  int fd = openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? Writer::kGone : Writer::kUnknown;
  Writer writer = Writer::kUnknown;
  if (FlockRetrying(fd, LOCK_SH | LOCK_NB) == 0) {
    writer = Writer::kGone;
  } else if (errno == EWOULDBLOCK) {
    writer = Writer::kAlive;
  }
  close(fd);
  return writer;
}

// Removes the temporary files of downloads that ended without finishing
// them: those no writer holds, and those not written to for `staleSeconds`
// (a writer past its own deadline, or a file system without locks).
void SweepTemporaries(const std::string& dir, long staleSeconds) {
  // Without the exclusive lock (another sweep is running, or a writer is
  // creating its file) only the age counts.
  DirectoryLock lock(dir, LOCK_EX | LOCK_NB);
  if (lock.fd() < 0) return;
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (strstr(e->d_name, kPartMark) != nullptr) names.emplace_back(e->d_name);
    }
    closedir(d);
  }
  const time_t now = time(nullptr);
  for (const std::string& name : names) {
    struct stat st;
    if (fstatat(lock.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    bool stale = now - st.st_mtime >= staleSeconds;
    if (!stale && lock.held()) {
      // A record being written belongs to the data file it is named after,
      // which exists, locked, until the record is in place.
      std::string data = EndsWith(name, kRecordSuffix) ? name.substr(0, name.size() - strlen(kRecordSuffix)) : name;
      stale = WriterOf(lock.fd(), data) == Writer::kGone;
    }
    if (stale) unlinkat(lock.fd(), name.c_str(), 0);
  }
}

}  // namespace

DWORD ErrorFromErrno(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case ENOENT:
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    default:
      return ERROR_WRITE_FAULT;
  }
}

std::string CacheDirectory() {
  const char* setting = getenv("QORPCX_INET_CACHE");
  if (setting && *setting) return setting;
  // XDG asks to ignore a relative XDG_CACHE_HOME.
  const char* xdg = getenv("XDG_CACHE_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/qorpcx/inet";
  std::string home = HomeDirectory();
  if (home.empty()) return std::string();
  return home + "/.cache/qorpcx/inet";
}

CacheKey KeyFor(const std::string& url) {
  size_t colon = url.find(':');
  std::string scheme = url.substr(0, colon);
  LowerAscii(scheme);
  std::string rest = colon == std::string::npos ? std::string() : url.substr(colon + 1);
  std::string userinfo;
  if (rest.compare(0, 2, "//") == 0) {
    size_t end = rest.find_first_of("/?#", 2);
    if (end == std::string::npos) end = rest.size();
    std::string authority = rest.substr(2, end - 2);
    size_t at = authority.rfind('@');
    if (at != std::string::npos) {
      userinfo = authority.substr(0, at);
      authority.erase(0, at + 1);
    }
    LowerAscii(authority);
    rest = "//" + authority + rest.substr(end);
  }
  CacheKey key;
  key.record = scheme + ":" + rest + "\n";
  if (!userinfo.empty()) key.record += "credentials " + Hex64(Fnv1a64(userinfo)) + "\n";
  key.fileName = Hex64(Fnv1a64(scheme + ":" + userinfo + "@" + rest));
  return key;
}

bool ValidEtag(const std::string& etag) {
  // An entity tag: W/ for a weak one, then its value in double quotes,
  // which holds none and no space or control character.
  const size_t open = etag.compare(0, 2, "W/") == 0 ? 2 : 0;
  if (etag.size() > kMaxEtag || etag.size() < open + 2 || etag[open] != '"' || etag.back() != '"') return false;
  for (size_t i = open + 1; i + 1 < etag.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(etag[i]);
    if (c <= 0x20 || c == '"' || c >= 0x7F) return false;
  }
  return true;
}

bool ValidHttpDate(const std::string& date) {
  if (date.empty() || date.size() > kMaxHttpDate || date.front() == ' ' || date.back() == ' ') return false;
  for (unsigned char c : date) {
    if (c < 0x20 || c >= 0x7F) return false;
  }
  return true;
}

int OpenCached(const std::string& dir, const CacheKey& key, Validators* validators) {
  if (dir.empty()) return -1;
  std::string record;
  if (!ReadRecord(dir + "/" + key.fileName + kRecordSuffix, record) || !RecordMatches(record, key, validators)) {
    return -1;
  }
  int fd = open((dir + "/" + key.fileName).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  if (!OwnFile(fd)) {
    close(fd);
    return -1;
  }
  // Opened without waiting for a writer, as a FIFO planted there would make
  // it wait; read as a file from here on.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

DWORD RemoveCached(const std::string& dir, const CacheKey& key) {
  if (dir.empty()) return ERROR_FILE_NOT_FOUND;
  const std::string base = dir + "/" + key.fileName;
  std::string record;
  if (!ReadRecord(base + kRecordSuffix, record)) {
    if (errno == ENOENT || errno == ENOTDIR || errno == EINVAL) return ERROR_FILE_NOT_FOUND;
    return ErrorFromErrno(errno);
  }
  // Another URL's entry under the same name is left alone.
  if (!RecordMatches(record, key, nullptr)) return ERROR_FILE_NOT_FOUND;
  // The data goes first: a record without its data is a miss.
  if (unlink(base.c_str()) != 0 && errno != ENOENT) return ErrorFromErrno(errno);
  if (unlink((base + kRecordSuffix).c_str()) != 0 && errno != ENOENT) return ErrorFromErrno(errno);
  return 0;
}

CacheWriter::~CacheWriter() {
  if (fd_ >= 0) close(fd_);
  if (!committed_ && !dataTemp_.empty()) unlink(dataTemp_.c_str());
}

DWORD CacheWriter::Begin(const std::string& dir, const CacheKey& key, long staleSeconds) {
  if (dir.empty()) return ERROR_PATH_NOT_FOUND;
  if (!MakeDirectories(dir)) {
    errno_ = errno;
    return ErrorFromErrno(errno_);
  }
  SweepTemporaries(dir, staleSeconds);
  dir_ = dir;
  key_ = key;
  DirectoryLock shared(dir, LOCK_SH);
  std::string name = dir + "/" + key.fileName + kPartMark + "XXXXXX";
  fd_ = mkostemp(&name[0], O_CLOEXEC);
  if (fd_ < 0) {
    errno_ = errno;
    return ErrorFromErrno(errno_);
  }
  dataTemp_ = name;
  // Held until the descriptor is closed, by this object or whoever takes it.
  FlockRetrying(fd_, LOCK_EX | LOCK_NB);
  return 0;
}

DWORD CacheWriter::Commit(const Validators& validators) {
  std::string base = dir_ + "/" + key_.fileName;
  if (fsync(fd_) != 0) {
    errno_ = errno;
    return ErrorFromErrno(errno_);
  }
  // Named after the data file, whose lock stands for it while both exist.
  std::string recordTemp = dataTemp_ + kRecordSuffix;
  int rfd = open(recordTemp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (rfd < 0) {
    errno_ = errno;
    return ErrorFromErrno(errno_);
  }
  std::string record = key_.record;
  if (ValidEtag(validators.etag)) record += kEtagLine + validators.etag + "\n";
  if (ValidHttpDate(validators.lastModified)) record += kLastModifiedLine + validators.lastModified + "\n";
  bool written = WriteAll(rfd, record.data(), record.size()) && fsync(rfd) == 0;
  int error = errno;
  close(rfd);
  // The old data goes first, so that no moment pairs a new record with
  // another URL's bytes; the data comes last, completing the entry.
  if (!written || (unlink(base.c_str()) != 0 && errno != ENOENT) ||
      rename(recordTemp.c_str(), (base + kRecordSuffix).c_str()) != 0) {
    if (written) error = errno;
    unlink(recordTemp.c_str());
    errno_ = error;
    return ErrorFromErrno(error);
  }
  if (rename(dataTemp_.c_str(), base.c_str()) != 0) {
    errno_ = errno;
    return ErrorFromErrno(errno_);
  }
  committed_ = true;
  return 0;
}

int CacheWriter::TakeFd() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

}  // namespace qorinet
