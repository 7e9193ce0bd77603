// The list of remote units whose batteries need changing, and the reports that fill it.
#pragma once

#include "model/netconfig.h"

#include <QDialog>

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

class QPushButton;
class QTreeWidget;

namespace qz {

class CBatInfoView : public QDialog {
 public:
  struct Listed {
    QString unitName;
    QString groupName;
    std::uint32_t serial = 0;
    int level = 0;
  };

  // Created hidden; keeps its own copy of the network model.
  explicit CBatInfoView(const PrmNetConfig &config, QWidget *parent = nullptr);

  const PrmNetConfig &Config() const { return config_; }
  const std::vector<Listed> &Units() const { return units_; }
  QTreeWidget *List() const { return list_; }
  QPushButton *OkButton() const { return ok_; }
  bool IsListed(std::uint32_t serial) const;
  // Appends a row and shows the window, without taking the keyboard from the window the user
  // works in.
  void Append(const QString &unitName, const QString &groupName, std::uint32_t serial, int level);
  // OK: hides the window and empties the list; a standing window stays up, empty, with OK off.
  void OnOK();
  // Where every window shown anew takes the keyboard (ShownWindowsTakeKeyboard), the main view
  // shows the window once, empty and with OK off, before the main window comes up: a pass that
  // finds a low battery then only fills it.
  void Stand();
  bool Standing() const { return standing_; }
  // Reports a failed write of batinfolog.INI in the message window, once per run of failures.
  void NoteShowTimeWrite(bool written, const QString &path);

 protected:
  void keyPressEvent(QKeyEvent *event) override;
  void closeEvent(QCloseEvent *event) override;
  void reject() override {}

 private:
  PrmNetConfig config_;
  QTreeWidget *list_ = nullptr;
  QPushButton *ok_ = nullptr;
  std::vector<Listed> units_;
  std::unordered_set<std::uint32_t> listed_;  // the serials of units_
  bool showTimeWriteFailing_ = false;
  bool standing_ = false;
};

// A battery code learnt by a monitoring pass or a download: a low battery lists the unit and
// shows the view, at most once per day per unit (kept in batinfolog.INI). Names are ANSI.
void ReportLowBattery(std::uint8_t batteryCode, const std::string &unitName, CBatInfoView *view,
                      const std::string &groupName, std::uint32_t serial);
// After a radio, optical or automatic download: the group name comes from the view's model
// (empty for a unit it does not know).
void ReportLowBatteryOfDownload(CBatInfoView *view, std::uint32_t serial, std::uint8_t batteryCode,
                                const std::string &unitName);
// The same for a USB download record's serial, battery byte and name.
void ReportLowBatteryOfUsbDownload(CBatInfoView *view, std::uint32_t serial,
                                   std::uint8_t batteryByte, const std::string &unitName);

}  // namespace qz
