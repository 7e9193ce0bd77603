// Power cuts at the worst moment. A child program (crashstate_child.cpp) runs the program's work
// with a recorder on the write layer and ends itself at each moment the program acts on a write:
// when the recovery journal lets entries go, when the mail helper is started, when an upload
// starts, and once everything has ended (when the program has said all is done). The test
// builds what a power cut at that moment leaves (tests/common/crash_recorder.h: a rename whose
// folder was not synced is undone, an append whose data was not synced is cut off or filled
// with NUL bytes), runs the start's recovery on it (the removal of stale files, the cut of NUL
// tails, the merge of the recovery journal) and checks that nothing was lost or doubled: every
// warning record in alarm.lg once, its line in the text copy once, its mail sent once or kept
// to be mailed late, no NUL byte left; a download's data file there once its upload started.

#include "common/folders.h"
#include "common/ringlog.h"
#include "common/safefile.h"
#include "common/textconv.h"
#include "download/autodllog.h"
#include "download/kdwfile.h"
#include "monitor/alarmlog.h"
#include "monitor/warnanalysis.h"
#include "monitor/warnrecovery.h"
#include "tests/common/crash_recorder.h"
#include "tests/common/file_helpers.h"
#include "tests/common/home_fixture.h"
#include "tests/common/qstring_print.h"
#include "tests/common/strace_syncs.h"
#include "tests/common/wait_until.h"
#include "tests/monitor/journal_file.h"
#include "tests/monitor/local_servers.h"
#include "tests/monitor/warn_fixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace qz::crashstate_test {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kStart = 1775001600;  // 2026-04-01 09:00 in Japan, as the child's clock

// A moment at which the child ends itself.
struct Moment {
  const char *point;
  const char *suffix;
  int count;
};

std::string Describe(const Moment &m, test::LostAppend how) {
  return std::string(m.point) + " " + m.suffix + " #" + std::to_string(m.count) +
         (how == test::LostAppend::kCut ? ", appends cut" : ", appends NUL-filled");
}

// A warning record as the log keeps it, without its mail result (which the moment decides).
RingRecord KeyOf(AlarmLogRecord record) {
  record.mailResult = 0;
  const auto bytes = EncodeAlarmLogRecord(record);
  RingRecord key{};
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

// A line of a text copy without its last field (the mail failure, which the moment decides).
QByteArray LineKey(const QByteArray &line) {
  return line.left(line.lastIndexOf(",\""));
}

QList<QByteArray> Lines(const QByteArray &text) {
  QList<QByteArray> lines = text.split('\n');
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

QByteArray ReadAll(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class CrashStateTest : public testing::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    clock_.advanceOnWait = false;
    ASSERT_TRUE(smtp_.Start());
    FreshHome(false);
  }

  QString Record() const { return Tmp() + QStringLiteral("/record"); }
  QString Saved() const { return Tmp() + QStringLiteral("/saved"); }

  // The home and profile as at the first start, with `earlier` lines in this month's text copy
  // of the warning log.
  void FreshHome(bool earlier) {
    QDir(Home()).removeRecursively();
    QDir(ProfileDir()).removeRecursively();
    QDir(Record()).removeRecursively();
    ASSERT_TRUE(test::PointUserFoldersInto(Home()));
    CreateDataFolders();
    earlierLines_.clear();
    if (!earlier) return;
    earlierLines_ = {
        "\"2026-03-31 08:00:00\",\"Unit9\",\"GrpA\",\"本社親機\",\"電池警報\",\"\",\"\",\"\"",
        "\"2026-03-31 "
        "08:10:00\",\"Unit9\",\"GrpA\",\"本社親機\",\"電池警報から復帰\",\"\",\"\",\"\""};
    QByteArray text;
    for (const QByteArray &l : earlierLines_)
      text += QByteArray::fromStdString(WideToAnsi(QString::fromUtf8(l))) + "\r\n";
    test::Write(MonthlyLogFileName(true), text);
  }

  QProcessEnvironment ChildEnvironment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QZ_CRASH_RECORD"), Record());
    env.insert(QStringLiteral("QZ_CRASH_PROFILE"), ProfileDir());
    env.insert(QStringLiteral("QZ_CRASH_SMTP"), QString::number(smtp_.smtp));
    env.insert(QStringLiteral("QZ_CRASH_FTP"), QString::number(ftpPort_));
    return env;
  }

  // Runs the child; true when it ended itself at the moment, false when its work ended first.
  bool RunChild(const QString &scenario, const Moment &m) {
    QProcess child;
    child.setProcessEnvironment(ChildEnvironment());
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QStringLiteral(QZ_CRASHSTATE_CHILD),
                {scenario, QString::fromLatin1(m.point), QString::fromLatin1(m.suffix),
                 QString::number(m.count)});
    EXPECT_TRUE(child.waitForStarted(30000));
    EXPECT_TRUE(child.waitForFinished(120000));
    if (child.exitStatus() == QProcess::CrashExit) return true;
    EXPECT_EQ(child.exitCode(), 3);
    return false;
  }

  // Keeps the files as the child left them, and puts them back.
  void Keep() {
    ASSERT_TRUE(test::CopyTree(Home(), Saved() + QStringLiteral("/home")));
    ASSERT_TRUE(test::CopyTree(ProfileDir(), Saved() + QStringLiteral("/profile")));
  }
  void PutBack() {
    ASSERT_TRUE(test::CopyTree(Saved() + QStringLiteral("/home"), Home()));
    ASSERT_TRUE(test::CopyTree(Saved() + QStringLiteral("/profile"), ProfileDir()));
  }

  // The start's recovery, in the program's order.
  void Start(WarningMailState &state) {
    RemoveStaleWorkFiles();
    CutNulTailsAtStart();
    MergeWarningRecovery(state, test::WarnConfig());
    EXPECT_TRUE(test::SettleBackgroundWork(60s));
  }

  std::size_t MailsSince() { return test::EventsOfKind(smtp_.NewEvents(), "mail").size(); }

  // Runs `scenario` to its end as the reference, then kills it at every moment of `moments` and
  // at every release of the recovery journal, with each way of losing appends, and checks the
  // start on what the power cut left.
  void EveryMomentOfTheWarningStep(const QString &scenario, bool earlier, std::size_t warnings,
                                   int mailsWanted);

  TestClock clock_{kStart};
  ScopedClock clockScope_{&clock_};
  test::LocalMailServers smtp_;
  int ftpPort_ = 0;
  QList<QByteArray> earlierLines_;
};

void CrashStateTest::EveryMomentOfTheWarningStep(const QString &scenario, bool earlier,
                                                 std::size_t warnings, int mailsWanted) {
  // The reference: the step run to its end.
  FreshHome(earlier);
  smtp_.NewEvents();
  ASSERT_FALSE(RunChild(scenario, {"never", "", 1}));
  const std::vector<AlarmLogRecord> reference = AlarmLog().Records();
  ASSERT_EQ(reference.size(), warnings);
  std::set<RingRecord> wanted;
  for (const AlarmLogRecord &r : reference) wanted.insert(KeyOf(r));
  ASSERT_EQ(wanted.size(), warnings);
  const QList<QByteArray> referenceLines = Lines(ReadAll(MonthlyLogFileName(true)));
  ASSERT_EQ(static_cast<std::size_t>(referenceLines.size()),
            static_cast<std::size_t>(earlierLines_.size()) + warnings);
  EXPECT_EQ(MailsSince(), static_cast<std::size_t>(mailsWanted > 0 ? 1 : 0));

  std::vector<Moment> moments = {{"mail", "", 1}, {"never", "", 1}};
  for (int n = 1; n < 40; ++n) moments.push_back({"released", "/alarm_journal.lg", n});
  for (const Moment &m : moments) {
    FreshHome(earlier);
    smtp_.NewEvents();
    const bool killed = RunChild(scenario, m);
    const std::size_t mailed = MailsSince();
    if (!killed && std::string(m.point) == "released") break;  // no more releases
    if (!killed && std::string(m.point) == "mail" && mailsWanted < 0) continue;
    const std::vector<test::CrashEvent> events = test::ReadCrashEvents(Record());
    Keep();
    for (const test::LostAppend how : {test::LostAppend::kCut, test::LostAppend::kNulFilled}) {
      SCOPED_TRACE(Describe(m, how));
      PutBack();
      const test::PowerCut cut = test::ApplyPowerCut(events, how);
      SCOPED_TRACE("undone: " + cut.undone.join(QStringLiteral(", ")).toStdString() +
                   "; lost: " + cut.lost.join(QStringLiteral(", ")).toStdString());
      WarningMailState state;
      Start(state);

      // Every record once in the log.
      std::multiset<RingRecord> logged;
      for (const AlarmLogRecord &r : AlarmLog().Records()) logged.insert(KeyOf(r));
      EXPECT_EQ(logged, std::multiset<RingRecord>(wanted.begin(), wanted.end()));
      // Its line once in the text copy, after the lines from before; no NUL byte anywhere.
      const QByteArray text = ReadAll(MonthlyLogFileName(true));
      EXPECT_FALSE(text.contains('\0')) << text.toStdString();
      const QList<QByteArray> lines = Lines(text);
      ASSERT_EQ(static_cast<std::size_t>(lines.size()),
                static_cast<std::size_t>(earlierLines_.size()) + warnings)
          << text.toStdString();
      for (qsizetype i = 0; i < earlierLines_.size(); ++i)
        EXPECT_EQ(NarrowToCString(lines[i].chopped(1).toStdString()),
                  QString::fromUtf8(earlierLines_[i]));
      for (qsizetype i = earlierLines_.size(); i < referenceLines.size(); ++i) {
        const QByteArray key = LineKey(referenceLines[i]);
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&key](const QByteArray &l) { return LineKey(l) == key; }),
                  1)
            << key.toStdString();
      }
      // Nothing waits for the log or the text copy any more.
      EXPECT_TRUE(test::JournalRecords(WarningJournalPath(), JournalList::kLog).empty());
      EXPECT_TRUE(test::JournalRecords(WarningJournalPath(), JournalList::kText).empty());
      // The mail: sent once, or kept to go late (at least once, as after a kill).
      const std::size_t late = state.unmailedLimits.size() + state.unmailedOthers.size();
      const std::size_t resend = state.pending[0].limits.size() + state.pending[0].others.size();
      EXPECT_LE(mailed, 1u);
      if (mailsWanted > 0) {
        // Kept to go late: all of them when no mail went out; after the mail, those whose entry
        // the cut kept (mailed again, at least once).
        EXPECT_EQ(resend, 0u);
        EXPECT_EQ(state.lateFromLastRun, late);
        if (mailed == 0) {
          EXPECT_EQ(late, warnings) << "the mail was neither sent nor kept";
        } else {
          EXPECT_LE(late, warnings);
        }
      } else if (mailsWanted < 0) {
        EXPECT_EQ(mailed, 0u);
        EXPECT_EQ(late + resend, 0u);
      } else {
        // A failing mail: each warning kept to be mailed late or waiting for its resend, never
        // both (a cut between the two lists' releases leaves some in each).
        EXPECT_EQ(mailed, 0u);
        EXPECT_EQ(late + resend, warnings)
            << late << " late, " << resend << " waiting for the resend";
      }
    }
  }
}

TEST_F(CrashStateTest, AMailAcceptedAndANewTextCopyLoseNothingAtAnyPowerCut) {
  EveryMomentOfTheWarningStep(QStringLiteral("warnings"), false, 5, 1);
}

TEST_F(CrashStateTest, AFailingMailAndAnExistingTextCopyLoseNothingAtAnyPowerCut) {
  ASSERT_TRUE(smtp_.Refuse(QStringLiteral("dest1@example.jp")));
  EveryMomentOfTheWarningStep(QStringLiteral("warnings"), true, 5, 0);
}

TEST_F(CrashStateTest, WarningsWithoutMailLoseNothingAtAnyPowerCut) {
  EveryMomentOfTheWarningStep(QStringLiteral("no-mail"), true, 5, -1);
}

TEST_F(CrashStateTest, TwoWarningsOfOnePassLoseNothingAtAnyPowerCut) {
  EveryMomentOfTheWarningStep(QStringLiteral("two-warnings"), true, 2, 1);
}

// The same step as the system sees it (strace), with the program's own syncs: every rename of
// the step in the user's folders has its folder synced after it, and every write into the text
// copy and the recovery journal is synced, before the program ends.
TEST_F(CrashStateTest, TheWarningStepSyncsThroughTheSystem) {
  if (!QFile::exists(test::kStrace)) GTEST_FAIL() << "strace is needed (scripts/setup)";
  FreshHome(true);
  const QString log = Tmp() + QStringLiteral("/trace.log");
  ASSERT_EQ(test::RunTraced(log, QStringLiteral(QZ_CRASHSTATE_CHILD),
                            {QStringLiteral("warnings"), QStringLiteral("never"), QString(),
                             QStringLiteral("1")},
                            ChildEnvironment()),
            3);
  ASSERT_EQ(AlarmLog().Records().size(), 5u);
  const std::vector<test::TracedCall> calls = test::ReadTrace(log);
  QStringList renames;
  for (const test::TracedCall &c : calls) {
    if (c.kind == test::TracedCall::kRename) renames << c.path;
  }
  EXPECT_TRUE(renames.contains(AlarmLog::DefaultPath())) << renames.join(' ').toStdString();
  QStringList ours;
  for (const QString &path : test::RenamesNotSynced(calls)) {
    if (path.startsWith(Tmp())) ours << path;
  }
  EXPECT_EQ(ours, QStringList()) << "a power cut after the end would undo these";
  const QString text = MonthlyLogFileName(true);
  const QString journal = WarningJournalPath();
  bool textWritten = false;
  for (const test::TracedCall &c : calls)
    textWritten = textWritten || (c.kind == test::TracedCall::kWrite && c.path == text);
  EXPECT_TRUE(textWritten);
  EXPECT_EQ(test::WritesNotSynced(
                calls, [&](const QString &path) { return path == text || path == journal; }),
            QStringList());
}

// An automatic download with its upload: cut when the upload starts and once everything has
// ended. The data file the upload sends is there after the start, and so is every record of
// autodl.lg with its line in the month's text copy, once.
TEST_F(CrashStateTest, ADownloadWithItsUploadLosesNothingAtAnyPowerCut) {
  test::LocalFtpServer ftp;
  ASSERT_TRUE(ftp.Start());
  ftpPort_ = ftp.port;
  const QString unitFolder = GetRootFolder() + QStringLiteral("/data/OFFICE/ROOM1");
  for (const Moment &m : {Moment{"upload", ".kdw", 1}, Moment{"never", "", 1}}) {
    FreshHome(false);
    ASSERT_EQ(RunChild(QStringLiteral("download"), m), std::string(m.point) != "never");
    const std::vector<test::CrashEvent> events = test::ReadCrashEvents(Record());
    Keep();
    for (const test::LostAppend how : {test::LostAppend::kCut, test::LostAppend::kNulFilled}) {
      SCOPED_TRACE(Describe(m, how));
      PutBack();
      const test::PowerCut cut = test::ApplyPowerCut(events, how);
      SCOPED_TRACE("undone: " + cut.undone.join(QStringLiteral(", ")).toStdString() +
                   "; lost: " + cut.lost.join(QStringLiteral(", ")).toStdString());
      WarningMailState state;
      Start(state);
      const QStringList files = QDir(unitFolder).entryList({QStringLiteral("*.kdw")}, QDir::Files);
      // The upload sends a file that is on the disk, and it stays there.
      ASSERT_EQ(files.size(), 1) << files.join(QLatin1Char(' ')).toStdString();
      KdwFileData data;
      QString error;
      EXPECT_TRUE(ReadKdwFile(unitFolder + QLatin1Char('/') + files[0], data, &error))
          << error.toStdString();
      const AutoDlLog log;
      const QByteArray text = ReadAll(MonthlyLogFileName(false));
      EXPECT_FALSE(text.contains('\0'));
      EXPECT_EQ(static_cast<std::size_t>(Lines(text).size()), log.Size()) << text.toStdString();
      if (std::string(m.point) == "never") {
        ASSERT_EQ(log.Size(), 1u);
        EXPECT_EQ(log.RecordAt(0).ftpResult, 1);
      }
    }
  }
}

}  // namespace
}  // namespace qz::crashstate_test
