// Test entry point: every test runs headless and in a pinned time zone (a test that needs
// another zone sets TZ itself).
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

int main(int argc, char **argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("TZ", "Asia/Tokyo", 1);
  tzset();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
