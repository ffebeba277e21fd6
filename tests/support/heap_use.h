// The heap as a leak test sees it: the bytes allocated and not yet freed.
// Native builds only.
#pragma once

#include <cstddef>

// A sanitizer keeps a heap of its own, which malloc's statistics do not see.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QOR_TEST_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QOR_TEST_SANITIZER_HEAP 1
#endif
#endif

#if defined(QOR_TEST_SANITIZER_HEAP)
// Declared here: GCC installs no header for the allocator's interface.
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#else
#include <malloc.h>
#endif

namespace qortest {

inline size_t HeapInUse() {
#if defined(QOR_TEST_SANITIZER_HEAP)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

}  // namespace qortest
