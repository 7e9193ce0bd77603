#pragma once
// The work the patrol runs on its ticks, behind one interface so that each action can be
// provided by its own part of the program and tests can record what ran. Each action is a task
// (common/task.h): it waits for the base unit, the mail helper or a pause with nothing on the
// thread's stack.

#include "app/scan.h"
#include "app/schedule.h"
#include "common/task.h"

#include <cstdint>

namespace qz {

class CQz800wMngView;
class Patrol;

class PatrolActions {
 public:
  virtual ~PatrolActions() = default;
  // Action 1: one monitoring pass (the patrol's schedule has already been advanced).
  virtual Task<> RunMonitoringPass(Patrol &patrol);
  // Action 3: the warning-information fetch; it clears the schedule's warning-information time.
  virtual Task<> FetchWarningInformation(Patrol &patrol);
  // Action 4: resend of the failed warning mails (the patrol's WarningMailState).
  virtual Task<> ResendWarningMails(Patrol &patrol);
  // Action 5: resend of the failed current-values file (the patrol's CurrentValuesResendState).
  virtual Task<> ResendCurrentValuesFile(Patrol &patrol);
  // Action 2, for one tree item that is due: the scheduled download of that remote unit. The
  // result is the next run the download recorded in the auto-download log (0: none; the patrol
  // then takes the next event time).
  virtual Task<std::int64_t> RunScheduledDownload(Patrol &patrol, int itemIndex,
                                                  std::int64_t scheduledTime, std::int64_t now,
                                                  const AutoDlEventTable &events);
  // The check of the base-unit link at start-up, before the patrol's first tick.
  virtual void CheckBaseUnitLinkAtStart(CQz800wMngView &view);
};

// Process-wide flag: set while an automatic download (action 2) runs. The flag of a running scan
// is MonitoringRunning() in app/scan.h. Read on every thread; TakeAutoDlRunning sets it only when
// clear (true: the caller set it).
bool AutoDlRunning();
void SetAutoDlRunning(bool running);
bool TakeAutoDlRunning();

// Installs `actions` (not owned; null restores the default) and returns the one before.
PatrolActions *SetPatrolActions(PatrolActions *actions);
PatrolActions &GetPatrolActions();

}  // namespace qz
