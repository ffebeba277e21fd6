// The default I/O functions on local files, called through the table a
// fresh instance hands out, as a host doing its own I/O would.
#include <gtest/gtest.h>

#include <filesystem>

#include "qorpcx/qorpcx.h"
#include "tests/support/driver_host.h"

namespace {

using qortest::Bytes;
using qortest::ScratchDir;
using qortest::T;
using qortest::Wide;

class LocalFile : public ::testing::Test {
 protected:
  // The instance is destroyed when this method returns, so the tests call these functions with no
  // instance alive. The functions must not depend on the one that handed them out.
  void SetUp() override {
    qortest::Doc doc;
    T().GetIOFnsW(doc, &io);
    T().GetIOFns(doc, &narrow);
  }

  int32_t Open(const std::filesystem::path& path, uint32_t mode) {
    WideString name = Wide(path);
    return io.Open(name.c_str(), FORMAT_PCX, 0, nullptr, mode);
  }
  int32_t Create(const std::filesystem::path& path, uint32_t mode) {
    WideString name = Wide(path);
    return io.Create(name.c_str(), FORMAT_PCX, 0, nullptr, mode);
  }
  std::string Read(int32_t h, int32_t count) {
    std::string out(static_cast<size_t>(count), '\0');
    int32_t n = io.Read(h, &out[0], count);
    if (n < 0) return "error " + std::to_string(n);
    out.resize(static_cast<size_t>(n));
    return out;
  }
  void MakeReadOnly(const std::filesystem::path& path) {
    std::filesystem::permissions(path,
                                 std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                     std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove);
  }
  // Whether the OS really refuses to write a read-only file. Wine run as
  // root maps the attribute to Unix permissions, which root ignores.
  static bool ReadOnlyIsEnforced(const std::filesystem::path& path) {
    WideString name = Wide(path);
    HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return true;
    CloseHandle(h);
    return false;
  }

  ScratchDir dir;
  IOFns io{};
  IOFns narrow{};
};

TEST_F(LocalFile, CreateWriteSeekRead) {
  int32_t h = Create(dir / "a.bin", 0);
  ASSERT_GT(h, 0);
  EXPECT_EQ(0, io.Write(h, "hello world", 11));
  // A seek by 0 from the current place reports the position, here 11 after the 11 bytes written.
  EXPECT_EQ(11, io.Seek(h, 0, IO_SEEK_CUR));
  EXPECT_EQ(6, io.Seek(h, 6, IO_SEEK_SET));
  EXPECT_EQ("world", Read(h, 100));  // a read across the end returns what is there
  EXPECT_EQ("", Read(h, 10));        // at the end: 0
  EXPECT_EQ(11, io.Seek(h, 0, IO_SEEK_END));
  // Three back from the end at 11 is 8, which leaves "rld" to read.
  EXPECT_EQ(8, io.Seek(h, -3, IO_SEEK_END));
  EXPECT_EQ("rld", Read(h, 3));
  EXPECT_EQ(0, io.Close(h));
  EXPECT_EQ(11u, std::filesystem::file_size(dir / "a.bin"));
}

TEST_F(LocalFile, MissingFileDoesNotOpen) {
  EXPECT_EQ(QOR_E_OPEN, Open(dir / "missing.pcx", IO_READ));
  EXPECT_EQ(QOR_E_OPEN, Open(dir / "missing.pcx", IO_READWRITE));
  WideString name = Wide(dir / "missing.pcx");
  EXPECT_EQ(QOR_E_NOT_FOUND, io.Delete(name.c_str(), 0));
}

TEST_F(LocalFile, CreateNewOverAnExistingFileFails) {
  qortest::WriteFileBytes(dir / "there.pcx", {1, 2, 3});
  EXPECT_EQ(QOR_E_CREATE, Create(dir / "there.pcx", IO_CREATE_NEW));
  EXPECT_EQ(3u, std::filesystem::file_size(dir / "there.pcx"));
  // Without the bit an existing file is replaced.
  int32_t h = Create(dir / "there.pcx", 0);
  ASSERT_GT(h, 0);
  io.Close(h);
  EXPECT_EQ(0u, std::filesystem::file_size(dir / "there.pcx"));
}

TEST_F(LocalFile, ReadOnlyCreateGivesAHandleThatCannotWrite) {
  int32_t h = Create(dir / "ro.pcx", IO_ATTR_READONLY | IO_ATTR_HIDDEN | IO_ATTR_SYSTEM);
  ASSERT_GT(h, 0);
  EXPECT_EQ(QOR_E_ACCESS, io.Write(h, "x", 1));
  EXPECT_EQ(0, io.Close(h));
  if (!ReadOnlyIsEnforced(dir / "ro.pcx")) GTEST_SKIP() << "this OS lets the test write read-only files";
  // The attribute stays with the file: a later writer is refused too.
  h = Open(dir / "ro.pcx", IO_WRITE);
  ASSERT_GT(h, 0);
  EXPECT_EQ(QOR_E_WRITE, io.Write(h, "x", 1));
  io.Close(h);
}

// A read-write open of a read-only file reads; its first write reopens for
// reading only and fails, the next is refused by the OS.
TEST_F(LocalFile, ReadOnlyFileOpenedForReadWrite) {
  qortest::WriteFileBytes(dir / "locked.pcx", {'a', 'b', 'c', 'd'});
  MakeReadOnly(dir / "locked.pcx");
  if (!ReadOnlyIsEnforced(dir / "locked.pcx")) GTEST_SKIP() << "this OS lets the test write read-only files";
  int32_t h = Open(dir / "locked.pcx", IO_READWRITE);
  ASSERT_GT(h, 0);
  EXPECT_EQ("ab", Read(h, 2));
  EXPECT_EQ(QOR_E_WRITE, io.Write(h, "zz", 2));
  EXPECT_EQ(2, io.Seek(h, 0, IO_SEEK_CUR));
  EXPECT_EQ(QOR_E_ACCESS, io.Write(h, "zz", 2));
  EXPECT_EQ("cd", Read(h, 2));
  EXPECT_EQ(0, io.Close(h));
  EXPECT_EQ((Bytes{'a', 'b', 'c', 'd'}), qortest::ReadFileBytes(dir / "locked.pcx"));
}

TEST_F(LocalFile, FirstWriteReopensForWritingAtTheSamePosition) {
  qortest::WriteFileBytes(dir / "rw.pcx", {'a', 'b', 'c', 'd'});
  // With the exclusive bit, a second open made while the first was still held would be shut out by
  // it, so the reopen on the first write has to cope with its own lock.
  int32_t h = Open(dir / "rw.pcx", IO_READWRITE | IO_SHARE_EXCLUSIVE);
  ASSERT_GT(h, 0);
  EXPECT_EQ("a", Read(h, 1));
  // The read left the position at 1, so the two bytes replace "b" and "c" and the position moves
  // to 3. The next read asks for 5 bytes and gets the one that is left, "d".
  EXPECT_EQ(0, io.Write(h, "XY", 2));
  EXPECT_EQ("d", Read(h, 5));
  EXPECT_EQ(0, io.Close(h));
  EXPECT_EQ((Bytes{'a', 'X', 'Y', 'd'}), qortest::ReadFileBytes(dir / "rw.pcx"));
}

// A file held without sharing is reported as in use (QOR_E_LOCK), never as one
// that is not there (QOR_E_OPEN), in both directions.
TEST_F(LocalFile, ExclusiveOpenKeepsOthersOut) {
  qortest::WriteFileBytes(dir / "x.pcx", {1});
  int32_t h = Open(dir / "x.pcx", IO_READ | IO_SHARE_EXCLUSIVE);
  ASSERT_GT(h, 0);
  EXPECT_EQ(QOR_E_LOCK, Open(dir / "x.pcx", IO_READ));
  io.Close(h);
  h = Open(dir / "x.pcx", IO_READ);
  ASSERT_GT(h, 0);
  EXPECT_EQ(QOR_E_LOCK, Open(dir / "x.pcx", IO_READWRITE | IO_SHARE_EXCLUSIVE));
  EXPECT_EQ(QOR_E_LOCK, Open(dir / "x.pcx", IO_READ | IO_SHARE_DENY_READ));
  io.Close(h);
  h = Open(dir / "x.pcx", IO_READ | IO_SHARE_DENY_NONE);
  ASSERT_GT(h, 0);
  int32_t second = Open(dir / "x.pcx", IO_READ);
  EXPECT_GT(second, 0);
  EXPECT_NE(h, second);
  io.Close(second);
  io.Close(h);
}

TEST_F(LocalFile, ZeroCountWriteSetsTheEnd) {
  int32_t h = Create(dir / "cut.pcx", 0);
  ASSERT_GT(h, 0);
  ASSERT_EQ(0, io.Write(h, "0123456789", 10));
  EXPECT_EQ(4, io.Seek(h, 4, IO_SEEK_SET));
  // A count of 0 is not a no-op: the file ends at the current position, here cut from 10 bytes to
  // 4. The seek before it picks the new length, and the buffer may be null.
  EXPECT_EQ(0, io.Write(h, nullptr, 0));
  EXPECT_EQ(4, io.Seek(h, 0, IO_SEEK_END));
  io.Close(h);
  EXPECT_EQ(4u, std::filesystem::file_size(dir / "cut.pcx"));
}

TEST_F(LocalFile, BadArgumentsAreRefused) {
  int32_t h = Create(dir / "s.pcx", 0);
  ASSERT_GT(h, 0);
  EXPECT_EQ(QOR_E_SEEK, io.Seek(h, -1, IO_SEEK_SET));
  EXPECT_EQ(0, io.Seek(h, 0, IO_SEEK_CUR));
  char buffer[4];
  EXPECT_EQ(QOR_E_LIMIT, io.Read(h, buffer, -1));
  EXPECT_EQ(QOR_E_LIMIT, io.Write(h, buffer, -1));
  io.Close(h);
  EXPECT_EQ(0, io.Close(0));
}

TEST_F(LocalFile, FilePrefixInAnyCaseIsStripped) {
  qortest::WriteFileBytes(dir / "p.pcx", {'o', 'k'});
  const std::string path = qortest::Narrow(dir / "p.pcx");
  for (const char* prefix : {"file://", "FILE://", "File://"}) {
    WideString name = Wide(std::string(prefix) + path);
    int32_t h = io.Open(name.c_str(), FORMAT_PCX, 0, nullptr, IO_READ);
    ASSERT_GT(h, 0) << prefix;
    EXPECT_EQ("ok", Read(h, 2));
    io.Close(h);
  }
  // Exactly seven characters go, so an absolute POSIX path keeps its
  // leading slash: "file:///tmp/p.pcx" opens "/tmp/p.pcx" (the first loop).
  // A name without the prefix is used as it is.
  WideString plain = Wide(path);
  int32_t h = io.Open(plain.c_str(), FORMAT_PCX, 0, nullptr, IO_READ);
  EXPECT_GT(h, 0);
  io.Close(h);
}

// A name that does not fit the 260-character record is refused, not cut.
TEST_F(LocalFile, NameLongerThanTheRecordIsRefused) {
  std::string base = qortest::Narrow(dir.path()) + "/";
  std::string fits = base + std::string(259 - base.size(), 'n');
  std::string tooLong = base + std::string(261 - base.size(), 'n');
  ASSERT_EQ(259u, fits.size());
  qortest::WriteFileBytes(std::filesystem::u8path(tooLong.substr(0, 260)), {1});

  WideString longName = Wide(tooLong);
  EXPECT_EQ(QOR_E_RESOURCE, io.Open(longName.c_str(), FORMAT_PCX, 0, nullptr, IO_READ));
  EXPECT_EQ(QOR_E_RESOURCE, io.Create(longName.c_str(), FORMAT_PCX, 0, nullptr, 0));
  EXPECT_EQ(QOR_E_RESOURCE, io.Delete(longName.c_str(), 0));

  WideString fitting = Wide(fits);
  int32_t h = io.Create(fitting.c_str(), FORMAT_PCX, 0, nullptr, 0);
  ASSERT_GT(h, 0);
  io.Close(h);
  h = io.Open(fitting.c_str(), FORMAT_PCX, 0, nullptr, IO_READ);
  EXPECT_GT(h, 0);
  io.Close(h);
  EXPECT_EQ(0, io.Delete(fitting.c_str(), 0));
}

TEST_F(LocalFile, NarrowDefaultsTakeAnsiNames) {
  std::string name = qortest::Narrow(dir / "narrow.pcx");
  int32_t h = narrow.Create(name.c_str(), FORMAT_PCX, 0, nullptr, 0);
  ASSERT_GT(h, 0);
  EXPECT_EQ(0, narrow.Write(h, "abc", 3));
  narrow.Close(h);
  h = narrow.Open(name.c_str(), FORMAT_PCX, 0, nullptr, IO_READ);
  ASSERT_GT(h, 0);
  EXPECT_EQ("abc", Read(h, 3));
  narrow.Close(h);
  EXPECT_EQ(0, narrow.Delete(name.c_str(), 0));
  EXPECT_FALSE(std::filesystem::exists(dir / "narrow.pcx"));
}

TEST_F(LocalFile, HandlesArePositiveAndDistinct) {
  std::vector<int32_t> handles;
  for (int i = 0; i < 8; ++i) {
    // Each handle stays open until the last loop, so a new one is compared with handles still in
    // use, not with numbers that were free to be given out again.
    int32_t h = Create(dir / ("h" + std::to_string(i)), 0);
    ASSERT_GT(h, 0);
    for (int32_t other : handles) EXPECT_NE(other, h);
    handles.push_back(h);
  }
  for (int32_t h : handles) EXPECT_EQ(0, io.Close(h));
}

}  // namespace
