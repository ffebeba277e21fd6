// A RAM module that exports only RIOGetIOFuncs with a version-3 table gets
// every name narrow, in the ANSI code page, prefix included. This program
// runs beside that build of the module.
#include <gtest/gtest.h>

#include "tests/driver_mem/mem_support.h"

namespace {

using memtest::Bytes;
using memtest::DefaultTable;

typedef const char* (*LastNameFn)(void);

std::string Ansi(const WideString& wide) {
  int bytes = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(bytes > 0 ? bytes : 1), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, &out[0], bytes, nullptr, nullptr);
  out.resize(out.size() - 1);
  return out;
}

TEST(NarrowModule, ReceivesNamesInTheAnsiCodePage) {
  const IOFns io = DefaultTable();
  // "mem:" and a letter outside ASCII, whose narrow form differs from the
  // 16-bit one.
  const WideString name = WideString(QOR_WIDE("mem:caf")) + static_cast<WCHAR>(0xE9) + QOR_WIDE(".pcx");
  const std::string narrow = Ansi(name);
  ASSERT_EQ("mem:caf", narrow.substr(0, 7));

  const Bytes pcx = memtest::SmallPcx();
  ASSERT_EQ(0, memtest::PutFile(io, name, pcx));
  ASSERT_TRUE(memtest::LoadedVariant("narrow")) << memtest::LoadedRamModule();
  HMODULE module = GetModuleHandleA("qorramn");
  ASSERT_EQ(nullptr, GetProcAddress(module, "RIOGetIOFuncsW"));
  LastNameFn lastName = ProcAs<LastNameFn>(GetProcAddress(module, "RamTestLastName"));
  ASSERT_NE(nullptr, lastName);
  EXPECT_EQ(narrow, lastName());

  EXPECT_EQ(pcx, memtest::GetFile(io, name));
  EXPECT_EQ(narrow, lastName());

  // A document named in 16 bits reaches the same narrow name.
  qortest::Doc doc;
  qortest::SetWideName(doc.tags(), name);
  qortest::SetLong(doc.tags(), TAG_FILE_FORMAT, FORMAT_PCX);
  qortest::SetLong(doc.tags(), TAG_OPEN_MODE, 0);
  ASSERT_EQ(0, qortest::T().DocOpen(doc));
  EXPECT_EQ(narrow, lastName());
  EXPECT_EQ(1, doc.PageCount());
  Bytes data;
  ASSERT_EQ(0, qortest::ReadPageData(doc, 1, &data));
  EXPECT_EQ(Bytes(pcx.begin() + 128, pcx.end()), data);
  EXPECT_EQ(0, doc.Close());

  // The narrow defaults hand the module the bytes they were given.
  const IOFns narrowIO = DefaultTable(true);
  int32_t h = narrowIO.Open(narrow.c_str(), FORMAT_PCX, 0, nullptr, IO_READ);
  ASSERT_GT(h, 0);
  EXPECT_EQ(narrow, lastName());
  EXPECT_EQ(0, narrowIO.Close(h));

  EXPECT_EQ(0, memtest::Delete(io, name));
  EXPECT_EQ(narrow, lastName());
}

}  // namespace
