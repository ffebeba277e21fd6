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
// editing. A command that reads the document holds the lock shared while it
// reads: it waits for an edit at work, and never sees a document half
// edited.
//
// A file at the journal's name is acted on (rolled back, or removed when
// incomplete) only when it is provably this document's journal: a regular
// file of one name, not followed through a link, owned by the document's
// owner or by the user running the command, that nobody else may write, and
// recording the device and inode of the document it was written for. Any
// other file there is left alone: a reader says so and reads; an edit is
// refused until the file is gone.
//
// The journal, little-endian:
//   0        8   "QORJRNL2"
//   8        8   the document's length before the edit
//   16       4   the number of saved ranges, n
//   20       4   0
//   24       8   the device of the document's file
//   32       8   the inode of the document's file
//   40       16n each range: its offset and its length, 8 bytes each
//   40+16n       the ranges' bytes, one range after the other
//   size-4   4   CRC-32 of everything before it
// Earlier versions wrote "QORJRNL1", without device and inode (the ranges
// from 24 on). Such a journal passing the other tests is rolled back only
// while the document's length is still the one it records; otherwise it is
// left alone as above.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/core/status.h"

struct ByteRange {
  int64_t offset;
  int64_t length;
};

// "DOC-journal" beside the document.
std::string JournalPath(const std::string& document);

struct HeldDocumentLock;

// The lock of a document, held from Acquire until the object goes. Locks
// this process holds on one file share one lock: a shared one becomes
// exclusive while an edit of the same file is at work, so that an edit
// reading pages of its own document does not wait for itself.
class DocumentLock {
 public:
  DocumentLock() = default;
  ~DocumentLock();
  DocumentLock(const DocumentLock&) = delete;
  DocumentLock& operator=(const DocumentLock&) = delete;

  // Waits for the exclusive lock of the file `path` names; when the name
  // meanwhile came to stand for another file (an edit by copy put its
  // result in place), that one is locked instead. 0 or an errno value; a
  // name that is not a regular file is not locked, and 0 is returned.
  // When another process holds the file (a reader or an edit), "qorpcx:
  // SHOWN: waiting for the others reading or editing it to finish" is said
  // on a terminal first, so that a wait is never silent.
  int Acquire(const std::string& path, const std::string& shown = std::string());
  // As Acquire, for the shared lock of a reader; when an edit holds the
  // document, "qorpcx: SHOWN: waiting for an edit of it to finish" is said
  // on a terminal first.
  int AcquireShared(const std::string& path, const std::string& shown);
  // The locked file, open for reading; -1 when none is locked.
  int fd() const { return fd_; }

 private:
  int Lock(const std::string& path, bool exclusive, const std::string& shown);
  void Release();

  int fd_ = -1;
  bool exclusive_ = false;
  // The process's lock of this file, shared with other objects.
  HeldDocumentLock* held_ = nullptr;
};

// For an edit, with the document's exclusive lock held: a journal left
// beside `document` by an edit that did not finish is rolled back, and
// "qorpcx: SHOWN: an interrupted edit was rolled back" said on standard
// error; an incomplete one is removed. A journal that cannot be rolled back
// is kept, and the failure returned; so is a file at the journal's name that
// is not this document's journal.
Status RecoverDocument(const std::string& document, const std::string& shown);

// For a command that only reads: when a journal of the document is there,
// takes the exclusive lock and recovers as above. A file at the journal's
// name that is not the document's journal is left alone, said in one line
// ("qorpcx: SHOWN: DOC-journal is left alone: ..."), and the reading goes
// on.
Status RecoverBeforeReading(const std::string& document, const std::string& shown);
// What every reader of a local document does before it opens it: waits for
// an edit at work and holds the document's shared lock in `lock` (until
// the lock goes), then recovers as RecoverBeforeReading does.
Status LockForReading(DocumentLock* lock, const std::string& document, const std::string& shown);

// The journal of one edit in place.
class Journal {
 public:
  explicit Journal(const std::string& document) : document_(document), path_(JournalPath(document)) {}
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Saves `ranges` of the document (open as `fd`, `length` bytes long), its
  // length and its file's identity, flushed with the directory. On failure
  // no journal remains.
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
