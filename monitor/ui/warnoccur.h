#pragma once
// The warning notice: a modeless window that repeats the warning sound while it is shown.

#include "monitor/warnanalysis.h"

#include <QDialog>

class QLabel;
class QPushButton;
class QTimer;

namespace qz {

class CWarnOccur : public QDialog, public WarningNotice {
  Q_OBJECT

 public:
  static constexpr int kRepeatTimer = 2;

  // Made hidden, without a parent. The main view makes one at start-up and deletes it at its
  // end; closing the window (its close box) only hides it, as OK does.
  explicit CWarnOccur(QWidget *parent = nullptr);
  ~CWarnOccur() override;

  // Brings the notice to the top and shows it (the patrol, after logging new warnings), without
  // taking the keyboard from the window the user works in. A standing notice is not shown anew:
  // it says that warnings have come and starts the sound.
  void ShowWarningNotice() override;

  // Where every window shown anew takes the keyboard (ShownWindowsTakeKeyboard), the main view
  // shows the notice once as it comes up: quiet (no warning, no sound, OK off) until a warning
  // comes. From then on OK, Escape and the close box make it quiet again instead of hiding it.
  void Stand();
  bool Standing() const { return standing_; }
  // Whether it tells of warnings (shown with the warning text); a notice that is not standing
  // does so while shown.
  bool Telling() const { return standing_ ? telling_ : isVisible(); }
  QLabel *TextLabel() const { return text_; }

  // The repeat timer: 0 when none runs, else kRepeatTimer.
  int TimerId() const;
  int TimerIntervalMs() const;
  QPushButton *OkButton() const { return ok_; }

 public slots:
  // One tick of the repeat timer: plays the sound by the profile as it is now.
  void OnTimer();
  // OK and Escape hide the window.
  void reject() override;

 protected:
  void showEvent(QShowEvent *event) override;
  void hideEvent(QHideEvent *event) override;
  void closeEvent(QCloseEvent *event) override;

 private:
  void Quiet();
  void StartSound();

  QTimer *timer_ = nullptr;
  QLabel *text_ = nullptr;
  QPushButton *ok_ = nullptr;
  bool standing_ = false;
  bool telling_ = false;
};

}  // namespace qz
