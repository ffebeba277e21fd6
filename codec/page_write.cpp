// Writing a page: the header from the page's tags at the first write, the
// host's coded data as it comes, and at close the final header, the page's
// directory entry and, in a PCX file, the palette trailer.
#include <cstring>

#include "codec/pcx_page.h"
#include "document/pcx_document.h"
#include "driver/tag_values.h"

namespace {

constexpr int32_t kWindowLimit = 32767;

bool InWindowRange(int64_t v) { return v >= -kWindowLimit && v <= kWindowLimit; }

bool ReadNumerator(TagList tags, int32_t id, int32_t* value) {
  uint32_t rational[2] = {0, 0};
  if (!FindRational(tags, id, rational)) return false;
  *value = static_cast<int32_t>(rational[0]);
  return true;
}

// A window edge as the header stores it: the low 16 bits of whatever the
// tags hold, without overflow for extreme values.
int32_t FarEdge(int32_t start, int32_t size) {
  return static_cast<int32_t>(static_cast<uint32_t>(start) + static_cast<uint32_t>(size) - 1u);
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

// The trailer's entries for a palette image, from the ColorMap. An 8-bit
// image's trailer always holds 256 entries, black where the ColorMap has
// none: a reader takes the last 768 bytes of the file as the palette.
int32_t PaletteTrailer(Tag colorMap, int32_t bits, uint8_t* rgb, int32_t* entries) {
  int32_t count = 0;
  TagGetCount(colorMap, &count);
  int32_t n = count > 0 ? count / 3 : 0;
  int32_t taken = n < 256 ? n : 256;
  *entries = bits == 8 ? 256 : taken;
  std::memset(rgb, 0, 3 * 256);
  if (taken == 0) return 0;
  uint16_t values[256];
  for (int32_t c = 0; c < 3; ++c) {
    int32_t r = TagGetValues(colorMap, c * n, TAG_TYPE_SHORT, taken, values);
    if (r != 0) return r;
    for (int32_t i = 0; i < taken; ++i) rgb[3 * i + c] = PcxPaletteByte(values[i]);
  }
  return 0;
}

// A failed write: the code goes to the document, and the host sees -1.
int32_t Refuse(PcxDoc* doc, PcxPage* page, int32_t code) {
  page->writeError = code;
  doc->lastError = code;
  return -1;
}

}  // namespace

namespace {

// Bits and planes a reader takes: a page of any other kind could be
// written but never read again.
bool ReadableKind(int32_t bits, int32_t planes) {
  uint8_t header[kPcxHeaderBytes] = {kPcxManufacturer, 0, kPcxRunLength};
  PcxHeader h(header);
  h.setBitsPerPixel(static_cast<uint8_t>(bits));
  h.setPlanes(static_cast<uint8_t>(planes));
  return bits == h.bitsPerPixel() && planes == h.planes() && PcxIsAccepted(h);
}

}  // namespace

int32_t FillHeaderForWrite(PcxDoc*, PcxPage* page) {
  PcxHeader h(page->header);
  int32_t v = 0;
  int32_t bits = h.bitsPerPixel(), planes = h.planes();
  FindTagLong(page->tags, TIFF_BITS_PER_SAMPLE, &bits);
  FindTagLong(page->tags, TIFF_SAMPLES_PER_PIXEL, &planes);
  if (!ReadableKind(bits, planes)) return QOR_E_NOT_PCX;
  h.setBitsPerPixel(static_cast<uint8_t>(bits));
  h.setPlanes(static_cast<uint8_t>(planes));
  if (FindTagLong(page->tags, TIFF_X_POSITION, &v)) {
    if (!InWindowRange(v)) return QOR_E_X_RANGE;
    h.setXMin(v);
  }
  if (FindTagLong(page->tags, TIFF_Y_POSITION, &v)) {
    if (!InWindowRange(v)) return QOR_E_Y_RANGE;
    h.setYMin(v);
  }
  // The window's far edges are one beyond the image here; the close brings
  // them to the inclusive edges.
  if (FindTagLong(page->tags, TIFF_IMAGE_WIDTH, &v)) {
    int64_t edge = int64_t{h.xMin()} + v;
    if (!InWindowRange(edge)) return QOR_E_X_RANGE;
    h.setXMax(static_cast<int32_t>(edge));
  }
  h.setBytesPerLine(PcxHeaderBytesPerLine(h.width(), h.bitsPerPixel()));
  if (FindTagLong(page->tags, TIFF_IMAGE_LENGTH, &v)) {
    int64_t edge = int64_t{h.yMin()} + v;
    if (!InWindowRange(edge)) return QOR_E_Y_RANGE;
    h.setYMax(static_cast<int32_t>(edge));
  }
  if (ReadNumerator(page->tags, TIFF_X_RESOLUTION, &v)) h.setHDpi(v);
  if (ReadNumerator(page->tags, TIFF_Y_RESOLUTION, &v)) h.setVDpi(v);
  if (FindTagLong(page->tags, TAG_PCX_VERSION, &v)) h.setVersion(static_cast<uint8_t>(v));
  return 0;
}

// Writes the page's header where it belongs. The first call chooses the
// place: the end of a DCX (whatever the page's number), offset 0 of a PCX
// file. A header whose write failed is tried again at the same place.
int32_t WritePageHeader(PcxDoc* doc, PcxPage* page) {
  if (page->headerOffset < 0) {
    if (DocumentFormat(doc) == FORMAT_DCX) {
      WriteDirectory(doc);
      // Bytes behind the document's data that could not be cut off are
      // written over rather than left to the page before.
      int32_t e = DataEnd(doc);
      if (e < 0) return QOR_E_SEEK;
      page->headerOffset = e;
      SetOffsetEntry(doc, doc->pageOffsets, doc->pendingIndex, e);
    } else {
      page->headerOffset = 0;
    }
  }

  PcxHeader h(page->header);
  int32_t count = 0;
  const int32_t photometric = TagLongOr(TagListFind(page->tags, TIFF_PHOTOMETRIC), 1);
  // A 1-bit page of photometric 3 (palette) takes its colours from the
  // ColorMap like the deeper ones: a copy keeps a header palette of colours.
  if (h.bitsPerPixel() == 1 && h.planes() == 1 && photometric != 3) {
    // The first entry says which pixel value is white, so that the page
    // reads back with the photometric it was written with.
    bool zeroIsWhite = photometric == 0;
    uint8_t first = zeroIsWhite ? 255 : 0;
    h.setPalette(0, first, first, first);
    h.setPalette(1, 255 - first, 255 - first, 255 - first);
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
  return WriteAt(doc, page->headerOffset, page->header, static_cast<int32_t>(kPcxHeaderBytes));
}

int32_t UpdateHeaderFromTags(PcxDoc*, PcxPage* page) {
  PcxHeader h(page->header);
  int32_t bits = TagLongOr(page->bitsTag, 0);
  int32_t planes = TagLongOr(TagListFind(page->tags, TIFF_SAMPLES_PER_PIXEL), 0);
  if (!ReadableKind(bits, planes)) return QOR_E_NOT_PCX;
  int32_t hDpi = 0, vDpi = 0;
  h.setBitsPerPixel(static_cast<uint8_t>(bits));
  h.setXMin(TagLongOr(TagListFind(page->tags, TIFF_X_POSITION), 0));
  h.setYMin(TagLongOr(TagListFind(page->tags, TIFF_Y_POSITION), 0));
  h.setXMax(FarEdge(h.xMin(), TagLongOr(page->widthTag, 0)));
  h.setYMax(FarEdge(h.yMin(), TagLongOr(page->lengthTag, 0)));
  h.setBytesPerLine(PcxHeaderBytesPerLine(h.width(), bits));
  if (ReadNumerator(page->tags, TIFF_X_RESOLUTION, &hDpi)) h.setHDpi(hDpi);
  if (ReadNumerator(page->tags, TIFF_Y_RESOLUTION, &vDpi)) h.setVDpi(vDpi);
  h.setPlanes(static_cast<uint8_t>(planes));
  return 0;
}

int32_t WritePaletteTrailer(PcxDoc* doc, PcxPage* page, int32_t photometric, int32_t bits) {
  uint8_t trailer[1 + 3 * 256];
  int32_t entries = 0;
  if (photometric != 0 && photometric != 1) {
    int32_t r = PaletteTrailer(page->colorMapTag, bits, trailer + 1, &entries);
    if (r != 0) return doc->lastError = r;
  } else {
    entries = GrayTrailer(photometric, bits, trailer + 1);
  }
  trailer[0] = kPcxTrailerMark;
  int32_t r = SeekFromEnd(doc, 0);
  if (r >= 0) r = WriteBlock(doc, trailer, 1 + 3 * entries);
  if (r < 0) return doc->lastError = r;
  return 0;
}

QORPCX_API int32_t QorPcxPageWrite(PcxPage* page, const uint8_t* data, int32_t count) {
  PcxDoc* doc = page->doc;
  // Bytes behind a failed write would not follow the ones before it.
  if (page->broken) return Refuse(doc, page, page->writeError);
  if ((page->openFlags & PAGE_MODE_MASK) == PAGE_OPEN_READ) return Refuse(doc, page, QOR_E_ACCESS);
  if (count < 0) return Refuse(doc, page, QOR_E_LIMIT);
  if (!page->headerDone) {
    int32_t r = FillHeaderForWrite(doc, page);
    if (r >= 0) r = WritePageHeader(doc, page);
    if (r < 0) return Refuse(doc, page, r);
    page->headerDone = 1;
    doc->headerWritten = 1;
    page->dataStart = page->headerOffset + static_cast<int32_t>(kPcxHeaderBytes);
    page->position = page->dataStart;
  }
  // Each page writes at its own position, whatever was read or written in
  // between.
  int32_t r = count == 0 ? 0 : WriteAt(doc, page->position, data, count);
  if (r < 0 || (count > 0 && doc->position < 0)) {
    page->broken = 1;
    return Refuse(doc, page, r < 0 ? r : QOR_E_LIMIT);
  }
  page->writeError = 0;
  page->bytesWritten += count;
  if (count > 0) page->position = doc->position;
  return count;
}

// A page with no write taken, or whose data is incomplete, is given up; the
// close reports why.
QORPCX_API int32_t QorPcxPageClose(PcxPage* page) {
  PcxDoc* doc = page->doc;
  if ((page->openFlags & PAGE_MODE_MASK) == PAGE_OPEN_READ) {
    ReleasePage(page);
    return 0;
  }
  auto fail = [&](int32_t code) {
    AbandonPage(doc, page);
    ReleasePage(page);
    if (code != 0) doc->lastError = code;
    return code;
  };
  if (!page->headerDone || page->broken) return fail(page->writeError);

  int32_t r = UpdateHeaderFromTags(doc, page);
  if (r != 0) return fail(r);
  r = SetOffsetEntry(doc, doc->pageOffsets, doc->pendingIndex, page->headerOffset);
  if (r != 0) return fail(r);

  PcxHeader h(page->header);
  int32_t result = 0;
  bool pcx = DocumentFormat(doc) == FORMAT_PCX;
  if (pcx) {
    // A page written over a longer file drops the old file's remaining
    // bytes, so that neither its coded data nor its trailer outlives it.
    if (page->position < doc->end) CutAt(doc, page->position);
    // Only an 8-bit single-plane image carries a trailer that a reader
    // takes as its palette; behind any other it would read as image data.
    if (h.planes() == 1 && h.bitsPerPixel() == 8) {
      int32_t photometric = TagLongOr(TagListFind(page->tags, TIFF_PHOTOMETRIC), 0);
      int32_t bits = TagLongOr(TagListFind(page->tags, TIFF_BITS_PER_SAMPLE), 0);
      result = WritePaletteTrailer(doc, page, photometric, bits);
    }
  }
  r = WritePageHeader(doc, page);
  if (r < 0) return fail(r);
  // The directory names the page only once its header is final; a page the
  // directory on disk could not take is given up. A page written over
  // another's entry (the modes that take no entry of their own) leaves the
  // old page's bytes to the compaction, as a replace does.
  int32_t index = doc->pendingIndex;
  doc->pendingIndex = 0;
  bool overwrote = !pcx && !page->inserted && page->replacedOffset < 0 && doc->pendingOld > 0;
  if (overwrote) RecordDeleted(doc, doc->pendingOld);
  if (pcx) {
    std::memcpy(doc->header, page->header, kPcxHeaderBytes);
  } else {
    r = WriteDirectory(doc);
    if (r < 0) {
      if (overwrote) ForgetDeleted(doc, doc->pendingOld);
      doc->pendingIndex = index;
      return fail(r);
    }
  }
  ReleasePage(page);
  if (result != 0) doc->lastError = result;
  return result;
}
