// An open that may create (DOC_CREATE) never replaces a file that is there:
// a file in use, locked or failing is reported and left as it was, whether
// the default local backend or a host's own I/O table says why.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qorpcx/qorpcx.h"
#include "tests/support/driver_host.h"
#include "tests/support/fake_io.h"
#include "tests/support/pcx_files.h"

namespace {

using qortest::Bytes;
using qortest::DcxFile;
using qortest::Doc;
using qortest::FakeIO;
using qortest::PcxFile;
using qortest::PcxLayout;
using qortest::ScratchDir;
using qortest::T;

std::vector<Bytes> ThreePages() {
  std::vector<Bytes> pages;
  for (uint8_t bits : {1, 4, 8}) {
    PcxLayout layout;
    layout.bits = bits;
    pages.push_back(PcxFile(layout));
  }
  return pages;
}

struct HeldCase {
  const char* name;
  uint32_t holder;  // the mode of the open that holds the file
  uint32_t opener;  // the mode of the second instance's open
};

class HeldFile : public ::testing::TestWithParam<HeldCase> {};

// Another instance holds a 3-page DCX; the second open, which may create,
// is told the file is in use, and the file and the holder's document stay
// whole.
TEST_P(HeldFile, IsReportedInUseAndLeftWhole) {
  const HeldCase c = GetParam();
  ScratchDir dir;
  const Bytes original = DcxFile(ThreePages());
  qortest::WriteFileBytes(dir / "held.dcx", original);
  Doc holder;
  ASSERT_EQ(0, holder.Open(dir / "held.dcx", FORMAT_DCX, c.holder));
  ASSERT_EQ(3, holder.PageCount());

  Doc second;
  EXPECT_EQ(QOR_E_LOCK, second.Open(dir / "held.dcx", FORMAT_DCX, c.opener));
  EXPECT_EQ(QOR_E_LOCK, second.Error());
  EXPECT_EQ(0, second.Close());

  for (int32_t number = 1; number <= 3; ++number) {
    Bytes data;
    EXPECT_EQ(0, qortest::ReadPageData(holder, number, &data)) << number;
    EXPECT_FALSE(data.empty()) << number;
  }
  EXPECT_EQ(0, holder.Close());
  // Read once the holder is gone: on Windows its share mode keeps others out.
  EXPECT_EQ(original, qortest::ReadFileBytes(dir / "held.dcx"));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, HeldFile,
    ::testing::Values(HeldCase{"reader_then_exclusive_writer", IO_READ, DOC_CREATE | IO_READWRITE | IO_SHARE_EXCLUSIVE},
                      HeldCase{"exclusive_reader_then_writer", IO_READ | IO_SHARE_EXCLUSIVE, DOC_CREATE | IO_READWRITE},
                      HeldCase{"writer_denying_read_then_reader", IO_READWRITE | IO_SHARE_DENY_READ,
                               DOC_CREATE | IO_READ}),
    [](const ::testing::TestParamInfo<HeldCase>& info) { return std::string(info.param.name); });

// A host's table may answer an open with any code. Where that code can mean
// "no such file" the driver creates, but only as a new file; the create
// then fails on the file that is there and the open's code is reported.
// Any other code is reported without a create.
struct HostOpenCase {
  const char* name;
  int32_t openFailure;
  int32_t result;
  std::vector<uint32_t> createModes;
};

class HostOpenFailure : public ::testing::TestWithParam<HostOpenCase> {};

TEST_P(HostOpenFailure, LeavesTheExistingFileAlone) {
  const HostOpenCase c = GetParam();
  FakeIO& fake = FakeIO::Get();
  fake.Reset(IO_VERSION_WIDE);
  const Bytes original = DcxFile(ThreePages());
  fake.files["d.dcx"].data = original;
  fake.FailCall(1, c.openFailure);
  Doc doc;
  T().SetIOFns(doc, &fake.table);
  qortest::SetName(doc.tags(), "d.dcx");
  qortest::SetLong(doc.tags(), TAG_FILE_FORMAT, FORMAT_DCX);
  qortest::SetLong(doc.tags(), TAG_OPEN_MODE, DOC_CREATE | IO_READWRITE | IO_SHARE_EXCLUSIVE);
  EXPECT_EQ(c.result, T().DocOpen(doc));
  EXPECT_EQ(c.result, doc.Error());
  EXPECT_EQ(0, doc.Close());
  EXPECT_EQ(c.createModes, fake.createModes);
  ASSERT_EQ(1u, fake.files.count("d.dcx"));
  EXPECT_EQ(original, fake.files["d.dcx"].data);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, HostOpenFailure,
    ::testing::Values(HostOpenCase{"cannot_open", QOR_E_OPEN, QOR_E_OPEN, {IO_CREATE_NEW}},
                      HostOpenCase{"not_found", QOR_E_NOT_FOUND, QOR_E_NOT_FOUND, {IO_CREATE_NEW}},
                      HostOpenCase{"tag_missing", QOR_E_TAG_MISSING, QOR_E_TAG_MISSING, {IO_CREATE_NEW}},
                      HostOpenCase{"locked", QOR_E_LOCK, QOR_E_LOCK, {}},
                      HostOpenCase{"access_denied", QOR_E_ACCESS, QOR_E_ACCESS, {}},
                      HostOpenCase{"read_failed", QOR_E_READ, QOR_E_READ, {}}),
    [](const ::testing::TestParamInfo<HostOpenCase>& info) { return std::string(info.param.name); });

// Which create the driver asks for: a new file after an open that found
// none, a replacement only for DOC_SKIP_OPEN; a create that fails for
// another reason than the file being there is reported with its own code.
struct CreateCase {
  const char* name;
  bool exists;
  uint32_t mode;
  int32_t createFailure;  // 0: the create goes through
  int32_t result;
  uint32_t createMode;
};

class CreateModes : public ::testing::TestWithParam<CreateCase> {};

TEST_P(CreateModes, NewUnlessAReplacementIsAsked) {
  const CreateCase c = GetParam();
  FakeIO& fake = FakeIO::Get();
  fake.Reset(IO_VERSION_NARROW);
  if (c.exists) fake.files["n.dcx"].data = DcxFile(ThreePages());
  // Call 1 is the open, except that DOC_SKIP_OPEN makes the create call 1.
  if (c.createFailure != 0) fake.FailCall(c.mode & DOC_SKIP_OPEN ? 1 : 2, c.createFailure);
  Doc doc;
  T().SetIOFns(doc, &fake.table);
  qortest::SetName(doc.tags(), "n.dcx");
  qortest::SetLong(doc.tags(), TAG_FILE_FORMAT, FORMAT_DCX);
  qortest::SetLong(doc.tags(), TAG_OPEN_MODE, c.mode);
  EXPECT_EQ(c.result, T().DocOpen(doc));
  EXPECT_EQ(std::vector<uint32_t>{c.createMode}, fake.createModes);
  if (c.result == 0) {
    EXPECT_EQ(0, doc.PageCount());
    EXPECT_EQ(4100u, fake.files["n.dcx"].data.size());
  } else {
    EXPECT_EQ(c.result, doc.Error());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CreateModes,
    ::testing::Values(
        CreateCase{"missing_made_new", false, DOC_CREATE | IO_READWRITE, 0, 0, IO_CREATE_NEW},
        CreateCase{"skip_open_replaces", true, DOC_CREATE | DOC_SKIP_OPEN | IO_READWRITE, 0, 0, 0},
        CreateCase{"create_refused", false, DOC_CREATE | IO_READWRITE, QOR_E_ACCESS, QOR_E_ACCESS, IO_CREATE_NEW},
        CreateCase{"replacement_refused", true, DOC_CREATE | DOC_SKIP_OPEN | IO_READWRITE, QOR_E_LOCK, QOR_E_LOCK, 0}),
    [](const ::testing::TestParamInfo<CreateCase>& info) { return std::string(info.param.name); });

// A missing local file is still made, as a new file, and removed again when
// it is left without pages.
TEST(LocalCreate, MissingFileIsMadeNew) {
  ScratchDir dir;
  Doc doc;
  ASSERT_EQ(0, doc.Open(dir / "new.dcx", FORMAT_DCX, DOC_CREATE | IO_READWRITE | IO_SHARE_EXCLUSIVE));
  EXPECT_EQ(4100u, std::filesystem::file_size(dir / "new.dcx"));
  EXPECT_EQ(0, doc.Close());
  EXPECT_FALSE(std::filesystem::exists(dir / "new.dcx"));
}

}  // namespace

namespace {

// An instance serves one document: once closed, or after an open that
// failed on a file it had opened, a second open on it is refused and touches
// no file, whatever the file is.
TEST(SecondOpen, IsRefusedAndLeavesTheFile) {
  ScratchDir dir;
  const Bytes pcx = PcxFile(PcxLayout{});
  const Bytes dcx = DcxFile(ThreePages());
  qortest::WriteFileBytes(dir / "one.pcx", pcx);
  qortest::WriteFileBytes(dir / "three.dcx", dcx);
  qortest::WriteFileBytes(dir / "bad.pcx", Bytes(200, 0x55));
  for (const char* first : {"one.pcx", "three.dcx", "bad.pcx"}) {
    for (const char* second : {"one.pcx", "three.dcx"}) {
      SCOPED_TRACE(std::string(first) + " then " + second);
      Doc doc;
      if (doc.Open(dir / first, FORMAT_PCX, IO_READWRITE) == 0) {
        EXPECT_EQ(0, doc.Close());
      }
      EXPECT_EQ(QOR_E_OPEN, doc.Open(dir / second, FORMAT_PCX, DOC_CREATE | IO_READWRITE));
      EXPECT_EQ(QOR_E_OPEN, doc.Error());
    }
  }
  EXPECT_EQ(pcx, qortest::ReadFileBytes(dir / "one.pcx"));
  EXPECT_EQ(dcx, qortest::ReadFileBytes(dir / "three.dcx"));
}

}  // namespace
