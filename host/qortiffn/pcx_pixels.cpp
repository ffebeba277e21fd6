// Decoded PCX scan lines to and from the pixel layouts hosts use: one byte
// per sample, 8-bit gray, interleaved RGB. Sub-byte depths go through
// tables, one lookup per coded byte, so no loop branches per pixel.
#include <string.h>

#include <initializer_list>

#include "host/qortiffn/pcx_codec.h"
#include "host/qortiffn/pcx_words.h"

using namespace pcxwords;

namespace {

// For every byte value, its 8 / Bits pixels as consecutive bytes (pixel 0,
// the most significant bits, lowest), either as sample values or scaled to
// 0 .. 255.
template <typename Word, unsigned Bits, bool Scaled>
struct ExpandTable {
  Word entry[256];
  constexpr ExpandTable() : entry() {
    constexpr unsigned mask = (1u << Bits) - 1;
    for (unsigned b = 0; b < 256; ++b) {
      Word w = 0;
      for (unsigned k = 0; k < 8 / Bits; ++k) {
        unsigned s = (b >> (8 - Bits * (k + 1))) & mask;
        if (Scaled) s = s * 255 / mask;
        w = static_cast<Word>(w | static_cast<Word>(Word(s) << (8 * k)));
      }
      entry[b] = w;
    }
  }
};

constexpr ExpandTable<uint64_t, 1, false> kIndex1;
constexpr ExpandTable<uint32_t, 2, false> kIndex2;
constexpr ExpandTable<uint16_t, 4, false> kIndex4;
constexpr ExpandTable<uint64_t, 1, true> kGray1;
constexpr ExpandTable<uint32_t, 2, true> kGray2;
constexpr ExpandTable<uint16_t, 4, true> kGray4;

bool KnownLayout(uint32_t bits, uint32_t planes) {
  if (planes == 1) return bits == 1 || bits == 2 || bits == 4 || bits == 8;
  return planes == 3 && bits == 8;
}

// What a line must hold for `width` pixels: one plane's bytes.
int32_t CheckLine(uint32_t bytesPerLine, uint32_t bits, uint32_t planes, uint32_t width) {
  if (!KnownLayout(bits, planes)) return PCX_ERR_ARGUMENT;
  if (PcxLineBytes(bytesPerLine, planes) == 0) return PCX_ERR_LIMIT;
  if (uint64_t(width) * bits > uint64_t(bytesPerLine) * 8) return PCX_ERR_LAYOUT;
  return PCX_OK;
}

// Expands `width` pixels through a table of Word entries holding
// sizeof(Word) pixels per coded byte.
template <typename Word>
void Expand(const Word* table, const uint8_t* line, uint32_t width, uint8_t* out) {
  constexpr uint32_t per = sizeof(Word);
  const uint32_t whole = width / per;
  for (uint32_t i = 0; i < whole; ++i) {
    memcpy(out + size_t(i) * per, &table[line[i]], per);
  }
  const uint32_t rest = width % per;
  if (rest != 0) memcpy(out + size_t(whole) * per, &table[line[whole]], rest);
}

void ExpandSamples(const uint8_t* line, uint32_t bits, uint32_t width, uint8_t* out, bool scaled) {
  switch (bits) {
    case 1:
      Expand(scaled ? kGray1.entry : kIndex1.entry, line, width, out);
      break;
    case 2:
      Expand(scaled ? kGray2.entry : kIndex2.entry, line, width, out);
      break;
    case 4:
      Expand(scaled ? kGray4.entry : kIndex4.entry, line, width, out);
      break;
    default:
      memcpy(out, line, width);
      break;
  }
}

void Interleave(const uint8_t* r, const uint8_t* g, const uint8_t* b, uint32_t width, uint8_t* rgb) {
  for (uint32_t x = 0; x < width; ++x) {
    rgb[0] = r[x];
    rgb[1] = g[x];
    rgb[2] = b[x];
    rgb += 3;
  }
}

void Deinterleave(const uint8_t* rgb, uint32_t width, uint8_t* r, uint8_t* g, uint8_t* b) {
  for (uint32_t x = 0; x < width; ++x) {
    r[x] = rgb[0];
    g[x] = rgb[1];
    b[x] = rgb[2];
    rgb += 3;
  }
}

// Packs `width` one-byte samples into bits-wide fields, most significant
// first. `shift` moves the field into the low bits: 0 for sample values,
// 8 - bits for gray.
void PackSamples(const uint8_t* px, uint32_t width, uint32_t bits, unsigned shift, uint8_t* line) {
  const unsigned mask = (1u << bits) - 1;
  if (bits == 8) {
    memcpy(line, px, width);
    return;
  }
  uint32_t x = 0;
  size_t o = 0;
  if (bits == 1) {
    // Gathers bit 0 of eight bytes into one byte, pixel 0 on top.
    for (; x + 8 <= width; x += 8) {
      const uint64_t w = (Load(px + x) >> shift) & kOnes;
      line[o++] = static_cast<uint8_t>((w * 0x8040201008040201ull) >> 56);
    }
  }
  const uint32_t per = 8 / bits;
  while (x < width) {
    unsigned byte = 0;
    for (uint32_t k = 0; k < per; ++k, ++x) {
      const unsigned s = x < width ? (px[x] >> shift) & mask : 0;
      byte |= s << (8 - bits * (k + 1));
    }
    line[o++] = static_cast<uint8_t>(byte);
  }
}

size_t PlaneUsed(uint32_t width, uint32_t bits) { return size_t((uint64_t(width) * bits + 7) / 8); }

}  // namespace

int32_t PcxUnpackLine(const uint8_t* line, uint32_t bytesPerLine, uint32_t bitsPerPixel, uint32_t planes,
                      uint32_t width, uint8_t* pixels) {
  if (!line || !pixels) return PCX_ERR_ARGUMENT;
  const int32_t r = CheckLine(bytesPerLine, bitsPerPixel, planes, width);
  if (r != PCX_OK) return r;
  if (planes == 3) {
    Interleave(line, line + bytesPerLine, line + size_t(bytesPerLine) * 2, width, pixels);
  } else {
    ExpandSamples(line, bitsPerPixel, width, pixels, false);
  }
  return PCX_OK;
}

int32_t PcxUnpackGray(const uint8_t* line, uint32_t bytesPerLine, uint32_t bitsPerPixel, uint32_t width,
                      uint8_t* gray) {
  if (!line || !gray) return PCX_ERR_ARGUMENT;
  const int32_t r = CheckLine(bytesPerLine, bitsPerPixel, 1, width);
  if (r != PCX_OK) return r;
  ExpandSamples(line, bitsPerPixel, width, gray, true);
  return PCX_OK;
}

int32_t PcxUnpackPalette(const uint8_t* line, uint32_t bytesPerLine, uint32_t bitsPerPixel, uint32_t width,
                         const uint8_t* palette, uint8_t* rgb) {
  if (!line || !palette || !rgb) return PCX_ERR_ARGUMENT;
  const int32_t r = CheckLine(bytesPerLine, bitsPerPixel, 1, width);
  if (r != PCX_OK) return r;
  if (width == 0) return PCX_OK;

  // Each entry as a word so that a pixel is one four-byte store; the stores
  // overlap by one byte, and the last pixel is written on its own.
  uint32_t entry[256];
  for (unsigned i = 0; i < (1u << bitsPerPixel); ++i) {
    entry[i] = uint32_t(palette[3 * i]) | uint32_t(palette[3 * i + 1]) << 8 | uint32_t(palette[3 * i + 2]) << 16;
  }

  // Sub-byte samples are first spread to one byte each, a chunk at a time.
  uint8_t chunk[1024];
  const uint32_t perByte = 8 / bitsPerPixel;
  uint32_t x = 0;
  while (x < width) {
    uint32_t n = width - x;
    const uint8_t* idx = line + x;
    if (bitsPerPixel != 8) {
      if (n > sizeof(chunk)) n = sizeof(chunk);
      ExpandSamples(line + x / perByte, bitsPerPixel, n, chunk, false);
      idx = chunk;
    }
    uint8_t* o = rgb + size_t(x) * 3;
    const bool last = x + n == width;
    const uint32_t stored = last ? n - 1 : n;
    for (uint32_t i = 0; i < stored; ++i) memcpy(o + size_t(i) * 3, &entry[idx[i]], 4);
    if (last) memcpy(o + size_t(stored) * 3, &entry[idx[stored]], 3);
    x += n;
  }
  return PCX_OK;
}

int32_t PcxPackLine(const uint8_t* pixels, uint32_t width, uint32_t bitsPerPixel, uint32_t planes,
                    uint32_t bytesPerLine, uint8_t* line) {
  if (!pixels || !line) return PCX_ERR_ARGUMENT;
  const int32_t r = CheckLine(bytesPerLine, bitsPerPixel, planes, width);
  if (r != PCX_OK) return r;
  const size_t used = PlaneUsed(width, bitsPerPixel);
  if (planes == 3) {
    uint8_t* g = line + bytesPerLine;
    uint8_t* b = g + bytesPerLine;
    Deinterleave(pixels, width, line, g, b);
    for (uint8_t* plane : {line, g, b}) memset(plane + used, 0, bytesPerLine - used);
  } else {
    PackSamples(pixels, width, bitsPerPixel, 0, line);
    memset(line + used, 0, bytesPerLine - used);
  }
  return PCX_OK;
}

int32_t PcxPackGray(const uint8_t* gray, uint32_t width, uint32_t bitsPerPixel, uint32_t bytesPerLine,
                    uint8_t* line) {
  if (!gray || !line) return PCX_ERR_ARGUMENT;
  const int32_t r = CheckLine(bytesPerLine, bitsPerPixel, 1, width);
  if (r != PCX_OK) return r;
  PackSamples(gray, width, bitsPerPixel, 8 - bitsPerPixel, line);
  memset(line + PlaneUsed(width, bitsPerPixel), 0, bytesPerLine - PlaneUsed(width, bitsPerPixel));
  return PCX_OK;
}
