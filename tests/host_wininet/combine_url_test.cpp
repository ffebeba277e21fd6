// InternetCombineUrlW: reference resolution and the buffer protocol.
#include <gtest/gtest.h>

#include "host/wininet/wininet_api.h"
#include "host_wininet/inet_support.h"

namespace {

using inet_test::Narrow;
using inet_test::Wide;

struct Case {
  const char* base;
  const char* relative;
  const char* expected;
};

// Returns the combined string, or "FAILED <error>".
std::string Combine(const std::string& base, const std::string& relative) {
  WCHAR out[1024];
  DWORD length = 1023;
  WideString b = Wide(base), r = Wide(relative);
  if (!InternetCombineUrlW(b.c_str(), r.c_str(), out, &length, 0)) return "FAILED " + std::to_string(GetLastError());
  WideString result(out);
  EXPECT_EQ(length, result.size());
  return Narrow(result);
}

const char kBase[] = "http://a/b/c/d;p?q";

// The normal and abnormal examples of RFC 3986 sections 5.4.1 and 5.4.2.
const Case kRfcExamples[] = {
    {kBase, "g:h", "g:h"},
    {kBase, "g", "http://a/b/c/g"},
    {kBase, "./g", "http://a/b/c/g"},
    {kBase, "g/", "http://a/b/c/g/"},
    {kBase, "/g", "http://a/g"},
    {kBase, "//g", "http://g"},
    {kBase, "?y", "http://a/b/c/d;p?y"},
    {kBase, "g?y", "http://a/b/c/g?y"},
    {kBase, "#s", "http://a/b/c/d;p?q#s"},
    {kBase, "g#s", "http://a/b/c/g#s"},
    {kBase, "g?y#s", "http://a/b/c/g?y#s"},
    {kBase, ";x", "http://a/b/c/;x"},
    {kBase, "g;x", "http://a/b/c/g;x"},
    {kBase, "g;x?y#s", "http://a/b/c/g;x?y#s"},
    {kBase, "", "http://a/b/c/d;p?q"},
    {kBase, ".", "http://a/b/c/"},
    {kBase, "./", "http://a/b/c/"},
    {kBase, "..", "http://a/b/"},
    {kBase, "../", "http://a/b/"},
    {kBase, "../g", "http://a/b/g"},
    {kBase, "../..", "http://a/"},
    {kBase, "../../", "http://a/"},
    {kBase, "../../g", "http://a/g"},
    {kBase, "../../../g", "http://a/g"},
    {kBase, "../../../../g", "http://a/g"},
    {kBase, "/./g", "http://a/g"},
    {kBase, "/../g", "http://a/g"},
    {kBase, "g.", "http://a/b/c/g."},
    {kBase, ".g", "http://a/b/c/.g"},
    {kBase, "g..", "http://a/b/c/g.."},
    {kBase, "..g", "http://a/b/c/..g"},
    {kBase, "./../g", "http://a/b/g"},
    {kBase, "./g/.", "http://a/b/c/g/"},
    {kBase, "g/./h", "http://a/b/c/g/h"},
    {kBase, "g/../h", "http://a/b/c/h"},
    {kBase, "g;x=1/./y", "http://a/b/c/g;x=1/y"},
    {kBase, "g;x=1/../y", "http://a/b/c/y"},
    {kBase, "g?y/./x", "http://a/b/c/g?y/./x"},
    {kBase, "g?y/../x", "http://a/b/c/g?y/../x"},
    {kBase, "g#s/./x", "http://a/b/c/g#s/./x"},
    {kBase, "g#s/../x", "http://a/b/c/g#s/../x"},
    {kBase, "http:g", "http:g"},
};

TEST(CombineUrl, RfcExamples) {
  for (const Case& c : kRfcExamples) EXPECT_EQ(Combine(c.base, c.relative), c.expected) << "relative " << c.relative;
}

const Case kOtherCases[] = {
    // An empty base leaves the name alone, dot segments and all.
    {"", "pages/../a.pcx", "pages/../a.pcx"},
    {"", "C:\\scans\\a.pcx", "C:\\scans\\a.pcx"},
    {"", "", ""},
    // A relative with a scheme of its own is absolute, whatever its case.
    {"http://a/b/", "HTTPS://Host/x.pcx", "HTTPS://Host/x.pcx"},
    {"http://a/b/", "ftp://h/p/../x.pcx", "ftp://h/x.pcx"},
    {"ftp://a/b/", "Http://h/x.pcx?q#f", "Http://h/x.pcx?q#f"},
    // A base's scheme keeps its letters.
    {"HTTP://host/dir/page.pcx", "other.pcx", "HTTP://host/dir/other.pcx"},
    {"FtP://host/dir/", "../up.dcx", "FtP://host/up.dcx"},
    // Authority with an empty path; user, password and port survive.
    {"http://host", "a.pcx", "http://host/a.pcx"},
    {"http://u:p@host:8080/d/x", "y", "http://u:p@host:8080/d/y"},
    // A local name with a URL base: a drive letter reads as a scheme, so the
    // name stays as it is and is no URL.
    {"http://host/dir/", "C:\\scans\\a.pcx", "C:\\scans\\a.pcx"},
    // A local base: no authority, so the result is a local-looking name.
    {"C:\\scans\\", "a.pcx", "C:a.pcx"},
    // Not a scheme: starts with a digit, holds a space.
    {"http://h/d/", "1x:y", "http://h/d/1x:y"},
    {"http://h/d/", "a b:c", "http://h/d/a b:c"},
};

TEST(CombineUrl, BasesNamesAndSchemes) {
  for (const Case& c : kOtherCases)
    EXPECT_EQ(Combine(c.base, c.relative), c.expected) << "base " << c.base << " relative " << c.relative;
}

TEST(CombineUrl, NonAsciiCharactersAreKept) {
  const WCHAR base[] = {u'h', u't', u't', u'p', u':', u'/', u'/', u'h', u'/', 0};
  const WCHAR relative[] = {0x00E9, 0xD83D, 0xDE00, u'.', u'p', 0};
  WCHAR out[64];
  DWORD length = 64;
  ASSERT_TRUE(InternetCombineUrlW(base, relative, out, &length, 0));
  EXPECT_EQ(WideString(out), WideString(base) + relative);
}

TEST(CombineUrl, BufferTooSmallGivesTheSizeNeeded) {
  // "http://a/b/c/g" is 14 characters and needs 15 with the terminator.
  WCHAR out[32];
  for (DWORD size : {0u, 1u, 14u}) {
    DWORD length = size;
    out[0] = u'#';
    EXPECT_FALSE(InternetCombineUrlW(QOR_WIDE("http://a/b/c/d"), QOR_WIDE("g"), out, &length, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(length, 15u) << "buffer of " << size;
  }
  DWORD length = 0;
  EXPECT_FALSE(InternetCombineUrlW(QOR_WIDE("http://a/b/c/d"), QOR_WIDE("g"), nullptr, &length, 0));
  EXPECT_EQ(length, 15u);

  length = 15;
  ASSERT_TRUE(InternetCombineUrlW(QOR_WIDE("http://a/b/c/d"), QOR_WIDE("g"), out, &length, 0));
  EXPECT_EQ(length, 14u);
  EXPECT_EQ(WideString(out), QOR_WIDE("http://a/b/c/g"));
}

TEST(CombineUrl, MissingArgumentsFail) {
  WCHAR out[16];
  DWORD length = 16;
  EXPECT_FALSE(InternetCombineUrlW(nullptr, QOR_WIDE("g"), out, &length, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(InternetCombineUrlW(QOR_WIDE("http://a/"), nullptr, out, &length, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(InternetCombineUrlW(QOR_WIDE("http://a/"), QOR_WIDE("g"), out, nullptr, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
