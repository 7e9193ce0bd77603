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
  // Shows the window when the show flag is set (the patrol, per step of a pass) at its place:
  // where it stood when first shown, or where the user has moved it since; when another window
  // of the program has come up there, at the free place nearest to it, and back once that one
  // has gone. It never covers the main window's title and menu bar.
  // A standing notice (Stand) is already up: it only changes its text, and is not raised
  // either, so that it stays under the windows the user has opened since.
  void ShowIfWanted();
  // Where every window shown anew takes the keyboard (ShownWindowsTakeKeyboard), the main view
  // shows the notice once as it comes up, saying `text` (when the next pass comes), if the
  // show flag is set; from then on it stays up between passes and only changes its text.
  void Stand(const QString &text);
  bool Standing() const { return standing_; }
  // Where the notice belongs (valid after its first showing).
  QPoint Home() const { return home_; }
  QLabel *TextLabel() const { return text_; }
  QPushButton *HideButton() const { return hide_; }

 public slots:
  // Escape changes nothing: keys typed into the notice by accident never hide it.
  void reject() override;

 private:
  void OnHide();
  void moveEvent(QMoveEvent *event) override;

  bool standing_ = false;
  bool homeKnown_ = false;
  bool placing_ = false;  // the notice moves itself
  QPoint home_;
  QLabel *text_ = nullptr;
  QPushButton *hide_ = nullptr;
};

}  // namespace qz
