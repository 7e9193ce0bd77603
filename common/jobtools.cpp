#include "common/jobtools.h"

#include "common/clock.h"

#include <QCoreApplication>
#include <QObject>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>

namespace qz {
namespace {

std::atomic<int> g_backgroundWork{0};

// The work posted to the main thread, in the order it was posted. Each item is handed over
// under `mutex`: the posting thread builds the closure and Qt's event for it before it lets go
// of the mutex, and the main thread takes the mutex before it touches either, so the hand-over
// is ordered by a lock of our own (release, then acquire), not only by Qt's event queue, whose
// own lock a thread checker does not see. Never destroyed: work still queued when the program
// ends is dropped with it.
struct MainThreadQueue {
  std::mutex mutex;
  std::deque<std::function<void()>> work;
  QObject *runner = nullptr;  // lives on the main thread
  QCoreApplication *app = nullptr;
};

MainThreadQueue &TheMainThreadQueue() {
  static auto *queue = new MainThreadQueue;
  return *queue;
}

// Runs one posted item per call, from the main thread's event loop; it is called once for each
// item posted (an event of Qt's own making per item, as a queued call would post), so that a
// loop started by an item still delivers the items after it, in order.
class MainThreadRunner : public QObject {
  Q_OBJECT

 public:
  Q_INVOKABLE void RunOne() {
    std::function<void()> work;
    {
      MainThreadQueue &queue = TheMainThreadQueue();
      std::lock_guard<std::mutex> lock(queue.mutex);
      if (queue.work.empty()) return;
      work = std::move(queue.work.front());
      queue.work.pop_front();
    }
    if (work) work();
  }
};

// Made on the main thread as the application object is made, before any thread can post: the
// main thread's first look at it is then ordered after its making.
void MakeMainThreadRunner() {
  MainThreadQueue &queue = TheMainThreadQueue();
  std::lock_guard<std::mutex> lock(queue.mutex);
  queue.runner = new MainThreadRunner;
  queue.app = QCoreApplication::instance();
}
Q_COREAPP_STARTUP_FUNCTION(MakeMainThreadRunner)

}  // namespace

SteadyTimer::SteadyTimer(std::function<void()> fire) : fire_(std::move(fire)) {
  timer_.setSingleShot(true);
  QObject::connect(&timer_, &QTimer::timeout, [this] { Look(); });
}

void SteadyTimer::Start(std::int64_t ms) {
  deadline_ = SteadyMilliseconds() + std::max<std::int64_t>(ms, 0);
  active_ = true;
  timer_.start(static_cast<int>(std::clamp<std::int64_t>(ms, 0, kLookMs)));
}

void SteadyTimer::Stop() {
  active_ = false;
  timer_.stop();
}

void SteadyTimer::Look() {
  if (!active_) return;
  const std::int64_t left = deadline_ - SteadyMilliseconds();
  if (left > 0) {
    timer_.start(static_cast<int>(std::min<std::int64_t>(left, kLookMs)));
    return;
  }
  active_ = false;
  fire_();
}

void PostToMainThread(std::function<void()> work) {
  QCoreApplication *app = QCoreApplication::instance();
  if (app == nullptr) return;
  MainThreadQueue &queue = TheMainThreadQueue();
  std::lock_guard<std::mutex> lock(queue.mutex);
  if (queue.runner == nullptr) {
    // Made by whichever thread posts first, then handed to the application's thread; one made
    // for an application object that is gone is left as it is (its thread is gone too).
    queue.runner = new MainThreadRunner;
    queue.runner->moveToThread(app->thread());
    queue.app = app;
  }
  queue.work.push_back(std::move(work));
  // The call is named, so that Qt builds its event inside Qt, and posted before the mutex is let
  // go (above): nothing the main thread reads before it takes the mutex was written here.
  QMetaObject::invokeMethod(queue.runner, "RunOne", Qt::QueuedConnection);
}

int BackgroundWorkCount() {
  return g_backgroundWork.load();
}

BackgroundWork::BackgroundWork() {
  ++g_backgroundWork;
}

BackgroundWork::~BackgroundWork() {
  --g_backgroundWork;
}

StepQueue::StepQueue() : alive_(std::make_shared<int>(0)) {}

StepQueue::~StepQueue() = default;

void StepQueue::Add(Step step) {
  waiting_.push_back(std::move(step));
  if (!running_) RunNext();
}

void StepQueue::RunNext() {
  while (!running_ && !waiting_.empty()) {
    Step step = std::move(waiting_.front());
    waiting_.pop_front();
    running_ = true;
    if (!counted_) counted_ = std::make_unique<BackgroundWork>();
    auto starting = std::make_shared<bool>(true);
    auto once = std::make_shared<bool>(false);
    const std::weak_ptr<int> alive = alive_;
    step([this, alive, starting, once] {
      if (*once || alive.expired()) return;
      *once = true;
      running_ = false;
      // A step that ended within its own start leaves the next one to the loop below.
      if (!*starting) RunNext();
    });
    *starting = false;
  }
  if (!running_ && waiting_.empty()) counted_.reset();
}

}  // namespace qz

#include "jobtools.moc"
