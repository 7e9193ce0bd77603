#pragma once
// How the program ends: with its main frame. Once the frame has done its close steps (the
// user's close, also after the question about kept warning records, or an end that no user
// asked for), the event loops end with 0, also while monitor windows or notices are still
// shown: with QGuiApplication::quitOnLastWindowClosed off they would not end it. Hiding the
// frame to the tray does not end it.
//
// An end from inside the event loop that none of these paths sees (Qt's platform plugin calls
// exit() when the connection to the window system breaks) still says on standard error what
// the warning records left in the recovery journal are; the journal holds them already.

namespace qz {

class CQz800wMngApp;

class ProgramEnd {
 public:
  // `app` has started: its main frame exists.
  explicit ProgramEnd(CQz800wMngApp &app);
  // The end through the program's own path: the exit hook says nothing any more.
  ~ProgramEnd();
  ProgramEnd(const ProgramEnd &) = delete;
  ProgramEnd &operator=(const ProgramEnd &) = delete;
};

}  // namespace qz
