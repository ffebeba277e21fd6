// Output that appears whole or not at all: a file is written beside its
// target and put in its place only at the end, flushed before and its
// directory after.
//
// Where the file system has anonymous files (O_TMPFILE), the file has no
// name while it is written: others, the driver among them, open it as
// /proc/self/fd/N. At the end it is linked as the target where nothing
// stands at that name, so that a process killed on the way leaves nothing
// behind; to replace a file it is linked to a temporary name and renamed
// over it. Elsewhere it is the hidden file ".NAME.qorpcx-N.tmp" from the
// start. Either way this process holds a lock (flock) on the file while it
// works on it, which tells a temporary file in use from one left by a
// process that died: RemoveStaleTemps removes the latter, and only those
// that are provably ours.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/core/status.h"

// Removes the temporary files in the directory of `target` that are ours
// and that no process holds: regular files of one name, not links, owned by
// this user, named ".NAME.qorpcx-N.tmp", or ".NAME.N.tmp" (as earlier
// versions named them) for `target`'s NAME. The directory is read once in
// a process; later calls for other targets in it look at what it held then.
void RemoveStaleTemps(const std::string& target);
// The same, once in this process for each directory; TempFile::Create
// calls it.
void RemoveStaleTempsOnce(const std::string& target);

// The directory that holds `path`, as a name that can be opened.
std::string DirectoryOf(const std::string& path);

// Flushes the directory that holds `path`, so that a name made, changed or
// removed there is on the disk; 0 or an errno value.
int SyncDirectoryOf(const std::string& path);

// The words for an errno value: "disk full" for a full file system or
// quota, else the system's, "Permission denied".
std::string ErrnoText(int error);

// A look at a file written before it takes its target's name (export
// --verify): a failure keeps it from the name, and it is removed.
using OutputCheck = std::function<Status(const std::string& path)>;

// A file being written for `target`; it is removed when the object goes,
// unless Commit put it in the target's place first.
class TempFile {
 public:
  // How the file takes the target's name. Temporary: it is renamed over
  // the target, from a temporary name it has where the file system has no
  // anonymous files. AsTarget, for a target that does not exist yet: it is
  // linked as the target, or has the target's name from the start where the
  // file system has no anonymous files (for a file whose reader can tell
  // when it is incomplete, a journal).
  enum class Named { Temporary, AsTarget };

  explicit TempFile(const std::string& target, Named named = Named::Temporary) : target_(target), named_as_(named) {}
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Creates the empty file, with the permission bits `mode` (less the
  // umask).
  Status Create(mode_t mode = 0666);

  // The name the file can be opened by while this object lives.
  const std::string& path() const { return path_; }
  const std::string& target() const { return target_; }
  // The file, open for reading and writing.
  int fd() const { return fd_; }

  // Starts writing the file's data to the disk and returns without
  // waiting, so that the flush before Commit has less left to wait for.
  // Call once the file is written.
  void StartFlush();

  // Flushes the file and puts it in the target's place; the directory is
  // flushed after, unless `syncDirectory` is false: then the caller
  // flushes it (SyncDirectoryOf), once for many files. A file that
  // FlushFiles flushed is not flushed again.
  Status Commit(bool syncDirectory = true);

  // Flushes the data of every file in `files` to the disk, waiting for all
  // of them at once rather than for one after another; then their Commit
  // flushes nothing more. Nothing may be written to them after it. The
  // first failure, and the file it is of in `failed`.
  friend Status FlushFiles(const std::vector<std::unique_ptr<TempFile>>& files, const TempFile** failed);

 private:
  Status CreateNamed(mode_t mode);
  // Gives the anonymous file a temporary name, kept in `named_`; 0 or an
  // errno value.
  int LinkTemporary();
  // A name for the file where it needs one from the start.
  std::string NameFromTheStart() const;

  std::string target_;
  Named named_as_;
  std::string path_;
  // The temporary name once the file has one.
  std::string named_;
  int fd_ = -1;
  bool anonymous_ = false;
  bool committed_ = false;
  bool flushed_ = false;
};

Status FlushFiles(const std::vector<std::unique_ptr<TempFile>>& files, const TempFile** failed);
