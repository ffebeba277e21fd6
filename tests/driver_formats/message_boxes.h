// The message boxes a module shows, recorded instead of shown: natively
// through the Win32 layer's handler, on Windows by pointing the module's
// import of MessageBoxA at the recorder (under Wine without a desktop the
// real one would return at once and show nothing).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace qortest {

struct ShownBox {
  bool ownerless;
  std::string text;
  std::string caption;
  UINT type;
};

inline std::vector<ShownBox>& ShownBoxes() {
  static std::vector<ShownBox> boxes;
  return boxes;
}

inline int WINAPI RecordMessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  ShownBoxes().push_back(ShownBox{owner == nullptr, text != nullptr ? text : "", caption != nullptr ? caption : "",
                                  type});
  return IDOK;
}

#if defined(_WIN32)
// The import address table slot through which `module` calls MessageBoxA.
inline void** MessageBoxSlot(HMODULE module) {
  uint8_t* base = reinterpret_cast<uint8_t*>(module);
  const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const IMAGE_NT_HEADERS* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (dir.VirtualAddress == 0) return nullptr;
  for (const IMAGE_IMPORT_DESCRIPTOR* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
       d->Name != 0; ++d) {
    if (_stricmp(reinterpret_cast<const char*>(base + d->Name), "user32.dll") != 0) continue;
    const IMAGE_THUNK_DATA* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
    IMAGE_THUNK_DATA* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const IMAGE_IMPORT_BY_NAME* import = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(import->Name), "MessageBoxA") == 0) {
        return reinterpret_cast<void**>(&slots->u1.Function);
      }
    }
  }
  return nullptr;
}

inline bool WriteSlot(void** slot, void* value) {
  DWORD old = 0;
  if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old)) return false;
  *slot = value;
  VirtualProtect(slot, sizeof *slot, old, &old);
  return true;
}
#endif

// Records the boxes `module` shows while the object lives (natively every
// box of the process). Fails the test when it cannot.
class MessageBoxRecorder {
 public:
  explicit MessageBoxRecorder(HMODULE module) {
    ShownBoxes().clear();
#if defined(_WIN32)
    slot_ = module != nullptr ? MessageBoxSlot(module) : nullptr;
    EXPECT_NE(nullptr, slot_) << "the module does not import MessageBoxA";
    if (slot_ != nullptr) {
      old_ = *slot_;
      EXPECT_TRUE(WriteSlot(slot_, reinterpret_cast<void*>(&RecordMessageBox)));
    }
#else
    (void)module;
    old_ = QorSetMessageBoxHandler(&RecordMessageBox);
#endif
  }
  ~MessageBoxRecorder() {
#if defined(_WIN32)
    if (slot_ != nullptr) WriteSlot(slot_, old_);
#else
    QorSetMessageBoxHandler(old_);
#endif
  }
  MessageBoxRecorder(const MessageBoxRecorder&) = delete;
  MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;

  const std::vector<ShownBox>& boxes() const { return ShownBoxes(); }

 private:
#if defined(_WIN32)
  void** slot_ = nullptr;
  void* old_ = nullptr;
#else
  QorMessageBoxHandler old_ = nullptr;
#endif
};

// A path the build wrote into a test, as this program reaches it: under
// Wine the Unix path goes through the drive that maps the root.
inline std::string BuildPath(const char* unixPath) {
#if defined(_WIN32)
  return std::string("Z:") + unixPath;
#else
  return unixPath;
#endif
}

}  // namespace qortest
