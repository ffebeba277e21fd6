// Runs from a directory that holds the driver and its companions but not
// the internet library: the first URL fails to load it, and from then on
// URLs are local paths without another attempt, even once the library could
// be found.
#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "tests/driver_url/url_site.h"

namespace {

using urltest::Open;

std::filesystem::path ModulePath(HMODULE module) {
  char path[4096] = {};
  GetModuleFileNameA(module, path, sizeof path);
  return std::filesystem::path(path);
}

bool LibraryLoaded() { return GetModuleHandleA("WININET") != nullptr; }

// The library made findable beside the Win32 layer, for the test's second
// half; gone again at the end.
class LibraryBeside {
 public:
  explicit LibraryBeside(const std::filesystem::path& dir) : link_(dir / "libwininet.so") { Remove(); }
  ~LibraryBeside() { Remove(); }
  void Add() { std::filesystem::create_symlink(link_.parent_path().parent_path() / "libwininet.so", link_); }

 private:
  void Remove() {
    std::error_code ignored;
    std::filesystem::remove(link_, ignored);
  }
  std::filesystem::path link_;
};

TEST(NoLibrary, UrlsBecomeLocalPathsForTheProcess) {
  const std::filesystem::path here = ModulePath(nullptr).parent_path();
  ASSERT_EQ(here, ModulePath(GetModuleHandleA("qorwin32")).parent_path())
      << "the Win32 layer must come from this program's directory, where the library is not";
  LibraryBeside beside(here);

  urltest::Site site;
  site.Put("a.pcx", urltest::Pattern(10));
  const std::string url = site.Url("http", "a.pcx");
  const IOFns io = urltest::DefaultTable();
  EXPECT_EQ(QOR_E_OPEN, Open(io, url));
  EXPECT_FALSE(LibraryLoaded());

  beside.Add();
  EXPECT_EQ(QOR_E_OPEN, Open(io, url));
  EXPECT_EQ(QOR_E_OPEN, Open(io, "a.pcx", site.Url("http", "")));
  qortest::ScratchDir dir;
  qortest::WriteFileBytes(dir / "local.pcx", urltest::Pattern(10));
  int32_t h = Open(io, qortest::Narrow(dir / "local.pcx"), url);
  ASSERT_GT(h, 0);
  EXPECT_FALSE(LibraryLoaded());
  io.Close(h);

  // It could have been loaded all along.
  HMODULE library = LoadLibraryW(QOR_WIDE("WININET"));
  EXPECT_NE(nullptr, library);
  if (library != nullptr) FreeLibrary(library);
}

}  // namespace
