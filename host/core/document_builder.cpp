#include "host/core/document_builder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "host/core/byte_copy.h"

namespace {

constexpr int32_t kStartLimit = DRIVER_DEFAULT_MAX_PAGES;
// How much a full directory grows when the count is not known.
constexpr int32_t kGrowth = 4;

// The directory of a DCX of `pages` pages, known up front: room for them
// and for more, in steps of the driver's default.
int32_t LimitFor(size_t pages) {
  const size_t step = DRIVER_DEFAULT_MAX_PAGES;
  return static_cast<int32_t>(std::min((pages / step + 1) * step, static_cast<size_t>(kMaxNewDocumentPages)));
}

Status TooMany(int64_t pages) {
  return Status::Message(std::to_string(pages) + " pages are more than a DCX holds (" +
                         std::to_string(kMaxNewDocumentPages) + ")");
}

}  // namespace

Status PlanCodedPages(const std::vector<int64_t>& offsets, int64_t size, const std::vector<int32_t>& order,
                      std::vector<ByteRun>* runs, std::vector<int64_t>* placed) {
  runs->clear();
  placed->clear();
  std::vector<int64_t> starts(offsets);
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  int64_t at = 0;
  for (int32_t n : order) {
    const int64_t start = n >= 1 && static_cast<size_t>(n) <= offsets.size() ? offsets[n - 1] : 0;
    if (start < 12 || start >= size) return Status::Message("page " + std::to_string(n) + " lies outside the file");
    const auto next = std::upper_bound(starts.begin(), starts.end(), start);
    const int64_t length = (next == starts.end() ? size : std::min(*next, size)) - start;
    if (at + length > INT32_MAX) return Status::Message("the document would be larger than 2 GB");
    placed->push_back(at);
    if (!runs->empty() && runs->back().at + runs->back().length == start) {
      runs->back().length += length;
    } else {
      runs->push_back(ByteRun{start, length});
    }
    at += length;
  }
  return Status::Ok();
}

int32_t DirectoryRoom(const std::vector<int64_t>& offsets, int32_t pages) {
  int64_t room = pages;
  if (!offsets.empty()) room = std::max(room, *std::min_element(offsets.begin(), offsets.end()) / 4 - 1);
  return static_cast<int32_t>(std::min<int64_t>(room, kMaxNewDocumentPages));
}

DocumentBuilder::~DocumentBuilder() {
  // The driver lets go of the file before it is removed.
  doc_.reset();
  temp_.reset();
}

// A document of that name may have been left by an edit in place that was
// killed: its journal goes before the new file takes the name, rolled back
// under the document's lock.
Status DocumentBuilder::Lock(const DocName& target, const std::string& shown) {
  if (doc_) return Status::Message("the document is already begun");
  if (locked_) {
    return target.localPath == target_ ? Status::Ok() : Status::Message("another document is locked");
  }
  locked_ = true;
  target_ = target.localPath;
  Status s;
  if (lock_.Acquire(target_, shown) == 0) s = RecoverDocument(target_, shown);
  if (s.ok()) RemoveStaleTemps(target_);
  return s;
}

Status DocumentBuilder::LockTarget(const DocName& target, const std::string& shown) {
  if (locked_ || doc_) return Status::Message("the document is already locked");
  locked_ = true;
  target_ = target.localPath;
  const int error = lock_.Acquire(target_, shown);
  if (error != 0) return Status::Message("cannot be locked: " + ErrnoText(error));
  Status s = RecoverDocument(target_, shown);
  if (s.ok()) RemoveStaleTemps(target_);
  return s;
}

Status DocumentBuilder::CreateFile(TempFile* file) const {
  Status s = file->Create(mode_);
  if (s.ok() && keepMode_ && fchmod(file->fd(), mode_) != 0) {
    s = Status::Message("cannot take the permissions of the original: " + ErrnoText(errno));
  }
  return s;
}

Status DocumentBuilder::Begin(const DocName& target, const std::string& shown, int32_t format, size_t pages) {
  if (format == FORMAT_DCX && pages > static_cast<size_t>(kMaxNewDocumentPages)) {
    return TooMany(static_cast<int64_t>(pages));
  }
  Status s = Lock(target, shown);
  if (!s.ok()) return s;
  format_ = format;
  counted_ = pages != 0;
  limit_ = format != FORMAT_DCX ? 1 : counted_ ? LimitFor(pages) : kStartLimit;
  temp_ = NewTemp();
  s = CreateFile(temp_.get());
  DocName work;
  if (s.ok()) s = ParseDocName(temp_->path(), &work);
  if (!s.ok()) return s;
  doc_.reset(new HostDoc(t_));
  return doc_->Create(work, format, format == FORMAT_DCX ? limit_ : 0);
}

Status DocumentBuilder::BeginFrom(const DocName& target, const std::string& shown, int from,
                                  const std::vector<ByteRun>& runs, const std::vector<int64_t>& offsets,
                                  int32_t directoryPages) {
  if (directoryPages > kMaxNewDocumentPages) return TooMany(directoryPages);
  Status s = Lock(target, shown);
  if (!s.ok()) return s;
  format_ = FORMAT_DCX;
  counted_ = true;
  return WriteBehindDirectory(from, runs, offsets, std::max(directoryPages, 2));
}

Status DocumentBuilder::BeginCoded(const DocName& target, const std::string& shown, int from, int64_t size,
                                   const std::vector<int64_t>& offsets, const std::vector<int32_t>& order,
                                   int32_t directoryPages) {
  std::vector<ByteRun> runs;
  std::vector<int64_t> placed;
  Status s = PlanCodedPages(offsets, size, order, &runs, &placed);
  if (!s.ok()) return s;
  const size_t room = std::max(order.size(), static_cast<size_t>(std::max(directoryPages, 0)));
  if (room > static_cast<size_t>(kMaxNewDocumentPages)) return TooMany(static_cast<int64_t>(room));
  return BeginFrom(target, shown, from, runs, placed, static_cast<int32_t>(room));
}

Status DocumentBuilder::WriteBehindDirectory(int from, const std::vector<ByteRun>& runs,
                                             const std::vector<int64_t>& offsets, int32_t limit) {
  const int64_t block = (int64_t{limit} + 1) * 4;
  int64_t size = block;
  for (const ByteRun& run : runs) size += run.length;
  if (size > INT32_MAX) return Status::Message("the document would be larger than 2 GB");
  std::vector<uint32_t> placed;
  placed.reserve(offsets.size());
  for (int64_t offset : offsets) placed.push_back(static_cast<uint32_t>(block + offset));

  std::unique_ptr<TempFile> file = NewTemp();
  Status s = CreateFile(file.get());
  const std::vector<uint8_t> directory = DirectoryBlock(placed, block);
  if (s.ok()) s = WriteAll(file->fd(), directory.data(), directory.size(), 0);
  int64_t to = block;
  for (size_t i = 0; s.ok() && i < runs.size(); to += runs[i++].length) {
    s = CopyRange(from, runs[i].at, file->fd(), to, runs[i].length);
  }
  DocName work;
  if (s.ok()) s = ParseDocName(file->path(), &work);
  if (!s.ok()) return s;
  if (doc_) s = doc_->Close();
  doc_.reset(new HostDoc(t_));
  if (!s.ok()) return s.Within("finishing the document");
  temp_ = std::move(file);
  limit_ = limit;
  return doc_->OpenEdit(work);
}

bool DocumentBuilder::full() const { return format_ == FORMAT_DCX && PageCount() >= limit_; }

Status DocumentBuilder::MakeRoom() {
  if (!doc_) return Status::Message("the document is not begun");
  if (format_ == FORMAT_PCX && PageCount() >= 1) return Status::Message("a PCX holds one page; write a DCX for more");
  if (!full()) return Status::Ok();
  if (counted_ || limit_ >= kMaxNewDocumentPages) return TooMany(int64_t{PageCount()} + 1);
  return Grow(static_cast<int32_t>(std::min<int64_t>(int64_t{limit_} * kGrowth, kMaxNewDocumentPages)));
}

// The pages lie one behind the other from the end of the directory block
// to the end of the file, in page order, as they were written, and each is
// on the disk once the driver closed it: the new file gets a larger block
// and those bytes behind it in one copy, and the driver opens it for the
// pages still to come. Until the copy is made the document stays as it
// was; after it, a failure leaves no document open.
Status DocumentBuilder::Grow(int32_t limit) {
  const std::vector<int64_t> offsets = doc_->PageOffsets();
  struct stat st;
  if (fstat(temp_->fd(), &st) != 0) return Status::Message("cannot be read: " + ErrnoText(errno));
  const int64_t from = offsets.empty() ? st.st_size : offsets.front();
  if (from > st.st_size) return Status::Message("the pages lie beyond the end of the file");
  std::vector<int64_t> relative;
  for (size_t i = 0; i < offsets.size(); ++i) {
    if (i > 0 && offsets[i] <= offsets[i - 1]) return Status::Message("the pages do not lie in their order");
    relative.push_back(offsets[i] - from);
  }
  return WriteBehindDirectory(temp_->fd(), {ByteRun{from, st.st_size - from}}, relative, limit);
}

Status DocumentBuilder::AddPage(const PageSource& source, const PageOptions& options, bool* aboutInput,
                                int32_t number) {
  *aboutInput = false;
  Status s = MakeRoom();
  if (!s.ok()) return s;
  return WriteSourcePage(source, options, *doc_, number != 0 ? number : PageCount() + 1, PAGE_OPEN_NEW, aboutInput);
}

Status DocumentBuilder::AddRows(const PageLayout& layout, const uint8_t* rows, size_t stride, int32_t number) {
  Status s = MakeRoom();
  if (!s.ok()) return s;
  PageWriter writer(*doc_);
  s = writer.Open(number != 0 ? number : PageCount() + 1, PAGE_OPEN_NEW, layout);
  if (s.ok()) s = writer.WriteRows(rows, stride, layout.height);
  if (s.ok()) s = writer.Finish();
  return s;
}

// Through the driver, as a reader of the new file will open it: its
// directory and every page's header.
Status DocumentBuilder::CheckWritten(int32_t pages) const {
  DocName work;
  Status s = ParseDocName(temp_->path(), &work);
  if (!s.ok()) return s;
  HostDoc check(t_);
  s = check.OpenRead(work);
  if (s.ok() && check.PageCount() != pages) {
    s = Status::Message("the new document has " + std::to_string(check.PageCount()) + " pages, not " +
                        std::to_string(pages));
  }
  if (s.ok()) s = CheckPageHeaders(check, check.PageCount());
  check.Close();
  return s;
}

Status DocumentBuilder::Commit(const OutputCheck& check) {
  if (!doc_) return Status::Message("the document is not begun");
  const int32_t pages = doc_->PageCount();
  Status s = doc_->Close();
  if (!s.ok()) return s.Within("finishing the document");
  s = CheckWritten(pages);
  if (!s.ok()) return s.Within("after writing");
  if (check) s = check(temp_->path());
  return s.ok() ? temp_->Commit() : s;
}
