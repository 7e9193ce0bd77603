// Waits that keep events flowing (WaitWithMessages, MessageWait) and the pause of a task
// (Pause); a test clock skips them.
#pragma once

#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>

class QEventLoop;
class QObject;

namespace qz {

// Waits at least `ms` milliseconds on the calling thread while its events (timers, window
// events, posted events) keep being delivered. Returns the milliseconds that passed. A wait of
// 0 still delivers the events already waiting and lasts about 1 ms.
// Under a test clock (common/clock.h) the clock moves on by `ms` instead: the events already
// waiting are delivered, the real wait lasts at most 1 ms, and `ms` is returned.
std::uint32_t WaitWithMessages(std::uint32_t ms);

// Waits in steps of `stepMs` (WaitWithMessages) as long as `keepWaiting` returns true, at most
// `limitMs` on the steady clock: a wall clock set back or forward meanwhile neither stretches nor
// cuts the wait. True when `keepWaiting` returned false, false when the limit passed first.
bool WaitWhile(const std::function<bool()> &keepWaiting, std::int64_t limitMs,
               std::uint32_t stepMs);

// A wait on one thread that keeps delivering that thread's events until Finish() is called
// (normally from an event handler that runs inside the wait) or the time limit passes.
//
// A request to quit the application that arrives during the wait does not end the wait early;
// the application's own event loop still ends once the wait has returned.
class MessageWait {
 public:
  MessageWait() = default;
  MessageWait(const MessageWait &) = delete;
  MessageWait &operator=(const MessageWait &) = delete;

  // Returns true once Finish() has been called, false when `timeoutMs` passed first.
  // A negative `timeoutMs` waits without limit.
  bool Wait(int timeoutMs = -1);
  // Ends the wait; call it on the thread that waits. Calls made before Wait() count too.
  void Finish();
  bool Finished() const { return finished_; }
  // Makes the object usable for another wait.
  void Reset() { finished_ = false; }

 private:
  bool finished_ = false;
  QEventLoop *loop_ = nullptr;
};

// The pause of a task (common/task.h): `co_await Pause(ms)` suspends the task for at least `ms`
// milliseconds while the thread goes on delivering its events; nothing waits on the thread's
// stack. Under a test clock the clock moves on by `ms` when the task suspends and the task goes
// on after about 1 ms, as with WaitWithMessages. Without an application object the thread
// sleeps. Destroying the suspended task forgets the pause.
class PauseAwaiter {
 public:
  explicit PauseAwaiter(std::uint32_t ms);
  ~PauseAwaiter();
  PauseAwaiter(PauseAwaiter &&) noexcept;
  PauseAwaiter &operator=(PauseAwaiter &&) = delete;

  bool await_ready() const noexcept { return false; }
  bool await_suspend(std::coroutine_handle<> task);
  void await_resume() const noexcept {}

 private:
  std::uint32_t ms_;
  std::unique_ptr<QObject> guard_;  // the resumption is dropped with it
};

PauseAwaiter Pause(std::uint32_t ms);

}  // namespace qz
