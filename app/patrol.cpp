// The patrol: the one-second tick, the choice of its action and the action as a task, the
// settings-file check, the clock it follows and the automatic-download times of the tree items.
#include "app/patrol.h"

#include "app/patrolactions.h"
#include "app/scan.h"
#include "common/clock.h"
#include "common/commbusy.h"
#include "common/datawriter.h"
#include "common/datetext.h"
#include "common/folders.h"
#include "common/logcat.h"
#include "common/notice.h"
#include "common/parsers.h"
#include "common/resstring.h"
#include "common/wait.h"
#include "model/chkindvalue.h"
#include "model/netquery.h"
#include "monitor/warnmaillane.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

namespace qz {
namespace {

constexpr std::uint32_t kReloadPauseMs = 1000;
// How often the reload looks again whether the work it waits for has ended.
constexpr std::uint32_t kReloadBusyRetryMs = 200;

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

bool TalksToTheBaseUnit(PatrolAction action) {
  return action == PatrolAction::kMonitoringPass || action == PatrolAction::kAutoDownload ||
         action == PatrolAction::kFetchWarningInfo;
}

// CommBusy, taken for an action that talks to the base unit, given back when the action's task
// ends or is destroyed.
class CommBusyHold {
 public:
  explicit CommBusyHold(bool taken) : hold_(taken) {}
  ~CommBusyHold() {
    if (hold_) SetCommBusy(false);
  }
  CommBusyHold(const CommBusyHold &) = delete;
  CommBusyHold &operator=(const CommBusyHold &) = delete;

 private:
  bool hold_;
};

const char *ActionName(PatrolAction action) {
  switch (action) {
    case PatrolAction::kMonitoringPass:
      return "monitoring pass";
    case PatrolAction::kAutoDownload:
      return "automatic download";
    case PatrolAction::kFetchWarningInfo:
      return "warning-information fetch";
    case PatrolAction::kResendWarningMails:
      return "warning-mail resend";
    case PatrolAction::kResendCurrentValues:
      return "current-values resend";
    case PatrolAction::kNone:
      break;
  }
  return "settings reload";
}

}  // namespace

// The talk of the automatic download with the base unit: the action that started the download
// waits until it has ended (or the download has).
class DownloadTalkAwaiter;
struct DownloadTalk {
  bool ended = false;
  DownloadTalkAwaiter *awaiter = nullptr;
  void End();
};

class DownloadTalkAwaiter {
 public:
  explicit DownloadTalkAwaiter(std::shared_ptr<DownloadTalk> talk) : talk_(std::move(talk)) {}
  ~DownloadTalkAwaiter() {
    if (talk_->awaiter == this) talk_->awaiter = nullptr;
  }
  DownloadTalkAwaiter(const DownloadTalkAwaiter &) = delete;
  DownloadTalkAwaiter &operator=(const DownloadTalkAwaiter &) = delete;

  bool await_ready() const noexcept { return talk_->ended; }
  void await_suspend(std::coroutine_handle<> task) {
    task_ = task;
    guard_ = std::make_unique<QObject>();
    talk_->awaiter = this;
  }
  void await_resume() const noexcept {}
  // The task goes on from the event loop; the call is dropped with the awaiter.
  void Wake() {
    const std::coroutine_handle<> task = task_;
    QMetaObject::invokeMethod(
        guard_.get(), [task] { task.resume(); }, Qt::QueuedConnection);
  }

 private:
  std::shared_ptr<DownloadTalk> talk_;
  std::coroutine_handle<> task_;
  std::unique_ptr<QObject> guard_;
};

void DownloadTalk::End() {
  if (ended) return;
  ended = true;
  if (DownloadTalkAwaiter *waiting = std::exchange(awaiter, nullptr)) waiting->Wake();
}

Task<> PatrolHost::ReloadSettingsTask() {
  ReloadSettings();
  co_return;
}

void Patrol::CheckThread() const {
  Q_ASSERT_X(QThread::currentThread() == thread(), "Patrol",
             "the patrol's state is looked at from a thread other than its own");
}

Patrol::Patrol(PatrolHost &host, QObject *parent) : QObject(parent), host_(host) {
  setObjectName(QStringLiteral("patrol"));
}

Patrol::~Patrol() {
  action_.Cancel();
  download_.Cancel();
  currentValuesNow_.Cancel();
}

void Patrol::Shutdown() {
  action_.Cancel();
  download_.Cancel();
  currentValuesNow_.Cancel();
  // The deliveries under way (warning mails, the current values' mail or upload) have their
  // timers and helpers on this thread: they are let go here. The journal keeps the warnings.
  LetWarningMailsGo(warningMails_);
  currentValuesResend_.lane.reset();
  // The timer goes with the thread it ticks on.
  delete timer_;
  timer_ = nullptr;
}

bool Patrol::StartCurrentValuesNow(Task<> reading) {
  if (currentValuesNow_.Running()) {
    SetCommBusy(false);
    return false;
  }
  currentValuesNow_.Start(std::move(reading));
  return true;
}

bool Patrol::StartTimer() {
  if (timer_ == nullptr) {
    timer_ = new QTimer(this);
    timer_->setObjectName(QStringLiteral("timer1"));
    connect(timer_, &QTimer::timeout, this, &Patrol::OnTick);
  }
  timerStopped_ = false;
  timer_->start(kTickMs);
  return timer_->isActive();
}

void Patrol::StopTimer() {
  timerStopped_ = true;
  if (timer_ != nullptr) timer_->stop();
}

bool Patrol::TimerActive() const {
  CheckThread();
  return timer_ != nullptr && timer_->isActive() && !action_.Running();
}

void Patrol::RebuildSchedule() {
  schedule_ = std::make_unique<CScheduleManage>(BuildPatrolSchedule(host_.PatrolConfig()));
  schedule_->Init();
  TellNextPassTime();
}

void Patrol::TellNextPassTime() {
  const std::optional<std::int64_t> next =
      schedule_ ? std::optional<std::int64_t>(schedule_->nextMonitoringTime) : std::nullopt;
  if (nextTold_ && *nextTold_ == next) return;
  nextTold_ = next;
  host_.NextPassTimeChanged(next);
}

void Patrol::ReadAutoDownloadEvents() {
  autoDlEvents_ = qz::ReadAutoDownloadEvents(host_.PatrolConfig());
}

void Patrol::SettingsReloaded(bool patrolSettingsChanged) {
  if (!patrolSettingsChanged) return;
  ReadAutoDownloadEvents();
  InitAutoDownloadTimes();
  firstPassPending_ = true;
}

void Patrol::PullFirstPassForward() {
  if (!firstPassPending_ || !schedule_) return;
  const std::int64_t now = NowSeconds();
  schedule_->nextMonitoringTime = now;
  if (schedule_->warningInfoTime != 0) schedule_->warningInfoTime = now;
  TellNextPassTime();
}

void Patrol::SetSwitches(bool warning, bool current, bool autoDownload) {
  warningOn_ = warning;
  currentOn_ = current;
  autoDownloadOn_ = autoDownload;
}

void Patrol::OnTick() {
  CheckThread();
  NameWaitingDownloadFile();
  // While an action runs the tick chooses nothing; nor while the base unit is busy with other
  // work. Either way a pass that falls due meanwhile is held, and the windows say so.
  if (action_.Running() || CommBusy()) {
    UpdateHold();
    return;
  }
  FollowClockStepBack();
  if (CheckBaseUnitFileChanged(false)) return;
  // A copy and a flag, not a std::optional: GCC 12 reports the optional's copy here as maybe
  // uninitialised, a false report (GCC bug 80635).
  const bool hadSchedule = schedule_ != nullptr;
  const CScheduleManage scheduleBefore = hadSchedule ? *schedule_ : CScheduleManage();
  const bool chosenBefore = monitoringChosenLastTick_;
  const PatrolAction action = ChoosePatrolAction();
  if (action == PatrolAction::kNone) {
    UpdateHold();
    return;
  }
  if (action == PatrolAction::kMonitoringPass && CountRemoteUnits(host_.PatrolConfig()) <= 0) {
    UpdateHold();
    return;
  }
  // A window may have taken the base unit since the look above (it runs on another thread):
  // the action is then chosen again once the base unit is free, as if this tick had been busy.
  if (TalksToTheBaseUnit(action) && !TakeCommBusy()) {
    if (hadSchedule) *schedule_ = scheduleBefore;
    monitoringChosenLastTick_ = chosenBefore;
    UpdateHold();
    return;
  }
  UpdateHold();
  StartAction(action, TalksToTheBaseUnit(action));
}

void Patrol::RunPatrolAction(PatrolAction action) {
  CheckThread();
  const bool talks = TalksToTheBaseUnit(action);
  if (talks && !TakeCommBusy()) {
    qCInfo(lcPatrol) << ActionName(action) << "not begun: the base unit is busy";
    return;
  }
  StartAction(action, talks);
}

void Patrol::StartAction(PatrolAction action, bool commTaken) {
  current_ = action;
  qCInfo(lcPatrol) << ActionName(action) << "begins";
  emit ActionStarted(action);
  action_.Start(RunAction(action, commTaken), [this, action] { EndAction(action); });
}

Task<> Patrol::RunAction(PatrolAction action, bool commTaken) {
  // No base-unit work of others (downloads, the closing of the frame) while the action talks to
  // the base unit, also while it waits.
  const CommBusyHold busy(commTaken);
  PatrolActions &actions = GetPatrolActions();
  if (action == PatrolAction::kMonitoringPass) {
    co_await actions.RunMonitoringPass(*this);
  } else if (action == PatrolAction::kAutoDownload) {
    co_await RunDueAutoDownload();
  } else if (action == PatrolAction::kFetchWarningInfo) {
    co_await actions.FetchWarningInformation(*this);
  } else if (action == PatrolAction::kResendWarningMails) {
    co_await actions.ResendWarningMails(*this);
  } else if (action == PatrolAction::kResendCurrentValues) {
    co_await actions.ResendCurrentValuesFile(*this);
  }
}

void Patrol::EndAction(PatrolAction action) {
  current_ = PatrolAction::kNone;
  qCInfo(lcPatrol) << ActionName(action) << "ends";
  // The next tick a whole period after the action's end (a timer stopped stays so).
  if (!timerStopped_ && !StartTimer()) {
    qCWarning(lcPatrol) << "the patrol timer could not be started again";
    host_.PatrolMessage(LoadResString(StrId::kAutoDlTimerFailed));
  }
  if (action != PatrolAction::kNone) emit ActionEnded(action);
}

void Patrol::UpdateHold() {
  TellNextPassTime();
  PatrolHold hold = PatrolHold::kNone;
  const bool monitoring = schedule_ != nullptr && (warningOn_ || currentOn_);
  if (monitoring && current_ != PatrolAction::kMonitoringPass) {
    if (!running_) {
      hold = PatrolHold::kPaused;
    } else if (schedule_->nextMonitoringTime <= NowSeconds() && (action_.Running() || CommBusy())) {
      hold = PatrolHold::kWaiting;
    }
  }
  if (hold == hold_) return;
  hold_ = hold;
  host_.ShowPassHeld(hold);
}

void Patrol::FollowClockStepBack() {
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
  // The monitor windows take every step as it was, not on the schedule's grid: a set-back, and a
  // set-forward that puts an earlier set-back right.
  if (back != 0) host_.MonitorWindowsFollowClock(-back);
  if (step == 0) return;
  if (schedule_) schedule_->Rebase(step);
  TellNextPassTime();
  if (warningMails_.resendTime != 0) warningMails_.resendTime += step;
  if (currentValuesResend_.resendTime != 0) currentValuesResend_.resendTime += step;
  for (UnitTreeItem &item : host_.PatrolTreeItems()) {
    if (item.autoDownload != 0 && item.retryCount != 0) item.nextAutoDownload += step;
  }
  host_.AutoDownloadTimesChanged();
  QString text = LoadResString(StrId::kClockSetBack);
  const QString dateFormat = host_.PatrolDateFormat();
  for (const std::int64_t t : {seen, now}) {
    const qsizetype at = text.indexOf(QLatin1String("%s"));
    if (at >= 0) text.replace(at, 2, FormatDateTemplate(t, dateFormat));
  }
  host_.PatrolMessage(text);
}

PatrolAction Patrol::ChoosePatrolAction() {
  CheckThread();
  if (!running_) return PatrolAction::kNone;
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
  if (autoDownloadOn_ && !download_.Running()) {
    for (const UnitTreeItem &item : host_.PatrolTreeItems()) {
      if (AutoDownloadDue(item, now)) return PatrolAction::kAutoDownload;
    }
  }
  return PatrolAction::kNone;
}

bool Patrol::AutoDownloadDue(const UnitTreeItem &item, std::int64_t now) const {
  return IsRemoteModelCode(item.kind) && item.autoDownload != 0 && item.nextAutoDownload <= now;
}

bool Patrol::CheckBaseUnitFileChanged(bool remember) {
  const std::int64_t seen = SettingsFileTime();
  if (remember) {
    settingsFileTime_ = seen;
    return false;
  }
  if (seen == settingsFileTime_) return false;
  // A download that waits for its file keeps its unit's place in the tree until its end: the
  // reload comes after it, and the passes go on meanwhile with the settings in use.
  if (download_.Running()) return false;
  // The file is left a second to be written whole; the ticks choose nothing meanwhile.
  current_ = PatrolAction::kNone;
  action_.Start(ReloadAfterPause(seen), [this] { EndAction(PatrolAction::kNone); });
  return true;
}

Task<> Patrol::ReloadAfterPause(std::int64_t seen) {
  co_await Pause(kReloadPauseMs);
  // Work of the user's that holds positions of the tree (the current values on demand, a
  // download) ends first: the tree is made anew by the reload.
  // The base unit is held meanwhile: no window's work with it begins while the host reloads.
  for (;;) {
    if (MonitoringRunning() || download_.Running() || currentValuesNow_.Running()) {
      co_await Pause(kReloadBusyRetryMs);
    } else if (!TakeCommBusy()) {
      co_await CommFree();
    } else {
      break;
    }
  }
  const CommBusyHold busy(true);
  co_await host_.ReloadSettingsTask();
  const std::int64_t again = SettingsFileTime();
  settingsFileTime_ = again != 0 ? again : seen;
}

std::int64_t Patrol::NextEventTimeOfItem(const UnitTreeItem &item, std::int64_t now) const {
  if (!IsRemoteModelCode(item.kind) || !autoDownloadOn_) return 0;
  const RemoteUnitInfo *unit = FindRemoteUnitRecord(host_.PatrolConfig(), ParseHexText(item.key));
  if (unit == nullptr || (unit->flags & 0x04) == 0) return 0;
  return NextAutoDownloadTime(autoDlEvents_, now);
}

void Patrol::InitAutoDownloadTimes() {
  const std::int64_t now = NowSeconds();
  for (UnitTreeItem &item : host_.PatrolTreeItems()) {
    item.autoDownload = 0;
    item.nextAutoDownload = 0;
    const std::int64_t next = NextEventTimeOfItem(item, now);
    if (next > 0) {
      item.autoDownload = 1;
      item.nextAutoDownload = next;
    }
  }
  host_.AutoDownloadTimesChanged();
}

void Patrol::RefreshAutoDownloadTime(int itemIndex, std::int64_t loggedNextRun) {
  std::vector<UnitTreeItem> &items = host_.PatrolTreeItems();
  if (itemIndex < 0 || itemIndex >= static_cast<int>(items.size())) return;
  UnitTreeItem &item = items[static_cast<std::size_t>(itemIndex)];
  item.autoDownload = 0;
  item.nextAutoDownload = 0;
  const std::int64_t now = NowSeconds();
  const std::int64_t eventTime = NextEventTimeOfItem(item, now);
  if (eventTime > 0) {
    // A logged next run that is not after now would make the unit due again at once.
    item.autoDownload = 1;
    item.nextAutoDownload = loggedNextRun > now ? loggedNextRun : eventTime;
  }
  host_.AutoDownloadTimesChanged();
}

Task<> Patrol::RunDueAutoDownload() {
  if (download_.Running()) co_return;
  if (!host_.BeginAutoDownload(LoadResString(StrId::kAutoDlCaptionSuffix))) co_return;
  const std::int64_t now = NowSeconds();
  int due = -1;
  std::int64_t scheduled = 0;
  const std::vector<UnitTreeItem> &items = host_.PatrolTreeItems();
  for (std::size_t i = 0; i < items.size() && running_; ++i) {
    if (!AutoDownloadDue(items[i], now)) continue;
    due = static_cast<int>(i);
    scheduled = items[i].nextAutoDownload;
    break;
  }
  if (due < 0) {
    host_.EndAutoDownload();
    co_return;
  }
  auto talk = std::make_shared<DownloadTalk>();
  talk_ = talk;
  waitingFile_.clear();
  waitingNamed_ = false;
  download_.Start(DownloadBeside(due, scheduled, now), [this, talk] {
    talk->End();
    if (talk_ == talk) talk_.reset();
  });
  co_await DownloadTalkAwaiter(talk);
}

Task<> Patrol::DownloadBeside(int index, std::int64_t scheduled, std::int64_t now) {
  // The caption, the window and the flag go back also when the task is destroyed.
  struct End {
    PatrolHost &host;
    bool owned = TakeAutoDlRunning();
    ~End() {
      host.EndAutoDownload();
      if (owned) SetAutoDlRunning(false);
    }
  } end{host_};
  const std::int64_t loggedNext =
      co_await GetPatrolActions().RunScheduledDownload(*this, index, scheduled, now, autoDlEvents_);
  RefreshAutoDownloadTime(index, loggedNext);
}

void Patrol::DownloadTalkEnded(const QString &waitingFile) {
  if (!download_.Running() || talk_ == nullptr) return;
  waitingFile_ = waitingFile;
  waitingSinceMs_ = SteadyMilliseconds();
  waitingNamed_ = false;
  talk_->End();
}

void Patrol::NameWaitingDownloadFile() {
  if (!download_.Running() || waitingFile_.isEmpty() || waitingNamed_) return;
  const std::int64_t patience = PassWritePatienceMs(schedule_ ? schedule_->monitoringInterval : 0);
  if (SteadyMilliseconds() - waitingSinceMs_ < patience) return;
  waitingNamed_ = true;
  host_.PatrolMessage(
      FillResText(StrId::kAutoDlFileWaits, {QDir::toNativeSeparators(waitingFile_)}));
}

void Patrol::SetRunning(bool running) {
  running_ = running;
  UpdateHold();
}

}  // namespace qz
