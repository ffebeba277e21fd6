/*
 * Serves documents to a viewer: their summaries, page facts and pictures, changes to their pages
 * with one step of undo, and extracts into new files. A request takes the document's mutex, and
 * reads go through Look, which locks the file and reopens it only when its identity has changed.
 * Changes and DCX extracts are put together by a DocumentBuilder from pages as they are coded. The
 * version a change replaces is kept in the PrivateDir, which must have been created before. Drawn
 * pages are shared through a RenderCache whose keys contain the file's identity.
 */
#include "host/app/view/view_documents.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "host/app/view/view_render.h"
#include "host/core/page_inputs.h"
#include "host/core/byte_copy.h"
#include "host/core/document_builder.h"
#include "host/core/page_facts.h"
#include "host/core/page_reader.h"
#include "host/core/page_writer.h"
#include "host/core/formats_module.h"
#include "host/core/temp_path.h"

namespace {

// Device and inode tell a file put in another's place; size and modification time tell one
// rewritten where it is.
FileIdentity IdentityOf(const struct stat& st) {
  FileIdentity id;
  id.device = static_cast<uint64_t>(st.st_dev);
  id.inode = static_cast<uint64_t>(st.st_ino);
  id.size = static_cast<int64_t>(st.st_size);
  // Seconds and nanoseconds joined in one number: 5 s and 7 ns become 5000000007.
  id.changed = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  return id;
}

// The most coded bytes of a page read ahead to be decoded off the
// document's lock; a larger page is decoded under it.
constexpr size_t kMaxPrefetch = 32u << 20;

// Reads page `number` of the document at `path` to its last row, as a
// check of a page written anew.
Status ReadThrough(const DriverModule::Table& table, const std::string& path, int32_t number) {
  DocName work;
  Status s = ParseDocName(path, &work);
  HostDoc doc(table);
  if (s.ok()) s = doc.OpenRead(work);
  if (!s.ok()) return s;
  {
    // The reader lets go of its page before the document closes.
    PageReader reader(doc);
    s = reader.Open(number);
    if (s.ok()) s = reader.Begin(RowFormat::Native);
    // The extra byte keeps the buffer from being empty even for a row size of 0.
    std::vector<uint8_t> row(reader.rowBytes() + 1);
    for (int32_t y = 0; s.ok() && y < reader.info().height; ++y) s = reader.ReadRow(row.data());
  }
  s = s.Within("page " + std::to_string(number));
  const Status closed = doc.Close();
  // The first failure is the one reported; the result of closing counts only when the reading went
  // well.
  return s.ok() ? closed : s;
}

// Locks the document `file` (its name in *name) for a change through
// `builder`, a journal an edit in place left rolled back first, and gives
// in *st what it is under the lock.
Status LockForChange(DocumentBuilder* builder, const std::string& file, DocName* name, struct stat* st) {
  Status s = ParseDocName(file, name, NameUse::Write);
  if (!s.ok()) return s;
  s = builder->LockTarget(*name, file);
  if (!s.ok()) return s;
  // LockTarget can succeed without a descriptor, but the callers copy the coded pages from it, so
  // a change needs one.
  if (builder->lockFd() < 0) return Status::Message("is not a regular file");
  // Asked of the locked descriptor, not of the path, so that it describes the very file that is
  // locked.
  if (fstat(builder->lockFd(), st) != 0) return Status::Message("cannot be read: " + ErrnoText(errno));
  return Status::Ok();
}

// For the tests: with QORPCX_VIEW_TEST_PLANT=1 in the environment, a file
// is made at an extract's target after it was looked for, as another
// process could.
void PlantForTest(const std::string& target) {
  const char* plant = std::getenv("QORPCX_VIEW_TEST_PLANT");
  if (plant == nullptr || std::string(plant) != "1") return;
  // O_EXCL leaves a file that is there already untouched.
  const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const char text[] = "planted\n";
  const ssize_t written = write(fd, text, sizeof text - 1);
  static_cast<void>(written);
  close(fd);
}

// Whether `name` may be written beside a document: a bare file name.
Status CheckBareName(const std::string& name, const char* extension) {
  // The length is counted in bytes, so a name with multi-byte characters reaches the limit sooner.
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
  // Compared in lower case, so "a.PDF" passes for ".pdf"; something must stand before the
  // extension.
  if (lower.size() <= ext.size() || lower.compare(lower.size() - ext.size(), ext.size(), ext) != 0) {
    return Status::Message("the name must end in " + ext);
  }
  return Status::Ok();
}

}  // namespace

std::string FileIdentity::Key() const {
  char text[96];
  // Four numbers of at most 16 hex digits, three hyphens and the ending zero take 68 bytes, so the
  // text is not cut.
  std::snprintf(text, sizeof text, "%llx-%llx-%llx-%llx", static_cast<unsigned long long>(device),
                static_cast<unsigned long long>(inode), static_cast<unsigned long long>(size),
                static_cast<unsigned long long>(changed));
  return text;
}

// A hit moves its entry to the front of the list, which makes the back the least recently used.
// Splicing keeps list iterators valid, so the index needs no update.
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
  // A picture above a quarter of the budget is not kept, as it would push out too many others. A
  // key already present keeps its entry: two threads may have drawn the same page.
  if (png.size() > kBytes / 4 || index_.count(key)) return;
  order_.emplace_front(key, png);
  index_[key] = order_.begin();
  bytes_ += png.size() + key.size();
  while (bytes_ > kBytes && !order_.empty()) {
    // Subtracts what was added for the entry, key included, or the count would drift. The entry is
    // popped last because the two lines before still read it.
    bytes_ -= order_.back().first.size() + order_.back().second.size();
    index_.erase(order_.back().first);
    order_.pop_back();
  }
}

namespace {

const char kPrivatePrefix[] = "qorpcx-view.";
const char kPidFile[] = "pid";

std::string TempParent() {
  const char* tmp = std::getenv("TMPDIR");
  // A TMPDIR that is set but empty counts as not set.
  return tmp && *tmp ? tmp : "/tmp";
}

// "qorpcx-view." and the six characters mkdtemp puts after it.
bool IsPrivateDirName(const std::string& name) {
  const size_t prefix = sizeof kPrivatePrefix - 1;
  // The prefix has 12 characters, so a name such as "qorpcx-view.a1B2c3" has 18.
  if (name.size() != prefix + 6 || name.compare(0, prefix, kPrivatePrefix) != 0) return false;
  return std::all_of(name.begin() + prefix, name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

// "undo-N", the copies a viewer keeps.
bool IsUndoName(const std::string& name) {
  return name.size() > 5 && name.compare(0, 5, "undo-") == 0 &&
         name.find_first_not_of("0123456789", 5) == std::string::npos;
}

// The process id the pid file in `dir` names, when it is a regular file of
// ours holding a number that no process holds locked; 0 otherwise.
pid_t ReadPidFile(int dir) {
  // O_NOFOLLOW refuses a symbolic link at this name, and O_NONBLOCK keeps the open from waiting on
  // a FIFO put there.
  const int fd = openat(dir, kPidFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st;
  char text[24] = {};
  ssize_t got = -1;
  // A viewer holds its pid file locked while it runs: one in another
  // process's view of the process ids is told by that too.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1 &&
      flock(fd, LOCK_SH | LOCK_NB) == 0) {
    got = read(fd, text, sizeof text - 1);
  }
  close(fd);
  if (got <= 0) return 0;
  std::string digits(text, static_cast<size_t>(got));
  while (!digits.empty() && digits.back() == '\n') digits.pop_back();
  // Ten digits at most keep stoll from throwing; the range is checked after the conversion, as
  // 9999999999 still gets through here.
  if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
  const long long pid = std::stoll(digits);
  return pid > 0 && pid <= INT32_MAX ? static_cast<pid_t>(pid) : 0;
}

// Whether process `pid` runs (one of another user's too).
bool Runs(pid_t pid) { return pid == getpid() || kill(pid, 0) == 0 || errno == EPERM; }

// Removes the directory only if each check passes: ours, with mode 0700, its pid file unlocked,
// its process gone and its contents known. A doubt at one of them leaves it as it is.
void RemoveIfStalePrivateDir(const std::string& parent, const std::string& name) {
  const std::string path = parent + "/" + name;
  // Held open for all that follows, so that the checks and the removals inside concern one
  // directory even if its name is given to another.
  const int dir = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return;
  struct stat st, named;
  const pid_t pid = fstat(dir, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 07777) == 0700
                        ? ReadPidFile(dir)
                        : 0;
  // Still the directory looked at, not one put at its name meanwhile.
  if (pid != 0 && !Runs(pid) && lstat(path.c_str(), &named) == 0 && S_ISDIR(named.st_mode) &&
      named.st_dev == st.st_dev && named.st_ino == st.st_ino) {
    // It holds our files only, regular files of ours, or it is left whole.
    std::vector<std::string> undo;
    bool ours = false;
    // closedir closes the descriptor it was given, hence the copy: `dir` is still needed for the
    // removals. If the listing cannot be opened, `ours` stays false and nothing is removed.
    if (DIR* d = fdopendir(dup(dir))) {
      ours = true;
      while (const dirent* entry = readdir(d)) {
        const std::string n = entry->d_name;
        if (n == "." || n == ".." || n == kPidFile) continue;
        struct stat f;
        if (!IsUndoName(n) || fstatat(dir, n.c_str(), &f, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(f.st_mode) ||
            f.st_uid != geteuid()) {
          ours = false;
        }
        undo.push_back(n);
      }
      closedir(d);
    }
    if (ours) {
      for (const std::string& u : undo) unlinkat(dir, u.c_str(), 0);
      // The pid file goes after the copies: if the removal is cut short, the directory can still
      // be recognised as stale next time. Without a pid file it would be left alone for good.
      unlinkat(dir, kPidFile, 0);
      rmdir(path.c_str());
    }
  }
  close(dir);
}

}  // namespace

void RemoveStalePrivateDirs(const std::string& parent) {
  DIR* d = opendir(parent.c_str());
  if (d == nullptr) return;
  // The names are gathered first, so that removing directories does not disturb the listing of
  // their parent.
  std::vector<std::string> names;
  while (const dirent* entry = readdir(d)) {
    if (IsPrivateDirName(entry->d_name)) names.push_back(entry->d_name);
  }
  closedir(d);
  for (const std::string& name : names) RemoveIfStalePrivateDir(parent, name);
}

PrivateDir::~PrivateDir() {
  // Empty when Create was not called or mkdtemp failed: there is nothing to remove.
  if (path_.empty()) return;
  // The copies are tried by number without a listing; unlink on a name that is not there does no
  // harm.
  for (int i = 0; i < 4096; ++i) unlink((path_ + "/undo-" + std::to_string(i)).c_str());
  unlink((path_ + "/" + kPidFile).c_str());
  if (pidFd_ >= 0) close(pidFd_);
  // Has to come last, since rmdir removes empty directories only.
  rmdir(path_.c_str());
}

Status PrivateDir::Create() {
  const std::string parent = TempParent();
  // Leftovers are cleared before the new directory exists, so the scan does not meet it.
  RemoveStalePrivateDirs(parent);
  std::string pattern = parent + "/" + kPrivatePrefix + "XXXXXX";
  // mkdtemp writes the chosen characters over the X's, so it needs a string it can change.
  if (mkdtemp(&pattern[0]) == nullptr) return Status::Message("cannot make a private directory: " + ErrnoText(errno));
  // Set before the pid file is made, so that the destructor removes the directory even if the rest
  // fails.
  path_ = pattern;
  // Tells a directory left by a viewer that was killed from one in use.
  const int fd = open((path_ + "/" + kPidFile).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  const std::string pid = std::to_string(getpid()) + "\n";
  // The lock is taken before the number is written. Another viewer's scan thus finds the file
  // either empty or locked, and ReadPidFile gives 0 for both.
  const bool written = fd >= 0 && flock(fd, LOCK_EX) == 0 &&
                       write(fd, pid.data(), pid.size()) == static_cast<ssize_t>(pid.size());
  if (fd >= 0 && !written) close(fd);
  if (!written) return Status::Message("cannot make a private directory: " + ErrnoText(errno));
  // Kept open as long as the object lives: closing the descriptor would release the lock that
  // marks the directory as in use.
  pidFd_ = fd;
  return Status::Ok();
}

ViewDocument::~ViewDocument() {
  if (!undoPath_.empty()) unlink(undoPath_.c_str());
}

// Brings doc_ up to date with the file. The caller holds mutex_ and keeps `lock` for as long as it
// reads from doc_.
Status ViewDocument::Look(DocumentLock* lock) {
  DocName name;
  Status s = ParseDocName(file_, &name, NameUse::Write);
  if (!s.ok()) return s;
  s = LockForReading(lock, name.localPath, file_);
  if (!s.ok()) return s;
  struct stat st;
  if (stat(name.localPath.c_str(), &st) != 0) {
    const int error = errno;
    // Forgetting the earlier look makes the next call open the file again, even if it comes back
    // with the same identity.
    doc_.reset();
    looked_ = false;
    return Status::Message("cannot be read: " + ErrnoText(error));
  }
  const FileIdentity id = IdentityOf(st);
  // A failed open is remembered too: while the file stays the same, its error is returned without
  // another try.
  if (looked_ && id == identity_) return openError_;
  // The old document is let go of, not destroyed outright: a Render still decoding from it holds
  // its own reference.
  doc_.reset(new HostDoc(driver_.table()));
  openError_ = doc_->OpenRead(name);
  identity_ = id;
  looked_ = true;
  return openError_;
}

// A failure becomes part of the JSON instead of a status, so a list of documents can show one that
// does not open.
std::string ViewDocument::SummaryJson() {
  std::lock_guard<std::mutex> g(mutex_);
  DocumentLock lock;
  const Status s = Look(&lock);
  std::string j = "{\"index\": " + std::to_string(index_) + ", \"name\": " + JsonString(file_);
  // The same key that Edit compares with `expected`. A file that is there but cannot be opened has
  // one as well.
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
  // Declared after `doc` and so destroyed before it, since the reader works on that document.
  std::unique_ptr<PageReader> reader;
  std::string key;
  {
    std::lock_guard<std::mutex> g(mutex_);
    DocumentLock lock;
    Status s = Look(&lock);
    if (!s.ok()) return s;
    *state = identity_.Key();
    if (number < 1 || number > doc_->PageCount()) return Status::Message("no page " + std::to_string(number));
    // With the identity in the key, a picture of an earlier version is not found after a change;
    // it stays in the cache until it is pushed out.
    key = std::to_string(index_) + ":" + identity_.Key() + ":" + std::to_string(number) + ":" + std::to_string(box);
    if (cache_.Get(key, png)) return Status::Ok();
    // Shared ownership keeps this document alive if another request makes Look replace doc_ while
    // the page is being decoded.
    doc = doc_;
    reader.reset(new PageReader(*doc));
    s = reader->Open(number);
    if (s.ok()) s = reader->Prefetch(kMaxPrefetch);
    if (!s.ok()) return s;
    // The reader still needs the document for its data, so the page is drawn before mutex and lock
    // are released.
    if (!reader->detached()) {
      s = RenderPage(*reader, box, png);
      if (s.ok()) cache_.Put(key, *png);
      return s;
    }
  }
  // Neither the mutex nor the file lock is held from here, so other requests for this document can
  // go on.
  Status s = RenderPage(*reader, box, png);
  if (s.ok()) {
    cache_.Put(key, *png);
    return s;
  }
  std::lock_guard<std::mutex> g(mutex_);
  // doc_ may have been replaced during the decoding; the reader is asked for more about the error
  // only when its document is still the current one.
  return doc == doc_ ? reader->Explain(s) : s;
}

Status ViewDocument::Edit(const EditRequest& request, const std::string& expected) {
  std::lock_guard<std::mutex> g(mutex_);
  // An undo needs no pages, and it compares the file with the state the last change left instead
  // of with `expected`.
  if (request.op == "undo") return Undo();
  DocName name;
  DocumentBuilder builder(driver_.table());
  struct stat st;
  Status s = LockForChange(&builder, file_, &name, &st);
  if (!s.ok()) return s;
  // Compared under the lock for the change, with the state the user was looking at. An empty
  // `expected` skips the comparison.
  if (!expected.empty() && expected != IdentityOf(st).Key()) {
    return Status::Message("changed on disk since it was shown; look again");
  }
  HostDoc original(driver_.table());
  s = original.OpenRead(name);
  if (!s.ok()) return s;
  if (original.format() != FORMAT_DCX) return Status::Message("pages can be organised in a DCX only");
  const int32_t count = original.PageCount();
  std::vector<int32_t> chosen(request.pages);
  // Sorted and without repeats: 5, 2, 5 becomes 2, 5. The binary search below depends on it, and
  // moved pages keep their order in the document.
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
    // The target position counts the pages that stay, so the largest is one past them.
    const int32_t last = static_cast<int32_t>(rest.size()) + 1;
    if (request.to < 1 || request.to > last) {
      return Status::Message("position " + std::to_string(request.to) + " is not between 1 and " +
                             std::to_string(last));
    }
    // With 5 pages, 2 and 4 chosen and a target of 2, the pages 1, 3, 5 stay and the new order is
    // 1, 2, 4, 3, 5.
    order.assign(rest.begin(), rest.begin() + (request.to - 1));
    order.insert(order.end(), chosen.begin(), chosen.end());
    order.insert(order.end(), rest.begin() + (request.to - 1), rest.end());
  } else if (request.op == "rotate") {
    if (chosen.size() != 1) return Status::Message("turn one page at a time");
    // The turned page is left out of the copied ones and added by AddRows under its old number:
    // turning page 2 of 3 copies 1 and 3.
    order = rest;
    turned = chosen[0];
  } else {
    return Status::Message("unknown change \"" + request.op + "\"");
  }

  // The new document beside the original, from the pages that stay as they
  // are coded and the one page turned, written at its place.
  DecodedPage page;
  if (turned != 0) {
    s = DecodeTurned(original, turned, request.quarters, &page).Within("page " + std::to_string(turned));
    if (!s.ok()) return s;
  }
  // Taken while the original is open. The builder gets the coded pages from the locked descriptor,
  // so the document itself can be closed before the copying.
  const std::vector<int64_t> offsets = original.PageOffsets();
  original.Close();
  builder.KeepMode(st.st_mode & 07777);
  s = builder.BeginCoded(name, file_, builder.lockFd(), st.st_size, offsets, order, DirectoryRoom(offsets, count));
  if (!s.ok()) return s.Within("a new document beside it");
  if (turned != 0) {
    s = builder.AddRows(page.layout, page.rows.data(), page.stride, turned);
    if (!s.ok()) return s.Within("writing the turned page");
  }
  // The version the change replaces is kept for an undo once the new one
  // is known good, the last thing before it takes the name.
  bool saved = false;
  s = builder.Commit([&](const std::string& path) {
    // Only a turned page was coded anew, so it alone is read back; the others are copied as they
    // are.
    Status c = turned != 0 ? ReadThrough(driver_.table(), path, turned) : Status::Ok();
    if (c.ok()) c = SaveUndo(builder.lockFd());
    saved = c.ok();
    return c;
  });
  if (!s.ok()) {
    // The commit failed after the copy was made, so the copy belongs to no finished change. Any
    // older copy was replaced by it, which leaves nothing to undo.
    if (saved) DropUndo();
    return s.Within("after the change");
  }
  struct stat now;
  // Undo goes ahead only while the file still has this identity.
  if (stat(name.localPath.c_str(), &now) == 0) undoneFrom_ = IdentityOf(now);
  return Status::Ok();
}

Status ViewDocument::SaveUndo(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return Status::Message("cannot be read: " + ErrnoText(errno));
  const std::string path = dir_.path() + "/undo-" + std::to_string(index_);
  // There is one copy for each document, under its index. The older one has to go first, or O_EXCL
  // would refuse the new file.
  unlink(path.c_str());
  const int out = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) return Status::Message("cannot keep the version for an undo: " + ErrnoText(errno));
  // The descriptor is that of the locked original, so this copies the version before the change.
  Status s = CopyRange(fd, 0, out, 0, st.st_size);
  close(out);
  if (!s.ok()) {
    unlink(path.c_str());
    // The copy this may still name was removed above.
    undoPath_.clear();
    return s.Within("keeping the version for an undo");
  }
  undoPath_ = path;
  return Status::Ok();
}

void ViewDocument::DropUndo() {
  if (!undoPath_.empty()) unlink(undoPath_.c_str());
  undoPath_.clear();
}

// Runs with mutex_ already held by Edit and must not lock it again, as a std::mutex is not
// recursive.
Status ViewDocument::Undo() {
  if (undoPath_.empty()) return Status::Message("there is no change to undo");
  DocName name;
  DocumentBuilder builder(driver_.table());
  struct stat st;
  Status s = LockForChange(&builder, file_, &name, &st);
  if (!s.ok()) return s;
  // Putting the copy back over a file that was changed elsewhere would lose that other change.
  if (IdentityOf(st) != undoneFrom_) {
    return Status::Message("changed on disk since the last change here, which is therefore not undone");
  }
  // The version kept is put back as any edit by copy puts a document
  // together: its pages copied as they are coded.
  const int saved = open(undoPath_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (saved < 0) return Status::Message("the version before the change is gone: " + ErrnoText(errno));
  struct stat ss;
  DocName savedName;
  HostDoc copy(driver_.table());
  // From here on errors are collected in `s` instead of returned at once, so that `saved` is
  // closed in one place.
  if (fstat(saved, &ss) != 0) s = Status::Message("cannot read the version before the change: " + ErrnoText(errno));
  if (s.ok()) s = ParseDocName(undoPath_, &savedName);
  if (s.ok()) s = copy.OpenRead(savedName);
  if (s.ok() && copy.format() != FORMAT_DCX) s = Status::Message("the version before the change is not a DCX");
  std::vector<int64_t> offsets;
  std::vector<int32_t> order;
  if (s.ok()) {
    // The copy is open twice: as a document for its page offsets, and as a descriptor from which
    // the coded bytes are taken.
    offsets = copy.PageOffsets();
    for (int32_t n = 1; n <= copy.PageCount(); ++n) order.push_back(n);
  }
  copy.Close();
  // The permissions come from the file as it is now; the copy itself was made with 0600.
  builder.KeepMode(st.st_mode & 07777);
  if (s.ok()) {
    s = builder.BeginCoded(name, file_, saved, ss.st_size, offsets, order,
                           DirectoryRoom(offsets, static_cast<int32_t>(order.size())));
  }
  close(saved);
  if (s.ok()) s = builder.Commit();
  if (!s.ok()) return s.Within("undoing");
  // Dropped only after success, so a failed undo can be tried again. A second undo in a row finds
  // nothing.
  DropUndo();
  return Status::Ok();
}

// Unlike in Edit, the pages are handed on in the order given, repeats included. *exists tells the
// caller that a file at the target was the obstacle, which it may answer with `overwrite`.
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
  // The result can be ignored: Look has just parsed the same name in the same way.
  ParseDocName(file_, &docName, NameUse::Write);
  const std::string target = DirectoryOf(docName.localPath) + "/" + name;
  struct stat st;
  // lstat looks at the name itself, so a symbolic link is refused here instead of being followed.
  if (lstat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return Status::Message(name + " is there and is not a regular file");
    // Compared by device and inode, so a shown document is recognised under another path or hard
    // link too. Confirming the overwrite does not lift this.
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
  // Another process may make a file of that name from now on: one made
  // before the new file is put in place is kept, unless the user confirmed
  // the overwrite.
  PlantForTest(target);
  if (pdf) {
    // Through the TIFF and PDF module, loaded when first needed.
    const FormatsTable* formats = nullptr;
    s = Formats(&formats);
    if (!s.ok()) return s;
    PdfOptions options;
    options.keepExisting = !overwrite;
    bool aboutOutput = false;
    s = formats->writePdf(*doc_, pages, target, options, &aboutOutput, nullptr);
    // A file may have appeared since the first look; asking again tells that case from other
    // failures.
    if (!s.ok() && !overwrite && lstat(target.c_str(), &st) == 0) *exists = true;
    return s.Within(name);
  }
  // Copying coded pages needs a DCX source and its locked descriptor. The PDF branch needs
  // neither, so the check stands after it.
  if (doc_->format() != FORMAT_DCX || lock.fd() < 0) return Status::Message("pages can be extracted from a DCX only");
  struct stat src;
  if (fstat(lock.fd(), &src) != 0) return Status::Message("cannot be read: " + ErrnoText(errno));
  DocName targetName;
  targetName.text = name;
  targetName.localPath = target;
  DocumentBuilder builder(driver_.table());
  // The counterpart of keepExisting above: a file made at the target meanwhile is not replaced
  // unless the user agreed.
  if (!overwrite) builder.NewFileOnly();
  s = builder.BeginCoded(targetName, name, lock.fd(), src.st_size, doc_->PageOffsets(), pages,
                         static_cast<int32_t>(pages.size()));
  if (s.ok()) s = builder.Commit();
  if (!s.ok() && !overwrite && lstat(target.c_str(), &st) == 0) *exists = true;
  return s.Within(name);
}
