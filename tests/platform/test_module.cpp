// A module with one export, for the tests of loading modules by name.
#if defined(_WIN32)
#define QOR_TEST_EXPORT extern "C" __declspec(dllexport)
#else
#define QOR_TEST_EXPORT extern "C" __attribute__((visibility("default")))
#endif

QOR_TEST_EXPORT int QorPlatformTestAnswer(void) { return 42; }
