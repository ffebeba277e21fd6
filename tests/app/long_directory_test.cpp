// The page reader on a long directory whose pages all lie past the file's
// end: each page is told as cut off where the file ends, and telling it
// costs the same for every page, however long the directory.
#include <gtest/gtest.h>

#include <string>

#include "host/core/page_reader.h"
#include "host/qortiffn/qortiffn_test.h"
#include "tests/support/host_images.h"

namespace {

using qortest::ScratchDir;

constexpr size_t kFileBytes = 64 * 1024;

// A file of kFileBytes whose directory fills it with `entries` offsets
// behind its end, 4 bytes apart.
std::filesystem::path LongDirectory(const ScratchDir& dir, int32_t entries) {
  qortest::Bytes file(kFileBytes, 0);
  qortest::PutLE32(file, 0, DCX_MAGIC);
  for (int32_t i = 0; i < entries; ++i) {
    qortest::PutLE32(file, 4 + 4 * static_cast<size_t>(i), static_cast<uint32_t>(kFileBytes + 1000 + 4 * i));
  }
  const auto path = dir / ("long" + std::to_string(entries) + ".dcx");
  qortest::WriteFileBytes(path, file);
  return path;
}

std::string Beyond(int32_t page) {
  return "the document is truncated before its first page: it ends at byte " + std::to_string(kFileBytes) +
         ", before this page's start at byte " + std::to_string(kFileBytes + 1000 + 4 * (page - 1));
}

// Opens every page through one reader; the tag values that took.
int64_t OpenEveryPage(const std::filesystem::path& path, int32_t entries) {
  HostDoc doc(qortest::T());
  EXPECT_TRUE(doc.OpenRead(qortest::NameOf(path)).ok());
  EXPECT_EQ(entries, doc.PageCount());
  PageReader reader(doc);
  const int64_t before = QortTestValuesMoved();
  int32_t told = 0;
  for (int32_t n = 1; n <= entries; ++n) {
    Status s = reader.Open(n);
    EXPECT_EQ(QOR_E_NOT_PCX, s.code());
    if (s.text().find(Beyond(n)) != std::string::npos) ++told;
  }
  EXPECT_EQ(entries, told);
  return QortTestValuesMoved() - before;
}

TEST(LongDirectory, EveryPageToldAsBeyondTheEndWithWorkLinearInThePages) {
  ScratchDir dir;
  const int64_t small = OpenEveryPage(LongDirectory(dir, 2000), 2000);
  const int64_t large = OpenEveryPage(LongDirectory(dir, 4000), 4000);
  ASSERT_GT(small, 0);
  EXPECT_LT(static_cast<double>(large) / static_cast<double>(small), 2.5) << small << " then " << large;
}

}  // namespace
