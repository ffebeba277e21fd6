// What qorpcx maps to run a command: the TIFF, PDF and JPEG libraries come
// with the formats module, loaded only by a command that needs one of them;
// a program whose module is missing or of another version says so in one
// line and does everything else.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/pcx_files.h"
#include "tests/support/program_run.h"

namespace {

namespace fs = std::filesystem;
using qortest::RunResult;

const char kUnavailable[] = "the TIFF, PDF and JPEG module libqorpcx-formats.so is missing or of another version";

// The libraries the loader started for a run (LD_DEBUG=libs), one name a
// line: "libtiff.so.6".
std::vector<std::string> Loaded(const std::string& debug) {
  std::vector<std::string> names;
  const std::string mark = "calling init: ";
  for (size_t at = debug.find(mark); at != std::string::npos; at = debug.find(mark, at + 1)) {
    const size_t end = debug.find('\n', at);
    const std::string path = debug.substr(at + mark.size(), end - at - mark.size());
    names.push_back(fs::path(path).filename().string());
  }
  return names;
}

bool LoadsAny(const std::vector<std::string>& names, const std::vector<std::string>& prefixes) {
  for (const std::string& n : names) {
    for (const std::string& p : prefixes) {
      if (n.compare(0, p.size(), p) == 0) return true;
    }
  }
  return false;
}

const std::vector<std::string> kFormatLibraries = {"libtiff.", "libqpdf.", "libjpeg.", "libqorpcx-formats."};

class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    qortest::PcxLayout page;
    page.bits = 1;
    page.width = 64;
    page.height = 64;
    qortest::WriteFileBytes(dir_.path() / "small.pcx", qortest::PcxFile(page));
  }
  RunResult Run(const std::string& program, const std::string& args) {
    return qortest::RunIn(dir_.path(), "LD_DEBUG=libs " + program + " " + args);
  }
  qortest::ScratchDir dir_;
};

// A command's libraries, seen in its loader's report (on standard error,
// before what the program prints itself).
struct Command {
  const char* args;
  bool formats;  // needs the module
};

TEST_F(Startup, OnlyACommandThatNeedsTiffPdfOrJpegLoadsThem) {
  const Command commands[] = {
      {"info small.pcx", false},
      {"info --json small.pcx", false},
      {"export small.pcx -o out.png", false},
      {"export small.pcx -o out.pbm", false},
      {"export small.pcx -o out.dcx", false},
      {"import out.png -o again.pcx", false},
      {"import small.pcx -o copy.dcx", false},
      {"export small.pcx -o out.tiff", true},
      {"export small.pcx -o out.pdf", true},
      {"import out.tiff -o tiff.dcx", true},
      {"verify small.pcx out.tiff", true},
  };
  for (const Command& c : commands) {
    SCOPED_TRACE(c.args);
    const RunResult r = Run(QORPCX_EXE, c.args);
    EXPECT_EQ(r.status, 0) << r.err.substr(r.err.size() > 400 ? r.err.size() - 400 : 0);
    const std::vector<std::string> loaded = Loaded(r.err);
    ASSERT_FALSE(loaded.empty()) << "the loader's report is not seen";
    EXPECT_EQ(LoadsAny(loaded, kFormatLibraries), c.formats);
  }
}

// The program with the host libraries it runs with, copied where its
// module is what the test puts beside it.
class Unavailable : public Startup {
 protected:
  void SetUp() override {
    Startup::SetUp();
    const fs::path bin = fs::path(QORPCX_EXE).parent_path();
    fs::create_directory(dir_.path() / "bin");
    for (const char* name : {"qorpcx", "libqorpcx.so", "libqorpcx.so.1", "libqorwin32.so", "libqortiffn.so",
                             "libqorlocn.so", "libqorramn.so", "libwininet.so"}) {
      fs::copy_file(bin / name, dir_.path() / "bin" / name);
    }
    program_ = (dir_.path() / "bin" / "qorpcx").string();
  }
  std::string program_;
};

// What may lie at the module's name: nothing, not a module at all, and
// modules of other versions (one that refuses the program's table version,
// one of another build, one of an older table that does not look at the
// version it is asked for).
struct Stand {
  const char* name;
  const char* file;  // copied to libqorpcx-formats.so; "" for none
  const char* bytes;
};

TEST_F(Unavailable, AMissingOrStaleModuleIsOneLineAndLeavesTheRest) {
  const Stand stands[] = {
      {"missing", "", nullptr},
      {"not a module", "", "not an ELF file\n"},
      {"refuses our version", QOR_STALE_REFUSES, nullptr},
      {"another build", QOR_STALE_BUILD, nullptr},
      {"an older table", QOR_STALE_OLD, nullptr},
  };
  for (const Stand& s : stands) {
    SCOPED_TRACE(s.name);
    const fs::path module = dir_.path() / "bin" / "libqorpcx-formats.so";
    fs::remove(module);
    if (s.bytes != nullptr) {
      qortest::WriteFileBytes(module, qortest::Bytes(s.bytes, s.bytes + std::strlen(s.bytes)));
    } else if (*s.file != '\0') {
      fs::copy_file(s.file, module);
    }
    fs::remove(dir_.path() / "out.png");
    // What needs no module still works, and maps none of its libraries.
    RunResult r = qortest::RunIn(dir_.path(), program_ + " info small.pcx");
    EXPECT_EQ(r.status, 0) << r.err;
    r = qortest::RunIn(dir_.path(), program_ + " export small.pcx -o out.png");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir_.path() / "out.png"));
    // What needs it fails in one line, naming the file, and writes nothing.
    const struct {
      const char* args;
      std::string err;
    } failing[] = {
        {"export small.pcx -o out.tiff", "qorpcx: out.tiff: " + std::string(kUnavailable) + "\n"},
        {"export small.pcx -o out.pdf", "qorpcx: out.pdf: " + std::string(kUnavailable) + "\n"},
        {"verify small.pcx out.png", "qorpcx: small.pcx: " + std::string(kUnavailable) + "\n"},
        {"export small.pcx -o checked.png --verify", "qorpcx: checked.png: " + std::string(kUnavailable) + "\n"},
        {"import small.tiff -o new.dcx", "qorpcx: small.tiff: " + std::string(kUnavailable) + "\n"},
    };
    qortest::WriteFileBytes(dir_.path() / "small.tiff", {'I', 'I', 42, 0, 8, 0, 0, 0});
    for (const auto& f : failing) {
      SCOPED_TRACE(f.args);
      r = qortest::RunIn(dir_.path(), program_ + " " + f.args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, f.err);
    }
    for (const char* left : {"out.tiff", "out.pdf", "checked.png", "new.dcx"}) {
      EXPECT_FALSE(fs::exists(dir_.path() / left)) << left;
    }
  }
}

}  // namespace
