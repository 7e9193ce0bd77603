// Test entry point: every test runs headless, in a pinned time zone (a test that needs another
// zone sets TZ itself) and with one application object for the whole run. A test program built
// with QZ_TEST_NO_APPLICATION (qz_add_test ... NO_APPLICATION) runs without one, for the code
// paths that must work before or without an application.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>

#ifndef QZ_TEST_NO_APPLICATION
#include <QApplication>
#endif

// The font library keeps its caches for the life of the process.
extern "C" const char *__lsan_default_suppressions() {
  return "leak:libfontconfig\n";
}

int main(int argc, char **argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("TZ", "Asia/Tokyo", 1);
  tzset();
  testing::InitGoogleTest(&argc, argv);
#ifndef QZ_TEST_NO_APPLICATION
  // Listing the tests (CTest's discovery) needs no application.
  std::unique_ptr<QApplication> app;
  if (!GTEST_FLAG_GET(list_tests)) app = std::make_unique<QApplication>(argc, argv);
#endif
  return RUN_ALL_TESTS();
}
