#include "app/unaskedend.h"

#include "app/app.h"
#include "app/mainframe.h"
#include "common/clock.h"
#include "common/commbusy.h"
#include "common/logcat.h"
#include "protocol/cmdjob.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>

namespace qz {
namespace {

// The signals reach the event loop through this socket pair: the handler only writes one byte.
int g_signalSockets[2] = {-1, -1};

void OnEndSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(g_signalSockets[1], &byte, 1);
  errno = saved;
}

constexpr int kEndSignals[] = {SIGTERM, SIGHUP};
// How often the end looks again whether the talk with the base unit is over.
constexpr int kBusyRetryMs = 100;
// The whole end, from the signal to the end of the process, on the steady clock.
constexpr std::int64_t kEndLimitMs = 5000;
// How long the end lets a talk with the base unit under way finish...
constexpr std::int64_t kBusyLimitMs = 2500;
// ...and how long it then waits for the cancelled command jobs to return.
constexpr std::int64_t kCancelLimitMs = 1000;
// Kept for what follows the save (the windows, the profile, the event loops' end).
constexpr std::int64_t kEndMarginMs = 500;

void ExitAtOnce(int code) {
  // The journal holds what the log has not taken, as after a kill.
  std::fflush(stderr);
  ::_exit(code);
}

std::function<void(int)> g_exitAtOnce = ExitAtOnce;

}  // namespace

std::function<void(int)> SetUnaskedEndExitForTesting(std::function<void(int)> exit) {
  std::function<void(int)> previous = std::move(g_exitAtOnce);
  g_exitAtOnce = exit ? std::move(exit) : std::function<void(int)>(ExitAtOnce);
  return previous;
}

UnaskedEnd::UnaskedEnd(CQz800wMngApp &app) : app_(app) {
  if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
    connect(
        gui, &QGuiApplication::commitDataRequest, this,
        [this](QSessionManager &) { OnSessionEnding(); }, Qt::DirectConnection);
    gui->installEventFilter(this);
  }
}

UnaskedEnd::~UnaskedEnd() {
  if (!signalsCaught_) return;
  for (int number : kEndSignals) ::signal(number, SIG_DFL);
  for (int &fd : g_signalSockets) {
    ::close(fd);
    fd = -1;
  }
}

bool CatchEndSignalsEarly() {
  if (g_signalSockets[0] >= 0) return true;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalSockets) != 0) return false;
  struct sigaction action {};
  action.sa_handler = OnEndSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int number : kEndSignals) ::sigaction(number, &action, nullptr);
  return true;
}

bool UnaskedEnd::CatchSignals() {
  if (signalsCaught_) return true;
  // A signal that came while the start ran (caught early) waits in the socket and is taken
  // as soon as the event loop runs.
  if (!CatchEndSignalsEarly()) return false;
  auto *notifier = new QSocketNotifier(g_signalSockets[0], QSocketNotifier::Read, this);
  connect(notifier, &QSocketNotifier::activated, this, [this, notifier] {
    char byte = 0;
    [[maybe_unused]] const ssize_t got = ::read(g_signalSockets[0], &byte, 1);
    notifier->setEnabled(false);
    End();
  });
  signalsCaught_ = true;
  return true;
}

void UnaskedEnd::OnSessionEnding() {
  sessionEnding_ = true;
}

void UnaskedEnd::End() {
  if (ending_) return;
  ending_ = true;
  const std::int64_t since = SteadyMilliseconds();
  auto cancelledAt = std::make_shared<std::int64_t>(-1);
  const auto endNow = [this, since, cancelledAt] {
    const std::int64_t elapsed = SteadyMilliseconds() - since;
    // A pass or download in progress is let finish, as a close would be refused then, but only
    // for a few seconds: one held by a dialog, or by a base unit that does not answer, would
    // keep the program from ever ending.
    if (*cancelledAt < 0) {
      if (CommBusy() && elapsed < kBusyLimitMs) return false;
      if (!AnyCmdJobRunning()) {
        *cancelledAt = elapsed;
      } else {
        qCWarning(lcApp) << "ending while a talk with the base unit is still under way:"
                            " its command jobs are cancelled";
        CancelAllCmdJobs();
        *cancelledAt = elapsed;
        return false;
      }
    }
    // The cancelled jobs end at their next look at the flag; a worker that waits for a reply
    // the base unit is late with is not waited for beyond the limit.
    const bool jobsRunning = AnyCmdJobRunning();
    if (jobsRunning && elapsed - *cancelledAt < kCancelLimitMs) return false;
    const std::int64_t left = kEndLimitMs - kEndMarginMs - elapsed;
    if (CMainFrame *frame = app_.MainFrame()) frame->EndUnasked(std::max<std::int64_t>(left, 0));
    if (jobsRunning) {
      // Its command job cannot be joined: the program ends here, with what was saved.
      qCWarning(lcApp) << "the base unit still holds a command job: the program ends without"
                          " waiting for it";
      g_exitAtOnce(0);
    }
    // Not quit(): that asks every window to close first, and a window that only hides itself
    // would keep the program running.
    QCoreApplication::exit(0);
    return true;
  };
  if (endNow()) return;
  auto *retry = new QTimer(this);
  retry->setInterval(kBusyRetryMs);
  connect(retry, &QTimer::timeout, this, [retry, endNow] {
    if (endNow()) retry->stop();
  });
  retry->start();
}

bool UnaskedEnd::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() == QEvent::Quit && sessionEnding_ && watched == QCoreApplication::instance()) {
    End();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace qz
