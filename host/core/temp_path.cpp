#include "host/core/temp_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>

#include "host/core/parallel.h"

namespace fs = std::filesystem;

namespace {

// What tells our temporary files from other programs'.
const char kTempMark[] = ".qorpcx-";

// The NAME of ".NAME.N.tmp" for `path`: its file name, cut where the
// temporary name would grow beyond what a directory entry holds.
std::string TempStem(const std::string& path) {
  const std::string name = fs::u8path(path).filename().u8string();
  return name.substr(0, 200);
}

// ".NAME.qorpcx-N.tmp" in the directory of `target`.
std::string SiblingTempPath(const std::string& target) {
  static std::mt19937_64 random(static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                                std::random_device()());
  const std::string name = "." + TempStem(target) + kTempMark + std::to_string(random() % 1000000000) + ".tmp";
  return (fs::u8path(DirectoryOf(target)) / fs::u8path(name)).u8string();
}

bool AllDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Whether `name` is one of our temporary files: ".NAME.qorpcx-N.tmp" for any
// NAME, or ".STEM.N.tmp", as earlier versions named them, for the given
// stem only (the pattern is too plain to be told from another program's).
bool IsTempName(const std::string& name, const std::string& stem) {
  const std::string tail = ".tmp";
  if (name.size() < 2 + tail.size() || name[0] != '.' ||
      name.compare(name.size() - tail.size(), tail.size(), tail) != 0) {
    return false;
  }
  const std::string inner = name.substr(1, name.size() - 1 - tail.size());
  const size_t mark = inner.rfind(kTempMark);
  if (mark != std::string::npos && mark > 0 && AllDigits(inner.substr(mark + std::strlen(kTempMark)))) return true;
  const std::string head = stem + ".";
  return inner.size() > head.size() && inner.compare(0, head.size(), head) == 0 && AllDigits(inner.substr(head.size()));
}

// Removes the temporary file `name` of `dir` when it is provably ours and
// its writer is gone: a regular file of one name, not a link, owned by this
// user, that no process holds locked (every writer holds its lock until it
// is done, and loses it when it dies).
// True when nothing of that name is left.
bool RemoveIfStale(const std::string& dir, const std::string& name) {
  const std::string path = (fs::u8path(dir) / fs::u8path(name)).u8string();
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  bool gone = false;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == geteuid() &&
      flock(fd, LOCK_EX | LOCK_NB) == 0) {
    // Still the file looked at, not one put at its name meanwhile.
    struct stat named;
    if (lstat(path.c_str(), &named) == 0 && named.st_dev == st.st_dev && named.st_ino == st.st_ino) {
      gone = unlink(path.c_str()) == 0;
    }
  }
  close(fd);
  return gone;
}

// The names in each directory that may be temporaries, as this process
// first found them: an export of many pages into one directory reads it
// once, not once a page.
struct SeenTemps {
  std::mutex mutex;
  std::map<std::string, std::vector<std::string>> names;
};

SeenTemps& Seen() {
  static SeenTemps* seen = new SeenTemps;
  return *seen;
}

// Whether `name` may be a temporary of any stem: ".X.tmp".
bool MayBeTempName(const std::string& name) {
  return name.size() > 5 && name[0] == '.' && name.compare(name.size() - 4, 4, ".tmp") == 0;
}

// Every output of an export stays open until the last one is complete: a
// soft limit of open files below the hard one is raised once.
bool RaiseOpenFileLimit() {
  static bool raised = false;
  if (raised) return false;
  raised = true;
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return false;
  limit.rlim_cur = limit.rlim_max;
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

int OpenAnonymous(const std::string& dir, mode_t mode) {
  int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
  if (fd < 0 && errno == EMFILE && RaiseOpenFileLimit()) fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
  return fd;
}

}  // namespace

std::string DirectoryOf(const std::string& path) {
  const fs::path parent = fs::u8path(path).parent_path();
  return parent.empty() ? std::string(".") : parent.u8string();
}

int SyncDirectoryOf(const std::string& path) {
  int fd = open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = fsync(fd) == 0 ? 0 : errno;
  close(fd);
  // Some file systems cannot flush a directory, and need not.
  return error == EINVAL ? 0 : error;
}

std::string ErrnoText(int error) {
#if defined(EDQUOT)
  if (error == EDQUOT) return "disk full";
#endif
  return error == ENOSPC ? "disk full" : std::strerror(error);
}

void RemoveStaleTemps(const std::string& target) {
  const std::string dir = DirectoryOf(target);
  const std::string stem = TempStem(target);
  SeenTemps& seen = Seen();
  std::lock_guard<std::mutex> guard(seen.mutex);
  const std::string key = fs::u8path(dir).lexically_normal().u8string();
  auto at = seen.names.find(key);
  if (at == seen.names.end()) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return;
    std::vector<std::string> names;
    while (const dirent* entry = readdir(d)) {
      if (MayBeTempName(entry->d_name)) names.push_back(entry->d_name);
    }
    closedir(d);
    at = seen.names.emplace(key, std::move(names)).first;
  }
  std::vector<std::string>& names = at->second;
  names.erase(
      std::remove_if(names.begin(), names.end(),
                     [&](const std::string& name) { return IsTempName(name, stem) && RemoveIfStale(dir, name); }),
      names.end());
}

void RemoveStaleTempsOnce(const std::string& target) {
  static std::mutex mutex;
  static std::set<std::string> swept;
  const std::string dir = fs::u8path(DirectoryOf(target)).lexically_normal().u8string();
  {
    std::lock_guard<std::mutex> guard(mutex);
    if (!swept.insert(dir).second) return;
  }
  RemoveStaleTemps(target);
}

TempFile::~TempFile() {
  if (!committed_ && !named_.empty()) unlink(named_.c_str());
  if (fd_ >= 0) close(fd_);
}

Status TempFile::Create(mode_t mode) {
  if (fd_ >= 0) return Status::Message("cannot be created twice");
  // Whoever writes into a directory clears what killed writers left there.
  RemoveStaleTempsOnce(target_);
  int fd = OpenAnonymous(DirectoryOf(target_), mode);
  if (fd < 0) return CreateNamed(mode);
  fd_ = fd;
  flock(fd_, LOCK_EX);
  const std::string proc = "/proc/self/fd/" + std::to_string(fd_);
  if (access(proc.c_str(), F_OK) == 0) {
    anonymous_ = true;
    path_ = proc;
    return Status::Ok();
  }
  // Without /proc the anonymous file cannot be opened by name, nor linked
  // later but by a privileged process: it takes its name now, if it can.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string named = NameFromTheStart();
    if (linkat(fd_, "", AT_FDCWD, named.c_str(), AT_EMPTY_PATH) == 0) {
      named_ = path_ = named;
      return Status::Ok();
    }
    if (errno != EEXIST || named_as_ == Named::AsTarget) break;
  }
  close(fd_);
  fd_ = -1;
  return CreateNamed(mode);
}

std::string TempFile::NameFromTheStart() const {
  return named_as_ == Named::AsTarget ? target_ : SiblingTempPath(target_);
}

Status TempFile::CreateNamed(mode_t mode) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string named = NameFromTheStart();
    int fd = open(named.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno == EMFILE && RaiseOpenFileLimit())
      fd = open(named.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      flock(fd, LOCK_EX);
      // Until it was locked, another process could take it for a file left
      // by a writer that died, and remove it: then another name is tried.
      struct stat held, now;
      if (fstat(fd, &held) == 0 && lstat(named.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
          held.st_ino == now.st_ino) {
        fd_ = fd;
        named_ = path_ = named;
        return Status::Ok();
      }
      close(fd);
      continue;
    }
    if (errno != EEXIST || named_as_ == Named::AsTarget)
      return Status::Message("cannot be created: " + ErrnoText(errno));
  }
  return Status::Message("cannot be created: no free temporary name");
}

int TempFile::LinkTemporary() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string named = SiblingTempPath(target_);
    if (linkat(AT_FDCWD, path_.c_str(), AT_FDCWD, named.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      named_ = named;
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

void TempFile::StartFlush() {
#ifdef SYNC_FILE_RANGE_WRITE
  if (fd_ >= 0) sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

Status FlushFiles(const std::vector<std::unique_ptr<TempFile>>& files, const TempFile** failed) {
  *failed = nullptr;
  // Every file's writing is under way first; each flush then waits only
  // for what is left of its own, while the others go on.
  for (const auto& f : files) f->StartFlush();
  std::vector<int> errors(files.size(), 0);
  ParallelFor(files.size(), [&](size_t i) {
    if (files[i]->fd_ >= 0 && fsync(files[i]->fd_) != 0) errors[i] = errno;
  });
  for (size_t i = 0; i < files.size(); ++i) {
    if (errors[i] != 0) {
      *failed = files[i].get();
      return Status::Message("cannot be written: " + ErrnoText(errors[i]));
    }
    files[i]->flushed_ = true;
  }
  return Status::Ok();
}

Status TempFile::Commit(bool syncDirectory) {
  if (fd_ < 0 || committed_) return Status::Message("has no file to put in place");
  if (!flushed_ && fsync(fd_) != 0) return Status::Message("cannot be written: " + ErrnoText(errno));
  int error = 0;
  if (named_as_ == Named::AsTarget) {
    // Linked, never renamed: there is no name to leave behind. A file named
    // from the start is in place already.
    if (anonymous_ && linkat(AT_FDCWD, path_.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      error = errno;
    }
  } else if (anonymous_ && linkat(AT_FDCWD, path_.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    // Nothing stood at the target's name: the file takes it at once, and no
    // other name is left behind by a kill.
  } else {
    if (anonymous_) error = LinkTemporary();
    if (error == 0 && rename(named_.c_str(), target_.c_str()) != 0) error = errno;
  }
  if (error != 0) return Status::Message("cannot be put in place: " + ErrnoText(error));
  committed_ = true;
  if (!syncDirectory) return Status::Ok();
  error = SyncDirectoryOf(target_);
  if (error != 0) return Status::Message("cannot be flushed to the disk: " + ErrnoText(error));
  return Status::Ok();
}
