// The pixel library meets the files the command leaves beside a document:
// a journal planted there is left alone by an open and refuses a create,
// and a created document takes its name only when it is complete, leaving
// no other name behind. What the library has to tell on the way (a
// rolled-back edit, a wait, progress) reaches the caller's handlers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>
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

// What the handlers were told, as "subject: text" lines.
struct Told {
  std::mutex mutex;
  std::vector<std::string> notices;
  std::vector<std::string> progress;
};

void TellNotice(void* user, const char* subject, const char* text) {
  Told* told = static_cast<Told*>(user);
  std::lock_guard<std::mutex> hold(told->mutex);
  told->notices.push_back(fs::path(subject).filename().string() + ": " + text);
}

void TellProgress(void* user, const char* verb, size_t done, size_t total) {
  Told* told = static_cast<Told*>(user);
  std::lock_guard<std::mutex> hold(told->mutex);
  told->progress.push_back(std::string(verb) + " " + std::to_string(done) + "/" + std::to_string(total));
}

// Installs the handlers for one test and removes them after it.
class Handlers {
 public:
  Handlers() {
    qorpcx_set_notice_handler(TellNotice, &told);
    qorpcx_set_progress_handler(TellProgress, &told);
  }
  ~Handlers() {
    qorpcx_set_notice_handler(nullptr, nullptr);
    qorpcx_set_progress_handler(nullptr, nullptr);
  }
  Told told;
};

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

// An edit interrupted in place is rolled back by the library's open, and
// the caller is told; without a handler nothing is said and the document
// is still whole.
TEST(Library, ARolledBackEditIsToldToTheNoticeHandler) {
  qortest::ScratchDir dir;
  const fs::path path = dir / "doc.dcx";
  ASSERT_NO_FATAL_FAILURE(WriteDocument(path));
  const Bytes old = qortest::ReadFileBytes(path);
  for (bool handled : {true, false}) {
    SCOPED_TRACE(handled ? "with a handler" : "without");
    Bytes changed = old;
    std::fill(changed.end() - 16, changed.end(), 0xEE);
    qortest::WriteFileBytes(path, changed);
    qortest::WriteFileBytes(dir / "doc.dcx-journal", qortest::JournalFor(path, true, old.size(), old.size() - 16,
                                                                         Bytes(old.end() - 16, old.end())));
    ASSERT_EQ(0, chmod((dir / "doc.dcx-journal").c_str(), 0644));
    std::vector<std::string> notices;
    {
      std::unique_ptr<Handlers> handlers(handled ? new Handlers : nullptr);
      qorpcx_doc* doc = nullptr;
      ASSERT_EQ(QORPCX_OK, qorpcx_open(path.c_str(), &doc)) << qorpcx_last_error();
      EXPECT_EQ(2, qorpcx_page_count(doc));
      EXPECT_EQ(QORPCX_OK, qorpcx_close(doc));
      if (handlers) notices = handlers->told.notices;
    }
    EXPECT_EQ(old, qortest::ReadFileBytes(path));
    EXPECT_FALSE(fs::exists(dir / "doc.dcx-journal"));
    if (handled) {
      EXPECT_EQ(std::vector<std::string>{"doc.dcx: an interrupted edit was rolled back"}, notices);
    }
  }
}

// An export tells its progress page by page, ending with every page done.
TEST(Library, AnExportTellsItsProgress) {
  qortest::ScratchDir dir;
  const fs::path path = dir / "doc.dcx";
  ASSERT_NO_FATAL_FAILURE(WriteDocument(path));
  Handlers handlers;
  qorpcx_doc* doc = nullptr;
  ASSERT_EQ(QORPCX_OK, qorpcx_open(path.c_str(), &doc)) << qorpcx_last_error();
  EXPECT_EQ(QORPCX_OK, qorpcx_export_tiff(doc, (dir / "out.tif").c_str(), nullptr, 0)) << qorpcx_last_error();
  qorpcx_close(doc);
  ASSERT_FALSE(handlers.told.progress.empty());
  EXPECT_EQ("exporting 2/2", handlers.told.progress.back());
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
  Handlers handlers;
  qorpcx_doc* doc = nullptr;
  ASSERT_EQ(QORPCX_OK, qorpcx_open(path.c_str(), &doc)) << qorpcx_last_error();
  EXPECT_TRUE(fs::exists(done)) << "the open did not wait for the edit";
  EXPECT_EQ(std::vector<std::string>{"doc.dcx: waiting for an edit of it to finish"}, handlers.told.notices);
  EXPECT_EQ(2, qorpcx_page_count(doc));
  qorpcx_close(doc);
  int status = 0;
  ASSERT_EQ(editor, waitpid(editor, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
