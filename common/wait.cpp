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

namespace {

std::int64_t RealMilliseconds() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Resumes `task` once the real steady clock has reached `until`, unless `guard` is gone first.
void ResumeAt(QObject *guard, std::coroutine_handle<> task, std::int64_t until) {
  const std::int64_t left = std::max<std::int64_t>(until - RealMilliseconds(), 0);
  QTimer::singleShot(static_cast<int>(std::min<std::int64_t>(left, INT_MAX)), Qt::PreciseTimer,
                     guard, [guard, task, until] {
                       if (RealMilliseconds() < until) {
                         ResumeAt(guard, task, until);
                         return;
                       }
                       task.resume();
                     });
}

}  // namespace

PauseAwaiter::PauseAwaiter(std::uint32_t ms) : ms_(ms) {}
PauseAwaiter::~PauseAwaiter() = default;
PauseAwaiter::PauseAwaiter(PauseAwaiter &&) noexcept = default;

bool PauseAwaiter::await_suspend(std::coroutine_handle<> task) {
  std::int64_t real = ms_;
  if (GetClock().AdvanceForWait(ms_)) real = 1;
  if (!QCoreApplication::instance()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(real));
    return false;
  }
  guard_ = std::make_unique<QObject>();
  ResumeAt(guard_.get(), task, RealMilliseconds() + real);
  return true;
}

PauseAwaiter Pause(std::uint32_t ms) {
  return PauseAwaiter(ms);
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
