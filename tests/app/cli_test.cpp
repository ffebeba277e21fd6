// The qorpcx program as a user runs it: messages, exit statuses, output that
// appears whole or not at all, and page edits that keep the original until
// they have succeeded.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "tests/driver_url/url_site.h"
#include "tests/host_wininet/inet_support.h"
#include "tests/support/peers.h"
#include "tests/support/program_run.h"

namespace {

namespace fs = std::filesystem;
using qortest::MakeImage;
using qortest::Pattern;
using qortest::RunResult;
using qortest::SamePixels;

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

  // Runs qorpcx with `args` in the scratch directory; `input`, when given,
  // is a shell command whose output is piped into it, and `output` is where
  // its standard output goes (r.out has it when it is ".out").
  RunResult Run(const std::string& args, const std::string& input = "", const std::string& program = QORPCX_EXE,
                const std::string& output = ".out") {
    return qortest::RunIn(dir_.path(), program + " " + args, input, output);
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

  // A cache of the internet library's own for each test, outside the
  // directory whose files the tests compare.
  qortest::ScratchDir cacheDir_;
  inet_test::ScopedEnv cache_{"QORPCX_INET_CACHE", cacheDir_.path().string()};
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
    {"MissingFile", "info missing.pcx", 1,
     "qorpcx: missing.pcx: the file could not be opened: No such file or directory (-4515)\n"},
    {"Directory", "export . -o p%d.png", 1, "qorpcx: .: the file could not be opened: Is a directory (-4515)\n"},
    {"NotAnImage", "info notpcx.txt", 1, "qorpcx: notpcx.txt: not a valid PCX or DCX document (-4453)\n"},
    // An image of another kind is named by its kind.
    {"InfoOfAPng", "info a.png", 1, "qorpcx: a.png: not a valid PCX or DCX document: it is a PNG image (-4453)\n"},
    {"ExportOfAPgm", "export b.pgm -o x.png", 1,
     "qorpcx: b.pgm: not a valid PCX or DCX document: it is a Netpbm image (-4453)\n"},
    {"SeveralPagesOneName", "export three.dcx -o out.png", 2, "qorpcx export: several pages need a %d in OUT"},
    {"UnknownExtension", "export one.pcx -o out.bmp", 2, "qorpcx export: OUT must end in"},
    {"Truncated", "export trunc.pcx -o out.png", 1,
     "qorpcx: trunc.pcx: page 1: the coded data ends before the last line (row "},
    {"PageBeyondTheEnd", "export three.dcx -o p%d.png --pages 1,9", 1,
     "qorpcx: three.dcx: page 9 is beyond the last page (3)\n"},
    {"ImportNotAnImage", "import notpcx.txt -o new.dcx", 1,
     "qorpcx: notpcx.txt: not an image qorpcx reads (PNG, JPEG, BMP, TIFF, PBM/PGM/PPM, PCX, DCX)\n"},
    {"ImportSecondPageBad", "import a.png notpcx.txt -o new.dcx", 1, "qorpcx: notpcx.txt: not an image qorpcx reads"},
    {"ImportTwoIntoPcx", "import a.png b.pgm -o new.pcx", 2, "qorpcx import: a PCX holds one image"},
    {"ImportUnknownKind", "import a.png --kind sepia -o new.pcx", 2, "qorpcx import: unknown kind \"sepia\""},
    {"ImportTooManyColours", "import a.png --kind palette -o new.pcx", 1,
     "qorpcx: a.png: the image has more than 256 colours"},
    {"AddBadImage", "add three.dcx b.pgm notpcx.txt", 1, "qorpcx: notpcx.txt: not an image qorpcx reads"},
    // In place, the page written before the bad image is rolled back.
    {"AddBadImageInPlace", "add --in-place three.dcx b.pgm notpcx.txt", 1,
     "qorpcx: notpcx.txt: not an image qorpcx reads"},
    {"AddToPcx", "add one.pcx b.pgm", 1, "qorpcx: one.pcx: pages can be added to a DCX only"},
    {"AddToNonDocument", "add notpcx.txt b.pgm", 1, "qorpcx: notpcx.txt: not a valid PCX or DCX document (-4453)\n"},
    {"ReplaceBeyondTheEnd", "replace three.dcx 4 b.pgm", 1, "qorpcx: three.dcx: page 4 is beyond the last page (3)\n"},
    {"DeleteBeyondTheEnd", "delete three.dcx 2,5", 1, "qorpcx: three.dcx: page 5 is beyond the last page (3)\n"},
    // A page list that is no list is a usage error, whatever the document.
    {"DeleteBadList", "delete three.dcx 2-x", 2,
     "qorpcx delete: bad page list \"2-x\": \"2-x\" is not a page or a range of pages (like 3 or 3-5)\n"},
    {"DeleteEmptyItem", "delete three.dcx 1,,2", 2,
     "qorpcx delete: bad page list \"1,,2\": an empty item (pages are listed like 1,3-5 or 2-)\n"},
    {"DeletePageZero", "delete three.dcx 0-2", 2, "qorpcx delete: bad page list \"0-2\": pages are numbered from 1\n"},
    {"ExportBackwardsList", "export three.dcx --pages 3-2 -o p%d.png", 2,
     "qorpcx export: bad page list \"3-2\": \"3-2\" runs backwards (from 3 down to 2)\n"},
    {"DeleteEveryPage", "delete three.dcx 1-", 1,
     "qorpcx: three.dcx: deleting every page would leave no page; a DCX keeps at least one\n"},
    {"DeleteEveryPageInPlace", "delete --in-place three.dcx 3,1-2", 1,
     "qorpcx: three.dcx: deleting every page would leave no page; a DCX keeps at least one\n"},
    {"UnknownCommand", "frobnicate", 2,
     "qorpcx: unknown command 'frobnicate'; \"qorpcx --help\" lists the commands\n"},
    {"UnknownOption", "info --fast one.pcx", 2, "qorpcx info: unknown option --fast\n"},
    {"UnknownOptionMasked", "info --fast=ftp://alice:secret@127.0.0.1:1/ one.pcx", 2,
     "qorpcx info: unknown option --fast=ftp://***@127.0.0.1:1/\n"},
    {"BaseNotAUrl", "info --base /tmp/ one.pcx", 2, "qorpcx info: --base takes an http:, https: or ftp: URL"},
    {"StandardInputTwice", "info - -", 2, "qorpcx info: \"-\" (standard input) can be given once\n"},
    {"OtherScheme", "info gopher://127.0.0.1:1/a.dcx", 1,
     "qorpcx: gopher://127.0.0.1:1/a.dcx: \"gopher:\" names are not supported; give a local path or an http:"},
    {"ImportToUrl", "import b.pgm -o ftp://alice:secret@127.0.0.1:1/new.pcx", 1,
     "qorpcx: ftp://***@127.0.0.1:1/new.pcx: URLs can be read, not written; give a local file\n"},
    {"ImportToStandardOutput", "import b.pgm -o -", 1,
     "qorpcx: -: documents are written to files, not to \"-\"; give a file name\n"},
    {"ImportFromUrl", "import HTTP://127.0.0.1:1/b.pgm -o new.pcx", 1,
     "qorpcx: HTTP://127.0.0.1:1/b.pgm: images are read from local files, not URLs\n"},
    {"AddToUrl", "add http://127.0.0.1:1/three.dcx b.pgm", 1,
     "qorpcx: http://127.0.0.1:1/three.dcx: URLs can be read, not written; give a local file\n"},
    {"ReplaceInUrl", "replace https://127.0.0.1:1/one.pcx 1 b.pgm", 1,
     "qorpcx: https://127.0.0.1:1/one.pcx: URLs can be read, not written; give a local file\n"},
    {"DeleteFromUrl", "delete Ftp://127.0.0.1:1/three.dcx 1", 1,
     "qorpcx: Ftp://127.0.0.1:1/three.dcx: URLs can be read, not written; give a local file\n"},
    {"DeleteFromStandardInput", "delete - 1", 1,
     "qorpcx: -: documents are written to files, not to \"-\"; give a file name\n"},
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
  // What an edit in place costs and what it promises.
  for (const char* command : {"add", "replace", "delete"}) {
    r = Run(std::string(command) + " --help");
    for (const char* words : {"DOC-journal", "After a crash", "A failed edit leaves DOC as it was."}) {
      EXPECT_NE(std::string::npos, r.out.find(words)) << command << " --help does not say " << words;
    }
  }
  // Where documents may come from, and the settings of URL reading.
  for (const char* args : {"--help", "info --help", "export --help"}) {
    r = Run(args);
    for (const char* word : {"https:", "--base", "\"-\"", "--refresh", "QORPCX_INET_CACHE", "QORPCX_INET_CAFILE",
                             "QORPCX_INET_TIMEOUT", "QORPCX_INET_DEADLINE", "QORPCX_INET_MAX_BYTES"}) {
      EXPECT_NE(std::string::npos, r.out.find(word)) << args << " does not mention " << word;
    }
  }
}

TEST_F(Cli, InfoShowsEveryPageAsTextAndJson) {
  RunResult r = Run("info three.dcx one.pcx");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("three.dcx: DCX, 3 pages\n"));
  EXPECT_NE(std::string::npos, r.out.find("  page 1: 30 x 20, 8 bits, 3 planes, RGB colour (24 bits a pixel)\n"));
  EXPECT_NE(std::string::npos, r.out.find("  page 3: 45 x 7, 1 bit, 1 plane, black and white\n"));
  EXPECT_NE(std::string::npos, r.out.find("one.pcx: PCX, 1 page\n"));

  r = Run("info --json three.dcx one.pcx");
  ASSERT_EQ(0, r.status) << r.err;
  std::ofstream(dir_ / "info.json") << r.out;
  EXPECT_TRUE(qortest::Python(
      "import json, sys; d = json.load(open(sys.argv[1])); "
      "assert [x['pageCount'] for x in d] == [3, 1]; p = d[0]['pages'][1]; "
      "assert (p['widthPixels'], p['heightPixels'], p['photometric']['code'], p['paletteEntries']) == (30, 20, 3, 256), p",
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

// Standard input through a memory file: the same pages as the file itself,
// and clear words for what is not a document.
TEST_F(Cli, StandardInputIsReadThroughAMemoryFile) {
  ASSERT_EQ(0, Run("export three.dcx -o local-%d.png").status);
  RunResult r = Run("export - -o page-%d.png", "cat three.dcx");
  ASSERT_EQ(0, r.status) << r.err;
  for (int page = 1; page <= 3; ++page) {
    const std::string n = std::to_string(page);
    EXPECT_EQ(qortest::ReadFileBytes(dir_ / ("local-" + n + ".png")), qortest::ReadFileBytes(dir_ / ("page-" + n + ".png")))
        << "page " << page;
  }
  r = Run("export - -o -", "cat one.pcx");
  ASSERT_EQ(0, r.status) << r.err;
  std::ofstream(dir_ / "stdout.ppm", std::ios::binary) << r.out;
  Image back;
  ASSERT_TRUE(ReadPnmFile((dir_ / "stdout.ppm").string(), &back).ok());
  EXPECT_TRUE(SamePixels(a_, back));

  r = Run("info -", "cat one.pcx");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(0u, r.out.find("standard input: PCX, 1 page\n  page 1: 30 x 20,")) << r.out;
  r = Run("info --json three.dcx -", "cat one.pcx");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("{\"file\": \"-\", \"format\": \"PCX\", \"pageCount\": 1,")) << r.out;

  const struct {
    const char* input;
    const char* message;
  } kBad[] = {
      {"cat notpcx.txt", "qorpcx: standard input: not a valid PCX or DCX document (-4453)\n"},
      {"head -c 3 one.pcx", "qorpcx: standard input: the file ends before the data it announces (-4415)\n"},
      {"true", "qorpcx: standard input: is empty\n"},
  };
  const std::set<std::string> files = Files();
  for (const auto& bad : kBad) {
    for (const char* args : {"info -", "export - -o p%d.png"}) {
      r = Run(args, bad.input);
      EXPECT_EQ(1, r.status) << bad.input << " | " << args;
      EXPECT_EQ(bad.message, r.err) << bad.input << " | " << args;
      EXPECT_EQ(files, Files());
    }
  }
}

// A file the user may not read says so; root, who may, runs qorpcx without
// the capabilities that let it.
TEST_F(Cli, UnreadableFileSaysPermissionDenied) {
  fs::permissions(dir_ / "one.pcx", fs::perms::none);
  const std::string program =
      geteuid() == 0 ? std::string("setpriv --bounding-set=-dac_override,-dac_read_search ") + QORPCX_EXE : QORPCX_EXE;
  RunResult r = Run("info one.pcx", "", program);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("qorpcx: one.pcx: the file could not be opened: Permission denied (-4515)\n", r.err);
}

// A write to standard output that fails is an error, whether the output
// fits in its buffer or not.
TEST_F(Cli, FullStandardOutputFails) {
  std::string many;
  for (int i = 0; i < 50; ++i) many += " three.dcx";
  for (const std::string& args : std::vector<std::string>{"info one.pcx", "info --json one.pcx", "info" + many,
                                                          "export one.pcx -o -"}) {
    RunResult r = Run(args, "", QORPCX_EXE, "/dev/full");
    EXPECT_EQ(1, r.status) << args;
    EXPECT_EQ("qorpcx: standard output: disk full\n", r.err) << args;
  }
}

// A small file system of its own, full; mounting it needs root.
class FullFileSystem {
 public:
  explicit FullFileSystem(const fs::path& dir) : dir_(dir) {
    fs::create_directories(dir);
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=4k") != 0) {
      why_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
    // One page, all taken.
    std::ofstream(dir / "filler", std::ios::binary) << std::string(4096, 'f');
  }
  ~FullFileSystem() {
    if (mounted_) umount(dir_.c_str());
  }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  fs::path dir_;
  bool mounted_ = false;
  std::string why_;
};

// An export that runs out of room names the output and says "disk full",
// and leaves nothing of it behind.
TEST_F(Cli, ExportToAFullDiskNamesTheOutput) {
  FullFileSystem full(dir_ / "full");
  if (!full.mounted()) GTEST_SKIP() << full.why() << " (the test needs root)";
  // A large photo is compressed in bands, a path of its own.
  qortest::WritePnm(dir_ / "large.ppm", MakeImage(Pattern::Photo, 1500, 1000, 4));
  ASSERT_EQ(0, Run("import large.ppm -o large.pcx").status);
  for (const char* out : {"full/page.png", "full/page.pgm", "full/page-%d.ppm", "full/large.png"}) {
    const std::string in = std::string(out) == "full/large.png" ? "large.pcx" : "three.dcx --pages 2";
    RunResult r = Run("export " + in + " -o " + out);
    EXPECT_EQ(1, r.status) << out;
    std::string shown = out;
    if (shown.find("%d") != std::string::npos) shown.replace(shown.find("%d"), 2, "2");
    EXPECT_EQ("qorpcx: " + shown + ": disk full\n", r.err) << out;
    EXPECT_EQ(std::vector<std::string>{"filler"}, [&] {
      std::vector<std::string> names;
      for (const auto& e : fs::directory_iterator(dir_ / "full")) names.push_back(e.path().filename().string());
      return names;
    }()) << out;
  }
}

// Names that are not UTF-8 are bytes like any others: read, written, and
// shown in JSON as the lone surrogates that stand for them.
TEST_F(Cli, NamesThatAreNotUtf8) {
  const std::string name = "scan-\xff\xc3.dcx";
  fs::copy_file(dir_ / "three.dcx", dir_ / name);
  RunResult r = Run("info " + qortest::Quoted(name));
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(0u, r.out.find(name + ": DCX, 3 pages\n")) << r.out;
  r = Run("export " + qortest::Quoted(name) + " --pages 2 -o " + qortest::Quoted("page-\xfe-%d.pgm"));
  ASSERT_EQ(0, r.status) << r.err;
  Image back;
  ASSERT_TRUE(ReadPnmFile((dir_ / "page-\xfe-2.pgm").string(), &back).ok());
  EXPECT_TRUE(SamePixels(b_, back));
  r = Run("info --json " + qortest::Quoted(name));
  ASSERT_EQ(0, r.status) << r.err;
  std::ofstream(dir_ / "info.json") << r.out;
  EXPECT_TRUE(qortest::Python("import json, os, sys; d = json.load(open(sys.argv[1])); "
                              "assert os.fsencode(d[0]['file']) == b'scan-\\xff\\xc3.dcx', d",
                              qortest::Quoted(dir_ / "info.json")));
  // The same bytes, peer and all.
  Image peer;
  ASSERT_TRUE(qortest::PeerDecode(qortest::Peer::ImageMagick, dir_ / name, 2, dir_.path(), &peer));
  EXPECT_TRUE(SamePixels(b_, peer));
}

// Without the RAM I/O module "mem:stdin-<pid>" would be taken for a local
// file: the program says so before it reads anything. It runs from a copy of
// the build's modules without that one.
TEST_F(Cli, StandardInputNeedsTheRamModule) {
  qortest::ScratchDir bin;
  const fs::path built = fs::path(QORPCX_EXE).parent_path();
  fs::copy_file(QORPCX_EXE, bin / "qorpcx");
  for (const auto& e : fs::directory_iterator(built)) {
    const std::string name = e.path().filename().string();
    if (e.path().extension() == ".so" && name != "libqorramn.so") fs::copy_file(e.path(), bin / name);
  }
  RunResult r = Run("info -", "cat one.pcx", "env -u LD_LIBRARY_PATH " + qortest::Quoted(bin / "qorpcx"));
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("qorpcx: standard input: memory files unavailable (qorramn missing)\n", r.err);
  // The copy itself works.
  EXPECT_EQ(0, Run("info one.pcx", "", qortest::Quoted(bin / "qorpcx")).status);
}

// URLs from the loopback servers of the URL backend's tests: each test has
// its own servers and its own cache.
class CliUrl : public Cli {
 protected:
  void SetUp() override {
    Cli::SetUp();
    site_.Put("three.dcx", qortest::ReadFileBytes(dir_ / "three.dcx"));
    site_.Put("sub/rel.pcx", qortest::ReadFileBytes(dir_ / "one.pcx"));
  }

  // The site's URL for `path` with "alice:<password>@" after the "//".
  std::string FtpWithLogin(const std::string& path, const std::string& password = "secret") {
    std::string url = site_.Url("ftp", path);
    return url.insert(url.find("//") + 2, "alice:" + password + "@");
  }

  urltest::Site site_;
};

TEST_F(CliUrl, HttpFtpAndHttpsReadLikeTheLocalFile) {
  ASSERT_EQ(0, Run("export three.dcx -o local-%d.png").status);
  for (const char* scheme : {"http", "ftp", "https"}) {
    const std::string url = site_.Url(scheme, "three.dcx");
    RunResult r = Run("info " + url);
    ASSERT_EQ(0, r.status) << url << ": " << r.err;
    EXPECT_EQ(0u, r.out.find(url + ": DCX, 3 pages\n  page 1: 30 x 20,")) << r.out;
    r = Run("export " + url + " -o " + scheme + "-%d.png");
    ASSERT_EQ(0, r.status) << url << ": " << r.err;
    for (int page = 1; page <= 3; ++page) {
      const std::string n = std::to_string(page);
      EXPECT_EQ(qortest::ReadFileBytes(dir_ / ("local-" + n + ".png")),
                qortest::ReadFileBytes(dir_ / (scheme + ("-" + n) + ".png")))
          << url << " page " << page;
    }
  }
}

// A relative name is resolved against --base; one that is not found there
// is read as a local file.
TEST_F(CliUrl, BaseResolvesRelativeNames) {
  const std::string base = site_.Url("http", "sub/");
  RunResult r = Run("info --base " + base + " rel.pcx");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(0u, r.out.find("rel.pcx (base " + base + "): PCX, 1 page\n")) << r.out;
  r = Run("info --json --base=" + base + " rel.pcx");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(0u, r.out.find("[\n  {\"file\": \"rel.pcx\", \"base\": \"" + base + "\", \"format\": \"PCX\"")) << r.out;

  ASSERT_EQ(0, Run("export one.pcx -o local.png").status);
  r = Run("export rel.pcx --base " + base + " -o base.png");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(qortest::ReadFileBytes(dir_ / "local.png"), qortest::ReadFileBytes(dir_ / "base.png"));

  r = Run("info --base " + base + " three.dcx");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(0u, r.out.find("three.dcx (base " + base + "): DCX, 3 pages\n")) << r.out;
}

// One line with the driver's code and what the internet library said, and
// no output file.
TEST_F(CliUrl, MissingUrlsFailWithOneLineSayingWhy) {
  const std::set<std::string> files = Files();
  const std::string http = site_.Url("http", "missing.dcx");
  RunResult r = Run("export " + http + " -o page-%d.png");
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("qorpcx: " + http + ": the URL could not be opened: the server answered 404 File not found (-4515)\n",
            r.err);
  const std::string ftp = site_.Url("ftp", "missing.dcx");
  r = Run("info " + ftp);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("qorpcx: " + ftp + ": the URL could not be opened: the server has no such file (it answered 550) (-4515)\n",
            r.err);
  const std::string base = site_.Url("http", "sub/");
  r = Run("export --base " + base + " nowhere.pcx -o page.png");
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("qorpcx: nowhere.pcx (base " + base +
                "): could not be opened, neither against the base (the server answered 404 File not found) nor as a "
                "local file (No such file or directory) (-4515)\n",
            r.err);
  site_.StopServers();
  r = Run("info " + http);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("qorpcx: " + http + ": the URL could not be opened: cannot connect: Connection refused (-4515)\n", r.err);
  EXPECT_EQ(files, Files());
}

// A bound set to what is no valid value fails the download with one line
// naming the setting and its value, and writes nothing; a local document is
// read as before.
TEST_F(CliUrl, InvalidSettingsAreErrorsThatNameThem) {
  const std::set<std::string> files = Files();
  const struct {
    const char* name;
    const char* value;
    const char* words;
  } kCases[] = {
      {"QORPCX_INET_TIMEOUT", "abc", "is not a valid number of seconds (1 to 3600)"},
      {"QORPCX_INET_TIMEOUT", "-1", "is not a valid number of seconds (1 to 3600)"},
      {"QORPCX_INET_TIMEOUT", "0", "is not a valid number of seconds (1 to 3600)"},
      {"QORPCX_INET_DEADLINE", "60s", "is not a valid number of seconds (1 to 86400)"},
      {"QORPCX_INET_DEADLINE", "99999999999999999999", "is not a valid number of seconds (1 to 86400)"},
      {"QORPCX_INET_MAX_BYTES", "1MB", "is not a valid size (1 to 2147483648 bytes, or a number with K, M or G)"},
      {"QORPCX_INET_MAX_BYTES", "0", "is not a valid size (1 to 2147483648 bytes, or a number with K, M or G)"},
      {"QORPCX_INET_MAX_BYTES", "4G", "is not a valid size (1 to 2147483648 bytes, or a number with K, M or G)"},
  };
  const std::string url = site_.Url("http", "three.dcx");
  for (const auto& c : kCases) {
    inet_test::ScopedEnv setting(c.name, std::string(c.value));
    const std::string expected = "qorpcx: " + url + ": the URL could not be opened: " + c.name + ": \"" + c.value +
                                 "\" " + c.words + " (-4515)\n";
    for (const std::string& command : {"info " + url, "export " + url + " -o page-%d.png"}) {
      RunResult r = Run(command);
      EXPECT_EQ(1, r.status) << command;
      EXPECT_EQ(expected, r.err) << command;
    }
    EXPECT_EQ(0, Run("info three.dcx").status) << c.name;
  }
  EXPECT_EQ(files, Files());
  EXPECT_EQ(0, Run("info " + url).status);
}

// The site's URL for `path` under one of the servers' own paths ("plain",
// "etag"): "http://127.0.0.1:N/plain/<folder>/<path>".
std::string UnderServerPath(const std::string& url, const std::string& prefix) {
  std::string out = url;
  return out.insert(out.find('/', out.find("//") + 2) + 1, prefix + "/");
}

// A cached copy is checked with the server before it is read: by its
// Last-Modified or its ETag, a document changed on the server is fetched
// again, and one the server answers "not modified" (304) is read from the
// cache without a transfer, which the bytes show: the server's file changed
// under the same validator, and the cached copy is still read.
TEST_F(CliUrl, CachedCopiesAreCheckedWithTheServer) {
  const qortest::Bytes three = qortest::ReadFileBytes(dir_ / "three.dcx");
  const qortest::Bytes one = qortest::ReadFileBytes(dir_ / "one.pcx");
  // By Last-Modified: the file dated back, so that its date is a second or
  // more before the server's answer, and changed under the same date.
  const auto then = fs::file_time_type::clock::now() - std::chrono::seconds(100);
  site_.SetModified("three.dcx", then);
  const std::string url = site_.Url("http", "three.dcx");
  ASSERT_EQ(0u, Run("info " + url).out.find(url + ": DCX, 3 pages\n"));
  site_.Put("three.dcx", one);
  site_.SetModified("three.dcx", then);
  RunResult r = Run("info " + url);
  EXPECT_EQ(0u, r.out.find(url + ": DCX, 3 pages\n")) << r.out << r.err;
  EXPECT_EQ("", r.err);
  site_.SetModified("three.dcx", then + std::chrono::seconds(50));
  r = Run("info " + url);
  EXPECT_EQ(0u, r.out.find(url + ": PCX, 1 page\n")) << r.out << r.err;
  // By ETag, which the server answers without a Last-Modified.
  site_.Put("tagged.dcx", three);
  site_.Put("tagged.dcx.etag", {'"', 'v', '1', '"'});
  const std::string tagged = UnderServerPath(site_.Url("http", "tagged.dcx"), "etag");
  ASSERT_EQ(0u, Run("info " + tagged).out.find(tagged + ": DCX, 3 pages\n"));
  site_.Put("tagged.dcx", one);
  r = Run("export " + tagged + " --pages 3 -o unchanged.png");
  EXPECT_EQ(0, r.status) << r.err;
  site_.Put("tagged.dcx.etag", {'"', 'v', '2', '"'});
  r = Run("info " + tagged);
  EXPECT_EQ(0u, r.out.find(tagged + ": PCX, 1 page\n")) << r.out << r.err;
  // A server that cannot be asked leaves the cached copy to be read, and
  // says so.
  site_.StopServers();
  r = Run("info " + tagged);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(0u, r.out.find(tagged + ": PCX, 1 page\n")) << r.out;
  EXPECT_EQ("qorpcx: " + tagged +
                ": reading the cached copy, which could not be checked with the server: cannot connect: Connection "
                "refused\n",
            r.err);
}

// The cache's record of a URL, with its validators, is a file we wrote:
// one that does not read as ours (a line we never write, a file others may
// write, a link) is no cached copy, and the document is fetched anew even
// though the server would answer "not modified" to the record's validator.
TEST_F(CliUrl, ARecordThatIsNotOursIsNoCachedCopy) {
  const char* cache = std::getenv("QORPCX_INET_CACHE");
  ASSERT_NE(nullptr, cache);
  const qortest::Bytes three = qortest::ReadFileBytes(dir_ / "three.dcx");
  const qortest::Bytes one = qortest::ReadFileBytes(dir_ / "one.pcx");
  const struct {
    const char* name;
    void (*spoil)(const fs::path& record);
  } kCases[] = {
      {"a line we never write", [](const fs::path& record) { std::ofstream(record, std::ios::app) << "trust me\n"; }},
      {"a malformed entity tag",
       [](const fs::path& record) { std::ofstream(record, std::ios::app) << "etag \"v1\" \"v2\"\n"; }},
      {"writable by others",
       [](const fs::path& record) { fs::permissions(record, fs::perms::others_write, fs::perm_options::add); }},
      {"a link to a record",
       [](const fs::path& record) {
         fs::rename(record, record.string() + ".real");
         fs::create_symlink(record.filename().string() + ".real", record);
       }},
  };
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string name = "doc" + std::to_string(n++) + ".dcx";
    const auto then = fs::file_time_type::clock::now() - std::chrono::seconds(100);
    site_.Put(name, three);
    site_.SetModified(name, then);
    const std::string url = site_.Url("http", name);
    ASSERT_EQ(0u, Run("info " + url).out.find(url + ": DCX, 3 pages\n"));
    site_.Put(name, one);
    site_.SetModified(name, then);
    fs::path record;
    for (const auto& e : fs::directory_iterator(cache)) {
      if (e.path().extension() != ".url") continue;
      if (qortest::Slurp(e.path()).find("/" + name + "\n") != std::string::npos) record = e.path();
    }
    ASSERT_FALSE(record.empty());
    c.spoil(record);
    const RunResult r = Run("info " + url);
    EXPECT_EQ(0u, r.out.find(url + ": PCX, 1 page\n")) << r.out << r.err;
  }
}

// A document the server gives no validator for is read from the cache until
// --refresh drops the cached copy.
TEST_F(CliUrl, RefreshFetchesTheDocumentAgain) {
  const std::string url = UnderServerPath(site_.Url("http", "three.dcx"), "plain");
  ASSERT_EQ(0, Run("info " + url).status);
  site_.Put("three.dcx", qortest::ReadFileBytes(dir_ / "one.pcx"));
  RunResult r = Run("info " + url);
  EXPECT_EQ(0u, r.out.find(url + ": DCX, 3 pages\n")) << r.out;
  r = Run("info --refresh " + url);
  EXPECT_EQ(0u, r.out.find(url + ": PCX, 1 page\n")) << r.out << r.err;
  site_.Put("three.dcx", qortest::ReadFileBytes(dir_ / "three.dcx"));
  ASSERT_EQ(0, Run("export --refresh " + url + " --pages 2 -o p.png").status);
  Image png;
  ASSERT_TRUE(qortest::PeerDecode(qortest::Peer::Pillow, dir_ / "p.png", 1, dir_.path(), &png));
  EXPECT_TRUE(SamePixels(b_, png));
  // Through a base too; a local name has no cached copy and reads as ever.
  site_.Put("sub/rel.pcx", qortest::ReadFileBytes(dir_ / "three.dcx"));
  r = Run("info --refresh --base " + site_.Url("http", "sub/") + " rel.pcx one.pcx");
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("rel.pcx (base " + site_.Url("http", "sub/") + "): DCX, 3 pages\n")) << r.out;
}

// A document cut short says so, page by page, locally as over ftp (whose
// seeks stop at the end of what there is).
TEST_F(CliUrl, TruncatedDocumentsSayWhereTheyEnd) {
  const qortest::Bytes three = qortest::ReadFileBytes(dir_ / "three.dcx");
  auto offset = [&](int page) {
    const size_t at = 4 * static_cast<size_t>(page);
    return uint32_t{three[at]} | uint32_t{three[at + 1]} << 8 | uint32_t{three[at + 2]} << 16 |
           uint32_t{three[at + 3]} << 24;
  };
  const uint32_t second = offset(2), third = offset(3);
  const struct {
    const char* what;
    uint32_t size;
    std::vector<std::string> lines;  // after "qorpcx: NAME: "
  } kCases[] = {
      {"inside the second page's header", second + 50,
       {"page 2: the document is truncated within this page: it ends at byte " + std::to_string(second + 50) +
            ", the page runs from byte " + std::to_string(second) + " to byte " + std::to_string(third),
        "page 3: the document is truncated within page 2: it ends at byte " + std::to_string(second + 50) +
            ", before this page's start at byte " + std::to_string(third)}},
      {"before the second page", second - 5,
       {"page 2: the document is truncated within page 1: it ends at byte " + std::to_string(second - 5) +
            ", before this page's start at byte " + std::to_string(second),
        "page 3: the document is truncated within page 1"}},
  };
  for (const auto& c : kCases) {
    const std::string name = "cut-" + std::to_string(c.size) + ".dcx";
    qortest::WriteFileBytes(dir_ / name, qortest::Bytes(three.begin(), three.begin() + c.size));
    site_.Put(name, qortest::ReadFileBytes(dir_ / name));
    for (const std::string& doc : {name, site_.Url("ftp", name)}) {
      RunResult r = Run("info " + doc);
      EXPECT_EQ(1, r.status) << c.what;
      for (const std::string& line : c.lines) {
        EXPECT_NE(std::string::npos, r.err.find("qorpcx: " + doc + ": " + line)) << c.what << "\n" << r.err;
      }
      EXPECT_EQ(std::string::npos, r.err.find("could not be read or set")) << c.what << "\n" << r.err;
    }
  }
}

// The driver keeps 259 characters of a name, a URL combined with its base
// included; a longer one is refused before anything is fetched.
TEST_F(CliUrl, UrlsTooLongForTheDriverAreRefused) {
  const std::string base = site_.Url("http", "");
  const std::string name(260 - base.size(), 'a');
  RunResult r = Run("info " + base + name);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("qorpcx: " + base + name + ": the URL is too long: the driver takes at most 259 characters (-4523)\n",
            r.err);
  r = Run("info --base " + base + " " + name);
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find(": the URL is too long: the driver takes at most 259 characters, the base "
                                          "and the name combined (-4523)\n"))
      << r.err;
  site_.Put(name.substr(1), qortest::ReadFileBytes(dir_ / "one.pcx"));
  EXPECT_EQ(0, Run("info " + base + name.substr(1)).status);
}

// A user name and password get through to the server but never into any
// output: text, JSON, errors, usage errors.
TEST_F(CliUrl, CredentialsAreNeverShown) {
  const std::string url = FtpWithLogin("three.dcx");
  const std::string masked = "ftp://***@127.0.0.1:";
  const std::string base = FtpWithLogin("sub/");
  const struct {
    std::string args;
    int status;
  } kRuns[] = {
      {"info " + url, 0},
      {"info --json " + url, 0},
      {"info --base " + base + " rel.pcx", 0},
      {"info --json --base " + base + " rel.pcx", 0},
      {"export " + url + " --pages 2 -o p.png", 0},
      {"info " + FtpWithLogin("missing.dcx"), 1},
      {"info " + FtpWithLogin("three.dcx", "wrong"), 1},
      {"export --base " + base + " nowhere.pcx -o p%d.png", 1},
      {"export " + url + " --pages 7 -o p%d.png", 1},
      {"add " + url + " b.pgm", 1},
      {"info --base=" + base + "x --frobnicate=" + url, 2},
  };
  for (const auto& run : kRuns) {
    RunResult r = Run(run.args);
    EXPECT_EQ(run.status, r.status) << run.args << ": " << r.err;
    const std::string all = r.out + r.err;
    EXPECT_EQ(std::string::npos, all.find("secret")) << all;
    EXPECT_EQ(std::string::npos, all.find("wrong")) << all;
    EXPECT_EQ(std::string::npos, all.find("alice")) << all;
    // A successful export prints nothing.
    if (!(run.status == 0 && run.args.compare(0, 6, "export") == 0)) {
      EXPECT_NE(std::string::npos, all.find(masked)) << run.args << ": " << all;
    }
  }
  Image page;
  ASSERT_TRUE(qortest::PeerDecode(qortest::Peer::Pillow, dir_ / "p.png", 1, dir_.path(), &page));
  EXPECT_TRUE(SamePixels(b_, page));
}

}  // namespace

namespace {

// Every public sample, hostile and truncated ones included, either exports
// or fails with one line that names it; none crashes or leaves a file.
TEST_F(Cli, EverySampleExportsOrFailsWithOneLine) {
  const fs::path samples(QOR_SAMPLES_DIR);
  ASSERT_SAMPLE(samples / "SOURCES.md");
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

namespace {

// A download into a cache on a full disk says so, and leaves nothing there.
TEST_F(CliUrl, CacheOnAFullDisk) {
  FullFileSystem full(dir_ / "full");
  if (!full.mounted()) GTEST_SKIP() << full.why() << " (the test needs root)";
  inet_test::ScopedEnv cache("QORPCX_INET_CACHE", (dir_ / "full" / "cache").string());
  const std::string url = site_.Url("http", "three.dcx");
  RunResult r = Run("info " + url);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("qorpcx: " + url + ": the URL could not be opened: the cache is full: No space left on device (-4515)\n",
            r.err);
  EXPECT_TRUE(fs::is_empty(dir_ / "full" / "cache"));
}

}  // namespace
