#include "host/app/temp_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>

#include "host/app/parallel.h"

namespace fs = std::filesystem;

namespace {

// The NAME of ".NAME.N.tmp" for `path`: its file name, cut where the
// temporary name would grow beyond what a directory entry holds.
std::string TempStem(const std::string& path) {
  const std::string name = fs::u8path(path).filename().u8string();
  return name.substr(0, 200);
}

// ".NAME.N.tmp" in the directory of `target`.
std::string SiblingTempPath(const std::string& target) {
  static std::mt19937_64 random(static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                                std::random_device()());
  const std::string name = "." + TempStem(target) + "." + std::to_string(random() % 1000000000) + ".tmp";
  return (fs::u8path(DirectoryOf(target)) / fs::u8path(name)).u8string();
}

bool IsTempNameOf(const std::string& name, const std::string& stem) {
  const std::string head = "." + stem + ".";
  const std::string tail = ".tmp";
  if (name.size() <= head.size() + tail.size()) return false;
  if (name.compare(0, head.size(), head) != 0 || name.compare(name.size() - tail.size(), tail.size(), tail) != 0) {
    return false;
  }
  const std::string digits = name.substr(head.size(), name.size() - head.size() - tail.size());
  return digits.find_first_not_of("0123456789") == std::string::npos;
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
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  while (const dirent* entry = readdir(d)) {
    if (!IsTempNameOf(entry->d_name, stem)) continue;
    const std::string path = (fs::u8path(dir) / fs::u8path(entry->d_name)).u8string();
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    // A file that no process holds locked was left by one that died.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0) unlink(path.c_str());
    close(fd);
  }
  closedir(d);
}

TempFile::~TempFile() {
  if (!committed_ && !named_.empty()) unlink(named_.c_str());
  if (fd_ >= 0) close(fd_);
}

Status TempFile::Create(mode_t mode) {
  if (fd_ >= 0) return Status::Message("cannot be created twice");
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
    if (fd < 0 && errno == EMFILE && RaiseOpenFileLimit()) fd = open(named.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      fd_ = fd;
      flock(fd_, LOCK_EX);
      named_ = path_ = named;
      return Status::Ok();
    }
    if (errno != EEXIST || named_as_ == Named::AsTarget) return Status::Message("cannot be created: " + ErrnoText(errno));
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
