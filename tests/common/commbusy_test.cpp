// The base-unit flag across threads: one owner at a time, and a task that waits for it goes on
// on its own thread whichever thread clears it.

#include "common/commbusy.h"
#include "common/task.h"
#include "tests/common/home_thread.h"
#include "tests/common/wait_until.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace qz {
namespace {

using namespace std::chrono_literals;

class CommBusyTest : public ::testing::Test {
 protected:
  void TearDown() override { SetCommBusy(false); }
};

TEST_F(CommBusyTest, OnlyOneTakerOwnsTheFlagUntilItGivesItBack) {
  ASSERT_TRUE(TakeCommBusy());
  EXPECT_FALSE(TakeCommBusy());
  EXPECT_FALSE(TakeCommBusyOrSay(false));
  EXPECT_TRUE(CommBusy());
  SetCommBusy(false);
  EXPECT_TRUE(TakeCommBusyOrSay(false));
}

TEST_F(CommBusyTest, ThreadsThatTakeTheFlagNeverOwnItTogether) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  std::atomic<int> owners{0};
  std::atomic<int> together{0};
  std::atomic<int> taken{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds;) {
        if (!TakeCommBusy()) {
          std::this_thread::yield();
          continue;
        }
        if (owners.fetch_add(1) != 0) ++together;
        std::this_thread::yield();
        owners.fetch_sub(1);
        ++taken;
        ++round;
        SetCommBusy(false);
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
  EXPECT_EQ(together, 0);
  EXPECT_EQ(taken, kThreads * kRounds);
  EXPECT_FALSE(CommBusy());
}

Task<> WaitForTheBaseUnit(std::atomic<QThread *> &resumedOn, std::atomic<bool> &ended) {
  while (CommBusy()) co_await CommFree();
  resumedOn = QThread::currentThread();
  ended = true;
}

TEST_F(CommBusyTest, ATaskWaitingOnItsThreadGoesOnThereWhenAnotherThreadClearsTheFlag) {
  ASSERT_TRUE(TakeCommBusy());
  test::HomeThread patrol;
  std::atomic<QThread *> patrolThread{nullptr};
  std::atomic<QThread *> resumedOn{nullptr};
  std::atomic<bool> ended{false};
  std::unique_ptr<Task<>> task;
  patrol.Run([&] {
    patrolThread = QThread::currentThread();
    task = std::make_unique<Task<>>(WaitForTheBaseUnit(resumedOn, ended));
    task->Start([] {});
  });
  EXPECT_FALSE(ended);
  SetCommBusy(false);  // the window's download ends on the main thread
  // Nothing of the main thread's events is needed for it.
  EXPECT_TRUE(test::HoldMainThreadUntil([&] { return ended.load(); }, 30s));
  EXPECT_EQ(resumedOn.load(), patrolThread.load());
  patrol.Stop([&] { task.reset(); });
}

}  // namespace
}  // namespace qz
