/*
 * Checks the swappable clock: NowSeconds, NowMilliseconds and SteadyMilliseconds read the system
 * clocks unless a TestClock is installed through ScopedClock for the length of its scope. On a
 * TestClock the wall time can be stepped or set while the steady reading moves only when time is
 * said to pass, and waits count their limits on that steady reading. The last test covers the
 * launcher, whose calls are captured by a RecordingLauncher installed the same scoped way.
 */
#include "common/clock.h"
#include "common/launcher.h"
#include "common/wait.h"
#include "tests/common/stepping_clock.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <time.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qz {
namespace {

TEST(ClockTest, SystemClockByDefaultAndTestClockWhenInstalled) {
  const std::int64_t before = NowSeconds();
  // A lower bound on the system wall clock in seconds, far above any value given to the test clock
  // here.
  EXPECT_GT(before, 1700000000);
  TestClock clock(1000);
  {
    ScopedClock scoped(&clock);
    EXPECT_EQ(NowSeconds(), 1000);
    clock.Advance(59);
    clock.AdvanceMs(999);
    EXPECT_EQ(NowSeconds(), 1059);
    EXPECT_EQ(NowMilliseconds(), 1059999);
    // -1 ms gives -1 seconds: the conversion floors rather than truncating towards zero, which
    // would give 0.
    clock.SetMs(-1);
    EXPECT_EQ(NowSeconds(), -1);  // rounds towards the past
  }
  EXPECT_GE(NowSeconds(), before);
}

// Time that passes moves both readings; setting the wall clock moves it alone.
TEST(ClockTest, TheSteadyReadingMovesOnlyAsTimePasses) {
  TestClock clock(1000);
  ScopedClock scoped(&clock);
  const std::int64_t steady = SteadyMilliseconds();
  struct Step {
    const char *what;
    std::function<void()> change;
    std::int64_t wallMs;
    std::int64_t steadyMs;  // since the start
  };
  // Traced from 1000 s: the wall clock starts at 1'000'000 ms; the 750 ms wait advances the test
  // clock instead of sleeping; stepping back an hour from 1'061'000 gives -2'539'000 while steady
  // stays 61'000; the negative advance moves only the wall clock, and steady resumes at 62'000 on
  // the next advance.
  const Step steps[] = {
      {"advance", [&] { clock.Advance(60); }, 1'060'000, 60'000},
      {"advance ms", [&] { clock.AdvanceMs(250); }, 1'060'250, 60'250},
      {"wait", [&] { WaitWithMessages(750); }, 1'061'000, 61'000},
      {"step back", [&] { clock.StepSeconds(-3600); }, -2'539'000, 61'000},
      {"step forward", [&] { clock.StepMs(86'400'000); }, 83'861'000, 61'000},
      {"set", [&] { clock.SetSeconds(5); }, 5'000, 61'000},
      {"negative advance", [&] { clock.Advance(-5); }, 0, 61'000},
      {"advance again", [&] { clock.Advance(1); }, 1'000, 62'000},
  };
  for (const Step &step : steps) {
    step.change();
    EXPECT_EQ(NowMilliseconds(), step.wallMs) << step.what;
    EXPECT_EQ(SteadyMilliseconds() - steady, step.steadyMs) << step.what;
  }
}

TEST(ClockTest, TheSystemClocksSteadyReadingGoesOn) {
  const std::int64_t first = SteadyMilliseconds();
  QElapsedTimer real;
  real.start();
  // Busy-waits 20 real milliseconds so the steady reading is compared with real elapsed time; 19
  // allows for whole-millisecond rounding.
  while (real.elapsed() < 20) {
  }
  const std::int64_t second = SteadyMilliseconds();
  EXPECT_GE(second - first, 19);
  EXPECT_LT(second - first, 10'000);
}

// The default clock's readings are the system's clocks: the wall time the one that users and
// time services set (CLOCK_REALTIME), the steady reading one that no setting moves
// (CLOCK_MONOTONIC, or CLOCK_BOOTTIME, which counts a suspend too). Each reading lies between two
// readings of its source taken around it.
TEST(ClockTest, TheSystemClocksReadingsAreTheWallAndTheMonotonicClock) {
  const auto read = [](clockid_t id) {
    timespec t{};
    EXPECT_EQ(clock_gettime(id, &t), 0);
    return std::int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1'000'000;
  };
  struct Reading {
    const char *what;
    std::int64_t (*reading)();
    std::vector<clockid_t> sources;
  };
  const Reading readings[] = {{"wall", NowMilliseconds, {CLOCK_REALTIME}},
                              {"steady", SteadyMilliseconds, {CLOCK_MONOTONIC, CLOCK_BOOTTIME}}};
  for (const Reading &r : readings) {
    std::vector<std::int64_t> before, after;
    for (const clockid_t id : r.sources) before.push_back(read(id));
    const std::int64_t value = r.reading();
    for (const clockid_t id : r.sources) after.push_back(read(id));
    bool within = false;
    // The steady reading passes if it lies between the readings of either source, as it may come
    // from CLOCK_MONOTONIC or CLOCK_BOOTTIME.
    for (std::size_t i = 0; i < r.sources.size(); ++i)
      within = within || (before[i] <= value && value <= after[i]);
    EXPECT_TRUE(within) << r.what << " reading " << value << ", its source around it from "
                        << before[0] << " to " << after[0];
  }
}

// A wait with a limit lasts its limit of steady time, however the wall clock is set meanwhile,
// and ends as soon as what it waits for has happened.
TEST(ClockTest, WaitWhileCountsItsLimitOnTheSteadyClock) {
  struct Case {
    std::int64_t stepAtMs, stepSeconds;
    std::int64_t doneAtMs;  // -1: never
    bool finished;
    std::int64_t lastsMs;
  };
  // Example: a +60 s wall step at 5 s with completion at 10 s ends after 10'000 steady ms, so
  // NowSeconds is 1'700'000'000 + 10 + 60; with doneAtMs 0 the wait ends at once, before the step,
  // so no step is added.
  const Case cases[] = {
      {0, 0, -1, false, 20'000},         {5'000, -60, -1, false, 20'000},
      {5'000, 60, -1, false, 20'000},    {5'000, -86'400, -1, false, 20'000},
      {5'000, 60, 10'000, true, 10'000}, {5'000, -60, 10'000, true, 10'000},
      {5'000, 60, 0, true, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.stepSeconds) + " " + std::to_string(c.doneAtMs));
    testing::SteppingClock clock(1'700'000'000);
    ScopedClock scoped(&clock);
    // doneAtMs of 0 means done before the wait starts; -1 never schedules the completion.
    bool running = c.doneAtMs != 0;
    if (c.stepSeconds != 0) clock.StepAt(c.stepAtMs, c.stepSeconds);
    if (c.doneAtMs > 0) clock.At(c.doneAtMs, [&] { running = false; });
    EXPECT_EQ(WaitWhile([&] { return running; }, 20'000, 100), c.finished);
    EXPECT_EQ(clock.Elapsed(), c.lastsMs);
    EXPECT_EQ(NowSeconds(), 1'700'000'000 + c.lastsMs / 1000 +
                                (c.stepSeconds != 0 && c.lastsMs > c.stepAtMs ? c.stepSeconds : 0));
  }
}

TEST(ClockTest, WaitUnderTestClockAdvancesInsteadOfSleeping) {
  TestClock clock(0);
  ScopedClock scoped(&clock);
  bool delivered = false;
  QTimer::singleShot(0, [&] { delivered = true; });
  QElapsedTimer real;
  real.start();
  // Under a TestClock, an hour's wait returns the full 3'600'000 ms in under a real second and
  // still delivers the pending timer; with advanceOnWait off, the wait sleeps for real and the
  // test clock stays put.
  EXPECT_EQ(WaitWithMessages(3'600'000), 3'600'000u);
  EXPECT_LT(real.elapsed(), 1000);
  EXPECT_EQ(NowSeconds(), 3600);
  EXPECT_TRUE(delivered);

  clock.advanceOnWait = false;
  real.restart();
  WaitWithMessages(30);
  EXPECT_GE(real.elapsed(), 29);
  EXPECT_EQ(NowSeconds(), 3600);
}

TEST(LauncherTest, OnlyExistingAbsoluteProgramsAreStarted) {
  RecordingLauncher recorder;
  ScopedProcessLauncher scoped(&recorder);
  QTemporaryDir dir;
  const QString program = dir.filePath("viewer");
  QFile file(program);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();

  // Relative names and missing files are refused before launching, so only the existing absolute
  // path reaches the recorder.
  EXPECT_FALSE(StartProgram("viewer", {"a"}));          // relative: never searched for
  EXPECT_FALSE(StartProgram(dir.filePath("missing")));  // not there
  EXPECT_TRUE(StartProgram(program, {"1", "a b"}));
  ASSERT_EQ(recorder.calls.size(), 1u);
  EXPECT_EQ(recorder.calls[0].program, program);
  EXPECT_EQ(recorder.calls[0].arguments, (QStringList{"1", "a b"}));
  EXPECT_FALSE(recorder.calls[0].document);

  // OpenDocument likewise refuses a missing file, and the call it does record is marked as a
  // document.
  EXPECT_FALSE(OpenDocument(dir.filePath("help.chm")));
  EXPECT_TRUE(OpenDocument(program));
  ASSERT_EQ(recorder.calls.size(), 2u);
  EXPECT_TRUE(recorder.calls[1].document);
}

}  // namespace
}  // namespace qz
