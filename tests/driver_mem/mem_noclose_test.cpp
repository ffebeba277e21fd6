// A RAM module without a Close slot: the driver's Close fails and the handle
// stays valid. This program runs beside that build of the module.
#include <gtest/gtest.h>

#include "tests/driver_mem/mem_support.h"

namespace {

using memtest::Bytes;
using memtest::DefaultTable;
using memtest::MemName;
using memtest::Widen;

TEST(ModuleWithoutClose, CloseFailsAndTheHandleStays) {
  const IOFns io = DefaultTable();
  const WideString name = Widen(MemName());
  int32_t h = memtest::Create(io, name);
  ASSERT_GT(h, 0);
  ASSERT_TRUE(memtest::LoadedVariant("noclose")) << memtest::LoadedRamModule();
  EXPECT_EQ(0, memtest::Write(io, h, Bytes{1, 2, 3}));
  for (int attempt = 0; attempt < 2; ++attempt) {
    SetLastError(0);
    EXPECT_EQ(-4518, io.Close(h)) << attempt;
    EXPECT_EQ(0, io.Seek(h, 0, IO_SEEK_SET)) << attempt;
    EXPECT_EQ((Bytes{1, 2, 3}), memtest::ReadRest(io, h)) << attempt;
  }
  EXPECT_EQ(0, memtest::Write(io, h, Bytes{4}));
  EXPECT_EQ(4, io.Seek(h, 0, IO_SEEK_END));
  EXPECT_EQ(0, memtest::Delete(io, name));
}

}  // namespace
