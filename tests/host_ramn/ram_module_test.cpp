// The RAM I/O module through its table: memory files by name, shared
// handles, the end set by a zero-count write, seeks, deletion while open,
// errors and bounded growth.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "host/qorramn/qorramn.h"
#include "platform/win32.h"
#include "qorpcx/io.h"
#include "qorpcx/tags.h"

namespace {

// Drives the RAM I/O module through the function table it exports. Ram loads the module once for
// the process; thin wrappers fill in the arguments that the tests seldom vary, and Get and
// Contents turn reads into strings. Files live on after their handles close and the module stays
// loaded, so the tests name files after themselves and end by closing and deleting what they made.
// A call succeeds with a positive handle, a position, a byte count or 0, and fails with a RAM_E_
// code.
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kFormatPcx = FORMAT_PCX;

// The module's table, loaded once for the process as the driver loads it.
const IOFns* Ram() {
  // A static initialiser runs once even when several threads call Ram, and it also keeps a
  // failure: after one nullptr no new load is tried. The module is never freed, and must not be
  // while the table's functions are in use.
  static const IOFns* table = []() -> const IOFns* {
    HMODULE module = LoadLibraryW(QOR_WIDE("qorramn"));
    if (!module) return nullptr;
    FARPROC proc = GetProcAddress(module, "RIOGetIOFuncsW");
    if (!proc) return nullptr;
    // GetProcAddress gives one generic function type, so the pointer is cast to the real
    // signature; the step through void (*)() is what keeps GCC's cast-function-type warning quiet.
    auto get = reinterpret_cast<const IOFns* (*)()>(reinterpret_cast<void (*)()>(proc));
    return get();
  }();
  return table;
}

WideString Wide(const std::string& text) {
  WideString out;
  for (unsigned char c : text) out.push_back(static_cast<WCHAR>(c));
  return out;
}

// "mem:" and the running test's name, so that tests never share a file.
WideString MemName(const std::string& tail = "") {
  // GoogleTest knows a current test only while one runs, so this can't be called from a global
  // initialiser. A name looks like mem:RamModule.WriteSeekAndReadBack, with the tail after it.
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return Wide(std::string("mem:") + info->test_suite_name() + "." + info->name() + tail);
}

// Mode 0 gives a handle that can write; Open takes the access from its mode, so its default names
// IO_READWRITE.
int32_t Create(const WideString& name, uint32_t mode = 0) {
  return Ram()->Create(name.c_str(), kFormatPcx, 0, nullptr, mode);
}
int32_t Open(const WideString& name, uint32_t mode = IO_READWRITE) {
  return Ram()->Open(name.c_str(), kFormatPcx, 0, nullptr, mode);
}
int32_t Delete(const WideString& name) { return Ram()->Delete(name.c_str(), 0); }
int32_t Close(int32_t handle) { return Ram()->Close(handle); }
int32_t Seek(int32_t handle, int32_t offset, int32_t origin = IO_SEEK_SET) {
  return Ram()->Seek(handle, offset, origin);
}
// An empty string is not a no-op: a count of 0 sets the end of the file at the current position,
// as Cut does.
int32_t Put(int32_t handle, const std::string& bytes) {
  return Ram()->Write(handle, bytes.data(), static_cast<int32_t>(bytes.size()));
}
int32_t Cut(int32_t handle) { return Ram()->Write(handle, nullptr, 0); }

// Up to count bytes from the current position.
std::string Get(int32_t handle, int32_t count) {
  // The filler shows up in the result if the module reports more bytes than it stored.
  std::string bytes(static_cast<size_t>(count), '\xEE');
  int32_t n = Ram()->Read(handle, &bytes[0], count);
  EXPECT_GE(n, 0);
  bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return bytes;
}

// The whole file as seen through a handle; its position is left at the end.
std::string Contents(int32_t handle) {
  int32_t size = Seek(handle, 0, IO_SEEK_END);
  EXPECT_GE(size, 0);
  EXPECT_EQ(Seek(handle, 0), 0);
  return Get(handle, size);
}

class RamModule : public ::testing::Test {
 protected:
  // A failed ASSERT_ in SetUp keeps the test body from running, so the tests use Ram() without
  // checking it.
  void SetUp() override { ASSERT_NE(Ram(), nullptr) << "qorramn did not load or has no RIOGetIOFuncsW"; }
};

TEST_F(RamModule, TableIsWideAndComplete) {
  const IOFns* t = Ram();
  EXPECT_EQ(t->Version, IO_VERSION_WIDE);
  EXPECT_EQ(t->Reserved0, 0);
  EXPECT_TRUE(t->Create && t->Delete && t->Open && t->Close && t->Write && t->Read && t->Seek);
  for (uint32_t word : t->Reserved) EXPECT_EQ(word, 0u);
}

TEST_F(RamModule, WriteSeekAndReadBack) {
  int32_t h = Create(MemName());
  ASSERT_GT(h, 0);
  EXPECT_EQ(Put(h, "hello "), 0);
  EXPECT_EQ(Put(h, "world"), 0);
  EXPECT_EQ(Seek(h, 0, IO_SEEK_CUR), 11);
  EXPECT_EQ(Seek(h, 0), 0);
  EXPECT_EQ(Get(h, 5), "hello");
  EXPECT_EQ(Seek(h, -3, IO_SEEK_END), 8);
  EXPECT_EQ(Get(h, 10), "rld") << "a read across the end gives what is there";
  EXPECT_EQ(Get(h, 10), "") << "a read at the end gives 0";
  // The reads left the position at 11, so 11 - 6 = 5 is the blank between the words, which the
  // next write replaces.
  EXPECT_EQ(Seek(h, -6, IO_SEEK_CUR), 5);
  EXPECT_EQ(Put(h, "_"), 0) << "overwrite in the middle";
  EXPECT_EQ(Contents(h), "hello_world");
  EXPECT_EQ(Close(h), 0);

  // The file outlives its handles.
  int32_t again = Open(MemName(), IO_READ);
  ASSERT_GT(again, 0);
  EXPECT_EQ(Seek(again, 0, IO_SEEK_CUR), 0) << "a new handle starts at 0";
  EXPECT_EQ(Contents(again), "hello_world");
  EXPECT_EQ(Close(again), 0);
  EXPECT_EQ(Delete(MemName()), 0);
  EXPECT_EQ(Open(MemName()), RAM_E_OPEN);
}

TEST_F(RamModule, NamesAreComparedExactlyWithTheirPrefix) {
  WideString name = MemName("Case");
  int32_t h = Create(name);
  ASSERT_GT(h, 0);
  WideString upper = name;
  upper.replace(0, 4, QOR_WIDE("MEM:"));
  WideString withoutPrefix = name.substr(4);
  // The file exists under its exact name during these calls, so a refusal comes from the
  // comparison: other case, no prefix, a trailing blank, a character short.
  for (const WideString& other : {upper, withoutPrefix, name + QOR_WIDE(" "), name.substr(0, name.size() - 1)}) {
    EXPECT_EQ(Open(other), RAM_E_OPEN);
    EXPECT_EQ(Delete(other), RAM_E_DELETE);
  }

  // Characters beyond ASCII are names like any other.
  WideString accented = MemName() + static_cast<WCHAR>(0x00E9);
  WideString cyrillic = MemName() + static_cast<WCHAR>(0x0436);
  int32_t a = Create(accented);
  ASSERT_GT(a, 0);
  // Only the accented name exists. Narrowing both names to the same replacement character would
  // make them equal and let this open succeed.
  EXPECT_EQ(Open(cyrillic), RAM_E_OPEN);
  EXPECT_EQ(Close(a), 0);
  EXPECT_EQ(Delete(accented), 0);
  EXPECT_EQ(Close(h), 0);
  EXPECT_EQ(Delete(name), 0);
}

TEST_F(RamModule, HandlesOnOneNameShareBytesNotPositions) {
  int32_t writer = Create(MemName());
  ASSERT_GT(writer, 0);
  int32_t reader = Open(MemName(), IO_READ);
  ASSERT_GT(reader, 0);
  EXPECT_NE(reader, writer);

  EXPECT_EQ(Put(writer, "abcdef"), 0);
  EXPECT_EQ(Get(reader, 2), "ab");
  EXPECT_EQ(Put(writer, "gh"), 0);
  EXPECT_EQ(Get(reader, 10), "cdefgh") << "the reader kept its own position and sees the new bytes";
  EXPECT_EQ(Seek(writer, 0, IO_SEEK_CUR), 8);

  EXPECT_EQ(Close(writer), 0);
  EXPECT_EQ(Close(reader), 0);
  EXPECT_EQ(Delete(MemName()), 0);
}

TEST_F(RamModule, CreateReplacesUnlessCreateNew) {
  int32_t first = Create(MemName());
  ASSERT_GT(first, 0);
  ASSERT_EQ(Put(first, "old bytes"), 0);

  EXPECT_EQ(Create(MemName(), IO_CREATE_NEW), RAM_E_CREATE);
  EXPECT_EQ(Contents(first), "old bytes") << "a refused create changes nothing";

  int32_t second = Create(MemName());
  ASSERT_GT(second, 0);
  EXPECT_EQ(Contents(second), "");
  EXPECT_EQ(Contents(first), "") << "the replaced file is the same file, emptied";
  ASSERT_EQ(Put(second, "new"), 0);
  EXPECT_EQ(Contents(first), "new");

  int32_t fresh = Create(MemName("fresh"), IO_CREATE_NEW);
  EXPECT_GT(fresh, 0) << "IO_CREATE_NEW on a free name";

  for (int32_t h : {first, second, fresh}) EXPECT_EQ(Close(h), 0);
  EXPECT_EQ(Delete(MemName()), 0);
  EXPECT_EQ(Delete(MemName("fresh")), 0);
}

TEST_F(RamModule, ZeroCountWriteSetsTheEnd) {
  int32_t h = Create(MemName());
  ASSERT_GT(h, 0);
  int32_t other = Open(MemName());
  ASSERT_GT(other, 0);
  ASSERT_EQ(Put(h, "0123456789"), 0);

  // Cutting: a compacted document shrinks.
  ASSERT_EQ(Seek(h, 4), 4);
  EXPECT_EQ(Cut(h), 0);
  EXPECT_EQ(Seek(h, 0, IO_SEEK_CUR), 4) << "the position stays";
  EXPECT_EQ(Contents(other), "0123") << "every handle sees the shorter file";

  // Extending with zero bytes, with a buffer given or not.
  ASSERT_EQ(Seek(h, 7), 7);
  EXPECT_EQ(Cut(h), 0);
  // The explicit length is needed, since a string built from the literal alone would stop at the
  // first zero. The zeros also show that the cut bytes 4, 5 and 6 don't come back.
  EXPECT_EQ(Contents(other), std::string("0123\0\0\0", 7));
  char unused = 'x';
  ASSERT_EQ(Seek(h, 0), 0);
  EXPECT_EQ(Ram()->Write(h, &unused, 0), 0);
  EXPECT_EQ(Contents(other), "");

  EXPECT_EQ(Close(other), 0);
  EXPECT_EQ(Close(h), 0);
  EXPECT_EQ(Delete(MemName()), 0);
}

TEST_F(RamModule, WritePastTheEndFillsTheGapWithZeros) {
  int32_t h = Create(MemName());
  ASSERT_GT(h, 0);
  ASSERT_EQ(Put(h, "abc"), 0);
  EXPECT_EQ(Seek(h, 5, IO_SEEK_END), 8) << "seeking past the end is allowed";
  EXPECT_EQ(Get(h, 4), "") << "and reads nothing there";
  EXPECT_EQ(Seek(h, 0, IO_SEEK_END), 3) << "a seek alone does not extend";
  // The seek to the end above moved the position to 3, so it has to be set to 8 again. The write
  // at 8 then leaves bytes 3 to 7, five of them, as zeros.
  ASSERT_EQ(Seek(h, 8), 8);
  EXPECT_EQ(Put(h, "xy"), 0);
  EXPECT_EQ(Contents(h), std::string("abc\0\0\0\0\0xy", 10));
  EXPECT_EQ(Close(h), 0);
  EXPECT_EQ(Delete(MemName()), 0);
}

TEST_F(RamModule, FailedSeeksKeepThePosition) {
  struct Case {
    const char* what;
    int32_t offset;
    int32_t origin;
    int32_t result;
  };
  // Worked from position 4 in a file of 10 bytes: 4 - 5 and 10 - 11 both give -1, 4 + kMax is past
  // the range, and 10 + (kMax - 9) is kMax + 1, one too far.
  const Case cases[] = {
      {"before the start from the start", -1, IO_SEEK_SET, RAM_E_SEEK},
      {"before the start from the position", -5, IO_SEEK_CUR, RAM_E_SEEK},
      {"before the start from the end", -11, IO_SEEK_END, RAM_E_SEEK},
      {"beyond 32-bit positions", kMax, IO_SEEK_CUR, RAM_E_SEEK},
      {"beyond 32-bit positions from the end", kMax - 9, IO_SEEK_END, RAM_E_SEEK},
      {"origin 3", 0, 3, RAM_E_PARAMETER},
      {"origin -1", 0, -1, RAM_E_PARAMETER},
  };
  int32_t h = Create(MemName());
  ASSERT_GT(h, 0);
  ASSERT_EQ(Put(h, "0123456789"), 0);
  for (const Case& c : cases) {
    ASSERT_EQ(Seek(h, 4), 4);
    EXPECT_EQ(Seek(h, c.offset, c.origin), c.result) << c.what;
    EXPECT_EQ(Seek(h, 0, IO_SEEK_CUR), 4) << c.what;
  }
  EXPECT_EQ(Seek(h, kMax - 10, IO_SEEK_END), kMax) << "the last position is reachable";
  EXPECT_EQ(Seek(h, -10, IO_SEEK_END), 0);
  EXPECT_EQ(Close(h), 0);
  EXPECT_EQ(Delete(MemName()), 0);
}

TEST_F(RamModule, DeleteWhileOpenKeepsTheBytesForItsHandles) {
  int32_t h = Create(MemName());
  ASSERT_GT(h, 0);
  int32_t other = Open(MemName());
  ASSERT_GT(other, 0);
  ASSERT_EQ(Put(h, "kept"), 0);

  EXPECT_EQ(Delete(MemName()), 0);
  EXPECT_EQ(Open(MemName()), RAM_E_OPEN) << "the name goes at once";
  EXPECT_EQ(Delete(MemName()), RAM_E_DELETE);
  EXPECT_EQ(Contents(other), "kept");
  // The earlier write left h at 4, so this appends even though the name is gone.
  EXPECT_EQ(Put(h, "!"), 0);
  EXPECT_EQ(Contents(other), "kept!") << "the open handles still share the bytes";

  // A new file under the name is separate from the deleted one.
  int32_t fresh = Create(MemName(), IO_CREATE_NEW);
  ASSERT_GT(fresh, 0);
  EXPECT_EQ(Contents(fresh), "");
  EXPECT_EQ(Contents(h), "kept!");

  EXPECT_EQ(Close(h), 0);
  EXPECT_EQ(Contents(other), "kept!") << "until the last handle closes";
  EXPECT_EQ(Close(other), 0);
  EXPECT_EQ(Close(fresh), 0);
  EXPECT_EQ(Delete(MemName()), 0);
}

TEST_F(RamModule, BadHandlesAreRefused) {
  int32_t closed = Create(MemName());
  ASSERT_GT(closed, 0);
  ASSERT_EQ(Close(closed), 0);
  ASSERT_EQ(Delete(MemName()), 0);

  char byte = 0;
  // No file is created between the close and these calls, so the number of the closed handle can't
  // belong to another file. RAM_E_OPEN stands for the result of a failed Open passed on unchecked.
  const int32_t handles[] = {closed, 0, -1, RAM_E_OPEN, kMax};
  for (int32_t handle : handles) {
    SCOPED_TRACE(handle);
    EXPECT_EQ(Close(handle), RAM_E_BAD_HANDLE);
    EXPECT_EQ(Ram()->Read(handle, &byte, 1), RAM_E_BAD_HANDLE);
    EXPECT_EQ(Ram()->Write(handle, &byte, 1), RAM_E_BAD_HANDLE);
    EXPECT_EQ(Ram()->Write(handle, nullptr, 0), RAM_E_BAD_HANDLE);
    EXPECT_EQ(Seek(handle, 0), RAM_E_BAD_HANDLE);
  }
}

TEST_F(RamModule, BadArgumentsChangeNothing) {
  int32_t h = Create(MemName());
  ASSERT_GT(h, 0);
  ASSERT_EQ(Put(h, "abc"), 0);
  ASSERT_EQ(Seek(h, 1), 1);
  char buffer[4] = {};
  EXPECT_EQ(Ram()->Read(h, buffer, -1), RAM_E_PARAMETER);
  EXPECT_EQ(Ram()->Write(h, buffer, -1), RAM_E_PARAMETER);
  EXPECT_EQ(Ram()->Write(h, buffer, std::numeric_limits<int32_t>::min()), RAM_E_PARAMETER);
  // A null buffer is refused here because the count is above 0: Cut passes nullptr with 0, where
  // it is allowed, so pointer and count have to be judged together.
  EXPECT_EQ(Ram()->Read(h, nullptr, 2), RAM_E_PARAMETER);
  EXPECT_EQ(Ram()->Write(h, nullptr, 2), RAM_E_PARAMETER);
  EXPECT_EQ(Ram()->Read(h, buffer, 0), 0);
  EXPECT_EQ(Seek(h, 0, IO_SEEK_CUR), 1);
  EXPECT_EQ(Contents(h), "abc");

  EXPECT_EQ(Ram()->Create(nullptr, kFormatPcx, 0, nullptr, 0), RAM_E_PARAMETER);
  EXPECT_EQ(Ram()->Open(nullptr, kFormatPcx, 0, nullptr, IO_READ), RAM_E_PARAMETER);
  EXPECT_EQ(Ram()->Delete(nullptr, 0), RAM_E_PARAMETER);
  EXPECT_EQ(Open(MemName("missing")), RAM_E_OPEN);
  EXPECT_EQ(Delete(MemName("missing")), RAM_E_DELETE);

  EXPECT_EQ(Close(h), 0);
  EXPECT_EQ(Delete(MemName()), 0);
}

TEST_F(RamModule, AccessBitsDecideWhetherAHandleWrites) {
  int32_t h = Create(MemName());
  ASSERT_GT(h, 0);
  ASSERT_EQ(Put(h, "data"), 0);

  int32_t readOnly = Open(MemName(), IO_READ | IO_SHARE_DENY_WRITE);
  ASSERT_GT(readOnly, 0);
  EXPECT_EQ(Get(readOnly, 4), "data");
  EXPECT_EQ(Put(readOnly, "x"), RAM_E_ACCESS);
  EXPECT_EQ(Cut(readOnly), RAM_E_ACCESS) << "cutting is writing";
  EXPECT_EQ(Contents(h), "data");

  const uint32_t writeModes[] = {IO_WRITE, IO_READWRITE, 3, IO_READWRITE | IO_SHARE_EXCLUSIVE};
  for (uint32_t mode : writeModes) {
    int32_t w = Open(MemName(), mode);
    ASSERT_GT(w, 0) << mode;
    // Each new handle starts at 0, so the four writes all land on the first byte and the file ends
    // up as Data, no longer than before.
    EXPECT_EQ(Put(w, "D"), 0) << mode;
    EXPECT_EQ(Close(w), 0);
  }
  EXPECT_EQ(Contents(h), "Data");

  int32_t created = Create(MemName("readonly"), IO_ATTR_READONLY);
  ASSERT_GT(created, 0);
  EXPECT_EQ(Put(created, "x"), RAM_E_ACCESS);
  int32_t writer = Open(MemName("readonly"), IO_READWRITE);
  ASSERT_GT(writer, 0);
  EXPECT_EQ(Put(writer, "x"), 0) << "the attribute belongs to the handle, not the file";

  for (int32_t handle : {h, readOnly, created, writer}) EXPECT_EQ(Close(handle), 0);
  EXPECT_EQ(Delete(MemName()), 0);
  EXPECT_EQ(Delete(MemName("readonly")), 0);
}

TEST_F(RamModule, GrowthBeyond32BitPositionsIsRefused) {
  int32_t h = Create(MemName());
  ASSERT_GT(h, 0);
  ASSERT_EQ(Put(h, "abc"), 0);
  char bytes[8] = {};
  ASSERT_EQ(Seek(h, kMax - 3), kMax - 3);
  // kMax - 3 + 8 is kMax + 5, past the last position, so nothing may be written, not even the 3
  // bytes that would fit.
  EXPECT_EQ(Ram()->Write(h, bytes, 8), RAM_E_NO_MEMORY);
  EXPECT_EQ(Seek(h, 0, IO_SEEK_CUR), kMax - 3) << "the failed write keeps the position";
  ASSERT_EQ(Seek(h, kMax - 3, IO_SEEK_END), kMax);
  EXPECT_EQ(Ram()->Write(h, bytes, 1), RAM_E_NO_MEMORY);
  ASSERT_EQ(Seek(h, 1), 1);
  // The array has 8 bytes but the count claims kMax, so the sum 1 + kMax has to be refused before
  // any copying; otherwise the module would read far past the array.
  EXPECT_EQ(Ram()->Write(h, bytes, kMax), RAM_E_NO_MEMORY) << "checked before the buffer is touched";
  EXPECT_EQ(Contents(h), "abc") << "the failed writes changed nothing";
  EXPECT_EQ(Close(h), 0);
  EXPECT_EQ(Delete(MemName()), 0);
}

TEST_F(RamModule, ThreadsShareTheRegistry) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  constexpr int32_t kBlock = 64;
  int32_t shared = Create(MemName("shared"));
  ASSERT_GT(shared, 0);

  // One counter per thread, sized before the threads start, so no two threads touch the same
  // element and the storage doesn't move. The threads only count; the checks run after the join.
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    WideString own = MemName("own") + static_cast<WCHAR>('a' + t);
    WideString sharedName = MemName("shared");
    threads.emplace_back([t, own, sharedName, &failures] {
      const IOFns* io = Ram();
      std::string block(kBlock, static_cast<char>('A' + t));
      for (int round = 0; round < kRounds; ++round) {
        // Creating and deleting the own file in each round makes the set of names change while
        // other threads look up the shared one.
        int32_t h = io->Create(own.c_str(), kFormatPcx, 0, nullptr, 0);
        int32_t s = io->Open(sharedName.c_str(), kFormatPcx, 0, nullptr, IO_READWRITE);
        char back[kBlock];
        // The chain stops at the first failure, so back is compared only after a full block was
        // read. Thread t writes the shared file at t * 64, thread 3 for example at bytes 192 to
        // 255, so the slices never overlap.
        bool ok = h > 0 && s > 0 && io->Write(h, block.data(), kBlock) == 0 && io->Seek(h, 0, IO_SEEK_SET) == 0 &&
                  io->Read(h, back, kBlock) == kBlock && std::string(back, kBlock) == block &&
                  io->Seek(s, t * kBlock, IO_SEEK_SET) == t * kBlock && io->Write(s, block.data(), kBlock) == 0;
        if (!ok) ++failures[t];
        if (h > 0) io->Close(h);
        if (s > 0) io->Close(s);
        io->Delete(own.c_str(), 0);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;

  std::string expected;
  for (int t = 0; t < kThreads; ++t) expected += std::string(kBlock, static_cast<char>('A' + t));
  // Blocks written in any order end up as 64 A's, then 64 B's, up to H: 512 bytes. A block written
  // early leaves zeros before it, which the other threads fill.
  EXPECT_EQ(Contents(shared), expected);
  EXPECT_EQ(Close(shared), 0);
  EXPECT_EQ(Delete(MemName("shared")), 0);
}

}  // namespace
