// The driver's error codes in words, one row per code.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "driver/pcx_errors.h"
#include "host/app/status.h"

namespace {

struct ErrorWords {
  int32_t code;
  const char* words;
};

const ErrorWords kErrorWords[] = {
    {QOR_E_FAILED, "read or write failed"},
    {QOR_E_SHORT_READ, "the file ends before the data it announces"},
    {QOR_E_NOT_PCX, "not a valid PCX or DCX document"},
    {QOR_E_NO_MEMORY, "out of memory"},
    {QOR_E_LIMIT, "page number beyond the limit, DCX full, or an invalid parameter"},
    {QOR_E_TAG_MISSING, "a tag the operation needs is missing"},
    {QOR_E_WRITE, "write failed"},
    {QOR_E_CLOSE, "close failed"},
    {QOR_E_CREATE, "the file could not be created"},
    {QOR_E_DISK_FULL, "disk full"},
    {QOR_E_BAD_HANDLE, "invalid handle"},
    {QOR_E_ACCESS, "access denied"},
    {QOR_E_NOT_FOUND, "file or path not found"},
    {QOR_E_OPEN, "the file could not be opened"},
    {QOR_E_SEEK, "the file position could not be read or set"},
    {QOR_E_NO_FUNCTION, "an optional function is missing"},
    {QOR_E_PAST_END, "read past the end of the page's data"},
    {QOR_E_RESOURCE, "the system ran out of a resource or refused the name"},
    {QOR_E_DELETE, "the file could not be deleted"},
    {QOR_E_LOCK, "lock violation"},
    {QOR_E_SHARE_BUFFER, "sharing buffer exceeded"},
    {QOR_E_READ, "read failed"},
    {QOR_E_HOST_TOO_OLD, "the host core library is too old"},
    {QOR_E_SINGLE_PAGE, "a PCX document has only one page"},
    {QOR_E_X_RANGE, "horizontal window coordinate out of the 16-bit range"},
    {QOR_E_Y_RANGE, "vertical window coordinate out of the 16-bit range"},
};

}  // namespace

const char* DriverErrorWords(int32_t code) {
  for (const ErrorWords& row : kErrorWords) {
    if (row.code == code) return row.words;
  }
  return "unknown error";
}

Status Status::Driver(int32_t code) { return Driver(code, DriverErrorWords(code)); }

Status Status::Driver(int32_t code, const std::string& words) {
  char number[16];
  std::snprintf(number, sizeof(number), "%d", static_cast<int>(code));
  return Status(words + " (" + number + ")", code);
}

Status& Status::Because(const std::string& cause) {
  if (!failed_ || cause.empty()) return *this;
  // Driver words end in the code, which stays last.
  const std::string code = code_ != 0 ? " (" + std::to_string(code_) + ")" : std::string();
  const bool endsInCode = !code.empty() && text_.size() >= code.size() &&
                          text_.compare(text_.size() - code.size(), code.size(), code) == 0;
  text_.insert(endsInCode ? text_.size() - code.size() : text_.size(), ": " + cause);
  return *this;
}

Status WriteFailure(int error) {
#if defined(EDQUOT)
  if (error == EDQUOT) return Status::Message("disk full");
#endif
  if (error == ENOSPC) return Status::Message("disk full");
  if (error == 0) return Status::Message("write failed");
  return Status::Message(std::string("write failed: ") + std::strerror(error));
}
