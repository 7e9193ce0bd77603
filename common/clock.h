// The program's clock: wall time in 64-bit seconds and milliseconds, replaceable by tests.
#pragma once

#include <atomic>
#include <cstdint>

namespace qz {

// Every time-driven part of the program (patrol, schedules, warning timers, file names) asks the
// installed clock, never the system directly, so that tests can step through hours in
// milliseconds. The system clock is installed by default.
class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since 1970-01-01 00:00:00 UTC.
  virtual std::int64_t NowMs() const = 0;
  // Called by the waits that pump events (WaitWithMessages): a test clock moves on by `ms` and
  // returns true, so the wait does not sleep; the system clock returns false.
  virtual bool AdvanceForWait(std::int64_t ms) {
    (void)ms;
    return false;
  }
};

// The system clock.
class SystemClock : public Clock {
 public:
  std::int64_t NowMs() const override;
};

// A clock that stands still until the test moves it. Waits that pump events advance it by the
// time they would have waited.
class TestClock : public Clock {
 public:
  explicit TestClock(std::int64_t startSeconds = 0) : ms_(startSeconds * 1000) {}
  std::int64_t NowMs() const override { return ms_.load(); }
  bool AdvanceForWait(std::int64_t ms) override;

  void SetSeconds(std::int64_t seconds) { ms_ = seconds * 1000; }
  void SetMs(std::int64_t ms) { ms_ = ms; }
  void Advance(std::int64_t seconds) { ms_ += seconds * 1000; }
  void AdvanceMs(std::int64_t ms) { ms_ += ms; }
  // When false, waits neither advance the clock nor skip their sleep (default true).
  std::atomic<bool> advanceOnWait{true};

 private:
  // Read by worker threads too.
  std::atomic<std::int64_t> ms_;
};

// Installs `clock` (not owned; null restores the system clock) and returns the one before.
Clock *SetClock(Clock *clock);
Clock &GetClock();

// Seconds since 1970-01-01 00:00:00 UTC on the installed clock.
std::int64_t NowSeconds();
// Milliseconds since 1970-01-01 00:00:00 UTC on the installed clock.
std::int64_t NowMilliseconds();

// Installs a clock for the lifetime of this object and restores the previous one afterwards.
class ScopedClock {
 public:
  explicit ScopedClock(Clock *clock) : previous_(SetClock(clock)) {}
  ~ScopedClock() { SetClock(previous_); }
  ScopedClock(const ScopedClock &) = delete;
  ScopedClock &operator=(const ScopedClock &) = delete;

 private:
  Clock *previous_;
};

}  // namespace qz
