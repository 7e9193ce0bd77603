/*
 * Runs work items on threads that are started on demand and reused while they wait. Run, Serve and
 * the destructor share the queue, the counters and the thread list under one mutex. Run queues an
 * item and either wakes a waiting thread or starts a new one that enters Serve. Serve takes items
 * until it idles out or the pool stops, then records its id so that a later Run or Threads call
 * joins it. The destructor sets stopping and joins every thread still listed.
 */
#include "protocol/workerpool.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace qz {

namespace {
constexpr std::size_t kJobThreadsKept = 4;
constexpr std::chrono::milliseconds kJobThreadIdleTime{60000};
}  // namespace

WorkerPool::WorkerPool(std::size_t keptIdle, std::chrono::milliseconds idleTime)
    : keptIdle_(keptIdle), idleTime_(idleTime) {}

WorkerPool::~WorkerPool() {
  std::list<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // The threads are joined after the lock is released, because each one needs the lock to leave
    // Serve.
    threads.swap(threads_);
  }
  work_.notify_all();
  for (std::thread &thread : threads) thread.join();
}

WorkerPool &WorkerPool::Jobs() {
  static auto *pool = new WorkerPool(kJobThreadsKept, kJobThreadIdleTime);
  return *pool;
}

bool WorkerPool::Run(std::function<void()> work) {
  std::unique_lock lock(mutex_);
  queue_.push_back(std::move(work));
  // A waiting thread not yet woken for an earlier item takes this one.
  if (waiting_ >= queue_.size()) {
    // The lock is released before notifying, so the woken thread does not block on it at once.
    lock.unlock();
    work_.notify_one();
    return true;
  }
  try {
    threads_.emplace_back([this] { Serve(); });
  } catch (const std::system_error &) {
    queue_.pop_back();
    return false;
  }
  JoinEnded(lock);
  return true;
}

std::size_t WorkerPool::Threads() {
  std::unique_lock lock(mutex_);
  JoinEnded(lock);
  return threads_.size();
}

std::size_t WorkerPool::Waiting() {
  std::lock_guard lock(mutex_);
  return waiting_;
}

void WorkerPool::JoinEnded(std::unique_lock<std::mutex> &lock) {
  if (ended_.empty()) return;
  std::list<std::thread> ended;
  for (const std::thread::id id : ended_) {
    const auto it = std::find_if(threads_.begin(), threads_.end(),
                                 [id](const std::thread &t) { return t.get_id() == id; });
    if (it != threads_.end()) ended.splice(ended.end(), threads_, it);
  }
  ended_.clear();
  lock.unlock();
  // Each of them has left Serve and only returns.
  for (std::thread &thread : ended) thread.join();
  lock.lock();
}

void WorkerPool::Serve() {
  std::unique_lock lock(mutex_);
  const auto ready = [this] { return !queue_.empty() || stopping_; };
  for (;;) {
    ++waiting_;
    // Only threads beyond the first keptIdle_ waiting ones wait with a timeout.
    if (waiting_ > keptIdle_) {
      if (!work_.wait_for(lock, idleTime_, ready)) {
        --waiting_;
        // With keptIdle_ 4 and six waiting, a thread that times out sees 5 still waiting and ends,
        // while one that sees 3 stays and goes back to waiting.
        if (waiting_ >= keptIdle_) break;
        // Others have ended or taken work meanwhile: this one is kept now.
        continue;
      }
    } else {
      work_.wait(lock, ready);
    }
    --waiting_;
    if (queue_.empty()) break;  // the pool is being destroyed
    std::function<void()> work = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    work();
    // The item and its captured state are released before the lock is taken again, so their
    // destructors run without holding it.
    work = nullptr;
    lock.lock();
  }
  // When stopping, the destructor has already taken the thread list and joins it, so the id is not
  // recorded.
  if (!stopping_) ended_.push_back(std::this_thread::get_id());
}

}  // namespace qz
