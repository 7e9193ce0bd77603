// The monitoring notice.
#include "app/showmonitoring.h"

#include "common/resstring.h"
#include "common/ui/placement.h"
#include "common/ui/windowmove.h"
#include "monitor/ui/standingwindows.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace qz {

CShowMonitoring::CShowMonitoring(QWidget *parent)
    : QDialog(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus) {
  setObjectName(QStringLiteral("dlg%1").arg(kDialogResource));
  setModal(false);
  // Shown at every pass while the user works in other windows: it never takes the keyboard
  // from them (where the window system lets the program decide) and has nothing that keys
  // reach; its button is for the mouse only.
  setAttribute(Qt::WA_ShowWithoutActivating);
  auto *layout = new QHBoxLayout(this);
  layout->setContentsMargins(12, 10, 10, 10);
  text_ = new QLabel(LoadResString(StrId::kMonitoringRunning), this);
  text_->setObjectName(QStringLiteral("ctl%1").arg(kTextControl));
  text_->setMinimumWidth(220);
  // Presses on the text reach the window, which is moved by them.
  text_->setAttribute(Qt::WA_TransparentForMouseEvents);
  new WindowMover(this);
  hide_ = new QPushButton(LoadResString(StrId::kMonitoringNoticeHide), this);
  hide_->setObjectName(QStringLiteral("ctl%1").arg(kHideButtonControl));
  hide_->setFocusPolicy(Qt::NoFocus);
  hide_->setAutoDefault(false);
  hide_->setDefault(false);
  layout->addWidget(text_, 1);
  layout->addWidget(hide_);
  connect(hide_, &QPushButton::clicked, this, &CShowMonitoring::OnHide);
  setStyleSheet(
      QStringLiteral("QDialog#dlg%1 { border: 1px solid palette(dark); }").arg(kDialogResource));
  showFlag = true;
  adjustSize();
}

void CShowMonitoring::SetText(const QString &text) {
  text_->setText(text);
}

QString CShowMonitoring::Text() const {
  return text_->text();
}

void CShowMonitoring::ShowIfWanted() {
  if (!showFlag) return;
  if (standing_ && isVisible()) return;
  // Shown at every pass, long after the start: it comes up at its own place, clear of the
  // windows opened since (and moves off one that has come up there meanwhile).
  if (!homeKnown_) {
    home_ = pos();
    homeKnown_ = true;
  }
  placing_ = true;
  MoveClearOfShownWindowsFrom(this, home_,
                              parentWidget() != nullptr ? parentWidget()->window() : nullptr);
  show();
  placing_ = false;
  raise();
}

void CShowMonitoring::Stand(const QString &text) {
  if (standing_ || !ShownWindowsTakeKeyboard()) return;
  standing_ = true;
  SetText(text);
  ShowIfWanted();
}

void CShowMonitoring::moveEvent(QMoveEvent *event) {
  QDialog::moveEvent(event);
  // Moved by the user (dragged): that is its place from now on.
  if (!placing_ && isVisible()) home_ = pos();
}

void CShowMonitoring::reject() {
  // Escape typed while a window system has made the notice active anyway: only the button hides
  // it.
}

void CShowMonitoring::OnHide() {
  // For the rest of the run; the profile keeps its value.
  hide();
  showFlag = false;
}

}  // namespace qz
