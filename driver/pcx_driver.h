// The driver's face to the host: the entry table, the instance that is at
// the same time the open document, and the exported entry points.
//
// Threads: one document (instance) is used by one thread at a time, its
// pages included; different documents may be used on different threads at
// the same time, compactions and the first use of a "mem:" name among them.
// The driver starts no threads of its own.
//
// Writing: one page of a document is written at a time (a second page
// opened for writing while one is open is refused with -4501). A page
// closed before any of its writes was taken, or after a write failed, is
// given up: the directory and the file are as before the page was opened,
// and the close returns the write's code.
#pragma once

#include <cstdint>

#include "driver/host_core.h"
#include "driver/pcx_errors.h"
#include "io/io_funcs.h"

#if defined(_WIN32)
#define QORPCX_API extern "C"
#else
#define QORPCX_API extern "C" __attribute__((visibility("default")))
#endif

struct PcxPage;

// Links of the circular, doubly linked list of a document's open pages. The
// document holds the list head; every page record begins with its links.
struct PageLink {
  PageLink* next;
  PageLink* prev;
};

// The driver instance and open document.
struct PcxDoc {
  int32_t handle;          // I/O handle; negative when no file is open
  int32_t position;        // file position as last known; -1 when unknown
  int32_t end;             // end of the document's data as the driver knows it
  int32_t headerWritten;   // 1 once the header of the page being written is written
  uint32_t lastOpenFlags;  // flags of the latest page open
  int32_t lastError;       // returned by QorPcxError
  PageLink pages;          // open pages; points to itself when empty
  uint8_t* header;         // the 128-byte PCX header buffer shared by all pages
  TagList tags;            // the document's tag list
  Tag pageOffsets;         // TAG_PAGE_OFFSETS, the page directory, owned by `tags`
  Tag deletedOffsets;      // offsets of deleted pages; in no list, owned here
  Tag fileFormat;          // TAG_FILE_FORMAT as found in `tags`
  int32_t ownsTags;        // 1 when QorPcxNew made `tags`
  int32_t pageLimit;       // largest page count
  IOFns io;                // the current I/O table
  int32_t ioDefaults;      // 1 while the default I/O table is installed
  int32_t created;         // 1 when the open created the file
  int32_t pendingIndex;    // directory entry of the page open for writing, until it is finished; 0: none
  int32_t pendingOld;      // what that entry held before the page was opened; -1: the entry is new
  int32_t deletionsOnDisk; // 1 once a directory without the deleted pages was written
};

// Values of TAG_FILE_FORMAT.
enum : int32_t {
  FORMAT_PCX = 0x10000,
  FORMAT_DCX = 0x50000,
};

// "QORV", first character in the most significant byte.
constexpr int32_t kDriverSignature = 0x514F5256;
constexpr int32_t kDefaultMaxPages = 1024;

// The entry table: one pointer per slot, in this order. A host of version v
// hands in v slots; slots above 22 are written only for hosts that have them.
typedef void (*DriverEntry)(void);
enum DriverSlot : int {
  SLOT_NEW, SLOT_NEW2, SLOT_FREE, SLOT_ERROR, SLOT_DOC_OPEN, SLOT_DOC_CLOSE, SLOT_DOC_TAGS,
  SLOT_DOC_PAGE_COUNT, SLOT_DOC_PAGE_CHECK, SLOT_DOC_PAGE_MOVE, SLOT_DOC_PAGE_DELETE, SLOT_PAGE_OPEN,
  SLOT_PAGE_RESET, SLOT_PAGE_CLOSE, SLOT_PAGE_TAGS, SLOT_PAGE_READ, SLOT_PAGE_WRITE, SLOT_PAGE_GET_DATA,
  SLOT_GET_NAME, SLOT_SET_IO_FNS, SLOT_GET_IO_FNS, SLOT_GET_FORMAT_COUNT, SLOT_GET_FORMAT_NAME,
  SLOT_GET_IO_FNS_W, SLOT_GET_FORMAT_NAME_W, SLOT_SET_IO_FNS_W,
  DRIVER_TABLE_SLOTS
};
typedef DriverEntry DriverTable[DRIVER_TABLE_SLOTS];

// The version QorIFSetup and QorIFSetupEx report: the count of base slots.
constexpr int32_t kDriverTableVersion = 22;

QORPCX_API int32_t QorIFSetup(int32_t* version, DriverEntry* table);
QORPCX_API int32_t QorIFSetupEx(int32_t* version, DriverEntry* table, int32_t hostVersion);

QORPCX_API int32_t QorPcxNew(PcxDoc** out);
QORPCX_API int32_t QorPcxNew2(PcxDoc** out, TagList list);
QORPCX_API int32_t QorPcxFree(PcxDoc* doc);
QORPCX_API int32_t QorPcxError(PcxDoc* doc);
QORPCX_API TagList QorPcxDocTags(PcxDoc* doc);
QORPCX_API TagList QorPcxPageTags(PcxPage* page);

QORPCX_API int32_t QorPcxDocOpen(PcxDoc* doc);
QORPCX_API int32_t QorPcxDocClose(PcxDoc* doc);
QORPCX_API int32_t QorPcxDocPageCount(PcxDoc* doc);
QORPCX_API int32_t QorPcxDocPageCheck(PcxDoc* doc, int32_t unused, int32_t* flag);
QORPCX_API int32_t QorPcxDocPageMove(PcxDoc* doc, int32_t a, int32_t b, int32_t c);
QORPCX_API int32_t QorPcxDocPageDelete(PcxDoc* doc, int32_t first, int32_t last);

QORPCX_API int32_t QorPcxPageOpen(PcxDoc* doc, PcxPage** out, int32_t number, uint32_t flags);
QORPCX_API int32_t QorPcxPageReset(PcxPage* page);
QORPCX_API int32_t QorPcxPageClose(PcxPage* page);
QORPCX_API int32_t QorPcxPageRead(PcxPage* page, uint8_t* buffer, int32_t count);
QORPCX_API int32_t QorPcxPageWrite(PcxPage* page, const uint8_t* data, int32_t count);
QORPCX_API int32_t QorPcxPageGetData(PcxPage* page, Tag tag, int32_t start, int32_t type, int32_t count,
                                     void* buffer);

QORPCX_API int32_t QorPcxGetName(char* out);
QORPCX_API int32_t QorPcxGetFormatCount(intptr_t a, intptr_t b, uint16_t* out);
QORPCX_API int32_t QorPcxGetFormatName(intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4, intptr_t a5);
QORPCX_API int32_t QorPcxGetFormatNameW(intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4, intptr_t a5);

QORPCX_API int32_t QorPcxSetIOFns(PcxDoc* doc, const IOFns* io);
QORPCX_API int32_t QorPcxSetIOFnsW(PcxDoc* doc, const IOFnsW* io);
QORPCX_API int32_t QorPcxGetIOFns(PcxDoc* doc, IOFns* out);
QORPCX_API int32_t QorPcxGetIOFnsW(PcxDoc* doc, IOFnsW* out);
