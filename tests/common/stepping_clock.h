// A test clock on which the wall clock is set back or forward, and other things happen, at given
// moments of the time that passes while the program waits.
#pragma once

#include "common/clock.h"

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

namespace qz::testing {

class SteppingClock : public TestClock {
 public:
  explicit SteppingClock(std::int64_t startSeconds) : TestClock(startSeconds) {}

  // Once `afterMs` of steady time have passed since this call, the wall clock moves by
  // `stepSeconds` (negative: set back).
  void StepAt(std::int64_t afterMs, std::int64_t stepSeconds) {
    At(afterMs, [this, stepSeconds] { StepSeconds(stepSeconds); });
  }
  // Once `afterMs` of steady time have passed since this call, `action` runs (on the thread
  // that waits).
  void At(std::int64_t afterMs, std::function<void()> action) {
    due_.emplace(SteadyMs() + afterMs, std::move(action));
  }
  // Steady milliseconds since the clock was made.
  std::int64_t Elapsed() const { return SteadyMs() - kSteadyStartMs; }

  bool AdvanceForWait(std::int64_t ms) override {
    const bool advanced = TestClock::AdvanceForWait(ms);
    while (!due_.empty() && due_.begin()->first <= SteadyMs()) {
      const std::function<void()> action = std::move(due_.begin()->second);
      due_.erase(due_.begin());
      action();
    }
    return advanced;
  }

 private:
  std::multimap<std::int64_t, std::function<void()>> due_;
};

}  // namespace qz::testing
