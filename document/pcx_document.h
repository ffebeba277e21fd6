// The document layer: opening and closing a document, positioned block I/O,
// the DCX page directory and compaction.
#pragma once

#include <cstdint>

#include "driver/pcx_driver.h"
#include "qorpcx/format.h"

constexpr uint32_t kDcxMagic = DCX_MAGIC;

// Largest DCX directory block the driver writes, and so the largest page
// limit: (limit + 1) words of 4 bytes.
constexpr int32_t kMaxDirectoryBytes = DCX_MAX_DIRECTORY_BYTES;
constexpr int32_t kMaxPageLimit = DCX_MAX_PAGES;
static_assert(kMaxPageLimit == kMaxDirectoryBytes / DCX_ENTRY_BYTES - 1, "a word per page and the magic");
static_assert((DRIVER_DEFAULT_MAX_PAGES + 1) * DCX_ENTRY_BYTES == DCX_DIRECTORY_BYTES,
              "a new DCX at the default limit has the block hosts expect");

// Open parameters, read from the document's tags at every use. They throw
// QorException with the failing code.
WideString GetFileName(PcxDoc* doc);
TagValue GetTagLong(PcxDoc* doc, int32_t id);

// The three file operations; each returns a handle, a result or a code.
int32_t OpenDocumentFile(PcxDoc* doc);
int32_t CreateDocumentFile(PcxDoc* doc, int32_t format, int32_t openResult);
int32_t DeleteDocumentFile(PcxDoc* doc);

// Positioned block I/O on the open document, the only code that moves or
// asks the file position. `position` is kept so that a run of reads or
// writes issues no seek; after a failure it is -1 and the next operation
// seeks again.
void ResetPosition(PcxDoc* doc, int32_t position, int32_t end);
void ForgetPosition(PcxDoc* doc);
// Seeks only when `offset` is not where the file already stands; 0 or -4517.
int32_t SeekTo(PcxDoc* doc, int32_t offset);
// Seeks `offset` bytes from the end of the file; the new position or the I/O
// layer's code.
int32_t SeekFromEnd(PcxDoc* doc, int32_t offset);
int32_t FileSize(PcxDoc* doc);
// Takes the file's size as the end of the document's data and returns it.
int32_t MeasureEnd(PcxDoc* doc);
// Where the document's data ends: the file's size, or `end` where the file
// holds bytes behind it that could not be cut off; negative when the size
// cannot be had.
int32_t DataEnd(PcxDoc* doc);
int32_t ReadHeader(PcxDoc* doc, uint8_t* buffer, int32_t offset);
// At the current position; 0, -4415 for a short read, or the I/O code.
int32_t ReadBlock(PcxDoc* doc, void* buffer, int32_t count);
int32_t ReadAt(PcxDoc* doc, int32_t offset, void* buffer, int32_t count);
// At the current position; 0, or the I/O Write's negative code.
int32_t WriteBlock(PcxDoc* doc, const void* buffer, int32_t count);
int32_t WriteAt(PcxDoc* doc, int32_t offset, const void* buffer, int32_t count);
// Ends the file at `offset` (a zero-byte write there); 0 or a code.
int32_t CutAt(PcxDoc* doc, int32_t offset);

// The value of the document's TAG_FILE_FORMAT, 0 when it cannot be read.
int32_t DocumentFormat(PcxDoc* doc);

// Page directory entries (index 1 is page 1) of `pageOffsets` or
// `deletedOffsets`. Every edit goes through the functions that take the
// document, which counts it.
int32_t GetOffsetEntry(Tag offsets, int32_t index, int32_t* value);
int32_t EntryCount(Tag offsets);
// The smallest entry above `offset` (signed), the lowest index among equal
// ones, stored through `index` when not null; 0 when there is none.
int32_t NextOffsetAbove(Tag offsets, int32_t offset, int32_t* index);
int32_t SetOffsetEntry(PcxDoc* doc, Tag offsets, int32_t index, int32_t value);
int32_t StoreEntries(PcxDoc* doc, Tag offsets, int32_t index, int32_t count, const int32_t* values);
int32_t SetEntryCount(PcxDoc* doc, Tag offsets, int32_t count);
// Removes entry `index`, moving the later ones down.
void RemoveEntry(PcxDoc* doc, Tag offsets, int32_t index);
// Inserts `value` at `index`, moving that entry and the later ones up.
void InsertEntry(PcxDoc* doc, Tag offsets, int32_t index, int32_t value);

// The DCX directory.
int32_t ReadDirectory(PcxDoc* doc);
// Adds `offset` to the deleted pages, whose bytes the compaction removes.
int32_t RecordDeleted(PcxDoc* doc, int32_t offset);
// Takes the latest record of `offset` off the deleted pages again.
void ForgetDeleted(PcxDoc* doc, int32_t offset);
int32_t WriteDirectory(PcxDoc* doc);
// What NextOffsetAbove gives for the live and for the deleted pages, from a
// sorted copy of both kept with the document: each call a binary search.
// The copy is taken again after any edit of the entries.
void NextPageStarts(PcxDoc* doc, int32_t offset, int32_t* live, int32_t* deleted);
// Releases that copy.
void ForgetPageStarts(PcxDoc* doc);
int32_t CompactFile(PcxDoc* doc);
int32_t MoveBlock(PcxDoc* doc, uint8_t* buffer, int32_t dest, int32_t src, int32_t length);
// Writes entry `index` of the block on disk in place; 0 or a code.
int32_t WriteDirectoryEntry(PcxDoc* doc, int32_t index, int32_t offset);
