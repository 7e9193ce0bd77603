#pragma once
// The radio download dialog: downloads the recorded data of the chosen remote units one after
// another through the base unit, writes each unit's data file and shows a result per unit.

#include "download/ui/dldialog.h"
#include "model/dlcommon.h"
#include "model/session.h"

#include <cstdint>
#include <memory>
#include <vector>

class QLineEdit;
class QProgressBar;
class QPushButton;
class QTreeWidget;

namespace qz {

class TaskSlot;

class CDataDownload : public CDownloadDialogBase {
  Q_OBJECT

 public:
  // The menu command opens it modally for the selected remote-unit items (indexes into
  // `items`, one list row each, in this order) with a copy of the network model.
  CDataDownload(const PrmNetConfig &config, const std::vector<UnitTreeItem> &items,
                const std::vector<std::int32_t> &selected, QWidget *parent = nullptr);
  ~CDataDownload() override;

  // Replaces the three copies and rebuilds the list (before the dialog is shown).
  void SetData(const PrmNetConfig &config, const std::vector<UnitTreeItem> &items,
               const std::vector<std::int32_t> &selected);

  // Button 1: starts the run as a task (RunUnderWay until it has ended): the units are
  // downloaded one after another, each unit's files handed to the data-folder writer as soon as
  // it has been downloaded; once the base unit is free again the run waits for the files and
  // then says how it ended.
  void OnDownload();
  // Button 1067: asks the running download to stop.
  void OnStop();
  // Button 3: starts the viewer for each selected row whose data file exists.
  void OnOpenGraph();
  // Button 1068: another data-file name for the one selected row.
  void OnFileName();
  // Button 4: the download detail settings.
  void OnDetailSettings();
  // Hidden buttons 1077 and 1075: the hours of the selected rows / of every row.
  void OnApplyToSelected();
  void OnApplyToAll();

  // What the list shows and keeps, for the menus and tests.
  int RowCount() const { return static_cast<int>(rows_.size()); }
  QString RowResult(int row) const;
  QString RowPath(int row) const;
  int RowHours(int row) const;
  int RowProgress(int row) const;
  bool Downloading() const { return running_; }
  bool RunUnderWay() const;

 protected:
  bool Busy() const override { return running_; }

 private:
  struct Row {
    int item = 0;  // index into items_
    QString unitName;
    std::uint32_t serial = 0;
    std::uint8_t number = 0;
    int hours = 0;
    QString path;
    int progress = 0;  // 0..120
    bool saved = false;
  };
  struct QueueEntry {
    QString unitName;
    std::uint8_t number = 0;
    std::uint16_t hours = 0;
    std::uint32_t key = 0;
    int row = 0;
    std::int64_t nextProgressMs = 0;  // steady clock
    bool finished = false;
    std::uint32_t serial = 0;
    int halfMode = 2;
  };

  void BuildControls();
  void FillRows();
  void SetRowText(int row, int column, const QString &text);
  void UpdateBar();
  void SetRunning(bool running);
  Task<void> Run();
  void StartEntry(std::size_t index);
  void ShowProgressOfActive();
  Task<void> CancelActive();
  DownloadResult FinishUnitDownload();
  // A unit's files are written (or not): its row says so.
  void SaveEnded(int row, const QString &path, bool saved);
  Task<void> EndRun();
  void OnJobEnded(std::uint64_t id, int failures);

  PrmNetConfig config_;
  std::vector<UnitTreeItem> items_;
  std::vector<std::int32_t> selected_;
  std::vector<Row> rows_;
  std::vector<QueueEntry> pending_;
  std::vector<QueueEntry> active_;
  std::uint8_t fileType_ = 0;
  CmdSession session_;
  int currentRow_ = -1;
  bool jobEnded_ = false;
  std::uint64_t jobSeq_ = 0;
  std::uint64_t currentJob_ = 0;
  int lastResult_ = 0;
  bool running_ = false;
  bool graphEnabled_ = false;
  // Data files of the run handed to the data-folder writer whose save has not ended.
  int savesUnderWay_ = 0;
  std::unique_ptr<TaskSlot> run_;

  QTreeWidget *list_ = nullptr;
  QPushButton *download_ = nullptr;
  QPushButton *stop_ = nullptr;
  QPushButton *detail_ = nullptr;
  QPushButton *fileName_ = nullptr;
  QPushButton *close_ = nullptr;
  QPushButton *graph_ = nullptr;
  QPushButton *help_ = nullptr;
  QPushButton *applySelected_ = nullptr;
  QPushButton *applyAll_ = nullptr;
  QProgressBar *bar_ = nullptr;
  QLineEdit *status_ = nullptr;
};

}  // namespace qz
