// What the driver imports from the host core library (qortiffn): tag lists,
// the format enumeration and the optional functions looked up by name.
// The library itself lives with the host; the driver sees only these
// declarations, exactly as it would see the real host's.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#define QORTIFF_IMPORT extern "C" __declspec(dllimport)
#define QORTIFF_EXPORT extern "C" __declspec(dllexport)
#else
#define QORTIFF_IMPORT extern "C"
#define QORTIFF_EXPORT extern "C" __attribute__((visibility("default")))
#endif

#if defined(QORTIFF_BUILD)
#define QORTIFF_API QORTIFF_EXPORT
#else
#define QORTIFF_API QORTIFF_IMPORT
#endif

typedef struct QortTag* Tag;
typedef struct QortTagList* TagList;

// A tag's single value as TagGetValue and TagSetValue move it: 32 bits on the
// 32-bit build; pointer-sized elsewhere so that TAG_BASE_LOCATION can carry a
// pointer to the base string.
typedef intptr_t TagValue;

// TIFF field types.
enum TagType : int32_t {
  TAG_TYPE_ASCII = 2,
  TAG_TYPE_SHORT = 3,
  TAG_TYPE_LONG = 4,
  TAG_TYPE_RATIONAL = 5,
  TAG_TYPE_UNDEFINED = 7,  // one 16-bit unit per value
};

// Tag flags.
enum : int32_t {
  TAG_FLAG_CLEARED_ON_READ = 0x4,  // cleared on every tag of a page opened for reading
  TAG_FLAG_FILE_OFFSET = 0x8,      // the value is the file offset of the data
  TAG_FLAG_WIDE = 0x10,            // the value is a 16-bit string
};

// TIFF tags.
enum : int32_t {
  TIFF_IMAGE_WIDTH = 256,
  TIFF_IMAGE_LENGTH = 257,
  TIFF_BITS_PER_SAMPLE = 258,
  TIFF_COMPRESSION = 259,
  TIFF_PHOTOMETRIC = 262,
  TIFF_SAMPLES_PER_PIXEL = 277,
  TIFF_X_RESOLUTION = 282,
  TIFF_Y_RESOLUTION = 283,
  TIFF_PLANAR_CONFIGURATION = 284,
  TIFF_X_POSITION = 286,
  TIFF_Y_POSITION = 287,
  TIFF_COLOR_MAP = 320,
};

// Private tags.
enum : int32_t {
  TAG_BYTES_PER_LINE = 1673,
  TAG_PAGE_OFFSETS = 2306,
  TAG_FILE_FORMAT = 2311,
  TAG_PCX_VERSION = 2312,
  TAG_OPEN_MODE = 2314,
  TAG_PALETTE_AUX = 2319,
  TAG_MAX_PAGES = 2322,
  TAG_SIGNATURE = 2323,
  TAG_BASE_LOCATION = 2324,
  TAG_REFUSE_OPEN = 2329,
  TAG_FILE_NAME = 4104,
};

// Values of Compression and PlanarConfiguration that belong to PCX.
enum : int32_t {
  COMPRESSION_PCX_RLE = 50000,
  PLANAR_PCX_LINES = 5000,
};

// Tag operations. 0 is success; TagListCreate, TagListAdd and TagGetValue fail
// on any non-zero result, the others on a negative one.
QORTIFF_API Tag TagCreate(int32_t id, int32_t type, int32_t reserved);
QORTIFF_API int32_t TagFree(Tag tag);
QORTIFF_API int32_t TagGetFlags(Tag tag);
QORTIFF_API int32_t TagGetCount(Tag tag, int32_t* count);
QORTIFF_API int32_t TagGetValues(Tag tag, int32_t index, int32_t type, int32_t count, void* buffer);
QORTIFF_API int32_t TagGetValue(Tag tag, TagValue* value);
QORTIFF_API int32_t TagSetFlags(Tag tag, int32_t flags);
QORTIFF_API int32_t TagSetCount(Tag tag, int32_t count);
QORTIFF_API int32_t TagSetValues(Tag tag, int32_t index, int32_t type, int32_t count, const void* buffer);
QORTIFF_API int32_t TagSetValue(Tag tag, TagValue value);
QORTIFF_API int32_t TagListCreate(TagList* list);
QORTIFF_API int32_t TagListFree(TagList list);
QORTIFF_API Tag TagListFind(TagList list, int32_t id);
QORTIFF_API int32_t TagListAdd(TagList list, Tag tag);
QORTIFF_API int32_t TagListCount(TagList list);
QORTIFF_API Tag TagListAt(TagList list, int32_t index);

// Looked up by name in the loaded library, never imported: older host
// libraries lack them.
typedef int32_t (*QortTagUnicodeGetCountFn)(Tag tag, int32_t* count);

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
