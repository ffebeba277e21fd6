#include "host/core/doc_name.h"

#include <algorithm>
#include <cctype>

namespace {

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  size_t i = 0;
  for (; prefix[i] != '\0'; ++i) {
    if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// A scheme is letters, digits, '+', '-' or '.' before a colon, at least two
// characters long so that a drive letter is not taken for one.
size_t SchemeLength(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '+' ||
                             text[i] == '-' || text[i] == '.')) {
    ++i;
  }
  return i >= 2 && i < text.size() && text[i] == ':' && std::isalpha(static_cast<unsigned char>(text[0])) ? i : 0;
}

}  // namespace

bool IsUrlName(const std::string& text) {
  // The driver's own test: the scheme and its colon, nothing after them.
  return StartsWithNoCase(text, "http:") || StartsWithNoCase(text, "https:") || StartsWithNoCase(text, "ftp:");
}

std::string MaskCredentials(const std::string& text) {
  const size_t scheme = text.find("://");
  if (scheme == std::string::npos) return text;
  const size_t start = scheme + 3;
  const size_t end = std::min(text.find_first_of("/?#", start), text.size());
  const size_t at = text.rfind('@', end - 1);
  if (at == std::string::npos || at < start) return text;
  return text.substr(0, start) + "***" + text.substr(at);
}

bool NextUtf8(const std::string& text, size_t* at, uint32_t* code) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data()) + *at;
  const size_t left = text.size() - *at;
  uint32_t c = p[0];
  size_t more = 0;
  uint32_t min = 0;
  if (c >= 0xF0 && c < 0xF5) {
    c &= 0x07, more = 3, min = 0x10000;
  } else if (c >= 0xE0 && c < 0xF0) {
    c &= 0x0F, more = 2, min = 0x800;
  } else if (c >= 0xC2 && c < 0xE0) {
    c &= 0x1F, more = 1, min = 0x80;
  }
  // A continuation byte, C0, C1 and F5 to FF begin no character.
  bool ok = p[0] < 0x80 || (more > 0 && more < left);
  for (size_t i = 1; ok && i <= more; ++i) {
    ok = (p[i] & 0xC0) == 0x80;
    c = (c << 6) | (p[i] & 0x3F);
  }
  // Overlong forms, surrogates and what lies beyond U+10FFFF are no
  // characters either.
  ok = ok && (min == 0 || (c >= min && c <= 0x10FFFF && (c < 0xD800 || c >= 0xE000)));
  if (!ok) {
    *code = p[0];
    *at += 1;
    return false;
  }
  *code = c;
  *at += more + 1;
  return true;
}

WideString WideFromUtf8(const std::string& text) {
  WideString out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    uint32_t c = 0;
    if (!NextUtf8(text, &at, &c)) {
      out.push_back(static_cast<WCHAR>(kEscapedByte + c));
    } else if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<WCHAR>(0xD800 + (c >> 10)));
      out.push_back(static_cast<WCHAR>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<WCHAR>(c));
    }
  }
  return out;
}

Status ParseDocName(const std::string& text, DocName* out, NameUse use) {
  if (text.empty()) return Status::Message("empty file name");
  DocName name;
  name.text = text;
  if (use == NameUse::Write && text == "-") {
    return Status::Message("documents are written to files, not to \"-\"; give a file name");
  }
  if (IsUrlName(text)) {
    if (use == NameUse::Write) return Status::Message("URLs can be read, not written; give a local file");
    name.url = true;
    name.driverName = WideFromUtf8(text);
    *out = std::move(name);
    return Status::Ok();
  }
  if (StartsWithNoCase(text, "file://")) {
    // "file:///dir/x.pcx" names "/dir/x.pcx", as the driver reads it.
    name.localPath = text.substr(7);
    if (name.localPath.empty()) return Status::Message("a file:// name without a path");
  } else if (size_t n = SchemeLength(text)) {
    return Status::Message("\"" + text.substr(0, n) + ":\" names are not supported; give a local path" +
                           std::string(use == NameUse::Read ? " or an http:, https: or ftp: URL" : ""));
  } else {
    name.localPath = text;
  }
  name.driverName = WideFromUtf8(name.localPath);
  *out = std::move(name);
  return Status::Ok();
}

DocName StandardInputName(const WideString& memoryName) {
  DocName name;
  name.text = "-";
  name.driverName = memoryName;
  return name;
}

namespace {

// Wider than any page number needs, and short enough for a file name.
constexpr int kMaxPatternWidth = 32;

}  // namespace

Status PagePattern::Parse(const std::string& text) {
  pieces_.clear();
  numbered_ = false;
  std::string literal;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      literal += text[i];
      continue;
    }
    const size_t start = i++;
    if (i < text.size() && text[i] == '%') {
      literal += '%';
      continue;
    }
    Piece number;
    number.width = 0;
    if (i < text.size() && text[i] == '0') {
      number.zeros = true;
      ++i;
    }
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      number.width = number.width * 10 + (text[i] - '0');
      if (number.width > kMaxPatternWidth) {
        return Status::Message("the width in \"" + text.substr(start, i + 1 - start) + "...\" is more than " +
                               std::to_string(kMaxPatternWidth) + " digits");
      }
      ++i;
    }
    if (i >= text.size()) {
      return Status::Message("\"" + text.substr(start) +
                             "\" at the end of the name is no conversion: the page number is %d, a % is %%");
    }
    if (text[i] != 'd') {
      return Status::Message("\"" + text.substr(start, i + 1 - start) +
                             "\" is no conversion this name takes: the page number is %d (or %03d for 001), a % is %%");
    }
    if (!literal.empty()) pieces_.push_back(Piece{literal});
    literal.clear();
    pieces_.push_back(number);
    numbered_ = true;
  }
  if (!literal.empty()) pieces_.push_back(Piece{literal});
  return Status::Ok();
}

std::string PagePattern::Name(int32_t page) const {
  std::string out;
  for (const Piece& p : pieces_) {
    if (p.width < 0) {
      out += p.text;
      continue;
    }
    std::string digits = std::to_string(page);
    if (digits.size() < static_cast<size_t>(p.width)) {
      digits.insert(0, static_cast<size_t>(p.width) - digits.size(), p.zeros ? '0' : ' ');
    }
    out += digits;
  }
  return out;
}
