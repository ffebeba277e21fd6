// Handing out a page's coded data. Bytes go from the I/O layer straight
// into the host's buffer; a seek is issued only when the page's next byte is
// not where the file stands.
#include "codec/pcx_page.h"
#include "document/pcx_document.h"

QORPCX_API int32_t QorPcxPageRead(PcxPage* page, uint8_t* buffer, int32_t count) {
  PcxDoc* doc = page->doc;
  EnsureDataEnd(doc, page);
  if (page->position >= page->dataEnd) {
    doc->lastError = QOR_E_PAST_END;
    return -1;
  }
  // A page opened for writing has no position before its first write and
  // reads wherever the file stands.
  if (page->position != 0 && SeekTo(doc, page->position) != 0) {
    doc->lastError = QOR_E_SEEK;
    return -1;
  }
  // A negative count asks for nothing.
  int32_t n = count < 0 ? 0 : count;
  if (n > page->dataEnd - page->position) n = page->dataEnd - page->position;
  int32_t r = ReadBlock(doc, buffer, n);
  if (r != 0) {
    doc->lastError = r;
    return -1;
  }
  page->position += n;
  return n;
}

QORPCX_API int32_t QorPcxPageReset(PcxPage* page) {
  page->position = page->dataStart;
  page->bytesWritten = 0;
  return 0;
}

QORPCX_API int32_t QorPcxPageGetData(PcxPage* page, Tag tag, int32_t start, int32_t type, int32_t count,
                                     void* buffer) {
  int32_t flags = TagGetFlags(tag);
  if (flags < 0 || !(flags & TAG_FLAG_FILE_OFFSET)) return TagGetValues(tag, start, type, count, buffer);

  PcxDoc* doc = page->doc;
  TagValue offset = 0;
  TagGetValue(tag, &offset);
  int64_t p = static_cast<int64_t>(static_cast<int32_t>(offset)) + start;
  if (p < 0 || p > INT32_MAX || SeekTo(doc, static_cast<int32_t>(p)) != 0) {
    ForgetPosition(doc);
    return doc->lastError = QOR_E_SEEK;
  }
  int32_t r = ReadBlock(doc, buffer, count < 0 ? 0 : count);
  if (r != 0) return doc->lastError = r;
  return 0;
}
