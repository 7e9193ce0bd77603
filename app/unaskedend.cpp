#include "app/unaskedend.h"

#include "app/app.h"
#include "app/mainframe.h"
#include "common/clock.h"
#include "common/commbusy.h"
#include "common/jobtools.h"
#include "common/logcat.h"
#include "monitor/warnrecovery.h"
#include "protocol/cmdjob.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QSessionManager>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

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
// How often the signals' thread looks at the time while an end is under way.
constexpr int kWatchLookMs = 10;

void ExitAtOnce(int code) {
  // The journal holds what the log has not taken, as after a kill.
  std::fflush(stderr);
  ::_exit(code);
}

std::mutex g_exitMutex;
std::function<void(int)> g_exitAtOnce = ExitAtOnce;  // guarded by g_exitMutex

}  // namespace

std::function<void(int)> SetUnaskedEndExitForTesting(std::function<void(int)> exit) {
  std::lock_guard lock(g_exitMutex);
  std::function<void(int)> previous = std::move(g_exitAtOnce);
  g_exitAtOnce = exit ? std::move(exit) : std::function<void(int)>(ExitAtOnce);
  return previous;
}

void ExitProcessAtOnce(int code) {
  std::function<void(int)> exit;
  {
    std::lock_guard lock(g_exitMutex);
    exit = g_exitAtOnce;
  }
  exit(code);
}

// The signals' own thread: it reads them from the socket pair and hands the end to the main
// thread, then watches the time: 5 s after the signal (or after an end that began on the main
// thread) with the end not done, it ends the process itself.
class UnaskedEnd::Watch {
 public:
  explicit Watch(UnaskedEnd &end) : guard_(&end) {
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] { Run(); });
  }
  ~Watch() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    Wake();
    thread_.join();
    for (int fd : wake_) {
      if (fd >= 0) ::close(fd);
    }
  }
  Watch(const Watch &) = delete;
  Watch &operator=(const Watch &) = delete;

  // Main thread: the end has begun at `since` (steady milliseconds), unless a signal began it
  // before. Returns the moment the end began.
  std::int64_t Arm(std::int64_t since) {
    std::int64_t began = since;
    {
      std::lock_guard lock(mutex_);
      if (!armed_) {
        armed_ = true;
        armedAt_ = since;
        realArmedAt_ = std::chrono::steady_clock::now();
      }
      began = armedAt_;
    }
    Wake();
    return began;
  }
  // Main thread: the end has done its part; the process ends with the event loops.
  void Done() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    Wake();
  }

 private:
  void Wake() {
    const char byte = 1;
    if (wake_[1] >= 0) {
      [[maybe_unused]] const ssize_t written = ::write(wake_[1], &byte, 1);
    }
  }
  void Run();

  QPointer<UnaskedEnd> guard_;  // made on the main thread, looked at there
  int wake_[2] = {-1, -1};
  std::thread thread_;
  std::mutex mutex_;
  bool stop_ = false;   // guarded by mutex_
  bool armed_ = false;  // guarded by mutex_
  bool done_ = false;   // guarded by mutex_
  std::int64_t armedAt_ = 0;
  std::chrono::steady_clock::time_point realArmedAt_;
};

void UnaskedEnd::Watch::Run() {
  for (;;) {
    int timeoutMs = -1;
    {
      std::lock_guard lock(mutex_);
      if (stop_) return;
      if (armed_ && !done_) timeoutMs = kWatchLookMs;
    }
    pollfd fds[2] = {{g_signalSockets[0], POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, timeoutMs) < 0) {
      fds[0].revents = fds[1].revents = 0;
      // Nothing can be read (an interruption aside): the time is still watched.
      if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(kWatchLookMs));
    }
    if ((fds[1].revents & POLLIN) != 0) {
      char drained[16];
      while (::read(wake_[0], drained, sizeof drained) > 0) {
      }
    }
    if ((fds[0].revents & POLLIN) != 0) {
      char byte = 0;
      [[maybe_unused]] const ssize_t got = ::read(g_signalSockets[0], &byte, 1);
      bool first = false;
      {
        std::lock_guard lock(mutex_);
        first = !armed_;
        if (first) {
          armed_ = true;
          armedAt_ = SteadyMilliseconds();
          realArmedAt_ = std::chrono::steady_clock::now();
        }
      }
      if (first) {
        PostToMainThread([guard = guard_] {
          if (guard) guard->End();
        });
      }
    }
    std::int64_t passed = 0;
    {
      std::lock_guard lock(mutex_);
      if (stop_) return;
      if (!armed_ || done_) continue;
      const std::int64_t realMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - realArmedAt_)
                                      .count();
      passed = std::max(SteadyMilliseconds() - armedAt_, realMs);
    }
    if (passed < kEndLimitMs) continue;
    qCWarning(lcApp) << "the main thread has not ended the program within" << kEndLimitMs
                     << "ms of the end's start: the program ends now; warning records not yet in"
                        " the log are kept in"
                     << WarningJournalPath() << "for the next start";
    ExitProcessAtOnce(0);
    return;
  }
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
  watch_.reset();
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
  // A signal that came while the start ran (caught early) waits in the socket and is taken as
  // soon as the signals' thread runs; the end waits for the event loop.
  if (!CatchEndSignalsEarly()) return false;
  watch_ = std::make_unique<Watch>(*this);
  signalsCaught_ = true;
  return true;
}

void UnaskedEnd::OnSessionEnding() {
  sessionEnding_ = true;
}

void UnaskedEnd::End() {
  if (ending_) return;
  ending_ = true;
  // The signals' thread watches the same 5 s, from the signal; counted here as it counts them.
  const std::int64_t signalled = watch_ ? watch_->Arm(SteadyMilliseconds()) : SteadyMilliseconds();
  const auto since = std::make_shared<BoundedElapsed>();
  const std::int64_t before = std::max<std::int64_t>(SteadyMilliseconds() - signalled, 0);
  auto cancelledAt = std::make_shared<std::int64_t>(-1);
  const auto endNow = [this, since, before, cancelledAt] {
    const std::int64_t elapsed = before + since->Ms();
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
    bool patrolEnded = true;
    if (CMainFrame *frame = app_.MainFrame())
      patrolEnded = frame->EndUnasked(std::max<std::int64_t>(left, 0));
    if (watch_) watch_->Done();
    if (jobsRunning || !patrolEnded || AnyCmdJobRunning()) {
      // A thread that cannot be joined: the program ends here, with what was saved.
      qCWarning(lcApp) << (patrolEnded ? "the base unit still holds a command job:"
                                       : "the patrol's thread has not ended:")
                       << "the program ends without waiting for it";
      ExitProcessAtOnce(0);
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
