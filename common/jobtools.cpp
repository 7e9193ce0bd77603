#include "common/jobtools.h"

#include "common/clock.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace qz {
namespace {

std::atomic<int> g_backgroundWork{0};
std::mutex g_probesMutex;
std::vector<const std::function<int()> *> g_probes;  // guarded by g_probesMutex

}  // namespace

// The work posted to one home, in the order it was posted. Each item is handed over under
// `mutex`: the posting thread builds the closure and Qt's event for it before it lets go of the
// mutex, and the home's thread takes the mutex before it touches either, so the hand-over is
// ordered by a lock of our own (release, then acquire), not only by Qt's event queue, whose own
// lock a thread checker does not see. The main thread's is never destroyed: work still queued
// when the program ends is dropped with it.
struct WorkHome {
  std::mutex mutex;
  std::deque<std::function<void()>> work;
  QObject *runner = nullptr;  // lives on the home's thread; null once a thread's home is gone
  QCoreApplication *app = nullptr;
  bool main = false;
};

namespace {

// Runs one posted item per call, from its home's event loop; it is called once for each item
// posted (an event of Qt's own making per item, as a queued call would post), so that a loop
// started by an item still delivers the items after it, in order.
class HomeRunner : public QObject {
  Q_OBJECT

 public:
  explicit HomeRunner(WorkHome *home) : home_(home) {}
  Q_INVOKABLE void RunOne() {
    std::function<void()> work;
    {
      std::lock_guard<std::mutex> lock(home_->mutex);
      if (home_->work.empty()) return;
      work = std::move(home_->work.front());
      home_->work.pop_front();
    }
    if (work) work();
  }

 private:
  WorkHome *home_;
};

const WorkHomeRef &TheMainHome() {
  static auto *home = new WorkHomeRef([] {
    auto made = std::make_shared<WorkHome>();
    made->main = true;
    return made;
  }());
  return *home;
}

// The home of the calling thread when it made one.
thread_local WorkHome *t_home = nullptr;
thread_local std::weak_ptr<WorkHome> t_homeRef;

// Made on the main thread as the application object is made, before any thread can post: the
// main thread's first look at it is then ordered after its making.
void MakeMainThreadRunner() {
  WorkHome &home = *TheMainHome();
  std::lock_guard<std::mutex> lock(home.mutex);
  home.runner = new HomeRunner(&home);
  home.app = QCoreApplication::instance();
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

BoundedElapsed::BoundedElapsed()
    : steadyStart_(SteadyMilliseconds()), realStart_(std::chrono::steady_clock::now()) {}

std::int64_t BoundedElapsed::Ms() const {
  const std::int64_t realMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - realStart_)
                                  .count();
  return std::max(SteadyMilliseconds() - steadyStart_, realMs);
}

bool WaitBounded(const std::function<bool(std::chrono::milliseconds slice)> &waitSlice,
                 std::int64_t limitMs) {
  constexpr std::int64_t kSliceMs = 10;
  const BoundedElapsed elapsed;
  for (;;) {
    const std::int64_t left = limitMs - elapsed.Ms();
    if (waitSlice(std::chrono::milliseconds(std::clamp<std::int64_t>(left, 0, kSliceMs))))
      return true;
    if (left <= 0) return false;
  }
}

void PostToHome(const WorkHomeRef &target, std::function<void()> work) {
  QCoreApplication *app = QCoreApplication::instance();
  if (app == nullptr || !target) return;
  WorkHome &home = *target;
  std::lock_guard<std::mutex> lock(home.mutex);
  if (home.main && home.runner == nullptr) {
    // Made by whichever thread posts first, then handed to the application's thread; one made
    // for an application object that is gone is left as it is (its thread is gone too).
    home.runner = new HomeRunner(&home);
    home.runner->moveToThread(app->thread());
    home.app = app;
  }
  // A thread's home that is gone takes nothing.
  if (home.runner == nullptr) return;
  home.work.push_back(std::move(work));
  // The call is named, so that Qt builds its event inside Qt, and posted before the mutex is let
  // go (above): nothing the home's thread reads before it takes the mutex was written here.
  QMetaObject::invokeMethod(home.runner, "RunOne", Qt::QueuedConnection);
}

void PostToMainThread(std::function<void()> work) {
  PostToHome(TheMainHome(), std::move(work));
}

WorkHomeRef MainHome() {
  return TheMainHome();
}

WorkHomeRef CurrentHome() {
  if (t_home != nullptr) {
    if (WorkHomeRef home = t_homeRef.lock()) return home;
  }
  return TheMainHome();
}

bool OnMainThread() {
  QCoreApplication *app = QCoreApplication::instance();
  return app == nullptr || QThread::currentThread() == app->thread();
}

bool HomeTakesWork(const WorkHomeRef &home) {
  if (!home) return false;
  std::lock_guard<std::mutex> lock(home->mutex);
  if (home->main) return QCoreApplication::instance() != nullptr;
  return home->runner != nullptr;
}

bool OnHomeThread(const WorkHomeRef &home) {
  if (!home) return false;
  if (home->main) return t_home == nullptr && OnMainThread();
  return t_home == home.get();
}

ThreadHome::ThreadHome()
    : home_(std::make_shared<WorkHome>()), previous_(t_home), previousRef_(t_homeRef) {
  std::lock_guard<std::mutex> lock(home_->mutex);
  home_->runner = new HomeRunner(home_.get());
  home_->app = QCoreApplication::instance();
  t_home = home_.get();
  t_homeRef = home_;
}

ThreadHome::~ThreadHome() {
  QObject *runner = nullptr;
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(home_->mutex);
    runner = std::exchange(home_->runner, nullptr);
    dropped.swap(home_->work);
  }
  // Its events still queued find no item (RunOne returns) once it is deleted with them.
  delete runner;
  t_home = previous_;
  t_homeRef = previousRef_;
}

int BackgroundWorkCount() {
  int count = g_backgroundWork.load();
  std::lock_guard<std::mutex> lock(g_probesMutex);
  for (const std::function<int()> *probe : g_probes) count += (*probe)();
  return count;
}

BackgroundWorkProbe::BackgroundWorkProbe(std::function<int()> count) : count_(std::move(count)) {
  std::lock_guard<std::mutex> lock(g_probesMutex);
  g_probes.push_back(&count_);
}

BackgroundWorkProbe::~BackgroundWorkProbe() {
  std::lock_guard<std::mutex> lock(g_probesMutex);
  g_probes.erase(std::remove(g_probes.begin(), g_probes.end(), &count_), g_probes.end());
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
