#pragma once
// The warning notice: a modeless window that repeats the warning sound while it is shown.

#include "monitor/warnanalysis.h"

#include <QDialog>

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
  // taking the keyboard from the window the user works in.
  void ShowWarningNotice() override;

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
  QTimer *timer_ = nullptr;
  QPushButton *ok_ = nullptr;
};

}  // namespace qz
