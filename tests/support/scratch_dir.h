// The scratch directory of every test: a fresh directory of its own, removed
// with everything in it (read-only files included) when the object goes,
// and the wide names of paths, as the Win32 calls take them.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "platform/win32.h"

namespace qortest {

class ScratchDir {
 public:
  // A name no one holds yet: create_directory says whether this call made
  // it, so two tests (or two processes) never share one. Only the owner may
  // enter it.
  ScratchDir() {
    std::random_device random;
    const std::filesystem::path temp = std::filesystem::temp_directory_path();
    for (;;) {
      path_ = temp / ("qorpcx-test-" + std::to_string(random()) + "-" + std::to_string(random()));
      if (std::filesystem::create_directory(path_)) break;
    }
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
  }
  ~ScratchDir() {
    std::error_code ignored;
    // Read-only files and directories made by a test must not keep the
    // directory alive.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
      std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline WideString Wide(const std::filesystem::path& path) {
#if defined(_WIN32)
  return path.wstring();
#else
  return path.u16string();
#endif
}

inline WideString Wide(const std::string& utf8) { return Wide(std::filesystem::u8path(utf8)); }

}  // namespace qortest
