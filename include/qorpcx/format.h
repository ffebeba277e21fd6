/* The numbers of the PCX and DCX formats themselves, for hosts that look at
 * a document's bytes: to tell a DCX from a PCX by its first four bytes, to
 * lay out or check a DCX directory, to find a page's header and an 8-bit
 * page's palette trailer. All words of both formats are little-endian.
 *
 * A DCX begins with DCX_MAGIC, then one 32-bit word per page, the file
 * offset of the page's PCX header, in page order, then a zero word; zero
 * words fill the block up to the first page. The driver writes the block
 * at its full size, (page limit + 1) words: DCX_DIRECTORY_BYTES for a DCX
 * created with the default limit (DRIVER_DEFAULT_MAX_PAGES).
 *
 * A PCX image is a PCX_HEADER_BYTES header, the run-length coded scan lines
 * and, for 8-bit images of one plane in a PCX file, a PCX_TRAILER_BYTES
 * palette trailer at the very end of the file. */
#ifndef QORPCX_FORMAT_H
#define QORPCX_FORMAT_H

#include "qorpcx/api.h"

/* The first word of every DCX (bytes B1 68 DE 3A). */
QORPCX_ENUM(uint32_t){
    DCX_MAGIC = 0x3ADE68B1,
};

/* The DCX directory, in bytes and words. */
QORPCX_ENUM(int32_t){
    /* One word of the directory: the magic, a page offset or the zero
     * word that ends the list. */
    DCX_ENTRY_BYTES = 4,
    /* Entries of a directory block at the default page limit: the pages a
     * DCX created with the default TAG_MAX_PAGES takes. */
    DCX_DIRECTORY_ENTRIES = 1024,
    /* That block: the magic and its entries, where its first page begins. */
    DCX_DIRECTORY_BYTES = (DCX_DIRECTORY_ENTRIES + 1) * DCX_ENTRY_BYTES,
    /* The smallest first page offset a reader takes: the magic, one entry
     * and the zero word behind it. */
    DCX_MIN_FIRST_OFFSET = 3 * DCX_ENTRY_BYTES,
    /* The largest directory block the driver writes. A DCX holds as many
     * pages as there are words between the magic and its first page, at
     * most DCX_MAX_PAGES; a new DCX takes a TAG_MAX_PAGES of 1 to
     * DCX_MAX_PAGES. */
    DCX_MAX_DIRECTORY_BYTES = 4 * 1024 * 1024,
    DCX_MAX_PAGES = DCX_MAX_DIRECTORY_BYTES / DCX_ENTRY_BYTES - 1,
};

/* The PCX header. */
QORPCX_ENUM(int32_t){
    PCX_HEADER_BYTES = 128,
    /* Byte 0 of every PCX header. */
    PCX_MANUFACTURER = 10,
    /* Byte 2, the encoding: run-length coded scan lines, the only one. */
    PCX_ENCODING_RLE = 1,
    /* Entries of the palette in the header (bytes 16 to 63), three bytes
     * each: red, green, blue. */
    PCX_HEADER_PALETTE_ENTRIES = 16,
};

/* Byte 1 of the header, the version, by the program generation that
 * introduced it. The driver reads any value and publishes it as
 * TAG_PCX_VERSION; it writes PCX_VERSION_3_0 unless a page's
 * TAG_PCX_VERSION says otherwise. */
QORPCX_ENUM(int32_t){
    PCX_VERSION_2_5 = 0,
    PCX_VERSION_2_8_PALETTE = 2,
    PCX_VERSION_2_8_NO_PALETTE = 3,
    PCX_VERSION_WINDOWS = 4,
    PCX_VERSION_3_0 = 5,
};

/* The palette trailer of an 8-bit image: the mark byte, then 256 entries
 * of red, green and blue. A reader takes the last PCX_TRAILER_PALETTE_BYTES
 * of a PCX file (of a DCX page's data) as an 8-bit page's palette, and ends
 * a PCX file's coded data where the byte PCX_TRAILER_BYTES from the end is
 * PCX_TRAILER_MARK. */
QORPCX_ENUM(int32_t){
    PCX_TRAILER_MARK = 12,
    PCX_TRAILER_ENTRIES = 256,
    PCX_TRAILER_PALETTE_BYTES = 3 * PCX_TRAILER_ENTRIES,
    PCX_TRAILER_BYTES = 1 + PCX_TRAILER_PALETTE_BYTES,
};

#endif /* QORPCX_FORMAT_H */
