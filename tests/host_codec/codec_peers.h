// Peer codecs as test oracles: Pillow through the Debian python3 and
// ImageMagick's convert, run on files in a scratch directory. Native only.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host_codec/codec_fixture.h"
#include "qorpcx/format.h"
#include "tests/support/scratch.h"

namespace fs = std::filesystem;

using qortest::ReadFileBytes;
using qortest::ScratchDir;
using qortest::WriteFileBytes;

inline std::string Quote(const fs::path& path) { return "'" + path.string() + "'"; }

// Writes `script` into dir and runs it with the Debian python3 (which has
// Pillow) and `args`; true when it exits with 0.
inline bool RunPython(const fs::path& dir, const char* script, const std::string& args) {
  const fs::path file = dir / "peer.py";
  std::ofstream(file) << script;
  const std::string cmd = "/usr/bin/python3 " + Quote(file) + " " + args;
  return std::system(cmd.c_str()) == 0;
}

// ImageMagick's decoding of a PCX file as 8-bit RGB.
inline bool ConvertToRgb(const fs::path& pcx, const fs::path& rgb) {
  const std::string cmd = "/usr/bin/convert " + Quote(pcx) + " -depth 8 rgb:" + Quote(rgb);
  return std::system(cmd.c_str()) == 0;
}

// The fields of the 128-byte header that the codec needs.
struct PcxInfo {
  uint32_t bits = 0, planes = 0, bytesPerLine = 0, width = 0, lines = 0;
  Bytes palette16;  // 48 bytes
};

inline uint32_t Le16(const Bytes& d, size_t at) { return uint32_t(d[at]) | uint32_t(d[at + 1]) << 8; }

inline int32_t Signed16(const Bytes& d, size_t at) { return static_cast<int16_t>(Le16(d, at)); }

inline PcxInfo ParseHeader(const Bytes& file) {
  PcxInfo h;
  if (file.size() < 128) return h;
  h.bits = file[3];
  h.width = static_cast<uint32_t>(Signed16(file, 8) - Signed16(file, 4) + 1);
  h.lines = static_cast<uint32_t>(Signed16(file, 10) - Signed16(file, 6) + 1);
  h.palette16.assign(file.begin() + 16, file.begin() + 64);
  h.planes = file[65];
  h.bytesPerLine = Le16(file, 66);
  return h;
}

// The coded data of a PCX file: from the header to the palette trailer's
// mark when the byte 769 before the end is 12, else to the end.
inline Bytes CodedData(const Bytes& file) {
  size_t end = file.size();
  if (file.size() >= PCX_HEADER_BYTES + PCX_TRAILER_BYTES &&
      file[file.size() - PCX_TRAILER_BYTES] == PCX_TRAILER_MARK) {
    end = file.size() - PCX_TRAILER_BYTES;
  }
  return Bytes(file.begin() + PCX_HEADER_BYTES, file.begin() + static_cast<std::ptrdiff_t>(end));
}

inline void Put16(Bytes& d, size_t at, uint32_t v) {
  d[at] = static_cast<uint8_t>(v);
  d[at + 1] = static_cast<uint8_t>(v >> 8);
}

// A minimal header for an image at the origin, 72 dpi.
inline Bytes MakeHeader(uint32_t bits, uint32_t planes, uint32_t width, uint32_t lines, uint32_t bytesPerLine,
                        const Bytes& palette16) {
  Bytes h(128, 0);
  h[0] = 10;
  h[1] = 5;
  h[2] = 1;
  h[3] = static_cast<uint8_t>(bits);
  Put16(h, 8, width - 1);
  Put16(h, 10, lines - 1);
  Put16(h, 12, 72);
  Put16(h, 14, 72);
  std::copy(palette16.begin(), palette16.begin() + std::min<size_t>(48, palette16.size()), h.begin() + 16);
  h[65] = static_cast<uint8_t>(planes);
  Put16(h, 66, bytesPerLine);
  Put16(h, 68, 1);
  return h;
}
