// Waits that keep events flowing (WaitWithMessages, MessageWait); a test clock skips them.
#pragma once

#include <cstdint>

class QEventLoop;

namespace qz {

// Waits at least `ms` milliseconds on the calling thread while its events (timers, window
// events, posted events) keep being delivered. Returns the milliseconds that passed. A wait of
// 0 still delivers the events already waiting and lasts about 1 ms.
// Under a test clock (common/clock.h) the clock moves on by `ms` instead: the events already
// waiting are delivered, the real wait lasts at most 1 ms, and `ms` is returned.
std::uint32_t WaitWithMessages(std::uint32_t ms);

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

}  // namespace qz
