// A new PCX or DCX document, put together the one way every front end
// makes one (qorpcx import and export to a document, the pixel library's
// qorpcx_create):
// - it is written under a temporary name beside its target (TempFile) and
//   takes the target's name only when it is complete, reads back with
//   every page, and is flushed to the disk;
// - the target's lock is held from Begin to the end, so that no edit in
//   place of the old file runs meanwhile, and a journal an edit in place
//   left at the target is rolled back first, never applied to the new file;
// - each page goes through the driver once: written by the page writer, or
//   copied as it is coded from another document; pages written may go in
//   between the pages copied;
// - the DCX directory is sized for the pages. When the count is known at
//   Begin, the directory holds it with room for more, as the driver's
//   default of 1024 leaves it. When it is not (a library's caller adds
//   pages one by one), the directory starts at 1024 pages; a full one is
//   made four times as large by writing the document again behind it, the
//   pages' bytes copied in the kernel. The copies add up to less than 4/3
//   of the pages' bytes, whatever the count, and memory stays what one
//   page needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

#include "host/core/byte_copy.h"
#include "host/core/doc_name.h"
#include "host/core/host_doc.h"
#include "host/core/journal.h"
#include "host/core/page_inputs.h"
#include "host/core/page_writer.h"
#include "host/core/temp_path.h"

// Bytes of a file to copy as they are: a run of pages of a document.
struct ByteRun {
  int64_t at = 0;
  int64_t length = 0;
};

// The runs of bytes of `from`'s pages `order` (numbers, in their new order,
// any of them more than once) behind one another, and in `placed` where each
// page begins in them. The document is `size` bytes long and its page n
// begins at `offsets[n - 1]`; a page's bytes run from its offset to the next
// page's, or to the end of the file. Pages that follow each other in the
// document go in one run.
Status PlanCodedPages(const std::vector<int64_t>& offsets, int64_t size, const std::vector<int32_t>& order,
                      std::vector<ByteRun>* runs, std::vector<int64_t>* placed);

// The pages a DCX's directory holds room for: at least `pages`, and as many
// as the block before its first page at `offsets` has room for, so that a
// copy keeps the room its original had.
int32_t DirectoryRoom(const std::vector<int64_t>& offsets, int32_t pages);

class DocumentBuilder {
 public:
  explicit DocumentBuilder(const DriverModule::Table& table) : t_(table) {}
  // A document not committed is closed and its temporary file removed.
  ~DocumentBuilder();
  DocumentBuilder(const DocumentBuilder&) = delete;
  DocumentBuilder& operator=(const DocumentBuilder&) = delete;

  // Locks `target` (`shown` names it in the words of a wait), rolls back a
  // journal left there, and creates the empty document of `format`
  // (FORMAT_PCX or FORMAT_DCX) beside it. `pages` is the number of pages
  // to come when it is known, 0 when it is not.
  Status Begin(const DocName& target, const std::string& shown, int32_t format, size_t pages = 0);
  // As Begin, for a DCX whose first pages are copied as they are coded
  // from the open file `from` (an edit by copy): `runs` hold their bytes in
  // their new order, `offsets` where each page begins in the runs, one
  // behind the other; the directory holds `directoryPages` pages.
  Status BeginFrom(const DocName& target, const std::string& shown, int from, const std::vector<ByteRun>& runs,
                   const std::vector<int64_t>& offsets, int32_t directoryPages);
  // As BeginFrom, for the pages `order` of the open DCX `from` (as
  // PlanCodedPages takes them), copied as they are coded; pages written
  // through the driver may go in between them after (AddPage, AddRows with
  // their number).
  Status BeginCoded(const DocName& target, const std::string& shown, int from, int64_t size,
                    const std::vector<int64_t>& offsets, const std::vector<int32_t>& order,
                    int32_t directoryPages);
  // Before Begin: locks `target` and rolls back a journal left there, as
  // Begin does, so that the caller can look at the document under the lock
  // (lockFd) before it is replaced; a lock that cannot be taken fails.
  Status LockTarget(const DocName& target, const std::string& shown);
  // The target locked, open for reading; -1 when no regular file stands
  // at its name.
  int lockFd() const { return lock_.fd(); }
  // Before Begin: the document takes the target's name only if nothing
  // stands there when it is put in place (a new file the user did not ask
  // to replace), never replacing a file that appeared meanwhile. Where the
  // file system has no anonymous files it has the target's name from the
  // start, and a directory that would grow (MakeRoom) cannot.
  void NewFileOnly() { named_ = TempFile::Named::AsTarget; }
  // Before Begin: the new file gets exactly the permission bits `mode`, as
  // an edit's result keeps the original's. Otherwise 0666 less the umask.
  void KeepMode(mode_t mode) {
    mode_ = mode;
    keepMode_ = true;
  }

  // The document being written. It is another one after a MakeRoom that
  // grew the directory: take it again after each MakeRoom.
  const HostDoc& doc() const { return *doc_; }
  int32_t PageCount() const { return doc_ ? doc_->PageCount() : 0; }
  // Whether the next page needs a larger directory first.
  bool full() const;

  // Readies the document for page PageCount() + 1: a full directory grows,
  // when the count was not given at Begin. Fails when the document takes
  // no more pages.
  Status MakeRoom();

  // Writes `source` as page `number` (0: the next page; MakeRoom first),
  // later pages moving up, as WriteSourcePage does; *aboutInput tells
  // whether a failure is the input's.
  Status AddPage(const PageSource& source, const PageOptions& options, bool* aboutInput, int32_t number = 0);
  // Writes `layout.height` rows of `rows`, each `stride` bytes after the one
  // before, as page `number` (0: the next page), later pages moving up.
  Status AddRows(const PageLayout& layout, const uint8_t* rows, size_t stride, int32_t number = 0);

  // Finishes the document: closes it, checks that it opens with the pages
  // written and every page's header, lets `check` look at the file, then
  // flushes it and gives it the target's name. On failure nothing takes
  // the name and the file is removed when the builder goes.
  Status Commit(const OutputCheck& check = nullptr);

 private:
  Status Lock(const DocName& target, const std::string& shown);
  std::unique_ptr<TempFile> NewTemp() const { return std::unique_ptr<TempFile>(new TempFile(target_, named_)); }
  // Writes a new file of a directory block listing `offsets` (relative to
  // the runs' start) and the runs of `from` behind it, and opens it as the
  // document.
  Status WriteBehindDirectory(int from, const std::vector<ByteRun>& runs, const std::vector<int64_t>& offsets,
                              int32_t limit);
  Status CreateFile(TempFile* file) const;
  Status Grow(int32_t limit);
  Status CheckWritten(int32_t pages) const;

  const DriverModule::Table& t_;
  std::string target_;
  int32_t format_ = 0;
  bool counted_ = false;  // the count was given at Begin
  int32_t limit_ = 0;     // the DCX directory's pages
  mode_t mode_ = 0666;
  bool keepMode_ = false;
  bool locked_ = false;
  TempFile::Named named_ = TempFile::Named::Temporary;
  DocumentLock lock_;
  // Declared before the document, which must close before its file goes.
  std::unique_ptr<TempFile> temp_;
  std::unique_ptr<HostDoc> doc_;
};

// The most pages a new DCX takes: its directory block stays within what
// the driver writes.
constexpr int32_t kMaxNewDocumentPages = static_cast<int32_t>(kMaxDirectoryBytes / 4 - 1);
