// qorpcx add, replace, delete: page edits of an existing document. The
// edited document is written as a new file beside the original, which it
// replaces only when every step succeeded and the result reads back;
// --in-place edits the file under a rollback journal (host/app/journal.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "host/app/cli.h"
#include "host/core/byte_copy.h"
#include "host/core/document_builder.h"
#include "host/core/host_doc.h"
#include "host/core/journal.h"
#include "host/core/page_inputs.h"
#include "host/core/page_list.h"
#include "host/core/page_reader.h"
#include "host/core/temp_path.h"
#include "qorpcx/format.h"

#define IN_PLACE_HELP(saved)                                                          \
  "  --in-place     edit DOC itself instead of a copy that replaces it at the end:\n" \
  "                 no room is needed for a copy, only for the journal DOC-journal,\n" \
  "                 which first saves " saved ".\n"                                    \
  "                 After a crash, the next qorpcx command on DOC rolls the edit\n"   \
  "                 back, so DOC holds its old pages or its new ones.\n"              \
  "A failed edit leaves DOC as it was.\n"

const char kAddUsage[] =
    "usage: qorpcx add DOC.dcx IN... [--at N] [--kind KIND] [--dpi X[xY]] [--in-place]\n"
    "Adds PNG, JPEG, BMP or Netpbm images, or pages of PCX and DCX documents, as\n"
    "new pages of a DCX: at the end, or from page N on, the pages from N moving\n"
    "up. IN is given as for qorpcx import (scan.dcx:2-4 for pages of a document).\n"
    "  --at N         the page number of the first new page\n"
    "  --kind, --dpi  as for qorpcx import\n"
    IN_PLACE_HELP("DOC's page directory (a few KB) and its length");

const char kReplaceUsage[] =
    "usage: qorpcx replace DOC N IN [--kind KIND] [--dpi X[xY]] [--in-place]\n"
    "Replaces page N of a DCX (or the page of a PCX) with a PNG, JPEG, BMP or\n"
    "Netpbm image, or with one page of a document (scan.dcx:3, or a document of\n"
    "one page).\n"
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
  lowest = std::min(std::max<int64_t>(lowest, DCX_MIN_FIRST_OFFSET), length);
  if (from == kAppendOnly) return {ByteRange{0, lowest}};
  from = std::min(from, length);
  if (from <= lowest) return {ByteRange{0, length}};
  return {ByteRange{0, lowest}, ByteRange{from, length - from}};
}

// The work file of one edit and the document open on it. The document's
// lock is held from Begin until the object goes; an edit in place that was
// not finished is rolled back then.
//
// An edit by copy writes its result as a new document beside the original,
// through the document builder: Rebuild copies the pages that stay as
// their coded bytes, in their new order, behind a directory written once,
// and the new pages are then written into it through the driver. The
// original is only read.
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

  // Opens the document: for editing in place, for reading by copy.
  Status Begin() {
    DocName name;
    Status s = ParseDocName(file_, &name, NameUse::Write);
    if (!s.ok()) return s;
    work_ = name;
    local_ = name.localPath;
    // A name that cannot be opened is reported by the driver's open below.
    const int lockError = lock_.Acquire(local_, file_);
    if (lockError == 0) {
      s = RecoverDocument(local_, file_);
      if (!s.ok()) return s;
    }
    // The original must open as a document before anything is written.
    HostDoc original(driver_.table());
    s = (inPlace_ ? original : *doc_).OpenRead(name);
    if (!s.ok()) return s;
    if (lockError != 0) return Status::Message("cannot be locked: " + ErrnoText(lockError));
    if (lock_.fd() < 0) return Status::Message("is not a regular file");
    RemoveStaleTemps(local_);
    return inPlace_ ? doc_->OpenEdit(work_) : Status::Ok();
  }

  bool inPlace() const { return inPlace_; }
  // The document: the original until Rebuild, the new one after.
  const HostDoc& doc() const { return builder_ ? builder_->doc() : *doc_; }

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

  // In place, after Protect: deletes the pages `deleted` (ascending) of a
  // DCX and closes the pages behind them up. The pages are moved here in
  // large pieces and the directory written (ClosePagesUp), as the driver's
  // compaction would lay them out through its small buffer; the journal
  // makes the moves safe. Pages that do not lie as that needs are left to
  // the driver.
  Status DeletePages(const std::vector<int32_t>& deleted) {
    bool moved = false;
    Status s = ClosePagesUp(deleted, &moved);
    if (!s.ok() || moved) return s;
    const DriverModule::Table& t = driver_.table();
    for (auto it = deleted.rbegin(); it != deleted.rend(); ++it) t.DocPageDelete(doc_->get(), *it, *it);
    // The driver compacts a DCX at close only when the last page opened on
    // it was opened for writing. A page opened in a writing mode that
    // inserts no directory entry, and closed untouched, writes nothing and
    // asks for it.
    PcxPage* page = nullptr;
    int32_t r = t.PageOpen(doc_->get(), &page, 1, PAGE_OPEN_COMPACT);
    if (r != 0) return Status::Driver(r);
    t.PageClose(page);
    return Status::Ok();
  }

  // By copy only: begins the new document beside the original with the
  // pages `keep` of the original (numbers, in their new order) as they are
  // coded, its directory with room for `pages` pages (DocumentBuilder),
  // open for the pages still to write. A PCX is begun empty: its one page
  // is written whole.
  Status Rebuild(const std::vector<int32_t>& keep, int32_t pages) {
    struct stat st;
    if (fstat(lock_.fd(), &st) != 0) return Status::Message("cannot be read: " + ErrnoText(errno));
    const int32_t format = doc_->format();
    const std::vector<int64_t> offsets = doc_->PageOffsets();
    builder_.reset(new DocumentBuilder(driver_.table()));
    builder_->KeepMode(st.st_mode & 07777);
    Status s;
    if (format != FORMAT_DCX) {
      s = builder_->Begin(work_, file_, FORMAT_PCX, 1);
    } else {
      // The directory keeps the room it had, or grows to hold every page;
      // a document of no pages keeps the room of its whole block.
      const int32_t room =
          offsets.empty() ? static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(pages, (st.st_size - 4) / 4),
                                                                   DCX_MAX_PAGES))
                          : DirectoryRoom(offsets, pages);
      s = builder_->BeginCoded(work_, file_, lock_.fd(), st.st_size, offsets, keep, room);
    }
    if (!s.ok()) return s;
    doc_.reset();
    return Status::Ok();
  }

  // Closes the document, checks that it reads back whole with `pages`
  // pages: the directory, every page's header, and the data of the pages
  // `written` (numbers in the edited document) decoded to their last row.
  // Then puts the new document in the original's place, or flushes the
  // original and drops the journal.
  Status End(int32_t pages, const std::vector<int32_t>& written) {
    if (builder_) {
      OutputCheck check = [this, pages, &written](const std::string& path) {
        DocName name;
        Status s = ParseDocName(path, &name);
        // The builder has checked every page's header.
        return s.ok() ? CheckEdited(name, pages, written, false) : s;
      };
      return builder_->Commit(check);
    }
    Status s = doc_->Close();
    if (!s.ok()) return s.Within("finishing the document");
    s = CheckEdited(work_, pages, written, true);
    if (!s.ok()) return s;
    if (fsync(lock_.fd()) != 0) return Status::Message("cannot be flushed to the disk: " + ErrnoText(errno));
    return journal_ ? journal_->Remove() : Status::Ok();
  }

 private:
  // DeletePages' moves: the driver is done with the file first. False in
  // *moved when the pages do not lie as ClosePagesUp needs: the document is
  // then open again, untouched, for the driver to do the work.
  Status ClosePagesUp(const std::vector<int32_t>& deleted, bool* moved) {
    *moved = false;
    const std::vector<int64_t> offsets = doc_->PageOffsets();
    Status s = doc_->Close();
    if (!s.ok()) return s;
    const int fd = open(local_.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return Status::Message("cannot be opened for writing: " + ErrnoText(errno));
    struct stat locked, opened;
    if (fstat(lock_.fd(), &locked) != 0 || fstat(fd, &opened) != 0) {
      s = Status::Message("cannot be read: " + ErrnoText(errno));
    } else if (locked.st_dev != opened.st_dev || locked.st_ino != opened.st_ino) {
      // The name stands for another file than the one locked.
      s = Status::Message("was replaced during the edit");
    } else {
      s = ::ClosePagesUp(fd, offsets, opened.st_size, deleted, moved);
    }
    close(fd);
    if (!s.ok()) return s;
    if (*moved) return Status::Ok();
    doc_.reset(new HostDoc(driver_.table()));
    return doc_->OpenEdit(work_);
  }

  // The document written reads back whole with `pages` pages: the
  // directory, every page's header (when `headers`), and the data of the
  // pages `written` (numbers in the edited document) decoded to their last
  // row.
  Status CheckEdited(const DocName& name, int32_t pages, const std::vector<int32_t>& written, bool headers) const {
    HostDoc check(driver_.table());
    Status s = check.OpenRead(name);
    if (s.ok() && check.PageCount() != pages) {
      s = Status::Message("the edited document has " + std::to_string(check.PageCount()) + " pages, not " +
                          std::to_string(pages));
    }
    if (s.ok() && headers) s = CheckPageHeaders(check, pages);
    PageReader reader(check);
    for (size_t i = 0; s.ok() && i < written.size(); ++i) {
      s = ReadThrough(&reader, written[i]).Within("page " + std::to_string(written[i]));
    }
    reader.Close();
    check.Close();
    return s.Within("after the edit");
  }

  static Status ReadThrough(PageReader* reader, int32_t number) {
    Status s = reader->Open(number);
    if (s.ok()) s = reader->Begin(RowFormat::Native);
    if (!s.ok()) return s;
    const uint32_t height = static_cast<uint32_t>(reader->info().height);
    const uint32_t batch = 64;
    const size_t rowSize = reader->rowBytes();
    std::vector<uint8_t> rows(rowSize * batch);
    for (uint32_t row = 0; s.ok() && row < height; row += batch) {
      s = reader->ReadRows(rows.data(), rowSize, std::min(batch, height - row));
    }
    return s;
  }

  const DriverModule& driver_;
  std::string file_;
  bool inPlace_;
  std::string local_;
  DocName work_;
  DocumentLock lock_;
  std::unique_ptr<Journal> journal_;
  std::unique_ptr<HostDoc> doc_;
  // The new document of an edit by copy, after Rebuild.
  std::unique_ptr<DocumentBuilder> builder_;
};

// The numbers from `first` to `last`.
std::vector<int32_t> Numbers(int32_t first, int32_t last) {
  std::vector<int32_t> numbers;
  for (int32_t n = first; n <= last; ++n) numbers.push_back(n);
  return numbers;
}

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
    if (TakeOperands(args, &i, &out->positional)) {
    } else if (args[i] == "--in-place") {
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
  int32_t number = a.at != 0 ? a.at : before + 1;
  const size_t count = pages.pages().size();
  const int32_t after = before + static_cast<int32_t>(count);
  // In place, new pages go behind the document's data, whatever their
  // numbers; by copy, behind the old pages copied first.
  s = edit.inPlace() ? edit.Protect(kAppendOnly) : edit.Rebuild(Numbers(1, before), after);
  if (!s.ok()) return Fail(file, s);
  const std::vector<int32_t> written = Numbers(number, number + static_cast<int32_t>(count) - 1);
  Progress progress("adding", count);
  for (size_t i = 0; i < count; ++i, ++number) {
    progress.Step(i + 1);
    const PageSource& source = pages.pages()[i];
    bool aboutInput = false;
    s = WriteSourcePage(source, a.options, edit.doc(), number, PAGE_OPEN_NEW, &aboutInput);
    if (!s.ok()) return Fail(aboutInput ? source.shown : file, s);
  }
  s = edit.End(after, written);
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
  uint32_t mode = PAGE_OPEN_REPLACE;
  if (edit.inPlace()) {
    // The old page is deleted and the pages behind it compacted.
    const std::vector<int64_t> offsets = edit.doc().PageOffsets();
    const bool dcx = edit.doc().format() == FORMAT_DCX;
    s = edit.Protect(dcx && offsets.size() >= static_cast<size_t>(number) ? offsets[number - 1] : 0);
    // In a DCX the new page goes behind the data, its entry before the old
    // page's, and the old page is then deleted as by delete. The old pages
    // stay where they are until the new one is written: an input page of
    // the document itself is read from its place.
    if (dcx) mode = PAGE_OPEN_NEW;
  } else {
    // The new document has every page but the old one, which the new page
    // takes the place of.
    std::vector<int32_t> keep = Numbers(1, pages);
    keep.erase(keep.begin() + (number - 1));
    s = edit.Rebuild(keep, pages);
    mode = PAGE_OPEN_NEW;
  }
  if (!s.ok()) return Fail(file, s);
  bool aboutInput = false;
  s = WriteSourcePage(inputs.pages()[0], a.options, edit.doc(), number, mode, &aboutInput);
  if (!s.ok()) return Fail(aboutInput ? shownInput : file, s);
  if (edit.inPlace() && mode == PAGE_OPEN_NEW) s = edit.DeletePages({number + 1});
  if (!s.ok()) return Fail(file, s);
  s = edit.End(pages, {number});
  return s.ok() ? kExitOk : Fail(file, s);
}

int RunDelete(const DriverModule& driver, const Args& args) {
  EditArgs a;
  int exit = 0;
  if (!ParseEditArgs("delete", args, false, false, &a, &exit)) return exit;
  if (a.positional.size() != 2) return UsageError("delete", "give DOC and a page list");
  const std::string& file = a.positional[0];
  const Status form = CheckPageList(a.positional[1]);
  if (!form.ok()) return UsageError("delete", form.text());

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
  // In place, from the last page down, so that the numbers still to delete
  // stay put.
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  // A DCX without pages is no document: the driver would leave one that
  // cannot be opened again.
  if (static_cast<int32_t>(pages.size()) == before) {
    return Fail(file, Status::Message("deleting every page would leave no page; a DCX keeps at least one"));
  }
  const int32_t after = before - static_cast<int32_t>(pages.size());
  if (!edit.inPlace()) {
    std::vector<int32_t> keep;
    for (int32_t n = 1, i = 0; n <= before; ++n) {
      if (static_cast<size_t>(i) < pages.size() && pages[static_cast<size_t>(i)] == n) {
        ++i;
      } else {
        keep.push_back(n);
      }
    }
    s = edit.Rebuild(keep, after);
    if (!s.ok()) return Fail(file, s);
    s = edit.End(after, {});
    return s.ok() ? kExitOk : Fail(file, s);
  }
  // The pages behind the first deleted one move.
  const std::vector<int64_t> offsets = edit.doc().PageOffsets();
  int64_t first = 0;
  for (int32_t n : pages) {
    const int64_t offset = static_cast<size_t>(n) <= offsets.size() ? offsets[n - 1] : 0;
    if (n == pages.front() || offset < first) first = offset;
  }
  s = edit.Protect(first);
  if (s.ok()) s = edit.DeletePages(pages);
  if (!s.ok()) return Fail(file, s);
  s = edit.End(after, {});
  return s.ok() ? kExitOk : Fail(file, s);
}
