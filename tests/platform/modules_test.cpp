// Modules loaded by name: the name rule, one HMODULE per module with a
// count of its loads, exports, file names and the program itself.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "platform/win32.h"
#include "wine_check.h"

namespace {

const char kModule[] = "qorplatformtest";

#if defined(_WIN32)
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}
#endif

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string FileName(HMODULE module) {
  char buffer[4096];
  DWORD n = GetModuleFileNameA(module, buffer, sizeof buffer);
  return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string();
}

int CallAnswer(HMODULE module) {
  FARPROC proc = GetProcAddress(module, "QorPlatformTestAnswer");
  if (proc == nullptr) return -1;
  return reinterpret_cast<int (*)(void)>(reinterpret_cast<void (*)(void)>(proc))();
}

TEST(Modules, LoadsByNameOnceWithACount) {
  SetLastError(0);
  ASSERT_EQ(GetModuleHandleA(kModule), nullptr) << "loaded before the test";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));

  HMODULE module = LoadLibraryA(kModule);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(CallAnswer(module), 42);
  // Letter case and the ".dll" ending do not make another module.
  EXPECT_EQ(LoadLibraryA("QORPLATFORMTEST.DLL"), module);
  EXPECT_EQ(LoadLibraryW(QOR_WIDE("QorPlatformTest.dll")), module);
  EXPECT_EQ(GetModuleHandleA("QorPlatformTest"), module);

  const std::string path = FileName(module);
#if defined(_WIN32)
  EXPECT_TRUE(EndsWith(Lower(path), "\\qorplatformtest.dll")) << path;
#else
  EXPECT_TRUE(EndsWith(path, "/libqorplatformtest.so")) << path;
  EXPECT_EQ(path[0], '/') << path;
#endif
  // By its full path it is the same module again.
  EXPECT_EQ(LoadLibraryA(path.c_str()), module);

  for (int load = 0; load < 3; ++load) {
    ASSERT_TRUE(FreeLibrary(module));
    EXPECT_EQ(GetModuleHandleA(kModule), module) << "gone with a load left";
  }
  ASSERT_TRUE(FreeLibrary(module));
  SetLastError(0);
  EXPECT_EQ(GetModuleHandleA(kModule), nullptr) << "still loaded after the last FreeLibrary";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST(Modules, MissingModuleAndExport) {
  SetLastError(0);
  EXPECT_EQ(LoadLibraryA("qor_no_such_module"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(LoadLibraryW(QOR_WIDE("qor_no_such_module.dll")), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));

  HMODULE module = LoadLibraryA(kModule);
  ASSERT_NE(module, nullptr);
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(module, "QorPlatformTestMissing"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  EXPECT_TRUE(FreeLibrary(module));
}

TEST(Modules, FileNameTruncation) {
  HMODULE module = LoadLibraryA(kModule);
  ASSERT_NE(module, nullptr);
  const std::string path = FileName(module);
  ASSERT_GT(path.size(), 6u);

  // Too small a buffer: as much as fits with a terminator, the buffer's
  // size as the result.
  const bool wine = RunningUnderWine();
  char buffer[6] = {'#', '#', '#', '#', '#', '#'};
  SetLastError(0);
  EXPECT_EQ(GetModuleFileNameA(module, buffer, 5), 5u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  if (wine) {
    // Wine fills the buffer without a terminator, as Windows XP did.
    EXPECT_EQ(std::string(buffer, 5), path.substr(0, 5));
  } else {
    EXPECT_EQ(std::string(buffer), path.substr(0, 4));
  }
  EXPECT_EQ(buffer[5], '#');

  // Exactly the length leaves no room for the terminator either.
  std::string exact(path.size(), '#');
  EXPECT_EQ(GetModuleFileNameA(module, &exact[0], static_cast<DWORD>(path.size())), path.size());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

  std::string room(path.size() + 1, '#');
  EXPECT_EQ(GetModuleFileNameA(module, &room[0], static_cast<DWORD>(room.size())), path.size());
  EXPECT_EQ(room.substr(0, path.size()), path);
  EXPECT_EQ(room[path.size()], '\0');
  EXPECT_TRUE(FreeLibrary(module));
}

TEST(Modules, TheProgramItself) {
  HMODULE program = GetModuleHandleA(nullptr);
  ASSERT_NE(program, nullptr);
  const std::string path = FileName(nullptr);
  EXPECT_EQ(FileName(program), path);
#if defined(_WIN32)
  EXPECT_TRUE(EndsWith(Lower(path), "platform_tests.exe")) << path;
#else
  EXPECT_TRUE(EndsWith(path, "/platform_tests")) << path;
#endif
}

#if !defined(_WIN32)
// The layer itself is a module like any other, found by the same rule, and
// the directory it sits in is where LoadLibrary looks first.
TEST(Modules, TheLayerIsFoundByTheNameRule) {
  HMODULE layer = GetModuleHandleA("QORWIN32.DLL");
  ASSERT_NE(layer, nullptr);
  const std::string path = FileName(layer);
  EXPECT_TRUE(EndsWith(path, "/libqorwin32.so")) << path;
  EXPECT_NE(GetProcAddress(layer, "CreateFileW"), nullptr);

  HMODULE module = LoadLibraryA(kModule);
  ASSERT_NE(module, nullptr);
  const std::string modulePath = FileName(module);
  EXPECT_EQ(modulePath.substr(0, modulePath.rfind('/')), path.substr(0, path.rfind('/')));
  EXPECT_TRUE(FreeLibrary(module));
}
#endif

TEST(Modules, ErrorModeIsKept) {
  UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  EXPECT_EQ(SetErrorMode(previous), static_cast<UINT>(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX));
}

}  // namespace
