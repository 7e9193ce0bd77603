// Carries a job's reports from its worker thread to the thread that started it.
#pragma once

#include "protocol/cmdjob.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>

namespace qz {

// Carries a job's reports from its worker thread to the thread that started it. The worker
// queues a report and posts a wake-up event; on the starting thread each event hands one report
// to the owner of the run it belongs to, when that owner still exists. The worker never touches
// the owner. Belongs to its job record and is deleted with it.
class CmdJobRelay : public QObject {
 public:
  explicit CmdJobRelay(CmdJob *job) : job_(job) {}

  // Starting thread: a run begins with this owner (may be null).
  void BeginRun(std::uint64_t run, QPointer<QObject> owner);
  // Starting thread: the run never started.
  void ForgetRun(std::uint64_t run);
  // Worker thread.
  void Post(std::uint64_t run, bool jobEnded, int value);

 protected:
  bool event(QEvent *event) override;

 private:
  struct Report {
    std::uint64_t run;
    bool jobEnded;
    int value;
  };

  CmdJob *job_;
  std::map<std::uint64_t, QPointer<QObject>> owners_;  // starting thread only
  std::mutex mutex_;
  std::deque<Report> reports_;  // guarded by mutex_
};

}  // namespace qz
