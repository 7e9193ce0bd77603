// What a command job's record shares with its worker, and how the worker's reports reach the
// thread that started the job.
#pragma once

#include "common/jobtools.h"
#include "protocol/cmdjob.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace qz {

// Held by the job record and by the worker of each run, so that a worker the record has let go
// of still has everything it touches. The worker queues a report with the work home of the
// thread that started the run (common/jobtools.h: handed over under a lock of our own); there
// each report goes to the owner of the run it belongs to, when the record and that owner still
// exist. Not a QObject: nothing of it belongs to a thread, and whichever thread lets go of it
// last deletes it.
class CmdJobRelay : public std::enable_shared_from_this<CmdJobRelay> {
 public:
  explicit CmdJobRelay(CmdJob *job) : job_(job) {}
  CmdJobRelay(const CmdJobRelay &) = delete;
  CmdJobRelay &operator=(const CmdJobRelay &) = delete;

  // The record's flags and measures (see CmdJob).
  std::atomic<std::uint8_t> cancel{0};
  std::atomic<std::uint8_t> running{0};
  std::uint32_t startTick = 0;
  std::int32_t repeatLimit = 0;

  // Starting thread: a run begins with this owner (may be null).
  void BeginRun(std::uint64_t run, QPointer<QObject> owner);
  // Starting thread: the run never started.
  void ForgetRun(std::uint64_t run);
  // The record's thread: the record is gone; reports still on their way find nothing.
  void ForgetRecord() { job_.store(nullptr); }
  // Worker thread: a report of `run` to the starting thread's `home` (null: none is sent).
  void Post(const WorkHomeRef &home, std::uint64_t run, bool jobEnded, int value);

 private:
  // On the starting thread, for each report in turn.
  void Deliver(std::uint64_t run, bool jobEnded, int value);

  std::atomic<CmdJob *> job_;
  std::map<std::uint64_t, QPointer<QObject>> owners_;  // starting thread only
};

// Where the reports of one run go: the starting thread's home (null: nowhere), the run's
// number, and whether the run has an owner (the "command ended" reports go only then).
struct CmdJobReports {
  WorkHomeRef home;
  std::uint64_t run = 0;
  bool hasOwner = false;
};

// The worker's part of a run (protocol/cmdworker.cpp): runs `commands` in order with the flags of
// `relay` and sends the reports.
void RunJobCommands(CmdJobRelay &relay, const std::vector<CmdPtr> &commands,
                    std::uint32_t repeatDeadlineMs, const CmdJobReports &reports);

}  // namespace qz
