// The patrol actions' base: the resends run the mail and current-values code; the monitoring
// pass, the warning-information fetch, the scheduled download and the start-up link check do
// nothing here. The program installs its own actions (InstallProgramActions,
// app/programactions.h) at start.
#include "app/patrolactions.h"

#include "app/patrol.h"
#include "monitor/warnanalysis.h"

#include <atomic>

namespace qz {
namespace {

PatrolActions defaultActions;
PatrolActions *installed = nullptr;
std::atomic<bool> autoDlRunning{false};

}  // namespace

Task<> PatrolActions::RunMonitoringPass(Patrol &) {
  co_return;
}

Task<> PatrolActions::FetchWarningInformation(Patrol &patrol) {
  // Without the fetch, its time is still cleared so that it is not chosen on every tick.
  if (CScheduleManage *schedule = patrol.Schedule()) schedule->warningInfoTime = 0;
  co_return;
}

Task<> PatrolActions::ResendWarningMails(Patrol &patrol) {
  WarningMailState &state = patrol.WarningMails();
  qz::ResendWarningMails(state, patrol.Host().PatrolConfig(), &patrol);
  // Nothing left to send: the time goes, so the other actions run again.
  if (!state.HasPending()) state.resendTime = 0;
  co_return;
}

Task<> PatrolActions::ResendCurrentValuesFile(Patrol &patrol) {
  // A resend shows nothing.
  CurrentValuesContext context{patrol.Host().PatrolConfig(),
                               patrol.Host().PatrolTreeItems(),
                               patrol.CurrentValuesResend(),
                               &patrol,
                               {}};
  qz::ResendCurrentValuesFile(context);
  co_return;
}

Task<std::int64_t> PatrolActions::RunScheduledDownload(Patrol &, int, std::int64_t, std::int64_t,
                                                       const AutoDlEventTable &) {
  co_return 0;
}

void PatrolActions::CheckBaseUnitLinkAtStart(CQz800wMngView &) {}

bool AutoDlRunning() {
  return autoDlRunning.load();
}
void SetAutoDlRunning(bool running) {
  autoDlRunning.store(running);
}
bool TakeAutoDlRunning() {
  bool clear = false;
  return autoDlRunning.compare_exchange_strong(clear, true);
}

PatrolActions *SetPatrolActions(PatrolActions *actions) {
  PatrolActions *before = installed;
  installed = actions;
  return before;
}

PatrolActions &GetPatrolActions() {
  return installed != nullptr ? *installed : defaultActions;
}

}  // namespace qz
