// qorpcx batch as a user runs it: trees and manifests to every output kind,
// each output the same bytes as "qorpcx export" writes for its input; the
// log's lines; resume after changed, missing and torn records; broken,
// hostile, crashing, slow and greedy files among good ones; shards.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/core/batch_log.h"
#include "tests/support/pcx_files.h"
#include "tests/support/peers.h"
#include "tests/support/program_run.h"

namespace {

namespace fs = std::filesystem;
using qortest::Bytes;
using qortest::PcxFile;
using qortest::PcxLayout;
using qortest::Quoted;
using qortest::RunResult;

PcxLayout Fax(int16_t width, int16_t height) {
  PcxLayout s;
  s.bits = 1;
  s.width = width;
  s.height = height;
  s.hDpi = 204;
  s.vDpi = 196;
  return s;
}

PcxLayout Gray(int16_t width, int16_t height) {
  PcxLayout s;
  s.width = width;
  s.height = height;
  return s;
}

// The log's records in order; each line is also checked to be JSON by
// Python's reader.
std::vector<BatchRecord> ReadLog(const fs::path& log) {
  EXPECT_TRUE(qortest::Python("import json, sys; [json.loads(l) for l in open(sys.argv[1], 'rb')]", Quoted(log)))
      << "not JSON lines: " << qortest::Slurp(log);
  std::vector<BatchRecord> records;
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    BatchRecord r;
    EXPECT_TRUE(ParseBatchRecord(line, &r)) << line;
    records.push_back(r);
  }
  return records;
}

std::map<std::string, BatchRecord> ByInput(const std::vector<BatchRecord>& records) {
  std::map<std::string, BatchRecord> m;
  for (const BatchRecord& r : records) m[r.input] = r;
  return m;
}

class Batch : public ::testing::Test {
 protected:
  void SetUp() override {
    // Pages of at least 3 pt a side, as a PDF/A page must be.
    Put("in/a.dcx", qortest::DcxFile({PcxFile(Fax(40, 12)), PcxFile(Gray(40, 16))}));
    Put("in/sub/b.pcx", PcxFile(Gray(20, 16)));
    Put("in/sub/deep/c.dcx", qortest::DcxFile({PcxFile(Fax(17, 12))}));
    fs::create_directories(dir_.path() / "single");
  }
  void Put(const std::string& name, const Bytes& bytes) {
    fs::create_directories((dir_.path() / name).parent_path());
    qortest::WriteFileBytes(dir_.path() / name, bytes);
  }
  // A PDF/A holds the time it was written: batch and the single export
  // are given one.
  RunResult Run(const std::string& args, const std::string& env = "") {
    return qortest::RunIn(dir_.path(), "SOURCE_DATE_EPOCH=1767225600 " + env + " " + QORPCX_EXE + " " + args);
  }
  // What "qorpcx export" writes for `input` to `out` with `options`.
  Bytes Export(const std::string& input, const std::string& out, const std::string& options = "") {
    const RunResult r = Run("export " + options + " " + input + " -o single/" + out);
    EXPECT_EQ(r.status, 0) << r.err;
    return qortest::ReadFileBytes(dir_.path() / "single" / out);
  }
  std::string Sha256Of(const std::vector<std::string>& files) {
    std::string cat = "cat";
    for (const std::string& f : files) cat += " " + Quoted(f);
    const RunResult r = qortest::RunIn(dir_.path(), cat + " | /usr/bin/sha256sum");
    return r.out.substr(0, 64);
  }
  fs::path Path(const std::string& name) { return dir_.path() / name; }
  qortest::ScratchDir dir_;
};

// Every kind from a walked tree: the tree mirrored, each output the bytes a
// single export writes, and the log's fields right.
TEST_F(Batch, EveryKindMirrorsTheTreeAsExportWritesEachFile) {
  struct Case {
    const char* kind;
    const char* ext;
    const char* exportOptions;
  } cases[] = {{"pdf", ".pdf", ""}, {"pdf/a", ".pdf", "--pdfa"}, {"tiff", ".tif", ""}, {"dcx", ".dcx", ""}};
  // Links below the root are not followed; a root that is a link is.
  fs::create_symlink("a.dcx", Path("in/link.dcx"));
  fs::create_directory_symlink("sub", Path("in/linked"));
  fs::create_directory_symlink("in", Path("root"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string out = std::string("out-") + (c.kind[3] == '/' ? "pdfa" : c.kind);
    const RunResult r = Run(std::string("batch in --to ") + c.kind + " -o " + out + " --log " + out + ".log --jobs 2");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("3 files: 3 ok, 0 failed, 0 skipped, 0 done before"), std::string::npos) << r.err;
    const auto log = ByInput(ReadLog(Path(out + ".log")));
    ASSERT_EQ(log.size(), 3u);
    const std::map<std::string, int> pages = {{"in/a.dcx", 2}, {"in/sub/b.pcx", 1}, {"in/sub/deep/c.dcx", 1}};
    for (const auto& [input, count] : pages) {
      const std::string rel = fs::path(input).lexically_relative("in").replace_extension(c.ext).string();
      const std::string output = out + "/" + rel;
      ASSERT_TRUE(log.count(input)) << input;
      const BatchRecord& rec = log.at(input);
      EXPECT_EQ(rec.status, "ok");
      EXPECT_EQ(rec.output, output);
      EXPECT_EQ(rec.to, c.kind);
      EXPECT_EQ(rec.error, "");
      EXPECT_EQ(rec.pages, count);
      const Bytes written = qortest::ReadFileBytes(Path(output));
      EXPECT_EQ(rec.bytes, int64_t(written.size()));
      EXPECT_EQ(rec.sha256, Sha256Of({output}));
      if (std::string(c.kind) == "dcx" && input == "in/sub/b.pcx") continue;  // a PCX is copied into a DCX below
      EXPECT_TRUE(written == Export(input, fs::path(rel).filename().string(), c.exportOptions)) << output;
    }
    // Nothing else in the tree: no temporary left.
    size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(Path(out))) files += e.is_regular_file();
    EXPECT_EQ(files, 3u);
  }
  const RunResult r = Run("batch root --to dcx -o from-link --jobs 2");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("3 files: 3 ok"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(Path("from-link/sub/deep/c.dcx")));
}

// PNG: a page per file, named by page number, for a document of several.
TEST_F(Batch, PngPagesAFilePerPage) {
  RunResult r = Run("batch in --to png -o png --log png.log --jobs 2");
  ASSERT_EQ(r.status, 0) << r.err;
  auto log = ByInput(ReadLog(Path("png.log")));
  EXPECT_EQ(log["in/a.dcx"].output, "png/a.png");
  EXPECT_EQ(log["in/a.dcx"].files, (std::vector<std::string>{"png/a-1.png", "png/a-2.png"}));
  EXPECT_EQ(log["in/a.dcx"].sha256, Sha256Of({"png/a-1.png", "png/a-2.png"}));
  Export("in/a.dcx", "a-%d.png");
  for (const char* page : {"a-1.png", "a-2.png"}) {
    EXPECT_TRUE(qortest::ReadFileBytes(Path(std::string("png/") + page)) ==
                qortest::ReadFileBytes(Path(std::string("single/") + page)))
        << page;
  }
  EXPECT_TRUE(qortest::ReadFileBytes(Path("png/sub/b.png")) == Export("in/sub/b.pcx", "b.png"));
}

// Every file of `dir` and below, by its path there; hidden ones too.
std::set<std::string> FilesIn(const fs::path& dir) {
  std::set<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) files.insert(e.path().lexically_relative(dir).string());
  }
  return files;
}

// TIFF and PNG images, a multi-page fax among them, to every kind: each
// output is what "qorpcx import" and then "qorpcx export" of that DCX
// write, except that a PDF names the image as its source; a broken TIFF is
// an error with import's words; a rerun finds the images done.
TEST_F(Batch, ImagesGoToEveryKindAsImportThenExportWriteThem) {
  fs::remove_all(Path("in"));
  fs::create_directories(Path("in/faxes"));
  ASSERT_TRUE(
      qortest::Shell("/usr/bin/convert -units PixelsPerInch -density 204x196 -size 64x40 pattern:checkerboard "
                     "-size 48x30 pattern:gray50 -size 80x24 xc:black -monochrome -compress Group4 " +
                     Quoted(Path("in/faxes/fax.tif"))));
  ASSERT_TRUE(qortest::Shell("/usr/bin/convert -size 30x20 gradient:red-blue " + Quoted(Path("in/img.png"))));
  Bytes broken = qortest::ReadFileBytes(Path("in/faxes/fax.tif"));
  broken.resize(40);
  Put("in/faxes/broken.tif", broken);
  const RunResult refused = Run("import in/faxes/broken.tif -o single/broken.dcx");
  ASSERT_EQ(refused.status, 1);
  ASSERT_EQ(refused.err.compare(0, 8, "qorpcx: "), 0) << refused.err;
  const std::string brokenWords = refused.err.substr(8, refused.err.find('\n') - 8);
  struct Image {
    const char* input;
    const char* stem;
    int pages;
  } images[] = {{"in/faxes/fax.tif", "faxes/fax", 3}, {"in/img.png", "img", 1}};
  // Each image imported, and that DCX once more under the image's file
  // name and time: export reads a document by its bytes, and names it as
  // a PDF's source as the batch must name the image.
  fs::create_directories(Path("named"));
  for (const Image& image : images) {
    const std::string name = fs::path(image.input).filename().string();
    const std::string dcx = "single/" + fs::path(image.stem).filename().string() + ".dcx";
    ASSERT_EQ(Run("import " + std::string(image.input) + " -o " + dcx).status, 0);
    fs::copy_file(Path(dcx), Path("named/" + name));
    fs::last_write_time(Path("named/" + name), fs::last_write_time(Path(image.input)));
  }
  struct Case {
    const char* kind;
    const char* ext;
    const char* exportOptions;
  } cases[] = {
      {"pdf", ".pdf", ""}, {"pdf/a", ".pdf", "--pdfa"}, {"tiff", ".tif", ""}, {"png", ".png", ""}, {"dcx", ".dcx", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string kind = c.kind[3] == '/' ? "pdfa" : c.kind;
    const std::string out = "out-" + kind;
    RunResult r = Run(std::string("batch in --to ") + c.kind + " -o " + out + " --log " + out + ".log --jobs 2");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("3 files: 2 ok, 1 failed, 0 skipped, 0 done before"), std::string::npos) << r.err;
    auto log = ByInput(ReadLog(Path(out + ".log")));
    EXPECT_EQ(log["in/faxes/broken.tif"].status, "error");
    EXPECT_EQ(log["in/faxes/broken.tif"].error, brokenWords);
    std::set<std::string> expected;
    for (const Image& image : images) {
      SCOPED_TRACE(image.input);
      const BatchRecord& rec = log[image.input];
      EXPECT_EQ(rec.status, "ok") << rec.error;
      EXPECT_EQ(rec.pages, image.pages);
      const std::string name = fs::path(image.stem).filename().string();
      const std::string dcx = "single/" + name + ".dcx";
      std::vector<std::string> outputs, singles;
      if (std::string(c.kind) == "png" && image.pages > 1) {
        ASSERT_EQ(Run("export " + dcx + " -o single/" + kind + "-" + name + "-%d.png").status, 0);
        for (int n = 1; n <= image.pages; ++n) {
          outputs.push_back(out + "/" + image.stem + "-" + std::to_string(n) + ".png");
          singles.push_back("single/" + kind + "-" + name + "-" + std::to_string(n) + ".png");
        }
        EXPECT_EQ(rec.files, std::vector<std::string>(outputs));
      } else if (std::string(c.kind) == "dcx") {
        outputs.push_back(out + "/" + image.stem + ".dcx");
        singles.push_back(dcx);
      } else {
        const std::string single = "single/" + kind + "-" + name + c.ext;
        const std::string from =
            c.ext == std::string(".pdf") ? "named/" + fs::path(image.input).filename().string() : dcx;
        ASSERT_EQ(Run("export " + std::string(c.exportOptions) + " " + from + " -o " + single).status, 0);
        outputs.push_back(out + "/" + image.stem + c.ext);
        singles.push_back(single);
      }
      EXPECT_EQ(rec.sha256, Sha256Of(outputs));
      for (size_t i = 0; i < outputs.size(); ++i) {
        expected.insert(fs::path(outputs[i]).lexically_relative(out).string());
        const Bytes written = qortest::ReadFileBytes(Path(outputs[i]));
        EXPECT_TRUE(written == qortest::ReadFileBytes(Path(singles[i])))
            << outputs[i] << " differs from " << singles[i];
        if (std::string(c.kind) == "pdf/a") {
          const std::string source = "<dc:source>" + fs::path(image.input).filename().string() + ", modified ";
          EXPECT_NE(std::string(written.begin(), written.end()).find(source), std::string::npos) << outputs[i];
        }
      }
    }
    // Nothing else: neither the broken file's output nor a temporary.
    EXPECT_EQ(FilesIn(Path(out)), expected);
    // Done before on a rerun, as documents are; the broken one is tried
    // again.
    r = Run(std::string("batch in --to ") + c.kind + " -o " + out + " --log " + out + ".log --jobs 2");
    EXPECT_NE(r.err.find("3 files: 0 ok, 1 failed, 0 skipped, 2 done before"), std::string::npos) << r.err;
  }
  // A TIFF written since is converted again.
  fs::last_write_time(Path("in/faxes/fax.tif"), fs::last_write_time(Path("in/faxes/fax.tif")) - std::chrono::hours(1));
  RunResult r = Run("batch in --to pdf/a -o out-pdfa --log out-pdfa.log --jobs 2");
  EXPECT_NE(r.err.find("3 files: 1 ok, 1 failed, 0 skipped, 1 done before"), std::string::npos) << r.err;

  // Images that earlier versions logged as skipped are not done: a rerun
  // with such a log converts them.
  std::ofstream old(Path("old.log"));
  for (const Image& image : images) {
    BatchRecord rec;
    rec.input = image.input;
    rec.output = "old/" + std::string(image.stem) + ".pdf";
    rec.to = "pdf";
    rec.status = "skipped";
    rec.error = "a TIFF image is converted only to a DCX (--to dcx)";
    old << FormatBatchRecord(rec);
  }
  old.close();
  r = Run("batch in --to pdf -o old --log old.log --jobs 2");
  EXPECT_NE(r.err.find("3 files: 2 ok, 1 failed, 0 skipped, 0 done before"), std::string::npos) << r.err;
  EXPECT_EQ(FilesIn(Path("old")), (std::set<std::string>{"faxes/fax.pdf", "img.pdf"}));
}

// A worker killed while it exports an image's pages, or crashing there,
// leaves no temporary DCX behind; the other files are done, and a rerun
// converts the image.
TEST_F(Batch, AWorkerKilledInTheMiddleOfAnImageLeavesNothing) {
  ASSERT_TRUE(qortest::Shell(
      "/usr/bin/convert -units PixelsPerInch -density 204x196 -size 64x40 pattern:checkerboard "
      "-size 48x30 pattern:gray50 -monochrome -compress Group4 " +
      Quoted(Path("in/slow.tif")) + " && cp " + Quoted(Path("in/slow.tif")) + " " + Quoted(Path("in/sub/crash.tif"))));
  RunResult r = Run("batch in --to pdf/a -o out --log log --jobs 2 --timeout 2",
                    "QORPCX_TEST_BATCH_FAULTS=sleep-export=slow.tif,crash-export=crash.tif");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("5 files: 3 ok, 2 failed"), std::string::npos) << r.err;
  auto log = ByInput(ReadLog(Path("log")));
  EXPECT_EQ(log["in/slow.tif"].error, "in/slow.tif: took longer than --timeout 2 s; its worker was stopped");
  EXPECT_EQ(log["in/sub/crash.tif"].error, "in/sub/crash.tif: its worker died of signal 6 (Aborted)");
  EXPECT_EQ(FilesIn(Path("out")), (std::set<std::string>{"a.pdf", "sub/b.pdf", "sub/deep/c.pdf"}));
  r = Run("batch in --to pdf/a -o out --log log --jobs 2");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("5 files: 2 ok, 0 failed, 0 skipped, 3 done before"), std::string::npos) << r.err;
  EXPECT_EQ(FilesIn(Path("out")),
            (std::set<std::string>{"a.pdf", "sub/b.pdf", "sub/deep/c.pdf", "slow.pdf", "sub/crash.pdf"}));
}

// A manifest: plain paths and objects with an output, pages and a kind of
// their own; a path out of the tree and two inputs on one output are
// errors of their files; an unreadable line stops the batch before it
// starts.
TEST_F(Batch, Manifest) {
  std::ofstream(Path("list")) << "in/sub/b.pcx\n"
                              << "\n"
                              << R"({"input": "in/a.dcx", "output": "x/first.tif", "to": "tiff", "pages": "2"})"
                              << "\n"
                              << R"({"input": "in/sub/deep/c.dcx", "output": "in/sub/b.pdf"})"
                              << "\n"
                              << "../in/a.dcx\n";
  // The plan: the lines the log gets, the outputs and the errors, and
  // nothing converted.
  RunResult r = Run("batch --plan --manifest list --to pdf -o out");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(Path("out")));
  std::ofstream(Path("plan")) << r.out;
  auto plan = ByInput(ReadLog(Path("plan")));
  r = Run("batch --manifest list --to pdf -o out --log log --jobs 2");
  EXPECT_EQ(r.status, 1) << r.err;
  auto log = ByInput(ReadLog(Path("log")));
  ASSERT_EQ(plan.size(), log.size());
  for (const auto& [input, rec] : log) {
    const bool refused = input == "in/sub/deep/c.dcx" || input == "../in/a.dcx";
    EXPECT_EQ(plan[input].output, rec.output);
    EXPECT_EQ(plan[input].status, refused ? "error" : "todo") << input;
    EXPECT_EQ(plan[input].error, refused ? rec.error : "") << input;
  }
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log["in/sub/b.pcx"].output, "out/in/sub/b.pdf");
  EXPECT_EQ(log["in/sub/b.pcx"].status, "ok");
  EXPECT_TRUE(qortest::ReadFileBytes(Path("out/in/sub/b.pdf")) == Export("in/sub/b.pcx", "b.pdf"));
  EXPECT_EQ(log["in/a.dcx"].output, "out/x/first.tif");
  EXPECT_EQ(log["in/a.dcx"].to, "tiff");
  EXPECT_EQ(log["in/a.dcx"].pageList, "2");
  EXPECT_EQ(log["in/a.dcx"].pages, 1);
  EXPECT_TRUE(qortest::ReadFileBytes(Path("out/x/first.tif")) == Export("--pages 2 in/a.dcx", "first.tif"));
  EXPECT_EQ(log["in/sub/deep/c.dcx"].status, "error");
  EXPECT_EQ(log["in/sub/deep/c.dcx"].error,
            "in/sub/deep/c.dcx: its output out/in/sub/b.pdf is the output of in/sub/b.pcx");
  EXPECT_EQ(log["../in/a.dcx"].status, "error");
  EXPECT_EQ(log["../in/a.dcx"].error,
            "../in/a.dcx: its path climbs out of its tree with \"..\", and its output would too");
  EXPECT_NE(r.err.find("qorpcx: ../in/a.dcx: its path climbs out"), std::string::npos) << r.err;

  // A tree converted into itself: an output on another input is refused,
  // and that input left as it was.
  const Bytes a = qortest::ReadFileBytes(Path("in/a.dcx"));
  Put("in/a.pcx", PcxFile(Gray(20, 16)));
  r = Run("batch in --to dcx -o in --log self.log");
  EXPECT_EQ(r.status, 1);
  log = ByInput(ReadLog(Path("self.log")));
  EXPECT_EQ(log["in/a.pcx"].error, "in/a.pcx: its output in/a.dcx would replace the input in/a.dcx");
  EXPECT_TRUE(qortest::ReadFileBytes(Path("in/a.dcx")) == a);

  struct Bad {
    const char* line;
    const char* error;
  } bad[] = {
      {R"({"input": "in/a.dcx", "colour": "red"})", "unknown field \"colour\" (input, output, to, pages)"},
      {R"({"input": "in/a.dcx", "to": "gif"})", "unknown kind \"gif\" (pdf, pdf/a, tiff, png, dcx)"},
      {R"({"output": "a.pdf"})", "no \"input\" path"},
      {R"({"input": "in/a.dcx", "pages": 2})", "\"pages\" must be a string"},
      {R"({"input": "in/a.dcx")", "not a JSON object of strings"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.line);
    std::ofstream(Path("bad")) << "in/sub/b.pcx\n" << b.line << "\n";
    r = Run("batch --manifest bad --to pdf -o bad-out --log bad.log");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("qorpcx: bad: line 2: ") + b.error + "\n");
    EXPECT_FALSE(fs::exists(Path("bad-out")));
    EXPECT_FALSE(fs::exists(Path("bad.log")));
  }
}

// Names are bytes: one that is not UTF-8 and one beyond U+FFFF, the
// latter given in a manifest as JSON writes it (a pair of surrogates), go
// into the log as JSON that Python reads, and come back out of it the same,
// so that a rerun finds them done.
TEST_F(Batch, NamesThatAreNotUtf8GoThroughTheLog) {
  const std::string latin = "in/caf\xe9.pcx", emoji = "in/\xf0\x9f\x98\x80.pcx";
  Put(latin, PcxFile(Gray(20, 16)));
  Put(emoji, PcxFile(Gray(21, 16)));
  std::ofstream(Path("list")) << latin << "\n"
                              << R"({"input": "in/\ud83d\ude00.pcx"})"
                              << "\n";
  RunResult r = Run("batch --manifest list --to pdf -o out --log log");
  ASSERT_EQ(r.status, 0) << r.err;
  auto log = ByInput(ReadLog(Path("log")));
  EXPECT_EQ(log[latin].output, "out/in/caf\xe9.pdf");
  EXPECT_EQ(log[emoji].output, "out/in/\xf0\x9f\x98\x80.pdf");
  EXPECT_NE(qortest::Slurp(Path("log")).find(R"("input":"in/caf\udce9.pcx")"), std::string::npos);
  EXPECT_TRUE(fs::exists(Path("out/in/caf\xe9.pdf")) && fs::exists(Path("out/in/\xf0\x9f\x98\x80.pdf")));
  r = Run("batch --manifest list --to pdf -o out --log log");
  EXPECT_NE(r.err.find("2 files: 0 ok, 0 failed, 0 skipped, 2 done before"), std::string::npos) << r.err;
}

// A rerun skips what its log shows done while the output keeps its digest
// and the input its size and time, does again an output that changed or
// went, the file of an input written since, and a file whose line a kill
// tore; no file gets a second line by being skipped.
TEST_F(Batch, ResumeTrustsOnlyOutputsThatKeepTheirDigest) {
  ASSERT_EQ(Run("batch in --to pdf -o out --log log --jobs 2").status, 0);
  const std::string first = qortest::Slurp(Path("log"));
  const Bytes a = qortest::ReadFileBytes(Path("out/a.pdf"));

  RunResult r = Run("batch in --to pdf -o out --log log --jobs 2");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("3 files: 0 ok, 0 failed, 0 skipped, 3 done before"), std::string::npos) << r.err;
  EXPECT_EQ(qortest::Slurp(Path("log")), first);

  // An input written again since: its output is made anew, though the old
  // one still has its digest.
  const Bytes b = qortest::ReadFileBytes(Path("out/sub/b.pdf"));
  fs::last_write_time(Path("in/sub/b.pcx"), fs::last_write_time(Path("in/sub/b.pcx")) - std::chrono::hours(1));
  r = Run("batch in --to pdf -o out --log log --jobs 2");
  EXPECT_NE(r.err.find("3 files: 1 ok, 0 failed, 0 skipped, 2 done before"), std::string::npos) << r.err;
  EXPECT_EQ(ByInput(ReadLog(Path("log")))["in/sub/b.pcx"].status, "ok");
  EXPECT_EQ(ReadLog(Path("log")).size(), 4u);

  // One output changed by a byte, one removed, one line torn by a kill.
  Bytes changed = a;
  changed.back() ^= 1;
  qortest::WriteFileBytes(Path("out/a.pdf"), changed);
  fs::remove(Path("out/sub/b.pdf"));
  std::ofstream(Path("log"), std::ios::app) << R"({"input":"in/sub/deep/c.dcx","output":"out/sub/deep/c.pdf","to")";
  std::ofstream(Path("out/sub/deep/c.pdf"), std::ios::app) << "tail";
  r = Run("batch in --to pdf -o out --log log --jobs 2");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("3 files: 3 ok, 0 failed, 0 skipped, 0 done before"), std::string::npos) << r.err;
  EXPECT_TRUE(qortest::ReadFileBytes(Path("out/a.pdf")) == a);
  EXPECT_TRUE(fs::exists(Path("out/sub/b.pdf")));
  // The torn line is gone; the three redone follow the first four.
  const std::vector<BatchRecord> records = ReadLog(Path("log"));
  ASSERT_EQ(records.size(), 7u);
  EXPECT_EQ(qortest::Slurp(Path("log")).substr(0, first.size()), first);
  std::set<std::string> redone;
  for (size_t i = 4; i < 7; ++i) {
    EXPECT_EQ(records[i].status, "ok");
    redone.insert(records[i].input);
  }
  EXPECT_EQ(redone.size(), 3u);
}

// Broken and hostile files among good ones, and files that crash, hang or
// eat the memory of their worker: each is an error line with its words,
// every good file is converted, and the exit status says some failed.
TEST_F(Batch, BadFilesCannotTakeTheBatchDown) {
  Put("in/bad/garbage.pcx", Bytes{'n', 'o', 't', ' ', 'a', ' ', 'p', 'c', 'x'});
  Put("in/bad/empty.dcx", Bytes{});
  Bytes truncated = qortest::DcxFile({PcxFile(Fax(40, 9)), PcxFile(Gray(64, 64))});
  truncated.resize(truncated.size() - 2000);
  Put("in/bad/truncated.dcx", truncated);
  // A header that claims 30000 x 30000 pixels of 24 bits, and 16 bytes.
  PcxLayout huge = Gray(30000, 30000);
  huge.planes = 3;
  Put("in/bad/huge.pcx", PcxFile(huge, Bytes(16, 0x01)));
  for (const char* name : {"crash.dcx", "sleep.dcx", "grab.dcx"}) {
    Put(std::string("in/bad/") + name, qortest::DcxFile({PcxFile(Fax(40, 9))}));
  }
  const RunResult r = Run("batch in --to pdf -o out --log log --jobs 3 --timeout 2 --max-memory 256M",
                          "QORPCX_TEST_BATCH_FAULTS=crash=crash.dcx,sleep=sleep.dcx,grab=grab.dcx");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("10 files: 3 ok, 7 failed, 0 skipped, 0 done before"), std::string::npos) << r.err;
  auto log = ByInput(ReadLog(Path("log")));
  const std::map<std::string, std::string> errors = {
      {"in/bad/garbage.pcx", "in/bad/garbage.pcx: not a valid PCX or DCX document (-4453)"},
      {"in/bad/empty.dcx", "in/bad/empty.dcx: the file ends before the data it announces (-4415)"},
      {"in/bad/crash.dcx", "in/bad/crash.dcx: its worker died of signal 6 (Aborted)"},
      {"in/bad/sleep.dcx", "in/bad/sleep.dcx: took longer than --timeout 2 s; its worker was stopped"},
      {"in/bad/grab.dcx", "in/bad/grab.dcx: ran out of memory (--max-memory)"},
      {"in/bad/truncated.dcx", "in/bad/truncated.dcx: page 2: the coded data ends before the last line (row 33 of 64)"},
      {"in/bad/huge.pcx", "in/bad/huge.pcx: page 1: the coded data ends before the last line (row 1 of 30000)"},
  };
  for (const auto& [input, error] : errors) {
    EXPECT_EQ(log[input].status, "error") << input;
    EXPECT_EQ(log[input].error, error);
    EXPECT_NE(r.err.find("qorpcx: " + error + "\n"), std::string::npos) << r.err;
  }
  for (const char* input : {"in/a.dcx", "in/sub/b.pcx", "in/sub/deep/c.dcx"}) EXPECT_EQ(log[input].status, "ok");
  // Nothing of the failed files in the output tree.
  std::set<std::string> written;
  for (const auto& e : fs::recursive_directory_iterator(Path("out"))) {
    if (e.is_regular_file()) written.insert(e.path().lexically_relative(Path("out")).string());
  }
  EXPECT_EQ(written, (std::set<std::string>{"a.pdf", "sub/b.pdf", "sub/deep/c.pdf"}));
}

// Shards of a manifest: every file in exactly one of them, whatever the
// order of the lines, and their logs put together are the unsharded run's.
TEST_F(Batch, ShardsSplitTheFilesWithNoOverlap) {
  std::string list, reversed;
  for (int i = 0; i < 24; ++i) {
    const std::string name = "in/many/f" + std::to_string(i) + ".pcx";
    Put(name, PcxFile(Gray(int16_t(3 + i), 2)));
    list += name + "\n";
    reversed = name + "\n" + reversed;
  }
  std::ofstream(Path("list")) << list;
  std::ofstream(Path("reversed")) << reversed;
  ASSERT_EQ(Run("batch --manifest list --to tiff -o all --log all.log --jobs 2").status, 0);
  std::map<std::string, std::string> whole;
  for (const BatchRecord& rec : ReadLog(Path("all.log"))) whole[rec.input] = rec.sha256;
  ASSERT_EQ(whole.size(), 24u);
  std::map<std::string, std::string> joined;
  std::vector<size_t> sizes;
  for (int i = 1; i <= 3; ++i) {
    // Another machine's manifest lists the files in another order.
    const std::string shard = std::to_string(i) + "/3";
    const RunResult r = Run("batch --manifest " + std::string(i == 2 ? "reversed" : "list") + " --to tiff -o all" +
                            " --log s" + std::to_string(i) + ".log --shard " + shard + " --jobs 2");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<BatchRecord> records = ReadLog(Path("s" + std::to_string(i) + ".log"));
    sizes.push_back(records.size());
    for (const BatchRecord& rec : records) EXPECT_TRUE(joined.emplace(rec.input, rec.sha256).second) << rec.input;
  }
  EXPECT_EQ(joined, whole);
  for (size_t n : sizes) EXPECT_GT(n, 0u);
}

TEST_F(Batch, CommandLineErrors) {
  struct Case {
    const char* args;
    const char* error;
  } cases[] = {
      {"batch in -o out", "no output kind given (--to KIND)"},
      {"batch in --to pdf", "no output directory given (-o DIR)"},
      {"batch --to pdf -o out", "no inputs given (INPUT... or --manifest FILE)"},
      {"batch in --to gif -o out", "--to takes pdf, pdf/a, tiff, png or dcx, not \"gif\""},
      {"batch in --to pdf -o out --jobs 0", "--jobs takes 1 to 1024, not \"0\""},
      {"batch in --to pdf -o out --timeout 1.5", "--timeout takes seconds, 1 to 604800, not \"1.5\""},
      {"batch in --to pdf -o out --max-memory 12Q",
       "--max-memory takes bytes, or a number with K, M or G, not \"12Q\""},
      {"batch in --to pdf -o out --shard 4/3", "--shard takes I/N, a share I from 1 to N, not \"4/3\""},
      {"batch in --to pdf -o out --shard 0/3", "--shard takes I/N, a share I from 1 to N, not \"0/3\""},
      {"batch in --to pdf -o out --fast", "unknown option --fast"},
  };
  for (const Case& c : cases) {
    const RunResult r = Run(c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_EQ(r.err, std::string("qorpcx batch: ") + c.error + "\n(qorpcx batch --help tells more)\n") << c.args;
  }
  EXPECT_FALSE(fs::exists(Path("out")));
}

}  // namespace
