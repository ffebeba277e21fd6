// Reading single tag values, shared by the document and page layers. Each
// reports whether the value could be read; a missing tag is not an error
// here, the caller says what it means.
#pragma once

#include <cstdint>

#include "driver/host_core.h"

inline bool ReadTagLong(Tag tag, int32_t* value) {
  TagValue v = 0;
  if (tag == nullptr || TagGetValue(tag, &v) != 0) return false;
  *value = static_cast<int32_t>(v);
  return true;
}

inline bool FindTagLong(TagList tags, int32_t id, int32_t* value) { return ReadTagLong(TagListFind(tags, id), value); }

// The value, or `fallback` when it cannot be read.
inline int32_t TagLongOr(Tag tag, int32_t fallback) {
  int32_t v = fallback;
  return ReadTagLong(tag, &v) ? v : fallback;
}

// Numerator and denominator of a RATIONAL tag.
inline bool FindRational(TagList tags, int32_t id, uint32_t value[2]) {
  Tag tag = TagListFind(tags, id);
  return tag != nullptr && TagGetValues(tag, 0, TAG_TYPE_RATIONAL, 1, value) >= 0;
}
