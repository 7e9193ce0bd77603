// The real program ended as a desktop ends it, with no question asked: SIGTERM (a service
// manager's stop, the end of a session), SIGHUP (the session gone), a kill (SIGKILL) and the X
// server going away under it (Qt's X11 plugin then ends the program with exit status 1), while
// warning records wait in the program for a log that cannot take them, and while none do. The
// records are in the recovery journal from the moment they were kept, whatever the end; the
// signals end the program within seconds and say on standard error what waits there; the next
// start puts each record once into the log and its line once into the text copy, and keeps the
// warnings that wait for their mail.
//
// The records wait as at any start before the log can take them: the last run's journal, with a
// log that cannot be read (a folder of its name).

#include "common/textconv.h"
#include "monitor/alarmlog.h"
#include "monitor/warnevent.h"
#include "monitor/warnjournal.h"
#include "tests/common/wait_until.h"
#include "tests/common/xdesktop.h"
#include "tests/monitor/journal_file.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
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
  QString JournalPath() const { return StateFolder() + QStringLiteral("/alarm_journal.lg"); }
  std::vector<AlarmLogRecord> Journaled(JournalList list) const {
    return test::JournalRecords(JournalPath(), list);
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

  // Reads the output until `text` has come (true) or kEndLimitMs have passed.
  bool OutputShows(const QString &text) {
    const QByteArray wanted = text.toUtf8();
    return test::WaitUntil(
        [&] {
          out_ += program_.readAll();
          return out_.contains(wanted);
        },
        std::chrono::milliseconds(kEndLimitMs));
  }

  // The lines of the month's text copy of the warning log.
  int TextCopyLines() const {
    const QDir folder(Root() + QStringLiteral("/log_auto_save"));
    const QStringList copies = folder.entryList({QStringLiteral("log_warning_*.txt")}, QDir::Files);
    if (copies.size() != 1) return -1;
    QFile copy(folder.filePath(copies[0]));
    return copy.open(QIODevice::ReadOnly) ? static_cast<int>(copy.readAll().count("\r\n")) : -1;
  }

  void EndEveryWay(bool held);

  static std::vector<AlarmLogRecord> Records(const QString &path) {
    return QFile::exists(path) ? AlarmLog(path).Records() : std::vector<AlarmLogRecord>{};
  }

  QTemporaryDir tmp_;
  QString home_;
  QProcessEnvironment env_;
  QProcess program_;
  QByteArray out_;
};

enum class How { kSigterm, kSighup, kKill };

// Each end, with records kept or none: the journal as the end leaves it, and the next two starts.
void SignalEnd::EndEveryWay(bool held) {
  std::vector<AlarmLogRecord> kept;
  for (int i = 0; i < 3; ++i) {
    kept.push_back(
        test::PlausibleRecord(1775001600 + 60 * i, i == 0 ? kWarnBatteryLow : kWarnSensorError));
  }
  const std::vector<AlarmLogRecord> mails = {kept[1]};
  const struct {
    const char *name;
    How how;
  } cases[] = {{"SIGTERM", How::kSigterm}, {"SIGHUP", How::kSighup}, {"SIGKILL", How::kKill}};
  {
    for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      ASSERT_TRUE(QDir(home_).removeRecursively());
      ASSERT_TRUE(QDir().mkpath(StateFolder()));
      const std::vector<AlarmLogRecord> records = held ? kept : std::vector<AlarmLogRecord>{};
      if (held) {
        ASSERT_TRUE(QDir().mkpath(LogPath()));  // a log that cannot be read
        auto journal = WarningJournal::Create(JournalPath());
        ASSERT_NE(journal, nullptr);
        ASSERT_TRUE(journal->Keep(JournalList::kLog, kept));
        ASSERT_TRUE(journal->Keep(JournalList::kText, kept));
        ASSERT_TRUE(journal->Keep(JournalList::kMailOthers, mails));
      }

      ASSERT_TRUE(StartProgram()) << out_.constData();
      if (held) {
        // The records wait in the program for the log; their lines went into the text copy.
        EXPECT_TRUE(OutputShows(
            QStringLiteral("前回の終了時に警報ログに保存できなかった警報記録が3件あります。")))
            << out_.constData();
        EXPECT_EQ(TextCopyLines(), 3);
      }
      const qsizetype before = out_.size();
      QElapsedTimer timer;
      timer.start();
      const int signal = c.how == How::kSigterm  ? SIGTERM
                         : c.how == How::kSighup ? SIGHUP
                                                 : SIGKILL;
      ASSERT_EQ(::kill(static_cast<pid_t>(program_.processId()), signal), 0);
      ASSERT_TRUE(program_.waitForFinished(kEndLimitMs)) << "the program did not end";
      EXPECT_LT(timer.elapsed(), kEndLimitMs);
      out_ += program_.readAll();
      const QByteArray end = out_.mid(before);
      if (c.how == How::kKill) {
        EXPECT_EQ(program_.exitStatus(), QProcess::CrashExit);
      } else {
        EXPECT_EQ(program_.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program_.exitCode(), 0);
        // Nothing was asked; what waits is said on standard error.
        EXPECT_FALSE(end.contains("message box")) << end.constData();
        EXPECT_EQ(end.contains(QStringLiteral("3 warning records, 0 lines of the text copy and 1 "
                                              "warnings waiting for their mail are kept in %1")
                                   .arg(JournalPath())
                                   .toUtf8()),
                  held)
            << end.constData();
      }
      EXPECT_EQ(Journaled(JournalList::kLog), records);
      EXPECT_TRUE(Journaled(JournalList::kText).empty());
      EXPECT_EQ(Journaled(JournalList::kMailOthers).size(), held ? 1u : 0u);

      // The log can be read again: the next start adds the records once and says so.
      if (held) {
        ASSERT_TRUE(QDir(LogPath()).removeRecursively());
      }
      for (int start = 2; start <= (held ? 3 : 2); ++start) {
        SCOPED_TRACE(start);
        ASSERT_TRUE(StartProgram()) << out_.constData();
        const QString merged = QStringLiteral(
            "前回の終了時に警報ログに保存できなかった警報記録3件を、警報ログに加えました。");
        if (held && start == 2) {
          EXPECT_TRUE(OutputShows(merged)) << out_.constData();
        }
        program_.terminate();
        ASSERT_TRUE(program_.waitForFinished(kEndLimitMs));
        out_ += program_.readAll();
        EXPECT_EQ(out_.count(merged.toUtf8()), held && start == 2 ? 1 : 0) << out_.constData();
        EXPECT_EQ(Records(LogPath()), records);
        EXPECT_EQ(TextCopyLines(), held ? 3 : -1);
        EXPECT_TRUE(Journaled(JournalList::kLog).empty());
        // Their mail goes with the next pass's.
        EXPECT_EQ(Journaled(JournalList::kMailOthers),
                  held ? mails : std::vector<AlarmLogRecord>{});
      }
    }
  }
}

TEST_F(SignalEnd, EveryEndLeavesTheKeptRecordsForTheNextStart) {
  EndEveryWay(true);
}

TEST_F(SignalEnd, EveryEndWithoutRecordsLeavesNothing) {
  EndEveryWay(false);
}

// SIGTERM while the start merges the recovery journal (as the merge renames the warning log's new
// file into place, the program run under strace, which sends the signal there): the start has
// caught the end signals before the merge, so the merge ends whole and the program then ends as for
// any end no user asked for; the log has each record once and the journal none.
TEST_F(SignalEnd, ASigtermDuringTheStartsMergeLetsTheMergeEnd) {
  const QString strace = QStringLiteral("/usr/bin/strace");
  if (!QFile::exists(strace)) GTEST_FAIL() << "strace is missing: scripts/setup installs it";
  std::vector<AlarmLogRecord> kept;
  for (int i = 0; i < 3; ++i)
    kept.push_back(test::PlausibleRecord(1775001600 + 60 * i, kWarnSensorError));
  ASSERT_TRUE(QDir().mkpath(StateFolder()));
  {
    auto journal = WarningJournal::Create(JournalPath());
    ASSERT_NE(journal, nullptr);
    ASSERT_TRUE(journal->Keep(JournalList::kLog, kept));
  }
  // LeakSanitizer cannot run under a tracer: an address-sanitized build checks no leaks here.
  QProcessEnvironment traced = env_;
  const QString asan = traced.value(QStringLiteral("ASAN_OPTIONS"));
  traced.insert(QStringLiteral("ASAN_OPTIONS"), asan.isEmpty()
                                                    ? QStringLiteral("detect_leaks=0")
                                                    : asan + QStringLiteral(":detect_leaks=0"));
  program_.setProcessEnvironment(traced);
  program_.setProcessChannelMode(QProcess::MergedChannels);
  program_.start(strace, {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"),
                          QStringLiteral("/dev/null"), QStringLiteral("-P"),
                          QFileInfo(LogPath()).absolutePath(), QStringLiteral("-e"),
                          QStringLiteral("trace=rename,renameat,renameat2"), QStringLiteral("-e"),
                          QStringLiteral("inject=rename,renameat,renameat2:signal=TERM:when=1"),
                          QStringLiteral(QZ_PROGRAM_PATH)});
  ASSERT_TRUE(program_.waitForStarted(10000));
  ASSERT_TRUE(program_.waitForFinished(kStartLimitMs)) << "the program did not end";
  out_ += program_.readAll();
  EXPECT_EQ(program_.exitStatus(), QProcess::NormalExit) << out_.constData();
  EXPECT_EQ(program_.exitCode(), 0) << out_.constData();
  EXPECT_EQ(Records(LogPath()), kept);
  EXPECT_TRUE(Journaled(JournalList::kLog).empty());
}

// The X server goes away under the program (a session that ends without a signal first): Qt's
// X11 plugin ends the program at once with exit status 1. The records it kept are in the
// journal all the same, standard error says so, and the next start adds them once.
TEST_F(SignalEnd, TheWindowSystemGoneLeavesTheKeptRecordsForTheNextStart) {
  if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
    GTEST_FAIL() << "Xvfb is missing: scripts/setup installs it";
  std::vector<AlarmLogRecord> kept;
  for (int i = 0; i < 2; ++i)
    kept.push_back(test::PlausibleRecord(1775001600 + 60 * i, kWarnRadioLost));
  ASSERT_TRUE(QDir().mkpath(LogPath()));  // a log that cannot be read
  ASSERT_TRUE(QDir().mkpath(StateFolder()));
  {
    auto journal = WarningJournal::Create(JournalPath());
    ASSERT_NE(journal, nullptr);
    ASSERT_TRUE(journal->Keep(JournalList::kLog, kept));
  }
  QProcess xserver;
  const QString display = test::StartXvfb(xserver, QStringLiteral("1024x768x24"));
  ASSERT_FALSE(display.isEmpty()) << "Xvfb gave no display";
  const QProcessEnvironment offscreen = env_;
  env_.insert(QStringLiteral("DISPLAY"), display);
  env_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  ASSERT_TRUE(StartProgram()) << out_.constData();
  EXPECT_TRUE(OutputShows(
      QStringLiteral("前回の終了時に警報ログに保存できなかった警報記録が2件あります。")))
      << out_.constData();

  const qsizetype before = out_.size();
  xserver.kill();
  xserver.waitForFinished(10000);
  ASSERT_TRUE(program_.waitForFinished(kEndLimitMs)) << "the program did not end";
  out_ += program_.readAll();
  const QByteArray end = out_.mid(before);
  EXPECT_EQ(program_.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program_.exitCode(), 1);
  EXPECT_TRUE(end.contains("the program is ending without closing its main window"))
      << end.constData();
  EXPECT_TRUE(end.contains(QStringLiteral("2 warning records, 0 lines of the text copy and 0 "
                                          "warnings waiting for their mail are kept in %1")
                               .arg(JournalPath())
                               .toUtf8()))
      << end.constData();
  EXPECT_EQ(Journaled(JournalList::kLog), kept);

  env_ = offscreen;
  ASSERT_TRUE(QDir(LogPath()).removeRecursively());
  ASSERT_TRUE(StartProgram()) << out_.constData();
  EXPECT_TRUE(OutputShows(QStringLiteral(
      "前回の終了時に警報ログに保存できなかった警報記録2件を、警報ログに加えました。")))
      << out_.constData();
  EXPECT_EQ(Records(LogPath()), kept);
  EXPECT_TRUE(Journaled(JournalList::kLog).empty());
  program_.terminate();
  ASSERT_TRUE(program_.waitForFinished(kEndLimitMs));
}

}  // namespace
}  // namespace qz
