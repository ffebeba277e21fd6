// File handles: creation dispositions, share modes, the read-only attribute,
// reads and writes, the file pointer and the end of file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_helpers.h"
#include "platform/win32.h"
#include "tests/support/scratch_dir.h"
#include "wine_check.h"

using qortest::ScratchDir;
using qortest::Wide;

namespace {

// Checks what the Win32 file calls return, which last error they leave and what the file then
// holds. Tables of cases drive the creation and sharing tests, one run per row, while two fixtures
// prepare a read-only file and a ten-byte file. Each test works in a ScratchDir of its own and
// makes its files there. The last error is shared by the calls of a thread, so it is read straight
// after the call under test, in places after being seeded with a known value.
const DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;
// Leaves out FILE_SHARE_DELETE, so a handle opened with this still bars deletion.
const DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE;
// A marker for the error column that switches the check off, so no row can expect all ones as a
// real code.
const DWORD kAnyError = 0xFFFFFFFFu;

struct Disposition {
  const char* what;
  DWORD creation;
  bool exists;
  bool opens;
  DWORD error;           // after the call; kAnyError where Windows leaves it open
  const char* contents;  // after the call, when it opens
};

// Holds no state: the test body builds the directory afresh for each row, so no disposition meets
// a file left by another.
class Dispositions : public ::testing::TestWithParam<Disposition> {};

TEST_P(Dispositions, CreateOrOpenAsAsked) {
  const Disposition& c = GetParam();
  ScratchDir scratch;
  const WideString name = Wide(scratch / "file");
  if (c.exists) {
    ASSERT_TRUE(MakeFile(name, "old"));
  }
  // No row expects 1234, so a row with NO_ERROR passes only if the successful open itself resets
  // the last error.
  SetLastError(1234);
  // Both accesses are needed: TRUNCATE_EXISTING requires writing, and the check of the contents
  // below requires reading.
  HANDLE file = OpenFile(name, kReadWrite, 0, c.creation);
  DWORD error = GetLastError();
  EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.opens);
  if (c.error != kAnyError) {
    EXPECT_EQ(error, c.error);
  }
  if (file != INVALID_HANDLE_VALUE) {
    // The contents tell emptying from plain opening: over a file holding "old", CREATE_ALWAYS must
    // read back nothing and OPEN_ALWAYS must read back "old".
    EXPECT_EQ(ReadAll(file), c.contents);
    EXPECT_TRUE(CloseHandle(file));
  }
}

// The first string of each row becomes part of the test's name, so it must be unique in the table
// and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Win32, Dispositions,
    ::testing::Values(Disposition{"new_when_missing", CREATE_NEW, false, true, NO_ERROR, ""},
                      Disposition{"new_when_present", CREATE_NEW, true, false, ERROR_FILE_EXISTS, ""},
                      Disposition{"always_when_missing", CREATE_ALWAYS, false, true, NO_ERROR, ""},
                      Disposition{"always_when_present", CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
                      Disposition{"existing_when_missing", OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, ""},
                      Disposition{"existing_when_present", OPEN_EXISTING, true, true, kAnyError, "old"},
                      Disposition{"open_always_when_missing", OPEN_ALWAYS, false, true, NO_ERROR, ""},
                      Disposition{"open_always_when_present", OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS,
                                  "old"},
                      Disposition{"truncate_when_missing", TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND,
                                  ""},
                      Disposition{"truncate_when_present", TRUNCATE_EXISTING, true, true, kAnyError, ""}),
    [](const ::testing::TestParamInfo<Disposition>& info) { return std::string(info.param.what); });

// A second open of a file that is already open.
struct Sharing {
  const char* what;
  DWORD firstAccess, firstShare;
  DWORD secondAccess, secondShare;
  // True when either open wants an access that the other does not share.
  bool conflicts;
};

class Shares : public ::testing::TestWithParam<Sharing> {};

// Sharing is checked in both directions. In reader_withholding_writing_from_a_writer the first
// open shares everything, yet the second fails, because it shares only reading while the first
// already holds write access.
TEST_P(Shares, ConflictAsOnWindows) {
  const Sharing& c = GetParam();
  ScratchDir scratch;
  const WideString name = Wide(scratch / "file");
  ASSERT_TRUE(MakeFile(name, "data"));
  HANDLE first = OpenFile(name, c.firstAccess, c.firstShare, OPEN_EXISTING);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  SetLastError(0);
  HANDLE second = OpenFile(name, c.secondAccess, c.secondShare, OPEN_EXISTING);
  if (c.conflicts) {
    EXPECT_EQ(second, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  } else {
    EXPECT_NE(second, INVALID_HANDLE_VALUE);
  }
  // The second handle must go before the reopening below. A leftover writer that shares only
  // reading, as in writer_beside_a_reader_sharing_both, would make the same open conflict with
  // itself.
  if (second != INVALID_HANDLE_VALUE) CloseHandle(second);
  // Closing the first open lifts whatever it barred.
  ASSERT_TRUE(CloseHandle(first));
  // The same arguments now succeed, which shows that a refusal came from the first handle and not
  // from the file or the request.
  second = OpenFile(name, c.secondAccess, c.secondShare, OPEN_EXISTING);
  EXPECT_NE(second, INVALID_HANDLE_VALUE);
  if (second != INVALID_HANDLE_VALUE) CloseHandle(second);
}

INSTANTIATE_TEST_SUITE_P(
    Win32, Shares,
    ::testing::Values(
        Sharing{"readers_sharing_reading", GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, false},
        Sharing{"writer_where_only_reading_is_shared", GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, kShareAll,
                true},
        Sharing{"reader_of_an_unshared_file", kReadWrite, 0, GENERIC_READ, kShareAll, true},
        Sharing{"reader_withholding_writing_from_a_writer", kReadWrite, kShareAll, GENERIC_READ, FILE_SHARE_READ,
                true},
        Sharing{"reader_withholding_reading_from_a_reader", GENERIC_READ, kShareAll, GENERIC_READ,
                FILE_SHARE_WRITE, true},
        Sharing{"writer_beside_a_reader_sharing_both", GENERIC_READ, kShareAll, GENERIC_WRITE, FILE_SHARE_READ,
                false},
        Sharing{"writers_sharing_writing", GENERIC_WRITE, FILE_SHARE_WRITE, GENERIC_WRITE, FILE_SHARE_WRITE,
                false}),
    [](const ::testing::TestParamInfo<Sharing>& info) { return std::string(info.param.what); });

TEST(Sharing, RefusedOverwriteLeavesTheFileAlone) {
  ScratchDir scratch;
  const WideString name = Wide(scratch / "file");
  ASSERT_TRUE(MakeFile(name, "keep"));
  HANDLE reader = OpenFile(name, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  // CREATE_ALWAYS would empty the file, so the sharing check has to come before the truncation.
  // The reader still finding "keep" proves that order.
  EXPECT_EQ(OpenFile(name, kReadWrite, kShareAll, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(ReadAll(reader), "keep");
  CloseHandle(reader);
}

// A delete needs FILE_SHARE_DELETE from the open handle. The same call succeeds once the handle is
// closed, so the handle alone was the obstacle.
TEST(Delete, RefusedWhileOpenWithoutDeleteSharing) {
  ScratchDir scratch;
  const WideString name = Wide(scratch / "file");
  ASSERT_TRUE(MakeFile(name, "data"));
  HANDLE file = OpenFile(name, GENERIC_READ, kShareAll, OPEN_EXISTING);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(DeleteFileW(name.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  ASSERT_TRUE(CloseHandle(file));
  EXPECT_TRUE(DeleteFileW(name.c_str()));
  EXPECT_EQ(GetFileAttributesW(name.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(Delete, AllowedWhileOpenWithDeleteSharing) {
  ScratchDir scratch;
  const WideString name = Wide(scratch / "file");
  ASSERT_TRUE(MakeFile(name, "data"));
  HANDLE file = OpenFile(name, GENERIC_READ, kShareAll | FILE_SHARE_DELETE, OPEN_EXISTING);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(DeleteFileW(name.c_str()));
  // The open handle keeps the data readable after the delete. The name is looked up only after
  // CloseHandle, since Windows may keep it until the last handle is gone.
  EXPECT_EQ(ReadAll(file), "data");
  ASSERT_TRUE(CloseHandle(file));
  EXPECT_EQ(GetFileAttributesW(name.c_str()), INVALID_FILE_ATTRIBUTES);
}

// The two codes tell which part of the path is absent: the last name gives ERROR_FILE_NOT_FOUND, a
// directory before it gives ERROR_PATH_NOT_FOUND.
TEST(Delete, MissingFileOrDirectory) {
  ScratchDir scratch;
  EXPECT_FALSE(DeleteFileW(Wide(scratch / "missing").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(DeleteFileW(Wide(scratch / "nodir/missing").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  ASSERT_TRUE(std::filesystem::create_directory(scratch / "dir"));
  EXPECT_FALSE(DeleteFileW(Wide(scratch / "dir").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(GetFileAttributesW(Wide(scratch / "dir").c_str()) & FILE_ATTRIBUTE_DIRECTORY);
}

// A read-only file, made through CreateFileW itself.
class ReadOnly : public ::testing::Test {
 protected:
  void SetUp() override {
    HANDLE file = OpenFile(name_, kReadWrite, 0, CREATE_NEW, FILE_ATTRIBUTE_READONLY);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // The handle that created it may still write.
    EXPECT_TRUE(WriteText(file, "data"));
    // The handle shares nothing, so the tests could not open the file by name until it is closed.
    ASSERT_TRUE(CloseHandle(file));
  }

  ScratchDir scratch_;
  // Built from scratch_, which must therefore stay declared before it.
  const WideString name_ = Wide(scratch_ / "file");
};

TEST_F(ReadOnly, CarriesTheAttribute) {
  DWORD attributes = GetFileAttributesW(name_.c_str());
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_READONLY) << attributes;
  EXPECT_EQ(FileText(name_), "data");
}

struct Attempt {
  DWORD access;
  DWORD creation;
};

// Prints the access and creation values on failure, because the caller loops over several attempts
// and the line alone would not tell them apart.
void ExpectAccessDenied(const WideString& name, const Attempt& a) {
  HANDLE file = OpenFile(name, a.access, kShareAll, a.creation);
  EXPECT_EQ(file, INVALID_HANDLE_VALUE) << a.access << " " << a.creation;
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << a.access << " " << a.creation;
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

// Overwriting is refused whatever access is asked for.
TEST_F(ReadOnly, RefusesWritingOpensAndOverwrites) {
  QOR_SKIP_UNDER_WINE("running as root, it opens and overwrites files without write permission");
  for (const Attempt& a : {Attempt{kReadWrite, OPEN_EXISTING}, Attempt{GENERIC_WRITE, OPEN_EXISTING},
                           Attempt{kReadWrite, OPEN_ALWAYS}, Attempt{kReadWrite, TRUNCATE_EXISTING},
                           Attempt{kReadWrite, CREATE_ALWAYS}, Attempt{GENERIC_READ, CREATE_ALWAYS}}) {
    ExpectAccessDenied(name_, a);
  }
  // The contents are checked after all the attempts, so an open that emptied the file before being
  // refused would show here.
  EXPECT_EQ(FileText(name_), "data");
}

// No handle is open by now, so the refusal stems from the attribute and gives ERROR_ACCESS_DENIED,
// not a sharing violation.
TEST_F(ReadOnly, RefusesDeletion) {
  EXPECT_FALSE(DeleteFileW(name_.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(FileText(name_), "data");
}

TEST_F(ReadOnly, OpensForReading) {
  HANDLE file = OpenFile(name_, GENERIC_READ, kShareAll, OPEN_EXISTING);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ReadAll(file), "data");
  DWORD done = 99;
  EXPECT_FALSE(WriteFile(file, "x", 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(file);
}

TEST(Access, HandlesRefuseTheAccessTheyLack) {
  ScratchDir scratch;
  const WideString name = Wide(scratch / "file");
  ASSERT_TRUE(MakeFile(name, "data"));
  // Masked to two bits because an ordinary file may carry others, such as the archive bit.
  EXPECT_EQ(GetFileAttributesW(name.c_str()) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY), 0u);

  HANDLE reader = OpenFile(name, GENERIC_READ, kShareAll, OPEN_EXISTING);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  // Starts at 99 so that the zero expected below must have been stored by the failing call.
  DWORD done = 99;
  EXPECT_FALSE(WriteFile(reader, "x", 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(done, 0u);

  // Can open beside the reader because both handles share reading and writing.
  HANDLE writer = OpenFile(name, GENERIC_WRITE, kShareAll, OPEN_EXISTING);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  char buffer[4];
  EXPECT_FALSE(ReadFile(writer, buffer, sizeof buffer, &done, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  CloseHandle(reader);
  CloseHandle(writer);
  EXPECT_EQ(FileText(name), "data");
}

TEST(Access, EndOfFileNeedsWriteAccess) {
  QOR_SKIP_UNDER_WINE("it reports ERROR_INVALID_PARAMETER, not ERROR_ACCESS_DENIED");
  ScratchDir scratch;
  const WideString name = Wide(scratch / "file");
  ASSERT_TRUE(MakeFile(name, "data"));
  HANDLE reader = OpenFile(name, GENERIC_READ, kShareAll, OPEN_EXISTING);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  // The position is 0, so a call that went through would cut the file to nothing, which the final
  // check of the contents would catch.
  EXPECT_FALSE(SetEndOfFile(reader));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(reader);
  EXPECT_EQ(FileText(name), "data");
}

// Created read-only and for reading only: every write is refused.
TEST(Access, CreatedForReadingOnly) {
  ScratchDir scratch;
  const WideString name = Wide(scratch / "file");
  // Unlike the handle in the ReadOnly fixture, this one never asks for write access, so having
  // created the file gives it no right to write.
  HANDLE file = OpenFile(name, GENERIC_READ, kShareAll, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_READONLY);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  EXPECT_FALSE(WriteFile(file, "x", 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(file);
}

TEST(ReadWrite, WholeTransfersAndEndOfFile) {
  ScratchDir scratch;
  HANDLE file = OpenFile(Wide(scratch / "file"), kReadWrite, 0, CREATE_NEW);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  std::vector<char> data(1 << 20);
  // The second term shifts the pattern by one every 512 bytes, so misplaced blocks are noticed:
  // offset 0 holds 0, while offset 512 gives 3584 + 1, whose low byte is 1.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + (i >> 9));
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &done, nullptr));
  EXPECT_EQ(done, data.size());
  EXPECT_EQ(CurrentPosition(file), data.size());

  ASSERT_EQ(SetFilePointer(file, 0, nullptr, FILE_BEGIN), 0u);
  // Asks for 100 bytes more than exist: the read must still succeed and report 1048576, not the
  // 1048676 requested.
  std::vector<char> back(data.size() + 100);
  ASSERT_TRUE(ReadFile(file, back.data(), static_cast<DWORD>(back.size()), &done, nullptr));
  EXPECT_EQ(done, data.size());
  back.resize(done);
  EXPECT_TRUE(back == data);

  // At the end: success with nothing read.
  done = 99;
  EXPECT_TRUE(ReadFile(file, back.data(), 10, &done, nullptr));
  EXPECT_EQ(done, 0u);
  EXPECT_TRUE(WriteFile(file, data.data(), 0, &done, nullptr));
  EXPECT_EQ(done, 0u);
  CloseHandle(file);
}

// Each digit equals its own offset in the ten-byte file. Writing them leaves the position at 10,
// so a test has to seek before it relies on a position.
class FilePointer : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = OpenFile(Wide(scratch_ / "file"), kReadWrite, 0, CREATE_NEW);
    ASSERT_NE(file_, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(WriteText(file_, "0123456789"));
  }
  void TearDown() override { CloseHandle(file_); }

  ScratchDir scratch_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
};

TEST_F(FilePointer, MethodsAndSignedDistances) {
  // The steps build on each other: 3, then 3 + 4 = 7, then 7 - 2 = 5. The last counts from the
  // end, 10 - 3 = 7.
  EXPECT_EQ(SetFilePointer(file_, 3, nullptr, FILE_BEGIN), 3u);
  EXPECT_EQ(SetFilePointer(file_, 4, nullptr, FILE_CURRENT), 7u);
  EXPECT_EQ(SetFilePointer(file_, -2, nullptr, FILE_CURRENT), 5u);
  EXPECT_EQ(SetFilePointer(file_, -3, nullptr, FILE_END), 7u);
  // With a high part, -3 is both parts together.
  LONG high = -1;
  // On input the parts form a 64-bit -3, and 10 - 3 = 7 fits the low part, so the high part comes
  // back as 0.
  EXPECT_EQ(SetFilePointer(file_, -3, &high, FILE_END), 7u);
  EXPECT_EQ(high, 0);
  // Past the end is allowed and reads nothing.
  EXPECT_EQ(SetFilePointer(file_, 100, nullptr, FILE_BEGIN), 100u);
  char byte;
  DWORD done = 1;
  EXPECT_TRUE(ReadFile(file_, &byte, 1, &done, nullptr));
  EXPECT_EQ(done, 0u);
}

TEST_F(FilePointer, NegativeTargetFailsAndStays) {
  ASSERT_EQ(SetFilePointer(file_, 5, nullptr, FILE_BEGIN), 5u);
  SetLastError(0);
  // The target is 5 - 6 = -1. A refused seek must not move the pointer, which the last line checks
  // by finding 5 again.
  EXPECT_EQ(SetFilePointer(file_, -6, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
  EXPECT_EQ(SetFilePointer(file_, -1, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
  LONG high = -1;
  // High -1 with low 0 means minus 4 GiB, far before the start of a ten-byte file.
  EXPECT_EQ(SetFilePointer(file_, 0, &high, FILE_END), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
  EXPECT_EQ(CurrentPosition(file_), 5u);
}

TEST_F(FilePointer, HighPartReachesBeyondFourGigabytes) {
  LONG high = 1;
  EXPECT_EQ(SetFilePointer(file_, 0x10, &high, FILE_BEGIN), 0x10u);
  EXPECT_EQ(high, 1);
  // The high part is both input and output. Left at 1, it would move the pointer another 4 GiB
  // instead of only asking for the position.
  high = 0;
  EXPECT_EQ(SetFilePointer(file_, 0, &high, FILE_CURRENT), 0x10u);
  EXPECT_EQ(high, 1);
  // The low part is unsigned when a high part comes with it.
  high = 0;
  // The cast makes the argument negative. Extending its sign would aim at -2147483648 and fail,
  // whereas the expected position is 2 GiB.
  EXPECT_EQ(SetFilePointer(file_, static_cast<LONG>(0x80000000u), &high, FILE_BEGIN), 0x80000000u);
  EXPECT_EQ(high, 0);
}

// Position 4294967295 has the same low part as INVALID_SET_FILE_POINTER, so only the last error
// separates success from failure. The seed 1234 proves that the call sets NO_ERROR itself.
TEST_F(FilePointer, LowPartOfAllOnesIsNotAFailure) {
  LONG high = 0;
  SetLastError(1234);
  EXPECT_EQ(SetFilePointer(file_, -1, &high, FILE_BEGIN), 0xFFFFFFFFu);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NO_ERROR));
  EXPECT_EQ(high, 0);
  high = 0;
  EXPECT_EQ(SetFilePointer(file_, 0, &high, FILE_CURRENT), 0xFFFFFFFFu);
  EXPECT_EQ(high, 0);
}

TEST_F(FilePointer, BeyondThirtyTwoBitsNeedsAHighPart) {
  QOR_SKIP_UNDER_WINE("it moves past 4 GiB when there is no high part to receive the position");
  LONG high = 0;
  ASSERT_EQ(SetFilePointer(file_, static_cast<LONG>(0xFFFFFFF0u), &high, FILE_BEGIN), 0xFFFFFFF0u);
  // 0xFFFFFFF0 + 0x20 is 0x100000010, which does not fit in 32 bits, and without a high part the
  // caller could not learn the full position.
  EXPECT_EQ(SetFilePointer(file_, 0x20, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(FilePointer, EndOfFileFollowsThePointer) {
  ASSERT_EQ(SetFilePointer(file_, 4, nullptr, FILE_BEGIN), 4u);
  ASSERT_TRUE(SetEndOfFile(file_));
  // Seeking by 0 from the end returns the file's size, here cut from 10 to 4.
  EXPECT_EQ(SetFilePointer(file_, 0, nullptr, FILE_END), 4u);
  EXPECT_EQ(ReadAll(file_), "0123");

  ASSERT_EQ(SetFilePointer(file_, 8, nullptr, FILE_BEGIN), 8u);
  ASSERT_TRUE(SetEndOfFile(file_));
  // Growing the file from 4 to 8 must fill the gap with zeros, not bring back the old digits. The
  // explicit length 8 keeps the string from stopping at its first zero.
  EXPECT_EQ(ReadAll(file_), std::string("0123\0\0\0\0", 8));
}

}  // namespace
