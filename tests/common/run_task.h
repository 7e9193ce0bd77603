// Runs tasks (common/task.h) in tests: the test delivers events until the task has ended, or
// until a condition holds, each within a limit of real time.
#pragma once

#include "common/task.h"
#include "common/wait.h"
#include "tests/common/wait_until.h"

#include <gtest/gtest.h>

#include <chrono>

namespace qz::testing {

// Starts `task` and delivers events until it has ended; false (and a test failure) when
// `limitMs` of real time passed first. The task is then still suspended where it was.
template <typename T>
bool RunToEnd(Task<T> &task, int limitMs = 60000) {
  bool ended = false;
  MessageWait wait;
  task.Start([&] {
    ended = true;
    wait.Finish();
  });
  if (!ended) wait.Wait(limitMs);
  if (!ended) ADD_FAILURE() << "the task did not end within " << limitMs << " ms";
  return ended;
}

// Runs the task to its end and gives its result (rethrows what it threw).
template <typename T>
T RunTask(Task<T> task, int limitMs = 60000) {
  if (!RunToEnd(task, limitMs)) {
    if constexpr (std::is_void_v<T>) {
      return;
    } else {
      return T{};
    }
  }
  return task.Result();
}

}  // namespace qz::testing
