/*
 * The warning-sound settings dialog and the small modeless window that carries its messages. On
 * opening, the dialog reads the saved settings into member copies and into the controls; each
 * action first reads the controls back (ReadControls) and then works only on the copies. A test
 * play starts a repeating timer that plays the chosen sound at once and again on each tick, and it
 * locks the other controls until Stop is pressed or a play fails. The settings are written only on
 * OK, after the interval and the file have been checked. Refused files and failed plays are
 * reported through the message window.
 */
#include "monitor/ui/warnsoundsettings.h"

#include "common/msgbox.h"
#include "common/resstring.h"
#include "common/services.h"
#include "common/ui/choosers.h"
#include "monitor/ui/warnoccur_player.h"
#include "monitor/warnsound.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QVBoxLayout>

namespace qz {
namespace {

// A chosen path longer than this is dropped, so the path field is left empty; with sound and own
// file on, both Start and OK then refuse it as having no sound file.
constexpr int kMaxPathLength = 259;

// "wavファイル(*.wav)|*.wav||" as a Qt file filter.
QString QtFilter(const QString &filter) {
  // Splits on '|' and skips the empty parts, then keeps the first part: for example
  // "A(*.wav)|*.wav||" gives "A(*.wav)".
  const QStringList parts = filter.split(QLatin1Char('|'), Qt::SkipEmptyParts);
  return parts.isEmpty() ? QString() : parts.first();
}

}  // namespace

WarnSoundMessageWindow::WarnSoundMessageWindow(QWidget *parent) : QDialog(parent) {
  setWindowTitle(LoadResString(StrId::kProductTitle));
  setModal(false);
  edit_ = new QPlainTextEdit(this);
  edit_->setReadOnly(true);
  auto *ok = new QPushButton(QStringLiteral("OK"), this);
  // The text is cleared as well as hidden, so the next message that comes appears alone.
  connect(ok, &QPushButton::clicked, this, [this] {
    edit_->clear();
    hide();
  });
  auto *layout = new QVBoxLayout(this);
  layout->addWidget(edit_);
  layout->addWidget(ok, 0, Qt::AlignHCenter);
  resize(360, 180);
}

// Each message is appended, and the window is then shown and raised even when it had been hidden.
void WarnSoundMessageWindow::AddMessage(const QString &text) {
  edit_->appendPlainText(text);
  show();
  raise();
}

QString WarnSoundMessageWindow::Text() const {
  return edit_->toPlainText();
}

CWarnSoundSettings::CWarnSoundSettings(QWidget *parent) : QDialog(parent) {
  setWindowTitle(LoadResString(StrId::kSoundCaption));

  soundOn_ = new QCheckBox(LoadResString(StrId::kSoundOn), this);
  interval_ = new QLineEdit(this);
  // Only up to nine digits are allowed, so the text always fits a qlonglong; an empty field fails
  // to parse, and ReadControls marks it as invalid.
  interval_->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,9}")), this));
  interval_->setMaximumWidth(60);
  ownFile_ = new QCheckBox(LoadResString(StrId::kSoundOwnFile), this);
  browse_ = new QPushButton(LoadResString(StrId::kSoundBrowse), this);
  path_ = new QLineEdit(this);
  path_->setReadOnly(true);
  path_->setMinimumWidth(300);
  testStart_ = new QPushButton(LoadResString(StrId::kSoundTestStart), this);
  testStop_ = new QPushButton(LoadResString(StrId::kSoundTestStop), this);
  ok_ = new QPushButton(QStringLiteral("OK"), this);
  ok_->setDefault(true);
  cancel_ = new QPushButton(LoadResString(StrId::kSoundCancel), this);
  help_ = new QPushButton(LoadResString(StrId::kSoundHelp), this);

  auto *intervalRow = new QHBoxLayout;
  intervalRow->addSpacing(20);
  intervalRow->addWidget(interval_);
  intervalRow->addWidget(new QLabel(LoadResString(StrId::kSoundSeconds), this));
  intervalRow->addStretch(1);
  auto *fileRow = new QHBoxLayout;
  fileRow->addSpacing(20);
  fileRow->addWidget(ownFile_);
  fileRow->addStretch(1);
  fileRow->addWidget(browse_);
  auto *pathRow = new QHBoxLayout;
  pathRow->addSpacing(20);
  pathRow->addWidget(path_, 1);
  auto *testRow = new QHBoxLayout;
  testRow->addSpacing(20);
  testRow->addWidget(testStart_);
  testRow->addWidget(testStop_);
  testRow->addStretch(1);
  auto *buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  buttons->addWidget(help_);
  auto *layout = new QVBoxLayout(this);
  layout->addWidget(soundOn_);
  layout->addLayout(intervalRow);
  layout->addLayout(fileRow);
  layout->addLayout(pathRow);
  layout->addLayout(testRow);
  layout->addSpacing(8);
  layout->addLayout(buttons);

  connect(soundOn_, &QCheckBox::clicked, this, &CWarnSoundSettings::OnSoundOrFileClicked);
  connect(ownFile_, &QCheckBox::clicked, this, &CWarnSoundSettings::OnSoundOrFileClicked);
  connect(browse_, &QPushButton::clicked, this, &CWarnSoundSettings::OnBrowse);
  connect(testStart_, &QPushButton::clicked, this, &CWarnSoundSettings::OnTestStart);
  connect(testStop_, &QPushButton::clicked, this, &CWarnSoundSettings::OnTestStop);
  connect(ok_, &QPushButton::clicked, this, &CWarnSoundSettings::accept);
  connect(cancel_, &QPushButton::clicked, this, &CWarnSoundSettings::reject);
  connect(help_, &QPushButton::clicked, this, [this] { emit HelpRequested(kHelpContext); });

  testTimer_ = new QTimer(this);
  connect(testTimer_, &QTimer::timeout, this, &CWarnSoundSettings::OnTestTimer);

  // The saved values seed the member copies as well as the controls, because NameDistrustedFile
  // below reads pathValue_ before any ReadControls has run.
  const WarnSoundSettings s = ReadWarnSoundSettings();
  soundOnValue_ = s.soundOn;
  ownFileValue_ = s.specifyFile;
  pathValue_ = s.file;
  intervalValue_ = s.playInterval;
  soundOn_->setChecked(soundOnValue_ != 0);
  ownFile_->setChecked(ownFileValue_ != 0);
  path_->setText(pathValue_);
  interval_->setText(QString::number(intervalValue_));
  UpdateEnabled();
  // This must be made before the check below, which may add a message to it.
  messages_ = new WarnSoundMessageWindow(this);
  messages_->hide();
  // An own file named in the saved settings that SoundFileDistrust refuses is reported as soon as
  // the dialog opens.
  if (ownFileValue_ != 0) NameDistrustedFile(pathValue_);
}

CWarnSoundSettings::~CWarnSoundSettings() {
  testTimer_->stop();
}

int CWarnSoundSettings::TestTimerId() const {
  return testTimer_->isActive() ? kTestTimer : 0;
}

int CWarnSoundSettings::TestTimerIntervalMs() const {
  return testTimer_->interval();
}

// Maps the interval to test seconds: 0 gives 1, a negative value or one of 1000 and above gives
// 10, and any other value stays as it is; for example 5 gives a 5000 ms timer.
int CWarnSoundSettings::TestIntervalSeconds(int interval) {
  if (interval == 0) return 1;
  if (interval < 0 || interval >= 1000) return 10;
  return interval;
}

void CWarnSoundSettings::ReadControls() {
  soundOnValue_ = soundOn_->isChecked() ? 1 : 0;
  ownFileValue_ = ownFile_->isChecked() ? 1 : 0;
  pathValue_ = path_->text();
  bool ok = false;
  const qlonglong value = interval_->text().toLongLong(&ok);
  intervalValid_ = ok;
  // The parsed value is capped at 1000000, which keeps the cast to int in range: 123456789 becomes
  // 1000000, while an entry that does not parse becomes 0 with intervalValid_ false.
  intervalValue_ = ok ? static_cast<int>(std::min<qlonglong>(value, 1000000)) : 0;
}

void CWarnSoundSettings::UpdateEnabled() {
  const bool on = soundOn_->isChecked();
  const bool own = ownFile_->isChecked();
  testStart_->setEnabled(on);
  ownFile_->setEnabled(on);
  interval_->setEnabled(on);
  // Stop is always disabled here; only SetTestRunning(true) enables it.
  testStop_->setEnabled(false);
  browse_->setEnabled(on && own);
  path_->setEnabled(on && own);
}

void CWarnSoundSettings::OnSoundOrFileClicked() {
  ReadControls();
  UpdateEnabled();
}

void CWarnSoundSettings::OnBrowse() {
  const QString chosen =
      GetChooserService().ChooseOpenFile(this, LoadResString(StrId::kChooseFileName), path_->text(),
                                         QtFilter(LoadResString(StrId::kWavFilter)));
  if (chosen.isEmpty()) return;
  if (!IsWavFileName(chosen)) {
    ShowMessageBox(LoadResString(StrId::kNotWavFile), MsgButtons::kOk, MsgIcon::kInformation);
    return;
  }
  pathValue_ = chosen.size() > kMaxPathLength ? QString() : chosen;
  path_->setText(pathValue_);
  NameDistrustedFile(pathValue_);
}

// Returns true whenever SoundFileDistrust gives a reason, but it adds a message only when the path
// differs from the last one reported, so repeated test ticks on the same file add nothing.
bool CWarnSoundSettings::NameDistrustedFile(const QString &path) {
  const QString reason = SoundFileDistrust(path);
  if (reason.isEmpty()) return false;
  if (namedFile_ != path) {
    namedFile_ = path;
    messages_->AddMessage(SoundFileRefusalText(path, reason));
  }
  return true;
}

// While the test runs, everything but Stop is disabled. Stopping re-enables sound on, OK and
// Cancel, and then UpdateEnabled sets the rest from the checkboxes and disables Stop again.
void CWarnSoundSettings::SetTestRunning(bool running) {
  if (running) {
    testStart_->setEnabled(false);
    soundOn_->setEnabled(false);
    ownFile_->setEnabled(false);
    interval_->setEnabled(false);
    browse_->setEnabled(false);
    ok_->setEnabled(false);
    cancel_->setEnabled(false);
    testStop_->setEnabled(true);
  } else {
    soundOn_->setEnabled(true);
    ok_->setEnabled(true);
    cancel_->setEnabled(true);
    UpdateEnabled();
  }
}

void CWarnSoundSettings::OnTestStart() {
  // A second Start while the test is running is ignored. The first play happens at once, and
  // further plays come on each timer interval.
  if (testTimer_->isActive()) return;
  ReadControls();
  if (soundOnValue_ != 0 && ownFileValue_ != 0 && pathValue_.isEmpty()) {
    ShowMessageBox(StrId::kNoSoundFile);
    return;
  }
  SetTestRunning(true);
  testTimer_->start(TestIntervalSeconds(intervalValue_) * 1000);
  PlayTestSound();
}

void CWarnSoundSettings::OnTestStop() {
  if (!testTimer_->isActive()) return;
  testTimer_->stop();
  SetTestRunning(false);
}

void CWarnSoundSettings::OnTestTimer() {
  PlayTestSound();
}

int CWarnSoundSettings::PlayTestSound() {
  SoundPlayer &player = WarningSoundPlayer();
  // A sound that the player has to load first fails, at the latest, once its load has taken too
  // long; a failure that comes after the test play was stopped is not reported.
  const QPointer<CWarnSoundSettings> self(this);
  // The outcome may arrive after the dialog is gone; QPointer guards against that, and the timer
  // check drops failures that arrive after the test was stopped.
  const auto outcome = [self](bool played) {
    if (!played && self && self->testTimer_->isActive()) self->OnTestPlayFailed();
  };
  // A file the warning would not play is not played here either: the built-in sound is heard.
  const bool own = ownFileValue_ != 0 && !NameDistrustedFile(pathValue_);
  const bool ok =
      own ? player.PlayFileWatched(pathValue_, outcome) : player.PlayBuiltInWatched(outcome);
  // A play the player refuses at once is handled in the same way as a failure that comes later
  // through the outcome.
  if (!ok) OnTestPlayFailed();
  return ok ? 1 : -1;
}

void CWarnSoundSettings::OnTestPlayFailed() {
  // OnTestStop returns early when the timer has already stopped, so a second failure only adds its
  // message.
  messages_->AddMessage(LoadResString(StrId::kPlayFailed));
  // Nothing will be heard: the test play ends and the controls come back.
  OnTestStop();
}

void CWarnSoundSettings::accept() {
  // OK does nothing while a test is running, in addition to the button being disabled during the
  // test.
  if (testTimer_->isActive()) return;
  ReadControls();
  // The interval is checked before the file, so each OK shows at most one message; the range text
  // has its 65535 replaced by 999.
  if (!intervalValid_ || intervalValue_ < kMinPlayInterval || intervalValue_ > kMaxPlayInterval) {
    ShowMessageBox(
        LoadResString(StrId::kNumberRange).replace(QStringLiteral("65535"), QStringLiteral("999")));
    return;
  }
  if (soundOnValue_ != 0 && ownFileValue_ != 0 && pathValue_.isEmpty()) {
    ShowMessageBox(StrId::kNoSoundFile);
    return;
  }
  WarnSoundSettings s;
  s.soundOn = soundOnValue_;
  s.specifyFile = ownFileValue_;
  s.file = pathValue_;
  s.playInterval = intervalValue_;
  WriteWarnSoundSettings(s);
  QDialog::accept();
}

}  // namespace qz
