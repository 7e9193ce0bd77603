#pragma once
// The root-folder dialog: chooses the folder under which data, logs and CSV files are kept.

#include <QDialog>
#include <QString>

class QLineEdit;
class QPushButton;

namespace qz {

class CAppSettings : public QDialog {
  Q_OBJECT

 public:
  // Control ids of the dialog.
  static constexpr int kPathControl = 1021;
  static constexpr int kBrowseControl = 1022;

  explicit CAppSettings(QWidget *parent = nullptr);

  QString Path() const { return path_; }
  QLineEdit *PathControl() const { return pathEdit_; }
  QPushButton *BrowseButton() const { return browse_; }

  // "参照...": opens the folder chooser on the current path. A new folder is written to the
  // profile at once (Settings/root_path), then the user is told to copy the settings and
  // restart. A cancelled or unchanged choice does nothing.
  void OnBrowse();

 private:
  QString path_;
  QLineEdit *pathEdit_ = nullptr;
  QPushButton *browse_ = nullptr;
};

}  // namespace qz
