// The driver instance: creation on an own or a borrowed tag list, release,
// and the small queries.
#include <cstring>

#include "document/pcx_document.h"
#include "driver/pcx_driver.h"

namespace {

// The tags an own list starts with, in the order they are created, and the
// values set afterwards (TAG_FILE_NAME is left for the host).
struct InitialTag {
  int32_t id;
  int32_t type;
  bool hasValue;
  TagValue value;
};

const InitialTag kInitialTags[] = {
    {TAG_FILE_NAME, TAG_TYPE_ASCII, false, 0},
    {TAG_FILE_FORMAT, TAG_TYPE_LONG, true, FORMAT_PCX},
    {TAG_SIGNATURE, TAG_TYPE_LONG, true, DRIVER_SIGNATURE},
    {TAG_BASE_LOCATION, TAG_TYPE_LONG, true, 0},
    {TAG_OPEN_MODE, TAG_TYPE_LONG, true, DOC_CREATE | IO_READWRITE},
    {TAG_MAX_PAGES, TAG_TYPE_LONG, true, DRIVER_DEFAULT_MAX_PAGES},
};

constexpr size_t kHeaderBytes = 128;

}  // namespace

// Builds a tag list, fills it from kInitialTags and hands it to QorPcxNew2. Until that succeeds
// the list belongs to this function, so each failure path frees it and leaves *out untouched.
QORPCX_API int32_t QorPcxNew(PcxDoc** out) {
  TagList list = nullptr;
  int32_t r = TagListCreate(&list);
  if (r != 0) return r;
  for (const InitialTag& initial : kInitialTags) {
    Tag tag = TagCreate(initial.id, initial.type, 0);
    r = TagListAdd(list, tag);
    if (r != 0) {
      TagFree(tag);  // a refused tag stays ours
      TagListFree(list);
      return r;
    }
  }
  // Tags are created with a count of 0, so the values go in by id once the whole list stands.
  for (const InitialTag& initial : kInitialTags) {
    if (initial.hasValue) TagSetValue(TagListFind(list, initial.id), initial.value);
  }
  PcxDoc* doc = nullptr;
  r = QorPcxNew2(&doc, list);
  if (r != 0) {
    TagListFree(list);
    return r;
  }
  // Set only after success; it makes QorPcxFree release the list. An instance made directly by
  // QorPcxNew2 keeps the 0 and leaves the list to its caller.
  doc->ownsTags = 1;
  *out = doc;
  return 0;
}

QORPCX_API int32_t QorPcxNew2(PcxDoc** out, TagList list) {
  // LPTR zeroes the record, so only fields whose initial state is not 0 or null need setting
  // below.
  PcxDoc* doc = static_cast<PcxDoc*>(LocalAlloc(LPTR, sizeof(PcxDoc)));
  if (doc == nullptr) return QOR_E_NO_MEMORY;
  // 0 would read as an open file, since only a negative handle means none.
  doc->handle = -1;
  doc->pages.next = doc->pages.prev = &doc->pages;
  doc->tags = list;

  doc->header = static_cast<uint8_t*>(LocalAlloc(LMEM_FIXED, kHeaderBytes));
  if (doc->header == nullptr) {
    LocalFree(doc);
    return QOR_E_NO_MEMORY;
  }
  // LMEM_FIXED memory is not zeroed, so this byte needs an explicit value.
  doc->header[2] = 0;

  Tag offsets = TagCreate(TAG_PAGE_OFFSETS, TAG_TYPE_LONG, 0);
  int32_t r = TagListAdd(list, offsets);
  if (r != 0) {
    // The list takes ownership only when the add succeeds.
    TagFree(offsets);
    LocalFree(doc->header);
    LocalFree(doc);
    return r;
  }
  doc->pageOffsets = offsets;
  doc->fileFormat = TagListFind(list, TAG_FILE_FORMAT);

  std::memset(&doc->io, 0, sizeof(doc->io));
  doc->io = kDefaultIOFnsW;
  doc->ioDefaults = 1;
  *out = doc;
  return 0;
}

QORPCX_API int32_t QorPcxFree(PcxDoc* doc) {
  QorPcxDocClose(doc);
  ForgetPageStarts(doc);
  // The list goes after the close, while a borrowed one is left alone.
  if (doc->tags != nullptr && doc->ownsTags) TagListFree(doc->tags);
  LocalFree(doc);
  return 0;
}

QORPCX_API int32_t QorPcxError(PcxDoc* doc) { return doc->lastError; }

// The instance's own list, not a copy.
QORPCX_API TagList QorPcxDocTags(PcxDoc* doc) { return doc->tags; }

QORPCX_API int32_t QorPcxDocPageMove(PcxDoc*, int32_t, int32_t, int32_t) { return 0; }
