// Tag lists: ordered sets of tags that own their members.
#include <atomic>
#include <exception>
#include <limits>
#include <new>

#include "host/qortiffn/qortiffn_test.h"
#include "host/qortiffn/tag_store.h"

namespace {

// The fault-injection hook's state.
std::atomic<int32_t> failAddCountdown{0};
std::atomic<int32_t> failAddCode{0};

// True when the armed hook says this TagListAdd call must fail. The build
// that is installed has no hooks (QORTIFF_NO_TEST_HOOKS): nothing arms it.
bool HookFiresNow() {
  int32_t left = failAddCountdown.load();
  while (left > 0 && !failAddCountdown.compare_exchange_weak(left, left - 1)) {
  }
  return left == 1;
}

}  // namespace

#if !defined(QORTIFF_NO_TEST_HOOKS)
QORTIFF_API void QortTestFailTagListAdd(int32_t nth, int32_t code) {
  failAddCode.store(code != 0 ? code : QORT_ERR_NO_MEMORY);
  failAddCountdown.store(nth > 0 ? nth : 0);
}
#endif

QORTIFF_API int32_t TagListCreate(TagList* list) {
  if (list == nullptr) return QORT_ERR_INVALID_ARGUMENT;
  QortTagList* created = new (std::nothrow) QortTagList;
  if (created == nullptr) return QORT_ERR_NO_MEMORY;
  *list = created;
  return 0;
}

QORTIFF_API int32_t TagListFree(TagList list) {
  if (list == nullptr) return 0;
  for (QortTag* tag : list->tags) delete tag;
  delete list;
  return 0;
}

QORTIFF_API Tag TagListFind(TagList list, int32_t id) {
  if (list == nullptr) return nullptr;
  for (QortTag* tag : list->tags) {
    if (tag->id == id) return tag;
  }
  return nullptr;
}

QORTIFF_API int32_t TagListAdd(TagList list, Tag tag) {
  if (HookFiresNow()) return failAddCode.load();
  if (list == nullptr || tag == nullptr) return QORT_ERR_INVALID_HANDLE;
  // One owner per tag: a second list would free it twice.
  if (tag->list != nullptr) return QORT_ERR_INVALID_ARGUMENT;
  if (list->tags.size() >= static_cast<size_t>(std::numeric_limits<int32_t>::max())) return QORT_ERR_NO_MEMORY;
  try {
    // A page's list holds about fifteen tags: room for them at the first
    // rather than a regrowth at every power of two.
    if (list->tags.capacity() == 0) list->tags.reserve(16);
    list->tags.push_back(tag);
  } catch (const std::exception&) {
    return QORT_ERR_NO_MEMORY;
  }
  tag->list = list;
  return 0;
}

QORTIFF_API int32_t TagListCount(TagList list) {
  if (list == nullptr) return QORT_ERR_INVALID_HANDLE;
  return static_cast<int32_t>(list->tags.size());
}

QORTIFF_API Tag TagListAt(TagList list, int32_t index) {
  if (list == nullptr || index < 0 || static_cast<size_t>(index) >= list->tags.size()) return nullptr;
  return list->tags[static_cast<size_t>(index)];
}
