// The program Qz800forWin.
#include "app/app.h"
#include "app/demo.h"
#include "app/laterwindows_program.h"
#include "app/programactions.h"

#include <QApplication>

int main(int argc, char **argv) {
  QApplication application(argc, argv);
  qz::InstallProgramWindows();
  qz::InstallProgramActions();
  qz::CQz800wMngApp app;
  // scripts/demo runs the program for a while and has it say what it did (see app/demo.h).
  qz::DemoRun demo;
  if (!app.InitInstance()) return app.OtherInstanceRunning() ? 0 : 1;
  demo.Attach(app);
  return application.exec();
}
