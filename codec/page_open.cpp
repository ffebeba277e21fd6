// Opening a page: its header, its tags, its palette, where its coded data
// ends and the resolution rule; or, for writing, its place in the directory
// and a default header.
#include <cstdlib>
#include <cstring>

#include "codec/pcx_page.h"
#include "document/pcx_document.h"
#include "driver/tag_values.h"

namespace {

struct WidthResolution {
  int32_t width;
  int32_t dpi;
};

// Fax line widths (±32 pixels) and the resolution they imply.
const WidthResolution kResolutionByWidth[] = {
    {1700, 200}, {2040, 240}, {2550, 300}, {3400, 400}, {5100, 600},
};

struct Resolution {
  uint32_t x;
  uint32_t y;
};

// Resolution pairs a page keeps as they are: the fax resolutions, and 204
// by 198 dpi as some fax software writes fine mode.
const Resolution kKeptResolutions[] = {{200, 200}, {204, 198}, {204, 196}, {100, 100}};

int32_t AddTag(PcxPage* page, int32_t id, int32_t type, Tag* out = nullptr) {
  Tag tag = TagCreate(id, type, 0);
  int32_t r = TagListAdd(page->tags, tag);
  if (r != 0) {
    TagFree(tag);
    return r < 0 ? r : QOR_E_NO_MEMORY;
  }
  if (out != nullptr) *out = tag;
  return 0;
}

int32_t SetRational(Tag tag, uint32_t numerator, uint32_t denominator) {
  uint32_t value[2] = {numerator, denominator};
  return TagSetValues(tag, 0, TAG_TYPE_RATIONAL, 1, value);
}

}  // namespace

int32_t PublishPageTags(PcxDoc*, PcxPage* page) {
  PcxHeader h(page->header);
  PcxPixelKind kind = PcxPixelKindOf(h);
  struct Row {
    int32_t id;
    TagValue value;
    Tag* field;
  };
  const Row rows[] = {
      {TIFF_BITS_PER_SAMPLE, kind.bitsPerSample, &page->bitsTag},
      {TIFF_SAMPLES_PER_PIXEL, kind.samplesPerPixel, nullptr},
      {TIFF_X_POSITION, h.xMin(), nullptr},
      {TIFF_Y_POSITION, h.yMin(), nullptr},
      {TIFF_IMAGE_WIDTH, h.width(), &page->widthTag},
      {TIFF_IMAGE_LENGTH, h.length(), &page->lengthTag},
      {TAG_BYTES_PER_LINE, h.bytesPerLine(), &page->bytesPerLineTag},
      {TIFF_COMPRESSION, COMPRESSION_PCX_RLE, nullptr},
  };
  for (const Row& row : rows) {
    Tag tag = nullptr;
    int32_t r = AddTag(page, row.id, TAG_TYPE_LONG, &tag);
    if (r != 0) return r;
    TagSetValue(tag, row.value);
    if (row.field != nullptr) *row.field = tag;
  }

  Tag x = nullptr, y = nullptr, version = nullptr, photometric = nullptr, planar = nullptr;
  int32_t r = AddTag(page, TIFF_X_RESOLUTION, TAG_TYPE_RATIONAL, &x);
  if (r != 0) return r;
  SetRational(x, static_cast<uint32_t>(int32_t{h.hDpi()}), 1);
  r = AddTag(page, TIFF_Y_RESOLUTION, TAG_TYPE_RATIONAL, &y);
  if (r != 0) return r;
  SetRational(y, static_cast<uint32_t>(int32_t{h.vDpi()}), 1);
  r = AddTag(page, TAG_PCX_VERSION, TAG_TYPE_SHORT, &version);
  if (r != 0) return r;
  TagSetValue(version, h.version());
  r = AddTag(page, TIFF_PHOTOMETRIC, TAG_TYPE_SHORT, &photometric);
  if (r != 0) return r;
  r = AddTag(page, TIFF_PLANAR_CONFIGURATION, TAG_TYPE_SHORT, &planar);
  if (r != 0) return r;
  TagSetValue(photometric, kind.photometric);
  TagSetValue(planar, kind.planarConfiguration);

  page->paletteSize = static_cast<uint16_t>(kind.paletteEntries);
  if (page->paletteSize == 0) return 0;
  r = AddTag(page, TIFF_COLOR_MAP, TAG_TYPE_SHORT, &page->colorMapTag);
  if (r != 0) return r;
  r = AddTag(page, TAG_PALETTE_AUX, TAG_TYPE_LONG, &page->paletteAuxTag);
  if (r != 0) return r;
  TagSetCount(page->paletteAuxTag, 0);
  return 0;
}

int32_t ReadPagePalette(PcxDoc* doc, PcxPage* page, uint32_t flags) {
  if ((flags & PAGE_MODE_MASK) != PAGE_OPEN_READ) return TagSetCount(page->colorMapTag, 768);

  PcxHeader h(page->header);
  uint8_t headerPalette[3 * kPcxHeaderPaletteEntries];
  const uint8_t* rgb = headerPalette;
  int32_t entries = kPcxHeaderPaletteEntries;
  uint8_t* trailer = nullptr;
  if (h.bitsPerPixel() != 8) {
    std::memcpy(headerPalette, h.bytes() + 16, sizeof(headerPalette));
  } else {
    trailer = static_cast<uint8_t*>(LocalAlloc(LMEM_FIXED, 768));
    if (trailer == nullptr) return QOR_E_NO_MEMORY;
    // An 8-bit image's palette is the last 768 bytes of its data, whether or
    // not a trailer mark stands before them. Data too short to hold one has
    // none: such an image is read as gray, as other readers do.
    EnsureDataEnd(doc, page);
    int32_t paletteEnd = DocumentFormat(doc) == FORMAT_PCX ? doc->end : page->dataEnd;
    if (int64_t{paletteEnd} - 768 < page->dataStart) {
      for (int32_t i = 0; i < 768; ++i) trailer[i] = static_cast<uint8_t>(i / 3);
    } else {
      int32_t r = ReadAt(doc, paletteEnd - 768, trailer, 768);
      if (r != 0) {
        LocalFree(trailer);
        return r;
      }
    }
    rgb = trailer;
    entries = 256;
  }

  int32_t r = TagSetCount(page->colorMapTag, 3 * entries);
  if (r >= 0) {
    uint16_t values[3 * 256];
    for (int32_t i = 0; i < entries; ++i) {
      for (int32_t c = 0; c < 3; ++c) values[c * entries + i] = PcxColorMapValue(rgb[3 * i + c]);
    }
    TagSetValues(page->colorMapTag, 0, TAG_TYPE_SHORT, 3 * entries, values);
    r = 0;
  }
  if (trailer != nullptr) LocalFree(trailer);
  return r;
}

namespace {

// A page ends where the next page in the file begins, deleted pages
// included: their bytes stay until the close compacts the file.
int32_t DcxDataEnd(PcxDoc* doc, int32_t offset) {
  int32_t nextLive = 0, nextDeleted = 0;
  NextPageStarts(doc, offset, &nextLive, &nextDeleted);
  if (nextLive != 0 && (nextDeleted == 0 || nextLive < nextDeleted)) return nextLive;
  if (nextDeleted != 0) return nextDeleted;
  return DataEnd(doc);
}

}  // namespace

void EnsureDataEnd(PcxDoc* doc, PcxPage* page) {
  if (page->dataEnd != kDataEndUnknown) return;
  page->dataEnd = DcxDataEnd(doc, page->dataStart - static_cast<int32_t>(kPcxHeaderBytes));
}

void FindDataEnd(PcxDoc* doc, PcxPage* page, int32_t number, int32_t format) {
  int32_t end = 0;
  if (format == FORMAT_DCX) {
    int32_t offset = 0;
    if (number < EntryCount(doc->pageOffsets)) GetOffsetEntry(doc->pageOffsets, number, &offset);
    if (offset == 0) offset = doc->end;
    end = DcxDataEnd(doc, offset);
  } else {
    // Only an 8-bit single-plane image carries a 256-colour trailer: in any
    // other a 12 at 769 bytes from the end is image data.
    PcxHeader h(page->header);
    int32_t q = -1;
    uint8_t mark = 0;
    if (h.bitsPerPixel() == 8 && h.planes() == 1) {
      q = SeekFromEnd(doc, -kPcxTrailerBytes);
      if (q >= 0 && ReadBlock(doc, &mark, 1) != 0) mark = 0;
    }
    end = q >= 0 && mark == kPcxTrailerMark ? q : DataEnd(doc);
  }
  page->dataEnd = end;
}

int32_t ApplyResolutionRule(PcxDoc*, PcxPage* page) {
  if (!(page->openFlags & PAGE_KEEP_RESOLUTION)) {
    uint32_t x[2] = {0, 0}, y[2] = {0, 0};
    FindRational(page->tags, TIFF_X_RESOLUTION, x);
    FindRational(page->tags, TIFF_Y_RESOLUTION, y);
    bool keep = false;
    if (x[1] == 1 && y[1] == 1) {
      for (const Resolution& kept : kKeptResolutions) keep = keep || (kept.x == x[0] && kept.y == y[0]);
    }
    if (!keep) {
      PcxHeader h(page->header);
      int32_t w = static_cast<int16_t>(h.width());
      int32_t dpi = 300;
      for (const WidthResolution& row : kResolutionByWidth) {
        if (std::abs(w - row.width) <= 32) {
          dpi = row.dpi;
          break;
        }
      }
      int32_t vertical = dpi;
      if (dpi == 200) {
        // Standard-mode fax pages: a letter or A4 length at half the lines.
        int32_t length = static_cast<int16_t>(h.length());
        if (std::abs(length - 1100) < 110 || std::abs(length - 1400) < 140) vertical = 100;
      }
      SetRational(TagListFind(page->tags, TIFF_X_RESOLUTION), static_cast<uint32_t>(dpi), 1);
      SetRational(TagListFind(page->tags, TIFF_Y_RESOLUTION), static_cast<uint32_t>(vertical), 1);
    }
  }
  if ((page->openFlags & PAGE_MODE_MASK) == PAGE_OPEN_READ) {
    for (int32_t i = TagListCount(page->tags) - 1; i >= 0; --i) {
      Tag tag = TagListAt(page->tags, i);
      int32_t flags = TagGetFlags(tag);
      if (flags >= 0) TagSetFlags(tag, flags & ~TAG_FLAG_CLEARED_ON_READ);
    }
  }
  return 0;
}

namespace {

// Mode 0: the page's header, from its offset in a DCX or as the document's
// open read it from a PCX file.
int32_t OpenForReading(PcxDoc* doc, PcxPage* page, int32_t number, int32_t format) {
  int32_t offset = 0;
  int32_t r = GetOffsetEntry(doc->pageOffsets, number, &offset);
  if (r < 0) return r;
  if (format == FORMAT_DCX) {
    r = ReadHeader(doc, doc->header, offset);
    if (r != 0) return r;
    // A header that ends beyond the largest offset leaves no place for data.
    if (offset > INT32_MAX - static_cast<int32_t>(kPcxHeaderBytes)) return QOR_E_NOT_PCX;
    page->dataStart = offset + static_cast<int32_t>(kPcxHeaderBytes);
    if (!PcxIsAccepted(PcxHeader(doc->header))) return QOR_E_NOT_PCX;
  } else {
    page->dataStart = static_cast<int32_t>(kPcxHeaderBytes);
  }
  std::memcpy(page->header, doc->header, kPcxHeaderBytes);
  return 0;
}

// Modes 1 to 7: the page's place in the directory and a default header. One
// page of a document is written at a time: the pages of a file lie one
// behind the other, and a page is written at the end.
int32_t OpenForWriting(PcxDoc* doc, PcxPage* page, int32_t* number, uint32_t flags, int32_t format) {
  if (doc->pendingIndex != 0) return QOR_E_LIMIT;
  // Index 0 is never a page: writing there would overwrite the start of
  // the directory.
  if (*number < 1) return QOR_E_LIMIT;
  int32_t n = EntryCount(doc->pageOffsets);
  uint32_t mode = flags & PAGE_MODE_MASK;
  int32_t replaced = -1;
  if (mode == PAGE_OPEN_REPLACE) {
    if (*number < n) GetOffsetEntry(doc->pageOffsets, *number, &replaced);
    int32_t r = QorPcxDocPageDelete(doc, *number, *number);
    if (r != 0) return r;
  }
  page->replacedOffset = replaced;
  // From here on a failure puts the directory back as it was.
  page->inserted = 0;
  doc->pendingIndex = *number < n ? *number : n;
  doc->pendingOld = -1;
  *number = doc->pendingIndex;
  if (*number > doc->pageLimit) return QOR_E_LIMIT;
  // A replace goes on as a new page; the other modes take no entry of their own.
  bool insert = format == FORMAT_DCX && (mode == PAGE_OPEN_NEW || mode == PAGE_OPEN_REPLACE);
  if (insert && QorPcxDocPageCount(doc) >= doc->pageLimit) return QOR_E_LIMIT;
  if (insert) {
    InsertEntry(doc, doc->pageOffsets, *number, 0);
    page->inserted = 1;
  }
  int32_t old = 0;
  if (replaced >= 0) {
    doc->pendingOld = replaced;
  } else if (!insert && *number < EntryCount(doc->pageOffsets) && GetOffsetEntry(doc->pageOffsets, *number, &old) >= 0) {
    doc->pendingOld = old;
  }
  PcxDefaultHeader(PcxHeader(page->header));
  doc->headerWritten = 0;
  page->dataStart = 0;
  return 0;
}

}  // namespace

QORPCX_API int32_t QorPcxPageOpen(PcxDoc* doc, PcxPage** out, int32_t number, uint32_t flags) {
  int32_t format = DocumentFormat(doc);
  if (format == FORMAT_PCX && number > 1) return QOR_E_SINGLE_PAGE;

  PcxPage* page = static_cast<PcxPage*>(LocalAlloc(LPTR, sizeof(PcxPage)));
  if (page == nullptr) return doc->lastError = QOR_E_NO_MEMORY;
  page->link.next = page->link.prev = &page->link;
  page->doc = doc;
  page->openFlags = flags;
  page->header = page->headerBytes;
  page->headerOffset = -1;
  page->replacedOffset = -1;
  doc->lastOpenFlags = flags;
  bool writing = (flags & PAGE_MODE_MASK) != PAGE_OPEN_READ;
  bool placed = false;

  auto fail = [&](int32_t code) {
    if (placed) AbandonPage(doc, page);
    ReleasePage(page);
    doc->lastError = code;
    return code;
  };

  int32_t r = TagListCreate(&page->tags);
  if (r != 0) {
    page->tags = nullptr;
    return fail(r < 0 ? r : QOR_E_NO_MEMORY);
  }

  if (writing) {
    bool busy = doc->pendingIndex != 0;
    r = OpenForWriting(doc, page, &number, flags, format);
    placed = !busy && doc->pendingIndex != 0;
  } else {
    r = OpenForReading(doc, page, number, format);
  }
  if (r != 0) return fail(r);

  r = PublishPageTags(doc, page);
  if (r != 0) return fail(r);
  if (!writing && format == FORMAT_DCX && page->dataStart > static_cast<int32_t>(kPcxHeaderBytes)) {
    page->dataEnd = kDataEndUnknown;
  } else {
    FindDataEnd(doc, page, number, format);
  }
  if (page->paletteSize != 0) {
    r = ReadPagePalette(doc, page, flags);
    if (r < 0) return fail(r);
  }
  ApplyResolutionRule(doc, page);

  page->position = page->dataStart;
  page->number = number;
  page->bytesWritten = 0;
  LinkPage(doc, page);
  *out = page;
  return 0;
}

QORPCX_API TagList QorPcxPageTags(PcxPage* page) { return page->tags; }
