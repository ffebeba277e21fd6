#include "host/core/journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "host/core/hooks.h"
#include "host/core/temp_path.h"

namespace {

const uint8_t kMagic[8] = {'Q', 'O', 'R', 'J', 'R', 'N', 'L', '2'};
// The journal of earlier versions, without the document's identity.
const uint8_t kOldMagic[8] = {'Q', 'O', 'R', 'J', 'R', 'N', 'L', '1'};
constexpr int64_t kHeaderBytes = 40;
constexpr int64_t kOldHeaderBytes = 24;
constexpr int64_t kRangeBytes = 16;
constexpr int64_t kCrcBytes = 4;
constexpr size_t kChunk = 1 << 20;

// The journal's check sum, CRC-32 as zlib computes it, a word at a time.
uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t size) {
  while (size > 0) {
    const size_t piece = std::min<size_t>(size, 1u << 30);
    crc = static_cast<uint32_t>(crc32(crc, data, static_cast<uInt>(piece)));
    data += piece;
    size -= piece;
  }
  return crc;
}

void PutLE(uint8_t* at, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t GetLE(const uint8_t* at, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}

// 0, or the errno value; a file that ends early is EIO.
int ReadFully(int fd, void* buffer, size_t size, int64_t offset) {
  uint8_t* at = static_cast<uint8_t*>(buffer);
  while (size > 0) {
    ssize_t got = pread(fd, at, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return EIO;
    at += got;
    size -= static_cast<size_t>(got);
    offset += got;
  }
  return 0;
}

// 0, or the errno value; a write that takes nothing means no room.
int WriteFully(int fd, const void* buffer, size_t size, int64_t offset = -1) {
  const uint8_t* at = static_cast<const uint8_t*>(buffer);
  while (size > 0) {
    ssize_t put = offset < 0 ? write(fd, at, size) : pwrite(fd, at, size, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return errno;
    if (put == 0) return ENOSPC;
    at += put;
    size -= static_cast<size_t>(put);
    if (offset >= 0) offset += put;
  }
  return 0;
}

struct Contents {
  int64_t length = 0;
  // The identity of the document's file; false in a journal of an earlier
  // version, which has none.
  bool identified = false;
  uint64_t device = 0;
  uint64_t inode = 0;
  std::vector<ByteRange> ranges;
};

// Reads a journal's header and ranges and checks it whole: false for one
// that is incomplete, damaged or no journal.
bool ReadJournal(int fd, int64_t size, Contents* out) {
  uint8_t header[kHeaderBytes];
  if (size < kOldHeaderBytes + kCrcBytes || ReadFully(fd, header, kOldHeaderBytes, 0) != 0) return false;
  Contents c;
  int64_t headerBytes = kOldHeaderBytes;
  if (std::memcmp(header, kMagic, sizeof(kMagic)) == 0) {
    headerBytes = kHeaderBytes;
    if (size < kHeaderBytes + kCrcBytes || ReadFully(fd, header, kHeaderBytes, 0) != 0) return false;
    c.identified = true;
    c.device = GetLE(header + 24, 8);
    c.inode = GetLE(header + 32, 8);
  } else if (std::memcmp(header, kOldMagic, sizeof(kOldMagic)) != 0) {
    return false;
  }
  c.length = static_cast<int64_t>(GetLE(header + 8, 8));
  const int64_t count = static_cast<int64_t>(GetLE(header + 16, 4));
  if (c.length < 0 || count > (size - headerBytes - kCrcBytes) / kRangeBytes) return false;
  std::vector<uint8_t> table(static_cast<size_t>(count * kRangeBytes));
  if (!table.empty() && ReadFully(fd, table.data(), table.size(), headerBytes) != 0) return false;
  int64_t expected = headerBytes + count * kRangeBytes + kCrcBytes;
  for (int64_t i = 0; i < count; ++i) {
    ByteRange r;
    r.offset = static_cast<int64_t>(GetLE(&table[i * kRangeBytes], 8));
    r.length = static_cast<int64_t>(GetLE(&table[i * kRangeBytes + 8], 8));
    // Nothing is written beyond the length the document had.
    if (r.offset < 0 || r.length < 0 || r.offset > c.length || r.length > c.length - r.offset) return false;
    if (r.length > size - expected) return false;
    expected += r.length;
    c.ranges.push_back(r);
  }
  if (expected != size) return false;

  std::vector<uint8_t> buffer(kChunk);
  uint32_t crc = 0;
  for (int64_t at = 0; at < size - kCrcBytes;) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(kChunk, size - kCrcBytes - at));
    if (ReadFully(fd, buffer.data(), n, at) != 0) return false;
    crc = Crc32(crc, buffer.data(), n);
    at += static_cast<int64_t>(n);
  }
  uint8_t stored[kCrcBytes];
  if (ReadFully(fd, stored, sizeof(stored), size - kCrcBytes) != 0) return false;
  if (GetLE(stored, 4) != crc) return false;
  *out = std::move(c);
  return true;
}

// Puts the saved ranges and the length back, flushed. The file is first cut
// to its old length, which frees whatever an append added before the
// ranges need room again. The document never grows beyond the length the
// journal records, and nothing is written beyond it.
int ApplyJournal(int journal, const Contents& c, int document) {
  struct stat st;
  if (fstat(document, &st) != 0) return errno;
  if (st.st_size > c.length && ftruncate(document, static_cast<off_t>(c.length)) != 0) return errno;
  std::vector<uint8_t> buffer(kChunk);
  int64_t from = (c.identified ? kHeaderBytes : kOldHeaderBytes) + static_cast<int64_t>(c.ranges.size()) * kRangeBytes;
  for (const ByteRange& r : c.ranges) {
    for (int64_t done = 0; done < r.length;) {
      const size_t n = static_cast<size_t>(std::min<int64_t>(kChunk, r.length - done));
      int error = ReadFully(journal, buffer.data(), n, from);
      if (error == 0) error = WriteFully(document, buffer.data(), n, r.offset + done);
      if (error != 0) return error;
      from += static_cast<int64_t>(n);
      done += static_cast<int64_t>(n);
    }
  }
  if (ftruncate(document, static_cast<off_t>(c.length)) != 0) return errno;
  return fsync(document) == 0 ? 0 : errno;
}

// What the file at a journal's name turned out to be.
struct Found {
  enum class What { Nothing, NotOurs, Incomplete, Genuine };
  What what = What::Nothing;
  std::string why;  // NotOurs: why it is left alone
  int error = 0;    // an errno value: it could not be looked at
  Contents contents;
};

std::string Octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof(text), "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Opens the file at `journal` (into *jfd, unless Nothing or NotOurs is
// found) and tells whether it is the journal of the document whose file is
// `doc`; null when the document is gone.
Found Inspect(const std::string& journal, const struct stat* doc, int* jfd) {
  Found f;
  *jfd = -1;
  // Neither followed through a link nor waited for (a FIFO).
  int fd = open(journal.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    struct stat st;
    if (error == ENOENT) return f;
    f.what = Found::What::NotOurs;
    if (lstat(journal.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      f.why = "it is a symbolic link";
    } else if (error == EACCES || error == EPERM || error == ENXIO || error == ELOOP) {
      f.why = "it cannot be read: " + ErrnoText(error);
    } else {
      f.what = Found::What::Nothing;
      f.error = error;
    }
    return f;
  }
  struct stat st;
  f.what = Found::What::NotOurs;
  if (fstat(fd, &st) != 0) {
    f.what = Found::What::Nothing;
    f.error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    f.why = "it is not a regular file";
  } else if (st.st_nlink != 1) {
    f.why = "it has other names (" + std::to_string(st.st_nlink) + " links)";
  } else if (st.st_uid != geteuid() && (doc == nullptr || st.st_uid != doc->st_uid)) {
    f.why = "it belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    f.why = "other users may write it (mode " + Octal(st.st_mode) + ")";
  } else if (!ReadJournal(fd, st.st_size, &f.contents)) {
    f.what = Found::What::Incomplete;
  } else if (doc == nullptr) {
    f.what = Found::What::Genuine;
  } else if (f.contents.identified) {
    if (f.contents.device == static_cast<uint64_t>(doc->st_dev) &&
        f.contents.inode == static_cast<uint64_t>(doc->st_ino)) {
      f.what = Found::What::Genuine;
    } else {
      f.why = "it was written for another file";
    }
  } else if (f.contents.length == doc->st_size) {
    f.what = Found::What::Genuine;
  } else {
    f.why = "it is of an earlier version and records a length of " + std::to_string(f.contents.length) +
            " bytes, not the document's " + std::to_string(doc->st_size);
  }
  if (f.what == Found::What::Incomplete || f.what == Found::What::Genuine) {
    *jfd = fd;
  } else {
    close(fd);
  }
  return f;
}

int64_t JournalSize(const std::vector<ByteRange>& ranges) {
  int64_t size = kHeaderBytes + static_cast<int64_t>(ranges.size()) * kRangeBytes + kCrcBytes;
  for (const ByteRange& r : ranges) size += r.length;
  return size;
}

Status CannotRollBack(const std::string& journal, const std::string& why) {
  return Status::Message("the interrupted edit cannot be rolled back from " + journal + ": " + why +
                         "; the journal is kept for the next try");
}

// A file at the journal's name that is not the document's journal.
std::string LeftAlone(const std::string& journal, const std::string& why) { return journal + " is left alone: " + why; }

// Rolls `document` back from the journal at `journal`, or removes one that
// is incomplete, or that has no document left to roll back. A file there
// that is not the document's journal is left, and why told in `notOurs`.
Status RollBackFrom(const std::string& journal, const std::string& document, bool* rolledBack, std::string* notOurs) {
  *rolledBack = false;
  notOurs->clear();
  struct stat doc;
  const bool haveDocument = stat(document.c_str(), &doc) == 0;
  if (!haveDocument && errno != ENOENT) return CannotRollBack(journal, ErrnoText(errno));
  int jfd = -1;
  Found found = Inspect(journal, haveDocument ? &doc : nullptr, &jfd);
  if (found.error != 0) return CannotRollBack(journal, ErrnoText(found.error));
  if (found.what == Found::What::Nothing) return Status::Ok();
  if (found.what == Found::What::NotOurs) {
    *notOurs = LeftAlone(journal, found.why);
    return Status::Ok();
  }
  int error = 0;
  if (found.what == Found::What::Genuine && haveDocument) {
    int dfd = open(document.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat opened;
    if (dfd < 0) {
      error = errno;
    } else if (fstat(dfd, &opened) != 0) {
      error = errno;
    } else if (opened.st_dev != doc.st_dev || opened.st_ino != doc.st_ino) {
      // The name was given to another file meanwhile: the lock is not held.
      error = EAGAIN;
    } else {
      error = ApplyJournal(jfd, found.contents, dfd);
      *rolledBack = error == 0;
    }
    if (dfd >= 0) close(dfd);
  }
  close(jfd);
  if (error != 0) return CannotRollBack(journal, ErrnoText(error));
  if (unlink(journal.c_str()) != 0 && errno != ENOENT) {
    *rolledBack = false;
    return CannotRollBack(journal, "it cannot be removed: " + ErrnoText(errno));
  }
  SyncDirectoryOf(journal);
  return Status::Ok();
}

// The locks this process holds, one for each file.
struct HeldLocks {
  std::mutex mutex;
  // Signalled when a lock has changed its mode.
  std::condition_variable changed;
  std::vector<HeldDocumentLock*> held;
};

HeldLocks& Locks() {
  static HeldLocks* locks = new HeldLocks;
  return *locks;
}

int FlockWaiting(int fd, int operation) {
  while (flock(fd, operation) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace

// One file's lock in this process: the descriptor it is held on, how many
// objects hold it which way, and how many hold it or wait for it.
struct HeldDocumentLock {
  dev_t device;
  ino_t inode;
  int fd;
  int shared;
  int exclusive;
  int users;
  // A thread is changing its mode, without the mutex, as that may wait.
  bool changing;
};

namespace {

// Changes the mode of `h` to `operation`, with `guard` held on entry and on
// return but not while waiting for the lock; 0 or an errno value.
int ChangeLock(HeldLocks& locks, std::unique_lock<std::mutex>& guard, HeldDocumentLock* h, int operation,
               const std::string& shown) {
  h->changing = true;
  guard.unlock();
  int error = 0;
  if (flock(h->fd, operation | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK && !shown.empty()) {
      NoticeWaiting(shown, (operation & LOCK_SH) != 0 ? "waiting for an edit of it to finish"
                                               : "waiting for the others reading or editing it to finish");
    }
    error = FlockWaiting(h->fd, operation);
  }
  guard.lock();
  h->changing = false;
  locks.changed.notify_all();
  return error;
}

void DropUser(HeldLocks& locks, HeldDocumentLock* h) {
  if (--h->users > 0) return;
  close(h->fd);
  locks.held.erase(std::find(locks.held.begin(), locks.held.end(), h));
  delete h;
}

}  // namespace

std::string JournalPath(const std::string& document) { return document + "-journal"; }

DocumentLock::~DocumentLock() { Release(); }

int DocumentLock::Acquire(const std::string& path, const std::string& shown) { return Lock(path, true, shown); }

int DocumentLock::AcquireShared(const std::string& path, const std::string& shown) { return Lock(path, false, shown); }

int DocumentLock::Lock(const std::string& path, bool exclusive, const std::string& shown) {
  if (fd_ >= 0) return 0;
  for (;;) {
    // Not blocking, so that a FIFO cannot hang the open.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat opened;
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
      close(fd);
      return 0;
    }
    HeldLocks& locks = Locks();
    std::unique_lock<std::mutex> guard(locks.mutex);
    HeldDocumentLock* h = nullptr;
    for (HeldDocumentLock* each : locks.held) {
      if (each->device == opened.st_dev && each->inode == opened.st_ino) h = each;
    }
    if (h == nullptr) {
      const int lockFd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
      if (lockFd < 0) {
        const int error = errno;
        close(fd);
        return error;
      }
      h = new HeldDocumentLock{opened.st_dev, opened.st_ino, lockFd, 0, 0, 0, false};
      locks.held.push_back(h);
    }
    ++h->users;
    locks.changed.wait(guard, [h] { return !h->changing; });
    int error = 0;
    if (exclusive && h->exclusive == 0) {
      // A shared lock of this process becomes exclusive.
      error = ChangeLock(locks, guard, h, LOCK_EX, shown);
    } else if (!exclusive && h->exclusive == 0 && h->shared == 0) {
      error = ChangeLock(locks, guard, h, LOCK_SH, shown);
    }
    if (error != 0) {
      DropUser(locks, h);
      close(fd);
      return error;
    }
    ++(exclusive ? h->exclusive : h->shared);
    held_ = h;
    guard.unlock();
    fd_ = fd;
    exclusive_ = exclusive;
    struct stat named;
    if (stat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) return 0;
    Release();
  }
}

void DocumentLock::Release() {
  if (held_ != nullptr) {
    HeldLocks& locks = Locks();
    std::unique_lock<std::mutex> guard(locks.mutex);
    HeldDocumentLock* h = held_;
    locks.changed.wait(guard, [h] { return !h->changing; });
    --(exclusive_ ? h->exclusive : h->shared);
    if (exclusive_ && h->exclusive == 0 && h->shared > 0) {
      // Back to the shared lock the readers of this process hold.
      ChangeLock(locks, guard, h, LOCK_SH, std::string());
    } else if (h->exclusive == 0 && h->shared == 0 && h->users > 1) {
      // Others of this process wait for it: the file is free until they
      // take it.
      flock(h->fd, LOCK_UN);
    }
    DropUser(locks, h);
    held_ = nullptr;
  }
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

Status RecoverDocument(const std::string& document, const std::string& shown) {
  bool rolledBack = false;
  std::string notOurs;
  Status s = RollBackFrom(JournalPath(document), document, &rolledBack, &notOurs);
  if (rolledBack) Notice(shown, "an interrupted edit was rolled back");
  if (s.ok() && !notOurs.empty()) return Status::Message(notOurs + "; nothing is written until it is removed");
  return s;
}

Status LockForReading(DocumentLock* lock, const std::string& document, const std::string& shown) {
  // A name that cannot be locked is reported by the open that follows.
  lock->AcquireShared(document, shown);
  return RecoverBeforeReading(document, shown);
}

Status RecoverBeforeReading(const std::string& document, const std::string& shown) {
  const std::string journal = JournalPath(document);
  struct stat st;
  if (lstat(journal.c_str(), &st) != 0) return Status::Ok();
  // A file that is not the document's journal is told apart without the
  // exclusive lock, which would wait for every reader.
  struct stat doc;
  const bool haveDocument = stat(document.c_str(), &doc) == 0;
  int jfd = -1;
  Found found = Inspect(journal, haveDocument ? &doc : nullptr, &jfd);
  if (jfd >= 0) close(jfd);
  std::string notOurs;
  if (found.what == Found::What::NotOurs) {
    notOurs = LeftAlone(journal, found.why);
  } else if (found.what != Found::What::Nothing || found.error != 0) {
    DocumentLock lock;
    lock.Acquire(document, shown);
    bool rolledBack = false;
    Status s = RollBackFrom(journal, document, &rolledBack, &notOurs);
    if (rolledBack) Notice(shown, "an interrupted edit was rolled back");
    if (!s.ok()) return s;
  }
  if (!notOurs.empty()) Notice(shown, notOurs);
  return Status::Ok();
}

Status Journal::Save(int fd, int64_t length, const std::vector<ByteRange>& ranges) {
  const int64_t size = JournalSize(ranges);
  // `what`: "cannot be written: No space left on device".
  auto failed = [&](const std::string& what) {
    return Status::Message("the journal " + path_ + " (" + std::to_string(size) + " bytes) " + what +
                           "; the document is unchanged");
  };
  struct stat st;
  if (fstat(fd, &st) != 0) return Status::Message("cannot be read: " + ErrnoText(errno));
  // Without anonymous files the journal is written under its name, and a
  // kill on the way leaves one that fails its checksum.
  TempFile file(path_, TempFile::Named::AsTarget);
  // Whoever may read the document may read its journal; only its writer
  // may write it, or the journal would not be trusted.
  Status s = file.Create(st.st_mode & 0644);
  if (!s.ok()) return failed(s.text());

  std::vector<uint8_t> buffer(static_cast<size_t>(kHeaderBytes + kRangeBytes * static_cast<int64_t>(ranges.size())));
  std::memcpy(buffer.data(), kMagic, sizeof(kMagic));
  PutLE(&buffer[8], static_cast<uint64_t>(length), 8);
  PutLE(&buffer[16], ranges.size(), 4);
  PutLE(&buffer[24], static_cast<uint64_t>(st.st_dev), 8);
  PutLE(&buffer[32], static_cast<uint64_t>(st.st_ino), 8);
  for (size_t i = 0; i < ranges.size(); ++i) {
    PutLE(&buffer[kHeaderBytes + kRangeBytes * i], static_cast<uint64_t>(ranges[i].offset), 8);
    PutLE(&buffer[kHeaderBytes + kRangeBytes * i + 8], static_cast<uint64_t>(ranges[i].length), 8);
  }
  uint32_t crc = Crc32(0, buffer.data(), buffer.size());
  int error = WriteFully(file.fd(), buffer.data(), buffer.size());
  buffer.resize(kChunk);
  for (const ByteRange& r : ranges) {
    for (int64_t done = 0; error == 0 && done < r.length;) {
      const size_t n = static_cast<size_t>(std::min<int64_t>(kChunk, r.length - done));
      error = ReadFully(fd, buffer.data(), n, r.offset + done);
      if (error != 0) return Status::Message("cannot be read: " + ErrnoText(error));
      crc = Crc32(crc, buffer.data(), n);
      error = WriteFully(file.fd(), buffer.data(), n);
      done += static_cast<int64_t>(n);
    }
  }
  uint8_t stored[kCrcBytes];
  PutLE(stored, crc, 4);
  if (error == 0) error = WriteFully(file.fd(), stored, sizeof(stored));
  if (error != 0) return failed("cannot be written: " + ErrnoText(error));
  s = file.Commit();
  if (!s.ok()) return failed(s.text());
  saved_ = true;
  return Status::Ok();
}

Status Journal::RollBack() {
  bool rolledBack = false;
  std::string notOurs;
  Status s = RollBackFrom(path_, document_, &rolledBack, &notOurs);
  if (s.ok()) saved_ = false;
  return s;
}

Status Journal::Remove() {
  if (unlink(path_.c_str()) != 0 && errno != ENOENT) {
    return Status::Message("the journal " + path_ + " cannot be removed: " + ErrnoText(errno));
  }
  saved_ = false;
  return Status::Ok();
}
