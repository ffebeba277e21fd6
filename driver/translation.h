// Display texts through the host's localisation library (qorlocn): the
// display form of a filter list, the translation of a text, and formatting
// with a translated format string that is used only when it is safe.
#pragma once

#include <string>

// The display form of a filter list, its closing NUL included.
std::string DisplayText(const char* list);

// A text's translation, or the text itself.
std::string TranslateText(const char* text);

// The translation of a format string when it reads exactly the arguments
// the original does, else the original.
std::string TranslatedFormat(const char* format);

// printf-style formatting into a string.
std::string Format(const char* format, ...);

// A text, translated, used as the format string of `args`.
template <typename... Args>
std::string Part(const char* text, Args... args) {
  return Format(TranslatedFormat(text).c_str(), args...);
}
