// The local and global heaps: fixed blocks, and moveable global blocks
// reached through handles and lock counts.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/win32.h"

namespace {

// Checks the Win32 local and global allocation calls by filling blocks, reading them back and
// freeing them. A fixed block is used directly through the value the allocation returned, while a
// moveable one gives its address only through GlobalLock and is traced back to its handle by
// GlobalHandle. The tests share no state, and a null result from a free call means success.
TEST(LocalMemory, FixedBlocks) {
  unsigned char* zeroed = static_cast<unsigned char*>(LocalAlloc(LPTR, 1000));
  ASSERT_NE(zeroed, nullptr);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(zeroed[i], 0) << i;
  std::memset(zeroed, 0xAB, 1000);
  EXPECT_EQ(LocalFree(zeroed), nullptr);

  void* plain = LocalAlloc(LMEM_FIXED, 16);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(LocalFree(plain), nullptr);
}

TEST(LocalMemory, ImpossibleSizeFails) {
  SetLastError(0);
  // The request is 64 bytes short of the largest SIZE_T value, more than an address space can
  // supply.
  EXPECT_EQ(LocalAlloc(LMEM_FIXED, static_cast<SIZE_T>(-1) - 64), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
}

TEST(GlobalMemory, MoveableBlockBehindAHandle) {
  HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_SHARE | GMEM_ZEROINIT, 100);
  ASSERT_NE(handle, nullptr);
  unsigned char* data = static_cast<unsigned char*>(GlobalLock(handle));
  ASSERT_NE(data, nullptr);
  EXPECT_NE(static_cast<void*>(data), handle);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(data[i], 0) << i;
  std::memset(data, 0x5A, 100);
  EXPECT_EQ(GlobalHandle(data), handle);

  // A second lock gives the same data; the count decides what unlock says.
  EXPECT_EQ(GlobalLock(handle), data);
  // Two locks are held, so this unlock drops the count from 2 to 1 and returns TRUE for still
  // locked.
  EXPECT_TRUE(GlobalUnlock(handle));
  // The planted 1234 proves that the final unlock itself writes NO_ERROR, which is what tells its
  // FALSE from a failure.
  SetLastError(1234);
  EXPECT_FALSE(GlobalUnlock(handle));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NO_ERROR));
  SetLastError(0);
  // The count is already 0, so FALSE now comes with ERROR_NOT_LOCKED.
  EXPECT_FALSE(GlobalUnlock(handle));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_LOCKED));

  EXPECT_EQ(GlobalFree(handle), nullptr);
}

TEST(GlobalMemory, FixedBlockIsItsOwnHandle) {
  HGLOBAL block = GlobalAlloc(GPTR, 64);
  ASSERT_NE(block, nullptr);
  const unsigned char* data = static_cast<unsigned char*>(block);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(data[i], 0) << i;
  EXPECT_EQ(GlobalLock(block), block);
  EXPECT_EQ(GlobalHandle(block), block);
  EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST(GlobalMemory, ManyMoveableBlocksStayApart) {
  HGLOBAL handles[32];
  for (int i = 0; i < 32; ++i) {
    handles[i] = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(i + 1));
    ASSERT_NE(handles[i], nullptr);
    char* data = static_cast<char*>(GlobalLock(handles[i]));
    ASSERT_NE(data, nullptr);
    // Block i holds i + 1 copies of one letter, so an overlap with a neighbour would show up in
    // the second loop.
    std::memset(data, 'a' + i % 26, static_cast<size_t>(i + 1));
    GlobalUnlock(handles[i]);
  }
  for (int i = 0; i < 32; ++i) {
    const char* data = static_cast<const char*>(GlobalLock(handles[i]));
    ASSERT_NE(data, nullptr);
    for (int j = 0; j <= i; ++j) ASSERT_EQ(data[j], 'a' + i % 26);
    EXPECT_EQ(GlobalHandle(data), handles[i]);
    GlobalUnlock(handles[i]);
    EXPECT_EQ(GlobalFree(handles[i]), nullptr);
  }
}

}  // namespace
