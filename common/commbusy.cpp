#include "common/commbusy.h"

#include "common/msgbox.h"

#include <QObject>

#include <algorithm>
#include <utility>
#include <vector>

namespace qz {
namespace {

bool g_commBusy = false;
// Tasks that wait for the flag to clear.
std::vector<CommFreeAwaiter *> g_waiting;

}  // namespace

bool CommBusy() {
  return g_commBusy;
}

void SetCommBusy(bool busy) {
  g_commBusy = busy;
  if (busy) return;
  const std::vector<CommFreeAwaiter *> waiting = std::exchange(g_waiting, {});
  for (CommFreeAwaiter *awaiter : waiting) awaiter->Wake();
}

bool CheckCommBusy(bool show) {
  if (g_commBusy && show) ShowMessageBox(StrId::kCommunicating, MsgButtons::kOk, MsgIcon::kNone);
  return g_commBusy;
}

CommFreeAwaiter::CommFreeAwaiter() = default;

CommFreeAwaiter::~CommFreeAwaiter() {
  if (registered_) std::erase(g_waiting, this);
}

bool CommFreeAwaiter::await_ready() const {
  return !g_commBusy;
}

void CommFreeAwaiter::await_suspend(std::coroutine_handle<> task) {
  task_ = task;
  guard_ = std::make_unique<QObject>();
  g_waiting.push_back(this);
  registered_ = true;
}

void CommFreeAwaiter::Wake() {
  registered_ = false;
  const std::coroutine_handle<> task = task_;
  QMetaObject::invokeMethod(
      guard_.get(), [task] { task.resume(); }, Qt::QueuedConnection);
}

CommFreeAwaiter CommFree() {
  return CommFreeAwaiter();
}

}  // namespace qz
