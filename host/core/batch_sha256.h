// SHA-256 digests of batch outputs: the log records each output's digest,
// and a rerun trusts an output only while its bytes still have it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class Sha256 {
 public:
  Sha256();
  void Add(const void* data, size_t bytes);
  // The digest as 64 lower-case hexadecimal digits; the object is spent.
  std::string HexDigest();

 private:
  void Block(const uint8_t* block);

  uint32_t state_[8];
  uint8_t buffer_[64];
  size_t buffered_ = 0;
  uint64_t total_ = 0;
};

// Adds the bytes of the file at `path` to `digest` and their count to
// *bytes; 0, or the errno of the failure to open or read it.
int AddFileToDigest(const std::string& path, Sha256* digest, uint64_t* bytes);
