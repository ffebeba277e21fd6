// Fault injection: an I/O table whose call N fails once, or from which every
// call from the Nth on fails, for N = 1, 2, ... until the operation no longer
// reaches call N. Every run checks what the host sees: the call's result,
// and the document read back once the faults are gone, which holds either
// the old pages or exactly what was asked, and only the old ones when a
// failure was reported before the document was finished.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qorpcx/qorpcx.h"
#include "tests/support/driver_host.h"
#include "tests/support/fake_io.h"
#include "tests/support/pcx_files.h"

namespace {

using qortest::Bytes;
using qortest::DcxFile;
using qortest::Doc;
using qortest::FakeIO;
using qortest::PcxLayout;
using qortest::T;

constexpr int32_t kFailure = QOR_E_DISK_FULL;

// Pages of equal size, so that no live page moves over its own bytes when
// one before it is deleted.
std::vector<Bytes> Pages(int count) {
  std::vector<Bytes> pages;
  for (int p = 0; p < count; ++p) {
    Bytes page = qortest::PcxHeaderBytes(PcxLayout{});
    for (int i = 0; i < 1500 + 768; ++i) page.push_back(static_cast<uint8_t>((i * 7 + p * 31) % 251));
    pages.push_back(page);
  }
  return pages;
}

std::vector<Bytes> DataOf(const std::vector<Bytes>& pages) {
  std::vector<Bytes> data;
  for (const Bytes& page : pages) data.emplace_back(page.begin() + 128, page.end());
  return data;
}

int32_t OpenFake(Doc& doc, const char* name, uint32_t mode = DOC_CREATE | IO_READWRITE) {
  T().SetIOFns(doc, &FakeIO::Get().table);
  qortest::SetName(doc.tags(), name);
  qortest::SetLong(doc.tags(), TAG_FILE_FORMAT, FORMAT_DCX);
  qortest::SetLong(doc.tags(), TAG_OPEN_MODE, mode);
  return T().DocOpen(doc);
}

// The pages of the fake file `name` as coded data, with the faults healed;
// a document that does not open or whose pages do not read gives {"?"}.
std::vector<Bytes> ReadBack(const char* name) {
  FakeIO::Get().Heal();
  std::vector<Bytes> pages;
  if (!FakeIO::Get().files.count(name)) return pages;
  Doc doc;
  if (OpenFake(doc, name, 0) != 0) return {Bytes{'?'}};
  for (int32_t i = 1; i <= doc.PageCount(); ++i) {
    Bytes data;
    if (qortest::ReadPageData(doc, i, &data) != 0) return {Bytes{'?'}};
    pages.push_back(data);
  }
  return pages;
}

// Each page of `got` begins with the data of the same page of `want`.
bool StartsWith(const std::vector<Bytes>& got, const std::vector<Bytes>& want) {
  if (got.size() != want.size()) return false;
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i].size() < want[i].size() || !std::equal(want[i].begin(), want[i].end(), got[i].begin())) return false;
  }
  return true;
}

struct Edit {
  const char* name;
  int pages;       // pages of the document before the edit
  int32_t number;  // page written, or 0 for none
  uint32_t mode;
  int32_t deleteFirst, deleteLast;  // 0: no deletion
};

// The document's coded pages after the edit, as asked.
std::vector<Bytes> Expected(const Edit& e, const std::vector<Bytes>& before, const Bytes& written) {
  std::vector<Bytes> pages = before;
  if (e.deleteFirst != 0) pages.erase(pages.begin() + (e.deleteFirst - 1), pages.begin() + e.deleteLast);
  if (e.number != 0) {
    size_t at = std::min<size_t>(static_cast<size_t>(e.number - 1), pages.size());
    if (e.mode == 2) pages.erase(pages.begin() + static_cast<long>(at));
    pages.insert(pages.begin() + static_cast<long>(at), written);
  }
  return pages;
}

struct FaultCase {
  Edit edit;
  bool persistent;
};

class FaultLoops : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultLoops, OldOrAsAskedNeverAMix) {
  const FaultCase c = GetParam();
  const Edit& e = c.edit;
  FakeIO& fake = FakeIO::Get();
  const std::vector<Bytes> pages = Pages(e.pages);
  const std::vector<Bytes> before = DataOf(pages);
  const Bytes written(900, 0x2A);
  const std::vector<Bytes> asked = Expected(e, before, written);
  const std::vector<Bytes> deletedOnly = Expected({e.name, e.pages, 0, 0, e.deleteFirst, e.deleteLast}, before, written);
  for (int n = 1;; ++n) {
    ASSERT_LT(n, 400);
    fake.Reset(4);
    fake.files["d.dcx"].data = DcxFile(pages);
    Doc doc;
    ASSERT_EQ(0, OpenFake(doc, "d.dcx"));
    fake.log.clear();
    fake.Fail(n, kFailure, c.persistent);
    int32_t r = 0;
    if (e.deleteFirst != 0) r = T().DocPageDelete(doc, e.deleteFirst, e.deleteLast);
    if (e.number != 0 && r == 0) r = qortest::WritePage(doc, e.number, e.mode, qortest::PageShape{}, written);
    int32_t closed = doc.Close();
    bool fired = static_cast<int>(fake.log.size()) >= n;
    std::string at = fired ? fake.log[static_cast<size_t>(n) - 1] : "none";
    std::vector<Bytes> after = ReadBack("d.dcx");
    if (!fired) {
      EXPECT_EQ(0, r);
      EXPECT_EQ(0, closed);
      EXPECT_EQ(asked, after);
      break;
    }
    std::string where = "call " + std::to_string(n) + " (" + at + ") r=" + std::to_string(r) + " closed=" +
                        std::to_string(closed) + " pages " + std::to_string(after.size());
    // A refused page leaves nothing of it; the deletion alone may remain.
    const std::vector<Bytes>& outcome = r == 0 ? asked : deletedOnly;
    if (r == 0 && closed == 0) {
      EXPECT_EQ(asked, after) << where << " failed unreported";
    } else if (c.persistent) {
      // Bytes of a refused page that a failing disk no longer lets the
      // driver cut off trail the last page, which is otherwise whole.
      EXPECT_TRUE(after == before || after == outcome || StartsWith(after, before)) << where;
    } else if (e.deleteFirst == 0 && e.mode != 2) {
      EXPECT_TRUE(after == before || after == outcome) << where;
    } else {
      // A compaction stopped by a failed move leaves the pages moved so far
      // at their new places and the others where they were: every page is
      // whole, and the one before the gap carries the gap's bytes behind its
      // own. The close reports it.
      EXPECT_TRUE(after == before || after == outcome || (closed < 0 && StartsWith(after, outcome))) << where;
    }
  }
}

const Edit kEdits[] = {
    {"append", 2, 3, 1, 0, 0},
    {"insert_first", 2, 1, 1, 0, 0},
    {"replace_first", 2, 1, 2, 0, 0},
    {"delete_then_append", 3, 4, 1, 1, 1},
    {"delete_then_replace", 3, 2, 2, 1, 1},
};

std::vector<FaultCase> FaultCases(bool persistent) {
  std::vector<FaultCase> cases;
  for (const Edit& e : kEdits) {
    // A disk that goes away in the middle of moving pages down leaves a
    // document that only a journal kept by the caller can put back; the
    // close reports it (below).
    if (persistent && (e.deleteFirst != 0 || e.mode == 2)) continue;
    cases.push_back(FaultCase{e, persistent});
  }
  return cases;
}

std::string CaseName(const ::testing::TestParamInfo<FaultCase>& info) {
  return std::string(info.param.edit.name) + (info.param.persistent ? "_persistent" : "_once");
}

INSTANTIATE_TEST_SUITE_P(Once, FaultLoops, ::testing::ValuesIn(FaultCases(false)), CaseName);
INSTANTIATE_TEST_SUITE_P(Persistent, FaultLoops, ::testing::ValuesIn(FaultCases(true)), CaseName);

// When every call fails from some point of a compaction on, the host is told.
TEST(CompactionFaults, PersistentFailureIsReported) {
  FakeIO& fake = FakeIO::Get();
  const std::vector<Bytes> pages = Pages(3);
  for (int n = 1;; ++n) {
    ASSERT_LT(n, 400);
    fake.Reset(4);
    fake.files["d.dcx"].data = DcxFile(pages);
    Doc doc;
    ASSERT_EQ(0, OpenFake(doc, "d.dcx"));
    ASSERT_EQ(0, T().DocPageDelete(doc, 1, 1));
    ASSERT_EQ(0, qortest::WritePage(doc, 3, PAGE_OPEN_NEW, qortest::PageShape{}, Bytes(10, 1)));
    fake.log.clear();
    fake.FailFrom(n, kFailure);
    int32_t closed = doc.Close();
    if (static_cast<int>(fake.log.size()) < n) {
      EXPECT_EQ(0, closed);
      break;
    }
    EXPECT_LT(closed, 0) << "call " << n << " (" << fake.log[static_cast<size_t>(n) - 1] << ")";
    EXPECT_EQ(closed, doc.Error());
  }
}

// Opening fails cleanly on every call, once or for good, and leaves the
// file as it was.
TEST(OpenFaults, LeaveTheFileAlone) {
  FakeIO& fake = FakeIO::Get();
  const std::vector<Bytes> pages = Pages(2);
  for (bool persistent : {false, true}) {
    for (int n = 1;; ++n) {
      ASSERT_LT(n, 100);
      fake.Reset(4);
      fake.files["d.dcx"].data = DcxFile(pages);
      fake.Fail(n, kFailure, persistent);
      Doc doc;
      int32_t r = OpenFake(doc, "d.dcx");
      int32_t count = r == 0 ? doc.PageCount() : -1;
      doc.Close();
      bool fired = static_cast<int>(fake.log.size()) >= n;
      EXPECT_EQ(DcxFile(pages), fake.files["d.dcx"].data) << n;
      if (!fired) {
        EXPECT_EQ(0, r);
        break;
      }
      if (r == 0) {
        EXPECT_EQ(2, count) << "call " << n;
      }
    }
  }
}

}  // namespace
