#include "app/programend.h"

#include "app/app.h"
#include "app/mainframe.h"
#include "app/mainview.h"
#include "app/patrolthread.h"
#include "app/unaskedend.h"
#include "common/logcat.h"
#include "common/notice.h"
#include "monitor/warnrecovery.h"
#include "protocol/cmdjob.h"

#include <QCoreApplication>

#include <atomic>
#include <cstdlib>

namespace qz {
namespace {

std::atomic<CQz800wMngApp *> g_running{nullptr};

void OnExit() {
  CQz800wMngApp *app = g_running.exchange(nullptr);
  if (app == nullptr) return;
  qCWarning(lcApp) << "the program is ending without closing its main window"
                      " (the window system has gone)";
  // No window takes a notice any more.
  SetNoticeSink(nullptr);
  // The patrol's thread ends first (it needs the application object to take its end).
  CQz800wMngView *view = app->MainView();
  if (view != nullptr && QCoreApplication::instance() != nullptr && view->StopPatrol())
    NoteWarningRecordsAtEnd(view->WarningMails());
}

}  // namespace

int EndOfEventLoop(int code) {
  if (PatrolThreadsLeftRunning() == 0 && CmdJobWorkersLeft() == 0) return code;
  qCWarning(lcApp) << "a thread of the program has not ended (the patrol's, or a command job's"
                      " worker that the base unit holds): the program ends without waiting for it";
  ExitProcessAtOnce(code);
  return code;
}

ProgramEnd::ProgramEnd(CQz800wMngApp &app) {
  static const bool hooked = std::atexit(&OnExit) == 0;
  if (hooked) g_running.store(&app);
  if (CMainFrame *frame = app.MainFrame()) {
    // Queued: the close event is over by then.
    QObject::connect(
        frame, &CMainFrame::Closed, frame, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
  }
}

ProgramEnd::~ProgramEnd() {
  g_running.store(nullptr);
}

}  // namespace qz
