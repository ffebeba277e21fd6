// Documents on several threads at once, as the driver's threading contract
// allows: one document per thread at a time, different documents on
// different threads together. Every thread makes, writes, deletes pages from
// and so compacts DCX documents of its own, local files and "mem:" files,
// and reads every page back byte for byte after reopening. The threads start
// together, so that the first use of "mem:" (which loads the RAM module) and
// the compactions of several documents fall at the same time.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/driver_host.h"
#include "tests/support/scratch.h"

namespace {

using qortest::Bytes;
using qortest::Doc;
using qortest::T;

constexpr uint32_t kCreateReadWrite = DOC_CREATE | IO_READWRITE;
constexpr uint32_t kRead = 0;
constexpr uint32_t kNewPage = 1;
constexpr int32_t kDirectoryEnd = 4 + 1024 * 4;  // the magic word and 1024 directory words
constexpr int32_t kHeader = 128;
constexpr int kThreads = 6;
constexpr int kRounds = 3;
constexpr int kPages = 6;

// Coded data of its own for every page: bytes below 0xC0 stand for
// themselves, and several kilobytes make a compaction move each page in
// more than one piece.
Bytes PageData(int thread, int round, int page) {
  Bytes data(static_cast<size_t>(1500 + 700 * page + 37 * thread + 11 * round));
  uint32_t x = static_cast<uint32_t>(thread * 7919 + round * 104729 + page * 1299709) | 1u;
  for (uint8_t& b : data) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x % 0xC0);
  }
  return data;
}

// What went wrong on one thread, one line per problem; the threads never
// report through the test framework themselves.
class Problems {
 public:
  explicit Problems(std::string where) : where_(std::move(where)) {}
  void Check(bool ok, const std::string& what) {
    if (!ok) text_ << where_ << ": " << what << "\n";
  }
  void Same(int32_t expected, int32_t actual, const std::string& what) {
    Check(expected == actual, what + ": " + std::to_string(actual) + ", not " + std::to_string(expected));
  }
  std::string text() const { return text_.str(); }

 private:
  std::string where_;
  std::ostringstream text_;
};

int32_t Open(Doc& doc, const std::string& name, uint32_t mode) {
  qortest::SetName(doc.tags(), name);
  qortest::SetLong(doc.tags(), TAG_FILE_FORMAT, FORMAT_DCX);
  qortest::SetLong(doc.tags(), TAG_OPEN_MODE, mode);
  return T().DocOpen(doc);
}

// Reopens the document for reading and compares it with `pages`: the count,
// the directory (the pages back to back from the end of the directory, as a
// compaction leaves them) and every page's coded data.
void CheckDocument(const std::string& name, const std::vector<Bytes>& pages, Problems& problems) {
  Doc doc;
  int32_t r = Open(doc, name, kRead);
  problems.Same(0, r, "reopen");
  if (r != 0) return;
  problems.Same(static_cast<int32_t>(pages.size()), doc.PageCount(), "page count");
  const std::vector<int32_t> entries = qortest::DirectoryEntries(doc);
  int32_t expected = kDirectoryEnd;
  for (size_t i = 0; i < pages.size(); ++i) {
    const std::string page = "page " + std::to_string(i + 1);
    if (i + 1 < entries.size()) problems.Same(expected, entries[i + 1], page + " offset");
    expected += kHeader + static_cast<int32_t>(pages[i].size());
    Bytes data;
    problems.Same(0, qortest::ReadPageData(doc, static_cast<int32_t>(i + 1), &data, 1000), page + " read");
    problems.Check(data == pages[i], page + " data differs");
  }
  problems.Same(0, doc.Close(), "close after reading");
}

// One document's life: made with kPages pages, two deleted (closing
// compacts it), reopened, its first page deleted and a page added
// (compacted again), and every state read back.
void Round(int thread, int round, const std::string& name, Problems& problems) {
  std::vector<Bytes> pages;
  {
    Doc doc;
    problems.Same(0, Open(doc, name, kCreateReadWrite), "create");
    for (int p = 1; p <= kPages; ++p) {
      pages.push_back(PageData(thread, round, p));
      problems.Same(0, qortest::WritePage(doc, p, kNewPage, qortest::PageShape{}, pages.back()),
                    "write page " + std::to_string(p));
    }
    // Pages 2 and 4 of the six; the second delete counts without page 2.
    problems.Same(0, T().DocPageDelete(doc, 2, 2), "delete page 2");
    problems.Same(0, T().DocPageDelete(doc, 3, 3), "delete page 4");
    pages.erase(pages.begin() + 3);
    pages.erase(pages.begin() + 1);
    problems.Same(0, doc.Close(), "close after deleting");
  }
  CheckDocument(name, pages, problems);
  {
    Doc doc;
    problems.Same(0, Open(doc, name, kCreateReadWrite), "open for editing");
    problems.Same(0, T().DocPageDelete(doc, 1, 1), "delete page 1");
    pages.erase(pages.begin());
    pages.push_back(PageData(thread, round, kPages + 1));
    const int32_t next = static_cast<int32_t>(pages.size());
    problems.Same(0, qortest::WritePage(doc, next, kNewPage, qortest::PageShape{}, pages.back()), "add a page");
    problems.Same(0, doc.Close(), "close after editing");
  }
  CheckDocument(name, pages, problems);
}

// Removes a document of either kind through the driver's default table.
void Remove(const std::string& name) {
  Doc doc;
  IOFns io{};
  T().GetIOFns(doc, &io);
  io.Delete(name.c_str(), 0);
}

// Holds the threads until all of them are ready to start.
class StartGate {
 public:
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    opened_.wait(lock, [this] { return open_; });
  }
  void Open() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

TEST(DriverThreads, DocumentsOfTheirOwnOnEveryThreadAtOnce) {
  // Loaded once by the program, as a host does before it starts threads.
  ASSERT_TRUE(qortest::Driver().ok()) << qortest::Driver().error();
  qortest::ScratchDir dir;
  StartGate gate;
  std::vector<std::string> reports(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Problems problems("thread " + std::to_string(t));
      gate.Wait();
      for (int round = 0; round < kRounds; ++round) {
        // Memory files and local files on every thread, in turn.
        const std::string tag = std::to_string(t) + "-" + std::to_string(round);
        const std::string name = (t + round) % 2 == 0 ? "mem:threads-" + tag + ".dcx"
                                                      : qortest::Narrow(dir / ("threads-" + tag + ".dcx"));
        Round(t, round, name, problems);
        Remove(name);
      }
      reports[static_cast<size_t>(t)] = problems.text();
    });
  }
  gate.Open();
  for (std::thread& thread : threads) thread.join();
  for (const std::string& report : reports) EXPECT_EQ("", report);
}

}  // namespace
