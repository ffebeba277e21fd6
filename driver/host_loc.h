// What the driver imports from the host's localisation library (qorlocn):
// the display form of filter lists and the translation of display texts.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#define QORLOC_IMPORT extern "C" __declspec(dllimport)
#define QORLOC_EXPORT extern "C" __declspec(dllexport)
#else
#define QORLOC_IMPORT extern "C"
#define QORLOC_EXPORT extern "C" __attribute__((visibility("default")))
#endif

#if defined(QORLOC_BUILD)
#define QORLOC_API QORLOC_EXPORT
#else
#define QORLOC_API QORLOC_IMPORT
#endif

// A filter list is a run of NUL-terminated strings closed by one more NUL.
// Its display form's length, without the closing NUL (ordinal 71).
QORLOC_API int32_t LocGetLength(const char* list);
// Copies the display form of `list` into `buffer` (`size` bytes: the
// length + 1) and returns `buffer` (ordinal 70).
QORLOC_API char* LocGetText(char* buffer, const char* list, int32_t size);
// The translation of one NUL-terminated text: a handle, or null when it has
// none; *size is the number of bytes to reserve for the text either way,
// its terminator included (ordinal 64).
QORLOC_API void* LocFindText(const char* text, int32_t* size);
// Copies the translation behind `handle` into `buffer` (`size` bytes),
// NUL-terminated, and returns `buffer` (ordinal 67).
QORLOC_API char* LocCopyText(char* buffer, void* handle, int32_t size);
