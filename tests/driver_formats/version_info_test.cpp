// GetFileVersionInfoSizeA, GetFileVersionInfoA and VerQueryValueA on the
// builds of the host core library. The same program runs against Windows
// (under Wine) and the native layer.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host_variants.h"
#include "platform/win32.h"
#include "tests/driver_formats/message_boxes.h"
#include "tests/support/scratch.h"

namespace {

// Reads version resources from several builds of the host library with the three Win32 version
// calls and checks the answers, including those for absent or empty parts. FileOf turns a build's
// name into a path, and VersionBlock loads that file's block once and answers queries from it. The
// native layer gets two more tests, which give it a block too short and damaged files. There a
// failure is an acceptable answer, but a result outside the block is not.
std::string FileOf(const char* name) {
  for (const HostVariantFile& f : kHostVariantFiles) {
    if (std::strcmp(f.name, name) == 0) return qortest::BuildPath(f.path);
  }
  ADD_FAILURE() << "no file for " << name;
  return "";
}

// A file's version information, as ReadHostVersion reads it.
class VersionBlock {
 public:
  // The error code is fetched right after the size call, before another call can replace it, and
  // means something only when size is 0. The handle starts at 7 to show that the call sets it to
  // zero. When the size is 0 the block stays empty, so the tests check size before they query.
  explicit VersionBlock(const std::string& path) {
    DWORD handle = 7;
    size_ = GetFileVersionInfoSizeA(path.c_str(), &handle);
    error_ = GetLastError();
    EXPECT_EQ(0u, handle);
    if (size_ == 0) return;
    block_.assign(size_, 0);
    EXPECT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size_, block_.data()));
  }

  DWORD size() const { return size_; }
  DWORD error() const { return error_; }

  // Presets both outputs, so a stale result of an earlier query cannot pass for a new one. On
  // success value points into block_, and is valid only while this object lives.
  bool Query(const char* path, void** value, UINT* length) {
    *value = nullptr;
    *length = 12345;
    return VerQueryValueA(block_.data(), path, value, length) != FALSE;
  }

  // A text value; `ok` false when the query fails.
  std::string Text(const char* path, bool* ok, UINT* length = nullptr) {
    void* value = nullptr;
    UINT n = 0;
    *ok = Query(path, &value, &n);
    // The length is handed out even when the query fails.
    if (length != nullptr) *length = n;
    return *ok && value != nullptr ? std::string(static_cast<const char*>(value)) : std::string();
  }

 private:
  DWORD size_ = 0;
  DWORD error_ = 0;
  std::vector<uint8_t> block_;
};

struct Case {
  const char* variant;
  const char* fileVersion;
  DWORD ms;
  DWORD ls;
};

TEST(VersionInfo, FileVersionOfEachBuild) {
  // Each half of the number packs two 16-bit parts, the higher first: 51.180 is 0x0033 and 0x00B4,
  // giving 0x003300B4, and 50.999 is 0x0032 and 0x03E7. A text of only two parts leaves ls at 0.
  const Case cases[] = {
      {"qortiffn", "51.180.0.1", 0x003300B4, 0x00000001}, {"v51_179", "51.179.0.0", 0x003300B3, 0},
      {"v50_999", "50.999", 0x003203E7, 0},               {"v0_5", "0.5", 0x00000005, 0},
      {"noformatw", "51.180.0.1", 0x003300B4, 0x00000001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant);
    VersionBlock info(FileOf(c.variant));
    ASSERT_GT(info.size(), 0u);

    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(info.Query("\\", &value, &length));
    ASSERT_EQ(sizeof(VS_FIXEDFILEINFO), length);
    VS_FIXEDFILEINFO fixed;
    // Copied out because the block is a plain byte buffer.
    std::memcpy(&fixed, value, sizeof fixed);
    EXPECT_EQ(0xFEEF04BDu, fixed.dwSignature);
    EXPECT_EQ(c.ms, fixed.dwFileVersionMS);
    EXPECT_EQ(c.ls, fixed.dwFileVersionLS);

    ASSERT_TRUE(info.Query("\\VarFileInfo\\Translation", &value, &length));
    ASSERT_EQ(4u, length);
    // Two little-endian words, 0x0409 for the language and 0x04B0 for the code page. Written one
    // after the other in hex they form the key 040904b0 used in the queries below.
    const uint8_t expected[] = {0x09, 0x04, 0xB0, 0x04};
    EXPECT_EQ(0, std::memcmp(expected, value, 4));

    bool ok = false;
    EXPECT_EQ(c.fileVersion, info.Text("\\StringFileInfo\\040904b0\\FileVersion", &ok, &length));
    EXPECT_TRUE(ok);
    EXPECT_EQ(std::strlen(c.fileVersion) + 1, length) << "counted with the terminator";
    // Keys ignore letter case; the leading backslash may be left out.
    EXPECT_EQ(c.fileVersion, info.Text("StringFileInfo\\040904B0\\fileversion", &ok));
    EXPECT_TRUE(ok);
    EXPECT_EQ("QORTIFF", info.Text("\\StringFileInfo\\040904b0\\ProductName", &ok));
  }
}

TEST(VersionInfo, EmptyParts) {
  bool ok = false;
  UINT length = 0;
  VersionBlock empty(FileOf("emptyversion"));
  ASSERT_GT(empty.size(), 0u);
  EXPECT_EQ("", empty.Text("\\StringFileInfo\\040904b0\\FileVersion", &ok, &length));
  EXPECT_TRUE(ok);
  // An empty text may be counted with its terminator or without it, so 0 and 1 are both accepted.
  EXPECT_LE(length, 1u);

  VersionBlock untranslated(FileOf("notranslation"));
  ASSERT_GT(untranslated.size(), 0u);
  void* value = nullptr;
  // The entry exists but holds nothing: the query succeeds with length 0. A caller has to check
  // the length as well as the result before reading a translation.
  EXPECT_TRUE(untranslated.Query("\\VarFileInfo\\Translation", &value, &length));
  EXPECT_EQ(0u, length);
}

TEST(VersionInfo, MissingInformationAndValues) {
  VersionBlock none(FileOf("noversion"));
  EXPECT_EQ(0u, none.size());
  // Tells a file that was opened but has no version resource from one that does not exist, which
  // gives ERROR_FILE_NOT_FOUND below.
  EXPECT_EQ(static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND), none.error());

  qortest::ScratchDir dir;
  VersionBlock missing(qortest::Narrow(dir / "missing.dll"));
  EXPECT_EQ(0u, missing.size());
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), missing.error());

  VersionBlock info(FileOf("qortiffn"));
  void* value = nullptr;
  UINT length = 0;
  EXPECT_FALSE(info.Query("\\StringFileInfo\\040904b0\\NoSuchValue", &value, &length));
  // A failed query sets the length to 0, replacing the 12345 that Query stored.
  EXPECT_EQ(0u, length);
  EXPECT_FALSE(info.Query("\\StringFileInfo\\04070000\\FileVersion", &value, &length));
  EXPECT_FALSE(info.Query("\\NoSuchBlock", &value, &length));
}

#if !defined(_WIN32)
// Where the layer is stricter than Windows, which copies a short block and
// lets the queries read past it.
TEST(VersionInfoLayer, ShortBlockIsRefused) {
  const std::string path = FileOf("qortiffn");
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), nullptr);
  ASSERT_GT(size, 8u);
  std::vector<uint8_t> block(size);
  // Clears the code left by earlier calls, so the one checked below must come from the refused
  // call. The vector has the full size; only the length passed, 8, is too small.
  SetLastError(0);
  EXPECT_FALSE(GetFileVersionInfoA(path.c_str(), 0, 8, block.data()));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
}

// Damaged copies of the library: every query answers or fails, and none
// reads outside the block.
TEST(VersionInfoLayer, DamagedResources) {
  const qortest::Bytes original = qortest::ReadFileBytes(FileOf("qortiffn"));
  const char16_t marker[] = u"VS_VERSION_INFO";
  // The key is stored as UTF-16, so it is searched for as bytes; sizeof marker - 2 leaves out the
  // terminating character.
  auto found = std::search(original.begin(), original.end(), reinterpret_cast<const uint8_t*>(marker),
                           reinterpret_cast<const uint8_t*>(marker) + sizeof marker - 2);
  ASSERT_NE(original.end(), found);
  // The key follows three 16-bit words, the block's length, its value's length and its type, so
  // the resource starts 6 bytes earlier.
  const size_t root = static_cast<size_t>(found - original.begin()) - 6;

  qortest::ScratchDir dir;
  const std::string copy = qortest::Narrow(dir / "libdamaged.so");
  const char* queries[] = {"\\", "\\VarFileInfo\\Translation", "\\StringFileInfo\\040904b0\\FileVersion",
                           "\\StringFileInfo\\040904b0\\ProductName"};
  // Every byte of the resource's first 200 set to 0xFF, then to 0, then the
  // file cut short at a few places.
  for (int pass = 0; pass < 3; ++pass) {
    for (size_t i = 0; i < 200; ++i) {
      qortest::Bytes damaged = original;
      if (pass < 2) {
        damaged[root + i] = pass == 0 ? 0xFF : 0x00;
      } else {
        // The third pass makes eight cuts: to 10 bytes for i = 0, then 40 to 280 bytes past the
        // start of the resource for i = 1 to 7.
        if (i >= 8) break;
        damaged.resize(i == 0 ? 10 : root + i * 40);
      }
      qortest::WriteFileBytes(copy, damaged);
      const DWORD size = GetFileVersionInfoSizeA(copy.c_str(), nullptr);
      // Refusing a damaged file is a correct outcome here, as is a failed read or query further
      // down; only successful answers are examined.
      if (size == 0) continue;
      // The 64 extra bytes lie beyond the size passed to the call and must still read 0xAB after
      // the queries, which catches a write past the end.
      std::vector<uint8_t> block(size + 64, 0xAB);
      if (!GetFileVersionInfoA(copy.c_str(), 0, size, block.data())) continue;
      for (const char* q : queries) {
        void* value = nullptr;
        UINT length = 0;
        if (!VerQueryValueA(block.data(), q, &value, &length)) continue;
        const uint8_t* p = static_cast<const uint8_t*>(value);
        // The whole value, not just its start, has to lie within the size bytes the call was told
        // of.
        EXPECT_TRUE(p >= block.data() && p + length <= block.data() + size) << pass << " " << i << " " << q;
      }
      for (size_t tail = size; tail < block.size(); ++tail) ASSERT_EQ(0xAB, block[tail]) << pass << " " << i;
    }
  }
}
#endif

}  // namespace
