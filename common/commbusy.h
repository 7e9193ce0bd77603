// The process-wide "talking to the base unit" flag (CommBusy) and its check.
#pragma once

#include <coroutine>
#include <memory>

namespace qz {

struct WorkHome;

// The process-wide flag that is set while the program talks to the base unit on behalf of the
// patrol or a download dialog. It has one owner at a time across the threads: the patrol's
// thread and the windows' take it with TakeCommBusy (a test-and-set) and the owner clears it.
bool CommBusy();
// Sets the flag clear when it is taken: true when the caller now owns it, false (nothing
// changed) when another owns it.
bool TakeCommBusy();
// Clears the flag (`busy` false, by its owner) and wakes the tasks that wait for it. Setting it
// without asking (`busy` true) is for a stand-in of another owner in tests.
void SetCommBusy(bool busy);

// The flag; when it is set and `show` is true, string 1005 is shown in a message box first.
// Menu commands and dialogs ask this before they start talking to a unit.
bool CheckCommBusy(bool show);
// Takes the flag for a window's work with the base unit; when another owns it and `show` is
// true, string 1005 is shown in a message box. True when taken.
bool TakeCommBusyOrSay(bool show);

// The clearing of the flag as a task's wait (common/task.h): `co_await CommFree()` goes on at
// once when the flag is clear, else from the event loop after it has been cleared (it may have
// been set again by then: look again). Destroying the suspended task forgets the wait. The flag
// may be cleared on another thread than the one that waits.
class CommFreeAwaiter {
 public:
  CommFreeAwaiter();
  ~CommFreeAwaiter();
  CommFreeAwaiter(const CommFreeAwaiter &) = delete;
  CommFreeAwaiter &operator=(const CommFreeAwaiter &) = delete;

  bool await_ready() const;
  // False (the task goes on at once) when the flag was cleared meanwhile.
  bool await_suspend(std::coroutine_handle<> task);
  void await_resume() const noexcept {}

  // The flag was cleared: the task goes on from the event loop of the thread that waits.
  void Wake();

 private:
  std::coroutine_handle<> task_;
  std::shared_ptr<WorkHome> home_;
  std::shared_ptr<char> alive_;  // the resumption is dropped with it
  bool registered_ = false;
};

CommFreeAwaiter CommFree();

}  // namespace qz
