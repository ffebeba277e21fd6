/*
 * Builds the text header of a raw Netpbm image and gives the byte length of each row of its data.
 */
#include "host/core/pnm_write.h"

std::string NetpbmHeader(NetpbmKind kind, uint32_t width, uint32_t height, uint32_t maxval) {
  // Indexed by the enum's value, so the order must match NetpbmKind.
  static const char* const kMagic[] = {"P4", "P5", "P6"};
  std::string header = std::string(kMagic[static_cast<int>(kind)]) + "\n" + std::to_string(width) + " " +
                       std::to_string(height) + "\n";
  if (kind != NetpbmKind::Pbm) header += std::to_string(maxval) + "\n";
  return header;
}

size_t NetpbmRowBytes(NetpbmKind kind, uint32_t width) {
  switch (kind) {
    case NetpbmKind::Pbm:
      // Rounds up: 10 pixels take 2 bytes.
      return (size_t(width) + 7) / 8;
    case NetpbmKind::Pgm:
      return width;
    default:
      return size_t(width) * 3;
  }
}
