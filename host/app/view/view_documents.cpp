#include "host/app/view/view_documents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "host/app/view/view_render.h"
#include "host/core/page_inputs.h"
#include "host/core/byte_copy.h"
#include "host/core/coded_pages.h"
#include "host/core/page_facts.h"
#include "host/core/page_reader.h"
#include "host/core/page_writer.h"
#include "host/core/formats_module.h"
#include "host/core/temp_path.h"

namespace {

FileIdentity IdentityOf(const struct stat& st) {
  FileIdentity id;
  id.device = static_cast<uint64_t>(st.st_dev);
  id.inode = static_cast<uint64_t>(st.st_ino);
  id.size = static_cast<int64_t>(st.st_size);
  id.changed = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  return id;
}

// The most coded bytes of a page read ahead to be decoded off the
// document's lock; a larger page is decoded under it.
constexpr size_t kMaxPrefetch = 32u << 20;

// Reads a page's data to its last row, as a check of a page written anew.
Status ReadThrough(const HostDoc& doc, int32_t number) {
  PageReader reader(doc);
  Status s = reader.Open(number);
  if (s.ok()) s = reader.Begin(RowFormat::Native);
  std::vector<uint8_t> row(reader.rowBytes() + 1);
  for (int32_t y = 0; s.ok() && y < reader.info().height; ++y) s = reader.ReadRow(row.data());
  return s.Within("page " + std::to_string(number));
}

// Whether `name` may be written beside a document: a bare file name.
Status CheckBareName(const std::string& name, const char* extension) {
  if (name.empty() || name.size() > 200) return Status::Message("give a file name of 1 to 200 characters");
  if (name == "." || name == ".." || name[0] == '.') return Status::Message("the name may not begin with \".\"");
  for (char c : name) {
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) {
      return Status::Message("give a bare file name, without a directory");
    }
  }
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return char(std::tolower(c)); });
  const std::string ext(extension);
  if (lower.size() <= ext.size() || lower.compare(lower.size() - ext.size(), ext.size(), ext) != 0) {
    return Status::Message("the name must end in " + ext);
  }
  return Status::Ok();
}

}  // namespace

std::string FileIdentity::Key() const {
  char text[96];
  std::snprintf(text, sizeof text, "%llx-%llx-%llx-%llx", static_cast<unsigned long long>(device),
                static_cast<unsigned long long>(inode), static_cast<unsigned long long>(size),
                static_cast<unsigned long long>(changed));
  return text;
}

bool RenderCache::Get(const std::string& key, std::string* png) {
  std::lock_guard<std::mutex> g(mutex_);
  const auto it = index_.find(key);
  if (it == index_.end()) return false;
  order_.splice(order_.begin(), order_, it->second);
  *png = it->second->second;
  return true;
}

void RenderCache::Put(const std::string& key, const std::string& png) {
  std::lock_guard<std::mutex> g(mutex_);
  if (png.size() > kBytes / 4 || index_.count(key)) return;
  order_.emplace_front(key, png);
  index_[key] = order_.begin();
  bytes_ += png.size() + key.size();
  while (bytes_ > kBytes && !order_.empty()) {
    bytes_ -= order_.back().first.size() + order_.back().second.size();
    index_.erase(order_.back().first);
    order_.pop_back();
  }
}

PrivateDir::~PrivateDir() {
  if (path_.empty()) return;
  for (int i = 0; i < 4096; ++i) unlink((path_ + "/undo-" + std::to_string(i)).c_str());
  rmdir(path_.c_str());
}

Status PrivateDir::Create() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qorpcx-view.XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) return Status::Message("cannot make a private directory: " + ErrnoText(errno));
  path_ = pattern;
  return Status::Ok();
}

ViewDocument::~ViewDocument() {
  if (!undoPath_.empty()) unlink(undoPath_.c_str());
}

Status ViewDocument::Look(DocumentLock* lock) {
  DocName name;
  Status s = ParseDocName(file_, &name, NameUse::Write);
  if (!s.ok()) return s;
  s = LockForReading(lock, name.localPath, file_);
  if (!s.ok()) return s;
  struct stat st;
  if (stat(name.localPath.c_str(), &st) != 0) {
    const int error = errno;
    doc_.reset();
    looked_ = false;
    return Status::Message("cannot be read: " + ErrnoText(error));
  }
  const FileIdentity id = IdentityOf(st);
  if (looked_ && id == identity_) return openError_;
  doc_.reset(new HostDoc(driver_.table()));
  openError_ = doc_->OpenRead(name);
  identity_ = id;
  looked_ = true;
  return openError_;
}

std::string ViewDocument::SummaryJson() {
  std::lock_guard<std::mutex> g(mutex_);
  DocumentLock lock;
  const Status s = Look(&lock);
  std::string j = "{\"index\": " + std::to_string(index_) + ", \"name\": " + JsonString(file_);
  j += ", \"state\": " + JsonString(looked_ ? identity_.Key() : std::string());
  j += ", \"canUndo\": " + std::string(undoPath_.empty() ? "false" : "true");
  if (!s.ok()) return j + ", \"pageCount\": 0" + JsonErrorFields(s) + "}";
  j += ", \"format\": " + std::string(doc_->format() == FORMAT_DCX ? "\"DCX\"" : "\"PCX\"");
  return j + ", \"pageCount\": " + std::to_string(doc_->PageCount()) + "}";
}

Status ViewDocument::PageFacts(int32_t number, std::string* json) {
  std::lock_guard<std::mutex> g(mutex_);
  DocumentLock lock;
  Status s = Look(&lock);
  if (!s.ok()) return s;
  if (number < 1 || number > doc_->PageCount()) return Status::Message("no page " + std::to_string(number));
  PageReader reader(*doc_);
  ::PageFacts f = ExaminePage(&reader, number);
  f.info.number = number;
  *json = PageFactsJson(f);
  return Status::Ok();
}

Status ViewDocument::Render(int32_t number, uint32_t box, std::string* png, std::string* state) {
  // The page's coded data is read under the document's lock and mutex, and
  // decoded after, so that pages are drawn on several threads at once.
  std::shared_ptr<HostDoc> doc;
  std::unique_ptr<PageReader> reader;
  std::string key;
  {
    std::lock_guard<std::mutex> g(mutex_);
    DocumentLock lock;
    Status s = Look(&lock);
    if (!s.ok()) return s;
    *state = identity_.Key();
    if (number < 1 || number > doc_->PageCount()) return Status::Message("no page " + std::to_string(number));
    key = std::to_string(index_) + ":" + identity_.Key() + ":" + std::to_string(number) + ":" + std::to_string(box);
    if (cache_.Get(key, png)) return Status::Ok();
    doc = doc_;
    reader.reset(new PageReader(*doc));
    s = reader->Open(number);
    if (s.ok()) s = reader->Prefetch(kMaxPrefetch);
    if (!s.ok()) return s;
    if (!reader->detached()) {
      s = RenderPage(*reader, box, png);
      if (s.ok()) cache_.Put(key, *png);
      return s;
    }
  }
  Status s = RenderPage(*reader, box, png);
  if (s.ok()) {
    cache_.Put(key, *png);
    return s;
  }
  std::lock_guard<std::mutex> g(mutex_);
  return doc == doc_ ? reader->Explain(s) : s;
}

Status ViewDocument::Edit(const EditRequest& request, const std::string& expected) {
  std::lock_guard<std::mutex> g(mutex_);
  if (request.op == "undo") return Undo();
  DocName name;
  Status s = ParseDocName(file_, &name, NameUse::Write);
  if (!s.ok()) return s;
  DocumentLock lock;
  const int lockError = lock.Acquire(name.localPath, file_);
  if (lockError != 0) return Status::Message("cannot be locked: " + ErrnoText(lockError));
  if (lock.fd() < 0) return Status::Message("is not a regular file");
  s = RecoverDocument(name.localPath, file_);
  if (!s.ok()) return s;
  struct stat st;
  if (fstat(lock.fd(), &st) != 0) return Status::Message("cannot be read: " + ErrnoText(errno));
  if (!expected.empty() && expected != IdentityOf(st).Key()) {
    return Status::Message("changed on disk since it was shown; look again");
  }
  HostDoc original(driver_.table());
  s = original.OpenRead(name);
  if (!s.ok()) return s;
  if (original.format() != FORMAT_DCX) return Status::Message("pages can be organised in a DCX only");
  const int32_t count = original.PageCount();
  std::vector<int32_t> chosen(request.pages);
  std::sort(chosen.begin(), chosen.end());
  chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
  if (chosen.empty()) return Status::Message("no page chosen");
  for (int32_t n : chosen) {
    if (n < 1 || n > count) return Status::Message("no page " + std::to_string(n));
  }
  std::vector<int32_t> rest;
  for (int32_t n = 1; n <= count; ++n) {
    if (!std::binary_search(chosen.begin(), chosen.end(), n)) rest.push_back(n);
  }
  std::vector<int32_t> order;
  int32_t turned = 0;
  if (request.op == "delete") {
    // The driver cannot open a DCX without pages.
    if (rest.empty()) return Status::Message("deleting every page would leave no page; a DCX keeps at least one");
    order = rest;
  } else if (request.op == "move") {
    const int32_t last = static_cast<int32_t>(rest.size()) + 1;
    if (request.to < 1 || request.to > last) {
      return Status::Message("position " + std::to_string(request.to) + " is not between 1 and " +
                             std::to_string(last));
    }
    order.assign(rest.begin(), rest.begin() + (request.to - 1));
    order.insert(order.end(), chosen.begin(), chosen.end());
    order.insert(order.end(), rest.begin() + (request.to - 1), rest.end());
  } else if (request.op == "rotate") {
    if (chosen.size() != 1) return Status::Message("turn one page at a time");
    order = rest;
    turned = chosen[0];
  } else {
    return Status::Message("unknown change \"" + request.op + "\"");
  }

  // The new document beside the original, from the pages that stay as they
  // are coded and the one page turned.
  DecodedPage page;
  if (turned != 0) {
    s = DecodeTurned(original, turned, request.quarters, &page).Within("page " + std::to_string(turned));
    if (!s.ok()) return s;
  }
  TempFile temp(name.localPath);
  s = temp.Create(st.st_mode & 07777);
  if (!s.ok()) return s.Within("a new document beside it");
  fchmod(temp.fd(), st.st_mode & 07777);
  s = WriteCodedPages(lock.fd(), st.st_size, original.PageOffsets(), order, count, temp.fd());
  if (!s.ok()) return s;
  original.Close();
  DocName work;
  s = ParseDocName(temp.path(), &work);
  if (!s.ok()) return s;
  if (turned != 0) {
    HostDoc out(driver_.table());
    s = out.OpenEdit(work);
    PageWriter writer(out);
    if (s.ok()) s = writer.Open(turned, PAGE_OPEN_NEW, page.layout);
    if (s.ok()) s = writer.WriteRows(page.rows.data(), page.stride, page.layout.height);
    if (s.ok()) s = writer.Finish();
    const Status closed = out.Close();
    if (s.ok()) s = closed;
    if (!s.ok()) return s.Within("writing the turned page");
  }
  const int32_t after = static_cast<int32_t>(order.size()) + (turned != 0 ? 1 : 0);
  HostDoc check(driver_.table());
  s = check.OpenRead(work);
  if (s.ok() && check.PageCount() != after) s = Status::Message("the new document has the wrong page count");
  if (s.ok()) s = CheckPageHeaders(check, after);
  if (s.ok() && turned != 0) s = ReadThrough(check, turned);
  check.Close();
  if (!s.ok()) return s.Within("after the change");
  s = SaveUndo(lock.fd());
  if (!s.ok()) return s;
  s = temp.Commit();
  if (!s.ok()) return s;
  struct stat now;
  if (stat(name.localPath.c_str(), &now) == 0) undoneFrom_ = IdentityOf(now);
  return Status::Ok();
}

Status ViewDocument::SaveUndo(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return Status::Message("cannot be read: " + ErrnoText(errno));
  const std::string path = dir_.path() + "/undo-" + std::to_string(index_);
  unlink(path.c_str());
  const int out = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) return Status::Message("cannot keep the version for an undo: " + ErrnoText(errno));
  Status s = CopyRange(fd, 0, out, 0, st.st_size);
  close(out);
  if (!s.ok()) {
    unlink(path.c_str());
    undoPath_.clear();
    return s.Within("keeping the version for an undo");
  }
  undoPath_ = path;
  return Status::Ok();
}

Status ViewDocument::Undo() {
  if (undoPath_.empty()) return Status::Message("there is no change to undo");
  DocName name;
  Status s = ParseDocName(file_, &name, NameUse::Write);
  if (!s.ok()) return s;
  DocumentLock lock;
  const int lockError = lock.Acquire(name.localPath, file_);
  if (lockError != 0) return Status::Message("cannot be locked: " + ErrnoText(lockError));
  if (lock.fd() < 0) return Status::Message("is not a regular file");
  s = RecoverDocument(name.localPath, file_);
  if (!s.ok()) return s;
  struct stat st;
  if (fstat(lock.fd(), &st) != 0) return Status::Message("cannot be read: " + ErrnoText(errno));
  if (IdentityOf(st) != undoneFrom_) {
    return Status::Message("changed on disk since the last change here, which is therefore not undone");
  }
  const int saved = open(undoPath_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (saved < 0) return Status::Message("the version before the change is gone: " + ErrnoText(errno));
  struct stat ss;
  fstat(saved, &ss);
  TempFile temp(name.localPath);
  s = temp.Create(st.st_mode & 07777);
  if (s.ok()) {
    fchmod(temp.fd(), st.st_mode & 07777);
    s = CopyRange(saved, 0, temp.fd(), 0, ss.st_size);
  }
  close(saved);
  if (!s.ok()) return s.Within("undoing");
  DocName work;
  s = ParseDocName(temp.path(), &work);
  HostDoc check(driver_.table());
  if (s.ok()) s = check.OpenRead(work);
  if (s.ok()) s = CheckPageHeaders(check, check.PageCount());
  check.Close();
  if (s.ok()) s = temp.Commit();
  if (!s.ok()) return s.Within("undoing");
  unlink(undoPath_.c_str());
  undoPath_.clear();
  return Status::Ok();
}

Status ViewDocument::Extract(const std::vector<int32_t>& pages, const std::string& name, bool pdf, bool overwrite,
                             const std::vector<std::string>& served, bool* exists) {
  *exists = false;
  Status s = CheckBareName(name, pdf ? ".pdf" : ".dcx");
  if (!s.ok()) return s;
  std::lock_guard<std::mutex> g(mutex_);
  DocumentLock lock;
  s = Look(&lock);
  if (!s.ok()) return s;
  if (pages.empty()) return Status::Message("no page chosen");
  for (int32_t n : pages) {
    if (n < 1 || n > doc_->PageCount()) return Status::Message("no page " + std::to_string(n));
  }
  DocName docName;
  ParseDocName(file_, &docName, NameUse::Write);
  const std::string target = DirectoryOf(docName.localPath) + "/" + name;
  struct stat st;
  if (lstat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return Status::Message(name + " is there and is not a regular file");
    for (const std::string& f : served) {
      struct stat other;
      DocName n;
      if (ParseDocName(f, &n, NameUse::Write).ok() && stat(n.localPath.c_str(), &other) == 0 &&
          other.st_dev == st.st_dev && other.st_ino == st.st_ino) {
        return Status::Message(name + " is a document shown here");
      }
    }
    if (!overwrite) {
      *exists = true;
      return Status::Message(name + " exists");
    }
  }
  if (pdf) {
    // Through the TIFF and PDF module, loaded when first needed.
    const FormatsTable* formats = nullptr;
    s = Formats(&formats);
    if (!s.ok()) return s;
    bool aboutOutput = false;
    return formats->writePdf(*doc_, pages, target, PdfOptions(), &aboutOutput, nullptr);
  }
  if (doc_->format() != FORMAT_DCX || lock.fd() < 0) return Status::Message("pages can be extracted from a DCX only");
  struct stat src;
  if (fstat(lock.fd(), &src) != 0) return Status::Message("cannot be read: " + ErrnoText(errno));
  TempFile temp(target);
  s = temp.Create(0666);
  if (s.ok()) {
    s = WriteCodedPages(lock.fd(), src.st_size, doc_->PageOffsets(), pages, static_cast<int32_t>(pages.size()),
                        temp.fd());
  }
  DocName work;
  if (s.ok()) s = ParseDocName(temp.path(), &work);
  HostDoc check(driver_.table());
  if (s.ok()) s = check.OpenRead(work);
  if (s.ok() && check.PageCount() != static_cast<int32_t>(pages.size())) s = Status::Message("wrong page count");
  if (s.ok()) s = CheckPageHeaders(check, check.PageCount());
  check.Close();
  if (s.ok()) s = temp.Commit();
  return s.Within(name);
}
