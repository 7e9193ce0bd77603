#include "common/commbusy.h"

#include "common/jobtools.h"
#include "common/msgbox.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace qz {
namespace {

std::atomic<bool> g_commBusy{false};
// Tasks that wait for the flag to clear, on any thread; the lock also keeps an awaiter alive
// while it is woken.
std::mutex g_waitingLock;
std::vector<CommFreeAwaiter *> g_waiting;

}  // namespace

bool CommBusy() {
  return g_commBusy.load();
}

bool TakeCommBusy() {
  bool clear = false;
  return g_commBusy.compare_exchange_strong(clear, true);
}

void SetCommBusy(bool busy) {
  g_commBusy.store(busy);
  if (busy) return;
  const std::lock_guard lock(g_waitingLock);
  const std::vector<CommFreeAwaiter *> waiting = std::exchange(g_waiting, {});
  for (CommFreeAwaiter *awaiter : waiting) awaiter->Wake();
}

bool CheckCommBusy(bool show) {
  const bool busy = CommBusy();
  if (busy && show) ShowMessageBox(StrId::kCommunicating, MsgButtons::kOk, MsgIcon::kNone);
  return busy;
}

bool TakeCommBusyOrSay(bool show) {
  if (TakeCommBusy()) return true;
  if (show) ShowMessageBox(StrId::kCommunicating, MsgButtons::kOk, MsgIcon::kNone);
  return false;
}

CommFreeAwaiter::CommFreeAwaiter() = default;

CommFreeAwaiter::~CommFreeAwaiter() {
  const std::lock_guard lock(g_waitingLock);
  if (registered_) std::erase(g_waiting, this);
}

bool CommFreeAwaiter::await_ready() const {
  return !CommBusy();
}

bool CommFreeAwaiter::await_suspend(std::coroutine_handle<> task) {
  task_ = task;
  home_ = CurrentHome();
  alive_ = std::make_shared<char>(0);
  const std::lock_guard lock(g_waitingLock);
  // Cleared between the look and the lock: its wake-up has gone by.
  if (!CommBusy()) return false;
  g_waiting.push_back(this);
  registered_ = true;
  return true;
}

void CommFreeAwaiter::Wake() {
  registered_ = false;
  const std::coroutine_handle<> task = task_;
  // Goes on on the thread that waits; dropped when the wait was destroyed meanwhile (that
  // happens on the same thread).
  PostToHome(home_, [task, alive = std::weak_ptr<char>(alive_)] {
    if (alive.lock()) task.resume();
  });
}

CommFreeAwaiter CommFree() {
  return CommFreeAwaiter();
}

}  // namespace qz
