// Opening and closing a document: PCX or DCX by the first four bytes, a new
// file when the open mode allows it, and what the close finishes.
#include "codec/pcx_header.h"
#include "document/pcx_document.h"
#include "driver/tag_values.h"

namespace {

// The limit a new DCX is created with; its directory block must stay within
// what the driver writes.
int32_t NewDcxLimit(PcxDoc* doc) {
  int32_t limit = 0;
  FindTagLong(doc->tags, TAG_MAX_PAGES, &limit);
  if (limit < 1 || limit > kMaxPageLimit) return QOR_E_LIMIT;
  return limit;
}

bool MayCreate(PcxDoc* doc) {
  int32_t mode = 0;
  return FindTagLong(doc->tags, TAG_OPEN_MODE, &mode) && (static_cast<uint32_t>(mode) & DOC_CREATE);
}

// Open results that may mean there is no file, after which the open mode may
// have one created. Any other code says the file is there (in use, locked,
// failing) and is reported as it is.
bool MayBeMissing(int32_t openResult) {
  return openResult == QOR_E_OPEN || openResult == QOR_E_NOT_FOUND || openResult == QOR_E_TAG_MISSING;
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
  ResetPosition(doc, 0, 0);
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
  ForgetPosition(doc);
  uint8_t magic[4];
  int32_t r = ReadAt(doc, 0, magic, 4);
  if (r != 0) return r;

  uint32_t word = magic[0] | (magic[1] << 8) | (magic[2] << 16) | (uint32_t{magic[3]} << 24);
  if (word == kDcxMagic) {
    r = ReadDirectory(doc);
    if (r != 0) return r;
    TagSetValue(TagListFind(doc->tags, TAG_MAX_PAGES), doc->pageLimit);
    TagSetValue(doc->fileFormat, FORMAT_DCX);
  } else {
    ForgetPosition(doc);
    r = ReadHeader(doc, doc->header, 0);
    if (r != 0) return r;
    if (!PcxIsAccepted(PcxHeader(doc->header))) return QOR_E_NOT_PCX;
    r = SetOffsetEntry(doc, doc->pageOffsets, 1, 0);
    if (r < 0) return r;
    doc->pageLimit = 1;
    TagSetValue(doc->fileFormat, FORMAT_PCX);
  }
  if (MeasureEnd(doc) != 0) SeekTo(doc, 0);
  return 0;
}

}  // namespace

QORPCX_API int32_t QorPcxDocOpen(PcxDoc* doc) {
  int32_t refuse = 0;
  if (FindTagLong(doc->tags, TAG_REFUSE_OPEN, &refuse) && refuse != 0) return QOR_E_NOT_PCX;
  // The close released the header buffer: an instance serves one document,
  // and a second open would read and write headers through nothing.
  if (doc->header == nullptr) {
    doc->lastError = QOR_E_OPEN;
    return QOR_E_OPEN;
  }

  int32_t format = DocumentFormat(doc);
  doc->created = 0;
  doc->lastOpenFlags = 0;
  doc->deletedOffsets = nullptr;
  doc->pendingIndex = 0;
  doc->deletionsOnDisk = 0;

  doc->handle = OpenDocumentFile(doc);
  if (doc->handle < 0) {
    int32_t r = QOR_E_NOT_PCX;
    if (!MayBeMissing(doc->handle)) {
      r = doc->handle;
    } else if (format == FORMAT_PCX || format == FORMAT_DCX) {
      r = CreateDocument(doc, format, doc->handle);
    }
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

// A document that could not be finished (a page, the compaction, the
// directory or the file's close failed) is reported, with the first code.
QORPCX_API int32_t QorPcxDocClose(PcxDoc* doc) {
  int32_t result = 0;
  auto note = [&result](int32_t r) {
    if (r < 0 && result == 0) result = r;
  };
  bool noPages = QorPcxDocPageCount(doc) == 0;
  while (doc->pages.next != &doc->pages) {
    note(QorPcxPageClose(reinterpret_cast<PcxPage*>(doc->pages.next)));
  }
  if (doc->handle >= 0) {
    if (DocumentFormat(doc) == FORMAT_DCX &&
        ((doc->lastOpenFlags & PAGE_MODE_MASK) != PAGE_OPEN_READ || doc->deletionsOnDisk)) {
      int32_t r = CompactFile(doc);
      note(r);
      if (r == 0) note(WriteDirectory(doc));
    }
    note(CallClose(&doc->io, doc->handle));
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
  if (result != 0) doc->lastError = result;
  return result;
}
