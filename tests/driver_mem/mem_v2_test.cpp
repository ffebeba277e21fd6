// A RAM module whose table is of version 2 is let go at once, and "mem:"
// names are local paths for the rest of the process. This program runs
// beside that build of the module.
#include <gtest/gtest.h>

#include "tests/driver_mem/mem_support.h"

namespace {

using memtest::Bytes;
using memtest::DefaultTable;
using memtest::Widen;

TEST(OldModuleTable, IsUnloadedAndMemNamesStayLocal) {
  ASSERT_TRUE(qortest::Driver().ok());
  const IOFns io = DefaultTable();
  memtest::ScratchCwd cwd;
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(QOR_E_OPEN, memtest::Open(io, Widen("mem:none"))) << attempt;
    EXPECT_EQ("", memtest::LoadedRamModule()) << attempt;
  }

  // Where the file system takes the name, a local file of that name is
  // created, opened as a document, and deleted; elsewhere the local create
  // fails.
  const Bytes pcx = memtest::SmallPcx();
  int32_t h = memtest::Create(io, Widen("mem:local.pcx"));
  if (h > 0) {
    EXPECT_EQ(0, memtest::Write(io, h, pcx));
    EXPECT_EQ(0, io.Close(h));
    EXPECT_EQ(pcx, qortest::ReadFileBytes(cwd / "mem:local.pcx"));
    qortest::Doc doc;
    ASSERT_EQ(0, memtest::OpenDoc(doc, "mem:local.pcx", FORMAT_PCX, IO_READ));
    EXPECT_EQ(1, doc.PageCount());
    EXPECT_EQ(0, doc.Close());
    EXPECT_EQ(0, memtest::Delete(io, Widen("mem:local.pcx")));
    EXPECT_FALSE(memtest::LocalFileExists(cwd / "mem:local.pcx"));
  } else {
    EXPECT_LT(h, 0);
    EXPECT_NE(0, memtest::Delete(io, Widen("mem:local.pcx")));
  }
  EXPECT_EQ("", memtest::LoadedRamModule());

  // The module the loader finds by that name is indeed the old one.
  HMODULE module = LoadLibraryW(QOR_WIDE("qorramn"));
  ASSERT_NE(nullptr, module);
  EXPECT_TRUE(memtest::LoadedVariant("v2")) << memtest::LoadedRamModule();
  typedef const IOFns* (*GetFn)(void);
  GetFn get = ProcAs<GetFn>(GetProcAddress(module, "RIOGetIOFuncsW"));
  ASSERT_NE(nullptr, get);
  EXPECT_EQ(2, get()->Version);
  FreeLibrary(module);
}

}  // namespace
