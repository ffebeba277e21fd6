// Opening and closing a document: PCX or DCX by the first four bytes, a new
// file when the open mode allows it, and what the close finishes.
#include "codec/pcx_header.h"
#include "document/pcx_document.h"

namespace {

bool ReadTagValue(Tag tag, TagValue* value) { return tag != nullptr && TagGetValue(tag, value) == 0; }

int32_t FileFormatOf(PcxDoc* doc) {
  TagValue format = 0;
  return ReadTagValue(doc->fileFormat, &format) ? static_cast<int32_t>(format) : 0;
}

// The limit a new DCX is created with; its directory block must stay within
// what the driver writes.
int32_t NewDcxLimit(PcxDoc* doc) {
  TagValue limit = 0;
  TagGetValue(TagListFind(doc->tags, TAG_MAX_PAGES), &limit);
  if (limit < 1 || limit > kMaxPageLimit) return QOR_E_LIMIT;
  return static_cast<int32_t>(limit);
}

bool MayCreate(PcxDoc* doc) {
  TagValue mode = 0;
  return ReadTagValue(TagListFind(doc->tags, TAG_OPEN_MODE), &mode) && (mode & DOC_CREATE);
}

int32_t CreateDocument(PcxDoc* doc, int32_t format, int32_t openResult) {
  int32_t limit = 1;
  if (format == FORMAT_DCX) {
    // Refused before anything is created.
    limit = NewDcxLimit(doc);
    if (limit < 0 && MayCreate(doc)) return limit;
  }
  doc->handle = CreateDocumentFile(doc, format, openResult);
  if (doc->handle < 0) return doc->handle;
  doc->end = 0;
  doc->position = 0;
  doc->pageLimit = limit;
  if (format == FORMAT_DCX) {
    int32_t r = WriteDirectory(doc);
    if (r < 0) {
      QorPcxDocClose(doc);
      DeleteDocumentFile(doc);
      return r;
    }
  }
  doc->created = 1;
  return 0;
}

int32_t OpenExisting(PcxDoc* doc) {
  doc->position = -1;
  doc->position = CallSeek(&doc->io, doc->handle, 0, IO_SEEK_SET);
  uint8_t magic[4];
  int32_t r = CallRead(&doc->io, doc->handle, magic, 4);
  if (r < 0) {
    doc->position = -1;
    return r;
  }
  doc->position += 4;
  if (r != 4) return QOR_E_SHORT_READ;

  uint32_t word = magic[0] | (magic[1] << 8) | (magic[2] << 16) | (uint32_t{magic[3]} << 24);
  if (word == kDcxMagic) {
    r = ReadDirectory(doc);
    if (r != 0) return r;
    TagSetValue(TagListFind(doc->tags, TAG_MAX_PAGES), doc->pageLimit);
    TagSetValue(doc->fileFormat, FORMAT_DCX);
  } else {
    doc->position = -1;
    r = ReadHeader(doc, doc->header, 0);
    if (r != 0) return r;
    if (!PcxIsAccepted(PcxHeader(doc->header))) return QOR_E_NOT_PCX;
    r = SetOffsetEntry(doc->pageOffsets, 1, 0);
    if (r < 0) return r;
    doc->pageLimit = 1;
    TagSetValue(doc->fileFormat, FORMAT_PCX);
  }
  doc->end = doc->position = CallSeek(&doc->io, doc->handle, 0, IO_SEEK_END);
  if (doc->end != 0) doc->position = CallSeek(&doc->io, doc->handle, 0, IO_SEEK_SET);
  return 0;
}

}  // namespace

QORPCX_API int32_t QorPcxDocOpen(PcxDoc* doc) {
  TagValue refuse = 0;
  if (ReadTagValue(TagListFind(doc->tags, TAG_REFUSE_OPEN), &refuse) && refuse != 0) return QOR_E_NOT_PCX;

  int32_t format = FileFormatOf(doc);
  doc->created = 0;
  doc->lastOpenFlags = 0;
  doc->deletedOffsets = nullptr;

  doc->handle = OpenDocumentFile(doc);
  if (doc->handle < 0) {
    int32_t r = QOR_E_NOT_PCX;
    if (format == FORMAT_PCX || format == FORMAT_DCX) r = CreateDocument(doc, format, doc->handle);
    if (r != 0) doc->lastError = r;
    return r;
  }

  int32_t r = OpenExisting(doc);
  if (r != 0) {
    QorPcxDocClose(doc);
    doc->lastError = r;
  }
  return r;
}

QORPCX_API int32_t QorPcxDocClose(PcxDoc* doc) {
  bool noPages = QorPcxDocPageCount(doc) == 0;
  while (doc->pages.next != &doc->pages) {
    QorPcxPageClose(reinterpret_cast<PcxPage*>(doc->pages.next));
  }
  if (doc->handle >= 0) {
    if (FileFormatOf(doc) == FORMAT_DCX && (doc->lastOpenFlags & 7) != 0) {
      if (CompactFile(doc) == 0) WriteDirectory(doc);
    }
    CallClose(&doc->io, doc->handle);
    doc->handle = -1;
  }
  if (noPages && doc->created) {
    DeleteDocumentFile(doc);
    doc->created = 0;
  }
  if (doc->header != nullptr) {
    LocalFree(doc->header);
    doc->header = nullptr;
  }
  if (doc->deletedOffsets != nullptr) {
    TagFree(doc->deletedOffsets);
    doc->deletedOffsets = nullptr;
  }
  return 0;
}
