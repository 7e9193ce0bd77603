#pragma once
// The optical download dialog: downloads the recorded data of the remote unit lying on the base
// unit's optical port into a data file whose name the user confirms.

#include "model/netconfig.h"
#include "model/session.h"
#include "model/unittree.h"

#include <QDialog>

#include <cstdint>
#include <vector>

class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTimer;

namespace qz {

class CDataDlHikari : public QDialog {
  Q_OBJECT

 public:
  // The menu command opens it modally with a copy of the network model, the index of the first
  // selected remote-unit item (-1 for none), the number of selected remote units and the items.
  CDataDlHikari(const PrmNetConfig &config, int firstSelected, int selectedCount,
                const std::vector<UnitTreeItem> &items, QWidget *parent = nullptr);
  ~CDataDlHikari() override;

  // Replaces the copies and the default file name (before the dialog is shown).
  void SetData(const PrmNetConfig &config, int firstSelected, int selectedCount,
               const std::vector<UnitTreeItem> &items);

  // Button 1: checks and starts the download; it ends in FinishDownload.
  void OnDownload();
  // Button 3: asks the running download to stop and waits (at most 20 s) for it.
  void OnStop();
  // Button 1147: chooses the data-file name.
  void OnChooseFile();
  void OnHelp();
  // Timer 7: shows the progress of the running download.
  void OnProgressTimer();

  bool Downloading() const { return downloading_; }
  QString FileName() const;
  int Progress() const;

  void done(int result) override;

 protected:
  void keyPressEvent(QKeyEvent *event) override;
  void closeEvent(QCloseEvent *event) override;

 private:
  void BuildControls();
  void SetIdle();
  void FinishDownload(std::uint64_t id);

  PrmNetConfig config_;
  std::vector<UnitTreeItem> items_;
  int selected_ = -1;
  int selectedCount_ = 0;
  std::uint8_t fileType_ = 0;
  CmdSession session_;
  bool downloading_ = false;
  std::uint32_t unitSerial_ = 0;
  std::uint64_t jobSeq_ = 0;
  std::uint64_t currentJob_ = 0;

  QRadioButton *allData_ = nullptr;
  QRadioButton *byHours_ = nullptr;
  QLineEdit *hours_ = nullptr;
  QLineEdit *file_ = nullptr;
  QPushButton *choose_ = nullptr;
  QPushButton *download_ = nullptr;
  QPushButton *stop_ = nullptr;
  QPushButton *close_ = nullptr;
  QPushButton *help_ = nullptr;
  QProgressBar *bar_ = nullptr;
  QLineEdit *status_ = nullptr;
  QTimer *timer_ = nullptr;
};

}  // namespace qz
