// The one way a test waits for something that happens in its own time (another thread, a
// process, a peer, a timer): a bounded wait that checks a condition again and again.
#pragma once

#include "common/wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>

namespace qz::test {

// Checks `done` until it returns true or `limit` has passed in real time (the system's steady
// clock, whatever clock the test installed), every `step`. Between the checks the thread's events
// are delivered as the program's own waits deliver them (WaitWithMessages): timers, posted events
// and process output reach their objects, and under a test clock each step moves it on as a wait
// of the program would. Without an application object the step is a sleep.
//
//   ASSERT_TRUE(test::WaitUntil([&] { return dialog.Ended(); }, 10s));
//
// A failure names how long it waited and how often it looked.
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

}  // namespace qz::test
