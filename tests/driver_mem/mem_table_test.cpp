// "mem:" names through the driver's default I/O table: every operation
// reaches the RAM module, its results come back unchanged where they should
// and as the driver's own codes where they should not, and only the exact
// prefix makes a name a module name.
#include <gtest/gtest.h>

#include "tests/driver_mem/mem_support.h"

namespace {

using memtest::Bytes;
using memtest::DefaultTable;
using memtest::MemName;
using memtest::Widen;

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

TEST(MemTable, EveryOperationReachesTheMemoryFile) {
  const IOFns io = DefaultTable();
  const WideString name = Widen(MemName());
  int32_t h = memtest::Create(io, name);
  ASSERT_GT(h, 0);
  EXPECT_EQ(0, memtest::Write(io, h, Text("hello world")));
  EXPECT_EQ(11, io.Seek(h, 0, IO_SEEK_END));
  EXPECT_EQ(6, io.Seek(h, 6, IO_SEEK_SET));
  uint8_t buffer[16] = {0};
  EXPECT_EQ(5, io.Read(h, buffer, 16));
  EXPECT_EQ("world", std::string(buffer, buffer + 5));
  EXPECT_EQ(0, io.Read(h, buffer, 16));
  // A zero-count write sets the end: the document layer cuts a compacted
  // file that way.
  EXPECT_EQ(5, io.Seek(h, -6, IO_SEEK_CUR));
  EXPECT_EQ(0, io.Write(h, nullptr, 0));
  EXPECT_EQ(5, io.Seek(h, 0, IO_SEEK_END));
  EXPECT_EQ(0, io.Close(h));

  // The module's own answers pass through: a read-only handle refuses to
  // write, a missing file cannot be deleted.
  h = memtest::Open(io, name, IO_READ);
  ASSERT_GT(h, 0);
  EXPECT_EQ(Text("hello"), memtest::ReadRest(io, h));
  EXPECT_EQ(QOR_E_ACCESS, memtest::Write(io, h, Text("x")));
  EXPECT_EQ(0, io.Close(h));
  EXPECT_EQ(0, memtest::Delete(io, name));
  EXPECT_EQ(QOR_E_OPEN, memtest::Open(io, name));
  EXPECT_EQ(QOR_E_DELETE, memtest::Delete(io, name));
}

// The narrow defaults convert the name and reach the same files.
TEST(MemTable, NarrowDefaultsReachTheSameFiles) {
  const IOFns narrow = DefaultTable(true);
  const IOFns wide = DefaultTable();
  ASSERT_EQ(3, narrow.Version);
  const std::string name = MemName();
  int32_t h = narrow.Create(name.c_str(), FORMAT_PCX, 0, nullptr, 0);
  ASSERT_GT(h, 0);
  EXPECT_EQ(0, memtest::Write(narrow, h, Text("narrow")));
  EXPECT_EQ(0, narrow.Close(h));
  EXPECT_EQ(Text("narrow"), memtest::GetFile(wide, Widen(name)));
  h = narrow.Open(name.c_str(), FORMAT_PCX, 0, nullptr, IO_READ);
  ASSERT_GT(h, 0);
  EXPECT_EQ(Text("narrow"), memtest::ReadRest(narrow, h));
  EXPECT_EQ(0, narrow.Close(h));
  EXPECT_EQ(0, narrow.Delete(name.c_str(), 0));
  EXPECT_EQ(QOR_E_OPEN, memtest::Open(wide, Widen(name)));
}

// A failed module Create or Open gives the driver's code, not the module's;
// a name too long for the handle's record never reaches the module.
TEST(MemTable, FailuresBecomeTheDriversCodes) {
  const IOFns io = DefaultTable();
  const WideString name = Widen(MemName());
  ASSERT_EQ(0, memtest::PutFile(io, name, Text("kept")));

  SetLastError(0);
  EXPECT_EQ(QOR_E_CREATE, memtest::Create(io, name, IO_CREATE_NEW));
  // The open failure is not mapped from the thread's last error.
  SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_EQ(QOR_E_OPEN, memtest::Open(io, Widen(MemName(".missing"))));
  EXPECT_EQ(Text("kept"), memtest::GetFile(io, name));

  const WideString tooLong = Widen(MemName(std::string(260, 'x')));
  EXPECT_EQ(QOR_E_RESOURCE, memtest::Create(io, tooLong));
  EXPECT_EQ(QOR_E_RESOURCE, memtest::Open(io, tooLong));
  EXPECT_EQ(QOR_E_DELETE, memtest::Delete(io, tooLong)) << "the refused create made a memory file";
  const WideString longest = Widen(MemName()) + WideString(259 - Widen(MemName()).size(), 'y');
  EXPECT_EQ(0, memtest::PutFile(io, longest, Text("fits")));
  EXPECT_EQ(Text("fits"), memtest::GetFile(io, longest));
  EXPECT_EQ(0, memtest::Delete(io, longest));
  EXPECT_EQ(0, memtest::Delete(io, name));
}

// The module's own table, loaded the way the driver loads it: the store of
// memory files is the same for the process.
const IOFns* RamTable() {
  HMODULE module = LoadLibraryW(QOR_WIDE("qorramn"));
  if (module == nullptr) return nullptr;
  typedef const IOFns* (*GetFn)(void);
  GetFn get = ProcAs<GetFn>(GetProcAddress(module, "RIOGetIOFuncsW"));
  return get ? get() : nullptr;
}

// "MEM:" is no module prefix: the name goes on as a local path, relative to
// the current directory. Where the file system takes the name a local file
// appears; elsewhere the local create fails. The module never sees it.
TEST(MemTable, PrefixInCapitalsIsALocalPath) {
  const IOFns io = DefaultTable();
  const IOFns* ram = RamTable();
  ASSERT_NE(nullptr, ram);
  const WideString lower = Widen(MemName());
  ASSERT_EQ(0, memtest::PutFile(io, lower, Text("in memory")));
  memtest::ScratchCwd cwd;
  const std::string upper = "MEM:" + MemName().substr(4);
  EXPECT_EQ(QOR_E_OPEN, memtest::Open(io, Widen(upper)));
  EXPECT_EQ(QOR_E_OPEN, memtest::Open(io, Widen("mEm:" + MemName().substr(4))));

  int32_t h = memtest::Create(io, Widen(upper));
  if (h > 0) {
    EXPECT_EQ(0, memtest::Write(io, h, Text("on disk")));
    EXPECT_EQ(0, io.Close(h));
    EXPECT_EQ(Text("on disk"), qortest::ReadFileBytes(cwd / upper));
    EXPECT_EQ(0, memtest::Delete(io, Widen(upper)));
    EXPECT_FALSE(memtest::LocalFileExists(cwd / upper));
  } else {
    EXPECT_LT(h, 0);
  }
  EXPECT_EQ(QOR_E_OPEN, ram->Open(Widen(upper).c_str(), FORMAT_PCX, 0, nullptr, IO_READ));
  EXPECT_EQ(Text("in memory"), memtest::GetFile(io, lower));
  EXPECT_EQ(0, memtest::Delete(io, lower));
}

}  // namespace
