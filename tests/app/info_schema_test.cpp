// The JSON of qorpcx info against its schema (host/app/info.schema.json), on
// real outputs: documents written by the command, damaged ones, files that
// are no document, and public samples written by other programs.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/support/peers.h"
#include "tests/support/program_run.h"
#include "tests/support/scratch.h"

namespace {

using qortest::MakeImage;
using qortest::Pattern;
using qortest::Quoted;
using qortest::RunResult;

class InfoSchema : public ::testing::Test {
 protected:
  RunResult Run(const std::string& args) { return qortest::RunIn(dir_.path(), std::string(QORPCX_EXE) + " " + args); }

  // What the check says of the outputs named; empty when they hold.
  std::string Check(const std::string& outputs) {
    RunResult r =
        qortest::RunIn(dir_.path(), "/usr/bin/python3 -B " + Quoted(QOR_SOURCE_DIR "/tests/app/info_schema_check.py") +
                                        " " + Quoted(QOR_SOURCE_DIR "/host/app/info.schema.json") + " " + outputs);
    return r.status == 0 ? std::string() : "status " + std::to_string(r.status) + ": " + r.out + r.err;
  }

  qortest::ScratchDir dir_;
};

TEST_F(InfoSchema, OutputsOfEveryKindHold) {
  qortest::WritePnm(dir_ / "bw.pgm", MakeImage(Pattern::BlackWhite, 1728, 40, 1));
  qortest::WritePnm(dir_ / "gray.pgm", MakeImage(Pattern::Gray, 30, 20, 2));
  qortest::WritePnm(dir_ / "photo.ppm", MakeImage(Pattern::Photo, 25, 15, 3));
  ASSERT_EQ(0, Run("import bw.pgm --dpi 204x196 -o fax.pcx").status);
  ASSERT_EQ(0, Run("import bw.pgm gray.pgm photo.ppm -o three.dcx").status);
  // Damaged: page 2's header no longer a PCX; cut inside page 2's data.
  qortest::Bytes bytes = qortest::ReadFileBytes(dir_ / "three.dcx");
  qortest::Bytes bad = bytes;
  bad[qortest::GetLE32(bad, 8)] = 0;
  qortest::WriteFileBytes(dir_ / "bad.dcx", bad);
  bytes.resize(qortest::GetLE32(bytes, 8) + 128 + 1);
  qortest::WriteFileBytes(dir_ / "cut.dcx", bytes);
  std::ofstream(dir_ / "notpcx.txt") << "plain text\n";

  const struct {
    const char* name;
    std::string files;
    int status;
  } kRuns[] = {
      {"pcx", "fax.pcx", 0},
      {"dcx", "three.dcx", 0},
      {"damaged", "bad.dcx cut.dcx missing.pcx notpcx.txt", 1},
      {"samples",
       Quoted(qortest::SamplePath("pil_hopper.dcx")) + " " + Quoted(qortest::SamplePath("pil_pil184.pcx")) + " " +
           Quoted(qortest::SamplePath("tm/CGA_BW.PCX")) + " " + Quoted(qortest::SamplePath("tm/GMARBLES.PCX")) + " " +
           Quoted(qortest::SamplePath("ci/1plane8bppUncompressed.pcx")) + " " +
           Quoted(qortest::SamplePath("pil_ossfuzz-4836216264589312.pcx")),
       1},
  };
  std::string outputs;
  for (const auto& run : kRuns) {
    RunResult r = Run("info --json " + run.files);
    EXPECT_EQ(run.status, r.status) << run.name << ": " << r.err;
    const std::string out = std::string(run.name) + ".json";
    std::ofstream(dir_ / out) << r.out;
    outputs += " " + out;
  }
  EXPECT_EQ("", Check(outputs));
}

// The check sees a field the schema does not name, a field missing and a
// value of the wrong type: it is no check that everything passes.
TEST_F(InfoSchema, TheCheckFindsWhatDoesNotHold) {
  ASSERT_EQ(0, Run("import " + Quoted(QOR_SOURCE_DIR "/host/app/samples/letter.png") + " -o one.pcx").status);
  RunResult r = Run("info --json one.pcx");
  ASSERT_EQ(0, r.status) << r.err;
  std::ofstream(dir_ / "good.json") << r.out;
  ASSERT_EQ("", Check("good.json"));
  const struct {
    const char* name;
    const char* from;
    const char* to;
  } kBroken[] = {
      {"added", "\"planes\": ", "\"colours\": 2, \"planes\": "},
      {"missing", "\"schemaVersion\": 1", "\"schema\": 1"},
      {"type", "\"bytesPerLine\": ", "\"bytesPerLine\": \"x\", \"was\": "},
      {"version", "\"schemaVersion\": 1", "\"schemaVersion\": 2"},
  };
  for (const auto& b : kBroken) {
    std::string text = r.out;
    const size_t at = text.find(b.from);
    ASSERT_NE(std::string::npos, at) << b.name << ": " << text;
    text.replace(at, std::string(b.from).size(), b.to);
    std::ofstream(dir_ / "broken.json") << text;
    EXPECT_NE("", Check("broken.json")) << b.name;
  }
}

}  // namespace
