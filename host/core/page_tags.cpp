/*
 * Turns a page's tag list into a PageTags, one lookup per field, with a default where a tag is
 * missing or cannot be read. LongTag and RationalTag serve the single values; ReadPageTags calls
 * them and then reads the ColorMap, whose length it has to ask for first.
 */
#include "host/core/page_tags.h"

#include "host/qortiffn/qortiffn.h"

namespace {

int32_t LongTag(TagList tags, int32_t id, int32_t missing) {
  TagValue v = 0;
  Tag tag = TagListFind(tags, id);
  if (tag == nullptr || TagGetValue(tag, &v) != 0) return missing;
  return static_cast<int32_t>(v);
}

void RationalTag(TagList tags, int32_t id, uint32_t out[2]) {
  Tag tag = TagListFind(tags, id);
  // Read into a local pair first, so that a failed read leaves the caller's defaults whole.
  uint32_t value[2] = {0, 0};
  if (tag != nullptr && TagGetValues(tag, 0, TAG_TYPE_RATIONAL, 1, value) >= 0) {
    out[0] = value[0];
    out[1] = value[1];
  }
}

}  // namespace

PageTags ReadPageTags(TagList tags) {
  PageTags p;
  p.width = LongTag(tags, TIFF_IMAGE_WIDTH, 0);
  p.height = LongTag(tags, TIFF_IMAGE_LENGTH, 0);
  p.bits = LongTag(tags, TIFF_BITS_PER_SAMPLE, 0);
  p.samples = LongTag(tags, TIFF_SAMPLES_PER_PIXEL, 1);
  p.photometric = LongTag(tags, TIFF_PHOTOMETRIC, 0);
  p.planar = LongTag(tags, TIFF_PLANAR_CONFIGURATION, 1);
  p.bytesPerLine = LongTag(tags, TAG_BYTES_PER_LINE, 0);
  p.version = LongTag(tags, TAG_PCX_VERSION, -1);
  p.xPosition = LongTag(tags, TIFF_X_POSITION, 0);
  p.yPosition = LongTag(tags, TIFF_Y_POSITION, 0);
  RationalTag(tags, TIFF_X_RESOLUTION, p.xResolution);
  RationalTag(tags, TIFF_Y_RESOLUTION, p.yResolution);
  Tag map = TagListFind(tags, TIFF_COLOR_MAP);
  int32_t count = 0;
  if (map != nullptr && TagGetCount(map, &count) >= 0 && count >= 3) {
    // Whole entries only: a count of 770 gives 256 entries, 768 values.
    p.colorMap.resize(static_cast<size_t>(count / 3) * 3);
    if (TagGetValues(map, 0, TAG_TYPE_SHORT, static_cast<int32_t>(p.colorMap.size()), p.colorMap.data()) < 0) {
      p.colorMap.clear();
    }
  }
  return p;
}
