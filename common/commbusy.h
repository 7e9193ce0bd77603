// The process-wide "talking to the base unit" flag (CommBusy) and its check.
#pragma once

#include <coroutine>
#include <memory>

class QObject;

namespace qz {

// The process-wide flag that is set while the program talks to the base unit on behalf of the
// patrol or a download dialog. It is read and written on the user-interface thread only.
bool CommBusy();
void SetCommBusy(bool busy);

// The flag; when it is set and `show` is true, string 1005 is shown in a message box first.
// Menu commands and dialogs ask this before they start talking to a unit.
bool CheckCommBusy(bool show);

// The clearing of the flag as a task's wait (common/task.h): `co_await CommFree()` goes on at
// once when the flag is clear, else from the event loop after it has been cleared (it may have
// been set again by then: look again). Destroying the suspended task forgets the wait.
class CommFreeAwaiter {
 public:
  CommFreeAwaiter();
  ~CommFreeAwaiter();
  CommFreeAwaiter(const CommFreeAwaiter &) = delete;
  CommFreeAwaiter &operator=(const CommFreeAwaiter &) = delete;

  bool await_ready() const;
  void await_suspend(std::coroutine_handle<> task);
  void await_resume() const noexcept {}

  // The flag was cleared: the task goes on from the event loop.
  void Wake();

 private:
  std::coroutine_handle<> task_;
  std::unique_ptr<QObject> guard_;  // the resumption is dropped with it
  bool registered_ = false;
};

CommFreeAwaiter CommFree();

}  // namespace qz
