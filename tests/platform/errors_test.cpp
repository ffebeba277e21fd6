// The last error: kept per thread, and the code each kind of failure leaves.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32.h"
#include "file_helpers.h"
#include "tests/support/scratch_dir.h"
#include "wine_check.h"

using qortest::ScratchDir;
using qortest::Wide;

namespace {

// Two threads set their own values, meet, and read them back. They meet by
// spinning on an atomic, since joining or waiting through the system would
// itself change the last error.
TEST(LastError, IsKeptPerThread) {
  std::atomic<int> arrived{0};
  DWORD seen[2] = {0, 0};
  auto body = [&](int index, DWORD code) {
    SetLastError(code);
    ++arrived;
    while (arrived.load() < 2) {
    }
    seen[index] = GetLastError();
  };
  std::thread first(body, 0, ERROR_ACCESS_DENIED);
  std::thread second(body, 1, ERROR_DISK_FULL);
  first.join();
  second.join();
  EXPECT_EQ(seen[0], static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(seen[1], static_cast<DWORD>(ERROR_DISK_FULL));
}

struct OpenFailure {
  const char* what;
  std::string name;  // inside the scratch directory; "" for the empty name
  DWORD access;
  DWORD creation;
  DWORD error;
};

// The scratch directory holds "file" (a regular file) and "dir".
class OpenFailures : public ::testing::TestWithParam<OpenFailure> {};

TEST_P(OpenFailures, GiveTheirCode) {
  const OpenFailure& c = GetParam();
  ScratchDir scratch;
  ASSERT_TRUE(MakeFile(Wide(scratch / "file"), "data"));
  ASSERT_TRUE(std::filesystem::create_directory(scratch / "dir"));
  WideString name = c.name.empty() ? WideString() : Wide(scratch.path() / c.name);
  SetLastError(0);
  HANDLE file = OpenFile(name, c.access, FILE_SHARE_READ | FILE_SHARE_WRITE, c.creation);
  EXPECT_EQ(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), c.error);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

std::vector<OpenFailure> OpenFailureCases() {
  std::vector<OpenFailure> cases = {
        OpenFailure{"missing_file", "missing", GENERIC_READ, OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
        OpenFailure{"missing_directory", "nodir/missing", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        OpenFailure{"create_in_missing_directory", "nodir/new", GENERIC_WRITE, CREATE_ALWAYS,
                    ERROR_PATH_NOT_FOUND},
        OpenFailure{"file_as_directory", "file/inner", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        OpenFailure{"empty_name", "", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        OpenFailure{"directory_for_reading", "dir", GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
        OpenFailure{"directory_for_writing", "dir", GENERIC_WRITE, OPEN_EXISTING, ERROR_ACCESS_DENIED},
        OpenFailure{"new_over_existing", "file", GENERIC_WRITE, CREATE_NEW, ERROR_FILE_EXISTS},
        OpenFailure{"new_over_directory", "dir", GENERIC_WRITE, CREATE_NEW, ERROR_FILE_EXISTS},
        OpenFailure{"truncate_missing", "missing", GENERIC_WRITE, TRUNCATE_EXISTING, ERROR_FILE_NOT_FOUND},
        OpenFailure{"bad_disposition", "file", GENERIC_READ, 0, ERROR_INVALID_PARAMETER}};
#if !defined(_WIN32)
  // Windows requires write access for TRUNCATE_EXISTING without naming the
  // error; Wine truncates anyway.
  cases.push_back({"truncate_without_write_access", "file", GENERIC_READ, TRUNCATE_EXISTING, ERROR_INVALID_PARAMETER});
#endif
  return cases;
}

INSTANTIATE_TEST_SUITE_P(
    Win32, OpenFailures, ::testing::ValuesIn(OpenFailureCases()),
    [](const ::testing::TestParamInfo<OpenFailure>& info) { return std::string(info.param.what); });

TEST(LastError, HandleAndArgumentFailures) {
  ScratchDir scratch;
  HANDLE file = OpenFile(Wide(scratch / "f"), GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);

  SetLastError(0);
  EXPECT_EQ(SetFilePointer(file, 0, nullptr, 7), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  ASSERT_TRUE(CloseHandle(file));
  SetLastError(0);
  EXPECT_FALSE(CloseHandle(file));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  char byte = 0;
  DWORD done = 1;
  SetLastError(0);
  EXPECT_FALSE(ReadFile(file, &byte, 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  SetLastError(0);
  EXPECT_FALSE(WriteFile(INVALID_HANDLE_VALUE, &byte, 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(LastError, NameTooLong) {
  QOR_SKIP_UNDER_WINE("it reports a name past the file system's limit as a missing file");
  ScratchDir scratch;
  SetLastError(0);
  HANDLE file = OpenFile(Wide(scratch / std::string(300, 'n')), GENERIC_WRITE, 0, CREATE_ALWAYS);
  EXPECT_EQ(file, INVALID_HANDLE_VALUE);
#if defined(_WIN32)
  // Windows refuses a component past 255 characters as an invalid name, or
  // the whole path as too long, depending on where the limit bites.
  EXPECT_TRUE(GetLastError() == ERROR_FILENAME_EXCED_RANGE || GetLastError() == ERROR_INVALID_NAME ||
              GetLastError() == ERROR_PATH_NOT_FOUND)
      << GetLastError();
#else
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
#endif
}

#if !defined(_WIN32)
// A device that is always full: the write fails as a full disk would.
TEST(LastError, DiskFull) {
  HANDLE file = OpenFile(u"/dev/full", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD done = 99;
  EXPECT_FALSE(WriteFile(file, "abc", 3, &done, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
  EXPECT_EQ(done, 0u);
  CloseHandle(file);
}

// A name the layer cannot turn into bytes is no file name at all; U+DC80 to
// U+DCFF alone are the bytes 0x80 to 0xFF of a name that is not UTF-8.
TEST(LastError, UnpairedSurrogateInName) {
  for (WCHAR unit : {WCHAR(0xD800), WCHAR(0xDC7F), WCHAR(0xDD00)}) {
    const WCHAR name[] = {u'a', unit, u'b', 0};
    EXPECT_EQ(OpenFile(name, GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME)) << unit;
  }
}

TEST(Names, BytesThatAreNotUtf8) {
  ScratchDir scratch;
  const std::string bytes = "scan-\xFF\xC3.pcx";
  {
    std::ofstream(scratch / bytes) << "bytes";
  }
  WideString name = Wide(scratch / "scan-");
  name += {WCHAR(0xDCFF), WCHAR(0xDCC3)};
  name += Wide(std::filesystem::path(".pcx"));
  HANDLE file = OpenFile(name, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_EQ(ReadAll(file), "bytes");
  CloseHandle(file);
  EXPECT_TRUE(DeleteFileW(name.c_str()));
  EXPECT_FALSE(std::filesystem::exists(scratch / bytes));
}
#endif

}  // namespace
