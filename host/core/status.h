// The outcome of a host operation: success, or one line of text that says
// what went wrong, with the driver's code when the driver answered it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

class Status {
 public:
  Status() = default;

  static Status Ok() { return Status(); }
  // A driver code, told in words with the code: "not a valid PCX or DCX
  // document (-4453)".
  static Status Driver(int32_t code);
  // A driver code told in words of the caller's, for where the host knows
  // better what the code means: "the URL could not be opened (-4515)".
  static Status Driver(int32_t code, const std::string& words);
  static Status Message(std::string text) { return Status(std::move(text), 0); }

  bool ok() const { return !failed_; }
  const std::string& text() const { return text_; }
  // The driver's code, 0 when the failure is not the driver's.
  int32_t code() const { return code_; }

  // Puts `context` in front of the text: "page 2: ...".
  Status& Within(const std::string& context) {
    if (failed_) text_ = context + ": " + text_;
    return *this;
  }
  // Adds the cause the program found out itself after the words, before
  // the driver's code: "the file could not be opened: Permission denied
  // (-4515)". An empty `cause` changes nothing.
  Status& Because(const std::string& cause);

 private:
  Status(std::string text, int32_t code) : failed_(true), text_(std::move(text)), code_(code) {}

  bool failed_ = false;
  std::string text_;
  int32_t code_ = 0;
};

// The words for one of the driver's error codes, without the code; an
// unknown code gets "unknown error".
const char* DriverErrorWords(int32_t code);

// A failed write of an output, from its errno: "disk full" for a full file
// system or quota, else "write failed" with the system's words.
Status WriteFailure(int error);
