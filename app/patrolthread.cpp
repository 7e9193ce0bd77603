#include "app/patrolthread.h"

#include "app/patrol.h"
#include "common/logcat.h"

#include <QCoreApplication>
#include <QSemaphore>

#include <atomic>

namespace qz {
namespace {

std::atomic<bool> g_ownThread{true};

}  // namespace

bool PatrolOnOwnThread() {
  return g_ownThread.load();
}
void SetPatrolOnOwnThread(bool own) {
  g_ownThread.store(own);
}

// Makes the thread a home for the work it hands over, says so, and runs its event loop.
class PatrolThread::Thread : public QThread {
 public:
  void run() override {
    ThreadHome home;
    home_ = home.Home();
    ready_.release();
    exec();
  }
  WorkHomeRef home_;
  QSemaphore ready_;
};

PatrolThread::PatrolThread() = default;

PatrolThread::~PatrolThread() {
  Stop();
}

void PatrolThread::Start(Patrol &patrol, std::function<void()> start) {
  if (thread_) return;
  thread_ = std::make_unique<Thread>();
  thread_->setObjectName(QStringLiteral("patrol"));
  thread_->start();
  thread_->ready_.acquire();
  home_ = thread_->home_;
  patrol_ = &patrol;
  patrol.moveToThread(thread_.get());
  Post(std::move(start));
}

void PatrolThread::Post(std::function<void()> work) const {
  if (home_) PostToHome(home_, std::move(work));
}

bool PatrolThread::RunAndWait(std::function<void()> work, int timeoutMs) const {
  if (!home_) return false;
  auto done = std::make_shared<QSemaphore>();
  PostToHome(home_, [work = std::move(work), done] {
    work();
    done->release();
  });
  return done->tryAcquire(1, timeoutMs);
}

bool PatrolThread::Stop() {
  if (!thread_) return true;
  QThread *const back = QThread::currentThread();
  Patrol *const patrol = patrol_;
  Thread *const thread = thread_.get();
  Post([patrol, back, thread] {
    patrol->Shutdown();
    // Pushed back from its own thread (a thread cannot pull an object).
    patrol->moveToThread(back);
    thread->quit();
  });
  home_.reset();
  if (!thread_->wait(kEndWaitMs)) {
    qCWarning(lcPatrol) << "the patrol's thread did not end within" << kEndWaitMs << "ms";
    // Left running to the end of the process: destroying a running thread would end it.
    (void)thread_.release();
    return false;
  }
  thread_.reset();
  patrol_ = nullptr;
  return true;
}

}  // namespace qz
