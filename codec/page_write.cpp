// Writing a page: the header from the page's tags at the first write, the
// host's coded data as it comes, and at close the final header, the page's
// directory entry and, in a PCX file, the palette trailer.
#include <cstring>

#include "codec/pcx_page.h"
#include "document/pcx_document.h"

namespace {

constexpr int32_t kWindowLimit = 32767;

bool InWindowRange(int64_t v) { return v >= -kWindowLimit && v <= kWindowLimit; }

bool ReadLong(TagList tags, int32_t id, int32_t* value) {
  TagValue v = 0;
  Tag tag = TagListFind(tags, id);
  if (tag == nullptr || TagGetValue(tag, &v) != 0) return false;
  *value = static_cast<int32_t>(v);
  return true;
}

int32_t TagLong(Tag tag) {
  TagValue v = 0;
  TagGetValue(tag, &v);
  return static_cast<int32_t>(v);
}

bool ReadNumerator(TagList tags, int32_t id, int32_t* value) {
  uint32_t rational[2] = {0, 0};
  Tag tag = TagListFind(tags, id);
  if (tag == nullptr || TagGetValues(tag, 0, TAG_TYPE_RATIONAL, 1, rational) < 0) return false;
  *value = static_cast<int32_t>(rational[0]);
  return true;
}

// The trailer's entries for a gray image: a ramp over 2^bits levels,
// falling for photometric 0. A trailer holds at most 256 entries.
int32_t GrayTrailer(int32_t photometric, int32_t bits, uint8_t* rgb) {
  int32_t levels = bits >= 1 && bits <= 8 ? (1 << bits) : 256;
  for (int32_t i = 0; i < levels; ++i) {
    int32_t v = levels > 1 ? (i * 255) / (levels - 1) : 0;
    uint8_t level = static_cast<uint8_t>(photometric == 1 ? v : 255 - v);
    std::memset(rgb + 3 * i, level, 3);
  }
  return levels;
}

}  // namespace

int32_t FillHeaderForWrite(PcxDoc*, PcxPage* page) {
  PcxHeader h(page->header);
  int32_t v = 0;
  if (ReadLong(page->tags, TIFF_BITS_PER_SAMPLE, &v)) h.setBitsPerPixel(static_cast<uint8_t>(v));
  if (ReadLong(page->tags, TIFF_SAMPLES_PER_PIXEL, &v)) h.setPlanes(static_cast<uint8_t>(v));
  if (ReadLong(page->tags, TIFF_X_POSITION, &v)) {
    if (!InWindowRange(v)) return QOR_E_X_RANGE;
    h.setXMin(v);
  }
  if (ReadLong(page->tags, TIFF_Y_POSITION, &v)) {
    if (!InWindowRange(v)) return QOR_E_Y_RANGE;
    h.setYMin(v);
  }
  // The window's far edges are one beyond the image here; the close brings
  // them to the inclusive edges and so always finds the header changed.
  if (ReadLong(page->tags, TIFF_IMAGE_WIDTH, &v)) {
    int64_t edge = int64_t{h.xMin()} + v;
    if (!InWindowRange(edge)) return QOR_E_X_RANGE;
    h.setXMax(static_cast<int32_t>(edge));
  }
  h.setBytesPerLine(PcxHeaderBytesPerLine(h.width(), h.bitsPerPixel()));
  if (ReadLong(page->tags, TIFF_IMAGE_LENGTH, &v)) {
    int64_t edge = int64_t{h.yMin()} + v;
    if (!InWindowRange(edge)) return QOR_E_Y_RANGE;
    h.setYMax(static_cast<int32_t>(edge));
  }
  if (ReadNumerator(page->tags, TIFF_X_RESOLUTION, &v)) h.setHDpi(v);
  if (ReadNumerator(page->tags, TIFF_Y_RESOLUTION, &v)) h.setVDpi(v);
  if (ReadLong(page->tags, TAG_PCX_VERSION, &v)) h.setVersion(static_cast<uint8_t>(v));
  return 0;
}

int32_t WritePageHeader(PcxDoc* doc, PcxPage* page) {
  int32_t p0 = doc->position = CallSeek(&doc->io, doc->handle, 0, IO_SEEK_CUR);
  if (DocumentFormat(doc) == FORMAT_DCX) {
    WriteDirectory(doc);
    if (doc->headerWritten == 0) {
      // A new page goes to the end of the file, whatever its number.
      int32_t e = doc->position = CallSeek(&doc->io, doc->handle, 0, IO_SEEK_END);
      SetOffsetEntry(doc->pageOffsets, page->number, e);
    } else {
      int32_t o = 0;
      GetOffsetEntry(doc->pageOffsets, page->number, &o);
      if (doc->position != o) doc->position = CallSeek(&doc->io, doc->handle, o, IO_SEEK_SET);
    }
  } else if (doc->position != 0) {
    doc->position = CallSeek(&doc->io, doc->handle, 0, IO_SEEK_SET);
  }

  PcxHeader h(page->header);
  int32_t count = 0;
  if (h.bitsPerPixel() == 1 && h.planes() == 1) {
    h.setPalette(0, 0, 0, 0);
    h.setPalette(1, 255, 255, 255);
  } else if (page->colorMapTag != nullptr && TagGetCount(page->colorMapTag, &count) >= 0) {
    int32_t n = (count % 65536) / 3;
    for (int32_t i = 0; i < kPcxHeaderPaletteEntries && i < n; ++i) {
      uint16_t r = 0, g = 0, b = 0;
      TagGetValues(page->colorMapTag, i, TAG_TYPE_SHORT, 1, &r);
      TagGetValues(page->colorMapTag, n + i, TAG_TYPE_SHORT, 1, &g);
      TagGetValues(page->colorMapTag, 2 * n + i, TAG_TYPE_SHORT, 1, &b);
      h.setPalette(i, PcxPaletteByte(r), PcxPaletteByte(g), PcxPaletteByte(b));
    }
  }

  int32_t r = WriteBlock(doc, page->header, static_cast<int32_t>(kPcxHeaderBytes));
  int32_t q = doc->position = CallSeek(&doc->io, doc->handle, 0, IO_SEEK_CUR);
  // A header rewritten at close returns the position to where it was.
  if (q < p0) doc->position = CallSeek(&doc->io, doc->handle, p0, IO_SEEK_SET);
  return r;
}

int32_t UpdateHeaderFromTags(PcxDoc*, PcxPage* page) {
  PcxHeader h(page->header);
  int32_t bits = TagLong(page->bitsTag);
  int32_t samples = TagLong(TagListFind(page->tags, TIFF_SAMPLES_PER_PIXEL));
  int32_t width = TagLong(page->widthTag);
  int32_t length = TagLong(page->lengthTag);
  int32_t x = TagLong(TagListFind(page->tags, TIFF_X_POSITION));
  int32_t y = TagLong(TagListFind(page->tags, TIFF_Y_POSITION));
  int32_t hDpi = 0, vDpi = 0;
  ReadNumerator(page->tags, TIFF_X_RESOLUTION, &hDpi);
  ReadNumerator(page->tags, TIFF_Y_RESOLUTION, &vDpi);

  bool changed = false;
  auto update = [&changed](int32_t field, int32_t value, auto set) {
    if (field != value) {
      set(value);
      changed = true;
    }
  };
  update(h.bitsPerPixel(), bits, [&](int32_t v) { h.setBitsPerPixel(static_cast<uint8_t>(v)); });
  update(h.xMin(), x, [&](int32_t v) { h.setXMin(v); });
  update(h.yMin(), y, [&](int32_t v) { h.setYMin(v); });
  update(h.xMax(), int32_t{h.xMin()} + width - 1, [&](int32_t v) { h.setXMax(v); });
  update(h.yMax(), int32_t{h.yMin()} + length - 1, [&](int32_t v) { h.setYMax(v); });
  h.setBytesPerLine(PcxHeaderBytesPerLine(h.width(), bits));
  update(h.hDpi(), hDpi, [&](int32_t v) { h.setHDpi(v); });
  update(h.vDpi(), vDpi, [&](int32_t v) { h.setVDpi(v); });
  update(h.planes(), samples, [&](int32_t v) { h.setPlanes(static_cast<uint8_t>(v)); });
  return changed ? 1 : 0;
}

int32_t WritePaletteTrailer(PcxDoc* doc, PcxPage* page, int32_t photometric, int32_t bits) {
  int32_t entries = 0;
  uint8_t* trailer = nullptr;
  if (photometric != 0 && photometric != 1) {
    int32_t count = 0;
    TagGetCount(page->colorMapTag, &count);
    entries = count / 3;
    trailer = static_cast<uint8_t*>(LocalAlloc(LMEM_FIXED, 1 + 3 * static_cast<SIZE_T>(entries)));
    if (trailer == nullptr) return doc->lastError = QOR_E_NO_MEMORY;
    for (int32_t c = 0; c < 3 && entries > 0; ++c) {
      uint16_t* values = static_cast<uint16_t*>(LocalAlloc(LMEM_FIXED, sizeof(uint16_t) * entries));
      int32_t r = values ? TagGetValues(page->colorMapTag, c * entries, TAG_TYPE_SHORT, entries, values)
                         : QOR_E_NO_MEMORY;
      if (r != 0) {
        if (values) LocalFree(values);
        LocalFree(trailer);
        return doc->lastError = r;
      }
      for (int32_t i = 0; i < entries; ++i) trailer[1 + 3 * i + c] = PcxPaletteByte(values[i]);
      LocalFree(values);
    }
  } else {
    trailer = static_cast<uint8_t*>(LocalAlloc(LMEM_FIXED, 1 + 3 * 256));
    if (trailer == nullptr) return doc->lastError = QOR_E_NO_MEMORY;
    entries = GrayTrailer(photometric, bits, trailer + 1);
  }
  trailer[0] = kPcxTrailerMark;
  // Here any result but 0 is a failure.
  int32_t r = WriteBlock(doc, trailer, 1 + 3 * entries);
  LocalFree(trailer);
  if (r != 0) return doc->lastError = r;
  return 0;
}

void ReleasePage(PcxPage* page) {
  if (page->link.next != &page->link) {
    page->link.prev->next = page->link.next;
    page->link.next->prev = page->link.prev;
  }
  if (page->tags != nullptr) TagListFree(page->tags);
  LocalFree(page);
}

QORPCX_API int32_t QorPcxPageWrite(PcxPage* page, const uint8_t* data, int32_t count) {
  PcxDoc* doc = page->doc;
  int32_t r = 0;
  if (count < 0) r = QOR_E_LIMIT;
  if (r == 0 && doc->headerWritten == 0) {
    r = FillHeaderForWrite(doc, page);
    if (r >= 0) r = WritePageHeader(doc, page);
    if (r >= 0) {
      doc->headerWritten = 1;
      r = 0;
    }
  }
  if (r == 0) {
    if (page->dataStart == 0) page->dataStart = doc->position;
    r = WriteBlock(doc, data, count);
  }
  if (r < 0) {
    doc->lastError = r;
    return -1;
  }
  page->bytesWritten += count;
  page->position = doc->position;
  return count;
}

QORPCX_API int32_t QorPcxPageClose(PcxPage* page) {
  PcxDoc* doc = page->doc;
  if ((page->openFlags & PAGE_MODE_MASK) == PAGE_OPEN_READ || UpdateHeaderFromTags(doc, page) == 0) {
    ReleasePage(page);
    return 0;
  }
  auto fail = [&](int32_t code) {
    ReleasePage(page);
    return doc->lastError = code;
  };
  int32_t o = page->dataStart - static_cast<int32_t>(kPcxHeaderBytes);
  int32_t r = SetOffsetEntry(doc->pageOffsets, page->number, o);
  if (r != 0) return fail(r);

  PcxHeader h(page->header);
  if (DocumentFormat(doc) == FORMAT_PCX) {
    // A page written over a longer file drops the old file's remaining
    // bytes, so that neither its coded data nor its trailer outlives it.
    if (page->dataStart != 0 && page->position > 0 && page->position < doc->end &&
        SeekTo(doc, page->position) == 0 && CallWrite(&doc->io, doc->handle, nullptr, 0) >= 0) {
      doc->end = page->position;
    }
    if (h.planes() == 1 && h.bitsPerPixel() >= 4) {
      doc->position = CallSeek(&doc->io, doc->handle, 0, IO_SEEK_END);
      int32_t photometric = TagLong(TagListFind(page->tags, TIFF_PHOTOMETRIC));
      int32_t bits = TagLong(TagListFind(page->tags, TIFF_BITS_PER_SAMPLE));
      WritePaletteTrailer(doc, page, photometric, bits);
    }
  }
  r = WritePageHeader(doc, page);
  if (r < 0) return fail(r);
  if (doc->position > doc->end) doc->end = doc->position;
  if (o > doc->end) doc->end = o;
  ReleasePage(page);
  return 0;
}
