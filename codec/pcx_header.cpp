// Facts about the PCX header.
#include "codec/pcx_header.h"

#include <cstring>

namespace {

struct Combination {
  uint8_t bits;
  uint8_t planes;
};

// Pairs must match exactly, so 1 bit in 4 planes is refused although it also makes 4 bits a pixel.
const Combination kAccepted[] = {{1, 1}, {2, 1}, {4, 1}, {8, 1}, {8, 3}};

bool EntryZeroIsWhite(const PcxHeader& h) {
  return h.palette(0, 0) == 255 && h.palette(0, 1) == 255 && h.palette(0, 2) == 255;
}

}  // namespace

bool PcxIsAccepted(const PcxHeader& header) {
  if (header.manufacturer() != kPcxManufacturer || header.encoding() != kPcxRunLength) return false;
  for (const Combination& c : kAccepted) {
    if (c.bits == header.bitsPerPixel() && c.planes == header.planes()) return true;
  }
  return false;
}

PcxPixelKind PcxPixelKindOf(const PcxHeader& header) {
  int32_t bits = header.bitsPerPixel();
  int32_t planes = header.planes();
  int32_t product = bits * planes;
  PcxPixelKind kind{};
  // Up to 8 bits in total count as one sample: 1 bit in 4 planes gives one 4-bit sample, while 8
  // bits in 3 planes stays three 8-bit samples.
  kind.bitsPerSample = product <= 8 ? product : bits;
  kind.samplesPerPixel = product <= 8 ? 1 : planes;
  if (planes == 1) {
    // 1- and 2-bit images say by their first palette entry whether a zero
    // pixel is white.
    kind.photometric = bits >= 4 ? 3 : (EntryZeroIsWhite(header) ? 0 : 1);
    kind.planarConfiguration = 1;
    // The cap at 16 keeps the shift within an int for any header byte.
    kind.paletteEntries = 1 << (bits > 16 ? 16 : bits);
  } else {
    kind.photometric = 2;
    kind.planarConfiguration = 5000;
    kind.paletteEntries = 0;
  }
  return kind;
}

int64_t PcxPackedLineBytes(int64_t width, int32_t bits) {
  if (width <= 0 || bits <= 0) return 0;
  // Rounds up to whole bytes: 10 pixels of 1 bit take (10 + 7) / 8 = 2.
  return (width * bits + 7) / 8;
}

int32_t PcxHeaderBytesPerLine(int32_t width, int32_t bits) {
  int64_t bytes = PcxPackedLineBytes(width, bits);
  // Adding 1 and clearing the lowest bit makes 3 bytes 4 and leaves 4 as it is.
  return static_cast<int32_t>((bytes + 1) & ~int64_t{1});
}

// The view is passed by value but points at the caller's buffer, which receives the writes.
void PcxDefaultHeader(PcxHeader header) {
  std::memset(header.bytes(), 0, kPcxHeaderBytes);
  header.setManufacturer(kPcxManufacturer);
  header.setVersion(PCX_VERSION_3_0);
  header.setEncoding(kPcxRunLength);
  header.setBitsPerPixel(1);
  // With yMin left at 0 by the memset, length() gives -1 - 0 + 1 = 0 rows.
  header.setYMax(-1);
  header.setHDpi(300);
  header.setVDpi(300);
  for (int i = 0; i < kPcxHeaderPaletteEntries; ++i) {
    // A grey ramp from black: entry 15 reaches 255.
    uint8_t v = static_cast<uint8_t>(17 * i);
    header.setPalette(i, v, v, v);
  }
  header.setPlanes(1);
  header.setBytesPerLine(318);
  header.setPaletteInfo(1);
}
