// The main of every GoogleTest program. A program whose every selected test
// skipped (the ones that need root where the tests do not run as root, say)
// exits with QOR_SKIP_RETURN_CODE, which ctest reports as "Skipped" under
// the test's name instead of "Passed": a condition not met shows in the
// summary. A filter that selects no test is a registration gone wrong, and
// fails.
#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
  if (result != 0) return result;
  if (unit.test_to_run_count() == 0) {
    std::printf("no test of this program matches its filter\n");
    return 1;
  }
  if (unit.skipped_test_count() == unit.test_to_run_count()) {
    std::printf("every test of this run skipped: reported to ctest as skipped (exit %d)\n", QOR_SKIP_RETURN_CODE);
    return QOR_SKIP_RETURN_CODE;
  }
  return 0;
}
