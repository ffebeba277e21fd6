// The host core library's tag lists, as host programs use them.
//
// The operations themselves are declared in driver/host_core.h (what the
// driver imports); this header adds the library's error codes, the functions
// a host may look up by name, and small inline helpers for string tags.
//
// Behaviour host programs can rely on:
// - 0 is success, failures are negative: QORT_ERR_INVALID_HANDLE for a null
//   tag or list, QORT_ERR_INVALID_ARGUMENT for a bad index, a negative count,
//   an unknown type or a null buffer, QORT_ERR_NO_MEMORY when storage cannot
//   be had (a tag holds at most QORT_TAG_MAX_BYTES of values).
// - A tag keeps its values in its own type: ASCII bytes, SHORT and UNDEFINED
//   16-bit units, LONG TagValue-wide integers (so TagSetValue can store a
//   pointer), RATIONAL (numerator, denominator) pairs of uint32. A tag with
//   TAG_FLAG_WIDE keeps 16-bit units whatever its type; setting or clearing
//   the flag converts the values it holds.
// - TagGetValues / TagSetValues move values in the caller's type: ASCII 1
//   byte, SHORT 2, LONG 4 (int32), RATIONAL 8 (uint32 numerator, then
//   denominator), UNDEFINED 2. Integers are truncated to the width; a
//   rational read as an integer is numerator / denominator (0 when the
//   denominator is 0); an integer read or stored as a rational is (value, 1).
//   Setting past the end grows the tag to index + count, new values 0 (0/1
//   for rationals); reading past the end fails. A count of 0 does nothing.
// - TagCreate(id, type, 0) gives one value 0 and no flags, or null (unknown
//   type, no memory). TagFree refuses a tag that a list owns.
// - TagListAdd appends, and the list owns the tag from then on; a tag is in at
//   most one list. TagListFree frees the list's tags with it.
// - QortTagUnicodeGetCount gives the number of values of the tag: 16-bit units
//   for a TAG_FLAG_WIDE tag, which is what it is meant for.
// - A list and its tags are used by one thread at a time. Besides the test
//   hooks of qortiffn_test.h the library keeps no process-wide state.
//
// Format enumeration. A driver describes its formats in a table of
// FormatDescriptor records (driver/host_core.h) and passes it, with their
// number and its kind callback, to these functions; indices start at 0.
// - The table is refused (QORT_ERR_INVALID_HANDLE when null,
//   QORT_ERR_INVALID_ARGUMENT otherwise) when the number of formats is
//   outside 0..QORT_MAX_FORMATS, a record's first word is not 1 (the record
//   layout this library reads) or its kind count is outside
//   0..kMaxKindsPerFormat. The other fixed words are not used.
// - HostFormatCount(a, b, out, formats, table): `a` is QORT_COUNT_ALL_KINDS
//   for the number of (format, kind) entries of the whole table, or a format
//   index for that format's number of kinds; `b` is not used. Returns the
//   count and sets *out (when not null) to the number of formats; a bad `a`
//   gives QORT_ERR_INVALID_ARGUMENT.
// - HostFormatName(a1, a2, a3, a4, a5, formats, table, callback): a1 is the
//   format index; a2 is QORT_FORMAT_DISPLAY_NAME for the format's display
//   name, QORT_FORMAT_PATTERN for its file pattern (the two strings of the
//   filter pair, read no further than its size), or a kind index for that
//   kind's name; a3 is a char buffer of a4 bytes. The text goes into the
//   buffer as far as it fits, always NUL-terminated (nothing is written when
//   a3 is null or a4 < 1), and the result is the text's full length without
//   the terminator, so a result >= a4 means the buffer was short. For a
//   kind, a5 is null or points to kKindWords int32_t words that receive the
//   kind's tags: the library calls `callback` with a request record of
//   QORT_KIND_REQUEST_BYTES (words at byte offsets: 0 its size, 4 the format
//   index, 8 the kind index, KIND_REQUEST_FORMAT the descriptor's format
//   code, KIND_REQUEST_KIND the kind code, KIND_REQUEST_COMPRESSION the
//   kind's compression code; the rest 0), a reserved 0, and a zeroed buffer
//   of kKindWords words, and copies that buffer to a5. A callback result
//   other than 0, or a count word outside 0..8 pairs, fails the query (a
//   negative result as it is, anything else as QORT_ERR_INVALID_ARGUMENT).
//   A null callback leaves the words 0. For the display name and the pattern
//   a5 is not used. An index out of range gives QORT_ERR_INVALID_ARGUMENT.
// - GetFormatNameProcExW(a1 ... a5, formats, table, callback, wide): with
//   wide 1 the same, a3 being a WCHAR buffer of a4 characters and the result
//   counted in 16-bit units (the texts are taken to be in the ANSI code
//   page); with wide 0 exactly HostFormatName. Other values of `wide` give
//   QORT_ERR_INVALID_ARGUMENT. Older libraries lack it.
#pragma once

#include <string>

#include "driver/host_core.h"

enum : int32_t {
  QORT_ERR_NO_MEMORY = -4500,
  QORT_ERR_INVALID_ARGUMENT = -4501,
  QORT_ERR_INVALID_HANDLE = -4510,
};

// Largest storage of one tag's values.
enum : int32_t { QORT_TAG_MAX_BYTES = 64 * 1024 * 1024 };

// Format enumeration: the arguments with a meaning of their own, and limits.
enum : int32_t {
  QORT_COUNT_ALL_KINDS = -1,      // HostFormatCount's `a`: every format's kinds
  QORT_FORMAT_DISPLAY_NAME = -1,  // HostFormatName's a2: the display name
  QORT_FORMAT_PATTERN = -2,       // HostFormatName's a2: the file pattern
  QORT_MAX_FORMATS = 64,
  QORT_KIND_REQUEST_BYTES = 32,
};

// Exported by name only; the driver looks them up instead of importing
// them, because older host libraries lack them.
QORTIFF_API int32_t QortTagUnicodeGetCount(Tag tag, int32_t* count);
QORTIFF_API int32_t GetFormatNameProcExW(intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4, intptr_t a5,
                                         int32_t formats, const FormatDescriptor* table, KindCallbackFn callback,
                                         int32_t wide);

// Stores exactly `length` characters (no terminator) as the tag's value: a
// narrow string as ASCII with TAG_FLAG_WIDE cleared, a 16-bit one (WCHAR,
// char16_t) as UNDEFINED units with TAG_FLAG_WIDE set.
template <typename Char>
inline int32_t QortTagSetChars(Tag tag, const Char* text, int32_t length) {
  static_assert(sizeof(Char) == 1 || sizeof(Char) == 2, "8- or 16-bit characters");
  const bool wide = sizeof(Char) == 2;
  int32_t flags = TagGetFlags(tag);
  if (flags < 0) return flags;
  flags = wide ? (flags | TAG_FLAG_WIDE) : (flags & ~TAG_FLAG_WIDE);
  int32_t rc = TagSetFlags(tag, flags);
  if (rc < 0) return rc;
  rc = TagSetCount(tag, length);
  if (rc < 0) return rc;
  return TagSetValues(tag, 0, wide ? TAG_TYPE_UNDEFINED : TAG_TYPE_ASCII, length, text);
}

template <typename Char>
inline int32_t QortTagSetChars(Tag tag, const std::basic_string<Char>& text) {
  return QortTagSetChars(tag, text.data(), static_cast<int32_t>(text.size()));
}

// Reads all of the tag's values as characters of Char's width: bytes as
// ASCII, 16-bit units as UNDEFINED.
template <typename Char>
inline int32_t QortTagGetChars(Tag tag, std::basic_string<Char>* text) {
  static_assert(sizeof(Char) == 1 || sizeof(Char) == 2, "8- or 16-bit characters");
  int32_t count = 0;
  int32_t rc = TagGetCount(tag, &count);
  if (rc < 0) return rc;
  std::basic_string<Char> chars(static_cast<size_t>(count), Char());
  rc = TagGetValues(tag, 0, sizeof(Char) == 2 ? TAG_TYPE_UNDEFINED : TAG_TYPE_ASCII, count, &chars[0]);
  if (rc < 0) return rc;
  *text = std::move(chars);
  return 0;
}
