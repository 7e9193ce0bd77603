#pragma once
// A thread of the test's own with an event loop and a home for the work it hands over
// (common/jobtools.h ThreadHome), as the patrol's thread; and a main thread held by something
// else.

#include "common/jobtools.h"

#include <QEventLoop>
#include <QThread>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace qz::test {

// A thread with an event loop and a home of its own, as the patrol's; `Run` runs a closure there.
class HomeThread {
 public:
  HomeThread() {
    thread_ = std::unique_ptr<QThread>(QThread::create([this] {
      {
        ThreadHome home;
        home_.set_value(home.Home());
        QEventLoop loop;  // ended by QThread::quit
        loop.exec();
      }
      // All the thread did is ordered before what follows Stop, as a thread checker sees it
      // (QThread's own wait is not instrumented).
      ended_.set_value();
    }));
    thread_->start();
    homeRef_ = home_.get_future().get();
  }
  ~HomeThread() { Stop(); }
  const WorkHomeRef &Home() const { return homeRef_; }
  // Runs `work` on the thread and waits for it (nothing else on the main thread meanwhile).
  void Run(std::function<void()> work) {
    std::promise<void> done;
    PostToHome(homeRef_, [&] {
      work();
      done.set_value();
    });
    done.get_future().wait();
  }
  // Ends the thread; `atEnd` runs on it first (what the thread made is let go there).
  void Stop(std::function<void()> atEnd = {}) {
    if (!thread_) return;
    if (atEnd) Run(std::move(atEnd));
    thread_->quit();
    ended_.get_future().wait();
    thread_->wait();
    thread_.reset();
  }

 private:
  std::unique_ptr<QThread> thread_;
  std::promise<WorkHomeRef> home_;
  std::promise<void> ended_;
  WorkHomeRef homeRef_;
};

// Waits on the main thread without delivering any of its events, as a main thread held by
// something else does, until `done` or `limit` of real time.
template <typename Done>
inline bool HoldMainThreadUntil(Done done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace qz::test
