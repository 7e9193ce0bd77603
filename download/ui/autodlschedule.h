#pragma once
// The read-only list of the remote units in the automatic download and their next times.

#include "model/netconfig.h"
#include "model/unittree.h"

#include <QDialog>

#include <vector>

class QTreeWidget;

namespace qz {

class CAutoDlSchedule : public QDialog {
 public:
  explicit CAutoDlSchedule(QWidget *parent = nullptr);

  // Copies the tree list and the settings and fills the rows; call before showing.
  void SetData(const std::vector<UnitTreeItem> &items, const PrmNetConfig &config);

  QTreeWidget *List() const { return list_; }
  void OnHelp();

 private:
  void Fill();

  std::vector<UnitTreeItem> items_;
  PrmNetConfig config_;
  QTreeWidget *list_ = nullptr;  // 1010
};

}  // namespace qz
