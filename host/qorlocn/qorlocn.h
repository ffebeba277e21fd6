// The host's localisation library: the display form of filter lists and the
// translation of single display texts.
//
// The four operations are declared in driver/host_loc.h (what the driver
// imports; on Windows by ordinal: LocFindText 64, LocCopyText 67, LocGetText
// 70, LocGetLength 71). This header adds what a host or a test may call by
// name.
//
// Behaviour:
// - Without a catalogue every text is its own translation.
// - The catalogue is read when the library loads, from the UTF-8 text file
//   that the environment variable QORLOC_CATALOG names; QorLocSetCatalog
//   replaces it later. A missing or unreadable file leaves every text
//   untranslated.
// - Catalogue file: one entry per line, the original text, a TAB, the
//   translation. Both sides may write a line feed as \n, a TAB as \t and a
//   backslash as \\; a backslash before anything else stands for itself.
//   Lines without a TAB, empty lines and lines starting with '#' are
//   skipped; a line may end in CR LF; a leading UTF-8 byte-order mark is
//   skipped. When an original appears twice, the later line wins.
// - A filter list is a run of NUL-terminated strings closed by one more NUL.
//   Its display form is the same run with each string replaced by its
//   translation. LocGetLength gives that form's length without the closing
//   NUL (0 for a null list); LocGetText copies it into `buffer` and returns
//   `buffer`. A `size` below the form's length + 1 gets as much of the form
//   as fits, still closed by two NULs where `size` allows; a null buffer or a
//   size below 1 gets nothing and null.
// - LocFindText(text, &size) returns a handle to the text's catalogue entry,
//   or null when it has none (a null text has none). `size` is set either
//   way: the bytes of the translation, or of the text itself, with the
//   terminator (1 for a null text). LocCopyText(buffer, handle, size) copies
//   the translation, cut to size - 1 bytes and NUL-terminated, and returns
//   `buffer`; a null handle gives an empty text; a null buffer or a size
//   below 1 gets nothing and null.
// - Handles stay good until the catalogue is replaced. The catalogue is read
//   by any number of threads at once; replacing it must not overlap any other
//   call.
#pragma once

#include "driver/host_loc.h"

enum : int32_t {
  QORLOC_ERR_NO_MEMORY = -4500,
  QORLOC_ERR_OPEN = -4515,
  QORLOC_ERR_READ = -4546,
};

// Largest catalogue file the library reads.
enum : int32_t { QORLOC_CATALOG_MAX_BYTES = 16 * 1024 * 1024 };

// Replaces the catalogue with the file at `path` (a narrow name, as fopen
// takes it), or with none when `path` is null or empty. Returns 0, or a
// negative code with the catalogue left as it was: QORLOC_ERR_OPEN when the
// file cannot be opened, QORLOC_ERR_READ when it cannot be read or is larger
// than QORLOC_CATALOG_MAX_BYTES, QORLOC_ERR_NO_MEMORY.
QORLOC_API int32_t QorLocSetCatalog(const char* path);
