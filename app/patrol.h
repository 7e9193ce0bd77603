#pragma once
// The patrol: the program's unattended work on a one-second tick. Its schedule, the clock it
// follows, the warning and mail state, the automatic-download times and the action that runs.
// An action is a task (common/task.h) that waits for the base unit with nothing on the thread's
// stack: a dialog or message box the user opens meanwhile holds up none of it.

#include "app/currvalues.h"
#include "app/schedule.h"
#include "common/task.h"
#include "model/netconfig.h"
#include "model/unittree.h"
#include "monitor/warnanalysis.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QTimer;

namespace qz {

struct DownloadTalk;

// Why no pass runs although one is due: the patrol is paused from the menu, or something else
// holds it (the base unit is busy with other work, or another patrol action is still running).
enum class PatrolHold { kNone, kPaused, kWaiting };

// What the patrol needs of the window that owns it (the main view).
class PatrolHost {
 public:
  virtual ~PatrolHost() = default;
  // The network model and the unit tree in use; the tree items keep the automatic-download
  // times, which the patrol sets.
  virtual const PrmNetConfig &PatrolConfig() const = 0;
  virtual std::vector<UnitTreeItem> &PatrolTreeItems() = 0;
  // A text for the message window (unattended work opens no message box).
  virtual void PatrolMessage(const QString &text) = 0;
  // The date template of the configuration.
  virtual QString PatrolDateFormat() const = 0;
  // The settings file changed: the tree and the model are loaded again, which makes a new
  // schedule (RebuildSchedule) and ends with SettingsReloaded.
  virtual void ReloadSettings() = 0;
  // The reload as the patrol waits for it (by default ReloadSettings at once): a host whose
  // windows live on another thread reloads there and hands the new model back.
  virtual Task<> ReloadSettingsTask();
  // The patrol has set automatic-download times in PatrolTreeItems (after the first reading of
  // the events, a download, a reload or a clock step).
  virtual void AutoDownloadTimesChanged() {}
  // At every tick, the step of the wall clock against the steady clock since the last one (0 when
  // nobody set it): the monitor windows follow a set-back and a set-forward that undoes one.
  virtual void MonitorWindowsFollowClock(std::int64_t step) = 0;
  // Around an automatic download: the caption says so and the progress window is shown as its
  // setting asks. False when there is no progress window (nothing is downloaded then).
  virtual bool BeginAutoDownload(const QString &captionText) = 0;
  virtual void EndAutoDownload() = 0;
  // The monitor windows' next-pass line and the monitoring notice say whether a pass is held.
  virtual void ShowPassHeld(PatrolHold hold) = 0;
  // The time of the next pass (none without a schedule), said whenever it changes and before
  // the readings of a pass reach the windows: the host keeps its own copy for what it shows
  // and never reads the patrol's schedule for it.
  virtual void NextPassTimeChanged(std::optional<std::int64_t> next) { (void)next; }
};

class Patrol : public QObject {
  Q_OBJECT

 public:
  static constexpr int kTickMs = 1000;

  explicit Patrol(PatrolHost &host, QObject *parent = nullptr);
  // Destroys an action that is still running, where it waits (its command jobs are cancelled).
  ~Patrol() override;

  PatrolHost &Host() const { return host_; }

  // One tick: nothing while CommBusy is set or an action runs (but a pass that is due and held
  // is said so); else the clock check, the settings-file check, then at most one action.
  void OnTick();
  // With `remember` only stores the settings file's time (false). Otherwise true when the file
  // changed: the reload has begun (it runs as an action, after a pause of one second). A change
  // seen while an automatic download waits for its file is taken once the download has ended.
  bool CheckBaseUnitFileChanged(bool remember);
  PatrolAction ChoosePatrolAction();
  // Runs the action as the tick does (tests call it directly); one that talks to the base unit
  // takes CommBusy first and does not begin while another owns it.
  void RunPatrolAction(PatrolAction action);
  // Action 2: the first due remote unit in tree order is downloaded; only that one. The action
  // (which holds CommBusy) lasts as long as the download talks to the base unit: once its data
  // file is handed to the data-folder writer (DownloadTalkEnded) the patrol goes on with its
  // passes, and the download waits for its file beside them. The caption, the progress window,
  // the running flag and the unit's next time follow the download's own end. No other download
  // and no settings reload begin while one waits.
  Task<> RunDueAutoDownload();
  // Said by the automatic download once it no longer talks to the base unit and waits for the
  // data-folder writer to write `waitingFile`. A file that has not been written within the
  // writer's patience (the monitoring interval) is named in the message window, once.
  void DownloadTalkEnded(const QString &waitingFile);
  // An automatic download runs (its talk, or its wait for its file).
  bool DownloadRunning() const { return download_.Running(); }

  // The wall clock against the steady clock since the last look: the monitor windows follow
  // every step (a set-back, and a set-forward that undoes one); a set-back by more than the
  // monitoring interval also moves the schedule, the resend times and the retry times of
  // automatic downloads (their event times are wall-clock times and stay), and the message
  // window says so. The ticks look when nothing holds the patrol; a pass and the current values
  // on demand look again just before their readings reach the monitor windows, so that readings
  // stamped after a step meet windows that have followed it.
  void FollowClockStepBack();

  // Timer 1: started at start-up; the ticks choose no action while one runs. Once stopped it
  // stays so (also after an action) until it is started again.
  bool StartTimer();
  void StopTimer();
  // The timer runs and no action does: the next tick may choose one.
  bool TimerActive() const;
  // An action (or the reload after a settings change) is under way.
  bool ActionRunning() const {
    CheckThread();
    return action_.Running();
  }
  PatrolAction CurrentAction() const { return current_; }

  // The schedule from the host's model, initialised from now.
  void RebuildSchedule();
  // Null only before the first RebuildSchedule.
  CScheduleManage *Schedule() const {
    CheckThread();
    return schedule_.get();
  }
  void ReadAutoDownloadEvents();
  const AutoDlEventTable &AutoDownloadEvents() const { return autoDlEvents_; }
  void InitAutoDownloadTimes();
  // After a download of the item: the next run it recorded (0: none, or not after now: the
  // next event time is taken).
  void RefreshAutoDownloadTime(int itemIndex, std::int64_t loggedNextRun = 0);
  // After a reload of the settings: with `patrolSettingsChanged` the events and automatic-download
  // times anew, and the first pass pending again; otherwise the patrol goes on as it was (its
  // schedule, retry times and warning state are kept).
  void SettingsReloaded(bool patrolSettingsChanged = true);

  // The running flag as the pause command set it (the windows say so themselves).
  void SetRunning(bool running);
  bool Running() const { return running_; }
  // Before the first pass the monitor windows show nothing yet: when they are shown then, the
  // pass (and a warning-information fetch that is due) is pulled to the next tick.
  void PullFirstPassForward();
  // Ends the patrol's work where it waits (actions, the download, the current values on demand,
  // the deliveries under way) and stops its timer; on the patrol's own thread before that thread
  // ends.
  void Shutdown();
  // The current values on demand, run as the patrol's work beside its actions: the task owns
  // CommBusy (taken by the caller) and gives it back at its end. False (the flag given back at
  // once) when such a reading still runs.
  bool StartCurrentValuesNow(Task<> reading);
  bool CurrentValuesNowRunning() const { return currentValuesNow_.Running(); }

  // The switches of the configuration (refreshed when the base-unit list is filled).
  void SetSwitches(bool warning, bool current, bool autoDownload);
  bool WarningMonitoringOn() const { return warningOn_; }
  bool CurrentMonitoringOn() const { return currentOn_; }
  bool AutoDownloadOn() const { return autoDownloadOn_; }
  bool FirstPassPending() const {
    CheckThread();
    return firstPassPending_;
  }
  void SetFirstPassPending(bool pending) {
    CheckThread();
    firstPassPending_ = pending;
  }

  WarningMailState &WarningMails() {
    CheckThread();
    return warningMails_;
  }
  CurrentValuesResendState &CurrentValuesResend() {
    CheckThread();
    return currentValuesResend_;
  }
  // What the monitor windows and the notice were last told.
  PatrolHold Hold() const { return hold_; }

 signals:
  // An action begins (after the schedule's advance) and ends.
  void ActionStarted(qz::PatrolAction action);
  void ActionEnded(qz::PatrolAction action);

 private:
  // The patrol's state is its thread's (app/patrolthread.h): a debug build stops at a look at it
  // from another thread.
  void CheckThread() const;
  // Whether an item qualifies for the automatic download at `now`.
  bool AutoDownloadDue(const UnitTreeItem &item, std::int64_t now) const;
  // The next event time of a remote-unit item that takes part in automatic downloads, else 0.
  std::int64_t NextEventTimeOfItem(const UnitTreeItem &item, std::int64_t now) const;
  // `commTaken`: the action owns CommBusy and gives it back at its end.
  void StartAction(PatrolAction action, bool commTaken);
  Task<> RunAction(PatrolAction action, bool commTaken);
  Task<> ReloadAfterPause(std::int64_t seen);
  Task<> DownloadBeside(int index, std::int64_t scheduled, std::int64_t now);
  // A download's file that waits longer than the writer's patience is named.
  void NameWaitingDownloadFile();
  void EndAction(PatrolAction action);
  // Tells the windows when a due pass does not run, and the host the next pass's time.
  void UpdateHold();
  void TellNextPassTime();

  PatrolHost &host_;
  QTimer *timer_ = nullptr;
  bool timerStopped_ = false;
  TaskSlot action_;
  // The automatic download, which goes on beside the patrol while it waits for its file.
  TaskSlot download_;
  TaskSlot currentValuesNow_;
  std::shared_ptr<DownloadTalk> talk_;
  QString waitingFile_;
  std::int64_t waitingSinceMs_ = 0;
  bool waitingNamed_ = false;
  PatrolAction current_ = PatrolAction::kNone;
  bool running_ = true;
  bool monitoringChosenLastTick_ = false;
  // The wall clock and the steady clock (milliseconds) at the last tick that was not busy
  // (wall 0 before the first).
  std::int64_t clockSeenMs_ = 0;
  std::int64_t clockSeenSteadyMs_ = 0;
  std::int64_t settingsFileTime_ = 0;
  AutoDlEventTable autoDlEvents_;
  std::unique_ptr<CScheduleManage> schedule_;
  WarningMailState warningMails_;
  CurrentValuesResendState currentValuesResend_;
  bool warningOn_ = true;
  bool currentOn_ = true;
  bool autoDownloadOn_ = true;
  bool firstPassPending_ = true;
  PatrolHold hold_ = PatrolHold::kNone;
  // The next pass's time the host was last told; unset before it was told any.
  std::optional<std::optional<std::int64_t>> nextTold_;
};

}  // namespace qz
