// The main view's menu commands, their menu states and the two context menus.
#include "app/mainview.h"

#include "app/commands.h"
#include "app/help.h"
#include "app/mainframe.h"
#include "app/modalrunner.h"
#include "app/patrolactions.h"
#include "app/programactions.h"
#include "app/scan.h"
#include "app/showmonitoring.h"
#include "app/treefile.h"
#include "common/clock.h"
#include "common/commbusy.h"
#include "common/msgbox.h"
#include "common/profile.h"
#include "common/resstring.h"
#include "common/ui/placement.h"
#include "download/ui/autodlschedule.h"
#include "download/ui/datadlhikari.h"
#include "download/ui/datadlusb.h"
#include "download/ui/datadownload.h"
#include "download/ui/logdlg.h"
#include "monitor/ui/graphsettings.h"
#include "monitor/ui/monitorwin.h"
#include "monitor/ui/selformonitoringgraph.h"
#include "monitor/ui/warnsoundsettings.h"

#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QThread>

#include <climits>

namespace qz {
namespace {

// Accepted by HandlesCommand, so the frame treats it as enabled, but OnCommand's switch has no
// case for it.
constexpr int kUnusedCommand = 32779;
// The profile section that holds both show switches; the keys "autodl" and "monitoring" get 1 or
// 0.
const QString kShowProgDlg = QStringLiteral("ShowProgDlg");
// The wait between closing a monitor window and erasing its entry in OnSelectMonitorUnits.
constexpr std::uint32_t kRebuildPauseMs = 500;
// The point a keyboard-made context menu carries here: ContextTargetOf reads it as naming no item,
// and OnContextMenu replaces it with the view's top-left corner plus (5, 5).
const QPoint kKeyboardPoint(-1, -1);

// Tree handles live in column 0's Qt::UserRole as a quintptr; a null item gives a null handle,
// which FindTreeItemByHandle then looks up like any other.
void *HandleOf(const QTreeWidgetItem *item) {
  return item ? reinterpret_cast<void *>(item->data(0, Qt::UserRole).value<quintptr>()) : nullptr;
}

// A pause that delivers no events, as between closing a window and deleting it. Under a test
// clock the clock moves on instead.
void PauseWithoutEvents(std::uint32_t ms) {
  // A test clock that takes the wait returns true and nothing sleeps; otherwise the thread blocks,
  // so its event loop delivers nothing for `ms` milliseconds.
  if (!GetClock().AdvanceForWait(ms)) QThread::msleep(ms);
}

}  // namespace

// The desktop rectangle starts at (0, 0), so `rect` and `placed` are read in desktop coordinates;
// only the position changes, the size is kept.
QRect CascadedRect(const std::vector<QRect> &placed, QRect rect, QSize desktop) {
  return QRect(FreePlaceNear(rect, placed, QRect(QPoint(0, 0), desktop)), rect.size());
}

// False: the window is placed anew every time, whether or not it was placed before.
void CascadeMonitorWindow(std::vector<QRect> &placed, QWidget *window) {
  PlaceWindowAmong(placed, window, false);
}

// True: a window placed before keeps where it stands and is only recorded.
void ShowMonitorWindowInPlace(std::vector<QRect> &placed, QWidget *window) {
  PlaceWindowAmong(placed, window, true);
}

// The ids the view claims; RouteCommand falls back to this list when no main frame holds the view.
bool CQz800wMngView::HandlesCommand(int id) const {
  switch (id) {
    case kCmdAutoDlSchedule:
    case kCmdShowLog:
    case kCmdToggleAutoDlProgress:
    case kCmdToggleMonitoringNotice:
    case kCmdExpandTree:
    case kCmdPausePatrol:
    case kCmdRadioDownload:
    case kCmdOpticalDownload:
    case kCmdUsbDownload:
    case kCmdShowMonitorWindows:
    case kCmdGraphSettings:
    case kCmdSelectMonitorUnits:
    case kCmdWarnSoundSettings:
    case kCmdCurrentValues:
    case kUnusedCommand:
      return true;
    default:
      return false;
  }
}

bool CQz800wMngView::IsCommandEnabled(int id) const {
  // Every command of the view is always enabled; the two show-window switches and the pause
  // only change their check marks.
  return HandlesCommand(id);
}

// Pause is checked while the patrol is stopped; a show switch is checked only when its window
// object exists and its flag is set, so a missing window reads as unchecked.
bool CQz800wMngView::IsCommandChecked(int id) const {
  switch (id) {
    case kCmdPausePatrol:
      return !patrolRunning_;
    case kCmdToggleMonitoringNotice:
      return monitoringNotice_ != nullptr && monitoringNotice_->showFlag;
    case kCmdToggleAutoDlProgress:
      return autoDlProgress_ != nullptr && autoDlProgress_->showFlag;
    default:
      return false;
  }
}

void CQz800wMngView::OnCommand(int id) {
  // Ids the view does not handle return at once, so a caller can pass any id.
  if (!IsCommandEnabled(id)) return;
  switch (id) {
    case kCmdAutoDlSchedule:
      OnAutoDlSchedule();
      break;
    case kCmdShowLog:
      OnShowLog();
      break;
    case kCmdToggleAutoDlProgress:
      OnToggleAutoDlProgress();
      break;
    case kCmdToggleMonitoringNotice:
      OnToggleMonitoringNotice();
      break;
    case kCmdExpandTree:
      OnExpandTree();
      break;
    case kCmdPausePatrol:
      OnPausePatrol();
      break;
    case kCmdRadioDownload:
      OnRadioDownload();
      break;
    case kCmdOpticalDownload:
      OnOpticalDownload();
      break;
    case kCmdUsbDownload:
      OnUsbDownload();
      break;
    case kCmdShowMonitorWindows:
      OnShowMonitorWindows();
      break;
    case kCmdGraphSettings:
      OnGraphSettings();
      break;
    case kCmdSelectMonitorUnits:
      OnSelectMonitorUnits();
      break;
    case kCmdWarnSoundSettings:
      OnWarnSoundSettings();
      break;
    case kCmdCurrentValues:
      // Read on the patrol's side while the command returns; a second command meanwhile does
      // nothing.
      StartCurrentValuesNow(*this);
      break;
    default:
      break;
  }
}

void CQz800wMngView::OnAutoDlSchedule() {
  CAutoDlSchedule dialog(this);
  dialog.SetData(items_, config_);
  RunModalDialog(dialog);
}

void CQz800wMngView::OnShowLog() {
  CLogDlg dialog(this);
  dialog.SetData(items_, config_);
  RunModalDialog(dialog);
}

void CQz800wMngView::OnWarnSoundSettings() {
  CWarnSoundSettings dialog(this);
  connect(&dialog, &CWarnSoundSettings::HelpRequested, &dialog, [](int id) { ShowHelpTopic(id); });
  RunModalDialog(dialog);
}

void CQz800wMngView::OnToggleAutoDlProgress() {
  // Without a progress window the toggle does nothing, and the profile is not written.
  if (!autoDlProgress_) return;
  autoDlProgress_->showFlag = !autoDlProgress_->showFlag;
  ProfileWriteInt(kShowProgDlg, QStringLiteral("autodl"), autoDlProgress_->showFlag ? 1 : 0);
  // Three cases: during an automatic download the window follows the flag; otherwise switching off
  // hides it; switching on makes it stand at once.
  if (AutoDlRunning()) {
    if (QWidget *w = autoDlProgress_->Window()) w->setVisible(autoDlProgress_->showFlag);
  } else if (!autoDlProgress_->showFlag) {
    if (QWidget *w = autoDlProgress_->Window()) w->hide();
  } else {
    // Switched on by the user: where a window shown anew takes the keyboard it comes up now,
    // while the user is at the menu, and stays.
    autoDlProgress_->Stand();
  }
}

void CQz800wMngView::OnToggleMonitoringNotice() {
  if (!monitoringNotice_) return;
  monitoringNotice_->showFlag = !monitoringNotice_->showFlag;
  ProfileWriteInt(kShowProgDlg, QStringLiteral("monitoring"), monitoringNotice_->showFlag ? 1 : 0);
  // A standing notice comes and goes with the command also between passes, saying when the next
  // pass comes: a pass never shows it anew.
  auto *standing = dynamic_cast<CShowMonitoring *>(monitoringNotice_.get());
  // A standing notice between passes gets the next-pass text before it is shown, and keeps the
  // step's text during a pass; a notice that does not stand only changes visibility during a pass,
  // otherwise only its flag and the profile change.
  if (standing != nullptr && standing->Standing()) {
    if (!MonitoringRunning()) standing->SetText(NextPassNoticeText());
    standing->setVisible(monitoringNotice_->showFlag);
  } else if (MonitoringRunning()) {
    if (QWidget *w = monitoringNotice_->Window()) w->setVisible(monitoringNotice_->showFlag);
  }
}

void CQz800wMngView::OnExpandTree() {
  // Only items whose handle still maps to a tree item and that have children are expanded.
  for (const UnitTreeItem &item : items_) {
    QTreeWidgetItem *w = TreeWidgetItem(item.treeHandle);
    if (w != nullptr && w->childCount() > 0) w->setExpanded(true);
  }
}

void CQz800wMngView::OnRadioDownload() {
  int index = 0;
  // A refused selection shows its message and ends the command; the ascending indexes are copied
  // to int32 for the dialog.
  if (!CheckTreeSelection(kSelectRemoteUnits, index, true)) return;
  const std::vector<int> selected = SelectedIndexes();
  const std::vector<std::int32_t> indexes(selected.begin(), selected.end());
  CDataDownload dialog(config_, items_, indexes, this);
  RunModalDialog(dialog);
}

bool CQz800wMngView::SelectedRemoteUnits(int &first, int &count) const {
  first = -1;
  count = 0;
  // False only without a current item. With a current item it returns true even when no remote
  // unit is selected (first -1, count 0). Example: selected indexes 2, 5, 7 with 5 and 7 remote
  // units give first 5, count 2.
  if (tree_->currentItem() == nullptr) return false;
  for (int i : SelectedIndexes()) {
    if (!IsRemoteModelCode(items_[static_cast<std::size_t>(i)].kind)) continue;
    if (first < 0) first = i;
    ++count;
  }
  return true;
}

void CQz800wMngView::OnOpticalDownload() {
  // A busy communication line ends the command before the selection is read.
  if (CheckCommBusy(true)) return;
  int first = -1;
  int count = 0;
  if (!SelectedRemoteUnits(first, count)) return;
  CDataDlHikari dialog(config_, first, count, items_, this);
  RunModalDialog(dialog);
}

void CQz800wMngView::OnUsbDownload() {
  if (CheckCommBusy(true)) return;
  int first = -1;
  int count = 0;
  if (!SelectedRemoteUnits(first, count)) return;
  CDataDlUSB dialog(this);
  dialog.SetData(config_, first, count, items_);
  RunModalDialog(dialog);
}

void CQz800wMngView::OnShowMonitorWindows() {
  // With both monitoring switches off there is nothing to show; a message box says so and no
  // window moves.
  if (!warningOn_ && !currentOn_) {
    ShowMessageBox(StrId::kNoMonitoring, MsgButtons::kOk, MsgIcon::kInformation);
    return;
  }
  // The list starts empty at each call, so the windows cascade only among themselves, in ascending
  // group-index order of the map.
  std::vector<QRect> placed;
  for (const auto &[index, window] : monitorWindows_) {
    QWidget *w = window->Window();
    if (w == nullptr) continue;
    CascadeMonitorWindow(placed, w);
    w->showNormal();
    w->raise();
  }
  // Before the first pass the windows show nothing yet: the pass is pulled to the next tick.
  PostToPatrol([](Patrol &patrol) { patrol.PullFirstPassForward(); });
}

std::vector<CMonitorWin *> CQz800wMngView::MonitorWins() const {
  std::vector<CMonitorWin *> windows;
  for (const auto &[index, window] : monitorWindows_) {
    // dynamic_cast yields null for a null window or one of another class, so only CMonitorWin
    // windows are collected.
    if (auto *monitor = dynamic_cast<CMonitorWin *>(window->Window())) windows.push_back(monitor);
  }
  return windows;
}

void CQz800wMngView::OnGraphSettings() {
  CMonitoringGraphSettings dialog(config_, this);
  dialog.onHelp = [](int id) { ShowHelpTopic(id); };
  // Settings reach the open windows only when the dialog is accepted.
  if (RunModalDialog(dialog) != QDialog::Accepted) return;
  ApplyGraphSettings(MonitorWins());
}

int CQz800wMngView::ChooseMonitorGroup() {
  int group = -1;
  // The first choice comes from the current tree item, and only with a non-empty tree, an idle
  // line and at most one selected item: a group is taken as it is; for a remote unit its group is
  // found and made current.
  if (!items_.empty() && !CommBusy() && selected_.size() <= 1) {
    QTreeWidgetItem *current = tree_->currentItem();
    const int index = current ? FindTreeItemByHandle(items_, HandleOf(current)) : -1;
    if (index >= 0 && IsGroupKind(items_[static_cast<std::size_t>(index)].kind)) {
      group = index;
    } else if (index >= 0 && IsRemoteModelCode(items_[static_cast<std::size_t>(index)].kind)) {
      group = FindGroupOfTreeItem(items_, HandleOf(current));
      if (group >= 0) {
        tree_->setCurrentItem(TreeWidgetItem(items_[static_cast<std::size_t>(group)].treeHandle));
      }
    }
  }
  if (group >= 0) return group;
  // Otherwise the first "grp" item, and only the first, is made current, and CheckTreeSelection
  // decides; it shows its refusal message and the result is -1.
  for (const UnitTreeItem &item : items_) {
    if (item.kind != QLatin1String("grp")) continue;
    if (QTreeWidgetItem *w = TreeWidgetItem(item.treeHandle)) tree_->setCurrentItem(w);
    break;
  }
  int index = 0;
  if (!CheckTreeSelection(kSelectGroup, index, true)) return -1;
  return index;
}

void CQz800wMngView::OnSelectMonitorUnits() {
  const int group = ChooseMonitorGroup();
  if (group < 0) return;
  GroupId id{};
  ParseGroupIdText(items_[static_cast<std::size_t>(group)].key, id);
  SelForMonitoringGraph dialog(this);
  connect(&dialog, &SelForMonitoringGraph::HelpRequested, &dialog,
          [](int contextId) { ShowHelpTopic(contextId); });
  dialog.SetData(items_, config_, id);
  if (RunModalDialog(dialog) != QDialog::Accepted) return;
  // A group without a monitor window keeps none; the accepted selection rebuilds nothing here.
  const auto it = monitorWindows_.find(group);
  if (it == monitorWindows_.end()) return;
  // The order is close, pause without events, then erase (which destroys the window object), then
  // create a new window from a fresh copy of the configuration and tree. When the factory returns
  // null, the group is left without a window.
  if (QWidget *w = it->second->Window()) w->close();
  PauseWithoutEvents(kRebuildPauseMs);
  monitorWindows_.erase(it);
  if (auto window = GetLaterWindowFactory().CreateMonitorWindow(this, MonitorNetworkNow(), group)) {
    monitorWindows_[group] = std::move(window);
  }
}

// ---- context menus ----------------------------------------------------------------------

void CQz800wMngView::InstallContextMenuFilters() {
  // The filter goes on both the control and its viewport, because the context-menu event may be
  // sent to either of them.
  tree_->installEventFilter(this);
  tree_->viewport()->installEventFilter(this);
  for (QTreeWidget *list : lists_) {
    list->installEventFilter(this);
    list->viewport()->installEventFilter(this);
  }
}

bool CQz800wMngView::eventFilter(QObject *watched, QEvent *event) {
  // Every other event type passes on to the base class untouched.
  if (event->type() != QEvent::ContextMenu) return QWidget::eventFilter(watched, event);
  QWidget *control = nullptr;
  if (watched == tree_ || watched == tree_->viewport()) control = tree_;
  for (QTreeWidget *list : lists_) {
    if (watched == list || watched == list->viewport()) control = list;
  }
  if (control == nullptr) return QWidget::eventFilter(watched, event);
  auto *menuEvent = static_cast<QContextMenuEvent *>(event);
  // A keyboard-made event is given kKeyboardPoint instead of its position; returning true consumes
  // the event, so the control's own context handling does not run.
  OnContextMenu(control, menuEvent->reason() == QContextMenuEvent::Keyboard
                             ? kKeyboardPoint
                             : menuEvent->globalPos());
  return true;
}

bool CQz800wMngView::OnItemIconOrLabel(QTreeWidgetItem *item, const QPoint &at) const {
  // The hit area is the icon and the text, not the indentation, the expand button or the free
  // space right of the text.
  const QRect row = tree_->visualItemRect(item);
  // The hit width is the text's advance plus 6 pixels, plus the icon width plus 4 when there is an
  // icon. Example: an 80-pixel label with a 16-pixel icon gives 80 + 6 + 16 + 4 = 106 pixels from
  // the row's left edge.
  int width = tree_->fontMetrics().horizontalAdvance(item->text(0)) + 6;
  if (!item->icon(0).isNull()) width += tree_->iconSize().width() + 4;
  return QRect(row.left(), row.top(), width, row.height()).contains(at);
}

int CQz800wMngView::ContextTargetOf(QWidget *window, const QPoint &screenPoint) const {
  if (window == tree_ || window == tree_->viewport()) {
    // The keyboard's point names no item.
    if (screenPoint == kKeyboardPoint) return 0;
    const QPoint at = tree_->viewport()->mapFromGlobal(screenPoint);
    QTreeWidgetItem *item = tree_->itemAt(at);
    // A click beside the label, or on empty space, counts as tree space (0) and so opens the tree
    // menu.
    if (item == nullptr || !OnItemIconOrLabel(item, at)) return 0;
    const int index = FindTreeItemByHandle(items_, HandleOf(item));
    // An item whose handle is not in items_ gives -1, so no menu opens.
    if (index < 0) return -1;
    const QString &kind = items_[static_cast<std::size_t>(index)].kind;
    if (IsBaseModelCode(kind)) return 1;
    if (kind == QLatin1String("grp")) return 2;
    if (IsRemoteModelCode(kind)) return 3;
    return -1;
  }
  for (QTreeWidget *list : lists_) {
    if (window == list || window == list->viewport()) return 0;
  }
  return -1;
}

void CQz800wMngView::OnContextMenu(QWidget *window, QPoint screenPoint) {
  const int target = ContextTargetOf(window, screenPoint);
  // Only targets 0 and 3 have a menu; base-unit (1) and group (2) items open nothing.
  const int menuId = target == 0 ? kContextMenuTree : target == 3 ? kContextMenuUnit : 0;
  if (menuId == 0) return;
  if (screenPoint == kKeyboardPoint) screenPoint = mapToGlobal(QPoint(5, 5));
  // An earlier menu still open is closed first, so only one context menu shows at a time.
  if (contextMenu_) contextMenu_->close();

  // The frame owns the menu and routes its commands.
  auto *menu = new QMenu(this->window());
  menu->setObjectName(QStringLiteral("menu%1").arg(menuId));
  for (const MenuItemDef &item : ContextMenu(menuId)) {
    // A definition with id 0 becomes a separator.
    if (item.id == 0) {
      menu->addSeparator();
      continue;
    }
    QAction *action = menu->addAction(LoadResString(item.text));
    // The menu and its actions get the names "menu<id>" and "cmd<id>", so they can be found by
    // object name; the action's data holds the command id.
    action->setObjectName(QStringLiteral("cmd%1").arg(item.id));
    action->setData(item.id);
    const int id = item.id;
    // A triggered action goes through RouteCommand rather than straight to OnCommand.
    connect(action, &QAction::triggered, this, [this, id] { RouteCommand(id); });
  }
  // Hiding the menu schedules its deletion, and the QPointer in contextMenu_ turns null once it is
  // gone.
  connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
  contextMenu_ = menu;
  menu->popup(screenPoint);
}

QMenu *CQz800wMngView::OpenContextMenu() const {
  // A menu that is hidden but not yet deleted also counts as not open.
  return contextMenu_ && contextMenu_->isVisible() ? contextMenu_.data() : nullptr;
}

void CQz800wMngView::RouteCommand(int id) {
  // With a main frame, the frame's OnCommand gets every id; without one, the view runs only the
  // ids it handles and drops the rest.
  if (auto *frame = qobject_cast<CMainFrame *>(window())) {
    frame->OnCommand(id);
  } else if (HandlesCommand(id)) {
    OnCommand(id);
  }
}

}  // namespace qz
