#include "app/patrolthread.h"

#include "app/patrol.h"
#include "common/logcat.h"

#include <atomic>
#include <chrono>
#include <future>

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
    ready_.set_value(home.Home());
    exec();
  }
  std::promise<WorkHomeRef> ready_;
};

PatrolThread::PatrolThread() = default;

PatrolThread::~PatrolThread() {
  Stop();
}

void PatrolThread::Start(Patrol &patrol, std::function<void()> start) {
  if (thread_) return;
  thread_ = std::make_unique<Thread>();
  thread_->setObjectName(QStringLiteral("patrol"));
  std::future<WorkHomeRef> ready = thread_->ready_.get_future();
  thread_->start();
  home_ = ready.get();
  patrol_ = &patrol;
  patrol.moveToThread(thread_.get());
  Post(std::move(start));
}

void PatrolThread::Post(std::function<void()> work) const {
  if (home_) PostToHome(home_, std::move(work));
}

bool PatrolThread::RunAndWait(std::function<void()> work, int timeoutMs) const {
  if (!home_) return false;
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ran = done->get_future();
  PostToHome(home_, [work = std::move(work), done] {
    work();
    done->set_value();
  });
  return ran.wait_for(std::chrono::milliseconds(timeoutMs)) == std::future_status::ready;
}

bool PatrolThread::Stop() {
  if (!thread_) return true;
  QThread *const back = QThread::currentThread();
  Patrol *const patrol = patrol_;
  Thread *const thread = thread_.get();
  // The promise orders what the patrol's thread did before its end before what this thread
  // does after it, in a way a thread checker sees (QThread's own wait is not instrumented).
  auto shut = std::make_shared<std::promise<void>>();
  std::future<void> shutDone = shut->get_future();
  Post([patrol, back, thread, shut] {
    patrol->Shutdown();
    // Pushed back from its own thread (a thread cannot pull an object).
    patrol->moveToThread(back);
    thread->quit();
    shut->set_value();
  });
  home_.reset();
  const auto limit = std::chrono::milliseconds(kEndWaitMs);
  if (shutDone.wait_for(limit) != std::future_status::ready || !thread_->wait(kEndWaitMs)) {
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
