// What the driver's format queries answer, shared by the format tests.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "host/qortiffn/qortiffn.h"
#include "tests/driver_formats/message_boxes.h"
#include "tests/support/driver_host.h"

namespace qortest {

constexpr char kWarningCaption[] = "Can't load file driver";

// The 44 bytes QorPcxGetName gives without translations.
constexpr char kFilterList[] = "Paintbrush (*.PCX)\0*.pcx\0FAX (*.DCX)\0*.dcx\0";
static_assert(sizeof(kFilterList) == 44, "with the closing NUL");

typedef std::array<int32_t, kKindWords> KindWords;

// A kind's tags: the count, then (tag, value) pairs in the driver's order.
inline KindWords Tags(int32_t count, int32_t compression, int32_t samples, int32_t bits, int32_t photometric) {
  // 1687, 1688 and 1685 are tags of the host's own, without public names.
  // clang-format off
  return KindWords{count,
                   TIFF_COMPRESSION, compression,
                   1687, 1, 1688, 1, 1685, 1,
                   TIFF_SAMPLES_PER_PIXEL, samples,
                   TIFF_BITS_PER_SAMPLE, bits,
                   TIFF_PHOTOMETRIC, photometric,
                   TIFF_PLANAR_CONFIGURATION, PLANAR_PCX_LINES};
  // clang-format on
}

struct KindRow {
  int32_t format;
  int32_t kind;
  const char* name;
  KindWords tags;
};

inline const std::array<KindRow, 5>& KindRows() {
  static const std::array<KindRow, 5> rows = {{
      {0, 0, "Binary", Tags(7, COMPRESSION_PCX_RLE, 1, 1, 1)},
      {0, 1, "8 bit Gray", Tags(7, COMPRESSION_PCX_RLE, 1, 8, 1)},
      {0, 2, "8 bit Palette", Tags(7, COMPRESSION_PCX_RLE, 1, 8, 3)},
      {0, 3, "24 bit Color", Tags(8, COMPRESSION_PCX_RLE, 3, 8, 2)},
      {1, 0, "Binary", Tags(7, COMPRESSION_PCX_RLE, 1, 1, 1)},
  }};
  return rows;
}

inline intptr_t Arg(const void* p) { return reinterpret_cast<intptr_t>(p); }

inline std::string DirectoryOf(HMODULE module) {
  char path[4096];
  const DWORD n = GetModuleFileNameA(module, path, sizeof path);
  const std::string file(path, n < sizeof path ? n : 0);
  return file.substr(0, file.find_last_of("/\\"));
}

// The driver module as a handle, for recording its message boxes. Checks
// that the host library in the process is the one beside this program.
inline HMODULE DriverHandle() {
  EXPECT_TRUE(Driver().ok()) << Driver().error();
  HMODULE host = GetModuleHandleA("qortiffn.dll");
  EXPECT_NE(nullptr, host);
  if (host != nullptr) {
    EXPECT_EQ(DirectoryOf(nullptr), DirectoryOf(host)) << "another host library is loaded";
  }
  return GetModuleHandleA("QORPCX.dll");
}

// A format text through the table: QorPcxGetFormatName into a buffer of
// `size` bytes; the result in `rc`.
inline std::string FormatText(int32_t format, int32_t item, int32_t* rc, int32_t size = 64) {
  std::string buffer(static_cast<size_t>(size), '\x7f');
  *rc = T().GetFormatName(format, item, Arg(&buffer[0]), size, 0);
  return std::string(buffer.c_str());
}

}  // namespace qortest
