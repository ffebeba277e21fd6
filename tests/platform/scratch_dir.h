// A fresh directory for one test, removed with everything in it afterwards
// (read-only files included), and the wide names of paths inside it.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "platform/win32.h"

// Gives tests a uniquely named directory under the system's temporary path, whose lifetime is that
// of the ScratchDir object. Names inside it are turned into full paths, and into UTF-16 strings
// for the wide Win32 calls.
inline WideString WidePath(const std::filesystem::path& path) {
#if defined(_WIN32)
  return path.wstring();
#else
  return path.u16string();
#endif
}

class ScratchDir {
 public:
  ScratchDir() {
    std::random_device random;
    const std::filesystem::path temp = std::filesystem::temp_directory_path();
    for (;;) {
      path_ = temp / ("qorwin32-test-" + std::to_string(random()));
      // False means the name already exists, so another number is drawn; other failures throw.
      if (std::filesystem::create_directory(path_)) break;
    }
  }
  ~ScratchDir() {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
      // Windows refuses to delete read-only files, so write permission comes first.
      std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(path_, ignored);
  }
  // A copy would remove the same directory a second time.
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::filesystem::path Path(const std::string& name) const { return path_ / name; }
  WideString Wide(const std::string& name) const { return WidePath(Path(name)); }

 private:
  std::filesystem::path path_;
};
