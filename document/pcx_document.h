// The document layer: opening and closing a document, positioned block I/O,
// the DCX page directory and compaction.
#pragma once

#include <cstdint>

#include "driver/pcx_driver.h"

constexpr uint32_t kDcxMagic = 0x3ADE68B1;

// TAG_OPEN_MODE bits of the document layer; the rest go to the I/O Open.
enum : uint32_t {
  DOC_CREATE = 0x10000,
  DOC_SKIP_OPEN = 0x20000,
};

// Largest DCX directory block the driver writes, and so the largest page
// limit: (limit + 1) words of 4 bytes.
constexpr int32_t kMaxDirectoryBytes = 4 * 1024 * 1024;
constexpr int32_t kMaxPageLimit = kMaxDirectoryBytes / 4 - 1;

// Open parameters, read from the document's tags at every use. They throw
// QorException with the failing code.
WideString GetFileName(PcxDoc* doc);
TagValue GetTagLong(PcxDoc* doc, int32_t id);

// The three file operations; each returns a handle, a result or a code.
int32_t OpenDocumentFile(PcxDoc* doc);
int32_t CreateDocumentFile(PcxDoc* doc, int32_t format, int32_t openResult);
int32_t DeleteDocumentFile(PcxDoc* doc);

// Positioned block I/O on the open document, keeping `position` so that a
// run of reads or writes issues no seek.
int32_t ReadHeader(PcxDoc* doc, uint8_t* buffer, int32_t offset);
int32_t ReadBlock(PcxDoc* doc, void* buffer, int32_t count);
int32_t WriteBlock(PcxDoc* doc, const void* buffer, int32_t count);
// Seeks only when `offset` is not where the file already stands; 0 or -4517.
int32_t SeekTo(PcxDoc* doc, int32_t offset);

// Page directory entries (index 1 is page 1).
int32_t GetOffsetEntry(Tag offsets, int32_t index, int32_t* value);
int32_t SetOffsetEntry(Tag offsets, int32_t index, int32_t value);
int32_t EntryCount(Tag offsets);

// The DCX directory.
int32_t ReadDirectory(PcxDoc* doc);
int32_t WriteDirectory(PcxDoc* doc);
int32_t NextOffsetAbove(Tag offsets, int32_t offset, int32_t* index);
int32_t CompactFile(PcxDoc* doc);
int32_t MoveBlock(PcxDoc* doc, int32_t dest, int32_t src, int32_t length);
