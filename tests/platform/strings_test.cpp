// Code-page conversions, string lengths and copies, and the case-blind
// prefix comparison.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32.h"
#include "wine_check.h"

namespace {

// Checks the conversions between UTF-8 or the ANSI code page and UTF-16, then the length, copy and
// comparison calls, against known answers. The conversion tables hold one case per row, and a
// parameterized test takes a row through a size query, a conversion into exactly that much room
// and an attempt with one unit less. Rows that expect an error stop after the size query. Buffers
// are prefilled with a marker to reveal writes past the end, and the last error is usually cleared
// first so that an old code can't pass for a new one.
struct ToWide {
  const char* what;
  std::string text;
  // Only -1 is passed on as it stands; for another value the test uses the size of the text
  // instead.
  int length;  // -1: up to and including the terminator
  DWORD flags;
  std::vector<unsigned> expected;
  // Zero marks a row that must succeed; otherwise expected is left empty and not looked at.
  DWORD error;  // when the conversion fails
};

class Utf8ToWide : public ::testing::TestWithParam<ToWide> {};

TEST_P(Utf8ToWide, ConvertsAndSizes) {
  const ToWide& c = GetParam();
  const int length = c.length == -1 ? -1 : static_cast<int>(c.text.size());
  SetLastError(0);
  // A null buffer of size 0 asks for the number of units needed and writes nothing.
  const int needed = MultiByteToWideChar(CP_UTF8, c.flags, c.text.c_str(), length, nullptr, 0);
  if (c.error != 0) {
    EXPECT_EQ(needed, 0);
    EXPECT_EQ(GetLastError(), c.error);
    return;
  }
  ASSERT_EQ(needed, static_cast<int>(c.expected.size()));
  // Four spare units hold the marker, but the call is told only about the first needed ones.
  std::vector<WCHAR> out(c.expected.size() + 4, 0x7777);
  ASSERT_EQ(MultiByteToWideChar(CP_UTF8, c.flags, c.text.c_str(), length, out.data(), needed), needed);
  for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(static_cast<unsigned>(out[i]), c.expected[i]) << i;
  EXPECT_EQ(out[c.expected.size()], 0x7777);  // nothing written past the count

  // With needed equal to 1 the reduced size would be 0, which asks for the size again instead of
  // failing.
  if (needed > 1) {
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, c.flags, c.text.c_str(), length, out.data(), needed - 1), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  }
}

// Surrogate example: F0 9F 98 80 is U+1F600. Less 0x10000 that leaves 0xF600, whose upper ten bits
// 0x3D give 0xD83D and lower ten bits 0x200 give 0xDE00. Literals such as "a\xFF" "b" are split
// because a hex escape would otherwise take the b as another digit. The what text becomes the test
// name, so it must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Win32, Utf8ToWide,
    ::testing::Values(
        ToWide{"terminator_counted", "abc", -1, 0, {'a', 'b', 'c', 0}, 0},
        ToWide{"counted_length_has_no_terminator", "abc", 3, 0, {'a', 'b', 'c'}, 0},
        ToWide{"two_and_three_bytes", "\xC3\xA9\xE2\x82\xAC", 5, 0, {0xE9, 0x20AC}, 0},
        ToWide{"four_bytes_as_surrogate_pair", "\xF0\x9F\x98\x80", -1, 0, {0xD83D, 0xDE00, 0}, 0},
        ToWide{"highest_code_point", "\xF4\x8F\xBF\xBF", -1, 0, {0xDBFF, 0xDFFF, 0}, 0},
        ToWide{"invalid_byte_replaced", "a\xFF" "b", 3, 0, {'a', 0xFFFD, 'b'}, 0},
        ToWide{"truncated_sequence_replaced_once", "\xE2\x82" "A", 3, 0, {0xFFFD, 'A'}, 0},
        ToWide{"invalid_byte_refused", "a\xFF" "b", 3, MB_ERR_INVALID_CHARS, {}, ERROR_NO_UNICODE_TRANSLATION},
        ToWide{"overlong_refused", "\xC0\x80", 2, MB_ERR_INVALID_CHARS, {}, ERROR_NO_UNICODE_TRANSLATION},
        ToWide{"encoded_surrogate_refused", "\xED\xA0\x80", 3, MB_ERR_INVALID_CHARS, {},
               ERROR_NO_UNICODE_TRANSLATION},
        ToWide{"beyond_unicode_refused", "\xF4\x90\x80\x80", 4, MB_ERR_INVALID_CHARS, {},
               ERROR_NO_UNICODE_TRANSLATION},
        ToWide{"truncated_at_end_refused", "a\xF0\x9F", 3, MB_ERR_INVALID_CHARS, {},
               ERROR_NO_UNICODE_TRANSLATION}),
    [](const ::testing::TestParamInfo<ToWide>& info) { return std::string(info.param.what); });

// A surrogate pair is written whole or not at all.
TEST(Utf8ToWide, PairDoesNotFitHalfway) {
  QOR_SKIP_UNDER_WINE("it writes what fits of a pair and reports success");
  WCHAR out[2] = {0x7777, 0x7777};
  SetLastError(0);
  // The letter takes one unit and the pair two, so three are needed and only half the pair would
  // fit in the two given.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a\xF0\x9F\x98\x80", 5, out, 2), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(Utf8ToWide, RefusesAnEmptyOrMissingInput) {
  WCHAR out[4];
  SetLastError(0);
  // A length of 0 is an error, not an empty conversion that succeeds.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 0, out, 4), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, nullptr, -1, out, 4), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// An ill-formed sequence without the strict flag: no surrogate half from
// the bytes gets through, only replacements.
TEST(Utf8ToWide, IllFormedBecomesReplacements) {
  for (const char* text : {"\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80"}) {
    WCHAR out[8];
    int n = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(std::string(text).size()), out, 8);
    // The number of replacements is left open; the test asks only for at least one and nothing
    // else beside them.
    ASSERT_GT(n, 0) << text;
    for (int i = 0; i < n; ++i) EXPECT_EQ(static_cast<unsigned>(out[i]), 0xFFFDu) << text;
  }
}

struct ToNarrow {
  const char* what;
  std::vector<unsigned> text;
  int length;
  DWORD flags;
  std::string expected;
  DWORD error;
};

class WideToUtf8 : public ::testing::TestWithParam<ToNarrow> {};

TEST_P(WideToUtf8, ConvertsAndSizes) {
  const ToNarrow& c = GetParam();
  std::vector<WCHAR> text(c.text.begin(), c.text.end());
  // The terminator is appended for counted rows too, but their length is taken from c.text and
  // leaves it out.
  text.push_back(0);
  const int length = c.length == -1 ? -1 : static_cast<int>(c.text.size());
  SetLastError(0);
  const int needed = WideCharToMultiByte(CP_UTF8, c.flags, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (c.error != 0) {
    EXPECT_EQ(needed, 0);
    EXPECT_EQ(GetLastError(), c.error);
    return;
  }
  ASSERT_EQ(needed, static_cast<int>(c.expected.size()));
  std::string out(c.expected.size() + 4, '#');
  ASSERT_EQ(WideCharToMultiByte(CP_UTF8, c.flags, text.data(), length, &out[0], needed, nullptr, nullptr), needed);
  EXPECT_EQ(out.substr(0, c.expected.size()), c.expected);
  EXPECT_EQ(out[c.expected.size()], '#');

  SetLastError(0);
  // The successful rows need at least two bytes, so needed - 1 never reaches 0 and can't become a
  // size query.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, c.flags, text.data(), length, &out[0], needed - 1, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

// The first row passes 7 to std::string to keep the final zero byte: one byte for the letter, two
// for U+00E9, three for U+20AC and one terminator.
INSTANTIATE_TEST_SUITE_P(
    Win32, WideToUtf8,
    ::testing::Values(
        ToNarrow{"terminator_counted", {'a', 0xE9, 0x20AC}, -1, 0, std::string("a\xC3\xA9\xE2\x82\xAC", 7), 0},
        ToNarrow{"counted_length_has_no_terminator", {'a', 'b'}, 2, 0, "ab", 0},
        ToNarrow{"surrogate_pair", {0xD83D, 0xDE00}, 2, 0, "\xF0\x9F\x98\x80", 0},
        ToNarrow{"lone_high_surrogate_replaced", {0xD800, 'a'}, 2, 0, "\xEF\xBF\xBD" "a", 0},
        ToNarrow{"lone_low_surrogate_replaced", {'a', 0xDC00}, 2, 0, "a\xEF\xBF\xBD", 0},
        ToNarrow{"reversed_pair_replaced_twice", {0xDC00, 0xD800}, 2, 0, "\xEF\xBF\xBD\xEF\xBF\xBD", 0},
        ToNarrow{"high_surrogate_at_end_refused", {'a', 0xD800}, 2, WC_ERR_INVALID_CHARS, "",
                 ERROR_NO_UNICODE_TRANSLATION},
        ToNarrow{"lone_low_surrogate_refused", {0xDC00, 'a'}, 2, WC_ERR_INVALID_CHARS, "",
                 ERROR_NO_UNICODE_TRANSLATION}),
    [](const ::testing::TestParamInfo<ToNarrow>& info) { return std::string(info.param.what); });

TEST(WideToUtf8, TakesNoDefaultCharacter) {
  QOR_SKIP_UNDER_WINE("it accepts a default-character flag for UTF-8");
  BOOL used = FALSE;
  char out[8];
  SetLastError(0);
  // Asking whether a default character was used is refused for CP_UTF8, even though this text
  // would need none.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, QOR_WIDE("a"), -1, out, 8, nullptr, &used), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

#if !defined(_WIN32)
// The ANSI code page is UTF-8 here; it substitutes a default character
// where UTF-8 itself would put U+FFFD.
TEST(AnsiCodePage, IsUtf8WithADefaultCharacter) {
  WCHAR wide[8];
  // The two bytes make one unit, and the terminator is the second.
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, "\xC3\xA9", -1, wide, 8), 2);
  EXPECT_EQ(wide[0], 0xE9);

  const WCHAR broken[] = {'a', 0xD800, 'b', 0};
  char narrow[8];
  BOOL used = FALSE;
  // The lone surrogate becomes one '?', so the count is three characters plus the terminator.
  ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, broken, -1, narrow, 8, nullptr, &used), 4);
  EXPECT_STREQ(narrow, "a?b");
  EXPECT_TRUE(used);
  ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, broken, -1, narrow, 8, "*", &used), 4);
  EXPECT_STREQ(narrow, "a*b");
  // The flag is still TRUE from the call before, so the FALSE below shows that the call resets it.
  ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, QOR_WIDE("\u00e9"), -1, narrow, 8, nullptr, &used), 3);
  EXPECT_STREQ(narrow, "\xC3\xA9");
  EXPECT_FALSE(used);
}
#endif

#if !defined(_WIN32)
// A byte that is no part of a UTF-8 character keeps itself through the
// ANSI code page, as the lone surrogate U+DC00 + byte; UTF-8 itself makes it
// U+FFFD, as on Windows.
TEST(AnsiCodePage, BytesThatAreNotUtf8TravelAsLoneSurrogates) {
  const std::string bytes = "a\xFF\xE2\x82" "b\xC0\x80\xED\xA0\x80";
  // Ten bytes give ten units, because an ill-formed sequence is escaped byte by byte: 0xFF becomes
  // 0xDC00 + 0xFF = 0xDCFF, and the unfinished E2 82 becomes 0xDCE2, 0xDC82.
  const std::vector<unsigned> escaped = {'a', 0xDCFF, 0xDCE2, 0xDC82, 'b', 0xDCC0, 0xDC80, 0xDCED, 0xDCA0, 0xDC80};
  const int length = static_cast<int>(bytes.size());
  std::vector<WCHAR> wide(16, 0);
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, wide.data(), 16), static_cast<int>(escaped.size()));
  EXPECT_EQ(std::vector<unsigned>(wide.begin(), wide.begin() + static_cast<std::ptrdiff_t>(escaped.size())), escaped);
  // The strict flag turns the escaping off, and the same bytes are refused.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), length, wide.data(), 16), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
  ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a\xFF", 2, wide.data(), 16), 2);
  EXPECT_EQ(wide[1], 0xFFFD);

  std::vector<WCHAR> units(escaped.begin(), escaped.end());
  char narrow[32];
  // Starts as TRUE so that the later FALSE must come from the call: restoring escaped bytes
  // doesn't count as using the default character.
  BOOL used = TRUE;
  const int count = static_cast<int>(units.size());
  const int n = WideCharToMultiByte(CP_ACP, 0, units.data(), count, narrow, 32, nullptr, &used);
  // A failed call would give 0, and the guard then compares an empty string instead of using a bad
  // length.
  EXPECT_EQ(std::string(narrow, static_cast<size_t>(n > 0 ? n : 0)), bytes);
  EXPECT_FALSE(used);
  // Only U+DC80 to U+DCFF stand for bytes; other lone surrogates are no
  // characters and get the default character.
  const WCHAR others[] = {0xDD00, 0xDC7F, 0xD800};
  // 0xDC7F and 0xDD00 lie just outside the two ends of the escape range, and 0xD800 is a high
  // surrogate.
  ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, others, 3, narrow, 32, nullptr, &used), 3);
  EXPECT_EQ(std::string(narrow, 3), "???");
  EXPECT_TRUE(used);
  // CP_UTF8 doesn't undo the escape: 0xDCFF becomes the three bytes of U+FFFD, which with the
  // letter makes four.
  ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, units.data(), 2, narrow, 32, nullptr, nullptr), 4);
  EXPECT_EQ(std::string(narrow, 4), "a\xEF\xBF\xBD");
}
#endif

TEST(StringFunctions, LengthsAndCopy) {
  EXPECT_EQ(lstrlenA("abc"), 3);
  EXPECT_EQ(lstrlenA(""), 0);
  EXPECT_EQ(lstrlenA(nullptr), 0);
  EXPECT_EQ(lstrlenW(QOR_WIDE("abcd")), 4);
  EXPECT_EQ(lstrlenW(nullptr), 0);

  WCHAR out[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
  EXPECT_EQ(lstrcpyW(out, QOR_WIDE("hey")), out);
  EXPECT_EQ(WideString(out), WideString(QOR_WIDE("hey")));
  // The copy writes three letters and a terminator, indexes 0 to 3, so index 4 must keep its
  // filler.
  EXPECT_EQ(out[4], 'x');
}

// At most count units are compared, and sign is the expected result reduced to -1, 0 or 1.
struct Comparison {
  const WCHAR* a;
  const WCHAR* b;
  size_t count;
  int sign;
};

TEST(StringFunctions, CaseBlindPrefixComparison) {
  const Comparison cases[] = {
      {QOR_WIDE("FILE://x"), QOR_WIDE("file://"), 7, 0},
      {QOR_WIDE("Mem:"), QOR_WIDE("mEM:abc"), 4, 0},
      {QOR_WIDE("abc"), QOR_WIDE("abd"), 2, 0},
      {QOR_WIDE("abc"), QOR_WIDE("ABD"), 3, -1},
      {QOR_WIDE("ab"), QOR_WIDE("abc"), 3, -1},  // the shorter string stops first
      {QOR_WIDE("abc"), QOR_WIDE("ab"), 10, 1},
      {QOR_WIDE("_"), QOR_WIDE("A"), 1, -1},  // compared as lower case: '_' < 'a'
      {QOR_WIDE("x"), QOR_WIDE("y"), 0, 0},
  };
  for (const Comparison& c : cases) {
    int result = _wcsnicmp(c.a, c.b, c.count);
    // Only the sign of the result is compared, since its size is not fixed. The loop variable is a
    // reference, so subtracting the array's start gives the row's index.
    EXPECT_EQ((result > 0) - (result < 0), c.sign) << "case " << (&c - cases);
  }
  // The case-sensitive comparison sees 'f' (0x66) above 'F' (0x46).
  EXPECT_EQ(wcsncmp(QOR_WIDE("file:"), QOR_WIDE("FILE:"), 5) > 0, true);
  EXPECT_EQ(wcsncmp(QOR_WIDE("mem:a"), QOR_WIDE("mem:b"), 4), 0);
}

#if !defined(_WIN32)
TEST(StringFunctions, CaseBlindOverLatin1Letters) {
  // The two letters, U+00C9 and U+00E9, are 0x20 apart like ASCII capitals and small letters.
  EXPECT_EQ(_wcsnicmp(u"\u00c9COLE", u"\u00e9cole", 5), 0);
  // These signs are also 0x20 apart but are not letters, so folding the whole range by that offset
  // would wrongly make them equal.
  EXPECT_NE(_wcsnicmp(u"\u00d7", u"\u00f7", 1), 0);  // multiplication and division signs
}
#endif

}  // namespace
