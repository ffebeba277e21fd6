// The qorpcx program as a user runs it: messages, exit statuses, output that
// appears whole or not at all, and page edits that keep the original until
// they have succeeded.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/peers.h"

namespace {

namespace fs = std::filesystem;
using qortest::MakeImage;
using qortest::Pattern;
using qortest::SamePixels;

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    a_ = MakeImage(Pattern::Photo, 30, 20, 1);
    b_ = MakeImage(Pattern::Gray, 30, 20, 2);
    c_ = MakeImage(Pattern::BlackWhite, 45, 7, 3);
    qortest::WritePnm(dir_ / "a.ppm", a_);
    ASSERT_TRUE(qortest::Shell("/usr/bin/convert " + qortest::Quoted(dir_ / "a.ppm") + " " +
                               qortest::Quoted(dir_ / "a.png")));
    fs::remove(dir_ / "a.ppm");
    qortest::WritePnm(dir_ / "b.pgm", b_);
    qortest::WritePnm(dir_ / "c.pgm", c_);
    std::ofstream(dir_ / "notpcx.txt") << "plain text, not an image\n";
    ASSERT_EQ(0, Run("import a.png b.pgm c.pgm -o three.dcx").status);
    ASSERT_EQ(0, Run("import a.png -o one.pcx").status);
    qortest::Bytes bytes = qortest::ReadFileBytes(dir_ / "one.pcx");
    bytes.resize(bytes.size() / 2);
    qortest::WriteFileBytes(dir_ / "trunc.pcx", bytes);
  }

  // Runs qorpcx with `args` in the scratch directory.
  RunResult Run(const std::string& args) {
    const std::string command = "cd " + qortest::Quoted(dir_.path()) + " && " + QORPCX_EXE + " " + args +
                                " >.out 2>.err; echo $? >.status";
    RunResult r;
    if (std::system(command.c_str()) != 0) return r;
    r.status = std::stoi(Slurp(dir_ / ".status"));
    r.out = Slurp(dir_ / ".out");
    r.err = Slurp(dir_ / ".err");
    for (const char* f : {".out", ".err", ".status"}) fs::remove(dir_ / f);
    return r;
  }

  std::set<std::string> Files() {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.path())) names.insert(e.path().filename().string());
    return names;
  }

  Image Page(const std::string& file, int32_t page) {
    Image im;
    Status s = qortest::DecodePage(dir_ / file, page, &im);
    EXPECT_TRUE(s.ok()) << file << " page " << page << ": " << s.text();
    return im;
  }

  qortest::ScratchDir dir_;
  Image a_, b_, c_;
};

struct Failure {
  const char* name;
  const char* args;
  int status;
  const char* message;  // the start of standard error
};

const Failure kFailures[] = {
    {"MissingFile", "info missing.pcx", 1, "qorpcx: missing.pcx: the file could not be opened (-4515)\n"},
    {"NotAnImage", "info notpcx.txt", 1, "qorpcx: notpcx.txt: not a valid PCX or DCX document (-4453)\n"},
    {"SeveralPagesOneName", "export three.dcx -o out.png", 2, "qorpcx export: several pages need a %d in OUT"},
    {"UnknownExtension", "export one.pcx -o out.bmp", 2, "qorpcx export: OUT must end in"},
    {"Truncated", "export trunc.pcx -o out.png", 1,
     "qorpcx: trunc.pcx: page 1: the coded data ends before the last line (row "},
    {"PageBeyondTheEnd", "export three.dcx -o p%d.png --pages 1,9", 1,
     "qorpcx: three.dcx: page 9 is beyond the last page (3)\n"},
    {"ImportNotAnImage", "import notpcx.txt -o new.dcx", 1, "qorpcx: notpcx.txt: neither a PNG nor a Netpbm image\n"},
    {"ImportSecondPageBad", "import a.png notpcx.txt -o new.dcx", 1, "qorpcx: notpcx.txt: neither a PNG"},
    {"ImportTwoIntoPcx", "import a.png b.pgm -o new.pcx", 2, "qorpcx import: a PCX holds one image"},
    {"ImportUnknownKind", "import a.png --kind sepia -o new.pcx", 2, "qorpcx import: unknown kind \"sepia\""},
    {"ImportTooManyColours", "import a.png --kind palette -o new.pcx", 1,
     "qorpcx: a.png: the image has more than 256 colours"},
    {"AddBadImage", "add three.dcx b.pgm notpcx.txt", 1, "qorpcx: notpcx.txt: neither a PNG"},
    {"AddToPcx", "add one.pcx b.pgm", 1, "qorpcx: one.pcx: pages can be added to a DCX only"},
    {"AddToNonDocument", "add notpcx.txt b.pgm", 1, "qorpcx: notpcx.txt: not a valid PCX or DCX document (-4453)\n"},
    {"ReplaceBeyondTheEnd", "replace three.dcx 4 b.pgm", 1, "qorpcx: three.dcx: page 4 is beyond the last page (3)\n"},
    {"DeleteBeyondTheEnd", "delete three.dcx 2,5", 1, "qorpcx: three.dcx: page 5 is beyond the last page (3)\n"},
    {"DeleteBadList", "delete three.dcx 2-x", 1, "qorpcx: three.dcx: bad page list \"2-x\"\n"},
    {"UnknownCommand", "frobnicate", 2, "qorpcx: unknown command 'frobnicate'\n"},
    {"UnknownOption", "info --fast one.pcx", 2, "qorpcx info: unknown option --fast\n"},
};

class CliFailures : public Cli, public ::testing::WithParamInterface<Failure> {};

// Each failure is one line naming the file, a non-zero status, and no file
// made or changed.
TEST_P(CliFailures, SayWhyAndLeaveEverythingAsItWas) {
  const Failure& c = GetParam();
  const std::set<std::string> before = Files();
  const qortest::Bytes three = qortest::ReadFileBytes(dir_ / "three.dcx");
  RunResult r = Run(c.args);
  EXPECT_EQ(c.status, r.status);
  EXPECT_EQ(0u, r.err.find(c.message)) << r.err;
  EXPECT_EQ(before, Files());
  EXPECT_EQ(three, qortest::ReadFileBytes(dir_ / "three.dcx"));
}

INSTANTIATE_TEST_SUITE_P(Commands, CliFailures, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Cli, HelpForTheProgramAndEveryCommand) {
  RunResult r = Run("--help");
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(0u, r.out.find("usage: qorpcx COMMAND"));
  for (const char* command : {"info", "export", "import", "add", "replace", "delete", "formats", "table"}) {
    r = Run(std::string(command) + " --help");
    EXPECT_EQ(0, r.status) << command;
    EXPECT_EQ(0u, r.out.find(std::string("usage: qorpcx ") + command)) << r.out;
  }
  EXPECT_EQ(2, Run("").status);
}

TEST_F(Cli, InfoShowsEveryPageAsTextAndJson) {
  RunResult r = Run("info three.dcx one.pcx");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("three.dcx: DCX, 3 pages\n"));
  EXPECT_NE(std::string::npos, r.out.find("  page 1: 30 x 20, 8 bits x 3 samples, photometric 2 (RGB), planar 5000"));
  EXPECT_NE(std::string::npos, r.out.find("  page 3: 45 x 7, 1 bit x 1 sample, photometric 1 (black-is-zero)"));
  EXPECT_NE(std::string::npos, r.out.find("one.pcx: PCX, 1 page\n"));

  r = Run("info --json three.dcx one.pcx");
  ASSERT_EQ(0, r.status) << r.err;
  std::ofstream(dir_ / "info.json") << r.out;
  EXPECT_TRUE(qortest::Python(
      "import json, sys; d = json.load(open(sys.argv[1])); "
      "assert [x['pages'] for x in d] == [3, 1]; p = d[0]['pageInfo'][1]; "
      "assert (p['width'], p['height'], p['photometric'], p['colorMapEntries']) == (30, 20, 3, 256), p",
      qortest::Quoted(dir_ / "info.json")));
}

TEST_F(Cli, ExportWritesEachPageOrStandardOutput) {
  RunResult r = Run("export three.dcx --pages 1,3 -o p%d.pnm");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(0u, Files().count("p2.pnm"));
  Image back;
  ASSERT_TRUE(ReadPnmFile((dir_ / "p1.pnm").string(), &back).ok());
  EXPECT_TRUE(SamePixels(a_, back));
  ASSERT_TRUE(ReadPnmFile((dir_ / "p3.pnm").string(), &back).ok());
  EXPECT_EQ(1u, back.channels);
  EXPECT_TRUE(SamePixels(c_, back));

  r = Run("export three.dcx --pages 2 -o page.png");
  ASSERT_EQ(0, r.status) << r.err;
  Image png;
  ASSERT_TRUE(qortest::PeerDecode(qortest::Peer::Pillow, dir_ / "page.png", 1, dir_.path(), &png));
  EXPECT_TRUE(SamePixels(b_, png));

  r = Run("export one.pcx -o -");
  ASSERT_EQ(0, r.status) << r.err;
  std::ofstream(dir_ / "stdout.ppm", std::ios::binary) << r.out;
  ASSERT_TRUE(ReadPnmFile((dir_ / "stdout.ppm").string(), &back).ok());
  EXPECT_TRUE(SamePixels(a_, back));
}

TEST_F(Cli, AddReplaceDeleteEditTheDocument) {
  const Image d = MakeImage(Pattern::Colours, 12, 12, 4);
  qortest::WritePnm(dir_ / "d.ppm", d);
  const std::set<std::string> files = Files();

  ASSERT_EQ(0, Run("add three.dcx d.ppm --at 2").status);
  ASSERT_EQ(4, qortest::PageCountOf(dir_ / "three.dcx"));
  EXPECT_TRUE(SamePixels(a_, Page("three.dcx", 1)));
  EXPECT_TRUE(SamePixels(d, Page("three.dcx", 2)));
  EXPECT_TRUE(SamePixels(b_, Page("three.dcx", 3)));

  ASSERT_EQ(0, Run("replace three.dcx 3 c.pgm").status);
  ASSERT_EQ(4, qortest::PageCountOf(dir_ / "three.dcx"));
  EXPECT_TRUE(SamePixels(c_, Page("three.dcx", 3)));
  EXPECT_TRUE(SamePixels(c_, Page("three.dcx", 4)));

  const auto size = fs::file_size(dir_ / "three.dcx");
  ASSERT_EQ(0, Run("delete three.dcx 1,3").status);
  ASSERT_EQ(2, qortest::PageCountOf(dir_ / "three.dcx"));
  EXPECT_TRUE(SamePixels(d, Page("three.dcx", 1)));
  EXPECT_TRUE(SamePixels(c_, Page("three.dcx", 2)));
  // Compacted: the deleted pages' bytes are gone.
  EXPECT_LT(fs::file_size(dir_ / "three.dcx"), size);
  EXPECT_EQ(files, Files());
}

// Without --in-place the edited copy takes the original's name, so another
// link to the original keeps the old content; with it, the file itself
// changes.
TEST_F(Cli, InPlaceEditsTheFileItself) {
  fs::create_hard_link(dir_ / "three.dcx", dir_ / "link.dcx");
  ASSERT_EQ(0, Run("delete three.dcx 2").status);
  EXPECT_EQ(2, qortest::PageCountOf(dir_ / "three.dcx"));
  EXPECT_EQ(3, qortest::PageCountOf(dir_ / "link.dcx"));

  fs::remove(dir_ / "three.dcx");
  fs::create_hard_link(dir_ / "link.dcx", dir_ / "three.dcx");
  ASSERT_EQ(0, Run("delete --in-place three.dcx 2").status);
  EXPECT_EQ(2, qortest::PageCountOf(dir_ / "three.dcx"));
  EXPECT_EQ(2, qortest::PageCountOf(dir_ / "link.dcx"));
  EXPECT_TRUE(SamePixels(c_, Page("link.dcx", 2)));
}

TEST_F(Cli, ImportTakesTheKindAndResolutionAskedFor) {
  ASSERT_EQ(0, Run("import b.pgm --kind binary --dpi 204x196 -o bin.pcx").status);
  Image back;
  PageInfo info;
  ASSERT_TRUE(qortest::DecodePage(dir_ / "bin.pcx", 1, &back, &info).ok());
  EXPECT_EQ(1, info.bitsPerSample);
  EXPECT_EQ(204u, info.xResolution[0]);
  EXPECT_EQ(196u, info.yResolution[0]);
  ASSERT_EQ(0, Run("import file://b.pgm --kind gray4 -o file://g4.pcx").status);
  ASSERT_TRUE(qortest::DecodePage(dir_ / "g4.pcx", 1, &back, &info).ok());
  EXPECT_EQ(4, info.bitsPerSample);
}

}  // namespace

namespace {

// Every public sample, hostile and truncated ones included, either exports
// or fails with one line that names it; none crashes or leaves a file.
TEST_F(Cli, EverySampleExportsOrFailsWithOneLine) {
  const fs::path samples(QOR_SAMPLES_DIR);
  if (!fs::exists(samples)) GTEST_SKIP() << samples << " is not here";
  int seen = 0;
  for (const auto& entry : fs::recursive_directory_iterator(samples)) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || ext == ".md") continue;
    ++seen;
    const std::set<std::string> before = Files();
    RunResult r = Run("export " + qortest::Quoted(entry.path()) + " -o page-%d.png");
    ASSERT_TRUE(r.status == 0 || r.status == 1) << entry.path() << " exited with " << r.status;
    if (r.status == 0) {
      EXPECT_EQ(1u, Files().count("page-1.png")) << entry.path();
      for (const auto& f : fs::directory_iterator(dir_.path())) {
        if (f.path().filename().string().rfind("page-", 0) == 0) fs::remove(f.path());
      }
    } else {
      EXPECT_EQ(0u, r.err.find("qorpcx: " + entry.path().string() + ": ")) << r.err;
      EXPECT_EQ(r.err.size() - 1, r.err.find('\n')) << r.err;
    }
    EXPECT_EQ(before, Files()) << entry.path();
  }
  EXPECT_GT(seen, 20);
}

}  // namespace
