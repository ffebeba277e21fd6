// New documents of many pages through both front ends of the document
// builder: qorpcx import and the pixel library's qorpcx_create. Either
// writes 1, 1024, 1025 and 10,000 pages, with no wall at the driver's
// default directory of 1024 pages; the pages read back in their order
// through the driver, and ImageMagick reads the last of a document where
// that is cheap (ImageMagick takes no page beyond the 1023rd).
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "host/core/page_reader.h"
#include "include/qorpcx/image.h"
#include "tests/support/driver_host.h"
#include "tests/support/host_images.h"
#include "tests/support/peers.h"
#include "tests/support/program_run.h"

namespace {

namespace fs = std::filesystem;
using qortest::Bytes;
using qortest::ScratchDir;

// Small pages of 16 x 4 pixels; page n shows pattern n % kPatterns, so
// that a page out of its place is seen.
constexpr int kWidth = 16;
constexpr int kHeight = 4;
constexpr int kRowBytes = kWidth / 8;
constexpr int kPatterns = 97;

// Page n's rows as packed bits, a set bit white.
Bytes PatternRows(int n) {
  const int k = n % kPatterns;
  Bytes rows(kRowBytes * kHeight);
  for (int y = 0; y < kHeight; ++y) {
    rows[kRowBytes * y] = static_cast<uint8_t>(k * 37 + y);
    rows[kRowBytes * y + 1] = static_cast<uint8_t>(0xFF - k - 16 * y);
  }
  return rows;
}

// The pattern files page n of an import is made from: a PBM, whose set bit
// is black.
std::vector<fs::path> PatternFiles(const ScratchDir& dir) {
  std::vector<fs::path> files;
  for (int k = 0; k < kPatterns; ++k) {
    const std::string head = "P4\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n";
    Bytes pbm(head.begin(), head.end());
    for (uint8_t b : PatternRows(k)) pbm.push_back(static_cast<uint8_t>(~b));
    files.push_back(dir / ("p" + std::to_string(k) + ".pbm"));
    qortest::WriteFileBytes(files.back(), pbm);
  }
  return files;
}

enum class FrontEnd { Command, Library };

void WriteByCommand(const ScratchDir& dir, const fs::path& out, int pages) {
  const std::vector<fs::path> files = PatternFiles(dir);
  std::string command = QORPCX_EXE " import";
  for (int n = 1; n <= pages; ++n) command += " " + files[static_cast<size_t>(n % kPatterns)].filename().string();
  const qortest::RunResult r = qortest::RunIn(dir.path(), command + " -o " + out.filename().string());
  ASSERT_EQ(0, r.status) << r.err.substr(0, 500);
  for (const fs::path& f : files) fs::remove(f);
}

void WriteByLibrary(const fs::path& out, int pages) {
  qorpcx_doc* doc = nullptr;
  ASSERT_EQ(QORPCX_OK, qorpcx_create(out.c_str(), QORPCX_FORMAT_DCX, &doc)) << qorpcx_last_error();
  qorpcx_page_layout layout = {};
  layout.store = QORPCX_STORE_BINARY_PACKED;
  layout.width = kWidth;
  layout.height = kHeight;
  for (int n = 1; n <= pages; ++n) {
    const Bytes rows = PatternRows(n);
    ASSERT_EQ(QORPCX_OK, qorpcx_write_page(doc, &layout, rows.data(), kRowBytes))
        << "page " << n << ": " << qorpcx_last_error();
  }
  ASSERT_EQ(QORPCX_OK, qorpcx_close(doc)) << qorpcx_last_error();
}

// Page `n` of `doc` decoded, as packed bits.
Bytes ReadRows(const HostDoc& doc, int n) {
  PageReader reader(doc);
  Status s = reader.Open(n);
  if (s.ok()) s = reader.Begin(RowFormat::Native);
  Bytes rows(kRowBytes * kHeight);
  if (s.ok()) s = reader.ReadRows(rows.data(), kRowBytes, kHeight);
  EXPECT_TRUE(s.ok()) << "page " << n << ": " << s.text();
  return rows;
}

struct Case {
  FrontEnd frontEnd;
  int pages;
};

std::string CaseName(const testing::TestParamInfo<Case>& info) {
  return std::string(info.param.frontEnd == FrontEnd::Command ? "Import" : "Library") +
         std::to_string(info.param.pages);
}

class ManyPages : public testing::TestWithParam<Case> {};

TEST_P(ManyPages, EveryPageReadsBackInItsPlace) {
  const Case c = GetParam();
  ScratchDir dir;
  const fs::path out = dir / "many.dcx";
  if (c.frontEnd == FrontEnd::Command) {
    ASSERT_NO_FATAL_FAILURE(WriteByCommand(dir, out, c.pages));
  } else {
    ASSERT_NO_FATAL_FAILURE(WriteByLibrary(out, c.pages));
  }
  // Nothing but the document is left: no temporary file of a directory
  // that grew.
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.insert(e.path().filename().string());
  EXPECT_EQ(std::set<std::string>{"many.dcx"}, names);

  HostDoc doc(qortest::T());
  ASSERT_TRUE(doc.OpenRead(qortest::NameOf(out)).ok());
  ASSERT_EQ(c.pages, doc.PageCount());
  // The directory holds every page before the first one's bytes.
  const std::vector<int64_t> offsets = doc.PageOffsets();
  EXPECT_GE(offsets.front(), 4 * (int64_t{c.pages} + 1));
  for (int n : {1, 2, 1023, 1024, 1025, 1026, c.pages / 2, c.pages}) {
    if (n >= 1 && n <= c.pages) {
      EXPECT_EQ(PatternRows(n), ReadRows(doc, n)) << "page " << n;
    }
  }
  doc.Close();

  // ImageMagick reads every page up to the one asked for, and no DCX page
  // beyond the 1023rd.
  if (c.pages <= 1025) {
    const int peerPage = std::min(c.pages, 1023);
    Image last;
    ASSERT_TRUE(qortest::PeerDecode(qortest::Peer::ImageMagick, out, peerPage, dir.path(), &last));
    ASSERT_EQ(static_cast<uint32_t>(kWidth), last.width);
    const Bytes rows = PatternRows(peerPage);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const bool white = (rows[kRowBytes * y + x / 8] >> (7 - x % 8)) & 1;
        // ImageMagick renders the driver's set bit as black.
        EXPECT_EQ(white ? 0 : 255, last.pixels[3 * (kWidth * y + x)]) << "x " << x << " y " << y;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Builder, ManyPages,
                         testing::Values(Case{FrontEnd::Command, 1}, Case{FrontEnd::Command, 1024},
                                         Case{FrontEnd::Command, 1025}, Case{FrontEnd::Command, 10000},
                                         Case{FrontEnd::Library, 1}, Case{FrontEnd::Library, 1024},
                                         Case{FrontEnd::Library, 1025}, Case{FrontEnd::Library, 10000}),
                         CaseName);

// The directory of a created DCX grows by writing the document again: a
// reader open on one of its pages would be left with the old file, so
// page 1025 waits for it, and the document stays whole meanwhile.
TEST(Builder, ALibraryDirectoryGrowsOnlyWithNoReaderOpen) {
  ScratchDir dir;
  const fs::path out = dir / "grown.dcx";
  qorpcx_doc* doc = nullptr;
  ASSERT_EQ(QORPCX_OK, qorpcx_create(out.c_str(), QORPCX_FORMAT_DCX, &doc)) << qorpcx_last_error();
  qorpcx_page_layout layout = {};
  layout.store = QORPCX_STORE_BINARY_PACKED;
  layout.width = kWidth;
  layout.height = kHeight;
  for (int n = 1; n <= 1024; ++n) {
    const Bytes rows = PatternRows(n);
    ASSERT_EQ(QORPCX_OK, qorpcx_write_page(doc, &layout, rows.data(), kRowBytes)) << qorpcx_last_error();
  }
  qorpcx_page* reader = nullptr;
  ASSERT_EQ(QORPCX_OK, qorpcx_page_open(doc, 1024, QORPCX_ROWS_NATIVE, &reader, nullptr)) << qorpcx_last_error();
  const Bytes rows = PatternRows(1025);
  EXPECT_EQ(QORPCX_E_MODE, qorpcx_write_page(doc, &layout, rows.data(), kRowBytes));
  EXPECT_NE(std::string::npos, std::string(qorpcx_last_error()).find("close the readers")) << qorpcx_last_error();
  Bytes read(rows.size());
  EXPECT_EQ(QORPCX_OK, qorpcx_page_read_rows(reader, read.data(), kRowBytes, kHeight)) << qorpcx_last_error();
  EXPECT_EQ(PatternRows(1024), read);
  qorpcx_page_close(reader);
  EXPECT_EQ(QORPCX_OK, qorpcx_write_page(doc, &layout, rows.data(), kRowBytes)) << qorpcx_last_error();
  EXPECT_EQ(1025, qorpcx_page_count(doc));
  ASSERT_EQ(QORPCX_OK, qorpcx_close(doc)) << qorpcx_last_error();

  HostDoc written(qortest::T());
  ASSERT_TRUE(written.OpenRead(qortest::NameOf(out)).ok());
  EXPECT_EQ(1025, written.PageCount());
  EXPECT_EQ(PatternRows(1024), ReadRows(written, 1024));
  EXPECT_EQ(PatternRows(1025), ReadRows(written, 1025));
}

// A directory that cannot grow (the file system takes no more bytes) fails
// the page that needed it; the document then takes no more pages and is
// not put in place, the file already at its name stays as it was, and no
// temporary file is left. In a child process whose files may not grow
// beyond the first document's 1024 pages.
TEST(Builder, ADirectoryThatCannotGrowLosesNothing) {
  ScratchDir dir;
  const fs::path out = dir / "kept.dcx";
  ASSERT_NO_FATAL_FAILURE(WriteByLibrary(dir / "probe.dcx", 1024));
  const uintmax_t full = fs::file_size(dir / "probe.dcx");
  fs::remove(dir / "probe.dcx");
  const Bytes before = {'o', 'l', 'd'};
  qortest::WriteFileBytes(out, before);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // 1024 pages and their directory fit, the document written again
    // behind a directory four times as large does not.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit = {static_cast<rlim_t>(full + 64), RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &limit);
    qorpcx_doc* doc = nullptr;
    if (qorpcx_create(out.c_str(), QORPCX_FORMAT_DCX, &doc) != QORPCX_OK) _exit(10);
    qorpcx_page_layout layout = {};
    layout.store = QORPCX_STORE_BINARY_PACKED;
    layout.width = kWidth;
    layout.height = kHeight;
    for (int n = 1; n <= 1024; ++n) {
      const Bytes rows = PatternRows(n);
      if (qorpcx_write_page(doc, &layout, rows.data(), kRowBytes) != QORPCX_OK) _exit(11);
    }
    const Bytes rows = PatternRows(1025);
    if (qorpcx_write_page(doc, &layout, rows.data(), kRowBytes) != QORPCX_E_IO) _exit(12);
    // The copy behind the larger directory is what failed.
    if (std::string(qorpcx_last_error()).find("cannot be copied") != 0) _exit(15);
    if (qorpcx_write_page(doc, &layout, rows.data(), kRowBytes) != QORPCX_E_MODE) _exit(13);
    _exit(qorpcx_close(doc) == QORPCX_E_IO ? 0 : 14);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_EQ(before, qortest::ReadFileBytes(out));
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.insert(e.path().filename().string());
  EXPECT_EQ(std::set<std::string>{"kept.dcx"}, names);
}

}  // namespace
