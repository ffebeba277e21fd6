// The record of an open page, and how a page leaves its document: unlinked
// and freed, and, for a page opened for writing that is not finished, its
// directory entry and the file put back as they were before it was opened.
// Opening, reading and writing pages build on these; nothing here calls
// them.
#pragma once

#include <cstdint>

#include "codec/pcx_header.h"
#include "driver/pcx_driver.h"

struct PcxPage {
  PageLink link;         // in the document's list of open pages
  PcxDoc* doc;           // owning document
  int32_t dataEnd;       // file offset where the coded data ends (exclusive)
  int32_t bytesWritten;  // bytes written since open or reset
  uint32_t openFlags;    // as passed; a replace keeps mode 2 here
  int32_t number;        // page number from 1; for writing, after clamping
  int32_t position;      // next byte QorPcxPageRead delivers; after a write, behind it
  int32_t dataStart;     // first coded byte; 0 for a new page until its first write
  uint16_t paletteSize;  // 2^bits for one plane, 0 for several
  uint8_t* header;       // the page's own header, `headerBytes`
  TagList tags;          // the page's own tags, owned
  Tag bitsTag;
  Tag widthTag;
  Tag lengthTag;
  Tag paletteAuxTag;  // set only when paletteSize != 0
  Tag colorMapTag;    // set only when paletteSize != 0
  Tag bytesPerLineTag;
  // Writing. A page keeps its own header, so that pages opened or read
  // between its writes cannot change it.
  int32_t headerOffset;    // where the header goes; -1 until the first write chose it
  int32_t headerDone;      // 1 once the header is written
  int32_t broken;          // 1 once a data write failed: the page can no longer be finished
  int32_t writeError;      // the latest failed write's code; 0 after a write that was taken
  int32_t inserted;        // 1 when the open inserted the page's directory entry
  int32_t replacedOffset;  // the offset of the page a replace took out; -1 for none
  uint8_t headerBytes[kPcxHeaderBytes];
};

// A page's dataEnd before it is sought: see EnsureDataEnd.
constexpr int32_t kDataEndUnknown = INT32_MIN;

// Links the page at the head of its document's list: the document closes
// the latest page first.
void LinkPage(PcxDoc* doc, PcxPage* page);
// Unlinks the page from its document and frees it with its tags.
void ReleasePage(PcxPage* page);
// Gives up a page opened for writing: its directory entry and the file are
// as they were before the page was opened.
void AbandonPage(PcxDoc* doc, PcxPage* page);
