#pragma once
// The end of the program that no user asked for: SIGTERM (a service manager's stop, the end of
// a desktop session), SIGHUP (the session or its terminal gone) and the session manager's quit
// at logout. Nothing is asked and nothing waits for a user: once no talk with the base unit is
// under way, or after a few seconds at most (the command jobs still running are then
// cancelled), the main frame ends without its question (CMainFrame::EndUnasked: what can be
// saved is saved, kept warning records stay in the recovery journal) and the event loops end
// with 0.

#include <QObject>

class QEvent;

namespace qz {

class CQz800wMngApp;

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

  // From now on SIGTERM and SIGHUP end the program this way (until this object goes; one
  // object at a time). False when they could not be caught.
  bool CatchSignals();
  // The session manager has asked the program to save for the end of the session: the quit
  // that follows ends the program this way. (The application's commitDataRequest.)
  void OnSessionEnding();
  // Ends the program as said above; again while the first end waits for the base unit, nothing.
  void End();
  bool Ending() const { return ending_; }

 protected:
  // The application's Quit, once the session is ending.
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  CQz800wMngApp &app_;
  bool sessionEnding_ = false;
  bool ending_ = false;
  bool signalsCaught_ = false;
};

}  // namespace qz
