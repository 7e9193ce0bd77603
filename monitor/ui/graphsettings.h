// The monitor graph settings dialog: row height, the five graph colours and the graph term,
// with a live preview.
#pragma once

#include "common/profile.h"
#include "model/netconfig.h"

#include <QDialog>

#include <array>
#include <functional>

class QLineEdit;
class QPushButton;
class QToolButton;
class QFrame;

namespace qz {

class WndCurrentMonitor;

class CMonitoringGraphSettings : public QDialog {
 public:
  static constexpr int kHelpContext = 0x28780A;
  static constexpr int kMinHeight = 50;
  static constexpr int kMaxHeight = 500;
  static constexpr int kMaxTerm = 240;
  // The colour buttons in order: background, line Ch.1, line Ch.2, scale lines, scale text.
  enum ColorIndex { kBack = 0, kLine1, kLine2, kScale, kScaleText };

  // Reads the profile and builds the preview at once.
  explicit CMonitoringGraphSettings(const PrmNetConfig &config, QWidget *parent = nullptr);
  ~CMonitoringGraphSettings() override;

  void OnPickColor(int index);
  void OnDefaults();
  void OnOK();
  // False after showing the message of the first invalid value.
  bool Validate(int height, int term) const;

  const MonitorColors &Colors() const { return colors_; }
  WndCurrentMonitor &Preview() { return *preview_; }
  QLineEdit *HeightEdit() const { return heightEdit_; }
  QLineEdit *TermEdit() const { return termEdit_; }
  QPushButton *ColorButton(int index) const { return colorButtons_.at(index); }
  QPushButton *DefaultsButton() const { return defaults_; }
  QPushButton *OkButton() const { return ok_; }
  QPushButton *CancelButton() const { return cancel_; }
  QToolButton *UpButton() const { return up_; }
  QToolButton *DownButton() const { return down_; }

  std::function<void(int)> onHelp;

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void FillPreview();
  void PlacePreview();
  void ApplyPreviewColors();
  void ToControls();
  void Step(int delta);

  WndCurrentMonitor *preview_ = nullptr;
  PrmNetConfig config_;
  MonitorColors colors_;
  int height_ = 144;
  int term_ = 12;
  QLineEdit *heightEdit_ = nullptr;
  QToolButton *up_ = nullptr;
  QToolButton *down_ = nullptr;
  QLineEdit *termEdit_ = nullptr;
  QFrame *frame_ = nullptr;
  std::array<QPushButton *, 5> colorButtons_{};
  QPushButton *ok_ = nullptr;
  QPushButton *cancel_ = nullptr;
  QPushButton *defaults_ = nullptr;
  QPushButton *help_ = nullptr;
};

}  // namespace qz
