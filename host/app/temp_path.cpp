#include "host/app/temp_path.h"

#include <chrono>
#include <filesystem>
#include <random>
#include <system_error>

namespace fs = std::filesystem;

std::string SiblingTempPath(const std::string& target) {
  const fs::path path = fs::u8path(target);
  const fs::path dir = path.parent_path();
  static std::mt19937_64 random(static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                                std::random_device()());
  for (;;) {
    const std::string name = "." + path.filename().u8string() + "." + std::to_string(random() % 1000000000) + ".tmp";
    const fs::path candidate = dir / fs::u8path(name);
    std::error_code ec;
    if (!fs::exists(candidate, ec)) return candidate.u8string();
  }
}

TempPath::~TempPath() {
  if (committed_) return;
  std::error_code ignored;
  fs::remove(fs::u8path(temp_), ignored);
}

Status TempPath::Commit() {
  std::error_code ec;
  fs::rename(fs::u8path(temp_), fs::u8path(target_), ec);
  if (ec) return Status::Message("cannot be replaced: " + ec.message());
  committed_ = true;
  return Status::Ok();
}
