// qorpcx add, replace, delete: page edits of an existing document. The work
// is done on a copy beside the original, which replaces it only when every
// step succeeded and the result reads back; --in-place edits the file.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "host/app/cli.h"
#include "host/app/host_doc.h"
#include "host/app/page_list.h"
#include "host/app/page_reader.h"
#include "host/app/temp_path.h"

const char kAddUsage[] =
    "usage: qorpcx add DOC.dcx IN... [--at N] [--kind KIND] [--dpi X[xY]] [--in-place]\n"
    "Adds PNG or Netpbm images as new pages of a DCX: at the end, or from page N\n"
    "on, the pages from N moving up.\n"
    "  --at N         the page number of the first new page\n"
    "  --kind, --dpi  as for qorpcx import\n"
    "  --in-place     edit DOC itself instead of a copy that replaces it at the end\n";

const char kReplaceUsage[] =
    "usage: qorpcx replace DOC N IN [--kind KIND] [--dpi X[xY]] [--in-place]\n"
    "Replaces page N of a DCX (or the page of a PCX) with a PNG or Netpbm image.\n"
    "  --kind, --dpi  as for qorpcx import\n"
    "  --in-place     edit DOC itself instead of a copy that replaces it at the end\n";

const char kDeleteUsage[] =
    "usage: qorpcx delete DOC.dcx LIST [--in-place]\n"
    "Deletes the pages of LIST (like 1,3-5) from a DCX; the file is compacted.\n"
    "  --in-place     edit DOC itself instead of a copy that replaces it at the end\n";

namespace {

namespace fs = std::filesystem;

// The work file of one edit and the document open on it.
class Edit {
 public:
  Edit(const DriverModule& driver, const std::string& file, bool inPlace)
      : driver_(driver), file_(file), inPlace_(inPlace), doc_(new HostDoc(driver.table())) {}

  Status Begin() {
    DocName name;
    Status s = ParseDocName(file_, &name, NameUse::Write);
    if (!s.ok()) return s;
    work_ = name;
    // The original must open as a document before any copy is made.
    s = HostDoc(driver_.table()).OpenRead(name);
    if (!s.ok()) return s;
    if (!inPlace_) {
      temp_.reset(new TempPath(name.localPath));
      std::error_code ec;
      fs::copy_file(fs::u8path(name.localPath), fs::u8path(temp_->path()), ec);
      if (ec) return Status::Message("cannot be copied: " + ec.message());
      s = ParseDocName(temp_->path(), &work_);
      if (!s.ok()) return s;
    }
    return doc_->OpenEdit(work_);
  }

  const HostDoc& doc() const { return *doc_; }

  // Closes the document, checks that it reads back with `pages` pages, and
  // puts the copy in the original's place.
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
    return temp_ ? temp_->Commit() : Status::Ok();
  }

 private:
  const DriverModule& driver_;
  std::string file_;
  bool inPlace_;
  DocName work_;
  std::unique_ptr<TempPath> temp_;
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
  const size_t count = a.positional.size() - 1;
  Progress progress("adding", count);
  for (size_t i = 0; i < count; ++i, ++number) {
    progress.Step(i + 1);
    const std::string& input = a.positional[i + 1];
    Image image;
    PageLayout layout;
    s = LoadPageImage(input, a.options, &image, &layout);
    if (!s.ok()) return Fail(input, s);
    s = WritePageImage(edit.doc(), image, layout, number, PAGE_OPEN_NEW);
    if (!s.ok()) return Fail(file, s.Within("page " + std::to_string(number)));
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

  Image image;
  PageLayout layout;
  Status s = LoadPageImage(input, a.options, &image, &layout);
  if (!s.ok()) return Fail(input, s);
  Edit edit(driver, file, a.inPlace);
  s = edit.Begin();
  if (!s.ok()) return Fail(file, s);
  const int32_t pages = edit.doc().PageCount();
  if (number > pages) {
    return Fail(file, Status::Message("page " + std::to_string(number) + " is beyond the last page (" +
                                      std::to_string(pages) + ")"));
  }
  s = WritePageImage(edit.doc(), image, layout, number, PAGE_OPEN_REPLACE);
  if (!s.ok()) return Fail(file, s.Within("page " + std::to_string(number)));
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
