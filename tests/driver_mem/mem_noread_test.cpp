// A RAM module without a Read slot: reads on its handles fail with -4518,
// or with the mapped last OS error, while its other operations work. This
// program runs beside that build of the module.
#include <gtest/gtest.h>

#include "tests/driver_mem/mem_support.h"

namespace {

using memtest::Bytes;
using memtest::DefaultTable;
using memtest::MemName;
using memtest::Widen;

TEST(ModuleWithoutRead, ReadsFailOtherOperationsWork) {
  const IOFns io = DefaultTable();
  const WideString name = Widen(MemName());
  int32_t h = memtest::Create(io, name);
  ASSERT_GT(h, 0);
  ASSERT_TRUE(memtest::LoadedVariant("noread")) << memtest::LoadedRamModule();
  EXPECT_EQ(0, memtest::Write(io, h, Bytes(6, 0x2A)));
  EXPECT_EQ(0, io.Seek(h, 0, IO_SEEK_SET));
  uint8_t buffer[8];
  SetLastError(0);
  EXPECT_EQ(-4518, io.Read(h, buffer, 4));
  SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_EQ(-4513, io.Read(h, buffer, 4));
  EXPECT_EQ(6, io.Seek(h, 0, IO_SEEK_END));
  EXPECT_EQ(0, io.Close(h));

  // A document cannot even read its first bytes.
  ASSERT_EQ(0, memtest::PutFile(io, name, memtest::SmallPcx()));
  qortest::Doc doc;
  SetLastError(0);
  EXPECT_GT(0, memtest::OpenDoc(doc, MemName(), memtest::kPcx, 0));
  EXPECT_EQ(0, memtest::Delete(io, name));
}

}  // namespace
