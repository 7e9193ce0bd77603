// The main view's unit tree: settings file, tree file, tree control and the selection.
#include "app/mainview.h"
#include "common/modelcode.h"

#include "app/treefile.h"
#include "common/commbusy.h"
#include "common/folders.h"
#include "common/msgbox.h"
#include "common/notice.h"
#include "common/resstring.h"
#include "common/textconv.h"
#include "model/netquery.h"
#include "model/prmbase.h"
#include "model/prmxml.h"
#include "model/settingsfile.h"
#include "protocol/cmdbase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace qz {
namespace {

// The detail list of an item's kind.
int ListOfKind(const QString &kind) {
  // The kind "800" goes to the base list as well as base model codes. Any kind that is neither
  // group nor relay, including an unknown one, falls to the remote-unit list.
  if (IsBaseModelCode(kind) || kind == QLatin1String("800")) return CQz800wMngView::kBaseList;
  if (IsGroupKind(kind)) return CQz800wMngView::kGroupList;
  if (IsRelayKind(kind)) return CQz800wMngView::kRelayList;
  return CQz800wMngView::kRemoteList;
}

bool SameScale(const ScaleBlock &a, const ScaleBlock &b) {
  // The texts and the numbers are both compared, so a changed slope or unit text alone counts as a
  // different scale.
  return a.inUse == b.inUse && a.range == b.range && a.slopeText == b.slopeText &&
         a.offsetText == b.offsetText && a.slope == b.slope && a.offset == b.offset &&
         a.digits == b.digits && a.unitText == b.unitText;
}

}  // namespace

QTreeWidgetItem *CQz800wMngView::TreeWidgetItem(void *handle) const {
  // An unknown handle, including the null parent handle of a top-level item, gives nullptr.
  const auto it = handles_.find(handle);
  return it == handles_.end() ? nullptr : it->second;
}

void CQz800wMngView::RebuildUnitTree(bool reload) {
  ApplyUnitTreeLoad(LoadUnitTree(UnitTreeLoadInputNow()), reload);
}

UnitTreeLoadInput CQz800wMngView::UnitTreeLoadInputNow() const {
  // The current configuration, whether a tree is already loaded, and the serial of the connected
  // base unit.
  return {&config_, !items_.empty(), connectedSerial_};
}

void CQz800wMngView::ApplyUnitTreeLoad(UnitTreeLoad loaded, bool reload) {
  // The old count, configuration and items are copied before anything is replaced, because the
  // reload decision and the monitor check compare against them.
  const int oldCount = CountRemoteUnits(config_);
  const PrmNetConfig oldConfig = config_;
  const std::vector<UnitTreeItem> oldList = items_;
  ++modelGeneration_;

  const int load = loaded.result;
  // A load that took no configuration keeps the one in use.
  if (loaded.configTaken) config_ = std::move(loaded.config);
  // The date template of the configuration in use, before the base-unit list shows a sample of
  // it and before any scan writes its order to the log.
  dateFormat_ = GetDateTimeFormatOrDefault(config_);
  // Failures go to the message window: a reload runs without the user.
  for (const QString &text : loaded.reports) {
    if (messageWindow_) {
      messageWindow_->AddMessage(text);
    } else {
      // Without a message window, each report becomes its own message box.
      ShowMessageBox(text);
    }
  }
  // Only a load that read items replaces them and rebuilds the tree control; otherwise the old
  // items and their handles stay.
  if (loaded.items) {
    items_ = std::move(*loaded.items);
    FillUnitTree();
  }
  ClearTreeSelection();
  if (!items_.empty()) {
    QTreeWidgetItem *first = TreeWidgetItem(items_[0].treeHandle);
    if (first != nullptr) {
      tree_->scrollToItem(first, QAbstractItemView::PositionAtTop);
      // The flag keeps OnTreeSelectionChanged from acting on these programmatic changes, so the
      // selection is recorded by hand and the first item's detail list is shown directly.
      fillingTree_ = true;
      tree_->setCurrentItem(first);
      first->setSelected(true);
      fillingTree_ = false;
      AddToTreeSelection(items_[0].treeHandle);
      ShowDetailList(0);
    }
  }
  if (reload) {
    // The schedule starts again from now when the file changed what the patrol does; a settings
    // file that could not be read keeps the one of the configuration that is still in use, and
    // one that changed nothing of it (rewritten with the same settings, or others alone) lets
    // the patrol go on with its schedule, its retry times and its warning state.
    const bool old = patrolScheduled_;
    // Without a schedule the old interval is 0, which MonitorSettingsChanged treats as nothing to
    // compare.
    const int oldInterval = old ? interval_ : 0;
    const ReloadDecision decision = DecideReload(old, load, oldList, oldConfig, items_, config_);
    // Kept in members so that ReloadForPatrol can hand both flags on to the patrol.
    patrolSettingsChanged_ = decision.changed;
    reloadRebuildsSchedule_ = decision.rebuildSchedule;
    if (!decision.changed) {
      // The items were read anew: their automatic-download times are the patrol's.
      KeepAutoDownloadTimes(items_, oldList);
    } else if (decision.rebuildSchedule) {
      // The patrol makes its schedule anew when it takes the model; the windows made below show
      // its interval at once.
      const CScheduleManage schedule = BuildPatrolSchedule(config_);
      interval_ = schedule.EffectiveInterval();
      patrolScheduled_ = true;
    }
    if (MonitorSettingsChanged(oldList, oldConfig, oldCount, oldInterval)) {
      DestroyMonitorWindows();
      CreateMonitorWindows();
      // New windows say what the old ones said: the time, or that the patrol is held.
      ShowNextPassLine();
    }
    // With warning and current-value monitoring both off, every monitor window is hidden,
    // including windows that were not recreated.
    if (!warningOn_ && !currentOn_) {
      for (auto &[index, window] : monitorWindows_) {
        if (QWidget *w = window->Window()) w->hide();
      }
    }
  }
}

void CQz800wMngView::ReloadUnitTree() {
  // The view applies the load first; the resulting model is then posted to the patrol, and only a
  // ViewPatrolHost applies it.
  ReloadedModel reloaded = ReloadForPatrol(LoadUnitTree(UnitTreeLoadInputNow()));
  PostToPatrol([reloaded = std::move(reloaded)](Patrol &patrol) mutable {
    if (auto *host = dynamic_cast<ViewPatrolHost *>(&patrol.Host()))
      host->ApplyReload(std::move(reloaded));
  });
}

ReloadedModel CQz800wMngView::ReloadForPatrol(UnitTreeLoad loaded) {
  if (QWidget *top = window()) top->raise();
  ApplyUnitTreeLoad(std::move(loaded), true);
  update();
  // The two flags are read only after ApplyUnitTreeLoad has set them for this load.
  return {PatrolModelNow(), patrolSettingsChanged_, reloadRebuildsSchedule_};
}

QStringList WorkFoldersOf(const PrmNetConfig &config) {
  const FolderItems folders = ResolvedFolderItems(FolderItemsOf(config));
  // The monitoring folder and the folder of the tree-info file come first, then two folders per
  // group and two per unit. For example, one group with two units gives 2 + 2 + 4 = 8 entries;
  // duplicates are not removed.
  QStringList list{GetMonitoringFolder(folders), QFileInfo(GetTreeInfoPath()).absolutePath()};
  for (const GroupInfo &group : config.Groups()) {
    const std::string groupName = group.NameText();
    list << GetDataFolder(folders, groupName) << GetTextFolder(folders, groupName);
    for (const RemoteUnitInfo &unit : group.units) {
      list << GetDataSubFolder(folders, groupName, unit.NameText())
           << GetTextSubFolder(folders, groupName, unit.NameText());
    }
  }
  return list;
}

void CQz800wMngView::FillUnitTree() {
  // Clearing the tree emits selection signals; the flag makes OnTreeSelectionChanged ignore them.
  fillingTree_ = true;
  // Old handles go with their items; the selection never keeps one of them.
  selected_.clear();
  handles_.clear();
  tree_->clear();
  fillingTree_ = false;
  if (items_.empty()) return;
  fillingTree_ = true;
  // Repainting is held off while the items are added.
  tree_->setUpdatesEnabled(false);
  for (std::size_t i = 0; i < items_.size(); ++i) {
    UnitTreeItem &item = items_[i];
    void *parentHandle =
        i == 0 ? nullptr : FindParentTreeHandle(item.level, static_cast<int>(i), items_);
    QTreeWidgetItem *parent = TreeWidgetItem(parentHandle);
    auto *widgetItem = parent != nullptr ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree_);
    widgetItem->setText(0, item.name);
    const int image = TreeImageOfKind(item.kind);
    // An image index past the end of the image list leaves the item without an icon.
    if (image < static_cast<int>(treeImages_.size())) widgetItem->setIcon(0, treeImages_[image]);
    // Handles come from a counter that starts above zero, so none is null. Each handle is stored
    // in the item's user data so that selection signals can be mapped back to `items_`.
    void *handle = reinterpret_cast<void *>(++nextHandle_);
    widgetItem->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(handle)));
    item.treeHandle = handle;
    handles_[handle] = widgetItem;
  }
  // Expansion waits until every item is added, so that each parent already has its children.
  for (const auto &[handle, widgetItem] : handles_) {
    if (widgetItem->childCount() > 0) widgetItem->setExpanded(true);
  }
  tree_->setUpdatesEnabled(true);
  fillingTree_ = false;
}

bool CQz800wMngView::MonitorSettingsChanged(const std::vector<UnitTreeItem> &oldList,
                                            const PrmNetConfig &oldConfig, int oldRemoteCount,
                                            int oldInterval) const {
  // The windows show the interval in their status line and size their time axis by it.
  if (patrolScheduled_ && oldInterval > 0 && interval_ != oldInterval) return true;
  // Cheap checks come first: the remote-unit count, the date template, then the items themselves.
  if (CountRemoteUnits(config_) != oldRemoteCount) return true;
  if (GetDateTimeFormatOrDefault(config_) != GetDateTimeFormatOrDefault(oldConfig)) return true;
  if (oldList != items_) return true;
  for (const UnitTreeItem &item : items_) {
    // Only remote items whose key parses as a hexadecimal serial of the QZ828 model are checked,
    // and only their two scale blocks.
    if (!IsRemoteModelCode(item.kind)) continue;
    bool ok = false;
    const std::uint32_t serial = item.key.toUInt(&ok, 16);
    if (!ok || ModelCodeOf(serial) != kModelQz828) continue;
    GroupInfo newGroup;
    GroupInfo oldGroup;
    RemoteUnitInfo newUnit;
    RemoteUnitInfo oldUnit;
    // A unit found in only one of the two configurations does not count as a change here.
    if (FindRemoteUnit(config_, newGroup, serial, newUnit) &&
        FindRemoteUnit(oldConfig, oldGroup, serial, oldUnit) &&
        (!SameScale(newUnit.scale1, oldUnit.scale1) ||
         !SameScale(newUnit.scale2, oldUnit.scale2))) {
      return true;
    }
  }
  return false;
}

void CQz800wMngView::AddToTreeSelection(void *handle) {
  // A handle that is already selected is ignored. Once `kMaxSelection` handles are held, further
  // ones are dropped without notice.
  if (std::find(selected_.begin(), selected_.end(), handle) != selected_.end()) return;
  if (selected_.size() >= kMaxSelection) return;
  selected_.push_back(handle);
}

void CQz800wMngView::ClearTreeSelection() {
  // The flag keeps the deselection from re-entering OnTreeSelectionChanged.
  fillingTree_ = true;
  for (void *handle : selected_) {
    if (QTreeWidgetItem *item = TreeWidgetItem(handle)) item->setSelected(false);
  }
  fillingTree_ = false;
  selected_.clear();
}

std::vector<int> CQz800wMngView::SelectedIndexes() const {
  std::vector<int> indexes;
  for (void *handle : selected_) {
    const int index = FindTreeItemByHandle(items_, handle);
    // Handles that no longer match an item are skipped. The result is sorted, so its first entry
    // is the topmost selected item.
    if (index >= 0) indexes.push_back(index);
  }
  std::sort(indexes.begin(), indexes.end());
  return indexes;
}

void CQz800wMngView::OnTreeSelectionChanged() {
  if (fillingTree_) return;
  // `selected_` is rebuilt from the widget's selection, capped like any addition. The detail list
  // follows the current item, not the selection.
  selected_.clear();
  for (QTreeWidgetItem *item : tree_->selectedItems()) {
    AddToTreeSelection(reinterpret_cast<void *>(item->data(0, Qt::UserRole).value<quintptr>()));
  }
  QTreeWidgetItem *current = tree_->currentItem();
  if (current == nullptr) return;
  const int index = FindTreeItemByHandle(
      items_, reinterpret_cast<void *>(current->data(0, Qt::UserRole).value<quintptr>()));
  if (index >= 0) ShowDetailList(index);
}

bool CQz800wMngView::CheckTreeSelection(int kind, int &index, bool showMessages) {
  const auto message = [showMessages](const QString &text) {
    if (showMessages) ShowMessageBox(text, MsgButtons::kOk, MsgIcon::kNone);
  };
  // An empty tree, or a busy link, refuses before any selection check.
  if (items_.empty()) return false;
  if (CheckCommBusy(showMessages)) return false;
  const std::vector<int> selected = SelectedIndexes();
  // This counts raw handles, so two selected items refuse a group request even if one of them no
  // longer resolves.
  if (selected_.size() > 1 && kind == kSelectGroup) {
    message(LoadResString(StrId::kSelectOnlyOne)
                .replace(QStringLiteral("%s"), LoadResString(StrId::kGroupKind)));
    return false;
  }
  if (kind != kSelectGroup && kind != kSelectRemoteUnits) return false;
  const QString refusal =
      LoadResString(StrId::kSelectInTreeFirst)
          .replace(
              QStringLiteral("%s"),
              LoadResString(kind == kSelectGroup ? StrId::kGroupKind : StrId::kRemoteUnitKind));
  QTreeWidgetItem *current = tree_->currentItem();
  void *currentHandle =
      current ? reinterpret_cast<void *>(current->data(0, Qt::UserRole).value<quintptr>())
              : nullptr;
  const int currentIndex = current ? FindTreeItemByHandle(items_, currentHandle) : -1;
  // No current item refuses without a message.
  if (currentIndex < 0) return false;
  index = currentIndex;
  if (kind == kSelectGroup) {
    if (!IsGroupKind(items_[index].kind)) {
      // For an item inside a group, the enclosing group is taken instead.
      index = FindGroupOfTreeItem(items_, currentHandle);
      if (index < 0) {
        message(refusal);
        return false;
      }
      // The group becomes the selected item, and the detail list follows.
      tree_->setCurrentItem(TreeWidgetItem(items_[index].treeHandle));
    }
    // This check also covers a lookup that returned an item which is not a group.
    if (!IsGroupKind(items_[index].kind)) {
      message(refusal);
      return false;
    }
    return true;
  }
  if (selected.empty()) {
    message(refusal);
    return false;
  }
  // For remote units, the index is the topmost selected item, and every selected item must be a
  // remote unit.
  index = selected.front();
  for (int i : selected) {
    if (!IsRemoteModelCode(items_[i].kind)) {
      message(LoadResString(StrId::kSelectRemoteUnitInTree));
      return false;
    }
  }
  return true;
}

int CQz800wMngView::VisibleList() const {
  // The first of the four lists that is visible; -1 when none is shown yet.
  for (int i = 0; i < 4; ++i) {
    if (lists_[i]->isVisibleTo(this)) return i;
  }
  return -1;
}

void CQz800wMngView::ShowDetailList(int index) {
  // An out-of-range index is ignored, and the lists are set up the first time one is shown.
  if (index < 0 || index >= static_cast<int>(items_.size())) return;
  if (!detailListsReady_) SetupDetailLists();
  const int list = ListOfKind(items_[index].kind);
  switch (list) {
    case kBaseList:
      FillBaseList(index);
      break;
    case kGroupList:
      FillGroupList(index);
      break;
    case kRelayList:
      FillRelayList(index);
      break;
    default:
      FillRemoteUnitList(index);
      break;
  }
  // Exactly one list remains visible: the one just filled.
  for (int i = 0; i < 4; ++i) lists_[i]->setVisible(i == list);
}

}  // namespace qz
