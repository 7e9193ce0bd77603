// A call that may stall (a device library that does not answer, a link that never returns) run
// on a thread of its own, so that the thread that draws the windows never waits on it: a task
// (common/task.h) awaits its end with a bound, and a call that outlives its bound is left to end
// on its thread.
#pragma once

#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>

class QObject;

namespace qz {

class SteadyTimer;

class ThreadCall {
 public:
  // Starts `call` on a thread of its own. `call` must own (by capture) everything it writes
  // into: it may outlive this object. Without an application object it runs on the spot.
  explicit ThreadCall(std::function<void()> call);
  // Never waits: a call still running is left to end on its thread.
  ~ThreadCall();
  ThreadCall(const ThreadCall &) = delete;
  ThreadCall &operator=(const ThreadCall &) = delete;

  // The call's end has come back to this thread: everything the call wrote may be read now.
  bool Returned() const;

  // `co_await call.Ended(boundMs)` suspends the task until the call has returned (true) or
  // `boundMs` have passed on the steady clock (false); it goes on from the event loop.
  // Destroying the suspended task forgets the wait.
  class EndAwaiter {
   public:
    EndAwaiter(ThreadCall &call, std::int64_t boundMs);
    ~EndAwaiter();
    EndAwaiter(const EndAwaiter &) = delete;
    EndAwaiter &operator=(const EndAwaiter &) = delete;

    bool await_ready() const;
    bool await_suspend(std::coroutine_handle<> task);
    bool await_resume() const;

   private:
    friend class ThreadCall;
    void Settle();

    ThreadCall *call_;
    std::int64_t boundMs_;
    std::coroutine_handle<> task_;
    std::unique_ptr<SteadyTimer> bound_;
    std::unique_ptr<QObject> guard_;  // the resumption is dropped with it
    bool settled_ = false;
  };
  EndAwaiter Ended(std::int64_t boundMs) { return EndAwaiter(*this, boundMs); }

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// Calls started by ThreadCall that have not returned yet (process-wide), for tests that let a
// held call go and wait for its thread.
int ThreadCallsRunning();

}  // namespace qz
