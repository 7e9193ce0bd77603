/*
 * Keeps the installed clock in an atomic pointer that starts at a static system clock. The free
 * readers all go through GetClock, so they pick up a replacement made on any thread.
 */
#include "common/clock.h"

#include <atomic>
#include <chrono>

namespace qz {
namespace {

SystemClock g_systemClock;
std::atomic<Clock *> g_clock{&g_systemClock};

}  // namespace

std::int64_t SystemClock::NowMs() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t SystemClock::SteadyMs() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void TestClock::AdvanceMs(std::int64_t ms) {
  ms_ += ms;
  if (ms > 0) steadyMs_ += ms;
}

bool TestClock::AdvanceForWait(std::int64_t ms) {
  if (!advanceOnWait) return false;
  if (ms > 0) AdvanceMs(ms);
  return true;
}

Clock *SetClock(Clock *clock) {
  Clock *previous = g_clock.exchange(clock ? clock : &g_systemClock);
  // The system clock is reported as null, so passing the result back to SetClock, as ScopedClock
  // does, restores it.
  return previous == &g_systemClock ? nullptr : previous;
}

Clock &GetClock() {
  return *g_clock.load();
}

std::int64_t NowSeconds() {
  const std::int64_t ms = GetClock().NowMs();
  // Rounds toward minus infinity: -1 ms gives -1 s, not 0.
  return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

std::int64_t NowMilliseconds() {
  return GetClock().NowMs();
}

std::int64_t SteadyMilliseconds() {
  return GetClock().SteadyMs();
}

}  // namespace qz
