// Positioned block I/O on the open document: the only code that moves or
// asks the file position. `position` mirrors the file position so that reads
// and writes that follow each other never seek; it is -1 once a transfer
// failed or the position would not fit, and the next positioned operation
// seeks again. `end` is the end of the document's data as the driver knows it.
#include <cstdint>

#include "codec/pcx_header.h"
#include "document/pcx_document.h"

namespace {

// Offsets are 32-bit signed: a position past the largest one is unknown.
void Advance(PcxDoc* doc, int32_t count) {
  int64_t next = int64_t{doc->position} + count;
  doc->position = doc->position < 0 || next > INT32_MAX ? -1 : static_cast<int32_t>(next);
}

void RaiseEnd(PcxDoc* doc) {
  if (doc->position > doc->end) doc->end = doc->position;
}

}  // namespace

void ResetPosition(PcxDoc* doc, int32_t position, int32_t end) {
  doc->position = position;
  doc->end = end;
}

void ForgetPosition(PcxDoc* doc) { doc->position = -1; }

int32_t SeekTo(PcxDoc* doc, int32_t offset) {
  if (doc->position == offset && offset >= 0) return 0;
  doc->position = CallSeek(&doc->io, doc->handle, offset, IO_SEEK_SET);
  if (doc->position == offset) return 0;
  doc->position = -1;
  return QOR_E_SEEK;
}

int32_t SeekFromEnd(PcxDoc* doc, int32_t offset) {
  int32_t r = CallSeek(&doc->io, doc->handle, offset, IO_SEEK_END);
  doc->position = r < 0 ? -1 : r;
  return r;
}

int32_t FileSize(PcxDoc* doc) { return SeekFromEnd(doc, 0); }

int32_t MeasureEnd(PcxDoc* doc) { return doc->end = FileSize(doc); }

// Bytes behind `end` (a page given up where the I/O layer could not shorten
// the file) belong to no page.
int32_t DataEnd(PcxDoc* doc) {
  int32_t size = FileSize(doc);
  return size >= 0 && doc->end >= 0 && doc->end < size ? doc->end : size;
}

int32_t ReadHeader(PcxDoc* doc, uint8_t* buffer, int32_t offset) {
  int32_t r = SeekTo(doc, offset);
  if (r != 0) return r;
  r = CallRead(&doc->io, doc->handle, buffer, static_cast<int32_t>(kPcxHeaderBytes));
  if (r < 0) {
    doc->position = -1;
    return QOR_E_NOT_PCX;
  }
  Advance(doc, static_cast<int32_t>(kPcxHeaderBytes));
  return r == static_cast<int32_t>(kPcxHeaderBytes) ? 0 : QOR_E_NOT_PCX;
}

// A short read still advances `position` by the whole count: the caller
// reports it, and the next positioned operation seeks again.
int32_t ReadBlock(PcxDoc* doc, void* buffer, int32_t count) {
  int32_t r = CallRead(&doc->io, doc->handle, buffer, count);
  if (r < 0) {
    doc->position = -1;
    return r;
  }
  Advance(doc, count);
  return r == count ? 0 : QOR_E_SHORT_READ;
}

int32_t ReadAt(PcxDoc* doc, int32_t offset, void* buffer, int32_t count) {
  int32_t r = SeekTo(doc, offset);
  return r != 0 ? r : ReadBlock(doc, buffer, count);
}

// A host's Write may answer success with any value that is not negative
// (the count written, say); here it becomes 0, so that no caller mistakes it
// for a failure.
int32_t WriteBlock(PcxDoc* doc, const void* buffer, int32_t count) {
  if (count == 0) return 0;
  int32_t r = CallWrite(&doc->io, doc->handle, buffer, count);
  if (r >= 0) {
    Advance(doc, count);
  } else {
    doc->position = -1;
  }
  RaiseEnd(doc);
  return r < 0 ? r : 0;
}

int32_t WriteAt(PcxDoc* doc, int32_t offset, const void* buffer, int32_t count) {
  int32_t r = SeekTo(doc, offset);
  return r != 0 ? r : WriteBlock(doc, buffer, count);
}

// The document's data ends at `offset` even where the file cannot be cut.
int32_t CutAt(PcxDoc* doc, int32_t offset) {
  if (offset < doc->end) doc->end = offset;
  int32_t r = SeekTo(doc, offset);
  if (r == 0) r = CallWrite(&doc->io, doc->handle, nullptr, 0);
  return r < 0 ? r : 0;
}
