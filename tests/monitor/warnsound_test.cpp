// The warning sound with a recording player: the play by the profile, the warning notice and its
// repeat timer, the sound settings dialog and its checks; screenshots of both windows.

#include "monitor/warnsound.h"
#include "common/msgbox.h"
#include "common/profile.h"
#include "common/ui/choosers.h"
#include "monitor/ui/warnoccur.h"
#include "monitor/ui/warnoccur_player.h"
#include "monitor/ui/warnsoundsettings.h"
#include "tests/common/home_fixture.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QSettings>
#include <QThread>

#include <functional>
#include <utility>

#include <gtest/gtest.h>

namespace qz {
namespace {

// Saves the window under screenshots/ and checks that it was drawn.
void Screenshot(QWidget *window, const char *name) {
  window->adjustSize();
  const QImage image = window->grab().toImage();
  ASSERT_FALSE(image.isNull());
  QSet<QRgb> colours;
  for (int y = 0; y < image.height(); y += 2)
    for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
  EXPECT_GT(colours.size(), 8) << name << " looks blank";
  QDir().mkpath(QStringLiteral(QZ_BINARY_DIR "/screenshots"));
  EXPECT_TRUE(image.save(QStringLiteral(QZ_BINARY_DIR "/screenshots/") + QLatin1String(name) +
                         QStringLiteral(".png")));
}

class WarnSoundTest : public qz::testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    playerScope_ = std::make_unique<ScopedSoundPlayer>(&player_);
    boxScope_ = std::make_unique<ScopedMessageBoxService>(&boxes_);
    chooserScope_ = std::make_unique<ScopedChooserService>(&chooser_);
  }
  void TearDown() override {
    chooserScope_.reset();
    boxScope_.reset();
    playerScope_.reset();
    TempHome::TearDown();
  }

  void Store(int on, int own, QString file, int interval) {
    WriteProfileWarnSound({on, own, file, interval});
  }
  bool SectionStored() const {
    std::unique_ptr<QSettings> profile = OpenProfile();
    return profile->childGroups().contains(QStringLiteral("WarnSoundSettings"));
  }

  RecordingSoundPlayer player_;
  RecordingMessageBox boxes_;
  RecordingChooser chooser_;
  std::unique_ptr<ScopedSoundPlayer> playerScope_;
  std::unique_ptr<ScopedMessageBoxService> boxScope_;
  std::unique_ptr<ScopedChooserService> chooserScope_;
};

TEST_F(WarnSoundTest, PlayFollowsTheProfile) {
  struct Case {
    int on, own;
    const char *file;
    bool playerOk;
    int result;
    int plays;
    bool builtIn;
  };
  const Case cases[] = {
      {0, 1, "/x/a.wav", true, 0, 0, false},  // off: nothing
      {1, 0, "/x/a.wav", true, 1, 1, true},   // built-in sound
      {1, 1, "", true, 1, 1, true},           // own file without a path: built-in
      {1, 1, "/x/a.wav", true, 1, 1, false},  // own file
      {1, 1, "/x/a.wav", false, -1, 1, false},
  };
  for (const Case &c : cases) {
    player_.plays.clear();
    player_.result = c.playerOk;
    Store(c.on, c.own, QString::fromLatin1(c.file), 10);
    EXPECT_EQ(PlayWarningSound(player_), c.result);
    ASSERT_EQ(static_cast<int>(player_.plays.size()), c.plays);
    if (c.plays == 1) {
      EXPECT_EQ(player_.plays[0].builtIn, c.builtIn);
      if (!c.builtIn) {
        EXPECT_EQ(player_.plays[0].path, QStringLiteral("/x/a.wav"));
      }
    }
  }
}

TEST_F(WarnSoundTest, IntervalIsHeldToItsRangeWhenRead) {
  for (const auto &[stored, read] : {std::pair{0, 1}, {-7, 1}, {1000, 999}, {25, 25}}) {
    Store(1, 0, QString(), stored);
    EXPECT_EQ(ReadWarnSoundSettings().playInterval, read) << stored;
  }
}

TEST_F(WarnSoundTest, TheBuiltInSoundIsACompiledInWav) {
  QFile file(BuiltInWarningSoundPath());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray head = file.read(44);
  EXPECT_TRUE(head.startsWith("RIFF"));
  EXPECT_EQ(head.mid(8, 8), QByteArray("WAVEfmt "));
  EXPECT_GT(file.size(), 1000);
}

TEST_F(WarnSoundTest, NoticePlaysOnShowAndEveryTickUntilHidden) {
  Store(1, 0, QString(), 15);
  QPointer<CWarnOccur> notice = new CWarnOccur;
  EXPECT_FALSE(notice->isVisible());
  EXPECT_EQ(notice->TimerId(), 0);

  notice->ShowWarningNotice();
  EXPECT_TRUE(notice->isVisible());
  EXPECT_EQ(player_.plays.size(), 1u);
  EXPECT_EQ(notice->TimerId(), CWarnOccur::kRepeatTimer);
  EXPECT_EQ(notice->TimerIntervalMs(), 15000);
  notice->OnTimer();
  notice->OnTimer();
  EXPECT_EQ(player_.plays.size(), 3u);
  Screenshot(notice, "CWarnOccur");

  // OK hides and stops the repetition; showing again plays at once.
  notice->OkButton()->click();
  EXPECT_FALSE(notice->isVisible());
  EXPECT_EQ(notice->TimerId(), 0);
  notice->ShowWarningNotice();
  EXPECT_EQ(player_.plays.size(), 4u);

  // Sound off: nothing plays, the timer still runs, and switching it on applies at the next tick.
  notice->hide();
  Store(0, 0, QString(), 5);
  player_.plays.clear();
  notice->ShowWarningNotice();
  EXPECT_TRUE(player_.plays.empty());
  EXPECT_EQ(notice->TimerId(), CWarnOccur::kRepeatTimer);
  EXPECT_EQ(notice->TimerIntervalMs(), 5000);
  Store(1, 0, QString(), 5);
  notice->OnTimer();
  EXPECT_EQ(player_.plays.size(), 1u);

  // A stored interval of 0 repeats every second, not in a busy loop.
  notice->hide();
  Store(1, 0, QString(), 0);
  notice->ShowWarningNotice();
  EXPECT_EQ(notice->TimerIntervalMs(), 1000);

  // The close box hides like OK; the notice lives on until its owner deletes it.
  notice->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_FALSE(notice.isNull());
  EXPECT_FALSE(notice->isVisible());
  EXPECT_EQ(notice->TimerId(), 0);
  delete notice;
}

TEST_F(WarnSoundTest, SettingsDialogShowsTheProfileAndEnablesByTheChecks) {
  Store(1, 1, QStringLiteral("/snd/alarm.wav"), 30);
  CWarnSoundSettings dialog;
  EXPECT_TRUE(dialog.SoundOnCheck()->isChecked());
  EXPECT_TRUE(dialog.OwnFileCheck()->isChecked());
  EXPECT_EQ(dialog.PathEdit()->text(), QStringLiteral("/snd/alarm.wav"));
  EXPECT_EQ(dialog.IntervalEdit()->text(), QStringLiteral("30"));
  EXPECT_TRUE(dialog.BrowseButton()->isEnabled());
  EXPECT_TRUE(dialog.TestStartButton()->isEnabled());
  EXPECT_FALSE(dialog.TestStopButton()->isEnabled());
  Screenshot(&dialog, "CWarnSoundSettings");

  dialog.OwnFileCheck()->click();
  EXPECT_FALSE(dialog.BrowseButton()->isEnabled());
  EXPECT_FALSE(dialog.PathEdit()->isEnabled());
  dialog.SoundOnCheck()->click();
  EXPECT_FALSE(dialog.TestStartButton()->isEnabled());
  EXPECT_FALSE(dialog.OwnFileCheck()->isEnabled());
  EXPECT_FALSE(dialog.IntervalEdit()->isEnabled());
}

TEST_F(WarnSoundTest, SettingsDialogChecksItsInputOnOk) {
  struct Case {
    const char *name;
    bool own;
    const char *path;
    const char *interval;
    QString message;  // empty: accepted
  };
  const QString range = QStringLiteral("1～999までの数を入力してください。");
  const Case cases[] = {
      {"interval 0", false, "", "0", range},
      {"interval 1000", false, "", "1000", range},
      {"interval empty", false, "", "", range},
      {"own file without a path", true, "", "10", QStringLiteral("ファイル名を指定して下さい。")},
      {"valid", true, "/snd/a.wav", "999", QString()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    OpenProfile()->remove(QStringLiteral("WarnSoundSettings"));
    boxes_.shown.clear();
    CWarnSoundSettings dialog;
    dialog.SoundOnCheck()->setChecked(true);
    dialog.OwnFileCheck()->setChecked(c.own);
    dialog.PathEdit()->setText(QString::fromLatin1(c.path));
    dialog.IntervalEdit()->setText(QString::fromLatin1(c.interval));
    dialog.OkButton()->click();
    if (c.message.isEmpty()) {
      EXPECT_TRUE(boxes_.shown.empty());
      EXPECT_EQ(dialog.result(), QDialog::Accepted);
      const WarnSoundSettings s = ReadWarnSoundSettings();
      EXPECT_EQ(s.soundOn, 1);
      EXPECT_EQ(s.specifyFile, 1);
      EXPECT_EQ(s.file, QStringLiteral("/snd/a.wav"));
      EXPECT_EQ(s.playInterval, 999);
    } else {
      ASSERT_EQ(boxes_.shown.size(), 1u);
      EXPECT_EQ(boxes_.shown[0].text, c.message);
      EXPECT_NE(dialog.result(), QDialog::Accepted);
      EXPECT_FALSE(SectionStored());
    }
  }
}

TEST_F(WarnSoundTest, CancelWritesNothing) {
  CWarnSoundSettings dialog;
  dialog.SoundOnCheck()->setChecked(true);
  dialog.CancelButton()->click();
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  EXPECT_FALSE(SectionStored());
}

TEST_F(WarnSoundTest, BrowseTakesOnlyWavFiles) {
  Store(1, 1, QString(), 10);
  CWarnSoundSettings dialog;
  chooser_.paths = {QStringLiteral("/snd/tone.mp3"), QStringLiteral("/snd/Tone.WAV"),
                    QLatin1String("/") + QString(300, QLatin1Char('a')) + QStringLiteral(".wav")};
  dialog.BrowseButton()->click();
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].text, QStringLiteral("対応した拡張子のファイル名を指定して下さい。"));
  EXPECT_EQ(boxes_.shown[0].icon, MsgIcon::kInformation);
  EXPECT_TRUE(dialog.PathEdit()->text().isEmpty());
  dialog.BrowseButton()->click();
  EXPECT_EQ(dialog.PathEdit()->text(), QStringLiteral("/snd/Tone.WAV"));
  dialog.BrowseButton()->click();  // too long a path: emptied
  EXPECT_TRUE(dialog.PathEdit()->text().isEmpty());
  ASSERT_EQ(chooser_.requests.size(), 3u);
  EXPECT_EQ(chooser_.requests[0].title, QStringLiteral("ファイル名の指定"));
}

TEST_F(WarnSoundTest, TestPlayRepeatsUntilStoppedAndReportsFailures) {
  Store(1, 0, QString(), 10);
  CWarnSoundSettings dialog;
  dialog.IntervalEdit()->setText(QStringLiteral("0"));
  dialog.TestStartButton()->click();
  EXPECT_EQ(player_.plays.size(), 1u);
  EXPECT_TRUE(player_.plays[0].builtIn);
  EXPECT_EQ(dialog.TestTimerId(), CWarnSoundSettings::kTestTimer);
  EXPECT_EQ(dialog.TestTimerIntervalMs(), 1000);
  for (QWidget *w : std::initializer_list<QWidget *>{
           dialog.TestStartButton(), dialog.SoundOnCheck(), dialog.OwnFileCheck(),
           dialog.IntervalEdit(), dialog.OkButton(), dialog.CancelButton()})
    EXPECT_FALSE(w->isEnabled());
  EXPECT_TRUE(dialog.TestStopButton()->isEnabled());

  dialog.OnTestTimer();
  EXPECT_EQ(player_.plays.size(), 2u);
  EXPECT_FALSE(dialog.MessageWindow()->isVisible());
  dialog.TestStopButton()->click();
  EXPECT_EQ(dialog.TestTimerId(), 0);
  EXPECT_TRUE(dialog.TestStartButton()->isEnabled());
  EXPECT_TRUE(dialog.OkButton()->isEnabled());
  EXPECT_FALSE(dialog.TestStopButton()->isEnabled());

  // Own file on without a path: refused before anything plays.
  dialog.OwnFileCheck()->setChecked(true);
  dialog.TestStartButton()->click();
  EXPECT_EQ(player_.plays.size(), 2u);
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].text, QStringLiteral("ファイル名を指定して下さい。"));
}

TEST_F(WarnSoundTest, RealPlayerRefusesAFileItCannotRead) {
  QtSoundPlayer player;
  EXPECT_FALSE(player.PlayFile(Tmp() + QStringLiteral("/missing.wav")));
  EXPECT_FALSE(player.PlayFile(QString()));
}

// The dialog's controls as a test play leaves them: all back and the stop button off.
void ExpectIdle(const CWarnSoundSettings &dialog) {
  EXPECT_EQ(dialog.TestTimerId(), 0);
  for (QWidget *w : std::initializer_list<QWidget *>{
           dialog.TestStartButton(), dialog.SoundOnCheck(), dialog.OwnFileCheck(),
           dialog.IntervalEdit(), dialog.OkButton(), dialog.CancelButton()})
    EXPECT_TRUE(w->isEnabled()) << w->metaObject()->className();
  EXPECT_FALSE(dialog.TestStopButton()->isEnabled());
}

// Waits for the dialog's message window to say something (the real player decodes on a
// thread of its own); bounded only against a hang.
void WaitForMessage(const CWarnSoundSettings &dialog) {
  for (int i = 0; i < 3000 && dialog.MessageWindow()->Text().isEmpty(); ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(10);
  }
}

// A player whose plays start, and fail afterwards when the test says so.
class LaterFailingPlayer : public RecordingSoundPlayer {
 public:
  bool PlayFileWatched(const QString &path, std::function<void()> failed) override {
    failed_ = std::move(failed);
    return PlayFile(path);
  }
  bool PlayBuiltInWatched(std::function<void()> failed) override {
    failed_ = std::move(failed);
    return PlayBuiltIn();
  }
  void Fail() {
    if (failed_) std::exchange(failed_, nullptr)();
  }

 private:
  std::function<void()> failed_;
};

TEST_F(WarnSoundTest, ATestPlayThatFailsSaysSoAndEndsTheTestPlay) {
  for (const bool own : {false, true}) {
    SCOPED_TRACE(own ? "own file" : "built-in sound");
    Store(1, own ? 1 : 0, QStringLiteral("/snd/a.wav"), 10);
    {
      // The player refuses at once: at the start, and at a later tick.
      player_.result = false;
      player_.plays.clear();
      CWarnSoundSettings dialog;
      dialog.TestStartButton()->click();
      ASSERT_EQ(player_.plays.size(), 1u);
      EXPECT_EQ(player_.plays[0].builtIn, !own);
      EXPECT_EQ(dialog.MessageWindow()->Text(), QStringLiteral("再生に失敗しました。"));
      EXPECT_TRUE(dialog.MessageWindow()->isVisible());
      ExpectIdle(dialog);

      player_.result = true;
      dialog.TestStartButton()->click();
      EXPECT_TRUE(dialog.TestStopButton()->isEnabled());
      player_.result = false;
      dialog.OnTestTimer();
      EXPECT_EQ(player_.plays.size(), 3u);
      EXPECT_EQ(dialog.MessageWindow()->Text(),
                QStringLiteral("再生に失敗しました。\n再生に失敗しました。"));
      ExpectIdle(dialog);
    }
    {
      // The play starts and fails while the player loads it.
      LaterFailingPlayer later;
      ScopedSoundPlayer scope(&later);
      CWarnSoundSettings dialog;
      dialog.TestStartButton()->click();
      EXPECT_TRUE(dialog.TestStopButton()->isEnabled());
      EXPECT_TRUE(dialog.MessageWindow()->Text().isEmpty());
      later.Fail();
      EXPECT_EQ(dialog.MessageWindow()->Text(), QStringLiteral("再生に失敗しました。"));
      ExpectIdle(dialog);
    }
  }
}

// The user's own file exists and can be read, but it is no sound: through the program's own
// player (none installed), the test play says so and gives the controls back.
TEST_F(WarnSoundTest, TestPlayOfAFileThatIsNoSoundThroughTheRealPlayer) {
  const QString path = Tmp() + QStringLiteral("/not-a-sound.wav");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("RIFF? no, only a few words of text in a file named like a sound");
  file.close();
  Store(1, 1, path, 10);
  playerScope_.reset();
  ASSERT_EQ(GetSoundPlayer(), nullptr);
  CWarnSoundSettings dialog;
  dialog.TestStartButton()->click();
  WaitForMessage(dialog);
  EXPECT_EQ(dialog.MessageWindow()->Text(), QStringLiteral("再生に失敗しました。"));
  EXPECT_TRUE(dialog.MessageWindow()->isVisible());
  ExpectIdle(dialog);
}

// The real player on this machine: a file that is no sound fails whether or not there is a
// sound output; the built-in sound fails exactly when there is none.
TEST_F(WarnSoundTest, RealPlayerReportsWhatCannotBeHeard) {
  const QString path = Tmp() + QStringLiteral("/text.wav");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("plain text, no RIFF header at all");
  file.close();
  QtSoundPlayer player;
  const auto outcome = [](const std::function<bool(std::function<void()>)> &play) {
    bool failedLater = false;
    const bool started = play([&failedLater] { failedLater = true; });
    for (int i = 0; i < 300 && started && !failedLater; ++i) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      QThread::msleep(10);
    }
    return started && !failedLater;
  };
  EXPECT_FALSE(outcome([&](auto cb) { return player.PlayFileWatched(path, std::move(cb)); }));
  // Asked again, the file that failed fails at once.
  EXPECT_FALSE(player.PlayFile(path));
  EXPECT_EQ(outcome([&](auto cb) { return player.PlayBuiltInWatched(std::move(cb)); }),
            HasSoundOutput());
  EXPECT_EQ(player.PlayBuiltIn(), HasSoundOutput());
}

TEST(WarnSoundIntervalTest, TestIntervalRule) {
  for (const auto &[in, out] : {std::pair{0, 1}, {1, 1}, {999, 999}, {1000, 10}, {-1, 10}})
    EXPECT_EQ(CWarnSoundSettings::TestIntervalSeconds(in), out) << in;
}

}  // namespace
}  // namespace qz
