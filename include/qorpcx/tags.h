/* Tags: the typed attributes that the host and the driver exchange in tag
 * lists, their ids and values, and the host core library's tag operations
 * (qortiffn; on Windows imported by ordinal through its import library).
 *
 * A document's tags are in the list QorPcxDocTags returns, a page's in the
 * list QorPcxPageTags returns; the driver owns both lists and frees them
 * with the instance and the page. */
#ifndef QORPCX_TAGS_H
#define QORPCX_TAGS_H

#include "qorpcx/api.h"

typedef struct QortTag* Tag;
typedef struct QortTagList* TagList;

/* A tag's single value as TagGetValue and TagSetValue move it: 32 bits on
 * the 32-bit build; pointer-sized elsewhere so that TAG_BASE_LOCATION can
 * carry a pointer to the base string. */
typedef intptr_t TagValue;

/* TIFF field types. */
QORPCX_NAMED_ENUM(TagType, int32_t){
    TAG_TYPE_ASCII = 2,
    TAG_TYPE_SHORT = 3,
    TAG_TYPE_LONG = 4,
    TAG_TYPE_RATIONAL = 5,
    TAG_TYPE_UNDEFINED = 7, /* one 16-bit unit per value */
};

/* Tag flags. */
QORPCX_ENUM(int32_t){
    TAG_FLAG_CLEARED_ON_READ = 0x4, /* cleared on every tag of a page opened for reading */
    TAG_FLAG_FILE_OFFSET = 0x8,     /* the value is the file offset of the data */
    TAG_FLAG_WIDE = 0x10,           /* the value is a 16-bit string */
};

/* TIFF tags a page publishes or a page to be written takes. */
QORPCX_ENUM(int32_t){
    TIFF_IMAGE_WIDTH = 256,
    TIFF_IMAGE_LENGTH = 257,
    TIFF_BITS_PER_SAMPLE = 258,
    TIFF_COMPRESSION = 259,
    TIFF_PHOTOMETRIC = 262,
    TIFF_SAMPLES_PER_PIXEL = 277,
    TIFF_X_RESOLUTION = 282, /* RATIONAL, dots per inch */
    TIFF_Y_RESOLUTION = 283, /* RATIONAL, dots per inch */
    TIFF_PLANAR_CONFIGURATION = 284,
    TIFF_X_POSITION = 286,
    TIFF_Y_POSITION = 287,
    TIFF_COLOR_MAP = 320, /* 16 bits per channel: all reds, then greens, then blues */
};

/* Private tags. The document's: TAG_FILE_NAME, TAG_FILE_FORMAT,
 * TAG_SIGNATURE, TAG_BASE_LOCATION and TAG_OPEN_MODE are read at
 * QorPcxDocOpen and handed to the I/O table's Open and Create;
 * TAG_MAX_PAGES limits a DCX the open creates; a non-zero TAG_REFUSE_OPEN
 * declines the document; TAG_PAGE_OFFSETS is the driver's page directory
 * (entry 1 is page 1). The page's: TAG_BYTES_PER_LINE, TAG_PCX_VERSION,
 * TAG_PALETTE_AUX. */
QORPCX_ENUM(int32_t){
    TAG_BYTES_PER_LINE = 1673, /* LONG: bytes per line of one plane */
    TAG_PAGE_OFFSETS = 2306,   /* LONG: the page directory */
    TAG_FILE_FORMAT = 2311,    /* LONG: FORMAT_PCX or FORMAT_DCX */
    TAG_PCX_VERSION = 2312,    /* SHORT: the header's version byte */
    TAG_OPEN_MODE = 2314,      /* LONG: DOC_* and IO_* open bits */
    TAG_PALETTE_AUX = 2319,    /* LONG: made empty beside ColorMap */
    TAG_MAX_PAGES = 2322,      /* LONG: page limit of a new DCX */
    TAG_SIGNATURE = 2323,      /* LONG: passed to the I/O Open and Create */
    TAG_BASE_LOCATION = 2324,  /* LONG: base string pointer or 0 */
    TAG_REFUSE_OPEN = 2329,    /* LONG: non-zero declines the document */
    TAG_FILE_NAME = 4104,      /* ASCII, or 16-bit characters with TAG_FLAG_WIDE */
};

/* Format ids: the values of TAG_FILE_FORMAT. */
QORPCX_ENUM(int32_t){
    FORMAT_PCX = 0x10000,
    FORMAT_DCX = 0x50000,
};

/* Values of Compression and PlanarConfiguration that belong to PCX: the
 * page data the driver hands out and takes in is run-length coded. */
QORPCX_ENUM(int32_t){
    COMPRESSION_PCX_RLE = 50000,
    PLANAR_PCX_LINES = 5000,
};

/* Tag operations of the host core library. 0 is success; TagListCreate,
 * TagListAdd and TagGetValue fail on any non-zero result, the others on a
 * negative one. A tag added to a list belongs to the list. */
QORTIFF_API Tag QORPCX_CALL TagCreate(int32_t id, int32_t type, int32_t reserved);
QORTIFF_API int32_t QORPCX_CALL TagFree(Tag tag);
QORTIFF_API int32_t QORPCX_CALL TagGetFlags(Tag tag);
QORTIFF_API int32_t QORPCX_CALL TagGetCount(Tag tag, int32_t* count);
QORTIFF_API int32_t QORPCX_CALL TagGetValues(Tag tag, int32_t index, int32_t type, int32_t count, void* buffer);
QORTIFF_API int32_t QORPCX_CALL TagGetValue(Tag tag, TagValue* value);
QORTIFF_API int32_t QORPCX_CALL TagSetFlags(Tag tag, int32_t flags);
QORTIFF_API int32_t QORPCX_CALL TagSetCount(Tag tag, int32_t count);
QORTIFF_API int32_t QORPCX_CALL TagSetValues(Tag tag, int32_t index, int32_t type, int32_t count,
                                             const void* buffer);
QORTIFF_API int32_t QORPCX_CALL TagSetValue(Tag tag, TagValue value);
QORTIFF_API int32_t QORPCX_CALL TagListCreate(TagList* list);
QORTIFF_API int32_t QORPCX_CALL TagListFree(TagList list);
QORTIFF_API Tag QORPCX_CALL TagListFind(TagList list, int32_t id);
QORTIFF_API int32_t QORPCX_CALL TagListAdd(TagList list, Tag tag);
QORTIFF_API int32_t QORPCX_CALL TagListCount(TagList list);
QORTIFF_API Tag QORPCX_CALL TagListAt(TagList list, int32_t index);

/* Looked up by name in the loaded library, never imported: older host
 * libraries lack it. The count of 16-bit units of a TAG_FLAG_WIDE tag. */
typedef int32_t(QORPCX_CALL* QortTagUnicodeGetCountFn)(Tag tag, int32_t* count);

#endif /* QORPCX_TAGS_H */
