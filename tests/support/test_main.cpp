// The main of every GoogleTest program. A program whose every selected test
// skipped (the ones that need root where the tests do not run as root, say)
// exits with kSkipped, which ctest reports as "Skipped" under the test's
// name instead of "Passed": a condition not met shows in the summary.
#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
  if (result != 0 || unit.test_to_run_count() == 0 || unit.skipped_test_count() != unit.test_to_run_count()) {
    return result;
  }
  std::printf("every test of this run skipped: reported to ctest as skipped (exit %d)\n", QOR_SKIP_RETURN_CODE);
  return QOR_SKIP_RETURN_CODE;
}
