// The program Qz800forWin.
#include "app/app.h"
#include "app/cmdline.h"
#include "app/demo.h"
#include "app/laterwindows_program.h"
#include "app/mainframe.h"
#include "app/programactions.h"
#include "common/commbusy.h"

#include <QApplication>
#include <QEvent>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <memory>

namespace {

// SIGTERM (the end of a desktop session, a service manager's stop) reaches the event loop
// through this socket pair: the handler only writes one byte.
int g_terminateSockets[2] = {-1, -1};

void OnTerminateSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(g_terminateSockets[1], &byte, 1);
  errno = saved;
}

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

// Ends the program as the closing of its main window does (position and column widths saved,
// monitor windows and files closed, tray icon removed), once no talk with the base unit is
// under way: a pass or download in progress is let finish, as a close would be refused then.
void EndAsMainWindowClose(qz::CQz800wMngApp &app) {
  if (qz::CommBusy()) {
    QTimer::singleShot(200, [&app] { EndAsMainWindowClose(app); });
    return;
  }
  if (qz::CMainFrame *frame = app.MainFrame()) frame->close();
  // Not quit(): that asks every window to close first, and a window that only hides itself
  // would keep the program running.
  QCoreApplication::exit(0);
}

void HandleTerminate(qz::CQz800wMngApp &app, QObject *owner) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_terminateSockets) != 0) return;
  auto *notifier = new QSocketNotifier(g_terminateSockets[0], QSocketNotifier::Read, owner);
  QObject::connect(notifier, &QSocketNotifier::activated, owner, [&app, notifier] {
    char byte = 0;
    [[maybe_unused]] const ssize_t got = ::read(g_terminateSockets[0], &byte, 1);
    notifier->setEnabled(false);
    EndAsMainWindowClose(app);
  });
  struct sigaction action {};
  action.sa_handler = OnTerminateSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
}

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
  HandleTerminate(app, &application);
  demo.Attach(app);
  const int status = application.exec();
  ::signal(SIGTERM, SIG_DFL);
  return status;
}
