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

// After the program's event loop has returned `code`: a thread that the end could not join (the
// patrol's thread after a stop that timed out, a command job's worker that a base unit still
// holds) would run on while the
// process takes itself apart, so the process ends at once with `code` (ExitProcessAtOnce,
// app/unaskedend.h), saying why on standard error; what the end could save is saved, and kept
// warning records are in the recovery journal. Otherwise returns `code`.
int EndOfEventLoop(int code);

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
