#include "app/patrolthread.h"

#include "app/patrol.h"
#include "common/logcat.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <utility>

namespace qz {
namespace {

std::atomic<bool> g_ownThread{true};
std::atomic<int> g_leftRunning{0};

}  // namespace

bool PatrolOnOwnThread() {
  return g_ownThread.load();
}
void SetPatrolOnOwnThread(bool own) {
  g_ownThread.store(own);
}
int PatrolThreadsLeftRunning() {
  return g_leftRunning.load();
}

// Makes the thread a home for the work it hands over, says so, and runs its event loop.
class PatrolThread::Thread : public QThread {
 public:
  void run() override {
    {
      ThreadHome home;
      ready_.set_value(home.Home());
      exec();
    }
    {
      std::lock_guard lock(endMutex_);
      ended_ = true;
      if (left_) --g_leftRunning;
    }
    // Everything this thread did, also in the events its loop took after the stop's, is ordered
    // before what the stopping thread does once it sees the end, in a way a thread checker sees
    // (QThread's own wait is not instrumented). Nothing of this object is touched after it.
    if (const std::shared_ptr<std::promise<void>> end = std::move(ended)) end->set_value();
  }
  // Set by the stop's work on this thread: the promise kept at the very end.
  std::shared_ptr<std::promise<void>> ended;
  // A stop did not end it in time: counted until it ends.
  void Leave() {
    std::lock_guard lock(endMutex_);
    if (ended_ || left_) return;
    left_ = true;
    ++g_leftRunning;
  }
  std::promise<WorkHomeRef> ready_;

 private:
  std::mutex endMutex_;
  bool ended_ = false;
  bool left_ = false;
};

PatrolThread::PatrolThread() = default;

PatrolThread::~PatrolThread() {
  if (Stop(stopAsked_ ? 0 : kEndWaitMs)) return;
  // Left running to the end of the process: destroying a running thread would end the process.
  (void)thread_.release();
}

void PatrolThread::Start(Patrol &patrol, std::function<void()> start) {
  if (thread_) return;
  thread_ = std::make_unique<Thread>();
  thread_->setObjectName(QStringLiteral("patrol"));
  std::future<WorkHomeRef> ready = thread_->ready_.get_future();
  thread_->start();
  home_ = ready.get();
  patrol_ = &patrol;
  stopAsked_ = false;
  patrol.moveToThread(thread_.get());
  Post(std::move(start));
}

bool PatrolThread::Post(std::function<void()> work) const {
  if (!home_ || stopAsked_) return false;
  PostToHome(home_, std::move(work));
  return true;
}

bool PatrolThread::RunAndWait(std::function<void()> work, int timeoutMs) const {
  if (!home_ || stopAsked_) return false;
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ran = done->get_future();
  PostToHome(home_, [work = std::move(work), done] {
    work();
    done->set_value();
  });
  return WaitBounded(
      [&ran](std::chrono::milliseconds slice) {
        return ran.wait_for(slice) == std::future_status::ready;
      },
      timeoutMs);
}

bool PatrolThread::Stop(int waitMs) {
  if (!thread_) return true;
  if (!stopAsked_) {
    stopAsked_ = true;
    QThread *const back = QThread::currentThread();
    Patrol *const patrol = patrol_;
    Thread *const thread = thread_.get();
    // Kept by the thread at its very end (Thread::run).
    shut_ = std::make_shared<std::promise<void>>();
    shutDone_ = shut_->get_future().share();
    PostToHome(home_, [patrol, back, thread, shut = shut_] {
      patrol->Shutdown();
      // Pushed back from its own thread (a thread cannot pull an object).
      patrol->moveToThread(back);
      thread->ended = shut;
      thread->quit();
    });
    home_.reset();
  }
  const bool ended = WaitBounded(
      [this](std::chrono::milliseconds slice) {
        if (shutDone_.wait_for(slice) != std::future_status::ready) return false;
        return thread_->wait(QDeadlineTimer(slice.count()));
      },
      waitMs);
  if (!ended) {
    thread_->Leave();
    qCWarning(lcPatrol) << "the patrol's thread has not ended within" << waitMs
                        << "ms: it is left running, and what it uses is kept";
    return false;
  }
  thread_.reset();
  patrol_ = nullptr;
  return true;
}

void PatrolThread::WhenEnded(std::function<void()> then) {
  QCoreApplication *app = QCoreApplication::instance();
  if (!thread_ || app == nullptr) return;
  auto once = std::make_shared<std::function<void()>>(std::move(then));
  const auto run = [once] {
    if (std::function<void()> work = std::exchange(*once, {})) work();
  };
  QObject::connect(thread_.get(), &QThread::finished, app, run, Qt::QueuedConnection);
  // One that ended before the connection was made.
  if (thread_->isFinished()) QMetaObject::invokeMethod(app, run, Qt::QueuedConnection);
}

}  // namespace qz
