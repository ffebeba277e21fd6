// An image held in memory: 8-bit gray or RGB rows, top first.
#pragma once

#include <cstdint>
#include <vector>

struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t channels = 0;  // 1 gray, 3 RGB
  std::vector<uint8_t> pixels;
  // Dots per inch when the source says, else 0.
  uint32_t xDpi = 0;
  uint32_t yDpi = 0;

  size_t rowBytes() const { return size_t(width) * channels; }
  const uint8_t* row(uint32_t y) const { return pixels.data() + rowBytes() * y; }
  uint8_t* row(uint32_t y) { return pixels.data() + rowBytes() * y; }
};
