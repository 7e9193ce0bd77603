#include "common/jobtools.h"

#include "common/clock.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>

namespace qz {
namespace {

std::atomic<int> g_backgroundWork{0};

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
  QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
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
