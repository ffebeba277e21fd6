// Document names as the user gives them, and what the driver is told. Every
// kind of name the program accepts is recognised here and nowhere else.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/core/status.h"
#include "platform/win32.h"

struct DocName {
  std::string text;        // as given, for messages
  std::string localPath;   // the file on this machine (UTF-8); empty for a URL
  WideString driverName;   // what goes into TAG_FILE_NAME
  bool url = false;        // an "http:", "https:" or "ftp:" name, read by the driver
};

// What the name is for: reading takes URLs; writing needs a local file.
enum class NameUse { Read, Write };

// Local paths, "file://" names and, for reading, "http:", "https:" and
// "ftp:" URLs (the scheme in any letter case), which go to the driver
// unchanged. Other schemes are refused with a message that names them, and
// so is a URL or "-" for writing.
Status ParseDocName(const std::string& text, DocName* out, NameUse use = NameUse::Read);

// The document read from standard input: the memory file `memoryName`,
// shown as "-".
DocName StandardInputName(const WideString& memoryName);

// Whether `text` begins with one of the driver's URL schemes.
bool IsUrlName(const std::string& text);

// `text` as it may be shown: when it holds "scheme://", a user name and
// password in the authority (up to the first '/', '?' or '#' after the
// "//") are replaced by "***", keeping what follows the last '@':
// "ftp://alice:secret@host/a.dcx" is shown as "ftp://***@host/a.dcx".
// Everything the program prints that may hold a name goes through here.
std::string MaskCredentials(const std::string& text);

// A byte that is no part of a UTF-8 character, 0x80 to 0xFF, travels in
// 16-bit names as the lone surrogate kEscapedByte + byte, which the
// platform layer turns back into that byte: so every name the file system
// holds, UTF-8 or not, can be given and opened.
constexpr uint32_t kEscapedByte = 0xDC00;

// Decodes the UTF-8 character at text[*at] into *code and moves *at past
// it; at a byte that begins none, *code is that byte, *at moves by one and
// the answer is false.
bool NextUtf8(const std::string& text, size_t* at, uint32_t* code);

// UTF-8 to 16-bit characters; a byte that is no part of a character becomes
// kEscapedByte + byte.
WideString WideFromUtf8(const std::string& text);

// An output name with the page number in it, the printf way for one
// integer: every "%d" is the number, "%03d" the number in at least three
// digits with zeros in front ("%3d" with spaces), and "%%" a "%". Any
// other "%" is an error that says what is wrong.
class PagePattern {
 public:
  Status Parse(const std::string& text);
  // Whether the name holds the page number at all.
  bool numbered() const { return numbered_; }
  std::string Name(int32_t page) const;

 private:
  struct Piece {
    std::string text;     // literal text, or
    int width = -1;       // a number, at least this wide (0 for none)
    bool zeros = false;
  };
  std::vector<Piece> pieces_;
  bool numbered_ = false;
};
