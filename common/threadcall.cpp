/*
 * Runs a function on a detached thread and posts its end back to the starting thread. There the
 * shared record is marked returned and any registered EndAwaiter is settled. The awaiter registers
 * itself there and starts a timer for its bound; whichever comes first settles it and resumes the
 * task.
 */
#include "common/threadcall.h"

#include "common/jobtools.h"

#include <QCoreApplication>
#include <QObject>

#include <atomic>
#include <thread>

namespace qz {
namespace {

std::atomic<int> g_threadCallsRunning{0};

}  // namespace

// Touched on the starting thread only: the call's thread hands its end over through
// PostToMainThread.
struct ThreadCall::Shared {
  bool returned = false;
  ThreadCall::EndAwaiter *waiting = nullptr;
};

ThreadCall::ThreadCall(std::function<void()> call) : shared_(std::make_shared<Shared>()) {
  // Without an application nothing could deliver the posted end, so the call runs here.
  if (!QCoreApplication::instance()) {
    call();
    shared_->returned = true;
    return;
  }
  ++g_threadCallsRunning;
  std::thread([call = std::move(call), shared = shared_]() mutable {
    call();
    // What the call holds goes on its own thread, before its end is told.
    call = nullptr;
    PostToMainThread([shared] {
      shared->returned = true;
      if (ThreadCall::EndAwaiter *waiting = shared->waiting) waiting->Settle();
    });
    --g_threadCallsRunning;
  }).detach();
}

ThreadCall::~ThreadCall() {
  // A suspended awaiter must not reach this object once it is gone; a null call_ makes its
  // await_resume give false.
  if (shared_->waiting) shared_->waiting->call_ = nullptr;
  shared_->waiting = nullptr;
}

bool ThreadCall::Returned() const {
  return shared_->returned;
}

ThreadCall::EndAwaiter::EndAwaiter(ThreadCall &call, std::int64_t boundMs)
    : call_(&call), boundMs_(boundMs) {}

ThreadCall::EndAwaiter::~EndAwaiter() {
  if (call_ && call_->shared_->waiting == this) call_->shared_->waiting = nullptr;
}

bool ThreadCall::EndAwaiter::await_ready() const {
  return call_ == nullptr || call_->Returned();
}

bool ThreadCall::EndAwaiter::await_suspend(std::coroutine_handle<> task) {
  task_ = task;
  guard_ = std::make_unique<QObject>();
  call_->shared_->waiting = this;
  bound_ = std::make_unique<SteadyTimer>([this] { Settle(); });
  bound_->Start(boundMs_);
  return true;
}

bool ThreadCall::EndAwaiter::await_resume() const {
  return call_ != nullptr && call_->Returned();
}

void ThreadCall::EndAwaiter::Settle() {
  // Settle runs once, so the later of the call's end and the timer does nothing.
  if (settled_) return;
  settled_ = true;
  bound_->Stop();
  if (call_ && call_->shared_->waiting == this) call_->shared_->waiting = nullptr;
  const std::coroutine_handle<> task = task_;
  // The call is queued, so the task goes on from the event loop rather than inside the timer or
  // the posted callback.
  QMetaObject::invokeMethod(
      guard_.get(), [task] { task.resume(); }, Qt::QueuedConnection);
}

int ThreadCallsRunning() {
  return g_threadCallsRunning.load();
}

}  // namespace qz
