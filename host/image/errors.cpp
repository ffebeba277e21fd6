// Status codes in words, the last error of each thread, and the driver
// module the library loads once.
#include <cstdint>
#include <mutex>

#include "qorpcx/errors.h"
#include "host/image/image_internal.h"

namespace {

struct CodeWords {
  int code;
  const char* words;
};

// Searched from the top by qorpcx_strerror; a code with no row here reads as "unknown error".
const CodeWords kCodeWords[] = {
    {QORPCX_OK, "no error"},
    {QORPCX_E_ARGUMENT, "an invalid argument"},
    {QORPCX_E_NO_MEMORY, "out of memory"},
    {QORPCX_E_DRIVER, "the driver module could not be loaded"},
    {QORPCX_E_OPEN, "the document could not be opened or created"},
    {QORPCX_E_PAGE, "no such page, or the page could not be opened"},
    {QORPCX_E_UNSUPPORTED, "the page cannot be given in the rows asked for"},
    {QORPCX_E_DATA, "the page's data is damaged or ends early"},
    {QORPCX_E_BUFFER, "the buffer or stride is too small"},
    {QORPCX_E_IO, "reading the input or writing the output failed"},
    {QORPCX_E_MODE, "not possible in the document's mode"},
    {QORPCX_E_TOO_LARGE, "the input or the page is too large"},
};

// Succeed empties it and Fail replaces it, each for the calling thread alone, so threads do not
// overwrite each other's message.
thread_local std::string lastError;

// A core failure in the library's words: the driver's codes that the core
// puts after its words, " (-4515)", are no codes of this library and are
// left out, wherever a message nested them.
std::string LibraryWords(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text.compare(i, 3, " (-") == 0) {
      size_t end = i + 3;
      while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
      // At least one digit and the closing parenthesis are required, so "read failed (-4515): x"
      // becomes "read failed: x" while " (-)" or " (-12 rows)" stays as it is.
      if (end > i + 3 && end < text.size() && text[end] == ')') {
        i = end + 1;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

}  // namespace

namespace qorimage {

// The module is constructed once, on the first call from whichever thread. A failed load is not
// retried: each later call returns null and sets the error again for its own thread.
const DriverModule* Driver() {
  // Never unloaded: documents may still be closed while the process exits.
  static const DriverModule* module = new DriverModule("QORPCX");
  if (!module->ok()) {
    Fail(QORPCX_E_DRIVER, module->error());
    return nullptr;
  }
  return module;
}

int Succeed() {
  lastError.clear();
  return QORPCX_OK;
}

int Fail(int code, const std::string& words) {
  lastError = words;
  return code;
}

int Fail(int code, const Status& status) {
  // What the driver reports outranks the caller's code: running out of memory or a failed write is
  // told as such, whatever step it interrupted.
  if (status.code() == QOR_E_NO_MEMORY) code = QORPCX_E_NO_MEMORY;
  if (status.code() == QOR_E_DISK_FULL || status.code() == QOR_E_WRITE) code = QORPCX_E_IO;
  return Fail(code, LibraryWords(status.text()));
}

int CheckDoc(const qorpcx_doc* doc) {
  if (doc == nullptr || !doc->host) return Fail(QORPCX_E_ARGUMENT, "no document given");
  return QORPCX_OK;
}

// Reads doc->host unchecked, so CheckDoc must have passed first. Pages count from 1; an empty
// document refuses every number.
int CheckPage(qorpcx_doc* doc, int page) {
  const int32_t count = doc->host->PageCount();
  if (page < 1 || page > count) {
    return Fail(QORPCX_E_PAGE, "page " + std::to_string(page) + ": no such page (the document has " +
                                   std::to_string(count) + (count == 1 ? " page)" : " pages)"));
  }
  return QORPCX_OK;
}

// The last row needs only its own bytes, not a whole stride: 3 rows of 80 bytes, 100 apart, span
// 280. No rows span 0, and on failure *span is left unset.
int RowsSpan(const void* rows, size_t stride, size_t rowBytes, uint64_t count, size_t* span) {
  size_t bytes = 0;
  // The count test keeps count - 1 from wrapping. The address test comes last because it needs the
  // finished sum.
  if (count > 0 &&
      (__builtin_mul_overflow(stride, count - 1, &bytes) || __builtin_add_overflow(bytes, rowBytes, &bytes) ||
       reinterpret_cast<uintptr_t>(rows) > UINTPTR_MAX - bytes)) {
    return Fail(QORPCX_E_TOO_LARGE,
                std::to_string(count) + " rows " + std::to_string(stride) + " bytes apart do not fit in memory");
  }
  *span = bytes;
  return QORPCX_OK;
}

}  // namespace qorimage

extern "C" {

const char* qorpcx_version(void) { return QORPCX_IMAGE_VERSION; }

const char* qorpcx_strerror(int code) {
  for (const CodeWords& row : kCodeWords) {
    if (row.code == code) return row.words;
  }
  return "unknown error";
}

// The pointer is into this thread's string, so a later Succeed or Fail on the thread may
// invalidate it.
const char* qorpcx_last_error(void) { return lastError.c_str(); }

}  // extern "C"
