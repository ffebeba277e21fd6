// qorpcx add, replace, delete: page edits of an existing document. The work
// is done on a copy beside the original, which replaces it only when every
// step succeeded and the result reads back; --in-place edits the file under
// a rollback journal (host/app/journal.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "host/app/cli.h"
#include "host/app/host_doc.h"
#include "host/app/journal.h"
#include "host/app/page_inputs.h"
#include "host/app/page_list.h"
#include "host/app/page_reader.h"
#include "host/app/temp_path.h"

#define IN_PLACE_HELP(saved)                                                          \
  "  --in-place     edit DOC itself instead of a copy that replaces it at the end:\n" \
  "                 no room is needed for a copy, only for the journal DOC-journal,\n" \
  "                 which first saves " saved ".\n"                                    \
  "                 After a crash, the next qorpcx command on DOC rolls the edit\n"   \
  "                 back, so DOC holds its old pages or its new ones.\n"              \
  "A failed edit leaves DOC as it was.\n"

const char kAddUsage[] =
    "usage: qorpcx add DOC.dcx IN... [--at N] [--kind KIND] [--dpi X[xY]] [--in-place]\n"
    "Adds PNG or Netpbm images, or pages of PCX and DCX documents, as new pages\n"
    "of a DCX: at the end, or from page N on, the pages from N moving up. IN is\n"
    "given as for qorpcx import (scan.dcx:2-4 for pages of a document).\n"
    "  --at N         the page number of the first new page\n"
    "  --kind, --dpi  as for qorpcx import\n"
    IN_PLACE_HELP("DOC's page directory (a few KB) and its length");

const char kReplaceUsage[] =
    "usage: qorpcx replace DOC N IN [--kind KIND] [--dpi X[xY]] [--in-place]\n"
    "Replaces page N of a DCX (or the page of a PCX) with a PNG or Netpbm image,\n"
    "or with one page of a document (scan.dcx:3, or a document of one page).\n"
    "  --kind, --dpi  as for qorpcx import\n"
    IN_PLACE_HELP("the page directory and the bytes from page N to the\n"
                  "                 end of DOC (all of a PCX)");

const char kDeleteUsage[] =
    "usage: qorpcx delete DOC.dcx LIST [--in-place]\n"
    "Deletes the pages of LIST (like 1,3-5) from a DCX; the file is compacted. At\n"
    "least one page must remain.\n"
    IN_PLACE_HELP("the page directory and the bytes from the first\n"
                  "                 deleted page to the end of DOC");

namespace {

// Protect's `from` for an edit that appends its pages: the driver then
// rewrites the directory and writes behind the document's old end only.
constexpr int64_t kAppendOnly = -1;

// What the driver may overwrite in a document of `length` bytes when it
// rewrites it from `from` on (kAppendOnly: nowhere): a PCX it writes whole;
// in a DCX it rewrites the directory block, which ends at the lowest page
// offset, and compacts the pages from `from` on down over deleted ones.
std::vector<ByteRange> RangesToSave(const HostDoc& doc, int64_t length, int64_t from) {
  if (doc.format() != FORMAT_DCX) return {ByteRange{0, length}};
  int64_t lowest = length;
  for (int64_t offset : doc.PageOffsets()) {
    if (offset > 0) lowest = std::min(lowest, offset);
  }
  // The driver writes a block of 12 bytes at least, whatever the pages.
  lowest = std::min(std::max<int64_t>(lowest, 12), length);
  if (from == kAppendOnly) return {ByteRange{0, lowest}};
  from = std::min(from, length);
  if (from <= lowest) return {ByteRange{0, length}};
  return {ByteRange{0, lowest}, ByteRange{from, length - from}};
}

// The work file of one edit and the document open on it. The document's
// lock is held from Begin until the object goes; an edit in place that was
// not finished is rolled back then.
class Edit {
 public:
  Edit(const DriverModule& driver, const std::string& file, bool inPlace)
      : driver_(driver), file_(file), inPlace_(inPlace), doc_(new HostDoc(driver.table())) {}

  ~Edit() {
    if (!journal_ || !journal_->saved()) return;
    // The driver is done with the file before its bytes go back.
    doc_.reset();
    Status s = journal_->RollBack();
    if (!s.ok()) Fail(file_, s);
  }

  Status Begin() {
    DocName name;
    Status s = ParseDocName(file_, &name, NameUse::Write);
    if (!s.ok()) return s;
    work_ = name;
    local_ = name.localPath;
    // A name that cannot be opened is reported by the driver's open below.
    const int lockError = lock_.Acquire(local_);
    if (lockError == 0) {
      s = RecoverDocument(local_, file_);
      if (!s.ok()) return s;
    }
    // The original must open as a document before any copy is made.
    s = HostDoc(driver_.table()).OpenRead(name);
    if (!s.ok()) return s;
    if (lockError != 0) return Status::Message("cannot be locked: " + ErrnoText(lockError));
    if (lock_.fd() < 0) return Status::Message("is not a regular file");
    RemoveStaleTemps(local_);
    if (!inPlace_) {
      s = Copy();
      if (!s.ok()) return s;
      s = ParseDocName(temp_->path(), &work_);
      if (!s.ok()) return s;
    }
    return doc_->OpenEdit(work_);
  }

  const HostDoc& doc() const { return *doc_; }

  // Before the first change of an edit in place: saves in the journal what
  // the driver may overwrite when it rewrites the document from offset
  // `from` on, or kAppendOnly.
  Status Protect(int64_t from) {
    if (!inPlace_) return Status::Ok();
    struct stat st;
    if (fstat(lock_.fd(), &st) != 0) return Status::Message("cannot be read: " + ErrnoText(errno));
    journal_.reset(new Journal(local_));
    return journal_->Save(lock_.fd(), st.st_size, RangesToSave(*doc_, st.st_size, from));
  }

  // Closes the document, checks that it reads back with `pages` pages, and
  // puts the copy in the original's place, or flushes the original and
  // drops the journal.
  Status End(int32_t pages) {
    Status s = doc_->Close();
    if (!s.ok()) return s.Within("finishing the document");
    HostDoc check(driver_.table());
    s = check.OpenRead(work_);
    if (s.ok() && check.PageCount() != pages) {
      s = Status::Message("the edited document has " + std::to_string(check.PageCount()) + " pages, not " +
                          std::to_string(pages));
    }
    PageReader reader(check);
    for (int32_t n = 1; s.ok() && n <= pages; ++n) s = reader.Open(n).Within("page " + std::to_string(n));
    reader.Close();
    check.Close();
    if (!s.ok()) return s.Within("after the edit");
    if (temp_) return temp_->Commit();
    if (fsync(lock_.fd()) != 0) return Status::Message("cannot be flushed to the disk: " + ErrnoText(errno));
    return journal_ ? journal_->Remove() : Status::Ok();
  }

 private:
  // The copy to work on, beside the original, with its permissions.
  Status Copy() {
    struct stat st;
    if (fstat(lock_.fd(), &st) != 0) return Status::Message("cannot be read: " + ErrnoText(errno));
    temp_.reset(new TempFile(local_));
    Status s = temp_->Create(st.st_mode & 07777);
    if (!s.ok()) return s.Within("a copy beside it");
    fchmod(temp_->fd(), st.st_mode & 07777);
    std::vector<char> buffer(1 << 20);
    for (off_t at = 0;;) {
      ssize_t got = pread(lock_.fd(), buffer.data(), buffer.size(), at);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return Status::Message("cannot be copied: " + ErrnoText(errno));
      if (got == 0) return Status::Ok();
      for (ssize_t done = 0; done < got;) {
        ssize_t put = write(temp_->fd(), buffer.data() + done, static_cast<size_t>(got - done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return Status::Message("cannot be copied: " + ErrnoText(put < 0 ? errno : ENOSPC));
        done += put;
      }
      at += got;
    }
  }

  const DriverModule& driver_;
  std::string file_;
  bool inPlace_;
  std::string local_;
  DocName work_;
  DocumentLock lock_;
  std::unique_ptr<TempFile> temp_;
  std::unique_ptr<Journal> journal_;
  std::unique_ptr<HostDoc> doc_;
};

bool ParsePageNumber(const std::string& text, int32_t* out) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *out = std::stoi(text);
  return *out >= 1;
}

// Splits the arguments into positional ones and options; --at, --kind,
// --dpi and --in-place are taken where the command has them.
struct EditArgs {
  Args positional;
  PageOptions options;
  int32_t at = 0;
  bool inPlace = false;
};

bool ParseEditArgs(const char* command, const Args& args, bool pageOptions, bool atOption, EditArgs* out,
                   int* exit) {
  std::string error;
  for (size_t i = 0; i < args.size() && error.empty(); ++i) {
    std::string value;
    if (args[i] == "--in-place") {
      out->inPlace = true;
    } else if (pageOptions && TakePageOption(args, &i, &out->options, &error)) {
    } else if (atOption && TakeOption(args, &i, "--at", &value, &error)) {
      if (error.empty() && !ParsePageNumber(value, &out->at)) error = "bad page number \"" + value + "\"";
    } else if (args[i].size() > 1 && args[i][0] == '-') {
      error = "unknown option " + args[i];
    } else {
      out->positional.push_back(args[i]);
    }
  }
  if (error.empty()) return true;
  *exit = UsageError(command, error);
  return false;
}

}  // namespace

int RunAdd(const DriverModule& driver, const Args& args) {
  EditArgs a;
  int exit = 0;
  if (!ParseEditArgs("add", args, true, true, &a, &exit)) return exit;
  if (a.positional.size() < 2) return UsageError("add", "give DOC and at least one image");
  const std::string& file = a.positional[0];

  // The inputs are opened before the edit begins: a document among them
  // is read as it was, whatever the edit does to its file.
  PageInputs pages(driver);
  for (size_t i = 1; i < a.positional.size(); ++i) {
    Status s = pages.Add(a.positional[i]);
    if (!s.ok()) return Fail(IsStandardInput(a.positional[i]) ? "standard input" : a.positional[i], s);
  }
  Edit edit(driver, file, a.inPlace);
  Status s = edit.Begin();
  if (!s.ok()) return Fail(file, s);
  if (edit.doc().format() != FORMAT_DCX) {
    return Fail(file, Status::Message("pages can be added to a DCX only; a PCX holds one image"));
  }
  const int32_t before = edit.doc().PageCount();
  if (a.at > before + 1) {
    return Fail(file, Status::Message("--at " + std::to_string(a.at) + " is beyond the end (" +
                                      std::to_string(before) + " pages)"));
  }
  // New pages go behind the document's data, whatever their numbers.
  s = edit.Protect(kAppendOnly);
  if (!s.ok()) return Fail(file, s);
  int32_t number = a.at != 0 ? a.at : before + 1;
  const size_t count = pages.pages().size();
  Progress progress("adding", count);
  for (size_t i = 0; i < count; ++i, ++number) {
    progress.Step(i + 1);
    const PageSource& source = pages.pages()[i];
    bool aboutInput = false;
    s = WriteSourcePage(source, a.options, edit.doc(), number, PAGE_OPEN_NEW, &aboutInput);
    if (!s.ok()) return Fail(aboutInput ? source.shown : file, s);
  }
  s = edit.End(before + static_cast<int32_t>(count));
  return s.ok() ? kExitOk : Fail(file, s);
}

int RunReplace(const DriverModule& driver, const Args& args) {
  EditArgs a;
  int exit = 0;
  if (!ParseEditArgs("replace", args, true, false, &a, &exit)) return exit;
  if (a.positional.size() != 3) return UsageError("replace", "give DOC, the page number and one image");
  const std::string& file = a.positional[0];
  int32_t number = 0;
  if (!ParsePageNumber(a.positional[1], &number)) {
    return UsageError("replace", "bad page number \"" + a.positional[1] + "\"");
  }
  const std::string& input = a.positional[2];

  PageInputs inputs(driver);
  Status s = inputs.Add(input);
  const std::string shownInput = IsStandardInput(input) ? "standard input" : input;
  if (!s.ok()) return Fail(shownInput, s);
  if (inputs.pages().size() != 1) {
    return Fail(shownInput, Status::Message("holds " + std::to_string(inputs.pages().size()) +
                                            " pages; name one, like " + input + ":1"));
  }
  Edit edit(driver, file, a.inPlace);
  s = edit.Begin();
  if (!s.ok()) return Fail(file, s);
  const int32_t pages = edit.doc().PageCount();
  if (number > pages) {
    return Fail(file, Status::Message("page " + std::to_string(number) + " is beyond the last page (" +
                                      std::to_string(pages) + ")"));
  }
  // The old page is deleted and the pages behind it compacted.
  const std::vector<int64_t> offsets = edit.doc().PageOffsets();
  const bool dcx = edit.doc().format() == FORMAT_DCX;
  s = edit.Protect(dcx && offsets.size() >= static_cast<size_t>(number) ? offsets[number - 1] : 0);
  if (!s.ok()) return Fail(file, s);
  bool aboutInput = false;
  s = WriteSourcePage(inputs.pages()[0], a.options, edit.doc(), number, PAGE_OPEN_REPLACE, &aboutInput);
  if (!s.ok()) return Fail(aboutInput ? shownInput : file, s);
  s = edit.End(pages);
  return s.ok() ? kExitOk : Fail(file, s);
}

int RunDelete(const DriverModule& driver, const Args& args) {
  EditArgs a;
  int exit = 0;
  if (!ParseEditArgs("delete", args, false, false, &a, &exit)) return exit;
  if (a.positional.size() != 2) return UsageError("delete", "give DOC and a page list");
  const std::string& file = a.positional[0];

  Edit edit(driver, file, a.inPlace);
  Status s = edit.Begin();
  if (!s.ok()) return Fail(file, s);
  if (edit.doc().format() != FORMAT_DCX) {
    return Fail(file, Status::Message("pages can be deleted from a DCX only; a PCX holds one image"));
  }
  const int32_t before = edit.doc().PageCount();
  std::vector<int32_t> pages;
  s = ParsePageList(a.positional[1], before, &pages);
  if (!s.ok()) return Fail(file, s);
  // From the last page down, so that the numbers still to delete stay put.
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  // A DCX without pages is no document: the driver would leave one that
  // cannot be opened again.
  if (static_cast<int32_t>(pages.size()) == before) {
    return Fail(file, Status::Message("deleting every page would leave no page; a DCX keeps at least one"));
  }
  // The compaction moves every page behind the first deleted one.
  const std::vector<int64_t> offsets = edit.doc().PageOffsets();
  int64_t first = 0;
  for (int32_t n : pages) {
    const int64_t offset = static_cast<size_t>(n) <= offsets.size() ? offsets[n - 1] : 0;
    if (n == pages.front() || offset < first) first = offset;
  }
  s = edit.Protect(first);
  if (!s.ok()) return Fail(file, s);
  const DriverModule::Table& t = driver.table();
  for (auto it = pages.rbegin(); it != pages.rend(); ++it) t.DocPageDelete(edit.doc().get(), *it, *it);

  // The driver compacts a DCX at close only when the last page opened on it
  // was opened for writing. A page opened in a writing mode that inserts no
  // directory entry, and closed untouched, writes nothing and asks for it.
  PcxPage* page = nullptr;
  int32_t r = t.PageOpen(edit.doc().get(), &page, 1, 3);
  if (r != 0) return Fail(file, Status::Driver(r));
  t.PageClose(page);
  s = edit.End(before - static_cast<int32_t>(pages.size()));
  return s.ok() ? kExitOk : Fail(file, s);
}
