/*
 * Checks the helpers of common/services against fixed inputs and their expected outputs. The
 * time-zone cases set TZ and call tzset, then restore the previous zone, so that later tests see
 * the zone they started with; the last case also installs a TestClock, so that "now" is the
 * clock's time.
 */
#include "common/services.h"

#include "common/clock.h"
#include "tests/common/scoped_tz.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <utility>

namespace qz {
namespace {

TEST(FitWindowPosToDesktop, MovesOffDesktopWindowsAndMendsTinySizes) {
  const struct {
    int x, y, w, h;
    int ex, ey, ew, eh;
    bool unchanged;
  } cases[] = {
      {-32000, -32000, 160, 24, 16, 16, 800, 600, false},
      {30, 30, 830, 530, 30, 30, 830, 530, true},
      {1896, 1056, 100, 100, 1896, 1056, 100, 100, true},
      {1897, 1057, 100, 100, 16, 16, 100, 100, false},
      {0, 0, 31, 600, 0, 0, 800, 600, false},
      {0, 0, 32, 32, 0, 0, 32, 32, true},
  };
  // Each case gets its own copies, because the function changes x, y, w and h in place and returns
  // whether it left them unchanged.
  for (const auto &c : cases) {
    int x = c.x, y = c.y, w = c.w, h = c.h;
    EXPECT_EQ(FitWindowPosToDesktop(x, y, w, h, 1920, 1080), c.unchanged) << c.x << "," << c.y;
    EXPECT_EQ(x, c.ex);
    EXPECT_EQ(y, c.ey);
    EXPECT_EQ(w, c.ew);
    EXPECT_EQ(h, c.eh);
  }
}

TEST(IsWavFileName, LooksAtTheLastFourCharacters) {
  EXPECT_TRUE(IsWavFileName(QStringLiteral("/tmp/alarm.WAV")));
  // The name ".wav" passes but "wav" fails, so at least four characters are needed; the "WAV" case
  // shows that the match ignores case.
  EXPECT_TRUE(IsWavFileName(QStringLiteral(".wav")));
  EXPECT_FALSE(IsWavFileName(QStringLiteral("wav")));
  EXPECT_FALSE(IsWavFileName(QStringLiteral("alarm.wave")));
}

TEST(GetUtcBiasSeconds, FollowsTheTimeZone) {
  const char *old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  setenv("TZ", "Asia/Tokyo", 1);
  tzset();
  EXPECT_EQ(GetUtcBiasSeconds(), -32400);
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(GetUtcBiasSeconds(), 0);
  // UTC-5 with daylight time in July 2024, standard time in January.
  setenv("TZ", "America/New_York", 1);
  tzset();
  EXPECT_EQ(GetUtcBiasSecondsAt(1720000000), 14400);
  EXPECT_EQ(GetUtcBiasSecondsAt(1705000000), 18000);
  // This restores the zone that was set before the test, or removes TZ if there was none.
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(ComPortList, NumbersFromPortNames) {
  // The vector starts as {9}, so the later check shows that it is replaced rather than appended
  // to; COM1 and COM3 become 0 and 2.
  std::vector<std::uint8_t> ports{9};
  EXPECT_EQ(ComPortListFromNames(
                {QStringLiteral("COM3"), QStringLiteral("COM1"), QStringLiteral("ttyUSB0"),
                 QStringLiteral("ttyS2"), QStringLiteral("console")},
                ports),
            3);
  EXPECT_EQ(ports, (std::vector<std::uint8_t>{0, 2}));
  EXPECT_EQ(ComPortListFromNames({}, ports), 0);
  EXPECT_TRUE(ports.empty());
}

// The bias of "now" is that of the installed clock's time, not of the system's.
TEST(GetUtcBiasSeconds, IsTheBiasAtTheInstalledClocksTime) {
  testing::ScopedTimeZone zone("Europe/Berlin");
  for (const auto &[when, bias] : {std::pair{1720000000, -7200}, std::pair{1705000000, -3600},
                                   std::pair{1729990799, -7200}, std::pair{1729990800, -3600}}) {
    // The last two times are one second apart, on either side of the switch from daylight to
    // standard time.
    TestClock clock(when);
    ScopedClock scoped(&clock);
    EXPECT_EQ(GetUtcBiasSeconds(), bias) << when;
  }
}

}  // namespace
}  // namespace qz
