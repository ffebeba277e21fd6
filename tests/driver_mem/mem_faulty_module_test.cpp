// RAM modules with one operation broken, each tested by a program of its own
// that runs beside that build of the module (the module registry is
// process-wide). This source is built once per build, with QOR_RAM_VARIANT
// naming it (open0, noread or noclose):
// - open0: Open returns 0, which is no handle: the driver's Open fails with
//   QOR_E_OPEN, for a document as well.
// - noread: no Read slot: reads on its handles fail with QOR_E_NO_FUNCTION, or with the
//   mapped last OS error, while its other operations work.
// - noclose: no Close slot: the driver's Close fails and the handle stays
//   valid.
#include <gtest/gtest.h>

#include <string>

#include "tests/driver_mem/mem_support.h"

namespace {

using memtest::Bytes;

class FaultyModule : public ::testing::Test {
 protected:
  // Whether this program runs beside the build it was made for; asked once
  // the first "mem:" call has loaded the module.
  static ::testing::AssertionResult Beside() {
    if (memtest::LoadedVariant(QOR_RAM_VARIANT)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "loaded: " << memtest::LoadedRamModule();
  }

  const IOFns io_ = memtest::DefaultTable();
  const WideString name_ = memtest::Widen(memtest::MemName());
};

TEST_F(FaultyModule, OpenGivesZero) {
  if (std::string(QOR_RAM_VARIANT) != "open0") GTEST_SKIP() << "for the open0 build";
  ASSERT_EQ(0, memtest::PutFile(io_, name_, memtest::SmallPcx()));
  ASSERT_TRUE(Beside());

  for (uint32_t mode : {IO_READ, IO_READWRITE}) {
    // QOR_E_OPEN as it is, whatever the thread's last error.
    SetLastError(ERROR_ACCESS_DENIED);
    EXPECT_EQ(QOR_E_OPEN, memtest::Open(io_, name_, mode)) << mode;
  }
  qortest::Doc doc;
  EXPECT_EQ(QOR_E_OPEN, memtest::OpenDoc(doc, memtest::MemName(), FORMAT_PCX, IO_READ));
  EXPECT_EQ(QOR_E_OPEN, doc.Error());
  EXPECT_EQ(0, memtest::Delete(io_, name_));
}

TEST_F(FaultyModule, WithoutRead) {
  if (std::string(QOR_RAM_VARIANT) != "noread") GTEST_SKIP() << "for the noread build";
  int32_t h = memtest::Create(io_, name_);
  ASSERT_GT(h, 0);
  ASSERT_TRUE(Beside());
  EXPECT_EQ(0, memtest::Write(io_, h, Bytes(6, 0x2A)));
  EXPECT_EQ(0, io_.Seek(h, 0, IO_SEEK_SET));
  uint8_t buffer[8];
  SetLastError(0);
  EXPECT_EQ(QOR_E_NO_FUNCTION, io_.Read(h, buffer, 4));
  SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_EQ(QOR_E_ACCESS, io_.Read(h, buffer, 4));
  EXPECT_EQ(6, io_.Seek(h, 0, IO_SEEK_END));
  EXPECT_EQ(0, io_.Close(h));

  // A document cannot even read its first bytes.
  ASSERT_EQ(0, memtest::PutFile(io_, name_, memtest::SmallPcx()));
  qortest::Doc doc;
  SetLastError(0);
  EXPECT_GT(0, memtest::OpenDoc(doc, memtest::MemName(), FORMAT_PCX, IO_READ));
  EXPECT_EQ(0, memtest::Delete(io_, name_));
}

TEST_F(FaultyModule, WithoutClose) {
  if (std::string(QOR_RAM_VARIANT) != "noclose") GTEST_SKIP() << "for the noclose build";
  int32_t h = memtest::Create(io_, name_);
  ASSERT_GT(h, 0);
  ASSERT_TRUE(Beside());
  EXPECT_EQ(0, memtest::Write(io_, h, Bytes{1, 2, 3}));
  for (int attempt = 0; attempt < 2; ++attempt) {
    SetLastError(0);
    EXPECT_EQ(QOR_E_NO_FUNCTION, io_.Close(h)) << attempt;
    EXPECT_EQ(0, io_.Seek(h, 0, IO_SEEK_SET)) << attempt;
    EXPECT_EQ((Bytes{1, 2, 3}), memtest::ReadRest(io_, h)) << attempt;
  }
  EXPECT_EQ(0, memtest::Write(io_, h, Bytes{4}));
  EXPECT_EQ(4, io_.Seek(h, 0, IO_SEEK_END));
  EXPECT_EQ(0, memtest::Delete(io_, name_));
}

}  // namespace
