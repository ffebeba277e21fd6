// What the driver imports from the host core library (qortiffn): the tag
// lists of qorpcx/tags.h, and the format enumeration with the records it
// reads. The library itself lives with the host; the driver sees only these
// declarations, exactly as it would see the real host's.
#pragma once

#include <cstdint>

#include "qorpcx/tags.h"

// The format descriptions the driver hands to the host library's
// enumeration: one record per format, each with the pixel kinds it writes.
// Little-endian; on the 32-bit build a KindEntry is 144 bytes and a
// FormatDescriptor 2332, as the host reads them.
struct KindEntry {
  int32_t first;              // 1 in the first entry of a record
  const char* name;           // kind name
  int32_t code;               // kind code
  int32_t one;                // 1
  const char* compression;    // "RLE"
  int32_t compressionCode;    // 50000
  uint8_t zero[120];
};

constexpr int kMaxKindsPerFormat = 16;

struct FormatDescriptor {
  uint16_t fixed0;            // 1
  uint16_t fixed1;            // 0xFFFF
  int32_t filterBytes;        // size of the filter pair, its NULs included
  const char* filter;         // display name and pattern, each NUL-terminated, then a NUL
  int32_t format;             // as TAG_FILE_FORMAT
  int32_t fixed2;             // 1
  int32_t fixed3;             // 0 for PCX, 65 for DCX
  int32_t kindCount;          // entries in use
  KindEntry kinds[kMaxKindsPerFormat];
};

static_assert(sizeof(void*) != 4 || sizeof(KindEntry) == 144, "KindEntry is 144 bytes on the 32-bit build");
static_assert(sizeof(void*) != 4 || sizeof(FormatDescriptor) == 2332, "FormatDescriptor is 2332 bytes on the 32-bit build");

// What the host's request to KindCallback holds: 32-bit words at these byte
// offsets.
enum : int {
  KIND_REQUEST_FORMAT = 16,
  KIND_REQUEST_KIND = 20,
  KIND_REQUEST_COMPRESSION = 24,
};
// The callback fills `out` (17 words): a count, then (tag, value) pairs.
typedef int32_t (*KindCallbackFn)(const void* request, intptr_t reserved, int32_t* out);
constexpr int kKindWords = 17;

// Format enumeration of the host library (ordinals 78 and 79); the a…
// arguments are the host's own and pass through the driver unexamined.
QORTIFF_API int32_t HostFormatCount(intptr_t a, intptr_t b, uint16_t* out, int32_t formats,
                                    const FormatDescriptor* table);
QORTIFF_API int32_t HostFormatName(intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4, intptr_t a5, int32_t formats,
                                   const FormatDescriptor* table, KindCallbackFn callback);
// Looked up by name: older host libraries lack it.
typedef int32_t (*GetFormatNameProcExWFn)(intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4, intptr_t a5,
                                          int32_t formats, const FormatDescriptor* table, KindCallbackFn callback,
                                          int32_t wide);
