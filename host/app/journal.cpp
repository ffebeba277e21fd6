/*
 * Copies the parts of a document that an edit may overwrite into a journal file, and writes them
 * back from it. Save streams the header, the range table and the ranges' bytes through one running
 * checksum into a TempFile, then commits that. RollBackFrom, which RecoverDocument and
 * Journal::RollBack share, has ReadJournal check the whole file before ApplyJournal touches the
 * document, and unlinks the journal last. A failure before that leaves the journal usable, since
 * applying it again from the start gives the same bytes.
 */
#include "host/app/journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/app/cli.h"
#include "host/app/temp_path.h"

namespace {

const uint8_t kMagic[8] = {'Q', 'O', 'R', 'J', 'R', 'N', 'L', '1'};
constexpr int64_t kHeaderBytes = 24;
constexpr int64_t kRangeBytes = 16;
// A journal without ranges still takes 24 + 4 = 28 bytes, the least ReadJournal accepts.
constexpr int64_t kCrcBytes = 4;
constexpr size_t kChunk = 1 << 20;

// Continues from the checksum of the bytes before, 0 at the start. The inversions at entry and
// exit cancel between calls, so pieces fed one after the other give the checksum of the whole.
uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t size) {
  static const auto table = [] {
    struct Table {
      uint32_t entry[256];
    } t;
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t.entry[i] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = table.entry[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// Low byte first on any machine: 0x0102 in 4 bytes is stored as 02 01 00 00.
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
    // pread takes its own offset and leaves the descriptor's position where it was. It may return
    // fewer bytes than asked, hence the loop.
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
    // Without an offset the bytes go to the file's current position, each call's behind the last,
    // as Save writes them; ApplyJournal gives an offset to reach each range's place.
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

// Only the header's length and the range table; the saved bytes stay in the file, and ApplyJournal
// reads them from there.
struct Contents {
  int64_t length = 0;
  std::vector<ByteRange> ranges;
};

// Reads a journal's header and ranges and checks it whole: false for one
// that is incomplete, damaged or no journal.
bool ReadJournal(int fd, Contents* out) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  const int64_t size = st.st_size;
  uint8_t header[kHeaderBytes];
  if (size < kHeaderBytes + kCrcBytes || ReadFully(fd, header, sizeof(header), 0) != 0) return false;
  if (std::memcmp(header, kMagic, sizeof(kMagic)) != 0) return false;
  // Filled apart from *out, which changes only once every check has passed.
  Contents c;
  c.length = static_cast<int64_t>(GetLE(header + 8, 8));
  const int64_t count = static_cast<int64_t>(GetLE(header + 16, 4));
  // The count is held against the file's size before memory is taken for the table. A file of 100
  // bytes has room for (100 - 24 - 4) / 16 = 4 ranges at most.
  if (c.length < 0 || count > (size - kHeaderBytes - kCrcBytes) / kRangeBytes) return false;
  std::vector<uint8_t> table(static_cast<size_t>(count * kRangeBytes));
  if (!table.empty() && ReadFully(fd, table.data(), table.size(), kHeaderBytes) != 0) return false;
  int64_t expected = kHeaderBytes + count * kRangeBytes + kCrcBytes;
  for (int64_t i = 0; i < count; ++i) {
    ByteRange r;
    r.offset = static_cast<int64_t>(GetLE(&table[i * kRangeBytes], 8));
    r.length = static_cast<int64_t>(GetLE(&table[i * kRangeBytes + 8], 8));
    // Compared by subtraction, because offset + length could overflow. For a document of 100
    // bytes, offset 90 passes with length 10 and fails with 11.
    if (r.offset < 0 || r.length < 0 || r.offset > c.length || r.length > c.length - r.offset) return false;
    expected += r.length;
    c.ranges.push_back(r);
  }
  // The parts must fill the file exactly: one range of 100 bytes makes 24 + 16 + 100 + 4 = 144,
  // and a file shorter or longer than that is refused.
  if (expected != size) return false;

  std::vector<uint8_t> buffer(kChunk);
  uint32_t crc = 0;
  // Reads the file again from its first byte, so that the header and the table are covered as well
  // as the ranges' bytes.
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
// ranges need room again.
int ApplyJournal(int journal, const Contents& c, int document) {
  struct stat st;
  if (fstat(document, &st) != 0) return errno;
  if (st.st_size > c.length && ftruncate(document, static_cast<off_t>(c.length)) != 0) return errno;
  std::vector<uint8_t> buffer(kChunk);
  // The ranges' bytes lie one after the other in table order, so `from` just runs on, while the
  // place in the document jumps to each range's offset. With two ranges it starts at 24 + 32 = 56.
  int64_t from = kHeaderBytes + static_cast<int64_t>(c.ranges.size()) * kRangeBytes;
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
  // This also lengthens a document that the edit left shorter and whose end no range covers.
  if (ftruncate(document, static_cast<off_t>(c.length)) != 0) return errno;
  // The flush must come before the caller unlinks the journal, or a power cut could lose both the
  // restored bytes and their copy.
  return fsync(document) == 0 ? 0 : errno;
}

// The size named in Save's failure message. Ranges of 100 and 50 bytes give 24 + 32 + 150 + 4 =
// 210.
int64_t JournalSize(const std::vector<ByteRange>& ranges) {
  int64_t size = kHeaderBytes + static_cast<int64_t>(ranges.size()) * kRangeBytes + kCrcBytes;
  for (const ByteRange& r : ranges) size += r.length;
  return size;
}

Status CannotRollBack(const std::string& journal, const std::string& why) {
  return Status::Message("the interrupted edit cannot be rolled back from " + journal + ": " + why +
                         "; the journal is kept for the next try");
}

// Rolls `document` back from the journal at `journal`, or removes one that
// is incomplete, or that has no document left to roll back.
Status RollBackFrom(const std::string& journal, const std::string& document, bool* rolledBack) {
  *rolledBack = false;
  int jfd = open(journal.c_str(), O_RDONLY | O_CLOEXEC);
  // No journal is the usual case and no failure; *rolledBack stays false.
  if (jfd < 0) return errno == ENOENT ? Status::Ok() : CannotRollBack(journal, ErrnoText(errno));
  Contents contents;
  const bool complete = ReadJournal(jfd, &contents);
  int error = 0;
  if (complete) {
    // A journal that fails its checks never gets here, so the document is neither opened nor
    // changed for it.
    int dfd = open(document.c_str(), O_RDWR | O_CLOEXEC);
    if (dfd >= 0) {
      error = ApplyJournal(jfd, contents, dfd);
      close(dfd);
      *rolledBack = error == 0;
    } else if (errno != ENOENT) {
      error = errno;
    }
  }
  close(jfd);
  if (error != 0) return CannotRollBack(journal, ErrnoText(error));
  // Reached only when the document is restored and flushed, or when there was nothing to restore.
  // A journal already gone counts as removed.
  if (unlink(journal.c_str()) != 0 && errno != ENOENT) {
    *rolledBack = false;
    return CannotRollBack(journal, "it cannot be removed: " + ErrnoText(errno));
  }
  SyncDirectoryOf(journal);
  return Status::Ok();
}

}  // namespace

std::string JournalPath(const std::string& document) { return document + "-journal"; }

DocumentLock::~DocumentLock() {
  // Closing the descriptor is what releases the flock.
  if (fd_ >= 0) close(fd_);
}

// Opens, locks, then checks that the name still leads to the locked file. If another process
// renamed a new file into place during the wait, the lock is on the old one, which the name no
// longer reaches, so the loop starts over.
int DocumentLock::Acquire(const std::string& path) {
  // An object that already holds a lock keeps it, whatever `path` says.
  if (fd_ >= 0) return 0;
  for (;;) {
    // Not blocking, so that a FIFO cannot hang the open.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat held;
    if (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
      close(fd);
      return 0;
    }
    while (flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        int error = errno;
        close(fd);
        return error;
      }
    }
    struct stat named;
    // Device and inode together identify a file. When stat fails because the name is gone, the
    // next round's open reports the error.
    if (stat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
      fd_ = fd;
      return 0;
    }
    close(fd);
  }
}

Status RecoverDocument(const std::string& document, const std::string& shown) {
  bool rolledBack = false;
  Status s = RollBackFrom(JournalPath(document), document, &rolledBack);
  if (rolledBack) Notice(shown, "an interrupted edit was rolled back");
  return s;
}

Status RecoverBeforeReading(const std::string& document, const std::string& shown) {
  struct stat st;
  // Without a journal a reader takes no lock and does not wait for one.
  if (lstat(JournalPath(document).c_str(), &st) != 0) return Status::Ok();
  DocumentLock lock;
  lock.Acquire(document);
  // Looks for the journal anew: if it belonged to a running edit that finished during the wait for
  // the lock, it is gone by now and the result is Ok.
  return RecoverDocument(document, shown);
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
  // Whoever may write the document may roll it back.
  Status s = file.Create(st.st_mode & 0666);
  if (!s.ok()) return failed(s.text());

  // The vector starts zeroed, which supplies the four 0 bytes at offset 20 that nothing below
  // writes.
  std::vector<uint8_t> buffer(static_cast<size_t>(kHeaderBytes + kRangeBytes * static_cast<int64_t>(ranges.size())));
  std::memcpy(buffer.data(), kMagic, sizeof(kMagic));
  PutLE(&buffer[8], static_cast<uint64_t>(length), 8);
  PutLE(&buffer[16], ranges.size(), 4);
  for (size_t i = 0; i < ranges.size(); ++i) {
    // The second range's entry, for example, starts at 24 + 16 = 40, with its length at 48.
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
      // Not worded through `failed`, because here the document could not be read; the journal is
      // not at fault.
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
  // Comes after the checksum is written, so that what gets the journal's name is complete.
  s = file.Commit();
  if (!s.ok()) return failed(s.text());
  saved_ = true;
  return Status::Ok();
}

Status Journal::RollBack() {
  bool rolledBack = false;
  Status s = RollBackFrom(path_, document_, &rolledBack);
  // After a failure saved() stays true, as the journal is still needed.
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
