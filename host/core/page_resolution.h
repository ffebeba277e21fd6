// The resolution every output gives a page (info, PNG, TIFF, PDF): its
// dots per inch across and down when both can be believed, else none at
// all. Files hold 0 on one axis (0 x 1 is common) or numbers no device
// has; taken as they are, one axis drawn at 1 dpi makes a page hundreds of
// inches long.
#pragma once

#include <cstdint>

#include "host/core/page_reader.h"

// Dots per inch a page may have; anything outside, 0 included, is no
// resolution. A PCX header holds at most 32767.
constexpr double kMinPageDpi = 10;
constexpr double kMaxPageDpi = 32767;

struct PageDpi {
  double x = 0;  // both 0 when the page has no resolution
  double y = 0;
  bool known() const { return x > 0; }
};

inline double RationalDpi(const uint32_t r[2]) { return r[1] == 0 ? 0.0 : double(r[0]) / double(r[1]); }

inline PageDpi EffectiveDpi(const PageInfo& info) {
  const double x = RationalDpi(info.xResolution), y = RationalDpi(info.yResolution);
  auto plausible = [](double v) { return v >= kMinPageDpi && v <= kMaxPageDpi; };
  PageDpi dpi;
  if (plausible(x) && plausible(y)) {
    dpi.x = x;
    dpi.y = y;
  }
  return dpi;
}

// Whether the page stores a resolution at all, usable or not.
inline bool StoresResolution(const PageInfo& info) { return info.xResolution[0] != 0 || info.yResolution[0] != 0; }
