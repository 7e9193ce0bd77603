// The main view's patrol: the one-second tick, the choice of its action, the settings-file
// check and the automatic-download times of the tree items.
#include "app/mainview.h"

#include "app/patrolactions.h"
#include "app/showmonitoring.h"
#include "common/clock.h"
#include "common/commbusy.h"
#include "common/datetext.h"
#include "common/folders.h"
#include "common/msgbox.h"
#include "common/parsers.h"
#include "common/resstring.h"
#include "common/wait.h"
#include "model/chkindvalue.h"
#include "model/netquery.h"
#include "monitor/ui/monitorwin.h"
#include "protocol/cmdbase.h"

#include <QDateTime>
#include <QFileInfo>
#include <QTimer>

namespace qz {
namespace {

constexpr int kPatrolIntervalMs = 1000;

// Whole seconds of a number of milliseconds, rounded towards the past.
std::int64_t FloorSeconds(std::int64_t ms) {
  return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

// The settings file's modification time; 0 when it cannot be examined. Milliseconds, so that
// two writes within one second are still told apart.
std::int64_t SettingsFileTime() {
  const QFileInfo info(GetBaseUnitDatPath());
  if (!info.exists()) return 0;
  return info.lastModified().toMSecsSinceEpoch();
}

}  // namespace

bool CQz800wMngView::StartPatrolTimer() {
  if (patrolTimer_ == nullptr) {
    patrolTimer_ = new QTimer(this);
    patrolTimer_->setObjectName(QStringLiteral("timer1"));
    connect(patrolTimer_, &QTimer::timeout, this, &CQz800wMngView::OnTimer);
  }
  patrolTimer_->start(kPatrolIntervalMs);
  return patrolTimer_->isActive();
}

void CQz800wMngView::StopPatrolTimer() {
  if (patrolTimer_ != nullptr) patrolTimer_->stop();
}

bool CQz800wMngView::PatrolTimerActive() const {
  return patrolTimer_ != nullptr && patrolTimer_->isActive();
}

void CQz800wMngView::RebuildSchedule() {
  schedule_ = std::make_unique<CScheduleManage>(BuildPatrolSchedule(config_));
  schedule_->Init();
}

void CQz800wMngView::OnTimer() {
  if (CommBusy()) return;
  FollowClockStepBack();
  if (CheckBaseUnitFileChanged(false)) return;
  const PatrolAction action = ChoosePatrolAction();
  if (action == PatrolAction::kNone) return;
  if (action == PatrolAction::kMonitoringPass && CountRemoteUnits(config_) <= 0) return;
  RunPatrolAction(action);
}

void CQz800wMngView::RunPatrolAction(PatrolAction action) {
  // No second tick while the action pumps events; the busy flag keeps the download commands
  // and the closing of the frame out during base-unit work.
  StopPatrolTimer();
  const bool talks = action == PatrolAction::kMonitoringPass ||
                     action == PatrolAction::kAutoDownload ||
                     action == PatrolAction::kFetchWarningInfo;
  if (talks) SetCommBusy(true);
  PatrolActions &actions = GetPatrolActions();
  switch (action) {
    case PatrolAction::kMonitoringPass:
      actions.RunMonitoringPass(*this);
      break;
    case PatrolAction::kAutoDownload:
      RunDueAutoDownload();
      break;
    case PatrolAction::kFetchWarningInfo:
      actions.FetchWarningInformation(*this);
      break;
    case PatrolAction::kResendWarningMails:
      actions.ResendWarningMails(*this);
      break;
    case PatrolAction::kResendCurrentValues:
      actions.ResendCurrentValuesFile(*this);
      break;
    case PatrolAction::kNone:
      break;
  }
  if (talks) SetCommBusy(false);
  if (!StartPatrolTimer() && messageWindow_) {
    messageWindow_->AddMessage(LoadResString(StrId::kAutoDlTimerFailed));
  }
}

void CQz800wMngView::FollowClockStepBack() {
  const std::int64_t nowMs = NowMilliseconds();
  const std::int64_t steadyMs = SteadyMilliseconds();
  const std::int64_t seenMs = clockSeenMs_;
  const std::int64_t seenSteadyMs = clockSeenSteadyMs_;
  clockSeenMs_ = nowMs;
  clockSeenSteadyMs_ = steadyMs;
  if (seenMs == 0) return;
  const std::int64_t now = NowSeconds();
  const std::int64_t seen = FloorSeconds(seenMs);
  // How far the wall clock went back: where it would stand had nobody set it (the time seen then
  // and the time passed since) less where it stands, in whole seconds.
  const std::int64_t back = FloorSeconds(seenMs + (steadyMs - seenSteadyMs) - nowMs + 500);
  const std::int64_t step = ClockStepBack(
      now + back, now, schedule_ ? schedule_->EffectiveInterval() : kDefaultMonitoringInterval);
  if (step == 0) return;
  if (schedule_) schedule_->Rebase(step);
  // The monitor windows take the step as it was, not on the schedule's grid.
  for (CMonitorWin *window : MonitorWins()) window->Model().FollowClockSetBack(-back);
  if (warningMails_.resendTime != 0) warningMails_.resendTime += step;
  if (currentValuesResend_.resendTime != 0) currentValuesResend_.resendTime += step;
  for (UnitTreeItem &item : items_) {
    if (item.autoDownload != 0 && item.retryCount != 0) item.nextAutoDownload += step;
  }
  if (messageWindow_) {
    QString text = LoadResString(StrId::kClockSetBack);
    for (const std::int64_t t : {seen, now}) {
      const qsizetype at = text.indexOf(QLatin1String("%s"));
      if (at >= 0) text.replace(at, 2, FormatDateTemplate(t, dateFormat_));
    }
    messageWindow_->AddMessage(text);
  }
}

PatrolAction CQz800wMngView::ChoosePatrolAction() {
  if (!patrolRunning_) return PatrolAction::kNone;
  const std::int64_t now = NowSeconds();
  if (schedule_) {
    if (warningOn_ && schedule_->IsWarningInfoDue()) return PatrolAction::kFetchWarningInfo;
    if ((warningOn_ || currentOn_) && schedule_->IsMonitoringDue() && !monitoringChosenLastTick_) {
      schedule_->AdvanceMonitoringTime();
      monitoringChosenLastTick_ = true;
      return PatrolAction::kMonitoringPass;
    }
    monitoringChosenLastTick_ = false;
  }
  if (warningMails_.resendTime != 0 && warningMails_.resendTime < now) {
    return PatrolAction::kResendWarningMails;
  }
  if (currentValuesResend_.IsResendDue(now)) return PatrolAction::kResendCurrentValues;
  if (autoDownloadOn_) {
    for (const UnitTreeItem &item : items_) {
      if (AutoDownloadDue(item, now)) return PatrolAction::kAutoDownload;
    }
  }
  return PatrolAction::kNone;
}

bool CQz800wMngView::AutoDownloadDue(const UnitTreeItem &item, std::int64_t now) const {
  return IsRemoteModelCode(item.kind) && item.autoDownload != 0 && item.nextAutoDownload <= now;
}

bool CQz800wMngView::CheckBaseUnitFileChanged(bool remember) {
  const std::int64_t seen = SettingsFileTime();
  if (remember) {
    settingsFileTime_ = seen;
    return false;
  }
  if (seen == settingsFileTime_) return false;
  StopPatrolTimer();
  WaitWithMessages(1000);
  if (QWidget *top = window()) top->raise();
  ReloadUnitTree();
  const std::int64_t again = SettingsFileTime();
  settingsFileTime_ = again != 0 ? again : seen;
  if (!StartPatrolTimer()) ShowMessageBox(LoadResString(StrId::kAutoDlTimerFailed));
  return true;
}

std::int64_t CQz800wMngView::NextEventTimeOfItem(const UnitTreeItem &item, std::int64_t now) const {
  if (!IsRemoteModelCode(item.kind) || !autoDownloadOn_) return 0;
  const RemoteUnitInfo *unit = FindRemoteUnitRecord(config_, ParseHexText(item.key));
  if (unit == nullptr || (unit->flags & 0x04) == 0) return 0;
  return NextAutoDownloadTime(autoDlEvents_, now);
}

void CQz800wMngView::InitAutoDownloadTimes() {
  const std::int64_t now = NowSeconds();
  for (UnitTreeItem &item : items_) {
    item.autoDownload = 0;
    item.nextAutoDownload = 0;
    const std::int64_t next = NextEventTimeOfItem(item, now);
    if (next > 0) {
      item.autoDownload = 1;
      item.nextAutoDownload = next;
    }
  }
}

void CQz800wMngView::RefreshAutoDownloadTime(int itemIndex) {
  RefreshAutoDownloadTime(itemIndex, 0);
}

void CQz800wMngView::RefreshAutoDownloadTime(int itemIndex, std::int64_t loggedNextRun) {
  if (itemIndex < 0 || itemIndex >= static_cast<int>(items_.size())) return;
  UnitTreeItem &item = items_[itemIndex];
  item.autoDownload = 0;
  item.nextAutoDownload = 0;
  const std::int64_t now = NowSeconds();
  const std::int64_t eventTime = NextEventTimeOfItem(item, now);
  if (eventTime <= 0) return;
  // A logged next run that is not after now would make the unit due again at once.
  const std::int64_t next = loggedNextRun > now ? loggedNextRun : eventTime;
  item.autoDownload = 1;
  item.nextAutoDownload = next;
}

void CQz800wMngView::RunDueAutoDownload() {
  if (!autoDlProgress_) return;
  SetAutoDownloadCaption(true, LoadResString(StrId::kAutoDlCaptionSuffix));
  const std::int64_t now = NowSeconds();
  for (std::size_t i = 0; i < items_.size() && patrolRunning_; ++i) {
    const UnitTreeItem &item = items_[i];
    if (!IsRemoteModelCode(item.kind)) continue;
    if (QWidget *w = autoDlProgress_->Window()) w->setVisible(autoDlProgress_->showFlag);
    SetAutoDlRunning(true);
    if (!AutoDownloadDue(item, now)) continue;
    const int index = static_cast<int>(i);
    const std::int64_t loggedNext = GetPatrolActions().RunScheduledDownload(
        *this, index, item.nextAutoDownload, now, autoDlEvents_);
    RefreshAutoDownloadTime(index, loggedNext);
    if (QWidget *w = autoDlProgress_->Window()) w->hide();
    break;
  }
  if (QWidget *w = autoDlProgress_ ? autoDlProgress_->Window() : nullptr) w->hide();
  SetAutoDownloadCaption(false);
  SetAutoDlRunning(false);
}

void CQz800wMngView::SetAutoDownloadCaption(bool on, const QString &text) {
  QWidget *frame = parentWidget() != nullptr ? window() : nullptr;
  if (frame == nullptr) return;
  const QString title = LoadResString(StrId::kProductTitle);
  frame->setWindowTitle(on ? title + text : title);
}

void CQz800wMngView::ShowMonitoringStep(const QString &text) {
  auto *notice = dynamic_cast<CShowMonitoring *>(monitoringNotice_.get());
  if (notice == nullptr) return;
  notice->SetText(text);
  notice->ShowIfWanted();
}

void CQz800wMngView::HideMonitoringNotice() {
  if (monitoringNotice_ == nullptr) return;
  if (QWidget *w = monitoringNotice_->Window()) w->hide();
}

void CQz800wMngView::OnPausePatrol() {
  patrolRunning_ = !patrolRunning_;
  ShowMessageBox(patrolRunning_ ? StrId::kPatrolStarted : StrId::kPatrolStopped, MsgButtons::kOk,
                 MsgIcon::kInformation);
}

}  // namespace qz
