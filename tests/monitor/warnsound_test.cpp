// The warning sound with a recording player: the play by the profile, the warning notice and its
// repeat timer, the sound settings dialog and its checks; screenshots of both windows.

#include "monitor/warnsound.h"
#include "common/clock.h"
#include "common/msgbox.h"
#include "common/notice.h"
#include "common/profile.h"
#include "common/resstring.h"
#include "common/ui/choosers.h"
#include "monitor/ui/warnoccur.h"
#include "monitor/ui/warnoccur_player.h"
#include "monitor/ui/warnsoundsettings.h"
#include "res/strid.h"
#include "tests/common/file_helpers.h"
#include "tests/common/home_fixture.h"
#include "tests/common/log_lines.h"
#include "tests/common/silent_sound_server.h"
#include "tests/common/test_users.h"
#include "tests/common/wait_until.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// A chosen sound file that another ordinary user owns or that the group or others may write into
// could be made silent by them: the warning plays the built-in sound in its place and the message
// window names the file once in the run; the sound settings name it when it is chosen and their
// test play is heard too. The user's own file closed to others, and root's, are played.
TEST_F(WarnSoundTest, AChosenFileOthersCouldSilenceIsNamedOnceAndTheBuiltInSoundPlays) {
  const std::optional<test::TestUser> other = test::FindTestUser("qz800test2");
  struct Case {
    const char *what;
    mode_t mode;
    bool theirs;
    StrId reason;  // for a file that is not played
    bool played;
  };
  const Case cases[] = {
      {"the user's own, 0644", 0644, false, StrId::kPathOtherOwner, true},
      {"0664", 0664, false, StrId::kPathOpenToOthers, false},
      {"0646", 0646, false, StrId::kPathOpenToOthers, false},
      {"another user's, 0644", 0644, true, StrId::kPathOtherOwner, false},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.theirs && !other) {
      std::printf("skipped \"%s\": needs root and the user qz800test2 (scripts/setup)\n", c.what);
      continue;
    }
    const QString file = Tmp() + QStringLiteral("/tone%1.wav").arg(++n);
    test::Write(file, "RIFF");
    test::SetMode(file, c.mode);
    if (c.theirs) test::GiveTo(file, *other);
    const QString named = SoundFileRefusalText(file, LoadResString(c.reason));
    RecordingNoticeSink sink;
    ScopedNoticeSink scope(&sink);
    Store(1, 1, file, 10);
    for (int warning = 0; warning < 2; ++warning) {
      player_.plays.clear();
      EXPECT_EQ(PlayWarningSound(player_), 1);
      ASSERT_EQ(player_.plays.size(), 1u);
      EXPECT_EQ(player_.plays[0].builtIn, !c.played);
    }
    EXPECT_EQ(sink.texts, c.played ? std::vector<QString>{} : std::vector<QString>{named});

    // The sound settings name it when it is chosen, once, and play the built-in sound.
    Store(1, 0, QString(), 10);
    CWarnSoundSettings dialog;
    chooser_.paths = {file};
    dialog.OwnFileCheck()->setChecked(true);
    dialog.OnSoundOrFileClicked();
    dialog.BrowseButton()->click();
    EXPECT_EQ(dialog.PathEdit()->text(), file);
    EXPECT_EQ(dialog.MessageWindow()->Text(), c.played ? QString() : named);
    player_.plays.clear();
    dialog.TestStartButton()->click();
    dialog.TestStopButton()->click();
    ASSERT_EQ(player_.plays.size(), 1u);
    EXPECT_EQ(player_.plays[0].builtIn, !c.played);
    EXPECT_EQ(dialog.MessageWindow()->Text(), c.played ? QString() : named);
    if (!c.played) Screenshot(dialog.MessageWindow(), "warnsound_file_refused");
    // Opened with such a file chosen, they name it at once.
    Store(1, 1, file, 10);
    CWarnSoundSettings reopened;
    EXPECT_EQ(reopened.MessageWindow()->Text(), c.played ? QString() : named);
  }
}

// Root's system sounds are played; another ordinary user's file is not. Judged as an ordinary
// user judges them.
TEST(SoundFileTrust, RootsSoundsArePlayedAnotherOrdinaryUsersAreNot) {
  QZ_REQUIRE_TEST_USERS(first, second);
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  test::SetMode(dir.path(), 0755);
  const QString theirs = dir.filePath(QStringLiteral("theirs.wav"));
  test::Write(theirs, "RIFF");
  test::SetMode(theirs, 0644);
  test::GiveTo(theirs, second);
  // A file of root's found on every system: the shell.
  const QString roots = QStringLiteral("/bin/sh");
  ASSERT_EQ(::seteuid(first.uid), 0);
  const QString rootsDistrust = SoundFileDistrust(roots);
  const QString theirsDistrust = SoundFileDistrust(theirs);
  ASSERT_EQ(::seteuid(0), 0);
  EXPECT_EQ(rootsDistrust, QString());
  EXPECT_EQ(theirsDistrust, LoadResString(StrId::kPathOtherOwner));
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

// The dialog's controls as a test play leaves them: all back and the stop button off.
void ExpectIdle(const CWarnSoundSettings &dialog) {
  EXPECT_EQ(dialog.TestTimerId(), 0);
  for (QWidget *w : std::initializer_list<QWidget *>{
           dialog.TestStartButton(), dialog.SoundOnCheck(), dialog.OwnFileCheck(),
           dialog.IntervalEdit(), dialog.OkButton(), dialog.CancelButton()})
    EXPECT_TRUE(w->isEnabled()) << w->metaObject()->className();
  EXPECT_FALSE(dialog.TestStopButton()->isEnabled());
}

// A player whose plays start, and end afterwards as the test says.
class LaterEndingPlayer : public RecordingSoundPlayer {
 public:
  bool PlayFileWatched(const QString &path, SoundOutcome outcome) override {
    outcome_ = std::move(outcome);
    return PlayFile(path);
  }
  bool PlayBuiltInWatched(SoundOutcome outcome) override {
    outcome_ = std::move(outcome);
    return PlayBuiltIn();
  }
  void End(bool played) {
    if (outcome_) std::exchange(outcome_, nullptr)(played);
  }

 private:
  SoundOutcome outcome_;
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
      // The play starts and fails while the player loads it; a play that is heard changes
      // nothing, and a failure that comes after the user stopped the test play is not shown.
      LaterEndingPlayer later;
      ScopedSoundPlayer scope(&later);
      CWarnSoundSettings dialog;
      dialog.TestStartButton()->click();
      later.End(true);
      EXPECT_TRUE(dialog.TestStopButton()->isEnabled());
      dialog.OnTestTimer();
      EXPECT_TRUE(dialog.MessageWindow()->Text().isEmpty());
      later.End(false);
      EXPECT_EQ(dialog.MessageWindow()->Text(), QStringLiteral("再生に失敗しました。"));
      ExpectIdle(dialog);

      dialog.TestStartButton()->click();
      dialog.TestStopButton()->click();
      later.End(false);
      EXPECT_EQ(dialog.MessageWindow()->Text(), QStringLiteral("再生に失敗しました。"));
      ExpectIdle(dialog);
    }
  }
}

// WAV files as the tests write them: a RIFF/WAVE header, then the chunks given.
QByteArray Chunk(const char *id, const QByteArray &body) {
  QByteArray chunk(id, 4);
  const quint32 size = static_cast<quint32>(body.size());
  for (int i = 0; i < 4; ++i) chunk.append(static_cast<char>((size >> (8 * i)) & 0xFF));
  chunk += body;
  if (body.size() % 2 != 0) chunk.append('\0');
  return chunk;
}

QByteArray Le(quint32 value, int width) {
  QByteArray bytes;
  for (int i = 0; i < width; ++i) bytes.append(static_cast<char>((value >> (8 * i)) & 0xFF));
  return bytes;
}

QByteArray Format(int format, int channels, int rate, int bits) {
  const int align = channels * bits / 8;
  return Chunk("fmt ", Le(format, 2) + Le(channels, 2) + Le(rate, 4) + Le(rate * align, 4) +
                           Le(align, 2) + Le(bits, 2));
}

QByteArray Wav(const QByteArray &chunks) {
  return "RIFF" + Le(static_cast<quint32>(4 + chunks.size()), 4) + "WAVE" + chunks;
}

// One second of a quiet tone, 16-bit mono at 8000 Hz.
QByteArray Tone() {
  QByteArray samples;
  for (int i = 0; i < 8000; ++i) samples += Le(static_cast<quint16>((i % 40 < 20) ? 800 : -800), 2);
  return Chunk("data", samples);
}

QString WriteFile(const QString &path, const QByteArray &bytes) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
  return path;
}

TEST_F(WarnSoundTest, OnlyWavFilesThePlayerTakesPassTheCheck) {
  const QByteArray pcm16 = Format(1, 1, 8000, 16);
  const QByteArray good = Wav(pcm16 + Tone());
  struct Case {
    const char *name;
    QByteArray bytes;
    WavProblem problem;
  };
  const Case cases[] = {
      {"16-bit mono", good, WavProblem::kNone},
      {"8-bit stereo", Wav(Format(1, 2, 22050, 8) + Chunk("data", QByteArray(100, '\x80'))),
       WavProblem::kNone},
      {"24-bit", Wav(Format(1, 2, 48000, 24) + Chunk("data", QByteArray(60, '\0'))),
       WavProblem::kNone},
      {"32-bit", Wav(Format(1, 1, 44100, 32) + Chunk("data", QByteArray(64, '\0'))),
       WavProblem::kNone},
      {"other chunks of odd length before the data",
       Wav(Chunk("LIST", "abc") + pcm16 + Chunk("fact", "x") + Tone()), WavProblem::kNone},
      {"a text file named .wav", "plain text, not a sound at all\n", WavProblem::kNotWav},
      {"an empty file", QByteArray(), WavProblem::kNotWav},
      {"a RIFF header alone", "RIFF", WavProblem::kNotWav},
      {"another RIFF form", "RIFF" + Le(4, 4) + "AVI ", WavProblem::kNotWav},
      {"cut short in the data", good.left(good.size() - 1000), WavProblem::kCutShort},
      {"cut short in the header", good.left(30), WavProblem::kCutShort},
      {"a data chunk longer than the file", Wav(pcm16 + Tone().chopped(100)),
       WavProblem::kCutShort},
      {"a RIFF header longer than the file", Wav(pcm16 + Tone()).replace(4, 4, Le(90000, 4)),
       WavProblem::kCutShort},
      {"a chunk larger than the file", Wav(pcm16 + Chunk("LIST", "ab").left(8)) + "x",
       WavProblem::kCutShort},
      {"no data chunk", Wav(pcm16 + Chunk("LIST", "abcd")), WavProblem::kNoData},
      {"data before the format", Wav(Tone() + pcm16), WavProblem::kNoData},
      {"no sound in the data", Wav(pcm16 + Chunk("data", QByteArray())), WavProblem::kNoData},
      {"no format", Wav(Tone()), WavProblem::kNotWav},
      {"IEEE float", Wav(Format(3, 1, 8000, 32) + Tone()), WavProblem::kFormat},
      {"extensible", Wav(Format(0xFFFE, 2, 44100, 16) + Tone()), WavProblem::kFormat},
      {"ADPCM", Wav(Format(2, 1, 8000, 4) + Tone()), WavProblem::kFormat},
      {"12-bit", Wav(Format(1, 1, 8000, 12) + Tone()), WavProblem::kFormat},
      {"no channels", Wav(Format(1, 0, 8000, 16) + Tone()), WavProblem::kFormat},
      {"rate 0", Wav(Format(1, 1, 0, 16) + Tone()), WavProblem::kFormat},
      {"a short format chunk", Wav(Chunk("fmt ", Le(1, 2) + Le(1, 2)) + Tone()),
       WavProblem::kFormat},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CheckWavFile(WriteFile(Tmp() + QStringLiteral("/case.wav"), c.bytes)), c.problem);
  }
  EXPECT_EQ(CheckWavFile(BuiltInWarningSoundPath()), WavProblem::kNone);
  EXPECT_EQ(CheckWavFile(Tmp() + QStringLiteral("/missing.wav")), WavProblem::kUnreadable);
  EXPECT_EQ(CheckWavFile(Tmp()), WavProblem::kUnreadable);
  EXPECT_EQ(CheckWavFile(QString()), WavProblem::kUnreadable);
  // A file larger than any warning sound needs (sparse: nothing is written).
  QFile large(WriteFile(Tmp() + QStringLiteral("/large.wav"), good));
  ASSERT_TRUE(large.resize(kMaxWavFileBytes + 1));
  EXPECT_EQ(CheckWavFile(large.fileName()), WavProblem::kTooLarge);
}

// How long a test lets the program answer before it counts as hung: far beyond the player's own
// limit, never waited in full unless something hangs.
constexpr int kHangMs = 4 * static_cast<int>(kSoundLoadLimitMs);
constexpr std::chrono::milliseconds kHang{kHangMs};

// The event loop runs: a timer posted now fires.
::testing::AssertionResult StillAnswers() {
  bool fired = false;
  QTimer::singleShot(0, [&fired] { fired = true; });
  return test::WaitUntil([&fired] { return fired; }, kHang, test::kTestClockStands);
}

// The sequence that left the program hung for good: a test play of a file that is no sound,
// stopped, then a valid WAV file played twice. Through the program's own player (none
// installed) on this machine: each play that fails says so within the bounded wait and gives the
// controls back, and the program goes on answering.
TEST_F(WarnSoundTest, TestPlaysOfFilesThatAreNoSoundThroughTheRealPlayer) {
  const QString valid =
      WriteFile(Tmp() + QStringLiteral("/valid.wav"), Wav(Format(1, 1, 8000, 16) + Tone()));
  QByteArray cut;
  QFile builtIn(BuiltInWarningSoundPath());
  ASSERT_TRUE(builtIn.open(QIODevice::ReadOnly));
  cut = builtIn.readAll().left(3000);
  struct Case {
    const char *name;
    QByteArray bytes;
  };
  const Case cases[] = {
      {"a text file named .wav", "plain text, not a sound at all\n"},
      {"an empty file", QByteArray()},
      {"a WAV file cut short", cut},
  };
  playerScope_.reset();
  ASSERT_EQ(GetSoundPlayer(), nullptr);
  const bool output = HasSoundOutput();
  const QString failed = QStringLiteral("再生に失敗しました。");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QString bad = WriteFile(Tmp() + QStringLiteral("/bad.wav"), c.bytes);
    Store(1, 1, bad, 1);
    CWarnSoundSettings dialog;
    dialog.TestStartButton()->click();
    EXPECT_TRUE(test::WaitUntil([&] { return !dialog.MessageWindow()->Text().isEmpty(); }, kHang));
    EXPECT_EQ(dialog.MessageWindow()->Text(), failed);
    ExpectIdle(dialog);
    dialog.TestStopButton()->click();

    // A valid file, twice in a row: heard where there is a sound output, else failed as soon as
    // the player's thread has found none.
    dialog.PathEdit()->setText(valid);
    for (int run = 1; run <= 2; ++run) {
      SCOPED_TRACE(run);
      const qsizetype lines = dialog.MessageWindow()->Text().count(failed);
      dialog.TestStartButton()->click();
      if (output) {
        EXPECT_TRUE(dialog.TestStopButton()->isEnabled());
        dialog.TestStopButton()->click();
      } else {
        EXPECT_TRUE(test::WaitUntil(
            [&] { return dialog.MessageWindow()->Text().count(failed) > lines; }, kHang));
      }
      ExpectIdle(dialog);
      EXPECT_TRUE(StillAnswers());
    }
    EXPECT_EQ(dialog.MessageWindow()->Text(),
              output ? failed : failed + QLatin1Char('\n') + failed + QLatin1Char('\n') + failed);
  }
}

// The real player on this machine: a file that is no sound fails at once whether or not there is
// a sound output, and so does any sound where there is none; else the built-in sound plays.
// The sound lines of the log while it is captured.
QStringList g_soundLines;

TEST_F(WarnSoundTest, RealPlayerReportsWhatCannotBeHeard) {
  const QString text = WriteFile(Tmp() + QStringLiteral("/text.wav"), "plain text, no RIFF header");
  QtSoundPlayer player;
  EXPECT_FALSE(player.PlayFile(Tmp() + QStringLiteral("/missing.wav")));
  EXPECT_FALSE(player.PlayFile(QString()));
  // Refused for what it is, before the back end or the sound output are asked; said once in the
  // log, where no window shows it.
  g_soundLines.clear();
  const QtMessageHandler previous =
      qInstallMessageHandler([](QtMsgType, const QMessageLogContext &context, const QString &line) {
        if (QByteArray(context.category) == "qz.monitor.sound") g_soundLines << line;
      });
  EXPECT_FALSE(player.PlayFileWatched(text, [](bool) { ADD_FAILURE() << "no outcome expected"; }));
  EXPECT_FALSE(player.PlayFile(text));
  qInstallMessageHandler(previous);
  ASSERT_EQ(g_soundLines.size(), 1);
  EXPECT_TRUE(g_soundLines[0].contains(text) &&
              g_soundLines[0].endsWith(QStringLiteral("not a WAV file")))
      << g_soundLines[0].toStdString();
  // A WAV file starts; whether it is heard is told later, by the player's own thread.
  std::optional<bool> heard;
  ASSERT_TRUE(player.PlayBuiltInWatched([&heard](bool played) { heard = played; }));
  ASSERT_TRUE(test::WaitUntil([&heard] { return heard.has_value(); }, kHang));
  EXPECT_EQ(*heard, HasSoundOutput());
}

constexpr char kNeverLoadsVariable[] = "QZ_SOUND_NEVER_LOADS_CHILD";

// A sound that the back end never finishes loading (here a file that was empty when it was read,
// handed over unchecked, as a file rewritten after the check would be): another sound played
// meanwhile loads and plays; the play fails once its limit has passed on the steady clock
// (setting the wall clock changes nothing); and the back end is never asked to let go of a sound
// while one loads, which would wait for ever. Valid sounds played after it still load, twice.
// In a second run of this program: the back end keeps that sound loading until the process
// ends (what it holds for it is never freed), and no other test should share that.
TEST_F(WarnSoundTest, ASoundThatNeverLoadsFailsAfterItsLimitAndHoldsNothingUp) {
  if (!qEnvironmentVariableIsSet(kNeverLoadsVariable)) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(kNeverLoadsVariable), QStringLiteral("1"));
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               asan + (asan.isEmpty() ? "" : ":") + QStringLiteral("detect_leaks=0"));
    env.remove(QStringLiteral("GTEST_TOTAL_SHARDS"));
    env.remove(QStringLiteral("GTEST_SHARD_INDEX"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=WarnSoundTest.ASoundThatNeverLoads*")});
    ASSERT_TRUE(child.waitForFinished(4 * kHangMs));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
    return;
  }
  TestClock clock(1'700'000'000);
  ScopedClock clockScope(&clock);
  const QUrl empty = QUrl::fromLocalFile(WriteFile(Tmp() + QStringLiteral("/empty.wav"), {}));
  const QUrl valid = QUrl::fromLocalFile(
      WriteFile(Tmp() + QStringLiteral("/valid.wav"), Wav(Format(1, 1, 8000, 16) + Tone())));
  SoundEffectPlayer player;
  std::optional<bool> outcome;
  const auto record = [&outcome](bool played) { outcome = played; };
  const auto ended = [&outcome] { return outcome.has_value(); };

  // Another sound while the first still loads.
  player.Play(empty, record);
  EXPECT_FALSE(outcome.has_value());  // never from within the call
  player.Play(valid, record);
  ASSERT_TRUE(test::WaitUntil(ended, kHang, test::kTestClockStands));
  EXPECT_TRUE(*outcome);
  EXPECT_TRUE(SoundEffectPlayer::AnyLoading());

  outcome.reset();
  player.Play(empty, record);
  // Before the limit the play waits, however the wall clock is set; the program answers.
  clock.AdvanceMs(kSoundLoadLimitMs - 1);
  clock.StepSeconds(3600);
  EXPECT_TRUE(StillAnswers());
  EXPECT_FALSE(
      test::WaitUntil(ended, std::chrono::milliseconds(350),
                      test::kTestClockStands));  // a few of the player's looks at the clock
  clock.AdvanceMs(1);
  ASSERT_TRUE(test::WaitUntil(ended, kHang, test::kTestClockStands));
  EXPECT_FALSE(*outcome);

  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    outcome.reset();
    player.Play(valid, record);
    ASSERT_TRUE(test::WaitUntil(ended, kHang, test::kTestClockStands));
    EXPECT_TRUE(*outcome);
    EXPECT_TRUE(StillAnswers());
  }
  // What the never-ending load holds stays aside, undeleted.
  EXPECT_GE(SoundEffectPlayer::PutAsideCount(), 1);

  // That sound again fails at the next look, and no effect waits for it any more.
  const int effects = SoundEffectPlayer::EffectCount();
  outcome.reset();
  player.Play(empty, record);
  ASSERT_TRUE(test::WaitUntil(ended, kHang, test::kTestClockStands));
  EXPECT_FALSE(*outcome);
  EXPECT_EQ(SoundEffectPlayer::EffectCount(), effects);
}

constexpr char kServerHangsVariable[] = "QZ_SOUND_SERVER_HANGS_CHILD";

// The program's own player while the sound server never answers: a play returns at once, and
// whatever the server does the play fails 5 s after it was asked for on the steady clock (the
// question of which output to use included); the message window names the server once; a play
// asked for while the server still has not answered fails at once, without a second word. In a
// second run of this program, whose sound back end meets that server first.
TEST_F(WarnSoundTest, ASoundServerThatNeverAnswersHoldsUpNothing) {
  if (!qEnvironmentVariableIsSet(kServerHangsVariable)) {
    const QString socket = Tmp() + QStringLiteral("/pulse-native");
    test::SilentSoundServer server(socket);
    ASSERT_TRUE(server.Ok());
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(kServerHangsVariable), QStringLiteral("1"));
    env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + socket);
    env.remove(QStringLiteral("GTEST_TOTAL_SHARDS"));
    env.remove(QStringLiteral("GTEST_SHARD_INDEX"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=WarnSoundTest.ASoundServerThatNeverAnswers*")});
    ASSERT_TRUE(child.waitForStarted());
    // The child says it is done by ending; the server lets go of it when asked by the file.
    const QString done = Tmp() + QStringLiteral("/child-done");
    ASSERT_TRUE(test::WaitUntil(
        [&] { return QFile::exists(done) || child.state() == QProcess::NotRunning; }, 4 * kHang,
        test::kTestClockStands));
    EXPECT_GE(server.Connections(), 1);
    server.Release();
    ASSERT_TRUE(child.waitForFinished(4 * kHangMs));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
    return;
  }
  TestClock clock(1'700'000'000);
  ScopedClock clockScope(&clock);
  RecordingNoticeSink notices;
  ScopedNoticeSink noticeScope(&notices);
  playerScope_.reset();
  ASSERT_EQ(GetSoundPlayer(), nullptr);
  test::LogLines lines;
  QtSoundPlayer player;
  std::optional<bool> outcome;
  ASSERT_TRUE(player.PlayBuiltInWatched([&outcome](bool played) { outcome = played; }));
  const auto ended = [&outcome] { return outcome.has_value(); };
  // The server has the question; nothing is told before the limit, however long it waits.
  EXPECT_FALSE(test::WaitUntil(ended, std::chrono::milliseconds(1500), test::kTestClockStands));
  clock.AdvanceMs(kSoundLoadLimitMs - 1);
  clock.StepSeconds(3600);
  EXPECT_FALSE(test::WaitUntil(ended, std::chrono::milliseconds(350), test::kTestClockStands));
  clock.AdvanceMs(1);
  ASSERT_TRUE(test::WaitUntil(ended, kHang, test::kTestClockStands));
  EXPECT_FALSE(*outcome);
  const QString named =
      FillResText(StrId::kSoundServerNoAnswer, {QString::number(kSoundLoadLimitMs / 1000)});
  EXPECT_EQ(notices.texts, std::vector<QString>{named});

  // The server still has not answered: the next plays fail at once, and nothing is said again.
  for (int run = 0; run < 2; ++run) {
    outcome.reset();
    EXPECT_FALSE(player.PlayBuiltInWatched([&outcome](bool played) { outcome = played; }));
    EXPECT_FALSE(player.PlayBuiltIn());
  }
  EXPECT_FALSE(test::WaitUntil(ended, std::chrono::milliseconds(200), test::kTestClockStands));
  EXPECT_EQ(notices.texts, std::vector<QString>{named});
  EXPECT_EQ(lines.Find("qz.monitor.sound", "has not answered").size(), 1u);
  // The parent lets go of the connection now: the player's thread answers at last (there is no
  // output) and plays are taken again.
  QFile flag(qEnvironmentVariable("PULSE_SERVER").mid(5).section(QLatin1Char('/'), 0, -2) +
             QStringLiteral("/child-done"));
  ASSERT_TRUE(flag.open(QIODevice::WriteOnly));
  flag.close();
  EXPECT_TRUE(
      test::WaitUntil([&player] { return player.PlayBuiltIn(); }, kHang, test::kTestClockStands));
}

constexpr char kLinesVariable[] = "QZ_SOUND_LINES_CHILD";

// The second run: lines as the sound back end writes them, and one of another kind.
TEST(SoundBackEndLines, WrittenInASecondRun) {
  if (!qEnvironmentVariableIsSet(kLinesVariable)) GTEST_SKIP() << "runs in a second run";
  RouteSoundBackEndLines();
  qWarning("PulseAudioService: pa_context_connect() failed");
  qWarning("QSoundEffect(qaudio): Error decoding source file:bad.wav");
  qWarning("No audio device detected");
  qWarning("a line of another part of the program");
  // The back end's own lines, where it has any to say on this machine.
  (void)HasSoundOutput();
}

// Qt Multimedia's lines go through the program's category of the warning sound: off unless the
// logging rules switch its debug lines on, and then named as its lines; other lines pass as they
// were.
TEST(SoundBackEndLines, AreDebugLinesOfTheSoundCategory) {
  if (qEnvironmentVariableIsSet(kLinesVariable))
    GTEST_SKIP() << "the first run's case, not run again in the second run";
  for (const bool on : {false, true}) {
    SCOPED_TRACE(on ? "switched on" : "by default");
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(kLinesVariable), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_MESSAGE_PATTERN"), QStringLiteral("%{category}|%{message}"));
    env.remove(QStringLiteral("QT_LOGGING_RULES"));
    if (on)
      env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qz.monitor.sound.debug=true"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=SoundBackEndLines.WrittenInASecondRun")});
    ASSERT_TRUE(child.waitForFinished(60000));
    EXPECT_EQ(child.exitCode(), 0);
    const QString err = QString::fromUtf8(child.readAllStandardError());
    EXPECT_TRUE(err.contains(QStringLiteral("default|a line of another part of the program")))
        << err.toStdString();
    for (const char *line :
         {"PulseAudioService: pa_context_connect() failed",
          "QSoundEffect(qaudio): Error decoding source file:bad.wav", "No audio device detected"}) {
      SCOPED_TRACE(line);
      const QString text = QLatin1String(line);
      EXPECT_EQ(err.contains(QStringLiteral("qz.monitor.sound|") + text), on) << err.toStdString();
      EXPECT_FALSE(err.contains(QStringLiteral("default|") + text)) << err.toStdString();
    }
  }
}

TEST(WarnSoundIntervalTest, TestIntervalRule) {
  for (const auto &[in, out] : {std::pair{0, 1}, {1, 1}, {999, 999}, {1000, 10}, {-1, 10}})
    EXPECT_EQ(CWarnSoundSettings::TestIntervalSeconds(in), out) << in;
}

}  // namespace
}  // namespace qz
