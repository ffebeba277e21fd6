// Document names as the user gives them, and what the driver is told. Every
// kind of name the program accepts is recognised here and nowhere else.
#pragma once

#include <string>

#include "host/app/status.h"
#include "platform/win32.h"

struct DocName {
  std::string text;        // as given, for messages
  std::string localPath;   // the file on this machine (UTF-8)
  WideString driverName;   // what goes into TAG_FILE_NAME
};

// Local paths and "file://" names. Other schemes are refused with a message
// that names them.
Status ParseDocName(const std::string& text, DocName* out);

// UTF-8 to 16-bit characters; invalid sequences become U+FFFD.
WideString WideFromUtf8(const std::string& text);
