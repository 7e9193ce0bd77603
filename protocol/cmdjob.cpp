#include "protocol/cmdjob.h"

#include "common/logcat.h"
#include "common/wait.h"
#include "protocol/cmdworker.h"
#include "protocol/jobrelay.h"
#include "protocol/workerpool.h"

#include <QCoreApplication>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <utility>

namespace qz {
namespace {

QEvent::Type RelayEventType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

// Every job record that has been started and still exists, so that the application's end can
// cancel and wait for the running ones.
std::mutex g_jobsMutex;
std::set<CmdJob *> g_jobs;
QCoreApplication *g_hookedApp = nullptr;  // starting thread only

void RegisterJob(CmdJob *job) {
  std::lock_guard lock(g_jobsMutex);
  g_jobs.insert(job);
}

void UnregisterJob(CmdJob *job) {
  std::lock_guard lock(g_jobsMutex);
  g_jobs.erase(job);
}

void HookApplicationEnd() {
  QCoreApplication *app = QCoreApplication::instance();
  if (app && app != g_hookedApp) {
    g_hookedApp = app;
    qAddPostRoutine(&CancelAndJoinAllCmdJobs);
  }
}

}  // namespace

// The end of one worker run, waited for by the job record.
struct WorkerEnd {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;

  void Wait() {
    std::unique_lock lock(mutex);
    ended.wait(lock, [this] { return done; });
  }
};

QEvent::Type CmdEndedEventType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType(QEvent::User + 11));
  return type;
}

QEvent::Type JobEndedEventType() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType(QEvent::User + 12));
  return type;
}

// ---- relay ----------------------------------------------------------------------------------

void CmdJobRelay::BeginRun(std::uint64_t run, QPointer<QObject> owner) {
  owners_[run] = std::move(owner);
}

void CmdJobRelay::ForgetRun(std::uint64_t run) {
  owners_.erase(run);
}

void CmdJobRelay::Post(std::uint64_t run, bool jobEnded, int value) {
  auto *wake = new QEvent(RelayEventType());
  {
    std::lock_guard lock(mutex_);
    reports_.push_back(Report{run, jobEnded, value});
  }
  QCoreApplication::postEvent(this, wake);
}

bool CmdJobRelay::event(QEvent *event) {
  // Taking the lock first orders everything the worker did before queueing the report (the
  // wake-up event included) before what happens here.
  std::unique_lock lock(mutex_);
  if (event->type() != RelayEventType()) {
    lock.unlock();
    return QObject::event(event);
  }
  if (reports_.empty()) return true;
  const Report report = reports_.front();
  reports_.pop_front();
  lock.unlock();

  QPointer<QObject> owner;
  if (auto it = owners_.find(report.run); it != owners_.end()) {
    owner = it->second;
    if (report.jobEnded) owners_.erase(it);
  }
  CmdJob *job = job_;
  if (report.jobEnded) job->NoteEnded(report.run);
  // The owner may end the job record, and with it this relay, while it handles the event:
  // nothing of this object is touched afterwards.
  if (owner) {
    CmdJobEvent delivered(report.jobEnded ? JobEndedEventType() : CmdEndedEventType(), job,
                          report.value);
    QCoreApplication::sendEvent(owner, &delivered);
  }
  return true;
}

// ---- job record -----------------------------------------------------------------------------

CmdJob::~CmdJob() {
  for (CmdJobEndAwaiter *awaiter : awaiters_) {
    awaiter->registered_ = false;
    awaiter->job_ = nullptr;
  }
  if (workerEnd_) cancel.store(1);
  Join();
  UnregisterJob(this);
  delete relay_;
}

void CmdJob::Join() {
  if (!workerEnd_) return;
  workerEnd_->Wait();
  workerEnd_.reset();
}

void CmdJob::NoteEnded(std::uint64_t run) {
  if (run != run_) return;
  endSeen_ = true;
  const std::vector<MessageWait *> waiters = waiters_;
  for (MessageWait *wait : waiters) wait->Finish();
  const std::vector<CmdJobEndAwaiter *> awaiters = std::move(awaiters_);
  awaiters_.clear();
  for (CmdJobEndAwaiter *awaiter : awaiters) awaiter->Wake();
}

void CmdJob::PostCommandEnded(int index) {
  if (relay_ && hasOwner_) relay_->Post(run_, false, index);
}

void CmdJob::PostJobEnded(int failures) {
  if (relay_) relay_->Post(run_, true, failures);
}

int AddCommand(CmdJob &job, CmdPtr command) {
  job.commands.push_back(std::move(command));
  return 0;
}

bool StartCmdJob(CmdJob &job) {
  // A job whose end has been handled here may still be taking its last step: wait for it.
  if (job.running.load() && !job.endSeen_) return false;
  job.Join();

  if (!job.relay_ && QCoreApplication::instance()) {
    job.relay_ = new CmdJobRelay(&job);
    RelayEventType();
    CmdEndedEventType();
    JobEndedEventType();
    HookApplicationEnd();
  }
  ++job.run_;
  job.hasOwner_ = !job.owner.isNull();
  job.endSeen_ = false;
  job.cancel.store(0);
  job.running.store(1);
  if (job.relay_) job.relay_->BeginRun(job.run_, job.owner);
  RegisterJob(&job);
  auto end = std::make_shared<WorkerEnd>();
  const bool started = WorkerPool::Jobs().Run([&job, end] {
    CmdWorkerProc(&job);
    {
      std::lock_guard lock(end->mutex);
      end->done = true;
    }
    end->ended.notify_all();
  });
  if (!started) {
    qCWarning(lcProtocol, "command job: no worker thread could be started; nothing was sent");
    job.running.store(0);
    job.endSeen_ = true;
    if (job.relay_) job.relay_->ForgetRun(job.run_);
    return false;
  }
  job.workerEnd_ = std::move(end);
  return true;
}

bool WaitForCmdJob(CmdJob &job, int timeoutMs) {
  if (!job.workerEnd_) return true;
  if (job.relay_ && !job.endSeen_) {
    MessageWait wait;
    job.waiters_.push_back(&wait);
    const bool ended = wait.Wait(timeoutMs);
    job.waiters_.erase(std::find(job.waiters_.begin(), job.waiters_.end(), &wait));
    if (!ended) return false;
  }
  // Without an application nothing delivers the end report: wait for the worker itself.
  job.Join();
  return true;
}

namespace {
constexpr std::uint32_t kRepeatDeadlineMs = 60000;
std::atomic<std::uint32_t> g_defaultRepeatDeadlineMs{kRepeatDeadlineMs};
}  // namespace

std::uint32_t DefaultRepeatDeadlineMs() {
  return g_defaultRepeatDeadlineMs.load();
}

void SetDefaultRepeatDeadlineMsForTesting(std::uint32_t ms) {
  g_defaultRepeatDeadlineMs.store(ms == 0 ? kRepeatDeadlineMs : ms);
}

CmdJobEndAwaiter::CmdJobEndAwaiter(CmdJob &job) : job_(&job) {}

CmdJobEndAwaiter::~CmdJobEndAwaiter() {
  Unregister();
}

void CmdJobEndAwaiter::Unregister() {
  if (!registered_ || job_ == nullptr) return;
  registered_ = false;
  auto &list = job_->awaiters_;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

bool CmdJobEndAwaiter::await_ready() const {
  return job_ == nullptr || !job_->workerEnd_ || job_->endSeen_;
}

bool CmdJobEndAwaiter::await_suspend(std::coroutine_handle<> task) {
  // Without an application nothing delivers the end report: await_resume waits for the worker.
  if (!job_->relay_) return false;
  task_ = task;
  guard_ = std::make_unique<QObject>();
  job_->awaiters_.push_back(this);
  registered_ = true;
  return true;
}

void CmdJobEndAwaiter::await_resume() {
  if (job_ != nullptr) job_->Join();
}

void CmdJobEndAwaiter::Wake() {
  registered_ = false;
  const std::coroutine_handle<> task = task_;
  QMetaObject::invokeMethod(
      guard_.get(), [task] { task.resume(); }, Qt::QueuedConnection);
}

CmdJobEndAwaiter JobEnded(CmdJob &job) {
  return CmdJobEndAwaiter(job);
}

Task<> RunCommandAsync(CmdPtr command) {
  CmdJob job;
  AddCommand(job, std::move(command));
  if (StartCmdJob(job)) co_await JobEnded(job);
}

Task<> RunCommandPairAsync(CmdPtr first, CmdPtr second) {
  CmdJob job;
  AddCommand(job, std::move(first));
  AddCommand(job, std::move(second));
  if (StartCmdJob(job)) co_await JobEnded(job);
}

void RunCommand(CmdPtr command) {
  CmdJob job;
  AddCommand(job, std::move(command));
  if (StartCmdJob(job)) WaitForCmdJob(job);
}

void RunCommandPair(CmdPtr first, CmdPtr second) {
  CmdJob job;
  AddCommand(job, std::move(first));
  AddCommand(job, std::move(second));
  if (StartCmdJob(job)) WaitForCmdJob(job);
}

void CancelAndJoinAllCmdJobs() {
  std::lock_guard lock(g_jobsMutex);
  for (CmdJob *job : g_jobs) {
    if (job->running.load()) job->cancel.store(1);
  }
  for (CmdJob *job : g_jobs) job->Join();
}

void CancelAllCmdJobs() {
  std::lock_guard lock(g_jobsMutex);
  for (CmdJob *job : g_jobs) {
    if (job->running.load()) job->cancel.store(1);
  }
}

bool AnyCmdJobRunning() {
  std::lock_guard lock(g_jobsMutex);
  for (CmdJob *job : g_jobs) {
    if (job->running.load()) return true;
  }
  return false;
}

}  // namespace qz
