// The rollback journal of an edit in place: before the edit, the bytes the
// driver may overwrite and the document's length are saved beside it, as
// "DOC-journal", and flushed. An edit that fails puts them back at once; an
// edit that was killed is rolled back by the next command that opens the
// document. A journal appears under its name only once it is complete and
// on the disk, and its checksum tells a complete one from one whose writing
// was cut short (where it had to be written under its name), which is
// simply removed: the document was not touched yet.
//
// Every command that edits a document, or rolls back its journal, holds the
// document's lock (flock on the document's file) throughout, so that a
// journal is taken for one left by a killed edit only when no process is
// editing.
//
// The journal, little-endian:
//   0        8   "QORJRNL1"
//   8        8   the document's length before the edit
//   16       4   the number of saved ranges, n
//   20       4   0
//   24       16n each range: its offset and its length, 8 bytes each
//   24+16n       the ranges' bytes, one range after the other
//   size-4   4   CRC-32 of everything before it
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/app/status.h"

struct ByteRange {
  int64_t offset;
  int64_t length;
};

// "DOC-journal" beside the document.
std::string JournalPath(const std::string& document);

// The lock of a document, held from Acquire until the object goes.
class DocumentLock {
 public:
  DocumentLock() = default;
  ~DocumentLock();
  DocumentLock(const DocumentLock&) = delete;
  DocumentLock& operator=(const DocumentLock&) = delete;

  // Waits for the lock of the file `path` names; when the name meanwhile
  // came to stand for another file (an edit by copy put its result in
  // place), that one is locked instead. 0 or an errno value; a name that is
  // not a regular file is not locked, and 0 is returned.
  int Acquire(const std::string& path);
  // The locked file, open for reading; -1 when none is locked.
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// With the document's lock held: a journal left beside `document` by an
// edit that did not finish is rolled back, and "qorpcx: SHOWN: an
// interrupted edit was rolled back" said on standard error; an incomplete
// one is removed. A journal that cannot be rolled back is kept, and the
// failure returned.
Status RecoverDocument(const std::string& document, const std::string& shown);

// For a command that only reads: when a journal is there, takes the lock
// and recovers as above.
Status RecoverBeforeReading(const std::string& document, const std::string& shown);

// The journal of one edit in place.
class Journal {
 public:
  explicit Journal(const std::string& document) : document_(document), path_(JournalPath(document)) {}
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Saves `ranges` of the document (open as `fd`, `length` bytes long) and
  // the length, flushed with the directory. On failure no journal remains.
  Status Save(int fd, int64_t length, const std::vector<ByteRange>& ranges);
  bool saved() const { return saved_; }
  // Puts the saved bytes and the length back, flushed; the journal goes.
  Status RollBack();
  // The edit is complete and on the disk: the journal goes.
  Status Remove();

 private:
  std::string document_;
  std::string path_;
  bool saved_ = false;
};
