// Small PCX and DCX files made by the tests themselves.
#pragma once

#include <algorithm>
#include <vector>

#include "qorpcx/format.h"
#include "tests/support/scratch.h"

namespace qortest {

struct PcxLayout {
  uint8_t bits = 8;
  uint8_t planes = 1;
  int16_t width = 4;
  int16_t height = 2;
  uint8_t version = PCX_VERSION_3_0;
  uint8_t encoding = PCX_ENCODING_RLE;
  uint8_t manufacturer = PCX_MANUFACTURER;
  int16_t xMin = 0;
  int16_t yMin = 0;
  int16_t hDpi = 300;
  int16_t vDpi = 300;
  int16_t bytesPerLine = 0;  // 0: the even byte count the width needs
  uint8_t entry0[3] = {0, 0, 0};
};

inline void Put16(Bytes& b, size_t at, int32_t v) {
  b[at] = static_cast<uint8_t>(v & 0xFF);
  b[at + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}

inline Bytes PcxHeaderBytes(const PcxLayout& s) {
  Bytes h(PCX_HEADER_BYTES, 0);
  h[0] = s.manufacturer;
  h[1] = s.version;
  h[2] = s.encoding;
  h[3] = s.bits;
  Put16(h, 4, s.xMin);
  Put16(h, 6, s.yMin);
  Put16(h, 8, s.xMin + s.width - 1);
  Put16(h, 10, s.yMin + s.height - 1);
  Put16(h, 12, s.hDpi);
  Put16(h, 14, s.vDpi);
  h[16] = s.entry0[0];
  h[17] = s.entry0[1];
  h[18] = s.entry0[2];
  h[65] = s.planes;
  int32_t bpl = s.bytesPerLine;
  if (bpl == 0) bpl = ((s.width * s.bits + 7) / 8 + 1) & ~1;
  Put16(h, 66, bpl);
  Put16(h, 68, 1);
  return h;
}

// A whole PCX file: header, then `data` as the coded bytes (by default
// every line coded as literal zero bytes, 0xC1 0x00 pairs would be the same
// size: single bytes below 0xC0 stand for themselves).
inline Bytes PcxFile(const PcxLayout& s, const Bytes& data = {}) {
  const Bytes header = PcxHeaderBytes(s);
  int32_t bpl = header[66] | (header[67] << 8);
  size_t dataBytes = data.empty() ? static_cast<size_t>(bpl) * s.planes * s.height : data.size();
  // Made at its full size at once: GCC 12 at -O3 takes an insert behind the
  // 128 header bytes for a write beyond them.
  Bytes file(header.size() + dataBytes, 0x01);
  std::copy(header.begin(), header.end(), file.begin());
  std::copy(data.begin(), data.end(), file.begin() + static_cast<long>(header.size()));
  return file;
}

// A DCX holding `pages` behind a directory of `slots` words.
inline Bytes DcxFile(const std::vector<Bytes>& pages, int slots = DCX_DIRECTORY_ENTRIES) {
  Bytes file(static_cast<size_t>(slots + 1) * DCX_ENTRY_BYTES, 0);
  PutLE32(file, 0, DCX_MAGIC);
  for (size_t i = 0; i < pages.size(); ++i) {
    PutLE32(file, DCX_ENTRY_BYTES * (i + 1), static_cast<uint32_t>(file.size()));
    file.insert(file.end(), pages[i].begin(), pages[i].end());
  }
  return file;
}

}  // namespace qortest
