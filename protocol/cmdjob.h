// Command jobs: the commands a worker thread runs, and their events to the owner.
#pragma once

#include "common/task.h"
#include "protocol/cmdbase.h"

#include <QEvent>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <coroutine>
#include <cstdint>
#include <memory>
#include <vector>

namespace qz {

class CmdJob;
class CmdJobEndAwaiter;
class CmdJobRelay;
struct WorkerEnd;

// The repeat deadline new job records start with: 60 s. Tests shorten it for the jobs that
// RunCommand makes (0 restores 60 s).
std::uint32_t DefaultRepeatDeadlineMs();
void SetDefaultRepeatDeadlineMsForTesting(std::uint32_t ms);
class MessageWait;

// Event type of "one command of the job has ended" (value: the command's index, from 0).
QEvent::Type CmdEndedEventType();
// Event type of "the job has ended" (value: the number of failed commands).
QEvent::Type JobEndedEventType();

// What a job's owner receives, on the thread that started the job: one CmdEndedEventType event
// per finished command, in order, then one JobEndedEventType event.
class CmdJobEvent : public QEvent {
 public:
  CmdJobEvent(Type type, CmdJob *job, int value) : QEvent(type), job_(job), value_(value) {}
  // The job record the event is about (only an identity: the record may be gone by now).
  CmdJob *job() const { return job_; }
  int value() const { return value_; }

 private:
  CmdJob *job_;
  int value_;
};

// One command job: the commands a worker thread runs in order over one base-unit link.
// The record belongs to the thread that starts it (the user-interface thread, or the patrol's).
// Destroying it cancels a job that is still running and waits a little (kEndJoinMs) for the
// worker to return; a worker that waits longer for a base unit is left to end by itself: it holds
// everything it uses (the flags and the relay below, and its own copy of the command list), and
// nothing of it reaches anyone once the record has gone.
class CmdJob {
  // Shared with the worker of each run; made first, as the flags below are its own.
  std::shared_ptr<CmdJobRelay> relay_;

 public:
  // How long the destruction of a record whose worker still runs waits for the worker after
  // cancelling it.
  static constexpr int kEndJoinMs = 1000;

  CmdJob();
  CmdJob(const CmdJob &) = delete;
  CmdJob &operator=(const CmdJob &) = delete;
  ~CmdJob();

  // Run in vector order; a null entry is skipped (it still gets its "command ended" event). The
  // worker runs a copy taken at the start: changes made while the job runs reach the next run.
  std::vector<CmdPtr> commands;
  // Receives the job's events; null for none. It must live on the starting thread.
  QPointer<QObject> owner;
  // Set to 1 by the owner's thread to cancel; the worker looks at it before every attempt and
  // every repeated round. Starting a job clears it.
  std::atomic<std::uint8_t> &cancel;
  // 1 from the start of the job until the worker's last action.
  std::atomic<std::uint8_t> &running;
  // Millisecond tick at which the current attempt was prepared, and the command's limit taken
  // at the same moment. Written by the worker only.
  std::uint32_t &startTick;
  std::int32_t &repeatLimit;
  // A repeating command fails with a time-out when this many milliseconds have passed since its
  // attempt started or since its last reply that was not a "busy" reply.
  std::uint32_t repeatDeadlineMs = DefaultRepeatDeadlineMs();

 private:
  friend bool StartCmdJob(CmdJob &job);
  friend bool WaitForCmdJob(CmdJob &job, int timeoutMs);
  friend void CancelAndJoinAllCmdJobs();
  friend unsigned CmdWorkerProc(CmdJob *job);
  friend class CmdJobRelay;
  friend class CmdJobEndAwaiter;

  // Waits for the current run's worker to return; with a limit, at most that long (false when
  // it has not returned by then).
  bool Join(int limitMs = -1);
  void NoteEnded(std::uint64_t run);

  // The end of the current run's worker: set once it has returned; null when none was started
  // or it has been joined.
  std::shared_ptr<WorkerEnd> workerEnd_;
  std::uint64_t run_ = 0;  // number of the current run, counted from 1
  bool hasOwner_ = false;  // set by the starter for the worker
  bool endSeen_ = true;    // the starting thread has handled the job's end
  bool reported_ = false;  // the current run's reports reach this thread
  std::vector<MessageWait *> waiters_;
  std::vector<CmdJobEndAwaiter *> awaiters_;
};

// Appends a command to the job; returns 0.
int AddCommand(CmdJob &job, CmdPtr command);

// Starts the job on a worker thread (one whose earlier job has ended, else a new one): clears
// `cancel`, sets `running` and remembers `owner` for this run. False when the job is still
// running or no thread could be made (`running` is then 0 again and nothing ran).
bool StartCmdJob(CmdJob &job);

// Keeps the calling thread's events flowing until the job has ended (its end event handled),
// then waits for the worker to return. Negative `timeoutMs`: no limit. False when the time ran
// out first.
bool WaitForCmdJob(CmdJob &job, int timeoutMs = -1);

// Runs one command, or two in the given order, as a job without owner and returns once the
// job has ended; events keep being delivered meanwhile. The outcome is in the commands. For work
// the user started and waits for; work that runs without the user takes RunCommandAsync.
void RunCommand(CmdPtr command);
void RunCommandPair(CmdPtr first, CmdPtr second);

// The end of a job as a task (common/task.h) awaits it: `co_await JobEnded(job)` suspends the
// task until the job's end has been handled on this thread (the owner has had its event) and
// then waits for the worker's last step; the task goes on from the event loop, never from
// inside the job's events. A job that was not started, or whose end has been handled, goes on
// at once; without an application object the worker is waited for. Destroying the suspended
// task forgets the wait (the job itself is cancelled only when its record goes).
class CmdJobEndAwaiter {
 public:
  explicit CmdJobEndAwaiter(CmdJob &job);
  ~CmdJobEndAwaiter();
  CmdJobEndAwaiter(const CmdJobEndAwaiter &) = delete;
  CmdJobEndAwaiter &operator=(const CmdJobEndAwaiter &) = delete;

  bool await_ready() const;
  bool await_suspend(std::coroutine_handle<> task);
  void await_resume();

 private:
  friend class CmdJob;
  // The job's end was handled: the task goes on from the event loop.
  void Wake();
  void Unregister();

  CmdJob *job_;
  std::coroutine_handle<> task_;
  std::unique_ptr<QObject> guard_;  // the resumption is dropped with it
  bool registered_ = false;
};

CmdJobEndAwaiter JobEnded(CmdJob &job);

// RunCommand and RunCommandPair as tasks: the job runs while the task is suspended.
Task<> RunCommandAsync(CmdPtr command);
Task<> RunCommandPairAsync(CmdPtr first, CmdPtr second);

// Cancels every running job and waits for its worker, all of them together at most
// CmdJob::kEndJoinMs (a worker that waits longer for a base unit is left to end by itself). Runs
// by itself when the application object is destroyed.
void CancelAndJoinAllCmdJobs();
// Cancels every running job without waiting: each worker ends at its next look at the flag
// (before an attempt or a repeated round; one that waits for a reply waits on).
void CancelAllCmdJobs();
// Some job's worker has not returned yet (also one whose record has gone).
bool AnyCmdJobRunning();
// The workers that their records (or the end) let go of before they returned, and that have not
// returned since.
int CmdJobWorkersLeft();

}  // namespace qz
