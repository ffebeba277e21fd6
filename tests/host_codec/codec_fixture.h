// Shared helpers of the codec tests: hex fixtures, decoding a stream in
// pieces of a given size the way a host pulls them from the driver, and
// coding whole images line by line.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/qortiffn/pcx_codec.h"

using Bytes = std::vector<uint8_t>;

// "C5 07 01" -> {0xC5, 0x07, 0x01}.
inline Bytes Hex(const std::string& text) {
  Bytes out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
    i += 2;
  }
  return out;
}

struct Decoded {
  Bytes image;            // the complete lines, then a partial one zero-filled
  uint32_t complete = 0;  // lines the decoder delivered
  int32_t end = 0;        // PcxDecodeEnd's answer
  size_t used = 0;        // coded bytes consumed
  bool inBounds = true;   // nothing written outside the line buffer
  bool error = false;     // a feed answered a negative code
};

// Feeds `coded` in pieces of `piece` bytes (0: all at once), each piece in a
// heap block of its own size so that a read past it is caught by sanitizers,
// into a line buffer fenced by guard bytes.
inline Decoded DecodeInPieces(const Bytes& coded, uint32_t bytesPerLine, uint32_t planes, uint32_t lines,
                              size_t piece) {
  Decoded d;
  PcxDecoder dec;
  if (PcxDecodeInit(&dec, bytesPerLine, planes, lines) != PCX_OK) {
    d.error = true;
    return d;
  }
  const size_t lineBytes = dec.lineBytes;
  const size_t guard = 64;
  Bytes buffer(lineBytes + 2 * guard, 0xA5);
  uint8_t* line = buffer.data() + guard;
  if (piece == 0) piece = coded.size() ? coded.size() : 1;

  size_t off = 0;
  bool done = false;
  do {
    const size_t n = std::min(piece, coded.size() - off);
    std::vector<uint8_t> chunk(coded.begin() + off, coded.begin() + off + n);
    const uint8_t* p = chunk.data();
    size_t left = n;
    for (;;) {
      size_t used = 0;
      const int32_t r = PcxDecodeFeed(&dec, p, left, &used, line);
      if (used > left) d.error = true;
      p += used;
      left -= used;
      d.used += used;
      if (r == PCX_LINE_READY) {
        d.image.insert(d.image.end(), line, line + lineBytes);
        continue;
      }
      if (r == PCX_END) done = true;
      if (r < 0) d.error = true;
      break;
    }
    off += n;
  } while (!done && !d.error && off < coded.size());

  d.complete = dec.line;
  d.end = PcxDecodeEnd(&dec, line);
  if (d.end == PCX_ERR_TRUNCATED && dec.pos != 0) d.image.insert(d.image.end(), line, line + lineBytes);
  for (size_t i = 0; i < guard; ++i) {
    if (buffer[i] != 0xA5 || buffer[guard + lineBytes + i] != 0xA5) d.inBounds = false;
  }
  return d;
}

// Codes `lines` lines of `image` (planes x bytesPerLine bytes each).
inline Bytes EncodeImage(const Bytes& image, uint32_t bytesPerLine, uint32_t planes, uint32_t lines) {
  const size_t lineBytes = size_t(bytesPerLine) * planes;
  Bytes out;
  Bytes buffer(PcxEncodeBound(bytesPerLine, planes));
  for (uint32_t y = 0; y < lines; ++y) {
    size_t written = 0;
    if (PcxEncodeLine(image.data() + y * lineBytes, bytesPerLine, planes, buffer.data(), buffer.size(), &written) !=
        PCX_OK) {
      return Bytes();
    }
    out.insert(out.end(), buffer.begin(), buffer.begin() + written);
  }
  return out;
}

// A small deterministic generator, the same on both builds.
struct Lcg {
  uint32_t state;
  explicit Lcg(uint32_t seed) : state(seed) {}
  uint32_t Next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
  uint8_t Byte() { return static_cast<uint8_t>(Next()); }
};
