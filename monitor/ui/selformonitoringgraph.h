// The monitor unit selection dialog: which remote units a group's monitor window shows.
#pragma once

#include "model/netconfig.h"
#include "model/unittree.h"
#include "monitor/selformonitoringgraph_logic.h"

#include <QDialog>

#include <vector>

class QLabel;
class QPushButton;
class QTreeWidget;

namespace qz {

class SelForMonitoringGraph : public QDialog {
  Q_OBJECT

 public:
  // Help context of the dialog (shared with the monitor graph settings).
  static constexpr int kHelpContext = 0x28780A;

  explicit SelForMonitoringGraph(QWidget *parent = nullptr);

  // Copies the unit tree, the network model and the group before the dialog is shown; the list
  // is filled and checked from them at once.
  void SetData(const std::vector<UnitTreeItem> &tree, const PrmNetConfig &config,
               const GroupId &groupId);

  QTreeWidget *Tree() const { return tree_; }
  QPushButton *OkButton() const { return ok_; }
  QPushButton *SelectAllButton() const { return selectAll_; }
  QPushButton *HelpButton() const { return help_; }
  // The entries with the check marks the list shows now.
  std::vector<SelUnitEntry> Entries() const;

 signals:
  // The help button: the application opens its help file at the topic.
  void HelpRequested(int contextId);

 public slots:
  void OnOK();
  void OnSelectAll();

 private:
  void Fill();

  std::vector<UnitTreeItem> units_;
  PrmNetConfig config_;
  GroupId groupId_{};
  std::vector<SelUnitEntry> entries_;
  QLabel *groupName_ = nullptr;
  QTreeWidget *tree_ = nullptr;
  QPushButton *ok_ = nullptr;
  QPushButton *cancel_ = nullptr;
  QPushButton *selectAll_ = nullptr;
  QPushButton *help_ = nullptr;
};

}  // namespace qz
