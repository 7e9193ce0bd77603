#pragma once
// The work the patrol runs on its ticks, behind one interface so that each action can be
// provided by its own part of the program and tests can record what ran.

#include "app/scan.h"
#include "app/schedule.h"

#include <cstdint>

namespace qz {

class CQz800wMngView;

class PatrolActions {
 public:
  virtual ~PatrolActions() = default;
  // Action 1: one monitoring pass (the view's schedule has already been advanced).
  virtual void RunMonitoringPass(CQz800wMngView &view);
  // Action 3: the warning-information fetch; it clears the schedule's warning-information time.
  virtual void FetchWarningInformation(CQz800wMngView &view);
  // Action 4: resend of the failed warning mails (the view's WarningMailState).
  virtual void ResendWarningMails(CQz800wMngView &view);
  // Action 5: resend of the failed current-values file (the view's CurrentValuesResendState).
  virtual void ResendCurrentValuesFile(CQz800wMngView &view);
  // Action 2, for one tree item that is due: the scheduled download of that remote unit. The
  // result is the next run the download recorded in the auto-download log (0: none; the patrol
  // then takes the next event time).
  virtual std::int64_t RunScheduledDownload(CQz800wMngView &view, int itemIndex,
                                            std::int64_t scheduledTime, std::int64_t now,
                                            const AutoDlEventTable &events);
  // The check of the base-unit link at start-up.
  virtual void CheckBaseUnitLinkAtStart(CQz800wMngView &view);
};

// Process-wide flag: set while an automatic download (action 2) runs. The flag of a running scan
// is MonitoringRunning() in app/scan.h.
bool AutoDlRunning();
void SetAutoDlRunning(bool running);

// Installs `actions` (not owned; null restores the default) and returns the one before.
PatrolActions *SetPatrolActions(PatrolActions *actions);
PatrolActions &GetPatrolActions();

}  // namespace qz
