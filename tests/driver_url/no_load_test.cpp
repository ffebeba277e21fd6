// In a process of its own, so that nothing else has loaded it: the internet
// library is loaded only when a name calls for it.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <system_error>

#include "tests/driver_url/url_site.h"

namespace {

using urltest::Open;

bool LibraryLoaded() { return GetModuleHandleA("WININET") != nullptr; }

TEST(LibraryLoading, OnlyWhenANameOrABaseCallsForIt) {
  if (LibraryLoaded()) GTEST_SKIP() << "this system loads the internet library into every process";
  const IOFns io = urltest::DefaultTable();
  qortest::ScratchDir dir;
  const qortest::Bytes data = urltest::Pattern(32);
  qortest::WriteFileBytes(dir / "local.pcx", data);
  const std::string path = qortest::Narrow(dir / "local.pcx");

  // Plain local names, with no base or an empty one.
  const WideString wide = urltest::Wide(path);
  int32_t h = io.Open(wide.c_str(), FORMAT_PCX, 0, QOR_WIDE(""), IO_READ);
  ASSERT_GT(h, 0);
  EXPECT_FALSE(LibraryLoaded());
  EXPECT_EQ(data, urltest::Read(io, h, 100));
  io.Close(h);
  for (const std::string& name : {path, "file://" + path}) {
    h = Open(io, name);
    ASSERT_GT(h, 0) << name;
    EXPECT_FALSE(LibraryLoaded()) << name;
    io.Close(h);
  }

  // Names of other schemes are local paths too: real files, where file
  // names may hold a colon.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  for (const char* name : {"gopher://h/a.pcx", "httpx://h/a.pcx", "ftps://h/a.pcx", "htt://h/a.pcx"}) {
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(name).parent_path(), ignored);
    qortest::WriteFileBytes(name, data);
    if (!std::filesystem::exists(name)) {
      std::cout << "file names here cannot hold a colon: " << name << " not tried\n";
      continue;
    }
    h = Open(io, name);
    ASSERT_GT(h, 0) << name;
    EXPECT_FALSE(LibraryLoaded()) << name;
    EXPECT_EQ(data, urltest::Read(io, h, 100)) << name;
    io.Close(h);
  }
  std::filesystem::current_path(before);

  // Any base loads it, also for a local name, which it then leaves as it is.
  h = Open(io, path, "http://127.0.0.1:1/");
  ASSERT_GT(h, 0);
  EXPECT_TRUE(LibraryLoaded());
  EXPECT_EQ(data, urltest::Read(io, h, 100));
  io.Close(h);
}

}  // namespace
