// Eight-byte word helpers shared by the PCX codec's loops: unaligned loads
// and stores, byte broadcasts and per-byte tests, little-endian throughout.
#pragma once

#include <stdint.h>
#include <string.h>

#if defined(__BYTE_ORDER__)
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the word loops take byte 0 as the lowest byte");
#endif

namespace pcxwords {

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHigh = 0x8080808080808080ull;
constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;

inline uint64_t Load(const uint8_t* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return v;
}

inline void Store(uint8_t* p, uint64_t v) { memcpy(p, &v, 8); }

inline uint64_t Broadcast(uint8_t v) { return v * kOnes; }

// High bit set in each byte that is 0xC0 or above: a run byte in coded data.
inline uint64_t RunBytes(uint64_t x) { return x & (x << 1) & kHigh; }

// High bit set in each byte that is zero.
inline uint64_t ZeroBytes(uint64_t x) { return ~(((x & kLow7) + kLow7) | x | kLow7); }

// Index of the lowest byte flagged by RunBytes or ZeroBytes (mask not 0).
inline unsigned FirstFlagged(uint64_t mask) { return static_cast<unsigned>(__builtin_ctzll(mask)) >> 3; }

}  // namespace pcxwords
