// The driver's face to the host as the driver sees it: the public
// declarations of qorpcx/driver.h (entry points, entry table, threading
// contract) and the instance that is at the same time the open document.
#pragma once

#include <cstdint>

#include "driver/host_core.h"
#include "driver/pcx_errors.h"
#include "io/io_funcs.h"
#include "qorpcx/driver.h"

// Links of the circular, doubly linked list of a document's open pages. The
// document holds the list head; every page record begins with its links.
struct PageLink {
  PageLink* next;
  PageLink* prev;
};

struct PageStarts;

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
  PageStarts* pageStarts;  // the pages' offsets sorted, built when a page's end is first asked; owned
  uint32_t directoryEdits; // edits of the directory entries so far, so that what was worked out from them can tell
};

static_assert(sizeof(DriverTable) == DRIVER_TABLE_SLOTS * sizeof(void*), "one pointer per slot");
