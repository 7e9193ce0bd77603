// Tasks and their pauses: steps run from the event loop, also from a loop nested in another.
#include "common/task.h"
#include "common/clock.h"
#include "common/wait.h"
#include "tests/common/run_task.h"
#include "tests/common/wait_until.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace qz {
namespace {

using testing::RunTask;
using testing::RunToEnd;

Task<int> Add(int a, int b) {
  co_return a + b;
}

Task<int> PauseThenAdd(std::vector<std::string> &steps, int a, int b) {
  steps.push_back("before");
  co_await Pause(20);
  steps.push_back("after");
  const int sum = co_await Add(a, b);
  co_return sum;
}

Task<> Throws() {
  co_await Pause(1);
  throw std::runtime_error("broken");
}

TEST(Task, AwaitedTasksGiveTheirResultsAndPausesLastTheirTime) {
  std::vector<std::string> steps;
  QElapsedTimer real;
  real.start();
  EXPECT_EQ(RunTask(PauseThenAdd(steps, 2, 3)), 5);
  EXPECT_GE(real.elapsed(), 20);
  EXPECT_EQ(steps, (std::vector<std::string>{"before", "after"}));
}

TEST(Task, AnExceptionReachesTheAwaiter) {
  Task<> task = Throws();
  ASSERT_TRUE(RunToEnd(task));
  EXPECT_TRUE(task.Failed());
  EXPECT_THROW(task.Result(), std::runtime_error);
}

TEST(Task, UnderATestClockAPauseMovesTheClockAndTakesNoRealTime) {
  TestClock clock(1000);
  ScopedClock scoped(&clock);
  std::vector<std::string> steps;
  QElapsedTimer real;
  real.start();
  EXPECT_EQ(RunTask(PauseThenAdd(steps, 1, 1)), 2);
  EXPECT_EQ(clock.SteadyMs() - TestClock::kSteadyStartMs, 20);
  EXPECT_LT(real.elapsed(), 1000);
}

Task<> Steps(std::vector<int> &done, int count, std::uint32_t pauseMs) {
  for (int i = 0; i < count; ++i) {
    co_await Pause(pauseMs);
    done.push_back(i);
  }
}

// A task suspended in a pause goes on while a loop nested in a handler runs (as a modal
// dialog's), and ends before that loop does.
TEST(Task, GoesOnInsideANestedLoop) {
  std::vector<int> done;
  TaskSlot slot;
  bool ended = false;
  bool endedInsideNestedLoop = false;
  bool inNestedLoop = false;
  slot.Start(Steps(done, 5, 10), [&] {
    ended = true;
    endedInsideNestedLoop = inNestedLoop;
  });
  EXPECT_TRUE(slot.Running());
  QEventLoop nested;
  QTimer open;
  open.setSingleShot(true);
  QObject::connect(&open, &QTimer::timeout, [&] {
    inNestedLoop = true;
    QTimer close;
    close.setSingleShot(true);
    QObject::connect(&close, &QTimer::timeout, &nested, &QEventLoop::quit);
    close.start(500);
    nested.exec();
    inNestedLoop = false;
  });
  open.start(0);
  ASSERT_TRUE(test::WaitUntil([&] { return ended && !inNestedLoop; }, std::chrono::seconds(10)));
  EXPECT_TRUE(endedInsideNestedLoop);
  EXPECT_EQ(done, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_FALSE(slot.Running());
}

struct Destroyed {
  bool *flag;
  ~Destroyed() { *flag = true; }
};

Task<> HoldsUntilDestroyed(bool &destroyed, bool &resumed) {
  Destroyed guard{&destroyed};
  co_await Pause(50);
  resumed = true;
}

TEST(TaskSlot, CancelDestroysTheSuspendedTaskAndItsPause) {
  bool destroyed = false;
  bool resumed = false;
  bool ended = false;
  TaskSlot slot;
  slot.Start(HoldsUntilDestroyed(destroyed, resumed), [&] { ended = true; });
  ASSERT_TRUE(slot.Running());
  EXPECT_FALSE(destroyed);
  slot.Cancel();
  EXPECT_TRUE(destroyed);
  EXPECT_FALSE(slot.Running());
  // The pause's timer is gone with the task: nothing resumes later.
  WaitWithMessages(120);
  EXPECT_FALSE(resumed);
  EXPECT_FALSE(ended);
}

TEST(TaskSlot, ATaskThatNeverWaitsEndsInStartAndTheEndMayStartTheNext) {
  TaskSlot slot;
  int ends = 0;
  std::vector<int> done;
  std::function<void()> next = [&] {
    if (++ends == 1) slot.Start(Steps(done, 2, 0), next);
  };
  slot.Start(Steps(done, 0, 0), next);
  EXPECT_EQ(ends, 1);
  EXPECT_TRUE(slot.Running());
  ASSERT_TRUE(test::WaitUntil([&] { return !slot.Running(); }, std::chrono::seconds(5)));
  EXPECT_EQ(ends, 2);
  EXPECT_EQ(done, (std::vector<int>{0, 1}));
}

}  // namespace
}  // namespace qz
