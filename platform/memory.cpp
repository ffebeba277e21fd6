// The local heap (fixed blocks only) and the global heap with moveable
// blocks behind handles.
//
// Every global block carries a 16-byte header before its data, naming the
// handle that owns it. A moveable block's handle points 8 bytes into a
// 16-byte aligned record, so a handle is never 16-byte aligned while a
// fixed block's address always is: that is how GlobalLock and GlobalFree
// tell the two apart, as Windows tells them apart by their alignment.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/internal.h"

namespace {

const uint32_t kFixedMagic = 0x51474658u;     // "QGFX"
const uint32_t kMoveableMagic = 0x51474d56u;  // "QGMV"
const size_t kAlignment = 16;
const uintptr_t kHandleOffset = 8;

struct alignas(16) MoveableRecord {
  uint64_t reserved;  // the handle points past this
  uint32_t magic;
  std::atomic<int> locks;
  void* data;  // null for a block allocated with no bytes (discarded)
};

struct alignas(16) BlockHeader {
  MoveableRecord* owner;  // null for a fixed block
  uint32_t magic;
};
static_assert(sizeof(BlockHeader) == kAlignment, "global block data stays 16-byte aligned");

void* AllocateBlock(size_t bytes, bool zero, MoveableRecord* owner) {
  if (bytes > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
  size_t total = (sizeof(BlockHeader) + bytes + kAlignment - 1) & ~(kAlignment - 1);
  void* base = nullptr;
  if (posix_memalign(&base, kAlignment, total) != 0) return nullptr;
  if (zero) std::memset(base, 0, total);
  BlockHeader* header = static_cast<BlockHeader*>(base);
  header->owner = owner;
  header->magic = kFixedMagic;
  return header + 1;
}

BlockHeader* HeaderOf(const void* data) {
  BlockHeader* header = static_cast<BlockHeader*>(const_cast<void*>(data)) - 1;
  return header->magic == kFixedMagic ? header : nullptr;
}

bool LooksLikeHandle(HGLOBAL memory) {
  return (reinterpret_cast<uintptr_t>(memory) & (kAlignment - 1)) == kHandleOffset;
}

MoveableRecord* RecordOf(HGLOBAL memory) {
  if (!LooksLikeHandle(memory)) return nullptr;
  MoveableRecord* record =
      reinterpret_cast<MoveableRecord*>(reinterpret_cast<uintptr_t>(memory) - kHandleOffset);
  return record->magic == kMoveableMagic ? record : nullptr;
}

HGLOBAL HandleOf(MoveableRecord* record) {
  return reinterpret_cast<HGLOBAL>(reinterpret_cast<uintptr_t>(record) + kHandleOffset);
}

}  // namespace

QORWIN32_API HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T bytes) {
  if (flags & LMEM_MOVEABLE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Windows hands out a distinct block even for zero bytes.
  size_t size = bytes == 0 ? 1 : bytes;
  void* memory = (flags & LMEM_ZEROINIT) ? std::calloc(1, size) : std::malloc(size);
  if (memory == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return memory;
}

QORWIN32_API HLOCAL WINAPI LocalFree(HLOCAL memory) {
  std::free(memory);
  return nullptr;
}

QORWIN32_API HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes) {
  const bool zero = (flags & GMEM_ZEROINIT) != 0;
  if (!(flags & GMEM_MOVEABLE)) {
    void* data = AllocateBlock(bytes, zero, nullptr);
    if (data == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return data;
  }
  void* place = nullptr;
  if (posix_memalign(&place, alignof(MoveableRecord), sizeof(MoveableRecord)) != 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  MoveableRecord* record = new (place) MoveableRecord{0, kMoveableMagic, {0}, nullptr};
  // A moveable block of no bytes is a handle without memory, as on Windows.
  if (bytes != 0) {
    record->data = AllocateBlock(bytes, zero, record);
    if (record->data == nullptr) {
      record->~MoveableRecord();
      std::free(record);
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
  }
  return HandleOf(record);
}

QORWIN32_API LPVOID WINAPI GlobalLock(HGLOBAL memory) {
  if (memory == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!LooksLikeHandle(memory)) return memory;  // fixed: the handle is the address
  MoveableRecord* record = RecordOf(memory);
  if (record == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (record->data == nullptr) {
    SetLastError(ERROR_DISCARDED);
    return nullptr;
  }
  ++record->locks;
  return record->data;
}

QORWIN32_API BOOL WINAPI GlobalUnlock(HGLOBAL memory) {
  if (memory == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!LooksLikeHandle(memory)) return TRUE;  // fixed blocks are never counted
  MoveableRecord* record = RecordOf(memory);
  if (record == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  int locks = record->locks.load();
  do {
    if (locks == 0) {
      SetLastError(ERROR_NOT_LOCKED);
      return FALSE;
    }
  } while (!record->locks.compare_exchange_weak(locks, locks - 1));
  if (locks - 1 != 0) return TRUE;
  SetLastError(NO_ERROR);
  return FALSE;
}

QORWIN32_API HGLOBAL WINAPI GlobalHandle(LPCVOID pointer) {
  BlockHeader* header = pointer != nullptr && !LooksLikeHandle(const_cast<void*>(pointer)) ? HeaderOf(pointer) : nullptr;
  if (header == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return header->owner != nullptr ? HandleOf(header->owner) : const_cast<void*>(pointer);
}

QORWIN32_API HGLOBAL WINAPI GlobalFree(HGLOBAL memory) {
  if (memory == nullptr) return nullptr;
  if (!LooksLikeHandle(memory)) {
    BlockHeader* header = HeaderOf(memory);
    if (header == nullptr || header->owner != nullptr) {
      SetLastError(ERROR_INVALID_HANDLE);
      return memory;
    }
    header->magic = 0;
    std::free(header);
    return nullptr;
  }
  MoveableRecord* record = RecordOf(memory);
  if (record == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return memory;
  }
  // Windows frees a moveable block even while it is locked.
  if (record->data != nullptr) {
    BlockHeader* header = HeaderOf(record->data);
    header->magic = 0;
    std::free(header);
  }
  record->magic = 0;
  record->~MoveableRecord();
  std::free(record);
  return nullptr;
}
