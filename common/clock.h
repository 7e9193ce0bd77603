// The program's clock: wall time in 64-bit seconds and milliseconds and a steady reading for
// durations, replaceable by tests.
#pragma once

#include <atomic>
#include <cstdint>

namespace qz {

// Every time-driven part of the program (patrol, schedules, warning timers, file names) asks the
// installed clock, never the system directly, so that tests can step through hours in
// milliseconds. The system clock is installed by default.
//
// Two readings: the wall time, which users read and files store and which the user or the
// system may set back or forward at any moment, and the steady reading, which only moves on as
// time passes. Every duration (time-out, wait, gap between retries) is the difference of two
// steady readings.
class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since 1970-01-01 00:00:00 UTC.
  virtual std::int64_t NowMs() const = 0;
  // Milliseconds from a fixed moment of no meaning; never goes back, whatever the wall clock
  // does.
  virtual std::int64_t SteadyMs() const = 0;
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
  std::int64_t SteadyMs() const override;
};

// A clock that stands still until the test moves it. Waits that pump events advance it by the
// time they would have waited.
//
// Time that passes (Advance, AdvanceMs, the waits) moves both readings on. Setting or stepping
// the wall clock (SetSeconds, SetMs, StepSeconds, and Advance or AdvanceMs with a negative
// amount) moves the wall time alone: the steady reading stays where it is.
class TestClock : public Clock {
 public:
  // The steady reading starts far from any wall time, so that a duration taken from one reading
  // of each kind is plainly wrong.
  static constexpr std::int64_t kSteadyStartMs = 7'000'000'000;

  explicit TestClock(std::int64_t startSeconds = 0) : ms_(startSeconds * 1000) {}
  std::int64_t NowMs() const override { return ms_.load(); }
  std::int64_t SteadyMs() const override { return steadyMs_.load(); }
  bool AdvanceForWait(std::int64_t ms) override;

  void SetSeconds(std::int64_t seconds) { ms_ = seconds * 1000; }
  void SetMs(std::int64_t ms) { ms_ = ms; }
  // The wall clock is set forward (positive) or back (negative); no time passes.
  void StepSeconds(std::int64_t seconds) { ms_ += seconds * 1000; }
  void StepMs(std::int64_t ms) { ms_ += ms; }
  void Advance(std::int64_t seconds) { AdvanceMs(seconds * 1000); }
  void AdvanceMs(std::int64_t ms);
  // When false, waits neither advance the clock nor skip their sleep (default true).
  std::atomic<bool> advanceOnWait{true};

 private:
  // Read by worker threads too.
  std::atomic<std::int64_t> ms_;
  std::atomic<std::int64_t> steadyMs_{kSteadyStartMs};
};

// Installs `clock` (not owned; null restores the system clock) and returns the one before.
Clock *SetClock(Clock *clock);
Clock &GetClock();

// Seconds since 1970-01-01 00:00:00 UTC on the installed clock.
std::int64_t NowSeconds();
// Milliseconds since 1970-01-01 00:00:00 UTC on the installed clock.
std::int64_t NowMilliseconds();
// The installed clock's steady reading in milliseconds: the one to measure durations with.
std::int64_t SteadyMilliseconds();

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
