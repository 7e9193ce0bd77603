#include "protocol/workerpool.h"
#include "tests/common/wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <unistd.h>

namespace qz {
namespace {

using namespace std::chrono_literals;

// Items that each wait until all of them have started: they can only all meet when each runs
// on a thread of its own.
class Meeting {
 public:
  explicit Meeting(int expected) : expected_(expected) {}

  // Arrives, then waits for the others; false when they had not all come within two seconds.
  bool ArriveAndWait() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    threads_.insert(gettid());
    all_.notify_all();
    return all_.wait_for(lock, 2s, [this] { return arrived_ >= expected_; });
  }
  std::set<pid_t> Threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  const int expected_;
  std::mutex mutex_;
  std::condition_variable all_;
  int arrived_ = 0;
  std::set<pid_t> threads_;
};

// Runs `count` items that meet and waits for their end; returns how many met the others.
int RunMeeting(WorkerPool &pool, int count, std::set<pid_t> *threads = nullptr) {
  // Shared with the items, which may outlive a failed wait.
  struct Run {
    explicit Run(int count) : meeting(count) {}
    Meeting meeting;
    std::atomic<int> met{0};
    std::atomic<int> ended{0};
  };
  const auto run = std::make_shared<Run>(count);
  for (int i = 0; i < count; ++i) {
    EXPECT_TRUE(pool.Run([run] {
      if (run->meeting.ArriveAndWait()) ++run->met;
      ++run->ended;
    }));
  }
  EXPECT_TRUE(test::WaitUntil([&] { return run->ended.load() == count; }, 10s, 1ms));
  if (threads) *threads = run->meeting.Threads();
  return run->met.load();
}

// Waits until the pool's threads number `count` (and they wait for work), at most five seconds.
::testing::AssertionResult ThreadsBecome(WorkerPool &pool, std::size_t count) {
  return test::WaitUntil([&] { return pool.Threads() == count && pool.Waiting() == count; }, 5s,
                         1ms);
}

// With some threads waiting, items handed over at once take the waiting threads and each one
// beyond them gets a new thread: none waits for another to end.
TEST(WorkerPool, ItemsBeyondTheWaitingThreadsGetThreadsOfTheirOwn) {
  for (int waiting = 0; waiting <= 3; ++waiting) {
    // Several rounds: one in which the waiting threads happened to wake at once proves little.
    for (int round = 0; round < 5; ++round) {
      SCOPED_TRACE(::testing::Message() << waiting << " waiting, round " << round);
      WorkerPool pool(16, 60s);
      if (waiting > 0) {
        EXPECT_EQ(RunMeeting(pool, waiting), waiting);
      }
      ASSERT_TRUE(ThreadsBecome(pool, static_cast<std::size_t>(waiting)));
      const int count = waiting + 2;
      EXPECT_EQ(RunMeeting(pool, count), count);
      EXPECT_TRUE(ThreadsBecome(pool, static_cast<std::size_t>(count)));
    }
  }
}

// Threads beyond the kept ones end once they have waited the idle time; the kept ones stay and
// take the next items.
TEST(WorkerPool, IdleThreadsBeyondTheKeptOnesEnd) {
  WorkerPool pool(2, 30ms);
  std::set<pid_t> first;
  EXPECT_EQ(RunMeeting(pool, 5, &first), 5);
  ASSERT_TRUE(ThreadsBecome(pool, 2));
  // Many idle times later the kept ones are still there.
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(pool.Threads(), 2u);
  EXPECT_EQ(pool.Waiting(), 2u);
  std::set<pid_t> second;
  EXPECT_EQ(RunMeeting(pool, 2, &second), 2);
  for (const pid_t thread : second) EXPECT_EQ(first.count(thread), 1u) << thread;
  EXPECT_TRUE(ThreadsBecome(pool, 2));
  // Busy again beyond the kept ones, and idle again.
  EXPECT_EQ(RunMeeting(pool, 4), 4);
  EXPECT_TRUE(ThreadsBecome(pool, 2));
}

TEST(WorkerPool, NoThreadIsKeptWhenNoneIsAsked) {
  WorkerPool pool(0, 20ms);
  EXPECT_EQ(RunMeeting(pool, 3), 3);
  EXPECT_TRUE(ThreadsBecome(pool, 0));
  EXPECT_EQ(RunMeeting(pool, 1), 1);
  EXPECT_TRUE(ThreadsBecome(pool, 0));
}

// Destroying a pool lets the items it was given run to their end.
TEST(WorkerPool, DestroyingThePoolFinishesItsItems) {
  std::atomic<int> done{0};
  {
    WorkerPool pool(1, 60s);
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(pool.Run([&done] {
        std::this_thread::sleep_for(20ms);
        ++done;
      }));
    }
  }
  EXPECT_EQ(done.load(), 3);
}

}  // namespace
}  // namespace qz
