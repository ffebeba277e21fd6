// A RAM module whose Open returns 0, which is no handle: the driver's Open
// fails with -4515, for a document as well. This program runs beside that
// build of the module.
#include <gtest/gtest.h>

#include "tests/driver_mem/mem_support.h"

namespace {

using memtest::Bytes;
using memtest::DefaultTable;
using memtest::MemName;
using memtest::Widen;

TEST(ModuleOpenGivesZero, OpenFails) {
  const IOFns io = DefaultTable();
  const WideString name = Widen(MemName());
  const Bytes pcx = memtest::SmallPcx();
  ASSERT_EQ(0, memtest::PutFile(io, name, pcx));
  ASSERT_TRUE(memtest::LoadedVariant("open0")) << memtest::LoadedRamModule();

  for (uint32_t mode : {IO_READ, IO_READWRITE}) {
    // -4515 as it is, whatever the thread's last error.
    SetLastError(ERROR_ACCESS_DENIED);
    EXPECT_EQ(-4515, memtest::Open(io, name, mode)) << mode;
  }
  qortest::Doc doc;
  EXPECT_EQ(-4515, memtest::OpenDoc(doc, MemName(), memtest::kPcx, 0));
  EXPECT_EQ(-4515, doc.Error());
  EXPECT_EQ(0, memtest::Delete(io, name));
}

}  // namespace
