// The threads that command jobs run on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace qz {

// Threads that run work items. An item goes to a thread that waits for work, and every item
// beyond the waiting threads gets a new thread, so that items never wait for each other. A
// thread whose item has ended waits for the next one: starting a thread costs more than many a
// short command does. Up to `keptIdle` waiting threads wait as long as it takes; a thread that
// has waited `idleTime` while more than that many waited ends.
class WorkerPool {
 public:
  WorkerPool(std::size_t keptIdle, std::chrono::milliseconds idleTime);
  WorkerPool(const WorkerPool &) = delete;
  WorkerPool &operator=(const WorkerPool &) = delete;
  // Lets the items handed over run to their end, then ends every thread.
  ~WorkerPool();

  // Hands `work` to a waiting thread or a new one. False when no thread could be made (nothing
  // runs then). `work` must not throw.
  bool Run(std::function<void()> work);

  // Threads that have not ended, and those of them that wait for work.
  std::size_t Threads();
  std::size_t Waiting();

  // The pool the command jobs run on: it keeps four waiting threads and ends others after a
  // minute without work. Never destroyed: its threads may be waiting in it while the process
  // ends.
  static WorkerPool &Jobs();

 private:
  void Serve();
  // Joins the threads that have ended; called with the lock held, joins after releasing it.
  void JoinEnded(std::unique_lock<std::mutex> &lock);

  const std::size_t keptIdle_;
  const std::chrono::milliseconds idleTime_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::deque<std::function<void()>> queue_;
  std::list<std::thread> threads_;      // every thread not joined yet
  std::vector<std::thread::id> ended_;  // threads that have left Serve, to be joined
  std::size_t waiting_ = 0;             // threads waiting for work
  bool stopping_ = false;
};

}  // namespace qz
