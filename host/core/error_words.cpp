// Messages of the driver's error codes, in the words of qorpcx/errors.h.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/core/status.h"
#include "qorpcx/errors.h"

const char* DriverErrorWords(int32_t code) { return QorPcxErrorWords(code); }

Status Status::Driver(int32_t code) { return Driver(code, DriverErrorWords(code)); }

// The code goes last in parentheses, where Because looks for it: "bad page" with code 7 gives "bad
// page (7)".
Status Status::Driver(int32_t code, const std::string& words) {
  char number[16];
  std::snprintf(number, sizeof(number), "%d", static_cast<int>(code));
  return Status(words + " (" + number + ")", code);
}

// Puts the cause before a closing code: "bad page (7)" because of "short row" becomes "bad page:
// short row (7)". Without a code at the end, the cause is appended. A status that has not failed,
// or an empty cause, changes nothing.
Status& Status::Because(const std::string& cause) {
  if (!failed_ || cause.empty()) return *this;
  // Driver words end in the code, which stays last.
  const std::string code = code_ != 0 ? " (" + std::to_string(code_) + ")" : std::string();
  const bool endsInCode = !code.empty() && text_.size() >= code.size() &&
                          text_.compare(text_.size() - code.size(), code.size(), code) == 0;
  text_.insert(endsInCode ? text_.size() - code.size() : text_.size(), ": " + cause);
  return *this;
}

// Takes an errno value; 0 means no cause is known, and a used-up quota reads as a full disk.
Status WriteFailure(int error) {
#if defined(EDQUOT)
  if (error == EDQUOT) return Status::Message("disk full");
#endif
  if (error == ENOSPC) return Status::Message("disk full");
  if (error == 0) return Status::Message("write failed");
  return Status::Message(std::string("write failed: ") + std::strerror(error));
}
