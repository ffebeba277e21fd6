// File helpers shared by the tests, and their scratch directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "platform/win32.h"
#include "tests/support/scratch_dir.h"

namespace qortest {

typedef std::vector<uint8_t> Bytes;

inline std::string Narrow(const std::filesystem::path& path) { return path.string(); }

inline Bytes ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void PutLE32(Bytes& bytes, size_t at, uint32_t v) {
  if (bytes.size() < at + 4) bytes.resize(at + 4);
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint32_t GetLE32(const Bytes& bytes, size_t at) {
  return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (uint32_t{bytes[at + 3]} << 24);
}

}  // namespace qortest

namespace qortest {

// A file of the public samples (other projects' test data, kept in the tree
// under tests/fixtures/samples). Under Wine the Unix path is reached through
// the drive that maps the root. A sample that is not there is a broken
// checkout: the test that wants it fails (ASSERT_SAMPLE), it does not skip.
inline std::filesystem::path SamplePath(const std::string& name) {
  std::filesystem::path unixPath = std::filesystem::path(QOR_SAMPLES_DIR) / name;
#if defined(_WIN32)
  return std::filesystem::path("Z:" + unixPath.generic_string());
#else
  return unixPath;
#endif
}

// Fails the test (fatally) when the sample file `path` is missing.
#define ASSERT_SAMPLE(path) \
  ASSERT_TRUE(std::filesystem::is_regular_file(path)) << (path) << " is missing from tests/fixtures/samples"

}  // namespace qortest
