// A page's attributes as the driver publishes them in its tag list, read in
// one place for every part of the host that takes a page's tags: the page
// reader and the coded copy.
#pragma once

#include <cstdint>
#include <vector>

#include "qorpcx/driver.h"

struct PageTags {
  int32_t width = 0;
  int32_t height = 0;
  int32_t bits = 0;
  int32_t samples = 1;
  int32_t photometric = 0;
  int32_t planar = 1;
  int32_t bytesPerLine = 0;
  int32_t version = -1;  // -1: the page has no version tag
  int32_t xPosition = 0;
  int32_t yPosition = 0;
  // Numerator and denominator; {0, 0} when the page has no such tag.
  uint32_t xResolution[2] = {0, 0};
  uint32_t yResolution[2] = {0, 0};
  // The ColorMap in whole entries, all reds, then greens, then blues;
  // empty when the page has none or it cannot be read.
  std::vector<uint16_t> colorMap;
};

// Reads the tags of an open page. A missing tag keeps the value above.
PageTags ReadPageTags(TagList tags);
