// Name-width dispatch over an I/O table, and the ANSI conversions it uses.
#include <new>

#include <boost/shared_ptr.hpp>

#include "driver/pcx_errors.h"
#include "io/io_funcs.h"

namespace {

// Moveable, shareable global memory, locked: what every converted string
// lives in until FreeConverted.
void* AllocLocked(size_t bytes) {
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_SHARE, bytes);
  if (memory == nullptr) return nullptr;
  void* pointer = GlobalLock(memory);
  // Without the lock there is no address to hand out, so the block is freed and the caller gets
  // null.
  if (pointer == nullptr) GlobalFree(memory);
  return pointer;
}

bool IsWideTable(const IOFns* io) { return io->Version == IO_VERSION_WIDE; }

// Calls `slot` with the name in the table's width. A narrow table gets the
// name converted for the duration of the call; the base is never converted.
template <typename Call>
int32_t WithTableName(const IOFns* io, const WCHAR* name, Call call) {
  if (IsWideTable(io)) return call(static_cast<const void*>(name));
  try {
    // The narrow copy lives until the call returns, so its pointer is good just for the slot's
    // run. A failed conversion throws and is turned into a result code below.
    std::string narrow = ToNarrowString(WideString(name));
    return call(static_cast<const void*>(narrow.c_str()));
  } catch (const QorException& e) {
    return e.code;
  } catch (const std::bad_alloc&) {
    return QOR_E_NO_MEMORY;
  }
}

}  // namespace

char* WideToAnsi(const WCHAR* wide) {
  // Counting the terminator makes the conversion include it, so the output is terminated and an
  // empty string still asks for one character, not zero. "ab" gives a length of 3.
  int length = lstrlenW(wide) + 1;
  // This first call has no buffer and just measures, since a character can take more than one byte
  // in the code page.
  int bytes = WideCharToMultiByte(CP_ACP, 0, wide, length, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return nullptr;
  char* out = static_cast<char*>(AllocLocked(static_cast<size_t>(bytes)));
  if (out == nullptr) return nullptr;
  WideCharToMultiByte(CP_ACP, 0, wide, length, out, bytes, nullptr, nullptr);
  return out;
}

WCHAR* AnsiToWide(const char* narrow) {
  int length = lstrlenA(narrow) + 1;
  int chars = MultiByteToWideChar(CP_ACP, 0, narrow, length, nullptr, 0);
  if (chars <= 0) return nullptr;
  // The count is in characters but the allocation in bytes: "ab" needs 3 characters, so 6 bytes
  // with a 2-byte WCHAR.
  WCHAR* out = static_cast<WCHAR*>(AllocLocked(static_cast<size_t>(chars) * sizeof(WCHAR)));
  if (out == nullptr) return nullptr;
  MultiByteToWideChar(CP_ACP, 0, narrow, length, out, chars);
  return out;
}

int32_t FreeConverted(const void* pointer) {
  // The string's address is not the handle that GlobalFree needs, so the handle is looked up from
  // it. The lock is undone before the block is freed.
  HGLOBAL memory = GlobalHandle(pointer);
  if (memory != nullptr) {
    GlobalUnlock(memory);
    GlobalFree(memory);
  }
  return 0;
}

std::string ToNarrowString(const WideString& wide) {
  // The deleter runs on the throw below as well as on return, and boost calls it for a null
  // pointer too, so FreeConverted has to cope with null.
  boost::shared_ptr<char> converted(WideToAnsi(wide.c_str()), FreeConverted);
  if (!converted) throw QorException{QOR_E_NO_MEMORY};
  return std::string(converted.get());
}

WideString ToWideString(const std::string& narrow) {
  boost::shared_ptr<WCHAR> converted(AnsiToWide(narrow.c_str()), FreeConverted);
  if (!converted) throw QorException{QOR_E_NO_MEMORY};
  return WideString(converted.get());
}

int32_t CallCreate(const IOFns* io, const WCHAR* name, int32_t format, int32_t signature, const void* base,
                   uint32_t mode) {
  return WithTableName(io, name, [&](const void* n) { return io->Create(n, format, signature, base, mode); });
}

int32_t CallOpen(const IOFns* io, const WCHAR* name, int32_t format, int32_t signature, const void* base,
                 uint32_t mode) {
  return WithTableName(io, name, [&](const void* n) { return io->Open(n, format, signature, base, mode); });
}

int32_t CallDelete(const IOFns* io, const WCHAR* name, int32_t reserved) {
  return WithTableName(io, name, [&](const void* n) { return io->Delete(n, reserved); });
}

int32_t CallClose(const IOFns* io, int32_t handle) { return io->Close(handle); }

int32_t CallWrite(const IOFns* io, int32_t handle, const void* buffer, int32_t count) {
  // Buffers are raw bytes and handles plain numbers, so the table's width does not matter here.
  return io->Write(handle, buffer, count);
}

int32_t CallRead(const IOFns* io, int32_t handle, void* buffer, int32_t count) {
  return io->Read(handle, buffer, count);
}

int32_t CallSeek(const IOFns* io, int32_t handle, int32_t offset, int32_t origin) {
  return io->Seek(handle, offset, origin);
}
