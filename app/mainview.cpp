#include "app/mainview.h"

#include "app/appicons.h"
#include "app/patrolactions.h"
#include "app/patrolpost.h"
#include "app/programactions.h"
#include "common/commbusy.h"
#include "common/folders.h"
#include "common/msgbox.h"
#include "common/privatefolder.h"
#include "common/profile.h"
#include "common/resstring.h"
#include "common/timezone.h"
#include "common/ui/placement.h"
#include "model/netquery.h"
#include "monitor/mailjob.h"
#include "monitor/warnrecovery.h"

#include <QFrame>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPushButton>

#include <algorithm>

namespace qz {
namespace {

const QString kShowProgDlg = QStringLiteral("ShowProgDlg");
const QString kTreeWidthKey = QStringLiteral("tree_width");
constexpr int kFirstColumnDefault = 128;
constexpr int kSecondColumnDefault = 300;
constexpr int kMinTreeWidth = 32;
// A stored tree width above this is no width of a screen: it counts as the default.
constexpr int kMaxStoredTreeWidth = 32767;

// Fixed rows of the detail lists, by list index.
const std::vector<StrId> kListRows[4] = {
    {StrId::kBaseNameItem, StrId::kBaseSerialItem, StrId::kTemperatureUnitItem,
     StrId::kDateFormatItem, StrId::kWarningMonitorItem, StrId::kCurrentMonitorItem,
     StrId::kCurrentIntervalItem, StrId::kCurrentSendRouteItem, StrId::kCurrentFolderItem,
     StrId::kAutoDownloadItem, StrId::kDataFileFormatItem, StrId::kDownloadSendRouteItem,
     StrId::kDataFolderItem, StrId::kTextFolderItem},
    {StrId::kGroupNameItem, StrId::kFrequencyChannelItem, StrId::kRelayCountItem,
     StrId::kRemoteCountItem},
    {StrId::kRelayNumberItem, StrId::kRelaySerialItem},
    {StrId::kRemoteNameItem, StrId::kRemoteSerialItem, StrId::kRemoteNumberItem,
     StrId::kRemoteWarningItem, StrId::kWarningJudgeTimeItem, StrId::kRemoteAutoDownloadItem,
     StrId::kRecordIntervalItem, StrId::kRecordAttributesItem, StrId::kUpperLimitCh1Item,
     StrId::kLowerLimitCh1Item, StrId::kUpperLimitCh2Item, StrId::kLowerLimitCh2Item},
};
constexpr int kListControlIds[4] = {1003, 1004, 1006, 1005};

// The Ctrl and Shift keys each double-click of the hidden sequence expects.
const Qt::KeyboardModifiers kHiddenSequence[4] = {Qt::ControlModifier, Qt::ShiftModifier,
                                                  Qt::ControlModifier | Qt::ShiftModifier,
                                                  Qt::NoModifier};

}  // namespace

UnitTreeControl::UnitTreeControl(QWidget *parent) : QTreeWidget(parent) {
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setHeaderHidden(true);
  setColumnCount(1);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setContextMenuPolicy(Qt::DefaultContextMenu);
}

void UnitTreeControl::mousePressEvent(QMouseEvent *event) {
  // A right click shows a menu for what was selected before; it selects nothing.
  if (event->button() == Qt::RightButton) {
    event->accept();
    return;
  }
  QTreeWidget::mousePressEvent(event);
}

void UnitTreeControl::mouseReleaseEvent(QMouseEvent *event) {
  if (event->button() == Qt::RightButton) {
    event->accept();
    return;
  }
  QTreeWidget::mouseReleaseEvent(event);
}

CQz800wMngView::CQz800wMngView(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("CQz800wMngView"));
  setMouseTracking(true);
  SetCommBusy(false);

  tree_ = new UnitTreeControl(this);
  tree_->setObjectName(QStringLiteral("ctl1002"));
  // The windows that open on their own (monitor windows, notices) leave the tree in view.
  KeepPartInView(tree_);
  connect(tree_, &QTreeWidget::itemSelectionChanged, this, &CQz800wMngView::OnTreeSelectionChanged);
  for (int i = 0; i < 4; ++i) {
    auto *list = new QTreeWidget(this);
    list->setObjectName(QStringLiteral("ctl%1").arg(kListControlIds[i]));
    list->setRootIsDecorated(false);
    list->setColumnCount(2);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setUniformRowHeights(true);
    list->hide();
    lists_[i] = list;
  }
  testButton_ = new QPushButton(QStringLiteral("TEST"), this);
  testButton_->setObjectName(QStringLiteral("ctl1054"));
  testButton_->setGeometry(12, 12, 60, 22);
  testButton_->hide();
  splitterLine_ = new QFrame(this);
  splitterLine_->setFrameShape(QFrame::VLine);
  splitterLine_->setFrameShadow(QFrame::Plain);
  splitterLine_->hide();
  InstallContextMenuFilters();
  patrolHost_ = std::make_unique<ViewPatrolHost>(*this);
  // No parent: the patrol moves to a thread of its own.
  patrol_ = std::make_unique<Patrol>(*patrolHost_);
  patrolHost_->Attach(*patrol_);
}

CQz800wMngView::~CQz800wMngView() {
  // What still runs (a patrol action, the current values on demand, an automatic download) goes
  // before the windows it uses.
  const bool asked = patrolThread_ != nullptr && patrolThread_->StopAsked();
  if (StopPatrol(asked ? 0 : PatrolThread::kEndWaitMs)) {
    patrol_.reset();
  } else {
    // Still on a thread that did not end (a view that its frame did not keep,
    // StaysForRunningPatrol): left to the end of the process with what it uses.
    (void)patrolThread_.release();
    (void)patrol_.release();
    (void)patrolHost_.release();
  }
  if (noticeSinkInstalled_) SetNoticeSink(previousNoticeSink_);
  DestroyMonitorWindows();
  if (BatteryInfoView() == batteryInfo_.get()) SetBatteryInfoView(nullptr);
  delete messageWindow_.data();
  delete connectErrorWindow_.data();
}

bool CQz800wMngView::StaysForRunningPatrol() {
  const bool asked = patrolThread_ != nullptr && patrolThread_->StopAsked();
  if (StopPatrol(asked ? 0 : PatrolThread::kEndWaitMs)) return false;
  // The patrol and its host refer to this view and its windows: all stay until the thread has
  // ended. Nothing new reaches the user from them meanwhile.
  if (noticeSinkInstalled_) {
    SetNoticeSink(previousNoticeSink_);
    noticeSinkInstalled_ = false;
  }
  hide();
  setParent(nullptr);
  for (QWidget *child : findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
    if (child->isWindow()) child->hide();
  }
  patrolThread_->WhenEnded([view = QPointer<CQz800wMngView>(this)] {
    if (view && view->StopPatrol()) delete view.data();
  });
  return true;
}

void CQz800wMngView::OnInitialUpdate() {
  // The folders first: a mail work folder that others could write into is made private before
  // anything in it is swept. Then a mail parameter file left by a crash (it holds passwords)
  // goes before anything else.
  CreateDataFolders();
  RemoveLeftoverMailFiles();
  LayoutPanes();
  treeImages_.clear();
  for (int i = 0; i < kTreeImageCount; ++i) treeImages_.push_back(TreeImage(i));
  tree_->setIconSize(QSize(kTreeImageSize, kTreeImageSize));

  SetDetailListStyles();

  connectErrorWindow_ = new CBaseConnectErrDlg(this);
  connectErrorWindow_->hide();

  // The message window is made before the tree, so that the tree's failures can go to it.
  messageWindow_ = new CMsgAndErrDlg(this);
  messageWindow_->hide();
  // Notices of unattended work (such as a busy radio channel) go to this window from now on.
  previousNoticeSink_ = SetNoticeSink(messageWindow_);
  noticeSinkInstalled_ = true;
  // What the start finds amiss in the profile and the time zone goes there first, after the
  // folders it has closed to other users.
  SayFoldersClosedToOthers();
  SayUnclosedProfileHeadersAtStart();
  ReadSystemTimeZoneAtStart();

  // Before the first load: the base unit found here becomes the serial of every loaded model.
  GetPatrolActions().CheckBaseUnitLinkAtStart(*this);

  RebuildUnitTree(false);
  RemoveStaleWorkFiles(WorkFoldersOf(config_));
  // What a power cut left at the end of the files appended to last goes before anything is
  // appended to them.
  CutNulTailsAtStart();
  // The patrol's own model; it is still on this thread.
  patrolHost_->TakeModel(PatrolModelNow());
  // Warning records that the last run could not save go into the log now, before any newer.
  MergeWarningRecovery(patrol_->WarningMails(), config_);

  patrol_->RebuildSchedule();
  interval_ = patrol_->Schedule() != nullptr ? patrol_->Schedule()->EffectiveInterval() : 0;
  patrolScheduled_ = patrol_->Schedule() != nullptr;
  patrol_->ReadAutoDownloadEvents();
  patrol_->InitAutoDownloadTimes();

  LaterWindowFactory &factory = GetLaterWindowFactory();
  autoDlProgress_ = factory.CreateAutoDownloadProgress(this);
  if (!autoDlProgress_) {
    ShowMessageBox(StrId::kAutoDlDialogFailed, MsgButtons::kOk, MsgIcon::kNone);
  } else {
    if (QWidget *w = autoDlProgress_->Window()) w->hide();
    autoDlProgress_->showFlag = ProfileGetInt(kShowProgDlg, QStringLiteral("autodl"), 1) == 1;
  }
  monitoringNotice_ = factory.CreateMonitoringNotice(this);
  if (monitoringNotice_) {
    if (QWidget *w = monitoringNotice_->Window()) w->hide();
    monitoringNotice_->showFlag = ProfileGetInt(kShowProgDlg, QStringLiteral("monitoring"), 1) == 1;
  }

  warningDialog_ = factory.CreateWarningDialog(this);
  if (warningDialog_ && warningDialog_->Window()) warningDialog_->Window()->hide();

  batteryInfo_ = factory.CreateBatteryInfo(this, config_);
  if (batteryInfo_ && batteryInfo_->Window()) batteryInfo_->Window()->hide();
  SetBatteryInfoView(batteryInfo_.get());

  patrolHost_->SetHasAutoDownloadProgress(autoDlProgress_ != nullptr);

  CreateMonitorWindows();
  // The modeless windows are centred by the main frame once it stands on the screen.

  patrol_->CheckBaseUnitFileChanged(true);
  if (!PatrolOnOwnThread()) {
    if (!patrol_->StartTimer())
      ShowMessageBox(StrId::kAutoDlTimerFailed, MsgButtons::kOk, MsgIcon::kNone);
    return;
  }
  patrolThread_ = std::make_unique<PatrolThread>();
  patrolThread_->Start(*patrol_, [patrol = patrol_.get(), view = this] {
    if (patrol->StartTimer()) return;
    PostToView(*view,
               [] { ShowMessageBox(StrId::kAutoDlTimerFailed, MsgButtons::kOk, MsgIcon::kNone); });
  });
}

bool CQz800wMngView::PostToPatrol(std::function<void(Patrol &)> work) {
  if (patrolThread_) {
    return patrolThread_->Post([patrol = patrol_.get(), work = std::move(work)] { work(*patrol); });
  }
  work(*patrol_);
  return true;
}

bool CQz800wMngView::RunOnPatrolAndWait(std::function<void(Patrol &)> work, int timeoutMs) {
  if (patrolThread_) {
    return patrolThread_->RunAndWait(
        [patrol = patrol_.get(), work = std::move(work)] { work(*patrol); }, timeoutMs);
  }
  work(*patrol_);
  return true;
}

bool CQz800wMngView::StopPatrol(int waitMs) {
  if (!patrolThread_) return true;
  if (!patrolThread_->Stop(waitMs)) return false;
  patrolThread_.reset();
  return true;
}

PatrolModel CQz800wMngView::PatrolModelNow() const {
  PatrolModel model;
  model.config = config_;
  model.items = items_;
  model.dateFormat = dateFormat_;
  model.warningOn = warningOn_;
  model.currentOn = currentOn_;
  model.autoDownloadOn = autoDownloadOn_;
  model.generation = modelGeneration_;
  model.connectedSerial = connectedSerial_;
  return model;
}

void CQz800wMngView::ApplyAutoDownloadTimes(std::uint64_t generation,
                                            const std::vector<AutoDownloadTimes> &times) {
  if (generation != modelGeneration_ || times.size() != items_.size()) return;
  for (std::size_t i = 0; i < times.size(); ++i) {
    items_[i].autoDownload = static_cast<std::uint8_t>(times[i].autoDownload);
    items_[i].nextAutoDownload = times[i].nextAutoDownload;
    items_[i].retryCount = times[i].retryCount;
  }
}

void CQz800wMngView::OnPausePatrol() {
  patrolRunning_ = !patrolRunning_;
  const bool running = patrolRunning_;
  PostToPatrol([running](Patrol &patrol) { patrol.SetRunning(running); });
  ShowMessageBox(running ? StrId::kPatrolStarted : StrId::kPatrolStopped, MsgButtons::kOk,
                 MsgIcon::kInformation);
}

void CQz800wMngView::OnDestroy() {
  const int width = tree_->frameGeometry().width();
  if (width > 0) ProfileWriteInt(QLatin1String(kProfileMainPosition), kTreeWidthKey, width);
  if (!detailListsReady_) return;
  ColumnWidths widths;
  for (std::size_t i = 0; i < 4; ++i) {
    widths.first[i] = lists_[i]->columnWidth(0);
    widths.second[i] = lists_[i]->columnWidth(1);
  }
  WriteProfileColumnWidths(widths);
}

void CQz800wMngView::CreateMonitorWindows() {
  LaterWindowFactory &factory = GetLaterWindowFactory();
  // One copy of the network for all the windows and their rows.
  const auto network = MonitorNetworkNow();
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].kind != QLatin1String("grp")) continue;
    const int index = static_cast<int>(i);
    if (auto window = factory.CreateMonitorWindow(this, network, index)) {
      monitorWindows_[index] = std::move(window);
    }
  }
}

std::shared_ptr<const MonitorNetwork> CQz800wMngView::MonitorNetworkNow() const {
  return std::make_shared<const MonitorNetwork>(MonitorNetwork{config_, items_});
}

void CQz800wMngView::DestroyMonitorWindows() {
  // Every monitor window goes, shown, hidden, enabled or not.
  for (auto &[index, window] : monitorWindows_) {
    if (QWidget *w = window->Window()) w->close();
    window.reset();
  }
  monitorWindows_.clear();
}

int CQz800wMngView::TreeWidth() const {
  const int stored =
      ProfileGetInt(QLatin1String(kProfileMainPosition), kTreeWidthKey, kDefaultTreeWidth);
  return stored <= 10 || stored > kMaxStoredTreeWidth ? kDefaultTreeWidth : stored;
}

void CQz800wMngView::LayoutPanes() {
  const int w = width();
  const int h = height();
  const int t = TreeWidth();
  tree_->setGeometry(4, 5, t, h - 8);
  for (QTreeWidget *list : lists_) list->setGeometry(t + 7, 5, w - t - 9, h - 8);
  splitterRect_ = QRect(QPoint(t + 4, 5), QPoint(t + 6, h - 4));
}

int CQz800wMngView::SplitterReleaseWidth(int x, int clientWidth) {
  int width = x - 2;
  if (width <= 0 || width >= clientWidth) return -1;
  if (width < kMinTreeWidth) width = kMinTreeWidth;
  if (width > clientWidth - kMinTreeWidth) width = clientWidth - kMinTreeWidth;
  return width > 0 ? width : -1;
}

void CQz800wMngView::OnSplitterRelease(int x) {
  const int width = SplitterReleaseWidth(x, this->width());
  if (width < 0) return;
  ProfileWriteInt(QLatin1String(kProfileMainPosition), kTreeWidthKey, width);
  LayoutPanes();
}

int CQz800wMngView::CheckedColumnWidth(int width, int defaultWidth) {
  return width < 33 || width > 1000 ? defaultWidth : width;
}

void CQz800wMngView::FitLabelColumn(QTreeWidget *list) {
  // Every row's label as the list's delegate measures it (text, margins and grid line).
  const int needed = static_cast<const QAbstractItemView *>(list)->sizeHintForColumn(0);
  if (list->columnWidth(0) < needed) list->setColumnWidth(0, needed);
}

void CQz800wMngView::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  LayoutPanes();
}

void CQz800wMngView::mouseMoveEvent(QMouseEvent *event) {
  const QPoint at = event->position().toPoint();
  if (splitterState_ == 2) {
    splitterLine_->setGeometry(at.x(), 2, 1, tree_->height() + 3);
  } else if (splitterRect_.contains(at)) {
    splitterState_ = 1;
    setCursor(Qt::SplitHCursor);
  } else {
    splitterState_ = 0;
    unsetCursor();
  }
  QWidget::mouseMoveEvent(event);
}

void CQz800wMngView::mousePressEvent(QMouseEvent *event) {
  const QPoint at = event->position().toPoint();
  if (event->button() == Qt::LeftButton &&
      (splitterState_ == 1 || (splitterState_ == 0 && splitterRect_.contains(at)))) {
    splitterState_ = 2;
    grabMouse(Qt::SplitHCursor);
    splitterLine_->setGeometry(at.x(), 2, 1, tree_->height() + 3);
    splitterLine_->show();
    splitterLine_->raise();
  }
  QWidget::mousePressEvent(event);
}

void CQz800wMngView::mouseReleaseEvent(QMouseEvent *event) {
  if (splitterState_ == 2 && event->button() == Qt::LeftButton) {
    splitterState_ = 0;
    releaseMouse();
    splitterLine_->hide();
    OnSplitterRelease(event->position().toPoint().x());
  }
  QWidget::mouseReleaseEvent(event);
}

void CQz800wMngView::OnHiddenDoubleClick(const QPoint &at, Qt::KeyboardModifiers modifiers) {
  if (at.x() > 9 || at.y() > 9) {
    hiddenStep_ = 0;
    return;
  }
  const Qt::KeyboardModifiers held = modifiers & (Qt::ControlModifier | Qt::ShiftModifier);
  if (hiddenStep_ < 4 && held == kHiddenSequence[hiddenStep_]) {
    ++hiddenStep_;
    // The button has no function.
    if (hiddenStep_ == 4) testButton_->show();
  } else {
    hiddenStep_ = 0;
  }
}

void CQz800wMngView::mouseDoubleClickEvent(QMouseEvent *event) {
  OnHiddenDoubleClick(event->position().toPoint(), event->modifiers());
  QWidget::mouseDoubleClickEvent(event);
}

void CQz800wMngView::SetupDetailLists() {
  const ColumnWidths widths = ReadProfileColumnWidths();
  for (std::size_t i = 0; i < 4; ++i) {
    QTreeWidget *list = lists_[i];
    list->clear();
    list->setHeaderLabels(
        {LoadResString(StrId::kDetailItemColumn), LoadResString(StrId::kDetailValueColumn)});
    list->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    list->setColumnWidth(0, CheckedColumnWidth(widths.first[i], kFirstColumnDefault));
    list->setColumnWidth(1, CheckedColumnWidth(widths.second[i], kSecondColumnDefault));
    for (StrId id : kListRows[i]) {
      auto *row = new QTreeWidgetItem(QStringList{LoadResString(id)});
      row->setToolTip(0, row->text(0));
      list->addTopLevelItem(row);
    }
    // The stored or default width, unless a label needs more with the fonts at hand.
    FitLabelColumn(list);
  }
  // Rows for the second number of two-number units.
  const int extra = HasQZ852Unit(config_) ? 6 : HasQZ857Unit(config_) ? 2 : 0;
  for (int i = 0; i < extra; ++i) lists_[kRemoteList]->addTopLevelItem(new QTreeWidgetItem());
  detailListsReady_ = true;
}

void CQz800wMngView::PlaceModelessWindows() {
  const auto window = [](const auto &holder) -> QWidget * {
    return holder ? holder->Window() : nullptr;
  };
  // The warning notice in the middle of the main window, the others beside it, the ones most
  // likely to be shown at a start first: none covers another nor the main window's title and menu
  // bar and unit tree, and the monitoring notice, shown at every pass, never covers the warning
  // notice.
  std::vector<QWidget *> windows;
  for (QWidget *w : {window(warningDialog_), static_cast<QWidget *>(messageWindow_),
                     window(monitoringNotice_), window(batteryInfo_),
                     static_cast<QWidget *>(connectErrorWindow_), window(autoDlProgress_)}) {
    if (w != nullptr) windows.push_back(w);
  }
  // All on the screen that holds the main window, less the desktop's panels. A window not
  // shown yet is taken to get the main window's frame, unless it has none.
  QWidget *frame = this->window();
  const QRect area = ScreenAreaOf(frame->frameGeometry());
  const QMargins frameGuess = WindowFrameMargins(frame, {});
  std::vector<QSize> sizes;
  for (QWidget *w : windows) {
    // What show() would do first: a window never sized takes its preferred size.
    if (!w->testAttribute(Qt::WA_Resized)) {
      w->adjustSize();
      w->setAttribute(Qt::WA_Resized, false);
    }
    sizes.push_back(w->size().grownBy(WindowFrameMargins(w, frameGuess)));
  }
  const QRect over(mapToGlobal(QPoint(0, 0)), size());
  const std::vector<QPoint> corners = PlaceApart(over, sizes, area, PartsKeptInView());
  for (std::size_t i = 0; i < windows.size(); ++i) windows[i]->move(corners[i]);
}

}  // namespace qz
