// Compaction on a failing disk: a host that deletes pages closes its
// document through an I/O table whose N-th write fails, whose writes all
// fail from the N-th on (a full disk), or (natively) in a child process that
// is killed at its N-th write. After every run the document is opened again
// with the default I/O table, and every page the edit kept must be whole at
// the offset its directory entry gives; a run that reports no failure must
// leave exactly the compacted document.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "qorpcx/qorpcx.h"
#include "tests/support/driver_host.h"
#include "tests/support/pcx_files.h"

namespace {

using qortest::Bytes;
using qortest::Doc;
using qortest::T;

constexpr int32_t kDirectoryBytes = DCX_DIRECTORY_BYTES;  // the block of a DCX opened from a file
constexpr int32_t kChunk = 1024;

// A page of `size` bytes (header included) that differs from every other
// page of the test from its header on, so that a page is known by its bytes.
Bytes MakePage(int id, int32_t size) {
  Bytes page = qortest::PcxHeaderBytes(qortest::PcxLayout{});
  for (int32_t i = PCX_HEADER_BYTES; i < size; ++i)
    page.push_back(static_cast<uint8_t>((i * 13 + id * 97 + i / 251) % 256));
  page[5] = static_cast<uint8_t>(id);  // low byte of xMin: the header differs too
  return page;
}

// A DCX of `pages` in file order whose directory lists them in `order`
// (indices into `pages`).
Bytes MakeDcx(const std::vector<Bytes>& pages, const std::vector<int>& order) {
  Bytes file(kDirectoryBytes, 0);
  qortest::PutLE32(file, 0, DCX_MAGIC);
  std::vector<uint32_t> at;
  for (const Bytes& page : pages) {
    at.push_back(static_cast<uint32_t>(file.size()));
    file.insert(file.end(), page.begin(), page.end());
  }
  for (size_t i = 0; i < order.size(); ++i) qortest::PutLE32(file, 4 + 4 * i, at[static_cast<size_t>(order[i])]);
  return file;
}

// What a host does to the document before it closes it.
enum class Trigger {
  kCompact,  // deletes pages, then opens one in PAGE_OPEN_COMPACT mode and closes it untouched
  kReplace,  // replaces page `replace` with a new page (its old bytes go at the close)
};

struct Layout {
  const char* name;
  std::vector<int32_t> sizes;  // the pages in file order
  std::vector<int> order;      // the directory: indices into sizes, in page order; empty: file order
  std::vector<int32_t> del;    // page numbers deleted (before any other change)
  Trigger trigger;
  int32_t replace;  // kReplace: the page number replaced
};

// Sizes chosen so that some pages move over their own bytes (a small
// deleted page before a large one) and others do not.
const Layout kLayouts[] = {
    {"equal_pages_first_deleted", {3000, 3000, 3000}, {}, {1}, Trigger::kCompact, 0},
    {"small_deleted_before_large", {700, 5000, 1500}, {}, {1}, Trigger::kCompact, 0},
    {"middle_deleted", {2500, 1200, 4000, 900}, {}, {2}, Trigger::kCompact, 0},
    {"two_deleted_among_six", {1100, 800, 3000, 600, 2100, 1024}, {}, {2, 4}, Trigger::kCompact, 0},
    {"large_first_deleted", {6000, 1000, 2000}, {}, {1}, Trigger::kCompact, 0},
    {"all_but_last_deleted", {900, 1300, 4100}, {}, {1, 2}, Trigger::kCompact, 0},
    {"last_deleted", {1500, 2000, 2500}, {}, {3}, Trigger::kCompact, 0},
    {"directory_not_in_file_order", {1800, 600, 2600, 1500}, {2, 0, 3, 1}, {2, 4}, Trigger::kCompact, 0},
    {"every_other_deleted", {400, 3500, 400, 2800, 400, 2200, 400}, {}, {1, 3, 5, 7}, Trigger::kCompact, 0},
    {"both_ends_deleted", {1000, 2000, 3000, 1000}, {}, {1, 4}, Trigger::kCompact, 0},
    {"three_of_ten_deleted",
     {1500, 2500, 700, 3300, 1900, 600, 2700, 1200, 800, 2000},
     {},
     {3, 6, 9},
     Trigger::kCompact,
     0},
    {"large_pages_small_gap", {9000, 500, 9000}, {}, {2}, Trigger::kCompact, 0},
    {"first_and_third_deleted", {2000, 4500, 1000, 3000}, {}, {1, 3}, Trigger::kCompact, 0},
    {"replace_second", {1200, 2600, 1800}, {}, {}, Trigger::kReplace, 2},
    {"replace_small_first", {800, 5000}, {}, {}, Trigger::kReplace, 1},
};

const Bytes& NewPageData() {
  static const Bytes data = [] {
    Bytes d;
    for (int i = 0; i < 1400; ++i) d.push_back(static_cast<uint8_t>((i * 31 + 7) % 192));
    return d;
  }();
  return data;
}

// The host's I/O table: the driver's default table behind it, every call
// passed on, and writes counted (from Arm on) to fail or to kill the process
// at the N-th. A write that fails first gets its first whole 512-byte
// sectors of its first half onto the disk, as a write cut off in the middle.
class FaultyDisk {
 public:
  enum Kind { kNone, kOnce, kFull, kKill };
  struct Call {
    char op;  // 'r' or 'w'
    int32_t at;
    int32_t count;
  };

  static FaultyDisk& Get() {
    static FaultyDisk disk;
    return disk;
  }

  void Install(PcxDoc* doc) {
    if (real_.Write == nullptr) {
      Doc plain;
      EXPECT_EQ(0, T().GetIOFns(plain, &real_));
    }
    table_ = real_;
    table_.Open = &Open;
    table_.Write = &Write;
    table_.Read = &Read;
    table_.Seek = &Seek;
    EXPECT_EQ(0, T().SetIOFns(doc, &table_));
  }
  void Arm(Kind kind, int n) {
    kind_ = kind;
    failAt_ = n;
    writes_ = 0;
    fired_ = false;
    log_.clear();
  }
  void Disarm() { kind_ = kNone; }
  bool fired() const { return fired_; }
  int writes() const { return writes_; }
  const std::vector<Call>& log() const { return log_; }

 private:
  static int32_t QORPCX_CALL Open(const void* name, int32_t format, int32_t signature, const void* base,
                                  uint32_t mode) {
    FaultyDisk& d = Get();
    d.position_ = 0;
    return d.real_.Open(name, format, signature, base, mode);
  }
  static int32_t QORPCX_CALL Write(int32_t handle, const void* buffer, int32_t count) {
    FaultyDisk& d = Get();
    ++d.writes_;
    bool at = d.failAt_ == d.writes_;
#if !defined(_WIN32)
    if (d.kind_ == kKill && at) kill(getpid(), SIGKILL);
#endif
    if ((d.kind_ == kOnce && at) || (d.kind_ == kFull && d.writes_ >= d.failAt_)) {
      d.fired_ = true;
      int32_t part = (count / 2) & ~511;
      if (at && part > 0) d.real_.Write(handle, buffer, part);
      d.position_ = -1;
      return QOR_E_DISK_FULL;
    }
    d.log_.push_back(Call{'w', d.position_, count});
    int32_t r = d.real_.Write(handle, buffer, count);
    if (r >= 0 && d.position_ >= 0) d.position_ += count;
    return r;
  }
  static int32_t QORPCX_CALL Read(int32_t handle, void* buffer, int32_t count) {
    FaultyDisk& d = Get();
    d.log_.push_back(Call{'r', d.position_, count});
    int32_t r = d.real_.Read(handle, buffer, count);
    if (r >= 0 && d.position_ >= 0) d.position_ += r;
    return r;
  }
  static int32_t QORPCX_CALL Seek(int32_t handle, int32_t offset, int32_t origin) {
    FaultyDisk& d = Get();
    int32_t r = d.real_.Seek(handle, offset, origin);
    d.position_ = r;
    return r;
  }

  IOFns real_{};
  IOFns table_{};
  Kind kind_ = kNone;
  int failAt_ = 0;
  int writes_ = 0;
  bool fired_ = false;
  int32_t position_ = 0;
  std::vector<Call> log_;
};

// A layout made concrete: the original document, its pages, the page list
// before and after the edit (as indices into `pages`, the new page last).
struct Case {
  std::vector<Bytes> pages;
  Bytes file;
  std::vector<int> before;
  std::vector<int> asked;
  Bytes compacted;  // the document as the compaction has always left it
};

// The compaction as the driver has always done it, on the file's bytes:
// every entry, live or deleted, in file order; the live pages close up
// behind the lowest entry in that order; the file ends behind the last; the
// directory block lists the live pages in page order.
Bytes OldCompaction(const Bytes& file, const std::vector<int32_t>& live, const std::vector<int32_t>& deleted) {
  struct Row {
    int32_t offset;
    int index;  // into live; -1: deleted
  };
  std::vector<Row> rows;
  for (size_t i = 0; i < live.size(); ++i) rows.push_back(Row{live[i], static_cast<int>(i)});
  for (int32_t v : deleted) rows.push_back(Row{v, -1});
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.offset < b.offset; });
  rows.push_back(Row{static_cast<int32_t>(file.size()), -1});
  Bytes out = file;
  std::vector<int32_t> entries = live;
  int32_t dest = rows[0].offset;
  for (size_t r = 0; r + 1 < rows.size(); ++r) {
    if (rows[r].index < 0) continue;
    int32_t length = rows[r + 1].offset - rows[r].offset;
    std::memmove(out.data() + dest, out.data() + rows[r].offset, static_cast<size_t>(length));
    entries[static_cast<size_t>(rows[r].index)] = dest;
    dest += length;
  }
  out.resize(static_cast<size_t>(dest));
  std::fill(out.begin() + 4, out.begin() + kDirectoryBytes, 0);
  for (size_t i = 0; i < entries.size(); ++i) qortest::PutLE32(out, 4 + 4 * i, static_cast<uint32_t>(entries[i]));
  return out;
}

// The bytes the replacing page is written as: the same header and data in
// any DCX, so they are taken from one where the page is simply appended.
Bytes NewPageBytes(const qortest::ScratchDir& dir) {
  static Bytes bytes;
  if (!bytes.empty()) return bytes;
  std::filesystem::path path = dir / "appended.dcx";
  Bytes base = MakeDcx({MakePage(0, 600)}, {0});
  qortest::WriteFileBytes(path, base);
  Doc doc;
  EXPECT_EQ(0, doc.Open(path, FORMAT_DCX));
  EXPECT_EQ(0, qortest::WritePage(doc, 2, PAGE_OPEN_NEW, qortest::PageShape{}, NewPageData()));
  EXPECT_EQ(0, doc.Close());
  Bytes after = qortest::ReadFileBytes(path);
  bytes.assign(after.begin() + static_cast<long>(base.size()), after.end());
  return bytes;
}

Case MakeCase(const Layout& l, const qortest::ScratchDir& dir) {
  Case c;
  for (size_t i = 0; i < l.sizes.size(); ++i) c.pages.push_back(MakePage(static_cast<int>(i) + 1, l.sizes[i]));
  c.before = l.order;
  if (c.before.empty()) {
    for (size_t i = 0; i < l.sizes.size(); ++i) c.before.push_back(static_cast<int>(i));
  }
  c.file = MakeDcx(c.pages, c.before);
  std::vector<int32_t> offsetOf;  // by index into pages
  for (int32_t at = kDirectoryBytes, i = 0; i < static_cast<int32_t>(l.sizes.size());
       at += l.sizes[static_cast<size_t>(i++)]) {
    offsetOf.push_back(at);
  }
  c.asked = c.before;
  std::vector<int32_t> deleted;
  std::vector<int32_t> del = l.del;
  if (l.trigger == Trigger::kReplace) del = {l.replace};
  std::sort(del.rbegin(), del.rend());
  for (int32_t number : del) {
    deleted.push_back(offsetOf[static_cast<size_t>(c.asked[static_cast<size_t>(number - 1)])]);
    c.asked.erase(c.asked.begin() + (number - 1));
  }
  Bytes start = c.file;
  if (l.trigger == Trigger::kReplace) {
    int newIndex = static_cast<int>(c.pages.size());
    c.pages.push_back(NewPageBytes(dir));
    offsetOf.push_back(static_cast<int32_t>(start.size()));
    start.insert(start.end(), c.pages.back().begin(), c.pages.back().end());
    c.asked.insert(c.asked.begin() + (l.replace - 1), newIndex);
  }
  std::vector<int32_t> live;
  for (int index : c.asked) live.push_back(offsetOf[static_cast<size_t>(index)]);
  c.compacted = OldCompaction(start, live, deleted);
  return c;
}

struct Outcome {
  bool fired = false;
  bool killed = false;
  bool reported = false;  // a page close or the document close said it failed
};

// The edit of `l` on the document at `path`, through the faulty disk.
Outcome Edit(const Layout& l, const std::filesystem::path& path, FaultyDisk::Kind kind, int n) {
  FaultyDisk& disk = FaultyDisk::Get();
  Outcome o;
  Doc doc;
  disk.Install(doc);
  EXPECT_EQ(0, doc.Open(path, FORMAT_DCX));
  disk.Arm(kind, n);
  int32_t pageClosed = 0;
  if (l.trigger == Trigger::kCompact) {
    std::vector<int32_t> del = l.del;
    std::sort(del.rbegin(), del.rend());
    for (int32_t number : del) EXPECT_EQ(0, T().DocPageDelete(doc, number, number));
    PcxPage* page = nullptr;
    EXPECT_EQ(0, T().PageOpen(doc, &page, 1, PAGE_OPEN_COMPACT));
    if (page != nullptr) pageClosed = T().PageClose(page);
  } else {
    pageClosed = qortest::WritePage(doc, l.replace, PAGE_OPEN_REPLACE, qortest::PageShape{}, NewPageData());
  }
  int32_t closed = doc.Close();
  o.fired = disk.fired();
  o.reported = pageClosed < 0 || closed < 0;
  disk.Disarm();
  return o;
}

#if !defined(_WIN32)
// The edit in a child process killed at its N-th write; false when the
// child finished before that write.
bool EditKilled(const Layout& l, const std::filesystem::path& path, int n) {
  fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    Edit(l, path, FaultyDisk::kKill, n);
    _exit(0);
  }
  int status = 0;
  EXPECT_EQ(child, waitpid(child, &status, 0));
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return true;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  return false;
}
#endif

struct Tally {
  int runs = 0;
  int lost = 0;     // kept pages whole at no entry
  int changed = 0;  // entries whose bytes are no page of the document
};

// The pages of the document at `path`, opened with the default I/O table,
// as indices into c.pages in page order: each entry must hold one of them
// whole, and the driver must read its data as it was (the bytes of a gap
// may follow it). An entry that holds none counts as changed.
std::vector<int> FindPages(const Case& c, const std::filesystem::path& path, const std::string& where, Tally* t) {
  const Bytes file = qortest::ReadFileBytes(path);
  Doc doc;
  EXPECT_EQ(0, doc.Open(path, FORMAT_DCX, IO_READ)) << where;
  std::vector<int32_t> entries = qortest::DirectoryEntries(doc);
  std::vector<int> ids;
  for (size_t e = 1; e < entries.size(); ++e) {
    int id = -1;
    for (size_t p = 0; p < c.pages.size() && id < 0; ++p) {
      const Bytes& page = c.pages[p];
      size_t at = static_cast<size_t>(entries[e]);
      if (at + page.size() <= file.size() &&
          std::equal(page.begin(), page.end(), file.begin() + static_cast<long>(at))) {
        id = static_cast<int>(p);
      }
    }
    if (id < 0) {
      ++t->changed;
      ADD_FAILURE() << where << ": entry " << e << " at " << entries[e] << " holds no page";
      continue;
    }
    Bytes data;
    EXPECT_EQ(0, qortest::ReadPageData(doc, static_cast<int32_t>(e), &data)) << where;
    const Bytes& page = c.pages[static_cast<size_t>(id)];
    EXPECT_TRUE(data.size() >= page.size() - 128 && std::equal(page.begin() + 128, page.end(), data.begin()))
        << where << ": page " << e << " reads otherwise";
    ids.push_back(id);
  }
  return ids;
}

// Checks the document after a run: the page list is the old one or the
// asked one, every page of it whole, and the bytes are exactly the
// compacted document when no failure happened or none was reported.
void Check(const Case& c, const std::filesystem::path& path, const Outcome& o, const std::string& where, Tally* t) {
  ++t->runs;
  if (!o.fired || (!o.killed && !o.reported)) {
    EXPECT_TRUE(qortest::ReadFileBytes(path) == c.compacted)
        << where << (o.fired ? ": a failure went unreported" : ": not compacted");
  }
  std::vector<int> ids = FindPages(c, path, where, t);
  for (int kept : c.asked) {
    bool refusedNewPage = kept == static_cast<int>(c.pages.size()) - 1 && ids == c.before;
    if (std::find(ids.begin(), ids.end(), kept) == ids.end() && !refusedNewPage) {
      ++t->lost;
      ADD_FAILURE() << where << ": page " << kept << " is lost";
    }
  }
  EXPECT_TRUE(ids == c.before || ids == c.asked) << where << ": neither the old pages nor the edited ones";
}

// A later edit of a document whose compaction was cut short: deleting its
// first page and closing compacts it, gaps and all, and keeps the others.
void CompactAgain(const Case& c, const std::filesystem::path& path, const std::string& where, Tally* t) {
  std::vector<int> ids = FindPages(c, path, where, t);
  if (ids.size() < 2) return;
  {
    Doc doc;
    ASSERT_EQ(0, doc.Open(path, FORMAT_DCX)) << where;
    ASSERT_EQ(0, T().DocPageDelete(doc, 1, 1));
    PcxPage* page = nullptr;
    ASSERT_EQ(0, T().PageOpen(doc, &page, 1, PAGE_OPEN_COMPACT));
    T().PageClose(page);
    EXPECT_EQ(0, doc.Close()) << where << ", compacted again";
  }
  ++t->runs;
  ids.erase(ids.begin());
  EXPECT_TRUE(FindPages(c, path, where + ", compacted again", t) == ids) << where << ", compacted again";
}

std::string KindName(FaultyDisk::Kind kind) {
  return kind == FaultyDisk::kOnce ? "once" : kind == FaultyDisk::kFull ? "full" : "kill";
}

// Every write of every layout's edit fails once, or fails with every later
// one, or (natively) kills the process, N = 1, 2, ... until the edit no
// longer reaches write N.
TEST(CompactionFaultSweep, KeptPagesStayWholeAtEveryWrite) {
  qortest::ScratchDir dir;
  const std::filesystem::path path = dir / "d.dcx";
  std::vector<FaultyDisk::Kind> kinds = {FaultyDisk::kOnce, FaultyDisk::kFull};
#if !defined(_WIN32)
  kinds.push_back(FaultyDisk::kKill);
#endif
  int total = 0;
  for (FaultyDisk::Kind kind : kinds) {
    Tally t;
    Tally again;
    for (const Layout& l : kLayouts) {
      const Case c = MakeCase(l, dir);
      for (int n = 1;; ++n) {
        ASSERT_LT(n, 200) << l.name;
        qortest::WriteFileBytes(path, c.file);
        Outcome o;
#if !defined(_WIN32)
        if (kind == FaultyDisk::kKill) {
          o.killed = o.fired = EditKilled(l, path, n);
        } else {
          o = Edit(l, path, kind, n);
        }
#else
        o = Edit(l, path, kind, n);
#endif
        const std::string where = std::string(l.name) + " " + KindName(kind) + " at write " + std::to_string(n);
        Check(c, path, o, where, &t);
        if (!o.fired) break;
        CompactAgain(c, path, where, &again);
        if (HasFatalFailure()) return;
      }
    }
    std::printf("compaction sweep, %s: %d runs, %d kept pages lost, %d entries changed\n", KindName(kind).c_str(),
                t.runs, t.lost, t.changed);
    std::printf("  then compacted again: %d runs, %d entries changed\n", again.runs, again.changed);
    EXPECT_EQ(0, t.lost);
    EXPECT_EQ(0, t.changed);
    EXPECT_EQ(0, again.changed);
    total += t.runs;
  }
  std::printf("compaction sweep: %d runs\n", total);
}

// A compaction that succeeds leaves the document it always left, and moves
// the pages in the same 1024-byte reads and writes: apart from the
// directory block's own writes, a page that does not move over its own
// bytes is copied chunk by chunk from its old place to its new one and
// nothing else; one that does goes to the file's end and back.
TEST(CompactionResult, SameBytesAndSameMoves) {
  qortest::ScratchDir dir;
  const std::filesystem::path path = dir / "d.dcx";
  for (const Layout& l : kLayouts) {
    const Case c = MakeCase(l, dir);
    qortest::WriteFileBytes(path, c.file);
    Outcome o = Edit(l, path, FaultyDisk::kNone, 0);
    EXPECT_FALSE(o.reported) << l.name;
    EXPECT_TRUE(qortest::ReadFileBytes(path) == c.compacted) << l.name;
    if (l.trigger != Trigger::kCompact) continue;

    // The moves as the old compaction made them, with a detour through the
    // end of the file for a page that would overlap itself.
    struct Row {
      int32_t offset;
      bool live;
    };
    std::vector<Row> rows;
    std::vector<int32_t> del = l.del;
    for (size_t p = 0, at = kDirectoryBytes; p < l.sizes.size(); at += static_cast<size_t>(l.sizes[p++])) {
      int number =
          static_cast<int>(std::find(c.before.begin(), c.before.end(), static_cast<int>(p)) - c.before.begin()) + 1;
      rows.push_back(Row{static_cast<int32_t>(at), std::find(del.begin(), del.end(), number) == del.end()});
    }
    const int32_t end = static_cast<int32_t>(c.file.size());
    std::vector<FaultyDisk::Call> want;
    auto copy = [&want](int32_t to, int32_t from, int32_t length) {
      for (int32_t done = 0; done < length; done += kChunk) {
        int32_t n = std::min(kChunk, length - done);
        want.push_back({'r', from + done, n});
        want.push_back({'w', to + done, n});
      }
    };
    int32_t dest = rows[0].offset;
    for (size_t r = 0; r < rows.size(); ++r) {
      int32_t length = (r + 1 < rows.size() ? rows[r + 1].offset : end) - rows[r].offset;
      if (!rows[r].live) continue;
      if (dest != rows[r].offset && dest + length > rows[r].offset) {
        copy(end, rows[r].offset, length);
        copy(dest, end, length);
        want.push_back({'w', end, 0});
      } else if (dest != rows[r].offset) {
        copy(dest, rows[r].offset, length);
      }
      dest += length;
    }
    want.push_back({'w', dest, 0});
    std::vector<FaultyDisk::Call> got;
    for (const FaultyDisk::Call& call : FaultyDisk::Get().log()) {
      if (call.at >= kDirectoryBytes) got.push_back(call);
    }
    ASSERT_EQ(want.size(), got.size()) << l.name;
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_TRUE(want[i].op == got[i].op && want[i].at == got[i].at && want[i].count == got[i].count)
          << l.name << " call " << i << ": " << got[i].op << " " << got[i].count << " at " << got[i].at << ", not "
          << want[i].op << " " << want[i].count << " at " << want[i].at;
    }
  }
}

}  // namespace
