// Readers beside an edit in place: a command that reads a document waits
// for an edit at work on it (saying so on a terminal) and reads either the
// document before the edit or the one after, never one half edited.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "tests/support/host_images.h"
#include "tests/support/program_run.h"
#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using qortest::MakeImage;
using qortest::Pattern;
using qortest::RunResult;

constexpr int kPages = 16;

class Readers : public ::testing::Test {
 protected:
  void SetUp() override {
    // Pages large enough that an edit's compaction takes a while.
    std::string inputs;
    for (int i = 0; i < kPages; ++i) {
      const std::string name = "p" + std::to_string(i + 1) + ".ppm";
      const Image im = MakeImage(Pattern::Photo, 300, 200 + i, i);
      if (i == 2) third_ = im;
      qortest::WritePnm(dir_ / name, im);
      inputs += " " + name;
    }
    x_ = MakeImage(Pattern::Photo, 310, 190, 40);
    y_ = MakeImage(Pattern::BlackWhite, 800, 400, 41);
    qortest::WritePnm(dir_ / "x.ppm", x_);
    qortest::WritePnm(dir_ / "y.pgm", y_);
    ASSERT_EQ(0, Run("import" + inputs + " -o doc.dcx").status);
  }

  RunResult Run(const std::string& args) { return qortest::RunIn(dir_.path(), std::string(QORPCX_EXE) + " " + args); }

  qortest::ScratchDir dir_;
  Image third_, x_, y_;
};

// One process replaces page 3 in place, again and again, alternately with
// y and x, while this one copies the whole document out and reads it: every
// read succeeds and finds page 3 as it was first, as y or as x, with every
// other page there.
TEST_F(Readers, ReadDuringEditsInPlaceFindTheOldOrTheNewDocument) {
  std::atomic<bool> editing{true};
  RunResult edits;
  std::thread editor([&] {
    // From a directory of its own: what a run prints is caught in files
    // of the directory it runs in.
    fs::create_directory(dir_ / "editor");
    edits = qortest::RunIn(dir_ / "editor", std::string("(cd .. && for i in $(seq 25); do ") + QORPCX_EXE +
                                                " replace --in-place doc.dcx 3 y.pgm && " + QORPCX_EXE +
                                                " replace --in-place doc.dcx 3 x.ppm || exit 1; done)");
    editing = false;
  });
  int reads = 0, sawX = 0, sawY = 0;
  // What the first read that failed found; the edits are waited for
  // either way.
  std::string failed;
  while (failed.empty() && (editing || reads < 2)) {
    ++reads;
    RunResult r = Run("info doc.dcx");
    if (r.status != 0) {
      failed = "info: " + r.err;
      break;
    }
    r = Run("export doc.dcx -o copy.dcx");
    if (r.status != 0) {
      failed = "export: " + r.err;
      break;
    }
    Image page;
    if (qortest::PageCountOf(dir_ / "copy.dcx") != kPages || !qortest::DecodePage(dir_ / "copy.dcx", 3, &page).ok()) {
      failed = "the copy has not every page";
    } else if (qortest::SamePixels(third_, page)) {
    } else if (qortest::SamePixels(x_, page)) {
      ++sawX;
    } else if (qortest::SamePixels(y_, page)) {
      ++sawY;
    } else {
      failed = "page 3 is neither the old nor the new";
    }
  }
  editor.join();
  EXPECT_EQ("", failed) << "read " << reads;
  EXPECT_EQ(0, edits.status) << edits.err;
  EXPECT_EQ("", edits.err);
  // The edits went on while the reads did.
  EXPECT_GT(reads, 2);
  std::printf("%d reads: page 3 as x %d times, as y %d times\n", reads, sawX, sawY);
}

// A reader on a terminal that finds the document locked by an edit says it
// waits, and reads once the edit is done.
TEST_F(Readers, AReaderOnATerminalSaysItWaitsForTheEdit) {
  int held = open((dir_ / "doc.dcx").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(0, flock(held, LOCK_EX));
  RunResult r;
  // script gives the command a terminal; its output is the terminal's.
  std::thread reader(
      [&] { r = qortest::RunIn(dir_.path(), std::string("script -qec '") + QORPCX_EXE + " info doc.dcx' /dev/null"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  close(held);
  reader.join();
  EXPECT_EQ(0, r.status) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("qorpcx: doc.dcx: waiting for an edit of it to finish")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find(std::to_string(kPages) + " pages")) << r.out;
}

// An edit that must wait for a reader (a program that holds the document
// open through the library, say) says so on a terminal instead of waiting
// silently.
TEST_F(Readers, AnEditOnATerminalSaysItWaitsForTheReaders) {
  int held = open((dir_ / "doc.dcx").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(0, flock(held, LOCK_SH));
  RunResult r;
  std::thread editor([&] {
    r = qortest::RunIn(dir_.path(),
                       std::string("script -qec '") + QORPCX_EXE + " delete --in-place doc.dcx 1' /dev/null");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  close(held);
  editor.join();
  EXPECT_EQ(0, r.status) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("qorpcx: doc.dcx: waiting for the others reading or editing it to finish"))
      << r.out;
}

}  // namespace
