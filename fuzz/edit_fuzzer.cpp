// DCX edit sequences. The input is a program of operations on one DCX held
// in memory, as a "mem:" file of the RAM I/O module or behind the harness's
// own I/O table: add a page, insert one at N, replace page N, abandon a page
// (opened for writing and closed without a write, or after a write the
// driver refuses), delete pages N to M, read page N, read one page while
// another is written, close and reopen the document, and close two other
// documents on two threads at once. A model, the list of the pages' coded
// data, goes alongside:
//
// - the page count always matches the model;
// - every page read, and after each reopen every page, is byte for byte
//   what the model holds;
// - the directory on disk lists exactly the model's pages at distinct
//   offsets behind the directory block, each at a header a reader accepts.
//
// The directory reaches the file when a written page is closed, and at the
// close of the document when the page opened last was opened for writing,
// which also compacts away the bytes of deleted pages. Deletions made after
// the last written page are therefore lost at a close that follows a read.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "driver/pcx_driver.h"
#include "fuzz/fuzz_support.h"

namespace {

using qorfuzz::Bytes;
using qorfuzz::Fail;
using qorfuzz::Input;
using qorfuzz::MemoryFiles;
using qorfuzz::T;

constexpr uint32_t kOpenRead = PAGE_OPEN_READ;
constexpr uint32_t kOpenNew = PAGE_OPEN_NEW;
constexpr uint32_t kOpenReplace = PAGE_OPEN_REPLACE;
constexpr uint32_t kDirectoryBytes = DCX_DIRECTORY_BYTES;  // as every document here has
constexpr int kMaxOperations = 48;
constexpr size_t kMaxPages = 40;
const int32_t kPieces[] = {1, 2, 63, 64, 129, 1000, 4096};

// A page's coded data, different for every page of a run.
Bytes PageData(Input& in, uint32_t serial) {
  uint8_t selector = in.Byte();
  size_t size = (selector & 0x80) ? size_t{selector & 0x7Fu} * 97 + 1 : selector % 64;
  return qorfuzz::Pattern(in.U16() | (serial << 16), size);
}

// A whole page image as the harness puts it into a file: a 1-bit header and
// the data.
Bytes PageImage(const Bytes& data) { return qorfuzz::Concat(qorfuzz::PcxHeader(16, 2), data); }

// Where a document's file lives: the harness's table or a "mem:" file of
// the RAM I/O module, reached for raw bytes through the driver's default
// table.
class Store {
 public:
  explicit Store(bool mem) : mem_(mem), name_(mem ? "mem:qorfuzz-edit.dcx" : "edit.dcx") {
    if (mem_) {
      PcxDoc* doc = nullptr;
      if (T().New(&doc) != 0) Fail("no instance");
      T().GetIOFns(doc, &io_);
      T().Free(doc);
    }
  }
  const std::string& name() const { return name_; }
  void Install(PcxDoc* doc) const {
    if (!mem_) T().SetIOFns(doc, MemoryFiles::Get().table());
  }
  void Remove() const {
    if (mem_) {
      io_.Delete(name_.c_str(), 0);
    } else {
      MemoryFiles::Get().Reset();
    }
  }
  void Put(const Bytes& bytes) const {
    if (!mem_) return MemoryFiles::Get().Put(name_, bytes);
    int32_t handle = io_.Create(name_.c_str(), FORMAT_DCX, 0, nullptr, 0);
    if (handle <= 0 || io_.Write(handle, bytes.data(), static_cast<int32_t>(bytes.size())) < 0) {
      Fail("cannot make %s", name_.c_str());
    }
    io_.Close(handle);
  }
  // The file's bytes; false when there is no such file.
  bool Get(Bytes* out) const {
    if (!mem_) {
      if (!MemoryFiles::Get().Has(name_)) return false;
      *out = MemoryFiles::Get().Contents(name_);
      return true;
    }
    int32_t handle = io_.Open(name_.c_str(), FORMAT_DCX, 0, nullptr, IO_READ);
    if (handle <= 0) return false;
    out->clear();
    uint8_t buffer[4096];
    for (int32_t n; (n = io_.Read(handle, buffer, sizeof buffer)) > 0;) out->insert(out->end(), buffer, buffer + n);
    io_.Close(handle);
    return true;
  }

 private:
  bool mem_;
  std::string name_;
  IOFns io_{};
};

PcxDoc* NewDoc(const Store& store, const std::string& name, uint32_t mode) {
  PcxDoc* doc = nullptr;
  if (T().New(&doc) != 0) Fail("no instance");
  store.Install(doc);
  TagList tags = T().DocTags(doc);
  qorfuzz::SetName(tags, name);
  qorfuzz::SetLong(tags, TAG_FILE_FORMAT, FORMAT_DCX);
  qorfuzz::SetLong(tags, TAG_OPEN_MODE, mode);
  return doc;
}

// Writes a new page in `mode` at `number`, the data in pieces.
void WritePage(PcxDoc* doc, int32_t number, uint32_t mode, const Bytes& data) {
  PcxPage* page = nullptr;
  int32_t r = T().PageOpen(doc, &page, number, mode);
  if (r != 0) Fail("page %d does not open for writing in mode %u: %d", number, mode, r);
  TagList tags = T().PageTags(page);
  qorfuzz::SetLong(tags, TIFF_IMAGE_WIDTH, 16);
  qorfuzz::SetLong(tags, TIFF_IMAGE_LENGTH, 2);
  size_t cut = data.size() / 3;
  for (size_t at = 0, piece = 0; piece < 3; ++piece) {
    size_t end = piece == 2 ? data.size() : std::min(data.size(), at + cut + piece);
    int32_t n = static_cast<int32_t>(end - at);
    if (T().PageWrite(page, data.data() + at, n) != n) Fail("a write of %d bytes to page %d failed: %d", n, number, T().Error(doc));
    at = end;
  }
  r = T().PageClose(page);
  if (r != 0) Fail("closing written page %d failed: %d", number, r);
}

void CheckRead(PcxDoc* doc, int32_t number, const Bytes& want, int32_t piece, const char* when) {
  Bytes got;
  int32_t r = qorfuzz::ReadPage(doc, number, kOpenRead, &got, piece);
  if (r != 0) Fail("%s: page %d does not read: %d", when, number, r);
  if (got != want) {
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    Fail("%s: page %d reads %zu bytes, %zu expected, first difference at %zu", when, number, got.size(), want.size(),
         at);
  }
}

// The directory in the file against the pages expected.
void CheckDirectory(const Bytes& file, size_t pages, const char* when) {
  std::vector<uint32_t> offsets = qorfuzz::DirectoryOffsets(file);
  if (offsets.size() != pages) Fail("%s: the directory lists %zu pages, %zu expected", when, offsets.size(), pages);
  std::vector<uint32_t> sorted = offsets;
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) Fail("%s: two directory entries are equal", when);
  for (uint32_t offset : offsets) {
    if (offset < kDirectoryBytes) Fail("%s: a page at %u, inside the directory block", when, offset);
    if (!qorfuzz::HeaderAccepted(file, offset)) Fail("%s: no readable page header at %u", when, offset);
  }
}

class EditRun {
 public:
  EditRun(Input& in, bool mem) : in_(in), store_(mem) {}

  void Run() {
    store_.Remove();
    uint8_t setup = in_.Byte();
    int initial = setup % 6;
    if (initial > 0) {
      std::vector<Bytes> images;
      for (int i = 0; i < initial; ++i) {
        pages_.push_back(qorfuzz::Pattern(0xE000 + static_cast<uint32_t>(i), static_cast<size_t>(50 + 300 * i)));
        images.push_back(PageImage(pages_.back()));
      }
      store_.Put(qorfuzz::DcxFile(images));
    }
    persisted_ = pages_;
    Open();
    for (int op = 0; op < kMaxOperations && !in_.empty(); ++op) {
      Step(in_.Byte());
      if (T().DocPageCount(doc_) != static_cast<int32_t>(pages_.size())) {
        Fail("%d pages after operation %d, %zu expected", T().DocPageCount(doc_), op, pages_.size());
      }
      qorfuzz::CheckDirectoryTag(doc_, "after an operation");
    }
    Reopen();
    T().Free(doc_);
    store_.Remove();
  }

 private:
  int32_t Pages() const { return static_cast<int32_t>(pages_.size()); }
  // A page number from 1 to the page count, plus one for `beyond`.
  int32_t Number(uint8_t b, bool beyond) const { return 1 + b % (Pages() + (beyond ? 1 : 0)); }

  void Step(uint8_t code) {
    switch (code % 10) {
      case 0:  // add a page at the end
      case 1:  // insert a page
      case 2: {  // replace a page
        uint8_t where = in_.Byte();
        Bytes data = PageData(in_, ++serial_);
        if (pages_.size() >= kMaxPages) break;
        uint32_t mode = code % 10 == 2 && Pages() > 0 ? kOpenReplace : kOpenNew;
        int32_t number = code % 10 == 0 ? Pages() + 1 : Number(where, mode == kOpenNew);
        WritePage(doc_, number, mode, data);
        Place(mode, number, data);
        DirectoryWritten(mode == kOpenReplace);
        lastOpenWrites_ = true;
        break;
      }
      case 3:    // abandon: opened for writing, closed without a write
      case 4: {  // abandon after a write the driver refuses
        uint8_t where = in_.Byte();
        uint8_t how = in_.Byte();
        uint32_t mode = (how & 1) && Pages() > 0 ? kOpenReplace : kOpenNew;
        int32_t number = Number(where, mode == kOpenNew);
        PcxPage* page = nullptr;
        int32_t r = T().PageOpen(doc_, &page, number, mode);
        if (r != 0) Fail("page %d does not open for writing in mode %u: %d", number, mode, r);
        lastOpenWrites_ = true;
        if (code % 10 == 4) {
          uint8_t data[2] = {1, 1};
          if (how & 2) {
            qorfuzz::SetLong(T().PageTags(page), TIFF_X_POSITION, 40000);
            if (T().PageWrite(page, data, 2) != -1) Fail("a write with XPosition 40000 was accepted");
          } else if (T().PageWrite(page, data, -2) != -1) {
            Fail("a write of -2 bytes was accepted");
          }
        }
        T().PageClose(page);
        break;
      }
      case 5: {  // delete pages
        uint8_t a = in_.Byte(), b = in_.Byte();
        int32_t first = Number(a, true);
        int32_t last = first - 1 + b % 4;
        T().DocPageDelete(doc_, first, last);
        if (first <= Pages()) {
          int32_t end = std::max(first, std::min(last, Pages()));
          pages_.erase(pages_.begin() + (first - 1), pages_.begin() + end);
          deletedSinceWrite_ = true;
        }
        break;
      }
      case 6:
        Reopen();
        break;
      case 7: {  // read a page
        uint8_t where = in_.Byte();
        int32_t piece = kPieces[in_.Byte() % (sizeof kPieces / sizeof kPieces[0])];
        if (pages_.empty()) break;
        int32_t number = Number(where, false);
        CheckRead(doc_, number, pages_[number - 1], piece, "reading");
        lastOpenWrites_ = false;
        break;
      }
      case 8:
        Alternate();
        break;
      case 9:
        TwoThreads();
        break;
    }
  }

  void Place(uint32_t mode, int32_t number, const Bytes& data) {
    if (mode == kOpenNew) {
      pages_.insert(pages_.begin() + (number - 1), data);
    } else {
      pages_[number - 1] = data;
    }
  }

  // One page read in pieces while another is written in pieces.
  void Alternate() {
    uint8_t r = in_.Byte(), w = in_.Byte(), order = in_.Byte();
    Bytes data = PageData(in_, ++serial_);
    if (pages_.empty() || pages_.size() >= kMaxPages) return;
    int32_t readNumber = Number(r, false);
    int32_t writeNumber = Number(w, true);
    const Bytes want = pages_[readNumber - 1];
    bool writeFirst = order & 1;
    PcxPage* reader = nullptr;
    PcxPage* writer = nullptr;
    auto openReader = [&] {
      // A page inserted before it moves it up by one.
      int32_t n = readNumber + (writeFirst && writeNumber <= readNumber ? 1 : 0);
      int32_t result = T().PageOpen(doc_, &reader, n, kOpenRead);
      if (result != 0) Fail("page %d does not open for reading: %d", n, result);
    };
    auto openWriter = [&] {
      int32_t result = T().PageOpen(doc_, &writer, writeNumber, kOpenNew);
      if (result != 0) Fail("page %d does not open for writing: %d", writeNumber, result);
      qorfuzz::SetLong(T().PageTags(writer), TIFF_IMAGE_WIDTH, 16);
      qorfuzz::SetLong(T().PageTags(writer), TIFF_IMAGE_LENGTH, 2);
    };
    if (writeFirst) {
      openWriter();
      openReader();
    } else {
      openReader();
      openWriter();
    }
    int32_t piece = 1 + (order >> 1) % 300;
    Bytes got;
    uint8_t buffer[301];
    size_t written = 0;
    bool reading = true;
    while (reading || written < data.size()) {
      if (reading) {
        int32_t n = T().PageRead(reader, buffer, piece);
        if (n < 0) {
          if (T().Error(doc_) != qorfuzz::kPastEnd) Fail("reading page %d between writes: %d", readNumber, T().Error(doc_));
          reading = false;
        } else {
          got.insert(got.end(), buffer, buffer + n);
        }
      }
      if (written < data.size()) {
        int32_t n = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(piece), data.size() - written));
        if (T().PageWrite(writer, data.data() + written, n) != n) Fail("a write between reads failed: %d", T().Error(doc_));
        written += static_cast<size_t>(n);
      }
    }
    if (data.empty() && T().PageWrite(writer, nullptr, 0) != 0) Fail("an empty write failed: %d", T().Error(doc_));
    if (got != want) Fail("page %d read between writes: %zu bytes, %zu expected", readNumber, got.size(), want.size());
    if (order & 0x80) {
      T().PageClose(reader);
      if (T().PageClose(writer) != 0) Fail("closing the page written between reads failed");
    } else {
      if (T().PageClose(writer) != 0) Fail("closing the page written between reads failed");
      T().PageClose(reader);
    }
    Place(kOpenNew, writeNumber, data);
    DirectoryWritten(false);
    lastOpenWrites_ = !writeFirst;
  }

  void Open() {
    Bytes file;
    const bool existed = store_.Get(&file);
    doc_ = NewDoc(store_, store_.name(), DOC_CREATE | IO_READWRITE);
    int32_t r = T().DocOpen(doc_);
    created_ = !existed;
    if (r != 0) {
      // A DCX whose directory lists no page is one a reader refuses; it is
      // made anew.
      if (!existed || !pages_.empty()) Fail("the document does not open: %d", r);
      T().Free(doc_);
      doc_ = NewDoc(store_, store_.name(), DOC_CREATE | DOC_SKIP_OPEN | IO_READWRITE);
      r = T().DocOpen(doc_);
      if (r != 0) Fail("the document cannot be made anew: %d", r);
      created_ = true;
    }
    if (T().DocPageCount(doc_) != Pages()) Fail("%d pages on open, %zu expected", T().DocPageCount(doc_), pages_.size());
    if (existed && !pages_.empty()) CheckDirectory(file, pages_.size(), "on open");
    for (int32_t i = 0; i < Pages(); ++i) CheckRead(doc_, i + 1, pages_[static_cast<size_t>(i)], 4096, "on open");
    lastOpenWrites_ = false;
  }

  void Reopen() {
    bool noPages = pages_.empty();
    T().DocClose(doc_);
    T().Free(doc_);
    doc_ = nullptr;
    // The close compacts when the last page opened was opened for writing,
    // or when a directory without deleted pages already reached the disk;
    // the compaction then applies every deletion.
    if (!lastOpenWrites_ && !deletionsOnDisk_) pages_ = persisted_;
    deletionsOnDisk_ = false;
    deletedSinceWrite_ = false;
    Bytes file;
    if (noPages && created_) {
      if (store_.Get(&file)) Fail("a new document closed without pages stayed behind");
      pages_.clear();
    } else if (!store_.Get(&file)) {
      Fail("the document went at its close");
    }
    persisted_ = pages_;
    Open();
  }

  // Two documents with a deleted page and a new one, closed on two threads
  // at the same time: each compaction must keep to its own file. The race
  // is there only when the two overlap, so it is run up to 32 times.
  void TwoThreads() {
    uint8_t shape = in_.Byte(), gone = in_.Byte();
    for (int round = 0; round <= gone >> 3; ++round) CloseTwoAtOnce(shape, gone);
  }

  void CloseTwoAtOnce(uint8_t shape, uint8_t gone) {
    MemoryFiles& files = MemoryFiles::Get();
    const char* names[2] = {"a.dcx", "b.dcx"};
    const Store harness(false);
    int pages = 2 + shape % 5;
    size_t size = 1024 * (1 + (shape >> 3) % 8) + shape;
    std::vector<Bytes> want[2];
    PcxDoc* docs[2] = {nullptr, nullptr};
    for (int d = 0; d < 2; ++d) {
      std::vector<Bytes> images;
      for (int i = 0; i < pages; ++i) {
        want[d].push_back(qorfuzz::Pattern(0xA000 + 0x100 * static_cast<uint32_t>(d) + static_cast<uint32_t>(i), size));
        images.push_back(PageImage(want[d].back()));
      }
      files.Put(names[d], qorfuzz::DcxFile(images));
      docs[d] = NewDoc(harness, names[d], DOC_CREATE | IO_READWRITE);
      if (T().DocOpen(docs[d]) != 0) Fail("%s does not open", names[d]);
      int32_t deleted = 1 + gone % pages;
      T().DocPageDelete(docs[d], deleted, deleted);
      want[d].erase(want[d].begin() + (deleted - 1));
      want[d].push_back(qorfuzz::Pattern(0xB000 + static_cast<uint32_t>(d), 100));
      WritePage(docs[d], pages, kOpenNew, want[d].back());
    }
    std::atomic<int> ready{0};
    auto close = [&](int d) {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      T().DocClose(docs[d]);
    };
    std::thread other(close, 1);
    close(0);
    other.join();
    for (int d = 0; d < 2; ++d) {
      T().Free(docs[d]);
      PcxDoc* doc = NewDoc(harness, names[d], IO_READ);
      if (T().DocOpen(doc) != 0) Fail("%s does not open after the two closes", names[d]);
      if (T().DocPageCount(doc) != pages) Fail("%s has %d pages after the two closes", names[d], T().DocPageCount(doc));
      CheckDirectory(files.Contents(names[d]), want[d].size(), "after two closes at once");
      for (int i = 0; i < pages; ++i) CheckRead(doc, i + 1, want[d][static_cast<size_t>(i)], 4096, "after two closes at once");
      T().Free(doc);
    }
  }

  Input& in_;
  Store store_;
  PcxDoc* doc_ = nullptr;
  std::vector<Bytes> pages_;      // the pages as the open document has them
  // A page was written: the directory on disk lists the pages as they are,
  // deletions (a replace's among them) included.
  void DirectoryWritten(bool replaced) {
    persisted_ = pages_;
    if (deletedSinceWrite_ || replaced) deletionsOnDisk_ = true;
    deletedSinceWrite_ = false;
  }

  std::vector<Bytes> persisted_;  // as the directory on disk lists them
  bool lastOpenWrites_ = false;
  bool deletedSinceWrite_ = false;  // pages deleted since the directory was last written
  bool deletionsOnDisk_ = false;    // the directory on disk lacks pages deleted since the open
  bool created_ = false;
  uint32_t serial_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qorfuzz::Driver();
  // The RAM I/O module is loaded on the first "mem:" name; load it now, so
  // that libFuzzer counts its coverage from the start.
  Store mem(true);
  Bytes none;
  mem.Get(&none);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!qorfuzz::Driver().ok()) Fail("%s", qorfuzz::Driver().error().c_str());
  if (size > 4096) return 0;
  Input in(data, size);
  bool mem = in.Byte() & 1;
  EditRun(in, mem).Run();
  return 0;
}
