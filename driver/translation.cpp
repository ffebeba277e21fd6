// Display texts: filter lists in their display form and translations of
// texts and format strings, through the host's localisation library.
#include "driver/translation.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/host_loc.h"

namespace {

// The most the driver reserves for one display text: the localisation
// library's sizes are taken up to this, and what is longer is cut.
constexpr int32_t kMaxTextBytes = 64 * 1024;

bool In(const char* set, char c) { return c != '\0' && std::strchr(set, c) != nullptr; }

// The arguments a format string reads: one length-and-conversion code per
// conversion ("s,", "d,", "ld,", ...); "%%" reads none. A form this does not
// know, a '*' width or a positional argument among them, makes it unusable.
bool Conversions(const std::string& format, std::string* codes) {
  const size_t size = format.size();
  for (size_t i = 0; i < size; ++i) {
    if (format[i] != '%') continue;
    if (++i < size && format[i] == '%') continue;
    while (i < size && In("-+ #0", format[i])) ++i;
    while (i < size && In("0123456789", format[i])) ++i;
    if (i < size && format[i] == '.') {
      ++i;
      while (i < size && In("0123456789", format[i])) ++i;
    }
    const size_t start = i;
    while (i < size && In("hlLjzt", format[i])) ++i;
    if (i >= size || !In("diouxXcs", format[i])) return false;
    codes->append(format, start, i + 1 - start);
    *codes += ',';
  }
  return true;
}

}  // namespace

// The display form of a filter list, its closing NUL included.
std::string DisplayText(const char* list) {
  const int32_t n = std::min(std::max(LocGetLength(list), 0), kMaxTextBytes - 1);
  std::string buffer(static_cast<size_t>(n) + 1, '\0');
  const char* shown = LocGetText(&buffer[0], list, n + 1);
  if (shown != nullptr && shown != buffer.data()) buffer.assign(shown, static_cast<size_t>(n) + 1);
  // Closed however the library filled it.
  buffer[static_cast<size_t>(n)] = '\0';
  return buffer;
}

// A text's translation, or the text itself.
std::string TranslateText(const char* text) {
  int32_t size = 0;
  void* handle = LocFindText(text, &size);
  size = std::min(std::max(size, 1), kMaxTextBytes);
  std::string buffer(static_cast<size_t>(size), '\0');
  const char* translated = buffer.c_str();
  if (handle != nullptr) {
    const char* copied = LocCopyText(&buffer[0], handle, size);
    if (copied != nullptr) translated = copied;
  } else {
    std::strncpy(&buffer[0], text, static_cast<size_t>(size));
  }
  buffer[static_cast<size_t>(size) - 1] = '\0';
  return std::string(translated);
}

// A translated format string is used only when it reads exactly the
// arguments the original does: a catalogue must not be able to make the
// formatting read what is not there.
std::string TranslatedFormat(const char* format) {
  std::string translated = TranslateText(format);
  std::string ours;
  std::string theirs;
  if (Conversions(format, &ours) && Conversions(translated, &theirs) && ours == theirs) return translated;
  return format;
}

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string out;
  if (n > 0) {
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(&out[0], out.size(), format, again);
    out.resize(static_cast<size_t>(n));
  }
  va_end(again);
  return out;
}
