// The older spellings of the waits of tests/common/wait_until.h, with their limits in
// milliseconds; new tests use WaitUntil and SettleBackgroundWork from there.
#pragma once

#include "tests/common/wait_until.h"

#include <chrono>
#include <functional>

namespace qz::test {

// WaitUntil(done, limit, kTestClockStands), true when `done` came true.
inline bool DeliverEventsUntil(const std::function<bool()> &done, int limitMs = 60000) {
  return static_cast<bool>(WaitUntil(done, std::chrono::milliseconds(limitMs), kTestClockStands));
}

inline ::testing::AssertionResult SettleBackgroundWork(int limitMs) {
  return SettleBackgroundWork(std::chrono::milliseconds(limitMs));
}

}  // namespace qz::test
