// The program Qz800forWin.
#include "app/app.h"
#include "app/cmdline.h"
#include "app/demo.h"
#include "app/laterwindows_program.h"
#include "app/mainframe.h"
#include "app/programactions.h"
#include "app/unaskedend.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>

#include <memory>

namespace {

// The program ends when its main window has closed, also while monitor windows or notices are
// still shown (they are not the last window then). A close event that leaves the main window
// hidden was accepted; hiding it to the tray sends none.
class EndWithMainWindow : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (event->type() == QEvent::Close) {
      auto *frame = static_cast<QWidget *>(watched);
      QTimer::singleShot(0, frame, [frame] {
        if (!frame->isVisible()) QCoreApplication::exit(0);
      });
    }
    return false;
  }
};

}  // namespace

int main(int argc, char **argv) {
  if (const int status = qz::HandleProgramOptions(argc, argv, stdout); status >= 0) return status;
  auto noDisplay = std::make_unique<qz::NoDisplayGuard>();
  QApplication application(argc, argv);
  noDisplay.reset();
  qz::InstallProgramWindows();
  qz::InstallProgramActions();
  qz::CQz800wMngApp app;
  // scripts/demo runs the program for a while and has it say what it did (see app/demo.h).
  qz::DemoRun demo;
  if (!app.InitInstance()) return app.OtherInstanceRunning() ? 0 : 1;
  EndWithMainWindow endWithMainWindow;
  app.MainFrame()->installEventFilter(&endWithMainWindow);
  // SIGTERM, SIGHUP and the end of the session end the program without asking.
  qz::UnaskedEnd unaskedEnd(app);
  unaskedEnd.CatchSignals();
  demo.Attach(app);
  return application.exec();
}
