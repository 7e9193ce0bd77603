#pragma once
// The main view: the unit tree and the detail lists, the program's running state and the
// windows it creates at start-up.

#include "app/laterwindows.h"
#include "app/msgdlg.h"
#include "app/patrol.h"
#include "app/patrolthread.h"
#include "app/schedule.h"
#include "app/unittreeload.h"
#include "app/viewpatrolhost.h"
#include "common/task.h"
#include "download/filenames.h"
#include "model/netconfig.h"
#include "model/unittree.h"
#include "monitor/monmodel.h"
#include "monitor/warnanalysis.h"

#include <QPointer>
#include <QStringList>
#include <QTreeWidget>
#include <QWidget>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QFrame;
class QMenu;
class QPushButton;

namespace qz {

// The unit tree control: extended selection (Shift ranges, Ctrl adds); a right click leaves the
// selection as it is.
class UnitTreeControl : public QTreeWidget {
  Q_OBJECT

 public:
  explicit UnitTreeControl(QWidget *parent = nullptr);

 protected:
  void mousePressEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
};

struct FolderItems;
class CMonitorWin;

// Where a monitor window at `rect` goes among the windows `placed` before it on a desktop of the
// size `desktop`: where it stands when it covers none of them, else the nearest place where it
// covers none, or, on a desktop without room, covers them least (FreePlaceNear).
QRect CascadedRect(const std::vector<QRect> &placed, QRect rect, QSize desktop);
// Moves `window` to that place on its screen's work area and appends its rectangle
// (PlaceWindowAmong).
void CascadeMonitorWindow(std::vector<QRect> &placed, QWidget *window);
// The same for a window not placed before; one placed before keeps its place (a reading of the
// current values never moves a monitor window).
void ShowMonitorWindowInPlace(std::vector<QRect> &placed, QWidget *window);

// The text of a delivery route: 0 e-mail, 1 FTP, 2 HTTP, 0xFF not sent; empty for others.
QString RouteText(int route);
// Writes the warning-limit values of a remote unit into column 1 of `list` from `row` on, and
// leaves `row` behind the last row used. unitsSetting is the base unit's temperature unit.
void FillLimitRows(QTreeWidget *list, const RemoteUnitInfo &unit, int model, int unitsSetting,
                   int &row);
// The unit text of a QZ-828 by its sensor type: mA, V (range 10) or mV, pulse, else the
// temperature unit.
QString GetQZ828UnitText(std::uint8_t sensorType, std::uint32_t range,
                         const QString &temperatureText);

// The folders of the configuration where its writes put files: the monitoring folder, the
// tree file's folder and every unit's data and text folders.
QStringList WorkFoldersOf(const PrmNetConfig &config);

class CQz800wMngView : public QWidget {
  Q_OBJECT

 public:
  // Detail lists by index.
  enum DetailList { kBaseList = 0, kGroupList = 1, kRelayList = 2, kRemoteList = 3 };
  static constexpr std::size_t kMaxSelection = 1024;
  static constexpr int kDefaultTreeWidth = 200;

  explicit CQz800wMngView(QWidget *parent = nullptr);
  ~CQz800wMngView() override;

  // The start-up of the program's work, once, after the frame exists and before it is shown.
  void OnInitialUpdate();
  // Saves the tree width and the list column widths (when the window closes).
  void OnDestroy();

  // Commands of the main menu and the context menus that belong to the view (in
  // mainview_commands.cpp). They are always enabled; the show-window switches and the pause
  // carry check marks.
  bool HandlesCommand(int id) const;
  bool IsCommandEnabled(int id) const;
  bool IsCommandChecked(int id) const;
  void OnCommand(int id);

  // Context menus. What a click on `window` (the tree or a detail list) at `screenPoint` names:
  // 0 a detail list or tree space without an item, 1 a base-unit item, 2 a group item, 3 a
  // remote-unit item, -1 anything else.
  int ContextTargetOf(QWidget *window, const QPoint &screenPoint) const;
  // Opens menu 334 (target 0) or 336 (target 3) at the point, or nothing. The point (-1, -1)
  // comes from the keyboard and opens the menu at the view's top-left corner plus (5, 5). A
  // right click selects nothing, so the commands act on the selection made before.
  void OnContextMenu(QWidget *window, QPoint screenPoint);
  // The context menu that is open; null when none is.
  QMenu *OpenContextMenu() const;

  CMsgAndErrDlg *MessageWindow() const { return messageWindow_; }
  CBaseConnectErrDlg *ConnectErrorWindow() const { return connectErrorWindow_; }
  AutoDownloadProgressWindow *AutoDownloadProgress() const { return autoDlProgress_.get(); }
  MonitoringNoticeWindow *MonitoringNotice() const { return monitoringNotice_.get(); }
  WarningDialogWindow *WarningDialog() const { return warningDialog_.get(); }
  const std::map<int, std::unique_ptr<MonitorWindow>> &MonitorWindows() const {
    return monitorWindows_;
  }
  const PrmNetConfig &Config() const { return config_; }
  // The monitoring scans select the base unit in the view's own model.
  PrmNetConfig &MutableConfig() { return config_; }
  // The date template of the configuration (the scan-order log line, the base-unit list).
  const QString &DateFormat() const { return dateFormat_; }
  const std::vector<UnitTreeItem> &TreeItems() const { return items_; }
  UnitTreeControl *Tree() const { return tree_; }
  QTreeWidget *List(int index) const { return lists_[index]; }
  QPushButton *TestButton() const { return testButton_; }
  // The tree control's item of a tree handle; null when the handle is not (or no longer) there.
  QTreeWidgetItem *TreeWidgetItem(void *handle) const;

  // The serial of the base unit found at start-up (0: none); written into every loaded
  // configuration.
  std::uint32_t ConnectedSerial() const { return connectedSerial_; }
  void SetConnectedSerial(std::uint32_t serial) { connectedSerial_ = serial; }

  // Tree and tree file, loaded and made here (at the start; the patrol's reloads load on the
  // data-folder writer's thread and come through ReloadForPatrol).
  void RebuildUnitTree(bool reload);
  // A reload made here, its model handed to the patrol.
  void ReloadUnitTree();
  // What a load of the settings file and the tree starts from now.
  UnitTreeLoadInput UnitTreeLoadInputNow() const;
  // The tree, the configuration and (at a reload) the windows from a load's result; what the
  // load says goes to the message window.
  void ApplyUnitTreeLoad(UnitTreeLoad loaded, bool reload);
  void FillUnitTree();
  // After a reload (the new schedule made): whether the monitor windows must be made again.
  // The old values are those before the load; `oldInterval` is the old schedule's monitoring
  // interval (0: there was no schedule).
  bool MonitorSettingsChanged(const std::vector<UnitTreeItem> &oldList,
                              const PrmNetConfig &oldConfig, int oldRemoteCount,
                              int oldInterval) const;

  // Selected items, kept as tree handles.
  const std::vector<void *> &Selection() const { return selected_; }
  void AddToTreeSelection(void *handle);
  void ClearTreeSelection();
  // The indexes of the selected items, ascending.
  std::vector<int> SelectedIndexes() const;

  // Selection kinds of CheckTreeSelection.
  static constexpr int kSelectGroup = 2;
  static constexpr int kSelectRemoteUnits = 5;
  // Whether the selection suits a command that acts on one group (kind 2: the group item or
  // something below it) or on remote units (kind 5). `index` receives the group item's index
  // or the lowest selected index. Refusals show their message when `showMessages`.
  bool CheckTreeSelection(int kind, int &index, bool showMessages);
  // Grid lines, whole-row selection and tips for cut texts in the four detail lists.
  void SetDetailListStyles();

  // The detail list shown, -1 before the first selection.
  int VisibleList() const;

  // Layout of tree, splitter and lists.
  void LayoutPanes();
  int TreeWidth() const;
  // The tree width a splitter drag released at `x` stores in a view `clientWidth` wide; -1 when
  // the release changes nothing.
  static int SplitterReleaseWidth(int x, int clientWidth);
  // A column width as the lists take it from the profile: outside 33..1000 the default.
  static int CheckedColumnWidth(int width, int defaultWidth);
  // Widens the label column (0) of a detail list to its longest label when it is narrower.
  static void FitLabelColumn(QTreeWidget *list);
  void OnSplitterRelease(int x);

  // One double-click of the hidden sequence that shows the TEST button.
  void OnHiddenDoubleClick(const QPoint &at, Qt::KeyboardModifiers modifiers);

  // Places every modeless window that exists over and around the view, none on another, each
  // wholly on the screen that holds the main window. The main frame calls it once it stands on
  // the screen.
  void PlaceModelessWindows();

  // The patrol, which the view owns and hosts. It runs on a thread of its own (PatrolOnOwnThread,
  // app/patrolthread.h) once the view's start is over: its state is then the patrol thread's,
  // and the view asks it through PostToPatrol / RunOnPatrolAndWait. With the patrol on the view's
  // thread (tests that drive it step by step), the accessors below read it directly.
  Patrol &GetPatrol() const { return *patrol_; }
  ViewPatrolHost &PatrolSide() const { return *patrolHost_; }
  // `work` with the patrol, on its thread (at once when that is this thread). False when it is
  // dropped: the patrol's thread is being stopped (or has not ended after a stop), and nothing
  // runs against a patrol that thread may still run.
  bool PostToPatrol(std::function<void(Patrol &)> work);
  // The same, waiting at most `timeoutMs` for it to have run (at once on the same thread); false
  // when it has not run in time, or has been dropped.
  bool RunOnPatrolAndWait(std::function<void(Patrol &)> work, int timeoutMs);
  // Ends the patrol's thread (its work ends where it waits), waiting at most `waitMs`; the patrol
  // is then this thread's. False while the thread still runs (also at every later call after one
  // that timed out, until the thread has ended).
  bool StopPatrol(int waitMs = PatrolThread::kEndWaitMs);
  // The view's end: the patrol's thread is stopped (as the end stops it, when no stop has been
  // asked yet). When it still runs after that, the view leaves its parent and stays, hidden, with
  // its patrol and the patrol's host, until that thread has ended; then it goes (on this thread),
  // or with the process when the application goes first. True when it stays: its parent must not
  // delete it.
  bool StaysForRunningPatrol();
  // The configuration's switches as the base-unit list last read them (the patrol has its own).
  bool WarningMonitoringOn() const { return warningOn_; }
  bool CurrentMonitoringOn() const { return currentOn_; }
  bool AutoDownloadOn() const { return autoDownloadOn_; }
  // With the patrol on this thread only.
  bool FirstPassPending() const { return patrol_->FirstPassPending(); }
  void SetFirstPassPending(bool pending) { patrol_->SetFirstPassPending(pending); }
  // One patrol tick (timer 1's), where the patrol runs (PostToPatrol).
  void OnTimer() {
    PostToPatrol([](Patrol &patrol) { patrol.OnTick(); });
  }
  // The pause command: the view's flag is inverted and said in a message box, then the patrol's.
  void OnPausePatrol();
  bool PatrolRunning() const { return patrolRunning_; }
  bool PatrolTimerActive() const { return patrol_->TimerActive(); }
  // With the patrol on this thread only. Null only when the schedule could not be made.
  CScheduleManage *Schedule() const { return patrol_->Schedule(); }
  // The monitoring interval of the configuration in use (0 before the first load), as the
  // windows show it.
  int MonitoringInterval() const { return interval_; }
  std::optional<std::int64_t> NextPassTime() const { return nextPassTime_; }
  std::vector<UnitTreeItem> &MutableTreeItems() { return items_; }
  // With the patrol on this thread only.
  WarningMailState &WarningMails() { return patrol_->WarningMails(); }
  CurrentValuesResendState &CurrentValuesResend() { return patrol_->CurrentValuesResend(); }
  // The model the patrol takes: the configuration, the tree, the date template and the switches
  // in use now.
  PatrolModel PatrolModelNow() const;
  // The settings file loaded again for the patrol (its reload, loaded on the data-folder
  // writer's thread): the tree and the windows made anew here, the new model with what changed
  // for the patrol.
  ReloadedModel ReloadForPatrol(UnitTreeLoad loaded);
  // The automatic-download times the patrol set, for the tree of model `generation`.
  void ApplyAutoDownloadTimes(std::uint64_t generation,
                              const std::vector<AutoDownloadTimes> &times);
  // The monitoring notice during a pass: the step's text (item 1053), shown while its show flag
  // is set; hidden after the pass.
  void ShowMonitoringStep(const QString &text);
  void HideMonitoringNotice();
  // Where every window shown anew takes the keyboard: shows the monitoring notice (saying when
  // the next pass comes), the warning notice (quiet), the two message windows and the battery
  // window (empty) once, before the main window comes up, so that no pass shows a window anew.
  // Nothing elsewhere.
  void ShowStandingWindows();
  // What a standing monitoring notice says between passes.
  QString NextPassNoticeText() const;
  // The monitor windows' next-pass line, written here alone: the next time, or that the patrol
  // is paused (2720) or a due pass is held (2721), as the patrol last said. Every refresh of the
  // windows and every new window ends with it.
  void ShowNextPassLine();
  void SetAutoDownloadCaption(bool on, const QString &text = QString());

  // What the patrol tells its windows (through ViewPatrolHost, on this thread).
  void PatrolMessage(const QString &text);
  void MonitorWindowsFollowClock(std::int64_t step);
  bool BeginAutoDownload(const QString &captionText);
  void EndAutoDownload();
  void ShowPassHeld(PatrolHold hold);
  void NextPassTimeChanged(std::optional<std::int64_t> next) { nextPassTime_ = next; }

 protected:
  void resizeEvent(QResizeEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void mouseDoubleClickEvent(QMouseEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void SetupDetailLists();
  void OnTreeSelectionChanged();
  void ShowDetailList(int index);
  void FillBaseList(int index);
  void FillGroupList(int index);
  void FillRelayList(int index);
  // Rows 0 to 7, then the labels and values of the limit rows.
  void FillRemoteUnitList(int index);
  void CreateMonitorWindows();
  void DestroyMonitorWindows();
  // A copy of the configuration and the tree in use, for monitor windows made now.
  std::shared_ptr<const MonitorNetwork> MonitorNetworkNow() const;

  // The command handlers (mainview_commands.cpp).
  void OnAutoDlSchedule();
  void OnShowLog();
  void OnToggleAutoDlProgress();
  void OnToggleMonitoringNotice();
  void OnExpandTree();
  void OnRadioDownload();
  void OnOpticalDownload();
  void OnUsbDownload();
  void OnShowMonitorWindows();
  void OnGraphSettings();
  void OnSelectMonitorUnits();
  void OnWarnSoundSettings();
  // The optical and USB downloads' targets: the first selected remote unit (-1: none) and their
  // count. False when the tree has no current item.
  bool SelectedRemoteUnits(int &first, int &count) const;
  // The group item the unit selection opens for; -1 after a refusal.
  int ChooseMonitorGroup();
  std::vector<CMonitorWin *> MonitorWins() const;
  void InstallContextMenuFilters();
  bool OnItemIconOrLabel(QTreeWidgetItem *item, const QPoint &at) const;
  // A context-menu command goes the way of the menu bar's: through the frame when there is one.
  void RouteCommand(int id);

  PrmNetConfig config_;
  // The last reload changed what the patrol does (its schedule starts again).
  bool patrolSettingsChanged_ = true;
  // The last reload makes the patrol's schedule anew.
  bool reloadRebuildsSchedule_ = false;
  std::vector<UnitTreeItem> items_;
  UnitTreeControl *tree_ = nullptr;
  std::array<QTreeWidget *, 4> lists_{};
  QPushButton *testButton_ = nullptr;
  QFrame *splitterLine_ = nullptr;
  QRect splitterRect_;
  int splitterState_ = 0;
  std::vector<QIcon> treeImages_;
  std::vector<void *> selected_;
  std::map<void *, QTreeWidgetItem *> handles_;
  std::uintptr_t nextHandle_ = 0;
  bool fillingTree_ = false;
  bool detailListsReady_ = false;
  int hiddenStep_ = 0;
  std::uint32_t connectedSerial_ = 0;
  QString dateFormat_ = QStringLiteral("*M-*j-*Y *H:*i:*s");
  // What the patrol last said of its next pass (the next-pass line and the notice show it).
  PatrolHold passHold_ = PatrolHold::kNone;
  std::optional<std::int64_t> nextPassTime_;

  std::unique_ptr<AutoDownloadProgressWindow> autoDlProgress_;
  std::unique_ptr<MonitoringNoticeWindow> monitoringNotice_;
  QPointer<CMsgAndErrDlg> messageWindow_;
  QPointer<CBaseConnectErrDlg> connectErrorWindow_;
  std::unique_ptr<WarningDialogWindow> warningDialog_;
  std::unique_ptr<BatteryInfoWindow> batteryInfo_;
  std::map<int, std::unique_ptr<MonitorWindow>> monitorWindows_;
  QPointer<QMenu> contextMenu_;
  NoticeSink *previousNoticeSink_ = nullptr;
  bool noticeSinkInstalled_ = false;
  // The view's own copies of what it shows of the patrol.
  bool patrolRunning_ = true;
  bool warningOn_ = true;
  bool currentOn_ = true;
  bool autoDownloadOn_ = true;
  int interval_ = 0;
  bool patrolScheduled_ = false;
  // Counts the models the view has loaded; the patrol's times name the one they are for.
  std::uint64_t modelGeneration_ = 0;
  // The current values on demand were asked for and have not ended.
  bool currentValuesNowAsked_ = false;
  // Destroyed first (the thread before the patrol, the patrol before its host): its action may
  // hold references to the members above.
  std::unique_ptr<ViewPatrolHost> patrolHost_;
  std::unique_ptr<Patrol> patrol_;
  std::unique_ptr<PatrolThread> patrolThread_;

 public:
  bool CurrentValuesNowAsked() const { return currentValuesNowAsked_; }
  void SetCurrentValuesNowAsked(bool asked) { currentValuesNowAsked_ = asked; }
};

}  // namespace qz
