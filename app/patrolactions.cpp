// The patrol actions' base: the resends run the mail and current-values code; the monitoring
// pass, the warning-information fetch, the scheduled download and the start-up link check do
// nothing here. The program installs its own actions (InstallProgramActions,
// app/programactions.h) at start.
#include "app/patrolactions.h"

#include "app/mainview.h"
#include "monitor/warnanalysis.h"

namespace qz {
namespace {

PatrolActions defaultActions;
PatrolActions *installed = nullptr;
bool autoDlRunning = false;

}  // namespace

void PatrolActions::RunMonitoringPass(CQz800wMngView &) {}

void PatrolActions::FetchWarningInformation(CQz800wMngView &view) {
  // Without the fetch, its time is still cleared so that it is not chosen on every tick.
  if (CScheduleManage *schedule = view.Schedule()) schedule->warningInfoTime = 0;
}

void PatrolActions::ResendWarningMails(CQz800wMngView &view) {
  WarningMailState &state = view.WarningMails();
  qz::ResendWarningMails(state, view.Config(), &view);
  // Nothing left to send: the time goes, so the other actions run again.
  if (!state.HasPending()) state.resendTime = 0;
}

void PatrolActions::ResendCurrentValuesFile(CQz800wMngView &view) {
  // A resend shows nothing.
  CurrentValuesContext context{
      view.Config(), view.TreeItems(), view.CurrentValuesResend(), &view, {}};
  qz::ResendCurrentValuesFile(context);
}

std::int64_t PatrolActions::RunScheduledDownload(CQz800wMngView &, int, std::int64_t, std::int64_t,
                                                 const AutoDlEventTable &) {
  return 0;
}

void PatrolActions::CheckBaseUnitLinkAtStart(CQz800wMngView &) {}

bool AutoDlRunning() {
  return autoDlRunning;
}
void SetAutoDlRunning(bool running) {
  autoDlRunning = running;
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
