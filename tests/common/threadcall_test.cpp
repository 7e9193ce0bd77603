// A call on a thread of its own that a task awaits with a bound: what the call wrote is seen once
// it has returned; past the bound the task goes on without it, and the call ends on its thread
// later without touching the task; a task destroyed where it waits is never resumed.

#include "common/threadcall.h"
#include "common/clock.h"
#include "common/task.h"
#include "tests/common/run_task.h"
#include "tests/common/wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qz {
namespace {

using namespace std::chrono_literals;

// A gate the call waits at until the test opens it.
struct Gate {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  std::atomic<bool> reached{false};
  void Wait() {
    reached = true;
    std::unique_lock<std::mutex> lock(mutex);
    opened.wait_for(lock, 60s, [this] { return open; });
  }
  void Open() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      open = true;
    }
    opened.notify_all();
  }
};

Task<bool> CallAndAwait(std::shared_ptr<Gate> gate, std::shared_ptr<std::vector<int>> out,
                        std::int64_t boundMs) {
  ThreadCall call([gate, out] {
    if (gate) gate->Wait();
    out->assign({1, 2, 3});
  });
  co_return co_await call.Ended(boundMs);
}

TEST(ThreadCall, WhatTheCallWroteIsSeenOnceItHasReturned) {
  TestClock clock(1'700'000'000);
  ScopedClock scoped(&clock);
  auto out = std::make_shared<std::vector<int>>();
  Task<bool> task = CallAndAwait(nullptr, out, 1000);
  ASSERT_TRUE(testing::RunToEnd(task));
  EXPECT_TRUE(task.Result());
  EXPECT_EQ(*out, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(
      test::WaitUntil([] { return ThreadCallsRunning() == 0; }, 30s, test::kTestClockStands));
}

// The bound counts on the steady clock: a second short of it the task still waits; past it the
// task goes on, and the call, let go later, ends on its own thread.
TEST(ThreadCall, PastItsBoundTheTaskGoesOnAndTheCallEndsLater) {
  TestClock clock(1'700'000'000);
  ScopedClock scoped(&clock);
  auto gate = std::make_shared<Gate>();
  auto out = std::make_shared<std::vector<int>>();
  Task<bool> task = CallAndAwait(gate, out, 5000);
  bool ended = false;
  task.Start([&] { ended = true; });
  ASSERT_TRUE(test::WaitUntil([&] { return gate->reached.load(); }, 30s, test::kTestClockStands));
  clock.AdvanceMs(4000);
  EXPECT_FALSE(test::WaitUntil([&] { return ended; }, 300ms, test::kTestClockStands));
  clock.AdvanceMs(2000);
  ASSERT_TRUE(test::WaitUntil([&] { return ended; }, 30s, test::kTestClockStands));
  EXPECT_FALSE(task.Result());
  EXPECT_EQ(ThreadCallsRunning(), 1);
  gate->Open();
  EXPECT_TRUE(
      test::WaitUntil([] { return ThreadCallsRunning() == 0; }, 30s, test::kTestClockStands));
  EXPECT_EQ(*out, (std::vector<int>{1, 2, 3}));
}

// Destroyed where it waits, the task is never resumed, and the call's end changes nothing.
TEST(ThreadCall, ATaskDestroyedWhereItWaitsIsNotResumed) {
  TestClock clock(1'700'000'000);
  ScopedClock scoped(&clock);
  auto gate = std::make_shared<Gate>();
  auto out = std::make_shared<std::vector<int>>();
  bool ended = false;
  {
    Task<bool> task = CallAndAwait(gate, out, 5000);
    task.Start([&] { ended = true; });
    ASSERT_TRUE(test::WaitUntil([&] { return gate->reached.load(); }, 30s, test::kTestClockStands));
  }
  gate->Open();
  clock.AdvanceMs(10'000);
  EXPECT_TRUE(
      test::WaitUntil([] { return ThreadCallsRunning() == 0; }, 30s, test::kTestClockStands));
  EXPECT_FALSE(test::WaitUntil([&] { return ended; }, 300ms, test::kTestClockStands));
}

}  // namespace
}  // namespace qz
