#pragma once
// The patrol's own thread: the patrol's ticks, its actions and everything they hand over (command
// jobs, mails, the data-folder writer) run and report there, so that nothing the windows' thread
// waits on (a dialog, a disk, a sound server, a window system that stalls) holds a warning. The
// windows are fed by work posted to the view's thread (app/patrolpost.h); the view asks the
// patrol through work posted here.

#include "common/jobtools.h"

#include <QThread>

#include <coroutine>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace qz {

class Patrol;

// Whether the program's main view runs its patrol on a thread of its own (the default). Tests
// that drive the patrol step by step from their own thread turn it off for their view.
bool PatrolOnOwnThread();
void SetPatrolOnOwnThread(bool own);
// The patrol threads that a stop did not end in time and that have not ended since.
int PatrolThreadsLeftRunning();

class PatrolThread {
 public:
  // How long the end waits for the thread.
  static constexpr int kEndWaitMs = 5000;

  PatrolThread();
  // Ends the thread (Stop). One that does not end in time is left to the end of the process, and
  // this object's thread with it.
  ~PatrolThread();
  PatrolThread(const PatrolThread &) = delete;
  PatrolThread &operator=(const PatrolThread &) = delete;

  // Starts the thread and moves `patrol` onto it; `start` then runs there first (the patrol's
  // timer is made there). Returns once the thread can take work.
  void Start(Patrol &patrol, std::function<void()> start);
  // The thread has started and has not been seen to end: the patrol is its, also after a stop
  // that did not end it in time.
  bool Running() const { return thread_ != nullptr; }
  // Runs `work` on the patrol's thread from its event loop, in the order posted. False when the
  // work is dropped: a stop has been asked (the patrol's work is ending, or the thread has ended).
  bool Post(std::function<void()> work) const;
  // Runs `work` there and waits at most `timeoutMs` for it to have run; false when it has not
  // (it may still run later: it must hold what it uses), and at once once a stop has been asked.
  bool RunAndWait(std::function<void()> work, int timeoutMs) const;
  // The first call ends the patrol's work where it waits (Patrol::Shutdown), brings the patrol
  // back to the calling thread and ends the thread; it waits at most `waitMs` (on the steady clock
  // or in real time, whichever is first) for all that. A later call asks nothing new and waits at
  // most `waitMs` for the same end. True once the thread has ended (always true from then on);
  // false while it still runs: nothing it may touch can go yet.
  bool Stop(int waitMs = kEndWaitMs);
  bool StopAsked() const { return stopAsked_; }
  // `then` runs on the main thread, from its event loop, once a thread that a stop did not end
  // in time has ended (never when the application goes first): what it may touch can go then.
  void WhenEnded(std::function<void()> then);

 private:
  class Thread;
  std::unique_ptr<Thread> thread_;
  Patrol *patrol_ = nullptr;
  WorkHomeRef home_;
  bool stopAsked_ = false;
  // Kept by the patrol's thread at its very end, after its part of the stop.
  std::shared_ptr<std::promise<void>> shut_;
  std::shared_future<void> shutDone_;
};

// A value handed to a task on another thread: the task awaits it (`co_await HandBack<T>::Wait`),
// the other thread sets it once; the task goes on from its own thread's event loop. A task
// destroyed while it waits is forgotten; a value set before the wait lets it go on at once.
template <typename T>
class HandBack {
  struct State {
    std::mutex mutex;
    std::optional<T> value;
    std::coroutine_handle<> waiter;
    WorkHomeRef home;
  };

 public:
  HandBack() : state_(std::make_shared<State>()) {}

  void Set(T value) const {
    std::shared_ptr<State> state = state_;
    std::lock_guard<std::mutex> lock(state->mutex);
    if (state->value) return;
    state->value = std::move(value);
    if (!state->waiter) return;
    PostToHome(state->home, [state] {
      std::coroutine_handle<> waiter;
      {
        std::lock_guard<std::mutex> lock(state->mutex);
        waiter = std::exchange(state->waiter, {});
      }
      if (waiter) waiter.resume();
    });
  }

  class Awaiter {
   public:
    explicit Awaiter(std::shared_ptr<State> state) : state_(std::move(state)) {}
    ~Awaiter() {
      std::lock_guard<std::mutex> lock(state_->mutex);
      state_->waiter = {};
    }
    Awaiter(const Awaiter &) = delete;
    Awaiter &operator=(const Awaiter &) = delete;
    bool await_ready() const {
      std::lock_guard<std::mutex> lock(state_->mutex);
      return state_->value.has_value();
    }
    bool await_suspend(std::coroutine_handle<> task) {
      std::lock_guard<std::mutex> lock(state_->mutex);
      if (state_->value) return false;
      state_->waiter = task;
      state_->home = CurrentHome();
      return true;
    }
    T await_resume() {
      std::lock_guard<std::mutex> lock(state_->mutex);
      return std::move(*state_->value);
    }

   private:
    std::shared_ptr<State> state_;
  };

  Awaiter Wait() const { return Awaiter(state_); }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qz
