#pragma once
// The monitoring notice: a small window without a caption bar that says the patrol is talking
// to the base unit; it is dragged by its client area and has a hide button.

#include "app/laterwindows.h"

#include <QDialog>

class QLabel;
class QPushButton;

namespace qz {

class CShowMonitoring : public QDialog, public MonitoringNoticeWindow {
  Q_OBJECT

 public:
  static constexpr int kDialogResource = 344;
  static constexpr int kTextControl = 1053;
  static constexpr int kHideButtonControl = 1050;

  explicit CShowMonitoring(QWidget *parent = nullptr);

  QWidget *Window() const override { return const_cast<CShowMonitoring *>(this); }

  // The step text (item 1053).
  void SetText(const QString &text);
  QString Text() const;
  // Shows the window when the show flag is set (the patrol, per step of a pass), at the free
  // place nearest to where it stands.
  void ShowIfWanted();
  QLabel *TextLabel() const { return text_; }
  QPushButton *HideButton() const { return hide_; }

 public slots:
  // Escape changes nothing: keys typed into the notice by accident never hide it.
  void reject() override;

 private:
  void OnHide();

  QLabel *text_ = nullptr;
  QPushButton *hide_ = nullptr;
};

}  // namespace qz
