#include "host/wininet/url_cache.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace qorinet {
namespace {

// A record is a URL and a line or two; anything larger is not ours.
constexpr size_t kMaxRecord = 64 * 1024;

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

bool ReadRecord(const std::string& path, std::string& out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[4096];
  bool ok = true;
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || out.size() + static_cast<size_t>(n) > kMaxRecord) ok = false;
    if (n <= 0 || !ok) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return ok;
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

int OpenCached(const std::string& dir, const CacheKey& key) {
  if (dir.empty()) return -1;
  std::string record;
  if (!ReadRecord(dir + "/" + key.fileName + ".url", record) || record != key.record) return -1;
  int fd = open((dir + "/" + key.fileName).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

CacheWriter::~CacheWriter() {
  if (fd_ >= 0) close(fd_);
  if (!committed_ && !dataTemp_.empty()) unlink(dataTemp_.c_str());
}

DWORD CacheWriter::Begin(const std::string& dir, const CacheKey& key) {
  if (dir.empty()) return ERROR_PATH_NOT_FOUND;
  if (!MakeDirectories(dir)) return ErrorFromErrno(errno);
  dir_ = dir;
  key_ = key;
  std::string name = dir + "/" + key.fileName + ".part.XXXXXX";
  fd_ = mkostemp(&name[0], O_CLOEXEC);
  if (fd_ < 0) return ErrorFromErrno(errno);
  dataTemp_ = name;
  return 0;
}

DWORD CacheWriter::Commit() {
  std::string base = dir_ + "/" + key_.fileName;
  if (fsync(fd_) != 0) return ErrorFromErrno(errno);
  std::string recordTemp = base + ".url.part.XXXXXX";
  int rfd = mkostemp(&recordTemp[0], O_CLOEXEC);
  if (rfd < 0) return ErrorFromErrno(errno);
  bool written = WriteAll(rfd, key_.record.data(), key_.record.size()) && fsync(rfd) == 0;
  int error = errno;
  close(rfd);
  // The old data goes first, so that no moment pairs a new record with
  // another URL's bytes; the data comes last, completing the entry.
  if (!written || (unlink(base.c_str()) != 0 && errno != ENOENT) ||
      rename(recordTemp.c_str(), (base + ".url").c_str()) != 0) {
    if (written) error = errno;
    unlink(recordTemp.c_str());
    return ErrorFromErrno(error);
  }
  if (rename(dataTemp_.c_str(), base.c_str()) != 0) return ErrorFromErrno(errno);
  committed_ = true;
  return 0;
}

int CacheWriter::TakeFd() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

}  // namespace qorinet
