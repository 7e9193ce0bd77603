#pragma once
// The warning sound settings dialog: sound on or off, built-in sound or an own WAV file, the
// repeat interval, and a test play.

#include <QDialog>
#include <QString>

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace qz {

// The dialog's own window for playback failures: hidden until a message arrives; OK hides it
// and empties it.
class WarnSoundMessageWindow : public QDialog {
  Q_OBJECT

 public:
  explicit WarnSoundMessageWindow(QWidget *parent = nullptr);
  void AddMessage(const QString &text);
  QString Text() const;

 private:
  QPlainTextEdit *edit_ = nullptr;
};

class CWarnSoundSettings : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kTestTimer = 3;
  static constexpr int kHelpContext = 3962890;

  explicit CWarnSoundSettings(QWidget *parent = nullptr);
  ~CWarnSoundSettings() override;

  // Control access for the menu handler's tests.
  QCheckBox *SoundOnCheck() const { return soundOn_; }
  QLineEdit *IntervalEdit() const { return interval_; }
  QCheckBox *OwnFileCheck() const { return ownFile_; }
  QPushButton *BrowseButton() const { return browse_; }
  QLineEdit *PathEdit() const { return path_; }
  QPushButton *TestStartButton() const { return testStart_; }
  QPushButton *TestStopButton() const { return testStop_; }
  QPushButton *OkButton() const { return ok_; }
  QPushButton *CancelButton() const { return cancel_; }
  QPushButton *HelpButton() const { return help_; }
  WarnSoundMessageWindow *MessageWindow() const { return messages_; }
  // 0 when no test play runs, else kTestTimer.
  int TestTimerId() const;
  int TestTimerIntervalMs() const;

  // The interval in seconds that a test play repeats at: 0 becomes 1; negative values and
  // values of 1000 or more become 10.
  static int TestIntervalSeconds(int interval);

 signals:
  // The help button: the application opens its help file at the topic.
  void HelpRequested(int contextId);

 public slots:
  void OnSoundOrFileClicked();
  void OnBrowse();
  void OnTestStart();
  void OnTestStop();
  // One tick of the test timer.
  void OnTestTimer();
  void accept() override;

 private:
  void ReadControls();
  void UpdateEnabled();
  void SetTestRunning(bool running);
  // Plays once; a failure goes to the message window and ends the test play.
  int PlayTestSound();
  void OnTestPlayFailed();
  // Names a chosen file that the warning would not play (SoundFileDistrust) in the dialog's
  // message window, once for the file; true when it is such a file.
  bool NameDistrustedFile(const QString &path);

  int soundOnValue_ = 0;
  int ownFileValue_ = 0;
  QString pathValue_;
  int intervalValue_ = 10;
  bool intervalValid_ = true;

  QCheckBox *soundOn_ = nullptr;
  QLineEdit *interval_ = nullptr;
  QCheckBox *ownFile_ = nullptr;
  QPushButton *browse_ = nullptr;
  QLineEdit *path_ = nullptr;
  QPushButton *testStart_ = nullptr;
  QPushButton *testStop_ = nullptr;
  QPushButton *ok_ = nullptr;
  QPushButton *cancel_ = nullptr;
  QPushButton *help_ = nullptr;
  QTimer *testTimer_ = nullptr;
  WarnSoundMessageWindow *messages_ = nullptr;
  QString namedFile_;
};

}  // namespace qz
