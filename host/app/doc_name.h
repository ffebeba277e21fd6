// Document names as the user gives them, and what the driver is told. Every
// kind of name the program accepts is recognised here and nowhere else.
#pragma once

#include <string>

#include "host/app/status.h"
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

// UTF-8 to 16-bit characters; invalid sequences become U+FFFD.
WideString WideFromUtf8(const std::string& text);
