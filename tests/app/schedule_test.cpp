// The patrol schedule and the automatic-download event table, on the test clock.
#include "app/schedule.h"

#include "common/clock.h"
#include "model/netconfig.h"
#include "protocol/cmdbase.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace qz {
namespace {

// 2026-04-01 09:00:03 in Japan: three seconds off the 10-second grid.
constexpr std::int64_t kStart = 1775001603;

std::int64_t Ceil10(std::int64_t t) {
  return (t + 9) / 10 * 10;
}

class ScheduleTest : public ::testing::Test {
 protected:
  TestClock clock_{kStart};
  ScopedClock scoped_{&clock_};

  CScheduleManage Make(std::int32_t interval, std::uint8_t warn = 1, std::uint8_t curr = 1) {
    CScheduleManage s;
    s.warningMonitoring = warn;
    s.currentMonitoring = curr;
    s.monitoringInterval = interval;
    s.currentValuesInterval = interval;
    s.Init();
    return s;
  }
};

TEST_F(ScheduleTest, FirstTimesByInterval) {
  struct Case {
    std::int32_t interval;
    std::int64_t firstPass;
    std::int64_t fetch;
  };
  const Case cases[] = {
      {60, Ceil10(kStart + 60), kStart + 55},   {30, Ceil10(kStart + 60), kStart + 55},
      {61, Ceil10(kStart + 300), kStart + 120}, {600, Ceil10(kStart + 300), kStart + 120},
      {0, Ceil10(kStart + 300), kStart + 120},  {-5, Ceil10(kStart + 300), kStart + 120},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.interval);
    const CScheduleManage s = Make(c.interval);
    EXPECT_EQ(s.nextMonitoringTime, c.firstPass);
    EXPECT_EQ(s.nextCurrentValuesTime, c.firstPass);
    EXPECT_EQ(s.warningInfoTime, c.fetch);
  }
}

TEST_F(ScheduleTest, FirstPassOnTheGridExactly) {
  clock_.SetSeconds(1775001600);
  const CScheduleManage s = Make(60);
  EXPECT_EQ(s.nextMonitoringTime, 1775001660);
}

// The next pass is the first slot of the interval after now, on the 10-second grid: a pass
// chosen late keeps the slot after it even when that is only a second or two away.
TEST_F(ScheduleTest, AdvanceLandsOnTheFirstGridSlotAfterNow) {
  struct Case {
    std::int32_t interval;
    std::int64_t lateBy;  // seconds after the due time at which the pass is chosen
    std::int64_t nextAfterDue;
  };
  const Case cases[] = {
      {60, 0, 60},    {60, 45, 60}, {60, 55, 60}, {60, 59, 60}, {60, 60, 120},
      {60, 130, 180}, {10, 0, 10},  {10, 1, 10},  {10, 9, 10},  {10, 10, 20},
      {10, 25, 30},   {15, 0, 20},  {1, 0, 10},   {0, 0, 600},  {-5, 3, 600},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.interval << " late " << c.lateBy);
    clock_.SetSeconds(kStart);
    CScheduleManage s = Make(c.interval);
    const std::int64_t due = s.nextMonitoringTime;
    clock_.SetSeconds(due + c.lateBy);
    ASSERT_TRUE(s.IsMonitoringDue());
    s.AdvanceMonitoringTime();
    EXPECT_EQ(s.nextMonitoringTime, due + c.nextAfterDue);
    EXPECT_EQ(s.nextMonitoringTime % 10, 0);
    EXPECT_FALSE(s.IsMonitoringDue());
  }
}

// Showing the monitor windows before the first pass pulls that pass to the next tick, on any
// second. The passes after it keep the slots of the grid: the first of them comes when the pulled
// pass has ended, or at the next slot, and no gap between two passes is longer than the interval.
TEST_F(ScheduleTest, APassPulledOffTheGridKeepsTheNextSlot) {
  struct Case {
    std::int32_t interval;
    std::int64_t pulledAt;    // seconds after a second of the grid
    std::int64_t firstLasts;  // how long the pulled pass runs
  };
  const Case cases[] = {
      {10, 7, 4},  {10, 3, 8}, {10, 9, 2},    {10, 4, 1},  {10, 1, 9},
      {60, 7, 55}, {60, 2, 3}, {600, 3, 598}, {600, 9, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.interval << " pulled at +" << c.pulledAt << " lasting " << c.firstLasts);
    clock_.SetSeconds(kStart);
    CScheduleManage s = Make(c.interval);
    const std::int64_t grid = Ceil10(kStart) + 10;
    std::int64_t t = grid + c.pulledAt;
    clock_.SetSeconds(t);
    s.nextMonitoringTime = t;
    // One tick a second while no pass runs; the tick after a pass comes a second after its end.
    std::vector<std::int64_t> passes;
    while (passes.size() < 6) {
      clock_.SetSeconds(t);
      if (!s.IsMonitoringDue()) {
        ++t;
        continue;
      }
      s.AdvanceMonitoringTime();
      ASSERT_GT(s.nextMonitoringTime, t);
      EXPECT_EQ(s.nextMonitoringTime % 10, 0);
      passes.push_back(t);
      t += (passes.size() == 1 ? c.firstLasts : 1) + 1;
    }
    for (std::size_t i = 1; i < passes.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_LE(passes[i] - passes[i - 1], c.interval);
    }
    // From the third on, the passes are on the grid, an interval apart.
    for (std::size_t i = 2; i < passes.size(); ++i) EXPECT_EQ(passes[i] % 10, 0) << i;
  }
}

TEST_F(ScheduleTest, DueTests) {
  CScheduleManage s = Make(60);
  clock_.SetSeconds(s.warningInfoTime - 1);
  EXPECT_FALSE(s.IsWarningInfoDue());
  clock_.SetSeconds(s.warningInfoTime);
  EXPECT_TRUE(s.IsWarningInfoDue());
  s.warningInfoTime = 0;
  EXPECT_FALSE(s.IsWarningInfoDue());

  // Both switches off: never a pass.
  CScheduleManage off = Make(60, 0, 0);
  clock_.Advance(10000);
  EXPECT_FALSE(off.IsMonitoringDue());

  // Current values: due from the margin before the time (20 s short, 300 s long).
  clock_.SetSeconds(kStart);
  CScheduleManage shortS = Make(60);
  clock_.SetSeconds(shortS.nextCurrentValuesTime - 21);
  EXPECT_FALSE(shortS.IsCurrentValuesDue());
  clock_.SetSeconds(shortS.nextCurrentValuesTime - 20);
  EXPECT_TRUE(shortS.IsCurrentValuesDue());
  clock_.SetSeconds(kStart);
  CScheduleManage longS = Make(600);
  clock_.SetSeconds(longS.nextCurrentValuesTime - 301);
  EXPECT_FALSE(longS.IsCurrentValuesDue());
  clock_.SetSeconds(longS.nextCurrentValuesTime - 300);
  EXPECT_TRUE(longS.IsCurrentValuesDue());
}

TEST_F(ScheduleTest, AdvanceCurrentValues) {
  // The same interval follows the monitoring time.
  CScheduleManage same = Make(60);
  clock_.SetSeconds(same.nextMonitoringTime);
  same.AdvanceMonitoringTime();
  same.AdvanceCurrentValuesTime();
  EXPECT_EQ(same.nextCurrentValuesTime, same.nextMonitoringTime);

  // Another interval adds up; behind now (a stall, a clock set forward), the next file is due
  // an interval after now, so that the catch-up file is not followed by a second at the next
  // pass.
  clock_.SetSeconds(kStart);
  CScheduleManage other = Make(60);
  other.currentValuesInterval = 300;
  const std::int64_t first = other.nextCurrentValuesTime;
  other.AdvanceCurrentValuesTime();
  EXPECT_EQ(other.nextCurrentValuesTime, first + 300);
  clock_.SetSeconds(first + 5000);
  other.AdvanceCurrentValuesTime();
  EXPECT_EQ(other.nextCurrentValuesTime, first + 5300);
  clock_.SetSeconds(first + 5600);  // exactly due: the next one still an interval later
  other.AdvanceCurrentValuesTime();
  EXPECT_EQ(other.nextCurrentValuesTime, first + 5900);
  clock_.SetSeconds(first + 5900 - 20);
  EXPECT_TRUE(other.IsCurrentValuesDue());
}

// Passes every 60 s: which of them write the current-values file, by CURP INT. An interval of 0
// or less counts as the default 600 s, as for the monitoring interval.
TEST_F(ScheduleTest, CurrentValuesFilesByInterval) {
  struct Case {
    std::int32_t monitoring;
    std::int32_t currentValues;
    std::vector<int> files;  // minutes after the first pass at which the file is written
  };
  const Case cases[] = {
      {60, 60, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      {60, 300, {0, 5, 10}},
      {60, 0, {0, 10}},
      {60, -60, {0, 10}},
      {60, 600, {0, 10}},
      {0, 0, {0, 10}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.monitoring << "/" << c.currentValues);
    clock_.SetSeconds(kStart);
    CScheduleManage s = Make(c.monitoring);
    s.currentValuesInterval = c.currentValues;
    const std::int64_t firstPass = s.nextMonitoringTime;
    std::vector<int> files;
    for (std::int64_t t = firstPass; t <= firstPass + 12 * 60; t += 60) {
      clock_.SetSeconds(t);
      if (!s.IsMonitoringDue()) continue;
      s.AdvanceMonitoringTime();
      if (!s.IsCurrentValuesDue()) continue;
      s.AdvanceCurrentValuesTime();
      files.push_back(static_cast<int>((t - firstPass) / 60));
    }
    EXPECT_EQ(files, c.files);
  }
}

TEST(ClockStep, OnlyASetBackOfMoreThanTheIntervalCounts) {
  constexpr std::int64_t kSeen = 1775001600;
  struct Case {
    std::int64_t now;
    std::int32_t interval;
    std::int64_t step;
  };
  const Case cases[] = {
      {kSeen + 1, 60, 0},           {kSeen + 3600, 60, 0},     {kSeen - 60, 60, 0},
      {kSeen - 61, 60, -60},        {kSeen - 3599, 60, -3600}, {kSeen - 3604, 10, -3600},
      {kSeen - 3606, 10, -3610},    {kSeen - 600, 600, 0},     {kSeen - 601, 600, -600},
      {kSeen - 86400, 600, -86400},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.now - kSeen);
    EXPECT_EQ(ClockStepBack(kSeen, c.now, c.interval), c.step);
  }
}

TEST_F(ScheduleTest, RebaseMovesEveryPendingTime) {
  CScheduleManage s = Make(60);
  const CScheduleManage before = s;
  s.Rebase(-3600);
  EXPECT_EQ(s.nextMonitoringTime, before.nextMonitoringTime - 3600);
  EXPECT_EQ(s.nextCurrentValuesTime, before.nextCurrentValuesTime - 3600);
  EXPECT_EQ(s.warningInfoTime, before.warningInfoTime - 3600);
  s.warningInfoTime = 0;  // fetched: stays none
  s.Rebase(-600);
  EXPECT_EQ(s.warningInfoTime, 0);
  EXPECT_EQ(s.nextMonitoringTime % 10, 0);
}

// CURP INT comes in minutes from the settings file: its seconds are reckoned without overflow
// and held within the 32-bit interval.
TEST(CurrentValuesInterval, MinutesToSecondsWithoutOverflow) {
  struct Case {
    const char *minutes;
    std::int32_t seconds;
  } cases[] = {{"10", 600},
               {"0", 0},
               {"35791394", 2147483640},
               {"35791395", INT_MAX},
               {"2147483647", INT_MAX},
               {"-2147483648", INT_MIN},
               {"-5", -300}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.minutes);
    PrmNetConfig config;
    config.GetCURP()->paramMap["INT"] = TextToItemBytes(c.minutes);
    EXPECT_EQ(BuildPatrolSchedule(config).currentValuesInterval, c.seconds);
  }
}

TEST(AutoDownloadEvents, EventTexts) {
  struct Case {
    const char *text;
    std::array<int, 4> entry;  // enabled, weekday, hour, minute
  };
  const Case cases[] = {
      {"100930", {1, 0, 9, 30}}, {"172359", {1, 7, 23, 59}}, {"011200", {0, 1, 12, 0}},
      {"10093", {0, 0, 0, 0}},   {"1009300", {0, 0, 0, 0}},  {"", {0, 0, 0, 0}},
      {"1a0930", {1, 0, 9, 30}}, {"10x930", {1, 0, 0, 30}},  {"1009zz", {1, 0, 9, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    AutoDlEventTable t;
    t.enabled.fill(9);
    ParseAutoDownloadEvent(QString::fromLatin1(c.text), t, 3);
    EXPECT_EQ(t.enabled[3], c.entry[0]);
    EXPECT_EQ(t.weekday[3], c.entry[1]);
    EXPECT_EQ(t.hour[3], c.entry[2]);
    EXPECT_EQ(t.minute[3], c.entry[3]);
    EXPECT_EQ(t.enabled[2], 9);
  }
}

TEST(AutoDownloadEvents, NextTime) {
  // 2026-04-01 is a Wednesday; the clock reads 09:00:03 in Japan.
  const auto at = [](int day, int hour, int minute) {
    return QDateTime(QDate(2026, 4, day), QTime(hour, minute)).toSecsSinceEpoch();
  };
  struct Case {
    const char *events[2];
    std::int64_t next;
  };
  const Case cases[] = {
      {{"101000", ""}, at(1, 10, 0)},        // every day, later today
      {{"100900", ""}, at(2, 9, 0)},         // every day, already past: tomorrow
      {{"150800", ""}, at(2, 8, 0)},         // Thursday
      {{"140800", ""}, at(8, 8, 0)},         // Wednesday, past: next week
      {{"141000", ""}, at(1, 10, 0)},        // Wednesday, later today
      {{"110000", "101100"}, at(1, 11, 0)},  // earliest of two
      {{"000000", "200930"}, 0},             // nothing enabled with exactly 1
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.events[0]);
    AutoDlEventTable t;
    ParseAutoDownloadEvent(QString::fromLatin1(c.events[0]), t, 0);
    ParseAutoDownloadEvent(QString::fromLatin1(c.events[1]), t, 5);
    EXPECT_EQ(NextAutoDownloadTime(t, kStart), c.next);
  }
}

}  // namespace
}  // namespace qz
