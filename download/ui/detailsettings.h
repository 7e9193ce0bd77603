#pragma once
// The download detail settings dialog: which part of the two-number units a manual radio
// download fetches.

#include <QDialog>

class QButtonGroup;

namespace qz {

class CDownloadDetailSettings : public QDialog {
  Q_OBJECT

 public:
  // Reads both settings from the profile (values outside 0 to 3 show as 0).
  explicit CDownloadDetailSettings(QWidget *parent = nullptr);

  // The values the radio buttons show (0 to 3).
  int IllumUvChoice() const;
  int Co2Choice() const;
  void SetIllumUvChoice(int value);
  void SetCo2Choice(int value);

  // Button 1: writes both values to the profile and closes.
  void OnSet();
  // Button 1008: the help topic of the radio download.
  void OnHelp();

 private:
  QButtonGroup *illumUv_ = nullptr;
  QButtonGroup *co2_ = nullptr;
};

}  // namespace qz
