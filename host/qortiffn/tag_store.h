// The records behind Tag and TagList, shared by the tag and list operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "host/qortiffn/qortiffn.h"

// A tag's values as bytes. Most tags hold a value or two, which live in the
// record itself; larger ones go to the heap, whose room at least doubles
// each time it grows, so that a tag filled a value at a time (a page
// directory as it is read) costs time in proportion to its values.
class TagBytes {
 public:
  TagBytes() = default;
  TagBytes(const TagBytes&) = delete;
  TagBytes& operator=(const TagBytes&) = delete;
  ~TagBytes() { delete[] heap_; }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  unsigned char* data() { return heap_ != nullptr ? heap_ : local_; }
  const unsigned char* data() const { return heap_ != nullptr ? heap_ : local_; }
  unsigned char& operator[](size_t i) { return data()[i]; }

  // `bytes` long, bytes past the old size zero; false, and nothing
  // changed, when the room cannot be had.
  bool Resize(size_t bytes) {
    if (bytes > capacity_) {
      size_t room = capacity_ * 2 > bytes ? capacity_ * 2 : bytes;
      unsigned char* grown = new (std::nothrow) unsigned char[room];
      if (grown == nullptr) return false;
      std::memcpy(grown, data(), size_);
      delete[] heap_;
      heap_ = grown;
      capacity_ = room;
    }
    if (bytes > size_) std::memset(data() + size_, 0, bytes - size_);
    size_ = bytes;
    return true;
  }

  void Swap(TagBytes& other) {
    TagBytes& a = *this;
    unsigned char local[kLocal];
    std::memcpy(local, a.local_, kLocal);
    std::memcpy(a.local_, other.local_, kLocal);
    std::memcpy(other.local_, local, kLocal);
    std::swap(a.heap_, other.heap_);
    std::swap(a.size_, other.size_);
    std::swap(a.capacity_, other.capacity_);
  }

 private:
  // Two values of the widest kind: a rational, or a LONG as wide as a
  // pointer.
  static constexpr size_t kLocal = 16;
  unsigned char local_[kLocal] = {};
  unsigned char* heap_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = kLocal;
};

struct QortTag {
  int32_t id = 0;
  int32_t type = 0;
  int32_t flags = 0;
  QortTagList* list = nullptr;  // the owning list; null while the tag is free
  TagBytes data;                // the values, in the tag's storage kind
};

struct QortTagList {
  std::vector<QortTag*> tags;
};
