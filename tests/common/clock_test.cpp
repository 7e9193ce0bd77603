#include "common/clock.h"
#include "common/launcher.h"
#include "common/wait.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace qz {
namespace {

TEST(ClockTest, SystemClockByDefaultAndTestClockWhenInstalled) {
  const std::int64_t before = NowSeconds();
  EXPECT_GT(before, 1700000000);
  TestClock clock(1000);
  {
    ScopedClock scoped(&clock);
    EXPECT_EQ(NowSeconds(), 1000);
    clock.Advance(59);
    clock.AdvanceMs(999);
    EXPECT_EQ(NowSeconds(), 1059);
    EXPECT_EQ(NowMilliseconds(), 1059999);
    clock.SetMs(-1);
    EXPECT_EQ(NowSeconds(), -1);  // rounds towards the past
  }
  EXPECT_GE(NowSeconds(), before);
}

TEST(ClockTest, WaitUnderTestClockAdvancesInsteadOfSleeping) {
  TestClock clock(0);
  ScopedClock scoped(&clock);
  bool delivered = false;
  QTimer::singleShot(0, [&] { delivered = true; });
  QElapsedTimer real;
  real.start();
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

  EXPECT_FALSE(StartProgram("viewer", {"a"}));          // relative: never searched for
  EXPECT_FALSE(StartProgram(dir.filePath("missing")));  // not there
  EXPECT_TRUE(StartProgram(program, {"1", "a b"}));
  ASSERT_EQ(recorder.calls.size(), 1u);
  EXPECT_EQ(recorder.calls[0].program, program);
  EXPECT_EQ(recorder.calls[0].arguments, (QStringList{"1", "a b"}));
  EXPECT_FALSE(recorder.calls[0].document);

  EXPECT_FALSE(OpenDocument(dir.filePath("help.chm")));
  EXPECT_TRUE(OpenDocument(program));
  ASSERT_EQ(recorder.calls.size(), 2u);
  EXPECT_TRUE(recorder.calls[1].document);
}

}  // namespace
}  // namespace qz
