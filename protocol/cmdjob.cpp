#include "protocol/cmdjob.h"

#include "common/clock.h"
#include "common/jobtools.h"
#include "common/logcat.h"
#include "common/wait.h"
#include "protocol/cmdworker.h"
#include "protocol/jobrelay.h"
#include "protocol/workerpool.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <utility>

namespace qz {
namespace {

// Every job record that has been started and still exists, so that the application's end can
// cancel and wait for the running ones.
std::mutex g_jobsMutex;
std::set<CmdJob *> g_jobs;
QCoreApplication *g_hookedApp = nullptr;  // starting thread only
// Workers handed a run that have not returned yet, those of records gone among them, and of
// these the ones a record has let go of.
std::atomic<int> g_workersUnderWay{0};
std::atomic<int> g_workersLeft{0};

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
  bool left = false;  // its record has let go of it

  // The worker's last step.
  void Done() {
    {
      std::lock_guard lock(mutex);
      done = true;
      if (left) --g_workersLeft;
    }
    ended.notify_all();
  }
  // The record lets go of a worker that has not returned.
  void Leave() {
    std::lock_guard lock(mutex);
    if (done || left) return;
    left = true;
    ++g_workersLeft;
  }

  // At most `limitMs` (negative: no limit); false when the worker has not returned by then.
  bool Wait(int limitMs) {
    std::unique_lock lock(mutex);
    if (limitMs < 0) {
      ended.wait(lock, [this] { return done; });
      return true;
    }
    return WaitBounded(
        [&](std::chrono::milliseconds slice) {
          return ended.wait_for(lock, slice, [this] { return done; });
        },
        limitMs);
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

void CmdJobRelay::Post(const WorkHomeRef &home, std::uint64_t run, bool jobEnded, int value) {
  if (!home) return;
  PostToHome(home, [relay = shared_from_this(), run, jobEnded, value] {
    relay->Deliver(run, jobEnded, value);
  });
}

void CmdJobRelay::Deliver(std::uint64_t run, bool jobEnded, int value) {
  CmdJob *job = job_.load();
  if (job == nullptr) return;
  QPointer<QObject> owner;
  if (auto it = owners_.find(run); it != owners_.end()) {
    owner = it->second;
    if (jobEnded) owners_.erase(it);
  }
  if (jobEnded) job->NoteEnded(run);
  // The owner may end the job record while it handles the event: nothing of the record is
  // touched afterwards (this relay lives on with the work that called it).
  if (owner) {
    CmdJobEvent delivered(jobEnded ? JobEndedEventType() : CmdEndedEventType(), job, value);
    QCoreApplication::sendEvent(owner, &delivered);
  }
}

// ---- job record ----------------------------------------------------------------------------

CmdJob::CmdJob()
    : relay_(std::make_shared<CmdJobRelay>(this)),
      cancel(relay_->cancel),
      running(relay_->running),
      startTick(relay_->startTick),
      repeatLimit(relay_->repeatLimit) {}

CmdJob::~CmdJob() {
  for (CmdJobEndAwaiter *awaiter : awaiters_) {
    awaiter->registered_ = false;
    awaiter->job_ = nullptr;
  }
  relay_->ForgetRecord();
  if (workerEnd_) {
    cancel.store(1);
    if (!Join(kEndJoinMs)) {
      // It waits for a base unit that answers late, or not at all: it ends by itself once its
      // link gives up, and says nothing to anyone.
      qCWarning(lcProtocol,
                "command job: the worker did not return within %d ms of its cancel; it is left "
                "to end by itself",
                kEndJoinMs);
      workerEnd_->Leave();
      workerEnd_.reset();
    }
  }
  UnregisterJob(this);
}

bool CmdJob::Join(int limitMs) {
  if (!workerEnd_) return true;
  if (!workerEnd_->Wait(limitMs)) return false;
  workerEnd_.reset();
  return true;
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

int AddCommand(CmdJob &job, CmdPtr command) {
  job.commands.push_back(std::move(command));
  return 0;
}

namespace {

// One run on a worker thread: the commands, the record's shared part and where the reports go.
void RunOnWorker(const std::shared_ptr<CmdJobRelay> &relay, const std::vector<CmdPtr> &commands,
                 std::uint32_t repeatDeadlineMs, const CmdJobReports &reports) {
  relay->running.store(1);
  RunJobCommands(*relay, commands, repeatDeadlineMs, reports);
  relay->running.store(0);
}

}  // namespace

bool StartCmdJob(CmdJob &job) {
  // A job whose end has been handled here may still be taking its last step: wait for it.
  if (job.running.load() && !job.endSeen_) return false;
  job.Join();

  // The reports come to this thread when it takes work handed back to it (the main thread, or
  // a thread of the program's own with a work home); elsewhere the waits join the worker.
  WorkHomeRef home;
  if (QCoreApplication::instance() && OnHomeThread(CurrentHome())) {
    home = CurrentHome();
    CmdEndedEventType();
    JobEndedEventType();
    HookApplicationEnd();
  }
  ++job.run_;
  job.hasOwner_ = !job.owner.isNull();
  job.endSeen_ = false;
  job.reported_ = home != nullptr;
  job.cancel.store(0);
  job.running.store(1);
  if (home) job.relay_->BeginRun(job.run_, job.owner);
  RegisterJob(&job);
  auto end = std::make_shared<WorkerEnd>();
  const CmdJobReports reports{home, job.run_, job.hasOwner_};
  ++g_workersUnderWay;
  const bool started = WorkerPool::Jobs().Run(
      [relay = job.relay_, commands = job.commands, deadline = job.repeatDeadlineMs, reports, end] {
        RunOnWorker(relay, commands, deadline, reports);
        --g_workersUnderWay;
        end->Done();
      });
  if (!started) {
    --g_workersUnderWay;
    qCWarning(lcProtocol, "command job: no worker thread could be started; nothing was sent");
    job.running.store(0);
    job.endSeen_ = true;
    if (home) job.relay_->ForgetRun(job.run_);
    return false;
  }
  job.workerEnd_ = std::move(end);
  return true;
}

unsigned CmdWorkerProc(CmdJob *job) {
  ++g_workersUnderWay;
  RunOnWorker(job->relay_, job->commands, job->repeatDeadlineMs,
              CmdJobReports{nullptr, job->run_, job->hasOwner_});
  --g_workersUnderWay;
  return 0;
}

bool WaitForCmdJob(CmdJob &job, int timeoutMs) {
  if (!job.workerEnd_) return true;
  if (job.reported_ && !job.endSeen_) {
    MessageWait wait;
    job.waiters_.push_back(&wait);
    const bool ended = wait.Wait(timeoutMs);
    job.waiters_.erase(std::find(job.waiters_.begin(), job.waiters_.end(), &wait));
    if (!ended) return false;
  }
  // Without reports to this thread nothing delivers the end: wait for the worker itself.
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
  // Without reports to this thread nothing delivers the end: await_resume waits for the worker.
  if (!job_->reported_) return false;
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
  // All together at most the limit of one: a worker that waits for a late base unit is not
  // waited for beyond it.
  const std::int64_t since = SteadyMilliseconds();
  const auto realSince = std::chrono::steady_clock::now();
  for (CmdJob *job : g_jobs) {
    const auto realMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - realSince)
                            .count();
    const std::int64_t passed = std::max<std::int64_t>(SteadyMilliseconds() - since, realMs);
    if (!job->Join(static_cast<int>(std::max<std::int64_t>(CmdJob::kEndJoinMs - passed, 0)))) {
      qCWarning(lcProtocol,
                "command job: a worker did not return at the end; it is left to end by itself");
    }
  }
}

void CancelAllCmdJobs() {
  std::lock_guard lock(g_jobsMutex);
  for (CmdJob *job : g_jobs) {
    if (job->running.load()) job->cancel.store(1);
  }
}

bool AnyCmdJobRunning() {
  return g_workersUnderWay.load() > 0;
}

int CmdJobWorkersLeft() {
  return g_workersLeft.load();
}

}  // namespace qz
