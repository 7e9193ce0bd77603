#include "monitor/ui/warnoccur.h"

#include "common/resstring.h"
#include "monitor/ui/standingwindows.h"
#include "monitor/ui/warnoccur_player.h"
#include "monitor/warnsound.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

namespace qz {

CWarnOccur::CWarnOccur(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint |
                          Qt::WindowCloseButtonHint) {
  setModal(false);
  setWindowTitle(LoadResString(StrId::kWarnOccurCaption));
  // Shown by the patrol while the user works in other windows: it never takes the keyboard from
  // them (where the window system lets the program decide); a click on it makes it active.
  setAttribute(Qt::WA_ShowWithoutActivating);

  auto *icon = new QLabel(this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(48, 48));
  icon->setAlignment(Qt::AlignTop);
  text_ = new QLabel(LoadResString(StrId::kWarnOccurText), this);
  text_->setWordWrap(false);
  ok_ = new QPushButton(QStringLiteral("OK"), this);
  ok_->setDefault(true);
  connect(ok_, &QPushButton::clicked, this, &CWarnOccur::reject);

  auto *row = new QHBoxLayout;
  row->addWidget(icon);
  row->addSpacing(12);
  row->addWidget(text_, 1);
  auto *buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ok_);
  buttons->addStretch(1);
  auto *layout = new QVBoxLayout(this);
  layout->addLayout(row);
  layout->addSpacing(8);
  layout->addLayout(buttons);

  timer_ = new QTimer(this);
  connect(timer_, &QTimer::timeout, this, &CWarnOccur::OnTimer);
}

CWarnOccur::~CWarnOccur() = default;

void CWarnOccur::ShowWarningNotice() {
  if (standing_) {
    const bool news = !telling_;
    telling_ = true;
    text_->setText(LoadResString(StrId::kWarnOccurText));
    ok_->setEnabled(true);
    // Shown anew only where something other than the program took it down (a desktop's close
    // that got past it); showing starts the sound.
    if (!isVisible()) {
      show();
    } else if (news) {
      StartSound();
    }
    raise();
    return;
  }
  show();
  raise();
}

void CWarnOccur::Stand() {
  if (standing_ || !ShownWindowsTakeKeyboard()) return;
  standing_ = true;
  Quiet();
  show();
}

void CWarnOccur::Quiet() {
  telling_ = false;
  timer_->stop();
  text_->setText(LoadResString(StrId::kWarnOccurQuiet));
  ok_->setEnabled(false);
}

void CWarnOccur::StartSound() {
  const WarnSoundSettings settings = ReadWarnSoundSettings();
  PlayWarningSound(WarningSoundPlayer());
  // Runs also with the sound off, so that switching it on applies at the next tick.
  timer_->start(settings.playInterval * 1000);
}

int CWarnOccur::TimerId() const {
  return timer_->isActive() ? kRepeatTimer : 0;
}

int CWarnOccur::TimerIntervalMs() const {
  return timer_->interval();
}

void CWarnOccur::OnTimer() {
  PlayWarningSound(WarningSoundPlayer());
}

void CWarnOccur::reject() {
  if (standing_) {
    Quiet();
    return;
  }
  hide();
}

void CWarnOccur::showEvent(QShowEvent *event) {
  QDialog::showEvent(event);
  // A standing notice sounds while it tells of warnings, not when it comes up quiet.
  if (!standing_ || telling_) StartSound();
}

void CWarnOccur::hideEvent(QHideEvent *event) {
  timer_->stop();
  QDialog::hideEvent(event);
}

void CWarnOccur::closeEvent(QCloseEvent *event) {
  reject();
  event->ignore();
}

}  // namespace qz
