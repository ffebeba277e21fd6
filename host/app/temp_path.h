// Output that appears whole or not at all: everything is written under a
// temporary name beside the target and renamed over it only at the end.
#pragma once

#include <string>

#include "host/app/status.h"

// A name in the target's directory that no file has yet.
std::string SiblingTempPath(const std::string& target);

// Owns a temporary path: the file of that name is removed when the object
// goes, unless Commit moved it over the target first.
class TempPath {
 public:
  explicit TempPath(const std::string& target) : target_(target), temp_(SiblingTempPath(target)) {}
  ~TempPath();
  TempPath(const TempPath&) = delete;
  TempPath& operator=(const TempPath&) = delete;

  const std::string& path() const { return temp_; }
  const std::string& target() const { return target_; }
  // Renames the temporary file over the target.
  Status Commit();

 private:
  std::string target_;
  std::string temp_;
  bool committed_ = false;
};
