// The pixel library meets the files the command leaves beside a document:
// a journal planted there is left alone by an open and refuses a create,
// and a created document takes its name only when it is complete, leaving
// no other name behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "include/qorpcx/image.h"
#include "tests/support/journal_file.h"
#include "tests/support/needs_root.h"
#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using qortest::Bytes;

std::set<std::string> Files(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Writes a DCX of two gray pages at `path` through the library.
void WriteDocument(const fs::path& path, std::set<std::string>* whileOpen = nullptr) {
  qorpcx_doc* doc = nullptr;
  ASSERT_EQ(QORPCX_OK, qorpcx_create(path.c_str(), QORPCX_FORMAT_DCX, &doc)) << qorpcx_last_error();
  std::vector<unsigned char> pixels(64 * 40);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 7);
  qorpcx_page_layout layout = {};
  layout.store = QORPCX_STORE_GRAY8;
  layout.width = 64;
  layout.height = 40;
  for (int page = 0; page < 2; ++page) {
    EXPECT_EQ(QORPCX_OK, qorpcx_write_page(doc, &layout, pixels.data(), 64)) << qorpcx_last_error();
  }
  if (whileOpen != nullptr) *whileOpen = Files(path.parent_path());
  EXPECT_EQ(QORPCX_OK, qorpcx_close(doc)) << qorpcx_last_error();
}

TEST(Library, ACreatedDocumentTakesItsNameWhenCompleteAndLeavesNothingElse) {
  qortest::ScratchDir dir;
  std::set<std::string> whileOpen;
  ASSERT_NO_FATAL_FAILURE(WriteDocument(dir / "doc.dcx", &whileOpen));
  EXPECT_EQ(std::set<std::string>(), whileOpen);
  EXPECT_EQ(std::set<std::string>{"doc.dcx"}, Files(dir.path()));
}

// Another user's journal beside the document: an open reads the document
// as it is, and a create of that name is refused; the file stays.
TEST(Library, APlantedJournalIsLeftAlone) {
  QOR_SKIP_UNLESS_ROOT("it gives the journal to another user");
  qortest::ScratchDir dir;
  const fs::path path = dir / "doc.dcx";
  ASSERT_NO_FATAL_FAILURE(WriteDocument(path));
  const Bytes old = qortest::ReadFileBytes(path);
  qortest::WriteFileBytes(dir / "doc.dcx-journal",
                          qortest::JournalFor(path, true, old.size(), 0, Bytes(old.size(), 0xEE)));
  ASSERT_EQ(0, chown((dir / "doc.dcx-journal").c_str(), 12345, 12345));

  qorpcx_doc* doc = nullptr;
  ASSERT_EQ(QORPCX_OK, qorpcx_open(path.c_str(), &doc)) << qorpcx_last_error();
  EXPECT_EQ(2, qorpcx_page_count(doc));
  EXPECT_EQ(QORPCX_OK, qorpcx_close(doc));
  EXPECT_EQ(old, qortest::ReadFileBytes(path));

  doc = nullptr;
  EXPECT_EQ(QORPCX_E_OPEN, qorpcx_create(path.c_str(), QORPCX_FORMAT_DCX, &doc));
  EXPECT_EQ(nullptr, doc);
  EXPECT_NE(nullptr, std::strstr(qorpcx_last_error(), "doc.dcx-journal is left alone: it belongs to another user"))
      << qorpcx_last_error();
  EXPECT_EQ(old, qortest::ReadFileBytes(path));
  EXPECT_TRUE(fs::exists(dir / "doc.dcx-journal"));
}

// An edit in place holds the document's lock: an open by the library waits
// for it to end instead of reading a document half rewritten.
TEST(Library, AnOpenWaitsForAnEditInProgress) {
  qortest::ScratchDir dir;
  const fs::path path = dir / "doc.dcx";
  ASSERT_NO_FATAL_FAILURE(WriteDocument(path));
  const fs::path done = dir / "edit-done";
  int ready[2];
  ASSERT_EQ(0, pipe(ready));
  pid_t editor = fork();
  ASSERT_GE(editor, 0);
  if (editor == 0) {
    // The stand-in editor: locks as an edit does, says so, and marks its end
    // before it lets go.
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
    if (write(ready[1], "x", 1) != 1) _exit(1);
    usleep(300 * 1000);
    int marker = open(done.c_str(), O_CREAT | O_WRONLY, 0600);
    if (marker < 0) _exit(1);
    close(marker);
    _exit(0);
  }
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(1, read(ready[0], &c, 1));
  close(ready[0]);
  qorpcx_doc* doc = nullptr;
  ASSERT_EQ(QORPCX_OK, qorpcx_open(path.c_str(), &doc)) << qorpcx_last_error();
  EXPECT_TRUE(fs::exists(done)) << "the open did not wait for the edit";
  EXPECT_EQ(2, qorpcx_page_count(doc));
  qorpcx_close(doc);
  int status = 0;
  ASSERT_EQ(editor, waitpid(editor, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
