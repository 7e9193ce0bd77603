// Kills at the worst moment: a child program runs one of the program's writes and is killed at a
// chosen point of the write layer; the files are then checked as the next start finds them and
// after the start's clean-up.

#include "app/treefile.h"
#include "common/folders.h"
#include "common/profile.h"
#include "common/ringlog.h"
#include "common/safefile.h"
#include "monitor/alarmlog.h"
#include "monitor/mailjob.h"
#include "monitor/warnanalysis.h"
#include "monitor/warnrecovery.h"
#include "tests/common/file_helpers.h"
#include "tests/common/home_fixture.h"
#include "tests/monitor/journal_file.h"
#include "tests/monitor/warn_fixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>

#include <gtest/gtest.h>

#include <string_view>

namespace qz {
namespace {

using test::Read;
using test::Write;

QStringList Temporaries(const QString &folder) {
  QStringList out;
  for (const QString &name :
       QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) {
    if (IsSafeFileTemporaryName(name)) out << name;
  }
  return out;
}

class KillPointTest : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    savedData_ = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", (Home() + QStringLiteral("/.local/share")).toLocal8Bit());
    CreateDataFolders();
  }
  void TearDown() override {
    if (savedData_.isNull()) {
      qunsetenv("XDG_DATA_HOME");
    } else {
      qputenv("XDG_DATA_HOME", savedData_);
    }
    TempHome::TearDown();
  }
  // Runs the child until it ends; true when it was killed by SIGKILL.
  static bool RunKilled(const QString &scenario, const QString &point, const QString &suffix,
                        int count = 1) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QStringLiteral(QZ_KILLPOINT_CHILD),
                {scenario, point, suffix, QString::number(count)});
    EXPECT_TRUE(child.waitForStarted(30000));
    EXPECT_TRUE(child.waitForFinished(60000));
    return child.exitStatus() == QProcess::CrashExit;
  }

  // The lines of this month's text copy of the warning log.
  static QList<QByteArray> TextLines() {
    QFile file(MonthlyLogFileName(true));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QList<QByteArray> lines = file.readAll().split('\n');
    lines.removeLast();
    return lines;
  }

  QByteArray savedData_;
};

const QByteArray kOldTree = "1\\800\\OLD\\0\\0\\qz0\r\n2\\grp\\G\\0\\1_2\\grp1_2\r\n";

// Killed before the new tree file takes its name, or while its backup is copied: the tree file
// and its backup are whole, and the start removes what the write left.
TEST_F(KillPointTest, TreeFileIsWholeAfterAKillAtAnyStepOfItsWrite) {
  const QString tree = GetTreeInfoPath();
  const QString folder = QFileInfo(tree).absolutePath();
  struct Case {
    const char *point;
    const char *suffix;
    QByteArray tree;  // what the tree file holds after the kill
  };
  const Case cases[] = {
      {"write", "/treeinfo", kOldTree},
      {"sync", "/treeinfo", kOldTree},
      {"rename", "/treeinfo", kOldTree},
      {"rename", "/treeinfo.back", kOldTree},
      {"committed", "/treeinfo", "1\\800\\NEW\\0\\0\\qz0\r\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.point) + " " + c.suffix);
    Write(tree, kOldTree);
    Write(tree + ".back", "older backup\r\n");
    ASSERT_TRUE(RunKilled("tree", c.point, c.suffix));
    EXPECT_EQ(Read(tree), c.tree);
    const QByteArray back = Read(tree + ".back");
    EXPECT_TRUE(back == kOldTree || back == "older backup\r\n") << back.toStdString();
    // The next start.
    RemoveStaleWorkFiles();
    EXPECT_TRUE(Temporaries(folder).isEmpty());
    std::vector<UnitTreeItem> items;
    ASSERT_TRUE(ReadTreeInfoFile(tree, items));
    EXPECT_EQ(items.size(), c.tree == kOldTree ? 2u : 1u);
  }
}

// Killed at the last steps of a profile change: the profile is whole, and the start removes what
// the change left beside it (the profile folder may hold other files, which stay).
TEST_F(KillPointTest, AKillDuringAProfileChangeLeavesNothingAfterTheStart) {
  // The child finds its profile where the environment puts it; so does this test.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, Home() + "/.config");
  ProfileWriteInt(QStringLiteral("main_position"), QStringLiteral("frameX"), 77);
  const QString profile = OpenProfile()->fileName();
  const QString folder = QFileInfo(profile).absolutePath();
  const QString suffix = QLatin1Char('/') + QFileInfo(profile).fileName();
  Write(folder + "/.other.conf.Ab12Cd.tmp", "not ours");
  for (const char *point : {"sync", "rename"}) {
    SCOPED_TRACE(point);
    ASSERT_TRUE(RunKilled("profile", point, suffix));
    EXPECT_EQ(ProfileGetInt(QStringLiteral("main_position"), QStringLiteral("frameX"), 0), 77);
    // The next start.
    RemoveStaleWorkFiles();
    EXPECT_EQ(Temporaries(folder), QStringList{".other.conf.Ab12Cd.tmp"});
  }
}

// Killed between writing the mail parameter file and starting the helper: the warnings are in
// the journal (or the log took them already: the mail does not wait for it), no password is in
// the file, and the start puts each record into the log once and removes the file.
TEST_F(KillPointTest, KillBeforeTheMailHelperStartsLosesNoRecordAndLeavesNoPassword) {
  ASSERT_TRUE(RunKilled("warning", "committed", "/em_warn.xml"));
  const std::size_t journaled =
      test::JournalRecords(WarningJournalPath(), JournalList::kLog).size();
  EXPECT_TRUE(journaled == 5u || AlarmLog().Size() == 5u) << journaled << " in the journal";
  const QString param = MailTempFolder() + "em_warn.xml";
  ASSERT_TRUE(QFile::exists(param));
  const QByteArray left = Read(param);
  EXPECT_FALSE(left.contains("pop-secret"));
  EXPECT_FALSE(left.contains("smtp-secret"));
  // The next start.
  RemoveLeftoverMailFiles();
  EXPECT_FALSE(QFile::exists(param));
  EXPECT_TRUE(QDir(MailTempFolder()).entryList({"em_*"}, QDir::Files).isEmpty());
  WarningMailState state;
  MergeWarningRecovery(state, test::WarnConfig());
  EXPECT_EQ(AlarmLog().Size(), 5u);
  EXPECT_TRUE(test::JournalRecords(WarningJournalPath(), JournalList::kLog).empty());
}

// Killed while the warning log itself is saved: the log is the one before, whole.
TEST_F(KillPointTest, KillDuringTheWarningLogSaveKeepsTheLogWhole) {
  // A first run ended once its log had taken the five records.
  ASSERT_TRUE(RunKilled("warning", "committed", "/alarm.lg"));
  const QByteArray before = Read(AlarmLog::DefaultPath());
  ASSERT_EQ(before.size(), 5 * 128);
  RemoveLeftoverMailFiles();
  ASSERT_TRUE(RunKilled("warning", "write", "/alarm.lg"));
  EXPECT_EQ(Read(AlarmLog::DefaultPath()), before);
  RemoveStaleWorkFiles();
  EXPECT_TRUE(Temporaries(QFileInfo(AlarmLog::DefaultPath()).absolutePath()).isEmpty());
  EXPECT_EQ(AlarmLog().Size(), 5u);
}

// Killed while the start merges the recovery journal: after the log was saved but before the
// journal let its records go, after one line had gone into the text copy, before the log took
// its new name. The next start adds each record and each line once.
TEST_F(KillPointTest, AKillDuringTheMergeOfTheJournalAddsNothingTwice) {
  std::vector<AlarmLogRecord> records;
  for (int i = 0; i < 3; ++i)
    records.push_back(test::PlausibleRecord(1775001600 + 60 * i, kWarnSensorError));
  const struct {
    const char *point;
    const char *suffix;
    int count;
  } cases[] = {{"committed", "/alarm.lg", 1}, {"append", ".txt", 2}, {"rename", "/alarm.lg", 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.point) + " " + c.suffix);
    QFile::remove(AlarmLog::DefaultPath());
    QFile::remove(MonthlyLogFileName(true));
    QDir(WarningRecoveryFolder()).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(WarningRecoveryFolder()));
    {
      auto journal = WarningJournal::Create(WarningJournalPath());
      ASSERT_TRUE(journal->Keep(JournalList::kLog, records));
      ASSERT_TRUE(journal->Keep(JournalList::kText, records));
    }
    ASSERT_TRUE(RunKilled("merge", c.point, c.suffix, c.count));
    // The next start.
    WarningMailState state;
    MergeWarningRecovery(state, test::WarnConfig());
    EXPECT_EQ(AlarmLog().Records(), records);
    const QList<QByteArray> lines = TextLines();
    ASSERT_EQ(lines.size(), 3);
    AlarmLog format;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(NarrowToCString(lines[i].toStdString()) + QLatin1Char('\n'),
                format.FormatRecord(records[static_cast<std::size_t>(i)], 1, 0));
    }
    EXPECT_EQ(state.journal->Held(), 0u);
  }
}

// Killed while the start takes over the recovery files of the earlier version: while the
// journal is made, when each file is removed (the journal has its records), before and after the
// log is saved, after one line went into the text copy. The next start adds each record and each
// line once and leaves neither file.
TEST_F(KillPointTest, AKillDuringTheMergeOfTheEarlierVersionsFilesAddsNothingTwice) {
  std::vector<AlarmLogRecord> records;
  for (int i = 0; i < 3; ++i)
    records.push_back(test::PlausibleRecord(1775001600 + 60 * i, kWarnBatteryLow));
  const QString folder = WarningRecoveryFolder();
  const QString recordFile = folder + QStringLiteral("/alarm_recovery.lg");
  const QString lineFile = folder + QStringLiteral("/alarm_text_recovery.lg");
  const struct {
    const char *point;
    const char *suffix;
    int count;
    QString removed;  // killed at the removal of this file instead (by strace)
  } cases[] = {{"committed", "/alarm_journal.lg", 1, {}},
               {"committed", "/alarm_journal.lg", 2, {}},
               {"", "", 0, recordFile},
               {"", "", 0, lineFile},
               {"rename", "/alarm.lg", 1, {}},
               {"committed", "/alarm.lg", 1, {}},
               {"append", ".txt", 2, {}}};
  const QString strace = QStringLiteral("/usr/bin/strace");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.removed.isEmpty()
                     ? std::string(c.point) + " " + c.suffix + " " + std::to_string(c.count)
                     : "removing " + c.removed.toStdString());
    if (!c.removed.isEmpty() && !QFile::exists(strace)) {
      ADD_FAILURE() << "strace is needed to end the start at a file's removal";
      continue;
    }
    QFile::remove(AlarmLog::DefaultPath());
    QFile::remove(MonthlyLogFileName(true));
    QDir(folder).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const QString &path : {recordFile, lineFile}) {
      AlarmLog file(path);
      for (const AlarmLogRecord &r : records) file.AddRecord(r);
      ASSERT_TRUE(file.Save());
    }
    if (c.removed.isEmpty()) {
      ASSERT_TRUE(RunKilled("merge", c.point, c.suffix, c.count));
    } else {
      QProcess child;
      child.setProcessChannelMode(QProcess::ForwardedChannels);
      child.start(
          strace,
          {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"),
           QStringLiteral("/dev/null"), QStringLiteral("-P"), c.removed, QStringLiteral("-e"),
           QStringLiteral("trace=unlink,unlinkat"), QStringLiteral("-e"),
           QStringLiteral("inject=unlink,unlinkat:signal=KILL"), QStringLiteral(QZ_KILLPOINT_CHILD),
           QStringLiteral("merge"), QStringLiteral("none"), QStringLiteral("none")});
      ASSERT_TRUE(child.waitForStarted(30000));
      ASSERT_TRUE(child.waitForFinished(60000));
      ASSERT_EQ(child.exitStatus(), QProcess::CrashExit);
      ASSERT_TRUE(QFile::exists(c.removed));
    }
    // The next start.
    WarningMailState state;
    MergeWarningRecovery(state, test::WarnConfig());
    EXPECT_EQ(AlarmLog().Records(), records);
    const QList<QByteArray> lines = TextLines();
    ASSERT_EQ(lines.size(), 3);
    AlarmLog format;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(NarrowToCString(lines[i].toStdString()) + QLatin1Char('\n'),
                format.FormatRecord(records[static_cast<std::size_t>(i)], 1, 0));
    }
    EXPECT_FALSE(QFile::exists(recordFile));
    EXPECT_FALSE(QFile::exists(lineFile));
    ASSERT_NE(state.journal, nullptr);
    EXPECT_EQ(state.journal->Held(), 0u);
  }
}

// SIGTERM in the middle of the start's merge of the journal (its log just saved): the start
// catches it before the merge, so the merge ends whole (the program then ends as for any end no
// user asked for); each record reaches the log once.
TEST_F(KillPointTest, AnEndSignalDuringTheMergeLetsTheMergeEnd) {
  std::vector<AlarmLogRecord> records;
  for (int i = 0; i < 3; ++i)
    records.push_back(test::PlausibleRecord(1775001600 + 60 * i, kWarnSensorError));
  ASSERT_TRUE(QDir().mkpath(WarningRecoveryFolder()));
  {
    auto journal = WarningJournal::Create(WarningJournalPath());
    ASSERT_NE(journal, nullptr);
    ASSERT_TRUE(journal->Keep(JournalList::kLog, records));
    ASSERT_TRUE(journal->Keep(JournalList::kText, records));
  }
  QProcess child;
  child.setProcessChannelMode(QProcess::ForwardedChannels);
  child.start(
      QStringLiteral(QZ_KILLPOINT_CHILD),
      {QStringLiteral("merge-signal"), QStringLiteral("committed"), QStringLiteral("/alarm.lg")});
  ASSERT_TRUE(child.waitForStarted(30000));
  ASSERT_TRUE(child.waitForFinished(60000));
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(child.exitCode(), 3);
  EXPECT_EQ(AlarmLog().Records(), records);
  EXPECT_EQ(TextLines().size(), 3);
  EXPECT_TRUE(test::JournalRecords(WarningJournalPath(), JournalList::kLog).empty());
  EXPECT_TRUE(test::JournalRecords(WarningJournalPath(), JournalList::kText).empty());
}

// Killed in the middle of a warning step on a full disk, at the moment the log would be saved,
// and after the step: the records, their lines and the warnings waiting for their mail are in
// the journal since they were found, and the next start puts each in once.
TEST_F(KillPointTest, AKillDuringOrAfterAWarningStepOnAFullDiskLosesNoRecord) {
  for (const char *point : {"write", "never"}) {
    SCOPED_TRACE(point);
    QFile::remove(AlarmLog::DefaultPath());
    QFile::remove(MonthlyLogFileName(true));
    QDir(WarningRecoveryFolder()).removeRecursively();
    ASSERT_TRUE(RunKilled("warning-full", point, "/alarm.lg"));
    EXPECT_FALSE(QFile::exists(AlarmLog::DefaultPath()));
    const std::vector<AlarmLogRecord> kept =
        test::JournalRecords(WarningJournalPath(), JournalList::kLog);
    ASSERT_EQ(kept.size(), 5u);
    EXPECT_EQ(test::JournalRecords(WarningJournalPath(), JournalList::kText), kept);
    EXPECT_EQ(test::JournalRecords(WarningJournalPath(), JournalList::kMailLimits).size() +
                  test::JournalRecords(WarningJournalPath(), JournalList::kMailOthers).size(),
              5u);
    // The next start.
    WarningMailState state;
    MergeWarningRecovery(state, test::WarnConfig());
    EXPECT_EQ(AlarmLog().Records(), kept);
    EXPECT_EQ(TextLines().size(), 5);
    EXPECT_EQ(state.unmailedLimits.size() + state.unmailedOthers.size(), 5u);
    // Killed at the log's first write, the mail had not ended: its result is not known (0). After
    // the step the bodies' failure gave it.
    for (const AlarmLogRecord &r : kept)
      EXPECT_EQ(r.mailResult, std::string_view(point) == "never" ? -21 : 0);
  }
}

// Killed while the warning mail goes out (its parameter file just written), with the disk of the
// log and its text copy full: the records, kept in the journal before the log was tried, reach
// the log and the text copy once at the next start, and the warnings, whose mail never ended,
// wait for the next start's first mail.
TEST_F(KillPointTest, AKillDuringTheMailWithTheLogFullLosesNoRecord) {
  ASSERT_TRUE(RunKilled("warning-logfull", "committed", "/em_warn.xml"));
  EXPECT_FALSE(QFile::exists(AlarmLog::DefaultPath()));
  const std::vector<AlarmLogRecord> kept =
      test::JournalRecords(WarningJournalPath(), JournalList::kLog);
  ASSERT_EQ(kept.size(), 5u);
  EXPECT_EQ(test::JournalRecords(WarningJournalPath(), JournalList::kText), kept);
  WarningMailState state;
  MergeWarningRecovery(state, test::WarnConfig());
  EXPECT_EQ(AlarmLog().Records(), kept);
  EXPECT_EQ(TextLines().size(), 5);
  EXPECT_EQ(state.unmailedLimits.size() + state.unmailedOthers.size(), 5u);
  EXPECT_EQ(state.journal->Held(), 5u);
  EXPECT_TRUE(test::JournalRecords(WarningJournalPath(), JournalList::kLog).empty());
  EXPECT_TRUE(test::JournalRecords(WarningJournalPath(), JournalList::kText).empty());
}

}  // namespace
}  // namespace qz
