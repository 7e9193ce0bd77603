#pragma once
// The USB download dialog: downloads the recorded data of the one QZ-852 or QZ-857 unit
// connected by USB into a data file, its text export and csv2.

#include "model/netconfig.h"
#include "model/unittree.h"

#include <QDialog>

#include <cstdint>
#include <vector>

class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;

namespace qz {

class CDataDlUSB : public QDialog {
  Q_OBJECT

 public:
  explicit CDataDlUSB(QWidget *parent = nullptr);
  ~CDataDlUSB() override;

  // Before the dialog opens: a copy of the network model, the index of the first selected
  // remote-unit item (-1 for none), the number of selected remote units and the items. With
  // exactly one selected unit the path box gets that unit's default data-file path.
  void SetData(const PrmNetConfig &config, int firstSelected, int selectedCount,
               const std::vector<UnitTreeItem> &items);

  // Button 1: the checks, finding the unit, the transfer and the files.
  void OnDownload();
  // Button 3: cancels the running transfer.
  void OnStop();
  // Button 1147: chooses the data-file name.
  void OnFileName();
  void OnHelp();

  bool Downloading() const { return downloading_; }
  QString FileName() const;
  int Progress() const;

  void done(int result) override;

 protected:
  void keyPressEvent(QKeyEvent *event) override;
  void closeEvent(QCloseEvent *event) override;

 private:
  void BuildControls();
  void SetBusy(bool busy);

  PrmNetConfig config_;
  std::vector<UnitTreeItem> items_;
  int selected_ = -1;
  int selectedCount_ = 0;
  std::uint8_t fileType_ = 0;
  bool downloading_ = false;
  std::uint32_t unitSerial_ = 0;
  int unitModel_ = 0;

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
};

}  // namespace qz
