// The program Qz800forWin.
#include "app/app.h"
#include "app/cmdline.h"
#include "app/demo.h"
#include "app/laterwindows_program.h"
#include "app/mainframe.h"
#include "app/programactions.h"
#include "app/programend.h"
#include "app/unaskedend.h"
#include "common/privatefolder.h"
#include "common/timezone.h"

#include <QApplication>

#include <memory>

int main(int argc, char **argv) {
  // Before anything is made: nothing the program makes, in any folder, can be written by
  // another user, whatever the user's umask.
  qz::CloseUmaskToOthers();
  // Before anything reads the time zone (the C library, Qt): TZ is what was checked.
  qz::SettleTimeZone();
  if (const int status = qz::HandleProgramOptions(argc, argv, stdout); status >= 0) return status;
  auto noDisplay = std::make_unique<qz::NoDisplayGuard>();
  QApplication application(argc, argv);
  noDisplay.reset();
  // From here on an end signal does not cut the start short (the merge of the recovery journal
  // runs in it): the program ends once it has started.
  qz::CatchEndSignalsEarly();
  qz::InstallProgramWindows();
  qz::InstallProgramActions();
  qz::CQz800wMngApp app;
  // scripts/demo runs the program for a while and has it say what it did (see app/demo.h).
  qz::DemoRun demo;
  if (!app.InitInstance()) return app.OtherInstanceRunning() ? 0 : 1;
  // The program ends with its main window, also while other windows are still shown.
  qz::ProgramEnd programEnd(app);
  // SIGTERM, SIGHUP and the end of the session end the program without asking.
  qz::UnaskedEnd unaskedEnd(app);
  unaskedEnd.CatchSignals();
  demo.Attach(app);
  return qz::EndOfEventLoop(application.exec());
}
