// The one way a test waits for something that happens in its own time (another thread, a
// process, a peer, a timer): a bounded wait that checks a condition again and again.
#pragma once

#include "common/jobtools.h"
#include "common/wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>

namespace qz::test {

// The step that leaves a test clock where it stands: each check delivers the waiting events for
// about 1 ms of real time and the test clock does not move. For a test that looks at what
// happens at one moment of its clock (a time-out one millisecond away, a job that must not end
// yet), or that moves its clock only by hand.
inline constexpr std::chrono::milliseconds kTestClockStands{0};

// Checks `done` until it returns true or `limit` has passed in real time (the system's steady
// clock, whatever clock the test installed), every `step`. Between the checks the thread's events
// are delivered as the program's own waits deliver them (WaitWithMessages): timers, posted events
// and process output reach their objects, and under a test clock each step moves it on as a wait
// of the program would (kTestClockStands keeps it still). Without an application object the step
// is a sleep.
//
//   ASSERT_TRUE(test::WaitUntil([&] { return dialog.Ended(); }, 10s));
//   EXPECT_FALSE(test::WaitUntil([&] { return job.Ended(); }, 300ms, test::kTestClockStands));
//
// The second form is a test that nothing happens within a period of real time. A failure names
// how long it waited and how often it looked.
inline ::testing::AssertionResult WaitUntil(
    const std::function<bool()> &done, std::chrono::milliseconds limit,
    std::chrono::milliseconds step = std::chrono::milliseconds(5)) {
  using Steady = std::chrono::steady_clock;
  const Steady::time_point start = Steady::now();
  const auto waited = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start).count();
  };
  for (long checks = 1;; ++checks) {
    if (done()) return ::testing::AssertionSuccess() << "came true after " << waited() << " ms";
    if (Steady::now() - start >= limit) {
      return ::testing::AssertionFailure()
             << "still not true after " << waited() << " ms (limit " << limit.count()
             << " ms, checked " << checks << " times)";
    }
    WaitWithMessages(static_cast<std::uint32_t>(step.count()));
  }
}

// Until no work beside the patrol is left (jobs, queued steps, the data-folder writer:
// BackgroundWorkCount); a test clock stands meanwhile.
inline ::testing::AssertionResult SettleBackgroundWork(
    std::chrono::milliseconds limit = std::chrono::minutes(1)) {
  return WaitUntil([] { return BackgroundWorkCount() == 0; }, limit, kTestClockStands);
}

}  // namespace qz::test
