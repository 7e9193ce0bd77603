// Tasks and their pauses: steps run from the event loop, also from a loop nested in another.
#include "common/task.h"
#include "common/clock.h"
#include "common/wait.h"
#include "tests/common/log_lines.h"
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

Task<> ThrowsNoStandardException() {
  co_await Pause(1);
  throw 42;
}

// A task that ends by an exception in a slot leaves one warning line, which names what it threw
// when that is a standard exception; one that throws anything else leaves its line too.
TEST(TaskSlot, ATaskThatThrowsLeavesAWarningLine) {
  for (const bool standard : {true, false}) {
    SCOPED_TRACE(standard);
    test::LogLines lines;
    TaskSlot slot;
    bool ended = false;
    slot.Start(standard ? Throws() : ThrowsNoStandardException(), [&] { ended = true; });
    ASSERT_TRUE(test::WaitUntil([&] { return ended; }, std::chrono::seconds(10)));
    const std::vector<test::LogLine> found = lines.Find("qz.common", "exception");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].type, QtWarningMsg);
    EXPECT_EQ(found[0].text.find("broken") != std::string::npos, standard) << found[0].text;
  }
}

// A default task and one moved from are empty: asking them, awaiting them and starting them is
// safe.
Task<int> AwaitsEmpty(Task<int> &empty) {
  try {
    co_return co_await std::move(empty);
  } catch (const std::logic_error &) {
    co_return -1;
  }
}

Task<> AwaitsEmptyVoid(Task<> &empty, bool &after) {
  co_await std::move(empty);
  after = true;
}

TEST(Task, AnEmptyTaskIsSafeToAsk) {
  Task<int> none;
  EXPECT_FALSE(none.Valid());
  EXPECT_TRUE(none.Done());
  EXPECT_FALSE(none.Failed());
  EXPECT_FALSE(none.Stepping());
  EXPECT_TRUE(none.await_ready());
  EXPECT_THROW(none.Result(), std::logic_error);
  Task<int> full = Add(1, 2);
  Task<int> taken = std::move(full);
  EXPECT_FALSE(full.Valid());
  EXPECT_THROW(full.Result(), std::logic_error);
  EXPECT_EQ(RunTask(std::move(taken)), 3);
  EXPECT_EQ(RunTask(AwaitsEmpty(none)), -1);
  Task<> voidNone;
  bool after = false;
  RunTask(AwaitsEmptyVoid(voidNone, after));
  EXPECT_TRUE(after);
  bool ended = false;
  voidNone.Start([&] { ended = true; });
  EXPECT_TRUE(ended);
  voidNone.Reset();
}

// Where a step opens a loop of its own (a message box, say) and something in that loop cancels
// the slot or starts another task in it, the frame of the running step is not destroyed under
// it: the step runs to its next wait, the task is destroyed there, and its end is told to nobody.
struct StepProbe {
  bool inStep = false;
  bool stepFinished = false;
  bool destroyed = false;
  bool destroyedDuringStep = false;
  bool resumedAfterWait = false;
  std::function<void()> insideLoop;
};

struct ProbeGuard {
  StepProbe *probe;
  ~ProbeGuard() {
    probe->destroyed = true;
    if (probe->inStep) probe->destroyedDuringStep = true;
  }
};

Task<> Inner(StepProbe &probe) {
  co_await Pause(1);
  probe.inStep = true;
  // The step's own loop, in which the slot is let go.
  QEventLoop loop;
  QTimer::singleShot(0, [&] {
    if (probe.insideLoop) probe.insideLoop();
    loop.quit();
  });
  loop.exec();
  probe.inStep = false;
  probe.stepFinished = true;
  co_await Pause(10);
  probe.resumedAfterWait = true;
}

Task<> Outer(StepProbe &probe, bool nested) {
  ProbeGuard guard{&probe};
  if (nested) {
    co_await Inner(probe);
  } else {
    co_await Pause(1);
    probe.inStep = true;
    QEventLoop loop;
    QTimer::singleShot(0, [&] {
      if (probe.insideLoop) probe.insideLoop();
      loop.quit();
    });
    loop.exec();
    probe.inStep = false;
    probe.stepFinished = true;
    co_await Pause(10);
    probe.resumedAfterWait = true;
  }
}

TEST(TaskSlot, ATaskLetGoDuringItsStepIsDestroyedWhenTheStepEnds) {
  enum class LetGo { kCancel, kStartAnother, kResetTheTask };
  for (const bool nested : {false, true}) {
    for (const LetGo how : {LetGo::kCancel, LetGo::kStartAnother, LetGo::kResetTheTask}) {
      SCOPED_TRACE(::testing::Message() << "nested " << nested << " how " << static_cast<int>(how));
      StepProbe probe;
      TaskSlot slot;
      Task<> alone;
      bool ended = false;
      bool secondEnded = false;
      std::vector<int> done;
      probe.insideLoop = [&] {
        switch (how) {
          case LetGo::kCancel:
            slot.Cancel();
            break;
          case LetGo::kStartAnother:
            slot.Start(Steps(done, 1, 1), [&] { secondEnded = true; });
            break;
          case LetGo::kResetTheTask:
            alone.Reset();
            break;
        }
        // Still inside the step: nothing of its frame is gone.
        EXPECT_FALSE(probe.destroyed);
      };
      if (how == LetGo::kResetTheTask) {
        alone = Outer(probe, nested);
        alone.Start([&] { ended = true; });
      } else {
        slot.Start(Outer(probe, nested), [&] { ended = true; });
      }
      ASSERT_TRUE(test::WaitUntil([&] { return probe.destroyed; }, std::chrono::seconds(10)));
      EXPECT_TRUE(probe.stepFinished);
      EXPECT_FALSE(probe.destroyedDuringStep);
      // Destroyed at the step's next wait: the task never goes on after it, nor tells its end.
      WaitWithMessages(50);
      EXPECT_FALSE(probe.resumedAfterWait);
      EXPECT_FALSE(ended);
      if (how == LetGo::kStartAnother) {
        ASSERT_TRUE(test::WaitUntil([&] { return secondEnded; }, std::chrono::seconds(10)));
        EXPECT_EQ(done, std::vector<int>{0});
      } else {
        EXPECT_FALSE(slot.Running());
      }
    }
  }
}

// A task let go in its last step (its end has not been reached) is destroyed at its end, and the
// end is told to nobody.
Task<> LastStepOpensALoop(StepProbe &probe) {
  ProbeGuard guard{&probe};
  co_await Pause(1);
  probe.inStep = true;
  QEventLoop loop;
  QTimer::singleShot(0, [&] {
    if (probe.insideLoop) probe.insideLoop();
    loop.quit();
  });
  loop.exec();
  probe.inStep = false;
  probe.stepFinished = true;
}

TEST(TaskSlot, ATaskLetGoInItsLastStepIsDestroyedAtItsEnd) {
  StepProbe probe;
  TaskSlot slot;
  bool ended = false;
  probe.insideLoop = [&] { slot.Cancel(); };
  slot.Start(LastStepOpensALoop(probe), [&] { ended = true; });
  ASSERT_TRUE(test::WaitUntil([&] { return probe.destroyed; }, std::chrono::seconds(10)));
  EXPECT_TRUE(probe.stepFinished);
  EXPECT_FALSE(probe.destroyedDuringStep);
  EXPECT_FALSE(ended);
  EXPECT_FALSE(slot.Running());
}

}  // namespace
}  // namespace qz
