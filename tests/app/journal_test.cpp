// Edits that survive a crash. qorpcx is killed at each of its calls that
// change a file in turn (through the preloaded qor_kill_at), and the next
// command must find exactly the old or exactly the new document; edits on a
// file system that fills up leave the document as it was; an edit by copy
// leaves no temporary file that the next edit does not remove; and the
// journal is rolled back by whichever command comes next, left alone while
// its edit is at work, and removed unread when it is incomplete.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <tuple>

#include "tests/support/driver_host.h"
#include "tests/support/host_images.h"
#include "tests/support/journal_file.h"
#include "tests/support/needs_root.h"
#include "tests/support/program_run.h"
#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using qortest::Bytes;
using qortest::MakeImage;
using qortest::Pattern;
using qortest::RunResult;

constexpr int kPages = 24;
constexpr int kKilled = 128 + SIGKILL;

std::string RolledBack(const std::string& doc) { return "qorpcx: " + doc + ": an interrupted edit was rolled back\n"; }

class Journal : public ::testing::Test {
 protected:
  void SetUp() override {
    // 8-bit palette pages and 1-bit pages, one after the other.
    std::string inputs;
    for (int i = 0; i < kPages; ++i) {
      const std::string name = "p" + std::to_string(i + 1) + (i % 2 ? ".pgm" : ".ppm");
      const Image im = i % 2 ? MakeImage(Pattern::BlackWhite, 40 + i, 20 + i % 5, i)
                             : MakeImage(Pattern::Colours, 30 + i, 16 + i % 3, i);
      if (i == 0) first_ = im;
      qortest::WritePnm(dir_ / name, im);
      inputs += " " + name;
    }
    x_ = MakeImage(Pattern::Colours, 33, 21, 7);
    y_ = MakeImage(Pattern::BlackWhite, 50, 24, 8);
    qortest::WritePnm(dir_ / "x.ppm", x_);
    qortest::WritePnm(dir_ / "y.pgm", y_);
    ASSERT_EQ(0, Run("import" + inputs + " -o doc.dcx").status);
    ASSERT_EQ(0, Run("import x.ppm -o one.pcx").status);
    for (int i = 0; i < kPages; ++i) fs::remove(dir_ / ("p" + std::to_string(i + 1) + (i % 2 ? ".pgm" : ".ppm")));
  }

  // Runs qorpcx in the scratch directory; with `killAt`, killed at that
  // call that changes a file.
  RunResult Run(const std::string& args, long killAt = 0) {
    std::string env;
    if (killAt > 0 || !anonymousFiles_) {
      // A sanitized program wants its runtime first among the preloaded.
      env = std::string("LD_PRELOAD=") + QOR_KILL_AT +
            " ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\" ";
      if (killAt > 0) env += "QORPCX_KILL_AT=" + std::to_string(killAt) + " ";
      if (!anonymousFiles_) env += "QORPCX_NO_TMPFILE=1 ";
    }
    return qortest::RunIn(dir_.path(), env + QORPCX_EXE + " " + args);
  }

  std::set<std::string> Files(const std::string& sub = "") {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_ / sub)) names.insert(e.path().filename().string());
    return names;
  }
  bool Exists(const std::string& name) { return fs::exists(dir_ / name); }
  Bytes Read(const std::string& name) { return qortest::ReadFileBytes(dir_ / name); }
  void Write(const std::string& name, const Bytes& bytes) { qortest::WriteFileBytes(dir_ / name, bytes); }

  // Kills `delete --in-place` at the first call after which `found` holds
  // for the document and its journal; the document is then as that kill
  // left it, `old` what it was before.
  void KillDeleteWhere(const std::function<bool(const Bytes& doc, bool journal)>& found, Bytes* old) {
    *old = Read("doc.dcx");
    for (long n = 1; n < 1000; ++n) {
      Write("doc.dcx", *old);
      fs::remove(dir_ / "doc.dcx-journal");
      RunResult r = Run("delete --in-place doc.dcx 1-3", n);
      ASSERT_EQ(kKilled, r.status) << "the delete ended before the point looked for, at call " << n;
      if (found(Read("doc.dcx"), Exists("doc.dcx-journal"))) return;
    }
    FAIL() << "no kill left the document as looked for";
  }

  // A kill after the driver's first change: a damaged document and its
  // journal.
  void LeaveDamagedDocument(Bytes* old) {
    KillDeleteWhere([old](const Bytes& doc, bool journal) { return journal && doc != *old; }, old);
  }

  qortest::ScratchDir dir_;
  Image first_, x_, y_;
  // False: every run sees file systems without anonymous files, where
  // temporary files and journals have names from the start.
  bool anonymousFiles_ = true;
};

struct KilledEdit {
  const char* name;
  const char* doc;
  const char* args;
};

void PrintTo(const KilledEdit& c, std::ostream* os) { *os << c.args; }

// An edit, and whether the file systems have anonymous files.
class WithFiles : public Journal, public ::testing::WithParamInterface<std::tuple<KilledEdit, bool>> {
 protected:
  void SetUp() override {
    anonymousFiles_ = std::get<1>(GetParam());
    Journal::SetUp();
  }
  const KilledEdit& edit() const { return std::get<0>(GetParam()); }
};

std::string WithFilesName(const ::testing::TestParamInfo<std::tuple<KilledEdit, bool>>& info) {
  return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "" : "WithoutAnonymousFiles");
}

const KilledEdit kInPlaceEdits[] = {
    {"AddAtTheEnd", "doc.dcx", "add --in-place doc.dcx x.ppm y.pgm"},
    {"AddAmongThePages", "doc.dcx", "add --in-place doc.dcx y.pgm --at 3"},
    {"ReplaceAPalettePage", "doc.dcx", "replace --in-place doc.dcx 5 y.pgm"},
    {"ReplaceTheLastPage", "doc.dcx", "replace --in-place doc.dcx 24 x.ppm"},
    {"DeletePages", "doc.dcx", "delete --in-place doc.dcx 2,7-9,20"},
    {"ReplaceThePageOfAPcx", "one.pcx", "replace --in-place one.pcx 1 y.pgm"},
    // Pages copied from the document itself, read as it was before the edit.
    {"AddPagesOfItself", "doc.dcx", "add --in-place doc.dcx doc.dcx:2-4 --at 2"},
    {"ReplaceWithAPageOfItself", "doc.dcx", "replace --in-place doc.dcx 5 doc.dcx:24"},
};

class KilledInPlace : public WithFiles {};

// Killed at call 1, 2, ... until the edit runs to its end: after the next
// command (info) the document is byte for byte the old one or the edited
// one, and nothing is left beside it.
TEST_P(KilledInPlace, TheNextCommandFindsTheOldOrTheNewDocument) {
  const KilledEdit& c = edit();
  const std::string doc = c.doc;
  const Bytes old = Read(doc);
  const std::set<std::string> files = Files();
  ASSERT_EQ(0, Run(c.args).status);
  const Bytes edited = Read(doc);
  ASSERT_NE(old, edited);

  int damaged = 0;
  long n = 1;
  for (;; ++n) {
    ASSERT_LT(n, 5000) << "the edit never ran to its end";
    Write(doc, old);
    RunResult r = Run(c.args, n);
    if (r.status == 0) break;
    ASSERT_EQ(kKilled, r.status) << "call " << n << ": " << r.err;
    const Bytes left = Read(doc);
    const bool journal = Exists(doc + "-journal");
    if (left != old && left != edited) ++damaged;
    r = Run("info " + doc);
    ASSERT_EQ(0, r.status) << "killed at call " << n << ": " << r.err;
    const Bytes after = Read(doc);
    if (journal) {
      // Only a journal written under its name can be incomplete, and then
      // the document is untouched.
      if (anonymousFiles_ || after != left) {
        EXPECT_EQ(RolledBack(doc), r.err) << "killed at call " << n;
      }
      EXPECT_TRUE(after == old) << "killed at call " << n;
    } else {
      EXPECT_EQ("", r.err) << "killed at call " << n;
      EXPECT_TRUE(after == old || after == edited) << "killed at call " << n;
    }
    EXPECT_EQ(files, Files()) << "killed at call " << n;
  }
  EXPECT_EQ(edited, Read(doc));
  // The journal was needed: some kills left a document neither old nor new.
  EXPECT_GT(damaged, 0) << n << " calls";
}

INSTANTIATE_TEST_SUITE_P(Edits, KilledInPlace, ::testing::Combine(::testing::ValuesIn(kInPlaceEdits), ::testing::Bool()),
                         WithFilesName);

// Deletes the pages `list` (numbers, ascending) of the DCX at `path` the
// way the driver does it for any host: deleted through the table and
// compacted at the close.
void DeleteThroughTheDriver(const fs::path& path, const std::vector<int32_t>& list) {
  qortest::Doc doc;
  ASSERT_EQ(0, doc.Open(path, FORMAT_DCX, IO_READWRITE));
  for (auto it = list.rbegin(); it != list.rend(); ++it) qortest::T().DocPageDelete(doc, *it, *it);
  PcxPage* page = nullptr;
  ASSERT_EQ(0, qortest::T().PageOpen(doc, &page, 1, PAGE_OPEN_COMPACT));
  qortest::T().PageClose(page);
  ASSERT_EQ(0, doc.Close());
}

// Every page's coded bytes, in page order.
std::vector<Bytes> CodedPages(const fs::path& path) {
  qortest::Doc doc;
  std::vector<Bytes> pages;
  EXPECT_EQ(0, doc.Open(path, FORMAT_DCX, IO_READ));
  for (int32_t n = 1; n <= doc.PageCount(); ++n) {
    pages.emplace_back();
    EXPECT_EQ(0, qortest::ReadPageData(doc, n, &pages.back())) << "page " << n;
  }
  doc.Close();
  return pages;
}

// The pages an edit in place moves itself lie as the driver's compaction
// lays them: the file comes out byte for byte the same, with the pages in
// page order in the file and out of it (a page added among the others
// lies at the end).
TEST_F(Journal, DeleteInPlaceLeavesTheFileTheDriverWould) {
  struct Case {
    const char* list;
    std::vector<int32_t> pages;
  };
  const Case cases[] = {{"1", {1}}, {"2,7-9,20", {2, 7, 8, 9, 20}}, {"25", {25}}, {"3", {3}}, {"1-24", {}}};
  ASSERT_EQ(0, Run("add --in-place doc.dcx y.pgm --at 3").status);
  const Bytes old = Read("doc.dcx");
  for (Case c : cases) {
    if (c.pages.empty()) {
      for (int32_t n = 1; n <= 24; ++n) c.pages.push_back(n);
    }
    Write("doc.dcx", old);
    Write("driver.dcx", old);
    RunResult r = Run(std::string("delete --in-place doc.dcx ") + c.list);
    ASSERT_EQ(0, r.status) << c.list << ": " << r.err;
    ASSERT_NO_FATAL_FAILURE(DeleteThroughTheDriver(dir_ / "driver.dcx", c.pages));
    EXPECT_TRUE(Read("driver.dcx") == Read("doc.dcx")) << c.list;
    EXPECT_FALSE(Exists("doc.dcx-journal"));
  }
}

// A document named through a symbolic link is edited in place as the file
// it names.
TEST_F(Journal, AnEditInPlaceThroughALinkEditsTheFileItNames) {
  fs::create_symlink("doc.dcx", dir_ / "link.dcx");
  for (const char* args : {"delete --in-place link.dcx 1", "replace --in-place link.dcx 2 x.ppm"}) {
    RunResult r = Run(args);
    EXPECT_EQ(0, r.status) << args << ": " << r.err;
  }
  EXPECT_EQ(kPages - 1, qortest::PageCountOf(dir_ / "doc.dcx"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.dcx"));
  EXPECT_FALSE(Exists("link.dcx-journal"));
}

// A page replaced in place: the same pages, each of the same coded bytes,
// as a replace by copy gives.
TEST_F(Journal, ReplaceInPlaceGivesThePagesOfAReplaceByCopy) {
  ASSERT_EQ(0, Run("add --in-place doc.dcx y.pgm --at 3").status);
  const Bytes old = Read("doc.dcx");
  for (const char* number : {"1", "3", "12", "25"}) {
    Write("doc.dcx", old);
    Write("copy.dcx", old);
    ASSERT_EQ(0, Run(std::string("replace --in-place doc.dcx ") + number + " x.ppm").status) << number;
    ASSERT_EQ(0, Run(std::string("replace copy.dcx ") + number + " x.ppm").status) << number;
    const std::vector<Bytes> edited = CodedPages(dir_ / "doc.dcx");
    EXPECT_EQ(static_cast<size_t>(kPages + 1), edited.size());
    EXPECT_TRUE(CodedPages(dir_ / "copy.dcx") == edited) << number;
  }
}

const KilledEdit kCopyEdits[] = {
    {"Add", "doc.dcx", "add doc.dcx x.ppm"},
    {"Delete", "doc.dcx", "delete doc.dcx 1-3"},
    {"Import", "doc.dcx", "import x.ppm y.pgm -o doc.dcx"},
    {"ImportPagesOfItself", "doc.dcx", "import doc.dcx:3,1 x.ppm -o doc.dcx"},
};

class KilledByCopy : public WithFiles {};

// An edit by copy killed anywhere leaves the old or the new document, and at
// most a temporary file of its own, which the next edit removes.
TEST_P(KilledByCopy, LeavesTheOldOrTheNewDocumentAndNothingForTheNextEdit) {
  const KilledEdit& c = edit();
  const std::string doc = c.doc;
  const Bytes old = Read(doc);
  const std::set<std::string> files = Files();
  ASSERT_EQ(0, Run(c.args).status);
  const Bytes edited = Read(doc);

  for (long n = 1;; ++n) {
    ASSERT_LT(n, 5000) << "the edit never ran to its end";
    Write(doc, old);
    RunResult r = Run(c.args, n);
    if (r.status == 0) break;
    ASSERT_EQ(kKilled, r.status) << "call " << n << ": " << r.err;
    const Bytes left = Read(doc);
    EXPECT_TRUE(left == old || left == edited) << "killed at call " << n;
    for (const std::string& name : Files()) {
      if (files.count(name) == 0) {
        EXPECT_EQ(0u, name.rfind("." + doc + ".", 0)) << name << ", killed at call " << n;
      }
    }
    r = Run("add " + doc + " y.pgm");
    ASSERT_EQ(0, r.status) << "killed at call " << n << ": " << r.err;
    EXPECT_EQ(files, Files()) << "killed at call " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Edits, KilledByCopy, ::testing::Combine(::testing::ValuesIn(kCopyEdits), ::testing::Bool()),
                         WithFilesName);

struct NextCommand {
  const char* name;
  const char* args;
  int pages;         // the document's pages after it
  bool firstIsNew;   // page 1 is y.pgm, not the old page 1
};

void PrintTo(const NextCommand& c, std::ostream* os) { *os << c.args; }

const NextCommand kNextCommands[] = {
    {"Info", "info doc.dcx", kPages, false},
    {"Export", "export doc.dcx --pages 2 -o p.png", kPages, false},
    {"Add", "add doc.dcx y.pgm", kPages + 1, false},
    {"AddInPlace", "add --in-place doc.dcx y.pgm --at 2", kPages + 1, false},
    {"Replace", "replace doc.dcx 1 y.pgm", kPages, true},
    {"DeleteInPlace", "delete --in-place doc.dcx 24", kPages - 1, false},
    {"Import", "import y.pgm -o doc.dcx", 1, true},
};

class AfterAKill : public Journal, public ::testing::WithParamInterface<NextCommand> {};

// Whatever command opens the document next rolls the interrupted edit back,
// says so, and then does its own work on the old document.
TEST_P(AfterAKill, TheNextCommandRollsBackFirst) {
  const NextCommand& c = GetParam();
  Bytes old;
  ASSERT_NO_FATAL_FAILURE(LeaveDamagedDocument(&old));
  RunResult r = Run(c.args);
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(RolledBack("doc.dcx"), r.err);
  EXPECT_FALSE(Exists("doc.dcx-journal"));
  EXPECT_EQ(c.pages, qortest::PageCountOf(dir_ / "doc.dcx"));
  Image page;
  ASSERT_TRUE(qortest::DecodePage(dir_ / "doc.dcx", 1, &page).ok());
  EXPECT_TRUE(qortest::SamePixels(c.firstIsNew ? y_ : first_, page));
  if (std::string(c.args).rfind("info", 0) == 0 || std::string(c.args).rfind("export", 0) == 0) {
    EXPECT_EQ(old, Read("doc.dcx"));
  }
  // Said once: the next command finds nothing to roll back.
  EXPECT_EQ("", Run("info doc.dcx").err);
}

INSTANTIATE_TEST_SUITE_P(Commands, AfterAKill, ::testing::ValuesIn(kNextCommands),
                         [](const auto& info) { return std::string(info.param.name); });

struct Damage {
  const char* name;
  void (*apply)(Bytes& journal);
};

void PrintTo(const Damage& c, std::ostream* os) { *os << c.name; }

const Damage kDamages[] = {
    {"CutShort", [](Bytes& j) { j.resize(j.size() - 1); }},
    {"OneByteChanged", [](Bytes& j) { j[j.size() / 2] ^= 0x40; }},
    {"HeaderOnly", [](Bytes& j) { j.resize(24); }},
    {"Empty", [](Bytes& j) { j.clear(); }},
    {"LongerThanItSays", [](Bytes& j) { j.push_back(0); }},
};

class DamagedJournal : public Journal, public ::testing::WithParamInterface<Damage> {};

// A journal that does not check out is what a kill while it was written
// leaves (where it cannot appear whole at once): the document was not
// touched yet, and the journal is removed without a word.
TEST_P(DamagedJournal, IsRemovedAndTheDocumentLeftAsItIs) {
  Bytes old;
  ASSERT_NO_FATAL_FAILURE(KillDeleteWhere([](const Bytes&, bool journal) { return journal; }, &old));
  ASSERT_EQ(old, Read("doc.dcx"));
  Bytes journal = Read("doc.dcx-journal");
  GetParam().apply(journal);
  Write("doc.dcx-journal", journal);
  RunResult r = Run("info doc.dcx");
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.err);
  EXPECT_FALSE(Exists("doc.dcx-journal"));
  EXPECT_EQ(old, Read("doc.dcx"));
}

INSTANTIATE_TEST_SUITE_P(Journals, DamagedJournal, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.name); });

// A journal whose edit still holds the document is not taken for one left
// by a kill: a reader waits for the document's lock, and rolls back only
// what no process is working on any more.
TEST_F(Journal, AJournalIsLeftAloneWhileItsEditHoldsTheDocument) {
  Bytes old;
  ASSERT_NO_FATAL_FAILURE(LeaveDamagedDocument(&old));
  const Bytes damaged = Read("doc.dcx");
  int held = open((dir_ / "doc.dcx").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(0, flock(held, LOCK_EX));
  RunResult r;
  std::thread reader([&] { r = Run("info doc.dcx"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(Exists("doc.dcx-journal"));
  EXPECT_EQ(damaged, Read("doc.dcx"));
  close(held);
  reader.join();
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(RolledBack("doc.dcx"), r.err);
  EXPECT_EQ(old, Read("doc.dcx"));
}

// Temporary files of a document that no process holds were left by one that
// died, and the next edit of that document removes them; others stay.
TEST_F(Journal, AnEditRemovesTheTemporariesNoProcessHolds) {
  const char* const kNames[] = {".doc.dcx.123.tmp", ".doc.dcx.45.tmp", ".doc.dcx.x.tmp", ".one.pcx.7.tmp",
                                ".p1.png.8.tmp"};
  for (const char* name : kNames) Write(name, Bytes(100, 1));
  int held = open((dir_ / ".doc.dcx.45.tmp").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(0, flock(held, LOCK_EX));
  ASSERT_EQ(0, Run("add doc.dcx y.pgm").status);
  EXPECT_FALSE(Exists(".doc.dcx.123.tmp"));
  EXPECT_TRUE(Exists(".doc.dcx.45.tmp"));
  EXPECT_TRUE(Exists(".doc.dcx.x.tmp"));
  EXPECT_TRUE(Exists(".one.pcx.7.tmp"));
  ASSERT_EQ(0, Run("export doc.dcx --pages 1 -o p1.png").status);
  EXPECT_FALSE(Exists(".p1.png.8.tmp"));
  close(held);
  ASSERT_EQ(0, Run("delete --in-place doc.dcx 1").status);
  EXPECT_FALSE(Exists(".doc.dcx.45.tmp"));
}

struct Planted {
  const char* name;
  // Puts a file at doc.dcx-journal in `dir`, from `journal`: a journal
  // that would change the document's last 16 bytes.
  void (*plant)(const fs::path& dir, const Bytes& journal);
  bool oldFormat;    // `journal` is in the format of earlier versions
  uint64_t length;   // the length it records; 0: the document's
  const char* why;   // why it is left alone; null: it is the document's journal
};

void PrintTo(const Planted& c, std::ostream* os) { *os << c.name; }

// Written as qorpcx writes its journals, writable by its owner alone
// whatever the umask.
void WriteJournal(const fs::path& path, const Bytes& journal) {
  qortest::WriteFileBytes(path, journal);
  ASSERT_EQ(0, chmod(path.c_str(), 0644));
}

void PlantAsItIs(const fs::path& dir, const Bytes& journal) { WriteJournal(dir / "doc.dcx-journal", journal); }

const Planted kPlanted[] = {
    {"TheDocumentsOwn", PlantAsItIs, false, 0, nullptr},
    // Written by an earlier version: its length is the document's.
    {"OfAnEarlierVersion", PlantAsItIs, true, 0, nullptr},
    // The document's owner wrote it, not the user reading.
    {"OfTheDocumentsOwner",
     [](const fs::path& dir, const Bytes& journal) {
       QOR_SKIP_UNLESS_ROOT("it gives the files to another user");
       PlantAsItIs(dir, journal);
       ASSERT_EQ(0, chown((dir / "doc.dcx").c_str(), 12345, 12345));
       ASSERT_EQ(0, chown((dir / "doc.dcx-journal").c_str(), 12345, 12345));
     },
     false, 0, nullptr},
    {"OfAnotherUser",
     [](const fs::path& dir, const Bytes& journal) {
       QOR_SKIP_UNLESS_ROOT("it gives the journal to another user");
       PlantAsItIs(dir, journal);
       ASSERT_EQ(0, chown((dir / "doc.dcx-journal").c_str(), 12345, 12345));
     },
     false, 0, "it belongs to another user (uid 12345)"},
    {"WritableByTheGroup",
     [](const fs::path& dir, const Bytes& journal) {
       PlantAsItIs(dir, journal);
       ASSERT_EQ(0, chmod((dir / "doc.dcx-journal").c_str(), 0664));
     },
     false, 0, "other users may write it (mode 0664)"},
    {"WritableByAll",
     [](const fs::path& dir, const Bytes& journal) {
       PlantAsItIs(dir, journal);
       ASSERT_EQ(0, chmod((dir / "doc.dcx-journal").c_str(), 0602));
     },
     false, 0, "other users may write it (mode 0602)"},
    {"OfAnotherFile",
     [](const fs::path& dir, const Bytes&) {
       PlantAsItIs(dir, qortest::JournalFor(dir / "doc.dcx", true, fs::file_size(dir / "doc.dcx"),
                                   fs::file_size(dir / "doc.dcx") - 16, Bytes(16, 0xEE), 1));
     },
     false, 0, "it was written for another file"},
    // Would grow the document to 1 TiB.
    {"OfAnEarlierVersionAndAnotherLength", PlantAsItIs, true, uint64_t{1} << 40,
     nullptr /* set below */},
    {"ASymbolicLink",
     [](const fs::path& dir, const Bytes& journal) {
       WriteJournal(dir / "elsewhere", journal);
       fs::create_symlink("elsewhere", dir / "doc.dcx-journal");
     },
     false, 0, "it is a symbolic link"},
    {"AHardLink",
     [](const fs::path& dir, const Bytes& journal) {
       WriteJournal(dir / "elsewhere", journal);
       fs::create_hard_link(dir / "elsewhere", dir / "doc.dcx-journal");
     },
     false, 0, "it has other names (2 links)"},
    // Opening it to read would wait for a writer.
    {"AFifo", [](const fs::path& dir, const Bytes&) { ASSERT_EQ(0, mkfifo((dir / "doc.dcx-journal").c_str(), 0600)); },
     false, 0, "it is not a regular file"},
    {"ADirectory", [](const fs::path& dir, const Bytes&) { fs::create_directory(dir / "doc.dcx-journal"); }, false, 0,
     "it is not a regular file"},
};

class PlantedJournal : public Journal, public ::testing::WithParamInterface<Planted> {
 protected:
  std::string Why() const {
    const Planted& c = GetParam();
    if (c.oldFormat && c.length != 0) {
      return "it is of an earlier version and records a length of " + std::to_string(c.length) +
             " bytes, not the document's " + std::to_string(fs::file_size(dir_ / "doc.dcx"));
    }
    return c.why != nullptr ? c.why : "";
  }
};

// A file found at the journal's name is rolled back only when it is the
// document's own journal; any other is left alone: a reader says so in a
// line and reads, an edit is refused and changes nothing, and neither waits
// on it.
TEST_P(PlantedJournal, IsAppliedOnlyWhenItIsTheDocumentsOwn) {
  const Planted& c = GetParam();
  const Bytes old = Read("doc.dcx");
  const uint64_t size = old.size();
  Bytes changed = old;
  std::fill(changed.end() - 16, changed.end(), 0xEE);
  c.plant(dir_.path(), qortest::JournalFor(dir_ / "doc.dcx", !c.oldFormat, c.length != 0 ? c.length : size, size - 16,
                                  Bytes(16, 0xEE)));
  if (HasFatalFailure() || IsSkipped()) return;
  const std::string why = Why();
  // Bounded: an open that waits on the FIFO would hang the test.
  auto bounded = [this](const std::string& args) {
    return qortest::RunIn(dir_.path(), std::string("timeout 20 ") + QORPCX_EXE + " " + args);
  };
  RunResult r = bounded("info doc.dcx");
  // A journal applied that should not have been may have grown it to 1 TiB.
  ASSERT_EQ(size, fs::file_size(dir_ / "doc.dcx"));
  if (why.empty()) {
    EXPECT_EQ(RolledBack("doc.dcx"), r.err);
    EXPECT_EQ(changed, Read("doc.dcx"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "doc.dcx-journal")));
    return;
  }
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("qorpcx: doc.dcx: doc.dcx-journal is left alone: " + why + "\n", r.err);
  EXPECT_EQ(old, Read("doc.dcx"));
  EXPECT_TRUE(fs::exists(fs::symlink_status(dir_ / "doc.dcx-journal")));

  for (const char* edit : {"delete --in-place doc.dcx 1", "delete doc.dcx 1", "import y.pgm -o doc.dcx"}) {
    r = bounded(edit);
    EXPECT_EQ(1, r.status) << edit;
    EXPECT_EQ("qorpcx: doc.dcx: doc.dcx-journal is left alone: " + why + "; nothing is written until it is removed\n",
              r.err)
        << edit;
    EXPECT_EQ(old, Read("doc.dcx")) << edit;
  }
  // Gone, it is no obstacle.
  fs::remove(dir_ / "doc.dcx-journal");
  r = Run("delete --in-place doc.dcx 1");
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(kPages - 1, qortest::PageCountOf(dir_ / "doc.dcx"));
}

INSTANTIATE_TEST_SUITE_P(Journals, PlantedJournal, ::testing::ValuesIn(kPlanted),
                         [](const auto& info) { return std::string(info.param.name); });

// A journal writes nothing beyond the length it records the document had:
// one whose range reaches further is no journal, and is removed unread; the
// document's own journal of an edit that shortened it makes it as long as it
// was, and no longer.
TEST_F(Journal, AJournalKeepsToTheLengthItRecords) {
  const Bytes old = Read("doc.dcx");
  const uint64_t size = old.size();
  PlantAsItIs(dir_.path(), qortest::JournalFor(dir_ / "doc.dcx", true, size, size - 8, Bytes(16, 0xEE)));
  RunResult r = Run("info doc.dcx");
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  EXPECT_FALSE(Exists("doc.dcx-journal"));
  EXPECT_EQ(old, Read("doc.dcx"));

  ASSERT_EQ(0, truncate((dir_ / "doc.dcx").c_str(), static_cast<off_t>(size - 100)));
  Bytes tail(old.end() - 100, old.end());
  PlantAsItIs(dir_.path(), qortest::JournalFor(dir_ / "doc.dcx", true, size, size - 100, tail));
  r = Run("info doc.dcx");
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(RolledBack("doc.dcx"), r.err);
  EXPECT_EQ(old, Read("doc.dcx"));
}

// The journal of a document others may write is still trusted: it is
// written writable by its writer alone.
TEST_F(Journal, TheJournalOfAGroupWritableDocumentIsRolledBack) {
  ASSERT_EQ(0, chmod((dir_ / "doc.dcx").c_str(), 0664));
  Bytes old;
  ASSERT_NO_FATAL_FAILURE(LeaveDamagedDocument(&old));
  struct stat st;
  ASSERT_EQ(0, stat((dir_ / "doc.dcx-journal").c_str(), &st));
  EXPECT_EQ(0u, st.st_mode & 022);
  RunResult r = Run("info doc.dcx");
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(RolledBack("doc.dcx"), r.err);
  EXPECT_EQ(old, Read("doc.dcx"));
}

struct FoundTemporary {
  const char* name;  // in the scratch directory
  // Makes the file; null: a regular file of this user's, written there.
  void (*make)(const fs::path& path);
  bool removed;  // by the next command reading a document of the directory
};

const FoundTemporary kFoundTemporaries[] = {
    {".doc.dcx.qorpcx-123.tmp", nullptr, true},
    // Ours whatever output it was for.
    {".other.png.qorpcx-5.tmp", nullptr, true},
    {".a.b.qorpcx-77.tmp", nullptr, true},
    // As earlier versions named them: for the document only, the pattern
    // being too plain to be told from another program's elsewhere.
    {".one.pcx.31.tmp", nullptr, true},
    {".notes.txt.31.tmp", nullptr, false},
    {".x.qorpcx-abc.tmp", nullptr, false},
    {".qorpcx-8.tmp", nullptr, false},
    {".mine.qorpcx-9.tmp",
     [](const fs::path& path) {
       QOR_SKIP_UNLESS_ROOT("it gives a temporary to another user");
       qortest::WriteFileBytes(path, Bytes(100, 1));
       ASSERT_EQ(0, chown(path.c_str(), 12345, 12345));
     },
     false},
    {".link.qorpcx-10.tmp",
     [](const fs::path& path) {
       qortest::WriteFileBytes(path.parent_path() / "target", Bytes(100, 1));
       fs::create_symlink("target", path);
     },
     false},
    {".hard.qorpcx-11.tmp",
     [](const fs::path& path) {
       qortest::WriteFileBytes(path.parent_path() / "kept", Bytes(100, 1));
       fs::create_hard_link(path.parent_path() / "kept", path);
     },
     false},
    {".fifo.qorpcx-12.tmp", [](const fs::path& path) { ASSERT_EQ(0, mkfifo(path.c_str(), 0600)); }, false},
    {".dir.qorpcx-13.tmp", [](const fs::path& path) { fs::create_directory(path); }, false},
};

// The next command that reads a document removes from its directory the
// temporary files that are provably ours and whose writer is gone (one that
// a process holds is not), and leaves every other file alone.
TEST_F(Journal, OnlyTemporariesProvablyOursAreRemoved) {
  for (const FoundTemporary& t : kFoundTemporaries) {
    if (t.make != nullptr) {
      t.make(dir_ / t.name);
    } else {
      Write(t.name, Bytes(100, 1));
    }
    if (HasFatalFailure() || IsSkipped()) return;
  }
  Write(".held.qorpcx-14.tmp", Bytes(100, 1));
  int held = open((dir_ / ".held.qorpcx-14.tmp").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(0, flock(held, LOCK_EX));
  RunResult r = qortest::RunIn(dir_.path(), std::string("timeout 20 ") + QORPCX_EXE + " info one.pcx");
  EXPECT_EQ(0, r.status) << r.err;
  for (const FoundTemporary& t : kFoundTemporaries) {
    EXPECT_EQ(!t.removed, fs::exists(fs::symlink_status(dir_ / t.name))) << t.name;
  }
  EXPECT_TRUE(Exists("target"));
  EXPECT_TRUE(Exists("kept"));
  EXPECT_TRUE(Exists(".held.qorpcx-14.tmp"));
  close(held);
  ASSERT_EQ(0, Run("export one.pcx -o one.png").status);
  EXPECT_FALSE(Exists(".held.qorpcx-14.tmp"));
}

struct KilledOutput {
  const char* name;
  const char* args;
  const char* output;
  bool outputExists;  // a file stands at the output's name before
};

void PrintTo(const KilledOutput& c, std::ostream* os) { *os << c.args; }

const KilledOutput kKilledOutputs[] = {
    {"ExportToANewName", "export doc.dcx --pages 2 -o new.png", "new.png", false},
    {"ImportToANewName", "import x.ppm y.pgm -o new.dcx", "new.dcx", false},
    {"ExportOverAFile", "export doc.dcx --pages 2 -o old.png", "old.png", true},
    {"DeleteByCopy", "delete doc.dcx 2", "doc.dcx", true},
};

// An output, and whether the file systems have anonymous files.
class KilledWriting : public Journal, public ::testing::WithParamInterface<std::tuple<KilledOutput, bool>> {
 protected:
  void SetUp() override {
    anonymousFiles_ = std::get<1>(GetParam());
    Journal::SetUp();
  }
};

// A command killed at any call that changes a file leaves at its output's
// name nothing or the whole output, and where nothing stood there it leaves
// no temporary file either. Where one did, it may leave its temporary file,
// which the next command reading a document of that directory removes.
TEST_P(KilledWriting, LeavesNoTemporaryForLong) {
  const KilledOutput c = std::get<0>(GetParam());
  if (c.outputExists && !Exists(c.output)) Write(c.output, Bytes(10, 1));
  const Bytes before = Exists(c.output) ? Read(c.output) : Bytes();
  const std::set<std::string> files = Files();
  ASSERT_EQ(0, Run(c.args).status);
  const Bytes written = Read(c.output);
  const Bytes doc = Read("doc.dcx");
  for (long n = 1;; ++n) {
    ASSERT_LT(n, 5000) << "the command never ran to its end";
    Write("doc.dcx", doc);
    if (c.outputExists) {
      Write(c.output, before);
    } else {
      fs::remove(dir_ / c.output);
    }
    RunResult r = Run(c.args, n);
    if (r.status == 0) break;
    ASSERT_EQ(kKilled, r.status) << "call " << n << ": " << r.err;
    std::set<std::string> left = Files();
    if (Exists(c.output)) {
      const Bytes now = Read(c.output);
      EXPECT_TRUE((c.outputExists && now == before) || now == written) << "killed at call " << n;
      left.erase(c.output);
    }
    std::set<std::string> expected = files;
    expected.erase(c.output);
    // Named from the start, a temporary is left by a kill while it is
    // written; an anonymous one by none where it needs no name to replace
    // a file.
    if (anonymousFiles_ && !c.outputExists) {
      EXPECT_EQ(expected, left) << "killed at call " << n;
    }
    r = Run("info one.pcx");
    ASSERT_EQ(0, r.status) << "killed at call " << n << ": " << r.err;
    left = Files();
    left.erase(c.output);
    EXPECT_EQ(expected, left) << "killed at call " << n;
  }
  EXPECT_EQ(written, Read(c.output));
}

INSTANTIATE_TEST_SUITE_P(Outputs, KilledWriting,
                         ::testing::Combine(::testing::ValuesIn(kKilledOutputs), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "" : "WithoutAnonymousFiles");
                         });

// A file system of its own that fills up, mounted for the test where the
// test may mount (as root).
class FullDisk : public Journal {
 protected:
  void SetUp() override {
    Journal::SetUp();
    if (HasFatalFailure()) return;
    fs::create_directory(small());
    if (mount("tmpfs", small().c_str(), "tmpfs", 0, "size=1m") != 0) {
      GTEST_SKIP() << "no file system of its own for the test: mounting a tmpfs failed (" << std::strerror(errno)
                   << "); it needs root";
    }
    mounted_ = true;
    const Image big = MakeImage(Pattern::Photo, 200, 200, 9);
    qortest::WritePnm(dir_ / "big.ppm", big);
    fs::copy_file(dir_ / "doc.dcx", small() / "doc.dcx");
  }

  void TearDown() override {
    if (mounted_) umount2(small().c_str(), MNT_DETACH);
  }

  fs::path small() const { return dir_ / "small"; }

  // Fills the file system but for `room` bytes.
  void Fill(off_t room) {
    int fd = open((small() / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const Bytes chunk(64 << 10, 0xA5);
    off_t size = 0;
    for (;;) {
      ssize_t put = write(fd, chunk.data(), chunk.size());
      if (put <= 0) break;
      size += put;
    }
    ASSERT_GT(size, room);
    ASSERT_EQ(0, ftruncate(fd, size - room));
    close(fd);
  }

  bool mounted_ = false;
};

struct DiskCase {
  const char* name;
  const char* args;
  off_t room;
  const char* message;  // the start of standard error
};

void PrintTo(const DiskCase& c, std::ostream* os) { *os << c.args; }

const DiskCase kDiskCases[] = {
    // Room for the journal (the directory), not for the page.
    {"AddInPlace", "add --in-place small/doc.dcx big.ppm", 16 << 10, "qorpcx: small/doc.dcx: page 25: disk full (-4509)\n"},
    {"AddInPlaceAmongThePages", "add --in-place small/doc.dcx y.pgm big.ppm --at 2", 16 << 10,
     "qorpcx: small/doc.dcx: page 3: disk full (-4509)\n"},
    // Room for the journal (most of the document), not for the page.
    {"ReplaceInPlace", "replace --in-place small/doc.dcx 3 big.ppm", 96 << 10,
     "qorpcx: small/doc.dcx: page 3: disk full (-4509)\n"},
    {"NoRoomForTheCopy", "add small/doc.dcx y.pgm", 8 << 10,
     "qorpcx: small/doc.dcx: cannot be copied: disk full\n"},
    {"Import", "import big.ppm -o small/doc.dcx", 8 << 10, "qorpcx: small/doc.dcx: page 1: disk full (-4509)\n"},
    // The pages before fit; the message names the page that did not.
    {"ImportAtALaterPage", "import y.pgm y.pgm big.ppm -o small/doc.dcx", 16 << 10,
     "qorpcx: small/doc.dcx: page 3: disk full (-4509)\n"},
    // Room for the pages that stay, not for the new one.
    {"ReplaceByCopy", "replace small/doc.dcx 3 big.ppm", 96 << 10, "qorpcx: small/doc.dcx: page 3: disk full (-4509)\n"},
    {"DeleteByCopy", "delete small/doc.dcx 1", 8 << 10, "qorpcx: small/doc.dcx: cannot be copied: disk full\n"},
    {"AddCopiedPagesInPlace", "add --in-place small/doc.dcx small/doc.dcx small/doc.dcx", 16 << 10,
     "qorpcx: small/doc.dcx: page "},
};

class DiskFills : public FullDisk, public ::testing::WithParamInterface<DiskCase> {};

TEST_P(DiskFills, TheEditFailsAndTheDocumentStaysAsItWas) {
  const DiskCase& c = GetParam();
  const Bytes old = Read("small/doc.dcx");
  ASSERT_NO_FATAL_FAILURE(Fill(c.room));
  const std::set<std::string> files = Files("small");
  RunResult r = Run(c.args);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(0u, r.err.find(c.message)) << r.err;
  EXPECT_EQ(old, Read("small/doc.dcx"));
  EXPECT_EQ(files, Files("small"));
}

INSTANTIATE_TEST_SUITE_P(Edits, DiskFills, ::testing::ValuesIn(kDiskCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Without room for the journal an edit in place is refused before it
// starts; the message names the journal and what it needs (here all of the
// document: the first page goes).
TEST_F(FullDisk, NoRoomForTheJournalRefusesTheEdit) {
  const Bytes old = Read("small/doc.dcx");
  ASSERT_NO_FATAL_FAILURE(Fill(8 << 10));
  const std::set<std::string> files = Files("small");
  RunResult r = Run("delete --in-place small/doc.dcx 1");
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("qorpcx: small/doc.dcx: the journal small/doc.dcx-journal (" + std::to_string(old.size() + 60) +
                " bytes) cannot be written: disk full; the document is unchanged\n",
            r.err);
  EXPECT_EQ(old, Read("small/doc.dcx"));
  EXPECT_EQ(files, Files("small"));
}

}  // namespace
