// What the program's jobs (work that runs beside the patrol: mails, uploads, data-folder writes)
// are built from: a timer counted on the program's steady clock, the hand-over of a result to
// the main thread, a queue that runs steps one after another, and the count of work under way.
#pragma once

#include <QTimer>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

namespace qz {

// A single-shot timer counted on the steady clock of common/clock.h: a test clock moved on by a
// test fires it, and a wall clock set back or forward neither stretches nor cuts it. It looks
// at the clock at least every kLookMs of real time. Lives on the thread that uses it.
class SteadyTimer {
 public:
  static constexpr int kLookMs = 100;

  explicit SteadyTimer(std::function<void()> fire);
  SteadyTimer(const SteadyTimer &) = delete;
  SteadyTimer &operator=(const SteadyTimer &) = delete;

  // (Re)starts: fires once `ms` milliseconds have passed on the steady clock.
  void Start(std::int64_t ms);
  void Stop();
  bool IsActive() const { return active_; }

 private:
  void Look();
  std::function<void()> fire_;
  QTimer timer_;
  std::int64_t deadline_ = 0;
  bool active_ = false;
};

// A bounded wait at the end of something (a join, an answer from another thread): `waitSlice`
// waits at most the real time it is given for what is awaited and says whether it has come; it is
// called again until it has, or until `limitMs` has passed on the program's steady clock
// (common/clock.h) or in real time, whichever is first (a test clock moved on ends it early, one
// that stands ends it in real time). True when it came. A limit of 0 or less looks once.
bool WaitBounded(const std::function<bool(std::chrono::milliseconds slice)> &waitSlice,
                 std::int64_t limitMs);
// The time since it was made as a bounded wait counts it: on the program's steady clock or in
// real time, whichever has passed more.
class BoundedElapsed {
 public:
  BoundedElapsed();
  std::int64_t Ms() const;

 private:
  std::int64_t steadyStart_;
  std::chrono::steady_clock::time_point realStart_;
};

// Runs `work` on the main thread from its event loop, never from within this call (from any
// thread), after the work posted before it. Nothing runs when there is no application object.
// Everything `work` holds is handed to the main thread under a lock of this file's own, so a
// thread checker sees the hand-over ordered.
void PostToMainThread(std::function<void()> work);

// The thread that work handed over beside it reports back to: the main thread, or a thread of
// the program's own that runs an event loop and has made a ThreadHome (the patrol's). A job, a
// mail or a write takes the home of the thread that hands it over, and its end runs there.
struct WorkHome;
using WorkHomeRef = std::shared_ptr<WorkHome>;
// The calling thread's home: the ThreadHome it made, else the main thread's.
WorkHomeRef CurrentHome();
WorkHomeRef MainHome();
// Runs `work` on the home's thread from its event loop, never from within this call, after the
// work posted there before it, handed over as PostToMainThread hands it. Nothing runs once the
// home is gone (its ThreadHome destroyed), nor without an application object.
void PostToHome(const WorkHomeRef &home, std::function<void()> work);
// The calling thread is the home's.
bool OnHomeThread(const WorkHomeRef &home);
// The home still takes work: the thread that made it has not let go of it (the main thread's
// takes work while there is an application object).
bool HomeTakesWork(const WorkHomeRef &home);
bool OnMainThread();

// Makes the thread that makes it a home for the work it hands over (CurrentHome), until it is
// destroyed, on the same thread; the thread runs an event loop meanwhile (QThread::exec).
class ThreadHome {
 public:
  ThreadHome();
  ~ThreadHome();
  ThreadHome(const ThreadHome &) = delete;
  ThreadHome &operator=(const ThreadHome &) = delete;
  const WorkHomeRef &Home() const { return home_; }

 private:
  WorkHomeRef home_;
  WorkHome *previous_;
  std::weak_ptr<WorkHome> previousRef_;
};

// Work under way beside the patrol (jobs, queued steps, queued writes) counts itself while it
// runs, so that tests can wait until none is left.
int BackgroundWorkCount();
// Work that is counted by asking: while it lives, `count` (called from any thread) says how much
// of its work is under way.
class BackgroundWorkProbe {
 public:
  explicit BackgroundWorkProbe(std::function<int()> count);
  ~BackgroundWorkProbe();
  BackgroundWorkProbe(const BackgroundWorkProbe &) = delete;
  BackgroundWorkProbe &operator=(const BackgroundWorkProbe &) = delete;

 private:
  std::function<int()> count_;
};
class BackgroundWork {
 public:
  BackgroundWork();
  ~BackgroundWork();
  BackgroundWork(const BackgroundWork &) = delete;
  BackgroundWork &operator=(const BackgroundWork &) = delete;
};

// Runs steps one after another on the main thread: a step is given the function to call once it
// has ended (at once or later), and the next step starts only then. Destroying the queue drops
// the steps not yet started; a step that ends after that starts nothing.
class StepQueue {
 public:
  using Step = std::function<void(std::function<void()> ended)>;

  StepQueue();
  ~StepQueue();
  StepQueue(const StepQueue &) = delete;
  StepQueue &operator=(const StepQueue &) = delete;

  // Appends a step; it starts at once when no step is running.
  void Add(Step step);
  // A step is running or waiting.
  bool Busy() const { return running_ || !waiting_.empty(); }
  std::size_t Waiting() const { return waiting_.size(); }
  // Drops the steps not yet started (the running one ends as it will).
  void DropWaiting() { waiting_.clear(); }

 private:
  void RunNext();
  std::deque<Step> waiting_;
  bool running_ = false;
  std::unique_ptr<BackgroundWork> counted_;
  std::shared_ptr<int> alive_;
};

}  // namespace qz
