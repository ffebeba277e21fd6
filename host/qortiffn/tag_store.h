// The records behind Tag and TagList, shared by the tag and list operations.
#pragma once

#include <cstdint>
#include <vector>

#include "host/qortiffn/qortiffn.h"

struct QortTag {
  int32_t id = 0;
  int32_t type = 0;
  int32_t flags = 0;
  QortTagList* list = nullptr;  // the owning list; null while the tag is free
  std::vector<unsigned char> data;  // the values, in the tag's storage kind
};

struct QortTagList {
  std::vector<QortTag*> tags;
};
