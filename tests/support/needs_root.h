// Tests that need root (to give a file to another user, to mount a small
// file system) skip without it. They are registered apart, as
// NAME_needs_root (qor_add_test's NEEDS root), so that ctest lists them as
// "Skipped" under that name where the tests do not run as root.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#define QOR_SKIP_UNLESS_ROOT(why) \
  if (geteuid() != 0) GTEST_SKIP() << "needs root: " << why
