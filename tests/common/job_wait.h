// Waits of the tests for work that runs beside the patrol (jobs, queued steps, the data-folder
// writer): events are delivered until the work has ended, within a bound of real time.
#pragma once

#include "common/jobtools.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <functional>
#include <thread>

namespace qz::test {

// Delivers events until `done` holds or `limitMs` of real time have passed; true when it holds.
inline bool DeliverEventsUntil(const std::function<bool()> &done, int limitMs = 60000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > limitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Until no work beside the patrol is left (BackgroundWorkCount).
inline bool SettleBackgroundWork(int limitMs = 60000) {
  return DeliverEventsUntil([] { return BackgroundWorkCount() == 0; }, limitMs);
}

}  // namespace qz::test
