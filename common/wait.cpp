#include "common/wait.h"

#include "common/clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <climits>
#include <thread>

namespace qz {

bool MessageWait::Wait(int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  if (!QCoreApplication::instance()) {
    // Without an application nothing can deliver events, so nothing can end the wait early.
    if (!finished_ && timeoutMs > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
    return finished_;
  }
  // Once the application has been asked to quit, every event loop that is started returns at
  // once; the wait then goes on delivering events one batch at a time and leaves the quit request
  // in place for the application's own loop.
  bool quitSeen = false;
  while (!finished_) {
    qint64 left = -1;
    if (timeoutMs >= 0) {
      left = timeoutMs - clock.elapsed();
      if (left <= 0) return false;
    }
    QEventLoop loop;
    QTimer timer;
    bool timedOut = false;
    if (left >= 0) {
      timer.setSingleShot(true);
      timer.setTimerType(Qt::PreciseTimer);
      QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
      });
      timer.start(static_cast<int>(left));
    }
    loop_ = &loop;
    if (!quitSeen) {
      loop.exec();
      if (!finished_ && !timedOut) quitSeen = true;
    } else {
      loop.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    loop_ = nullptr;
  }
  return true;
}

void MessageWait::Finish() {
  finished_ = true;
  if (loop_) loop_->quit();
}

std::uint32_t WaitWithMessages(std::uint32_t ms) {
  if (GetClock().AdvanceForWait(ms)) {
    if (QCoreApplication::instance()) {
      MessageWait wait;
      wait.Wait(1);
    }
    return ms;
  }
  QElapsedTimer clock;
  clock.start();
  const qint64 target = ms == 0 ? 1 : ms;
  if (!QCoreApplication::instance()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(target));
  } else {
    MessageWait wait;
    for (qint64 left = target; left > 0; left = target - clock.elapsed()) {
      wait.Wait(static_cast<int>(std::min<qint64>(left, INT_MAX)));
    }
  }
  return static_cast<std::uint32_t>(clock.elapsed());
}

bool WaitWhile(const std::function<bool()> &keepWaiting, std::int64_t limitMs,
               std::uint32_t stepMs) {
  const std::int64_t start = SteadyMilliseconds();
  while (keepWaiting()) {
    if (SteadyMilliseconds() - start >= limitMs) return false;
    WaitWithMessages(stepMs);
  }
  return true;
}

}  // namespace qz
