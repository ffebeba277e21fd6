// Code-page conversions and the small string functions. The ANSI code page
// is UTF-8 here, so CP_ACP and CP_UTF8 convert alike but in two points:
// what Windows allows each of them (default characters, flags), and bytes
// that are no part of a UTF-8 character. File names on this system are
// bytes, UTF-8 or not; in the ANSI code page, as in the file and module
// names of this layer, each such byte travels as a lone low surrogate,
// U+DC80 to U+DCFF, that turns back into the same byte. So every name the
// file system holds survives the trip through 16-bit names. CP_UTF8 keeps
// Windows' rule: such a byte becomes U+FFFD.
#include <cstdint>

#include "platform/internal.h"

namespace {

const char32_t kReplacement = 0xFFFD;

// A byte that is no part of a UTF-8 character, 0x80 to 0xFF, as a 16-bit
// unit: this plus the byte.
const char32_t kEscapedByte = 0xDC00;

// The byte a lone surrogate stands for, or -1 when it stands for none.
int EscapedByte(char32_t unit) {
  return unit >= kEscapedByte + 0x80 && unit <= kEscapedByte + 0xFF ? static_cast<int>(unit - kEscapedByte) : -1;
}

bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Decodes one UTF-8 character at text[*at] (end exclusive). An ill-formed
// sequence yields `ok` false and consumes its longest valid beginning, at
// least one byte, so that each broken piece becomes one replacement.
char32_t DecodeUtf8(const unsigned char* text, size_t end, size_t* at, bool* ok) {
  unsigned char lead = text[(*at)++];
  *ok = true;
  if (lead < 0x80) return lead;
  size_t extra = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
  } else {
    *ok = false;
    return kReplacement;
  }
  for (size_t i = 0; i < extra; ++i) {
    if (*at >= end || text[*at] < low || text[*at] > high) {
      *ok = false;
      return kReplacement;
    }
    value = (value << 6) | (text[(*at)++] & 0x3F);
    low = 0x80;
    high = 0xBF;
  }
  return value;
}

// Decodes one UTF-16 character; an unpaired surrogate yields `ok` false.
char32_t DecodeUtf16(const WCHAR* text, size_t end, size_t* at, bool* ok) {
  char32_t unit = static_cast<uint16_t>(text[(*at)++]);
  *ok = true;
  if (IsHighSurrogate(unit) && *at < end && IsLowSurrogate(static_cast<uint16_t>(text[*at]))) {
    char32_t second = static_cast<uint16_t>(text[(*at)++]);
    return 0x10000 + ((unit - 0xD800) << 10) + (second - 0xDC00);
  }
  if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) *ok = false;
  return unit;
}

size_t EncodeUtf8(char32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

// Length for a count of -1: up to and including the terminator.
template <typename Char>
size_t TerminatedLength(const Char* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n + 1;
}

int Fail(DWORD code) {
  SetLastError(code);
  return 0;
}

WCHAR FoldCase(WCHAR c) {
  // ASCII and the Latin-1 capitals (U+00D7, the multiplication sign, is not
  // a letter).
  if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return static_cast<WCHAR>(c + 0x20);
  return c;
}

}  // namespace

namespace qorwin32 {

bool Utf16ToUtf8(LPCWSTR text, std::string& out) {
  out.clear();
  size_t end = TerminatedLength(text) - 1;
  for (size_t at = 0; at < end;) {
    bool ok = false;
    char32_t c = DecodeUtf16(text, end, &at, &ok);
    if (!ok) {
      int byte = EscapedByte(c);
      if (byte < 0) return false;
      out += static_cast<char>(byte);
      continue;
    }
    char bytes[4];
    out.append(bytes, EncodeUtf8(c, bytes));
  }
  return true;
}

}  // namespace qorwin32

QORWIN32_API int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int textLength, LPWSTR out,
                                            int outLength) {
  if (codePage != CP_ACP && codePage != CP_UTF8) return Fail(ERROR_INVALID_PARAMETER);
  if (text == nullptr || textLength == 0 || textLength < -1 || outLength < 0 || (outLength > 0 && out == nullptr)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if (codePage == CP_UTF8 && (flags & ~MB_ERR_INVALID_CHARS) != 0) return Fail(ERROR_INVALID_FLAGS);
  const bool strict = (flags & MB_ERR_INVALID_CHARS) != 0;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  const size_t end = textLength == -1 ? TerminatedLength(text) : static_cast<size_t>(textLength);

  size_t written = 0;
  for (size_t at = 0; at < end;) {
    bool ok = false;
    const size_t start = at;
    char32_t c = DecodeUtf8(bytes, end, &at, &ok);
    if (!ok && strict) return Fail(ERROR_NO_UNICODE_TRANSLATION);
    if (!ok && codePage == CP_ACP) {
      // Byte by byte, each as itself.
      at = start + 1;
      c = kEscapedByte + bytes[start];
    }
    const size_t units = c >= 0x10000 ? 2 : 1;
    if (outLength > 0) {
      if (written + units > static_cast<size_t>(outLength)) return Fail(ERROR_INSUFFICIENT_BUFFER);
      if (units == 2) {
        out[written] = static_cast<WCHAR>(0xD800 + ((c - 0x10000) >> 10));
        out[written + 1] = static_cast<WCHAR>(0xDC00 + ((c - 0x10000) & 0x3FF));
      } else {
        out[written] = static_cast<WCHAR>(c);
      }
    }
    written += units;
    if (written > INT32_MAX) return Fail(ERROR_INVALID_PARAMETER);
  }
  return static_cast<int>(written);
}

QORWIN32_API int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR text, int textLength, LPSTR out,
                                            int outLength, LPCSTR defaultChar, LPBOOL usedDefault) {
  if (codePage != CP_ACP && codePage != CP_UTF8) return Fail(ERROR_INVALID_PARAMETER);
  if (text == nullptr || textLength == 0 || textLength < -1 || outLength < 0 || (outLength > 0 && out == nullptr)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // UTF-8 never substitutes a default character, so it takes none; the
  // strict flag exists only for it.
  if (codePage == CP_UTF8) {
    if (defaultChar != nullptr || usedDefault != nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if ((flags & ~WC_ERR_INVALID_CHARS) != 0) return Fail(ERROR_INVALID_FLAGS);
  } else if (flags & WC_ERR_INVALID_CHARS) {
    return Fail(ERROR_INVALID_FLAGS);
  }
  const bool strict = (flags & WC_ERR_INVALID_CHARS) != 0;
  const size_t end = textLength == -1 ? TerminatedLength(text) : static_cast<size_t>(textLength);
  const char substitute = defaultChar != nullptr ? defaultChar[0] : '?';
  bool substituted = false;

  size_t written = 0;
  for (size_t at = 0; at < end;) {
    bool ok = false;
    char32_t c = DecodeUtf16(text, end, &at, &ok);
    char bytes[4];
    size_t count = 0;
    if (ok) {
      count = EncodeUtf8(c, bytes);
    } else if (codePage == CP_ACP && EscapedByte(c) >= 0) {
      bytes[0] = static_cast<char>(EscapedByte(c));
      count = 1;
    } else if (strict) {
      return Fail(ERROR_NO_UNICODE_TRANSLATION);
    } else if (codePage == CP_UTF8) {
      count = EncodeUtf8(kReplacement, bytes);
    } else {
      bytes[0] = substitute;
      count = 1;
      substituted = true;
    }
    if (outLength > 0) {
      if (written + count > static_cast<size_t>(outLength)) return Fail(ERROR_INSUFFICIENT_BUFFER);
      for (size_t i = 0; i < count; ++i) out[written + i] = bytes[i];
    }
    written += count;
    if (written > INT32_MAX) return Fail(ERROR_INVALID_PARAMETER);
  }
  if (usedDefault != nullptr) *usedDefault = substituted ? TRUE : FALSE;
  return static_cast<int>(written);
}

QORWIN32_API int WINAPI lstrlenA(LPCSTR text) {
  return text == nullptr ? 0 : static_cast<int>(TerminatedLength(text) - 1);
}

QORWIN32_API int WINAPI lstrlenW(LPCWSTR text) {
  return text == nullptr ? 0 : static_cast<int>(TerminatedLength(text) - 1);
}

QORWIN32_API LPWSTR WINAPI lstrcpyW(LPWSTR out, LPCWSTR text) {
  if (out == nullptr || text == nullptr) return nullptr;
  size_t i = 0;
  do {
    out[i] = text[i];
  } while (text[i++] != 0);
  return out;
}

QORWIN32_API int _wcsnicmp(const WCHAR* a, const WCHAR* b, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    WCHAR x = FoldCase(a[i]);
    WCHAR y = FoldCase(b[i]);
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) break;
  }
  return 0;
}
