#pragma once
// What the radio, optical and USB download dialogs share: the download-method box and its hours
// check, the buttons, help, and staying open while a download runs; and the frame of the two
// single-unit dialogs (optical and USB).

#include "model/netconfig.h"
#include "model/unittree.h"
#include "res/strid.h"

#include <QDialog>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QGroupBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;

namespace qz {

template <typename T>
class Task;
class TaskSlot;

// A push button with the text of string `textId`, named "button<controlId>".
QPushButton *MakeDialogButton(QWidget *parent, StrId textId, int controlId);

// The "|"-separated filter of the string table as the file chooser's ";;" list.
QString ChooserFilterOf(const QString &text);

class CDownloadDialogBase : public QDialog {
  Q_OBJECT

 public:
  // Button 1008.
  void OnHelp();
  // The dialog stays open while a download runs; it ends with the download or after a stop.
  void done(int result) override;

 protected:
  explicit CDownloadDialogBase(QWidget *parent);

  virtual bool Busy() const = 0;

  // The group box with radio buttons 1072 (all data) and 1073 (the last hours, chosen) and the
  // hours box named `hoursName` (text "1", at most 5 characters).
  QGroupBox *BuildMethodBox(StrId titleId, StrId allDataId, StrId byHoursId, StrId hoursBackId,
                            const QString &hoursName);
  // The hours to download: 0 for all data. A bad number is refused with its message and the
  // hours box focused.
  bool ReadHours(int &hours);
  // Before a download, on the data-file paths it will write (with their extensions): asks
  // before overwriting each file that exists (1079), then probes each folder through the
  // data-folder writer (common/datawriter.h), so that a folder whose disk stalls holds up
  // nothing but this task. False when the user keeps a file or a folder cannot be written (said
  // in a stop box). The caller keeps `targets` until the task has ended.
  static Task<bool> ConfirmDataFileTargets(const std::vector<QString> &targets);

  void keyPressEvent(QKeyEvent *event) override;
  void closeEvent(QCloseEvent *event) override;

  QRadioButton *allData_ = nullptr;
  QRadioButton *byHours_ = nullptr;
  QLineEdit *hours_ = nullptr;
};

// The optical and the USB dialog: the unit's data-file path, the method, a progress bar from 0
// to 100 and the buttons download (1), stop (3), close (2) and help (1008).
class CSingleUnitDownloadDialog : public CDownloadDialogBase {
  Q_OBJECT

 public:
  // Before the dialog opens: a copy of the network model, the index of the first selected
  // remote-unit item (-1 for none), the number of selected remote units and the items. With
  // exactly one selected unit the path box gets that unit's default data-file path.
  void SetData(const PrmNetConfig &config, int firstSelected, int selectedCount,
               const std::vector<UnitTreeItem> &items);

  bool Downloading() const { return downloading_; }
  // A download's run is under way: from the button until its files are saved and its last
  // question or message has been answered.
  bool RunUnderWay() const;
  QString FileName() const;
  int Progress() const;

 protected:
  struct Texts {
    StrId title;
    std::optional<StrId> placeUnit;  // the line above the path box
    bool statusLine = false;
  };
  CSingleUnitDownloadDialog(const Texts &texts, QWidget *parent);
  ~CSingleUnitDownloadDialog() override;

  bool Busy() const override { return downloading_; }
  // The serial of the one selected remote unit; 0 unless exactly one is selected.
  std::uint32_t SelectedSerial() const;
  // Buttons 1, 2 and 1147 off and 3 on while busy, and the other way round.
  void SetButtonsBusy(bool busy);
  // While the files of a download wait for the disk: the status line says so, and only close
  // and help can be pressed (closing leaves the files to the writer, which says in the message
  // window what it could not write).
  void SetSaving(bool saving);
  void SetStatus(const QString &text);
  // Button 1147: a save-file chooser starting at `initial`; a name without an extension gets the
  // one of the default file's type.
  void ChooseDataFile(const QString &initial);
  QString DefaultExtension() const;

  PrmNetConfig config_;
  std::vector<UnitTreeItem> items_;
  int selected_ = -1;
  int selectedCount_ = 0;
  std::uint8_t fileType_ = 0;
  bool downloading_ = false;
  std::uint32_t unitSerial_ = 0;
  // The run of the download button; derived dialogs cancel it before their own members go.
  std::unique_ptr<TaskSlot> run_;

  QLineEdit *file_ = nullptr;
  QPushButton *choose_ = nullptr;
  QPushButton *download_ = nullptr;
  QPushButton *stop_ = nullptr;
  QPushButton *close_ = nullptr;
  QPushButton *help_ = nullptr;
  QProgressBar *bar_ = nullptr;
  QLineEdit *status_ = nullptr;  // only with Texts::statusLine
};

}  // namespace qz
