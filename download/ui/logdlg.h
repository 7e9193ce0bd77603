#pragma once
// The log viewer: the auto-download log and the warning log on two tabs, with clearing and the
// text export.

#include "model/netconfig.h"
#include "model/unittree.h"

#include <QDialog>

#include <vector>

class QListView;
class QStringListModel;
class QTabBar;

namespace qz {

class CLogDlg : public QDialog {
 public:
  explicit CLogDlg(QWidget *parent = nullptr);

  // Copies the settings and the tree list and fills both lists; call before running.
  void SetData(const std::vector<UnitTreeItem> &items, const PrmNetConfig &config);

  // "ログの消去": asks, then empties the current tab's log file and list.
  void OnClear();
  // "テキスト出力": the export dialog for the current tab's log.
  void OnExport();
  void OnHelp();
  void SelectTab(int tab);

  QTabBar *Tabs() const { return tabs_; }
  QListView *AutoDlList() const { return autoDlList_; }
  QListView *WarningList() const { return warningList_; }
  int RowCount(int tab) const;

 protected:
  void keyPressEvent(QKeyEvent *e) override;

 private:
  void FillAutoDl();
  void FillWarnings();
  void ShowTab(int tab);

  PrmNetConfig config_;
  std::vector<UnitTreeItem> items_;
  QTabBar *tabs_ = nullptr;           // 1011
  QListView *autoDlList_ = nullptr;   // 1012
  QListView *warningList_ = nullptr;  // 1013
  QStringListModel *autoDlRows_ = nullptr;
  QStringListModel *warningRows_ = nullptr;
};

}  // namespace qz
