#pragma once
// The end of the program that no user asked for: SIGTERM (a service manager's stop, the end of
// a desktop session), SIGHUP (the session or its terminal gone) and the session manager's quit
// at logout. Nothing is asked and nothing waits for a user, and the whole end takes at most 5 s
// on the steady clock: once no talk with the base unit is under way, or after 2.5 s (the command
// jobs still running are then cancelled, and given a second to return), the main frame ends
// without its question (CMainFrame::EndUnasked: what can be saved within the time left is saved,
// the patrol's thread is stopped, kept warning records stay in the recovery journal) and the
// event loops end with 0. A thread the end cannot join (a command job's worker that still waits
// for a late base unit, the patrol's thread) then leaves the process to end at once with 0, as
// after a kill.
//
// The signals are taken on a thread of their own, which hands the end to the main thread: when
// the main thread has not ended the program 5 s after the signal (a debugger holds it, a dialog
// waits on a share that hangs, the window system has stopped), that thread ends the process at
// once with 0; the warning records not yet in the log are in the recovery journal since they
// were kept.

#include <QObject>

#include <functional>
#include <memory>

class QEvent;

namespace qz {

class CQz800wMngApp;

// What ends the process at once when a thread cannot be joined (by default _exit after standard
// error is flushed); null restores it. Returns the one it replaces. Tests only: it may be called
// from the signals' thread.
std::function<void(int)> SetUnaskedEndExitForTesting(std::function<void(int)> exit);
// Ends the process at once with `code` that way (from any thread).
void ExitProcessAtOnce(int code);

// Catches SIGTERM and SIGHUP from the very start (before the start merges the recovery journal):
// one that comes before UnaskedEnd::CatchSignals is kept and ends the program, without asking,
// once its event loop runs. False when they could not be caught.
bool CatchEndSignalsEarly();

class UnaskedEnd : public QObject {
 public:
  explicit UnaskedEnd(CQz800wMngApp &app);
  ~UnaskedEnd() override;
  UnaskedEnd(const UnaskedEnd &) = delete;
  UnaskedEnd &operator=(const UnaskedEnd &) = delete;

  // From now on SIGTERM and SIGHUP end the program this way, taken on a thread of their own
  // (until this object goes; one object at a time). False when they could not be caught.
  bool CatchSignals();
  // The session manager has asked the program to save for the end of the session: the quit
  // that follows ends the program this way. (The application's commitDataRequest.)
  void OnSessionEnding();
  // Ends the program as said above (on the main thread); again while the first end waits for the
  // base unit, nothing.
  void End();
  bool Ending() const { return ending_; }

 protected:
  // The application's Quit, once the session is ending.
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  class Watch;

  CQz800wMngApp &app_;
  std::unique_ptr<Watch> watch_;
  bool sessionEnding_ = false;
  bool ending_ = false;
  bool signalsCaught_ = false;
};

}  // namespace qz
