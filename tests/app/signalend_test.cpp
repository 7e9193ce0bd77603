// The real program ended by the signals a desktop sends at logout and shutdown (SIGTERM, and
// SIGHUP when the session goes) while it holds warning records that cannot reach their log: it
// ends within seconds without asking anything, keeps the records in the recovery file, and the
// next start puts them into the log, in order, and says so.
//
// The records are held as at any start before the log can take them: the last run's recovery
// file, with a log that cannot be read (a folder of its name). The test then takes the file
// away, so that only the end can have written it again.

#include "common/textconv.h"
#include "monitor/alarmlog.h"
#include "monitor/warnevent.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

namespace qz {
namespace {

// Generous for a loaded machine; a program that does not come up never ends on its own.
constexpr int kStartLimitMs = 60000;
// An end that no user asked for ends within this.
constexpr int kEndLimitMs = 10000;

class SignalEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.isValid());
    home_ = tmp_.path() + QStringLiteral("/home");
    ASSERT_TRUE(QDir().mkpath(home_));
    env_ = QProcessEnvironment::systemEnvironment();
    for (const QString &key : env_.keys()) {
      if (key.startsWith(QLatin1String("QZ")) || key.startsWith(QLatin1String("XDG_")))
        env_.remove(key);
    }
    env_.insert(QStringLiteral("HOME"), home_);
    env_.insert(QStringLiteral("XDG_RUNTIME_DIR"), tmp_.path());
    env_.insert(QStringLiteral("TMPDIR"), tmp_.path());
    env_.insert(QStringLiteral("QZ800_USB_DIR"), tmp_.path() + QStringLiteral("/usb"));
    env_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Makes the program say when its main window is up and print its message window and any
    // message box (answered with its default instead of shown).
    env_.insert(QStringLiteral("QZ800_DEMO_SECONDS"), QStringLiteral("120"));
  }

  void TearDown() override {
    if (program_.state() != QProcess::NotRunning) {
      program_.kill();
      program_.waitForFinished(5000);
    }
  }

  QString Root() const {
    return home_ + QStringLiteral("/Documents/Quorvel Corp/QZ-800C for Windows");
  }
  QString LogPath() const { return Root() + QStringLiteral("/log/alarm.lg"); }
  QString StateFolder() const {
    return home_ + QStringLiteral("/.local/share/QUORVEL CORPORATION/QZ-800C for Windows");
  }
  QString RecoveryPath() const { return StateFolder() + QStringLiteral("/alarm_recovery.lg"); }
  QString TextRecoveryPath() const {
    return StateFolder() + QStringLiteral("/alarm_text_recovery.lg");
  }

  // Starts the program and reads its output until the main window is up.
  bool StartProgram() {
    out_.clear();
    program_.setProcessEnvironment(env_);
    program_.setProcessChannelMode(QProcess::MergedChannels);
    program_.start(QStringLiteral(QZ_PROGRAM_PATH), {});
    if (!program_.waitForStarted(10000)) return false;
    while (!out_.contains("main window \"")) {
      if (!program_.waitForReadyRead(kStartLimitMs)) return false;
      out_ += program_.readAll();
    }
    return true;
  }

  // Reads the output until `text` has come (true) or the program has ended or gone quiet.
  bool OutputShows(const QString &text) {
    const QByteArray wanted = text.toUtf8();
    QElapsedTimer timer;
    timer.start();
    while (!out_.contains(wanted) && timer.elapsed() < kEndLimitMs) {
      program_.waitForReadyRead(500);
      out_ += program_.readAll();
    }
    return out_.contains(wanted);
  }

  // The lines of the month's text copy of the warning log.
  int TextCopyLines() const {
    const QDir folder(Root() + QStringLiteral("/log_auto_save"));
    const QStringList copies = folder.entryList({QStringLiteral("log_warning_*.txt")}, QDir::Files);
    if (copies.size() != 1) return -1;
    QFile copy(folder.filePath(copies[0]));
    return copy.open(QIODevice::ReadOnly) ? static_cast<int>(copy.readAll().count("\r\n")) : -1;
  }

  static std::vector<AlarmLogRecord> Records(const QString &path) {
    return QFile::exists(path) ? AlarmLog(path).Records() : std::vector<AlarmLogRecord>{};
  }

  QTemporaryDir tmp_;
  QString home_;
  QProcessEnvironment env_;
  QProcess program_;
  QByteArray out_;
};

TEST_F(SignalEnd, ASignalEndsAtOnceAndTheRecordsReachTheLogAtTheNextStart) {
  std::vector<AlarmLogRecord> kept;
  for (int i = 0; i < 3; ++i) {
    AlarmLogRecord r;
    r.kind = static_cast<std::int16_t>(i == 0 ? kWarnBatteryLow : kWarnSensorError);
    r.time = 1775001600 + 60 * i;
    r.mailResult = -21;
    kept.push_back(r);
  }
  const struct {
    const char *name;
    int signal;
  } cases[] = {{"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(QDir(home_).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(LogPath()));  // a log that cannot be read
    ASSERT_TRUE(QDir().mkpath(StateFolder()));
    for (const QString &path : {RecoveryPath(), TextRecoveryPath()}) {
      AlarmLog file(path);
      for (const AlarmLogRecord &r : kept) file.AddRecord(r);
      ASSERT_TRUE(file.Save());
    }

    ASSERT_TRUE(StartProgram()) << out_.constData();
    // The records wait in the program for the log; their lines went into the text copy.
    EXPECT_TRUE(OutputShows(
        QStringLiteral("前回の終了時に警報ログに保存できなかった警報記録が3件あります。")))
        << out_.constData();
    EXPECT_EQ(TextCopyLines(), 3);
    EXPECT_FALSE(QFile::exists(TextRecoveryPath()));
    ASSERT_TRUE(QFile::remove(RecoveryPath()));

    const qsizetype before = out_.size();
    QElapsedTimer timer;
    timer.start();
    ASSERT_EQ(::kill(static_cast<pid_t>(program_.processId()), c.signal), 0);
    ASSERT_TRUE(program_.waitForFinished(kEndLimitMs)) << "the program did not end";
    EXPECT_LT(timer.elapsed(), kEndLimitMs);
    EXPECT_EQ(program_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program_.exitCode(), 0);
    out_ += program_.readAll();
    // Nothing was asked.
    EXPECT_FALSE(out_.mid(before).contains("message box")) << out_.mid(before).constData();
    EXPECT_EQ(Records(RecoveryPath()), kept);
    EXPECT_FALSE(QFile::exists(TextRecoveryPath()));

    // The log can be read again: the next start adds the records and says so.
    ASSERT_TRUE(QDir(LogPath()).removeRecursively());
    ASSERT_TRUE(StartProgram()) << out_.constData();
    EXPECT_TRUE(OutputShows(QStringLiteral(
        "前回の終了時に警報ログに保存できなかった警報記録3件を、警報ログに加えました。")))
        << out_.constData();
    EXPECT_EQ(Records(LogPath()), kept) << out_.constData();
    EXPECT_FALSE(QFile::exists(RecoveryPath()));
    EXPECT_FALSE(QFile::exists(TextRecoveryPath()));
    EXPECT_EQ(TextCopyLines(), 3);
    program_.terminate();
    ASSERT_TRUE(program_.waitForFinished(kEndLimitMs));
  }
}

}  // namespace
}  // namespace qz
