#pragma once
// The log text export dialog: writes the auto-download or the warning log as a text file and
// holds the separator and folder settings of the logs' monthly text copies.

#include "common/task.h"
#include "model/netconfig.h"
#include "res/strid.h"

#include <QDialog>
#include <QString>

#include <memory>
#include <string>

class QButtonGroup;
class QComboBox;
class QLabel;
class QPushButton;

namespace qz {

class TaskSlot;

// Writes the log (0 auto-download log, 1 warning log) of the data root as text: the header line,
// then one line per record, oldest first, in the ANSI code page, each at most 255 bytes.
// Returns the message to show: kLogExported written, kNoOutputFileName path of two characters or
// fewer, kFileReadError the log could not be read, kNoLogToExport no records, kFileSaveFailed the
// file could not be written.
StrId ExportLogText(int log, const QString &path, int separator, const PrmNetConfig &config);
// The text ExportLogText writes, made without writing it: kLogExported with the bytes in `text`,
// or the message of a refusal as above.
StrId MakeLogText(int log, const QString &path, int separator, const PrmNetConfig &config,
                  std::string &text);

class CLogToText : public QDialog {
 public:
  CLogToText(QWidget *parent, int selectedLog, const PrmNetConfig &config,
             const QString &autoDlLogName, const QString &warningLogName);
  ~CLogToText() override;

  // "指定...": the output file.
  void OnChooseFile();
  // "出力先フォルダの指定...": the folder of the monthly copies.
  void OnChooseFolder();
  // "出力": hands the file to the data-folder writer and, once it is written, shows the outcome;
  // the dialog says meanwhile that it is being saved and stays open. Closed meanwhile, the file
  // is still written and a failure named in the message window.
  void OnExport();
  // The file handed over is not yet written.
  bool Saving() const;
  void OnHelp();
  // Reads the radios and writes TSave_Settings/CsvSepLogAuto.
  void OnSeparatorClicked();

  QComboBox *LogChoice() const { return combo_; }
  QButtonGroup *Separators() const { return separators_; }
  const QString &OutputPath() const { return path_; }
  QLabel *FolderLabel() const { return folderLabel_; }

 private:
  Task<void> Export(QString path, std::string text);

  PrmNetConfig config_;
  QString path_;
  int separator_ = 0;
  QComboBox *combo_ = nullptr;          // 1212
  QButtonGroup *separators_ = nullptr;  // 1142-1145
  QLabel *pathLabel_ = nullptr;         // 1148
  QLabel *folderLabel_ = nullptr;       // 1150
  QPushButton *write_ = nullptr;
  QLabel *status_ = nullptr;
  std::unique_ptr<TaskSlot> run_;
};

}  // namespace qz
