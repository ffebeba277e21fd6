// Journals of edits in place as qorpcx writes them, for tests that plant
// one beside a document.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>

#include "tests/support/scratch.h"

namespace qortest {

// A journal as qorpcx writes it, for the document at `doc`: its length
// before the edit `length` and one saved range, `bytes` at `offset`. With
// `identified` false, in the format of earlier versions, without the
// document's device and inode; `inodeDelta` makes it another file's.
inline Bytes JournalFor(const std::filesystem::path& doc, bool identified, uint64_t length, uint64_t offset,
                        const Bytes& bytes, uint64_t inodeDelta = 0) {
  struct stat st;
  EXPECT_EQ(0, stat(doc.c_str(), &st));
  Bytes j;
  auto put = [&j](uint64_t v, int n) {
    for (int i = 0; i < n; ++i) j.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  const char* magic = identified ? "QORJRNL2" : "QORJRNL1";
  for (int i = 0; i < 8; ++i) j.push_back(static_cast<uint8_t>(magic[i]));
  put(length, 8);
  put(1, 4);
  put(0, 4);
  if (identified) {
    put(static_cast<uint64_t>(st.st_dev), 8);
    put(static_cast<uint64_t>(st.st_ino) + inodeDelta, 8);
  }
  put(offset, 8);
  put(bytes.size(), 8);
  for (uint8_t b : bytes) j.push_back(b);
  uint32_t crc = ~0u;
  for (uint8_t b : j) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  put(~crc, 4);
  return j;
}

}  // namespace qortest
