/* The driver's entry points, its entry table and the modes and bits a host
 * passes to them.
 *
 * A host loads the module (QORPCX.dll on Windows, libqorpcx.so elsewhere),
 * has the table filled by QorIFSetupEx (or calls the exports by name),
 * creates an instance with QorPcxNew, sets TAG_FILE_NAME and the other open
 * tags in QorPcxDocTags, opens the document with QorPcxDocOpen, opens
 * pages, reads their tags (QorPcxPageTags) and their run-length coded data
 * (QorPcxPageRead), or writes coded data to pages opened for writing, and
 * releases everything with QorPcxPageClose, QorPcxDocClose and QorPcxFree.
 * An instance serves one document.
 *
 * Results: 0 (or a count) is success, a negative QOR_E_* code failure; most
 * entry points also store the code in the instance, where QorPcxError reads
 * it. The entry points do not check the pointers they are given.
 *
 * Threads: one document (instance) is used by one thread at a time, its
 * pages included; different documents may be used on different threads at
 * the same time, compactions and the first use of a "mem:" name among them.
 * The driver starts no threads of its own.
 *
 * Writing: one page of a document is written at a time (a second page
 * opened for writing while one is open is refused with QOR_E_LIMIT). A page
 * closed before any of its writes was taken, or after a write failed, is
 * given up: the directory and the file are as before the page was opened,
 * and the close returns the write's code. */
#ifndef QORPCX_DRIVER_H
#define QORPCX_DRIVER_H

#include "qorpcx/api.h"
#include "qorpcx/errors.h"
#include "qorpcx/io.h"
#include "qorpcx/tags.h"

/* The instance, which is at the same time the open document, and an open
 * page: opaque to hosts. */
typedef struct PcxDoc PcxDoc;
typedef struct PcxPage PcxPage;

/* The two TAG_OPEN_MODE bits of the document; the rest are the IO_* open
 * bits handed to the I/O table's Open. A new instance's mode is
 * DOC_CREATE | IO_READWRITE. */
QORPCX_ENUM(uint32_t){
    /* Create the file when the open finds none (the I/O Open fails with
     * QOR_E_OPEN, QOR_E_NOT_FOUND or QOR_E_TAG_MISSING). The file is created
     * with IO_CREATE_NEW, so an existing file that could not be opened (in
     * use, locked, unreadable) is never replaced: the open fails with the
     * open's code and the file stays as it was. Any other open failure is
     * reported without a create. */
    DOC_CREATE = 0x10000,
    /* Open no existing file: with DOC_CREATE a new one replaces it (the only
     * create that does), without it the open fails with QOR_E_OPEN. */
    DOC_SKIP_OPEN = 0x20000,
};

/* QorPcxPageOpen flags: bits 0-2 are the mode, bit 3 a choice. */
QORPCX_ENUM(uint32_t){
    /* Open an existing page for reading. */
    PAGE_OPEN_READ = 0,
    /* Write a new page: in a DCX it takes that number and the page that had
     * it and all later ones move up by one; a number past the end appends. */
    PAGE_OPEN_NEW = 1,
    /* Delete the page of that number, then write a new one in its place. */
    PAGE_OPEN_REPLACE = 2,
    /* A writing mode that inserts no directory entry and skips the
     * full-directory test. A page opened so on page 1 and closed without a
     * write writes nothing; as the last page opened before QorPcxDocClose,
     * it has the close finish the DCX: the pages deleted with
     * QorPcxDocPageDelete are compacted out of the file and the directory
     * is rewritten. (A DCX whose last page open was for reading is closed
     * as it was, its deletions lost.) Modes 4 to 7 act as this one. */
    PAGE_OPEN_COMPACT = 3,
    PAGE_MODE_MASK = 7,
    /* Keep the resolution the header gives (no resolution by line width). */
    PAGE_KEEP_RESOLUTION = 0x8,
};

/* The entry table: one untyped pointer per slot, in this order, each to be
 * converted back to the type of its function before it is called. A host
 * of version v hands in v slots; slots above 22 are written only for hosts
 * that have them. */
typedef void(QORPCX_CALL* DriverEntry)(void);
QORPCX_NAMED_ENUM(DriverSlot, int){
    SLOT_NEW,
    SLOT_NEW2,
    SLOT_FREE,
    SLOT_ERROR,
    SLOT_DOC_OPEN,
    SLOT_DOC_CLOSE,
    SLOT_DOC_TAGS,
    SLOT_DOC_PAGE_COUNT,
    SLOT_DOC_PAGE_CHECK,
    SLOT_DOC_PAGE_MOVE,
    SLOT_DOC_PAGE_DELETE,
    SLOT_PAGE_OPEN,
    SLOT_PAGE_RESET,
    SLOT_PAGE_CLOSE,
    SLOT_PAGE_TAGS,
    SLOT_PAGE_READ,
    SLOT_PAGE_WRITE,
    SLOT_PAGE_GET_DATA,
    SLOT_GET_NAME,
    SLOT_SET_IO_FNS,
    SLOT_GET_IO_FNS,
    SLOT_GET_FORMAT_COUNT,
    SLOT_GET_FORMAT_NAME,
    SLOT_GET_IO_FNS_W,      /* only for a host of version 24 or more */
    SLOT_GET_FORMAT_NAME_W, /* only for a host of version 25 or more */
    SLOT_SET_IO_FNS_W,      /* only for a host of version 26 or more */
    DRIVER_TABLE_SLOTS
};
typedef DriverEntry DriverTable[DRIVER_TABLE_SLOTS];

QORPCX_ENUM(int32_t){
    /* The version QorIFSetup and QorIFSetupEx report: the count of base
     * slots. */
    DRIVER_TABLE_VERSION = 22,
    /* The host version that has every slot. */
    DRIVER_HOST_VERSION_ALL = DRIVER_TABLE_SLOTS,
    /* A new instance's TAG_SIGNATURE: "QORV", first character in the most
     * significant byte. */
    DRIVER_SIGNATURE = 0x514F5256,
    /* A new instance's TAG_MAX_PAGES. */
    DRIVER_DEFAULT_MAX_PAGES = 1024,
};

/* The types of the entry points, one per slot. */
typedef int32_t(QORPCX_CALL* QorIFSetupFn)(int32_t* version, DriverEntry* table);
typedef int32_t(QORPCX_CALL* QorIFSetupExFn)(int32_t* version, DriverEntry* table, int32_t hostVersion);
typedef int32_t(QORPCX_CALL* QorPcxNewFn)(PcxDoc** out);
typedef int32_t(QORPCX_CALL* QorPcxNew2Fn)(PcxDoc** out, TagList list);
typedef int32_t(QORPCX_CALL* QorPcxDocFn)(PcxDoc* doc); /* Free, Error, DocOpen, DocClose, DocPageCount */
typedef TagList(QORPCX_CALL* QorPcxDocTagsFn)(PcxDoc* doc);
typedef int32_t(QORPCX_CALL* QorPcxDocPageCheckFn)(PcxDoc* doc, int32_t unused, int32_t* flag);
typedef int32_t(QORPCX_CALL* QorPcxDocPageMoveFn)(PcxDoc* doc, int32_t a, int32_t b, int32_t c);
typedef int32_t(QORPCX_CALL* QorPcxDocPageDeleteFn)(PcxDoc* doc, int32_t first, int32_t last);
typedef int32_t(QORPCX_CALL* QorPcxPageOpenFn)(PcxDoc* doc, PcxPage** out, int32_t number, uint32_t flags);
typedef int32_t(QORPCX_CALL* QorPcxPageFn)(PcxPage* page); /* PageReset, PageClose */
typedef TagList(QORPCX_CALL* QorPcxPageTagsFn)(PcxPage* page);
typedef int32_t(QORPCX_CALL* QorPcxPageReadFn)(PcxPage* page, uint8_t* buffer, int32_t count);
typedef int32_t(QORPCX_CALL* QorPcxPageWriteFn)(PcxPage* page, const uint8_t* data, int32_t count);
typedef int32_t(QORPCX_CALL* QorPcxPageGetDataFn)(PcxPage* page, Tag tag, int32_t start, int32_t type,
                                                  int32_t count, void* buffer);
typedef int32_t(QORPCX_CALL* QorPcxGetNameFn)(char* out);
typedef int32_t(QORPCX_CALL* QorPcxSetIOFnsFn)(PcxDoc* doc, const IOFns* io);
typedef int32_t(QORPCX_CALL* QorPcxGetIOFnsFn)(PcxDoc* doc, IOFns* out);
typedef int32_t(QORPCX_CALL* QorPcxGetFormatCountFn)(intptr_t a, intptr_t b, uint16_t* out);
typedef int32_t(QORPCX_CALL* QorPcxGetFormatNameFn)(intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4,
                                                    intptr_t a5);

/* The entry table with every slot in its own type, in the layout of
 * DriverTable: a host copies a filled DriverTable into it (memcpy) and
 * calls through its members. */
typedef struct QorPcxTable {
  QorPcxNewFn New;
  QorPcxNew2Fn New2;
  QorPcxDocFn Free;
  QorPcxDocFn Error;
  QorPcxDocFn DocOpen;
  QorPcxDocFn DocClose;
  QorPcxDocTagsFn DocTags;
  QorPcxDocFn DocPageCount;
  QorPcxDocPageCheckFn DocPageCheck;
  QorPcxDocPageMoveFn DocPageMove;
  QorPcxDocPageDeleteFn DocPageDelete;
  QorPcxPageOpenFn PageOpen;
  QorPcxPageFn PageReset;
  QorPcxPageFn PageClose;
  QorPcxPageTagsFn PageTags;
  QorPcxPageReadFn PageRead;
  QorPcxPageWriteFn PageWrite;
  QorPcxPageGetDataFn PageGetData;
  QorPcxGetNameFn GetName;
  QorPcxSetIOFnsFn SetIOFns;
  QorPcxGetIOFnsFn GetIOFns;
  QorPcxGetFormatCountFn GetFormatCount;
  QorPcxGetFormatNameFn GetFormatName;
  QorPcxGetIOFnsFn GetIOFnsW;
  QorPcxGetFormatNameFn GetFormatNameW;
  QorPcxSetIOFnsFn SetIOFnsW;
} QorPcxTable;

/* Fills slots 0 to 22 and sets *version to DRIVER_TABLE_VERSION. */
QORPCX_API int32_t QORPCX_CALL QorIFSetup(int32_t* version, DriverEntry* table);
/* The same, then the slots above 22 that a host of `hostVersion` has. */
QORPCX_API int32_t QORPCX_CALL QorIFSetupEx(int32_t* version, DriverEntry* table, int32_t hostVersion);

/* An instance on a tag list of its own, which holds the open tags. */
QORPCX_API int32_t QORPCX_CALL QorPcxNew(PcxDoc** out);
/* An instance on the caller's list, which must hold TAG_FILE_NAME,
 * TAG_FILE_FORMAT, TAG_SIGNATURE, TAG_BASE_LOCATION, TAG_OPEN_MODE and, for
 * a new DCX, TAG_MAX_PAGES by the open; it outlives the instance. */
QORPCX_API int32_t QORPCX_CALL QorPcxNew2(PcxDoc** out, TagList list);
/* Closes the document (when open) and releases the instance; 0. A failure
 * of that close is not reported here: a host that wants to know calls
 * QorPcxDocClose first. */
QORPCX_API int32_t QORPCX_CALL QorPcxFree(PcxDoc* doc);
/* The code of the instance's latest failure; success does not clear it. */
QORPCX_API int32_t QORPCX_CALL QorPcxError(PcxDoc* doc);
QORPCX_API TagList QORPCX_CALL QorPcxDocTags(PcxDoc* doc);
QORPCX_API TagList QORPCX_CALL QorPcxPageTags(PcxPage* page);

/* Opens (or, as TAG_OPEN_MODE allows, creates) the document the tags name.
 * An instance serves one document: once it was closed (by QorPcxDocClose,
 * or by an open that failed on the file it had opened) a second open is
 * refused with QOR_E_OPEN. */
QORPCX_API int32_t QORPCX_CALL QorPcxDocOpen(PcxDoc* doc);
/* Closes open pages, finishes a written DCX (compaction and directory) and
 * closes the file, each step also when one before it failed. 0, or the code
 * of the first step that failed (a page that could not be finished, the
 * compaction, the directory, the I/O Close), also stored in the instance.
 * The document is closed either way; a second call does nothing and
 * returns 0. */
QORPCX_API int32_t QORPCX_CALL QorPcxDocClose(PcxDoc* doc);
QORPCX_API int32_t QORPCX_CALL QorPcxDocPageCount(PcxDoc* doc);
/* The page count; sets *flag (when not null) to 1. */
QORPCX_API int32_t QORPCX_CALL QorPcxDocPageCheck(PcxDoc* doc, int32_t unused, int32_t* flag);
/* Does nothing; 0. */
QORPCX_API int32_t QORPCX_CALL QorPcxDocPageMove(PcxDoc* doc, int32_t a, int32_t b, int32_t c);
/* Takes pages first to last out of the directory; their bytes leave the
 * file when the DCX is finished at close (see PAGE_OPEN_COMPACT). 0, also
 * when the range holds no page. */
QORPCX_API int32_t QORPCX_CALL QorPcxDocPageDelete(PcxDoc* doc, int32_t first, int32_t last);

/* Opens page `number` (from 1) with PAGE_* flags; *out only on success. */
QORPCX_API int32_t QORPCX_CALL QorPcxPageOpen(PcxDoc* doc, PcxPage** out, int32_t number, uint32_t flags);
/* Starts reading the page's data again from its beginning. */
QORPCX_API int32_t QORPCX_CALL QorPcxPageReset(PcxPage* page);
/* Finishes a written page and releases the page in every case. */
QORPCX_API int32_t QORPCX_CALL QorPcxPageClose(PcxPage* page);
/* The next coded bytes, at most `count`: the count placed, or QOR_E_FAILED
 * (QorPcxError then says why; QOR_E_PAST_END once the data is used up). */
QORPCX_API int32_t QORPCX_CALL QorPcxPageRead(PcxPage* page, uint8_t* buffer, int32_t count);
/* Appends coded bytes: `count`, or QOR_E_FAILED. */
QORPCX_API int32_t QORPCX_CALL QorPcxPageWrite(PcxPage* page, const uint8_t* data, int32_t count);
/* Values of a tag; for a tag with TAG_FLAG_FILE_OFFSET, bytes read from the
 * document at the tag's value + start. */
QORPCX_API int32_t QORPCX_CALL QorPcxPageGetData(PcxPage* page, Tag tag, int32_t start, int32_t type,
                                                 int32_t count, void* buffer);

/* The driver's filter list ("Paintbrush (*.PCX)", "*.pcx", "FAX (*.DCX)",
 * "*.dcx", each NUL-terminated, then a NUL) in its display form, which the
 * localisation library may make longer than those 44 bytes. */
QORPCX_API int32_t QORPCX_CALL QorPcxGetName(char* out);
/* Format enumeration through the host core library; the arguments are the
 * host library's own and pass through the driver unexamined. */
QORPCX_API int32_t QORPCX_CALL QorPcxGetFormatCount(intptr_t a, intptr_t b, uint16_t* out);
QORPCX_API int32_t QORPCX_CALL QorPcxGetFormatName(intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4,
                                                   intptr_t a5);
QORPCX_API int32_t QORPCX_CALL QorPcxGetFormatNameW(intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4,
                                                    intptr_t a5);

/* Installs a copy of the caller's I/O table (either width); one function. */
QORPCX_API int32_t QORPCX_CALL QorPcxSetIOFns(PcxDoc* doc, const IOFns* io);
QORPCX_API int32_t QORPCX_CALL QorPcxSetIOFnsW(PcxDoc* doc, const IOFnsW* io);
/* The installed table; while the defaults are installed, the narrow ones. */
QORPCX_API int32_t QORPCX_CALL QorPcxGetIOFns(PcxDoc* doc, IOFns* out);
/* The installed table as it is. */
QORPCX_API int32_t QORPCX_CALL QorPcxGetIOFnsW(PcxDoc* doc, IOFnsW* out);

#endif /* QORPCX_DRIVER_H */
