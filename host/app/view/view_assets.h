// The viewer's page, its style and its script, built into the program.
#pragma once

#include <cstddef>
#include <string>

struct ViewAsset {
  const char* name;  // "index.html"
  const unsigned char* data;
  size_t size;
};

// The asset of that name, or nullptr.
const ViewAsset* FindViewAsset(const std::string& name);
