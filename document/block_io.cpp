// Positioned block I/O on the open document. `position` mirrors the file
// position so that reads and writes that follow each other never seek; it is
// -1 once a transfer failed and the position is unknown.
#include "codec/pcx_header.h"
#include "document/pcx_document.h"

int32_t SeekTo(PcxDoc* doc, int32_t offset) {
  if (doc->position == offset) return 0;
  doc->position = CallSeek(&doc->io, doc->handle, offset, IO_SEEK_SET);
  return doc->position == offset ? 0 : QOR_E_SEEK;
}

int32_t ReadHeader(PcxDoc* doc, uint8_t* buffer, int32_t offset) {
  int32_t r = SeekTo(doc, offset);
  if (r != 0) return r;
  r = CallRead(&doc->io, doc->handle, buffer, static_cast<int32_t>(kPcxHeaderBytes));
  if (r < 0) {
    doc->position = -1;
    return QOR_E_NOT_PCX;
  }
  doc->position += static_cast<int32_t>(kPcxHeaderBytes);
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
  doc->position += count;
  return r == count ? 0 : QOR_E_SHORT_READ;
}

int32_t WriteBlock(PcxDoc* doc, const void* buffer, int32_t count) {
  if (count == 0) return 0;
  int32_t r = CallWrite(&doc->io, doc->handle, buffer, count);
  if (r >= 0) {
    doc->position += count;
  } else {
    doc->position = -1;
  }
  if (doc->position > doc->end) doc->end = doc->position;
  return r;
}
