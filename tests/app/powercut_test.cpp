// Power cuts under the whole program on the sample network (the simulator over real sockets,
// the real mail helper to a local SMTP server, the test clock): the monitoring CSV files are
// synced once at the end of each pass, so that a cut loses at most the pass under way; and, on
// a real ext4 file system cut without its journal flushed right after the pass that finds a
// warning, the start on what the disk kept loses nothing of the warning.

#include "app/mainview.h"
#include "app/patrol.h"
#include "common/folders.h"
#include "common/profile.h"
#include "common/ringlog.h"
#include "common/safefile.h"
#include "common/textconv.h"
#include "monitor/alarmlog.h"
#include "monitor/moncsv.h"
#include "monitor/warnanalysis.h"
#include "monitor/warnrecovery.h"
#include "tests/app/endtoend_fixture.h"
#include "tests/common/crash_recorder.h"
#include "tests/common/powercut_disk.h"
#include "tests/common/wait_until.h"
#include "tests/monitor/journal_file.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace qz::testing {
namespace powercut_test {
namespace {

using namespace std::chrono_literals;

QByteArray ReadAll(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The rows (lines after the three of the header) of each CSV file of `folder`, by name.
std::map<QString, QList<QByteArray>> CsvRows(const QString &folder) {
  std::map<QString, QList<QByteArray>> out;
  for (const QString &name :
       QDir(folder).entryList({QStringLiteral("*.csv")}, QDir::Files, QDir::Name)) {
    QList<QByteArray> lines = ReadAll(folder + QLatin1Char('/') + name).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    out[name] = lines.mid(3);
  }
  return out;
}

class PowerCut : public EndToEndTest {
 protected:
  std::int64_t NextPass() {
    return Seen(view_, [](Patrol &patrol) { return patrol.Schedule()->nextMonitoringTime; });
  }
  void RunNextPass() { TickTo(NextPass()); }
  // ROOM1 goes into a channel-1 limit warning (raw 1400, 40.0 C).
  void RaiseRoom1Warning() {
    ASSERT_TRUE(Simulator()->EditUnit(kRoom1, [](sim::RemoteUnit &u) {
      u.warnings = 1;
      u.statusFlags = 0x10;
      u.words2 = std::array<std::uint16_t, 10>{1400, 0, 6, 0, 1400, 0, 0, 0, 0, 1400};
    }));
  }
  std::size_t WarnMails() {
    std::size_t n = 0;
    for (const QJsonObject &m : smtp_->NewMails()) {
      if (m.value("rcpt_tos").toArray().first().toString() == QLatin1String("warn@example.jp")) ++n;
    }
    return n;
  }
};

// Three passes write a row for each group: the first makes the files, the others append. Each
// file is synced once per pass, after the rows of all groups of that pass; a power cut after
// the third pass's rows, before its syncs, leaves the rows of the first two passes, whichever
// way the file system loses the third's, and the start leaves no NUL byte in the files.
TEST_F(PowerCut, TheCsvFilesAreSyncedOnceAtTheEndOfEachPass) {
  Start(60);
  RunNextPass();  // the first pass after the fetch: no CSV file yet before it
  ASSERT_TRUE(test::SettleBackgroundWork());
  const QString record = Tmp() + QStringLiteral("/record");
  auto recorder = std::make_shared<test::CrashRecorder>(record);
  std::unique_ptr<ScopedWriteFaults> faults;
  {
    WriteFaults f;
    f.at = [recorder](const char *point, const QString &path) { recorder->At(point, path); };
    faults = std::make_unique<ScopedWriteFaults>(std::move(f));
  }
  QDir(CsvFolder()).removeRecursively();
  ASSERT_TRUE(QDir().mkpath(CsvFolder()));
  std::vector<std::map<QString, QList<QByteArray>>> afterPass;
  for (int pass = 0; pass < 3; ++pass) {
    recorder->At("pass", QString::number(pass));
    RunNextPass();
    ASSERT_TRUE(test::SettleBackgroundWork());
    afterPass.push_back(CsvRows(CsvFolder()));
  }
  faults.reset();
  StopApp();
  ASSERT_EQ(afterPass[2].size(), 2u);
  for (const auto &[name, rows] : afterPass[2]) ASSERT_EQ(rows.size(), 3) << name.toStdString();

  const std::vector<test::CrashEvent> events = test::ReadCrashEvents(record);
  // In each pass: every file's syncs come after the rows of every file, one per file.
  std::vector<std::size_t> passStart;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].point == "pass") passStart.push_back(i);
  }
  passStart.push_back(events.size());
  ASSERT_EQ(passStart.size(), 4u);
  std::size_t cutAt = 0;
  for (std::size_t pass = 1; pass < 3; ++pass) {
    SCOPED_TRACE(pass);
    std::size_t lastRow = 0;
    std::map<QString, int> syncs;
    for (std::size_t i = passStart[pass]; i < passStart[pass + 1]; ++i) {
      const test::CrashEvent &e = events[i];
      if (!e.path.endsWith(QLatin1String(".csv"))) continue;
      if (e.point == "appended") lastRow = i;
      if (e.point == "data-synced") {
        ++syncs[e.path];
        EXPECT_GT(i, lastRow) << "a file synced between the rows of one pass";
      }
    }
    EXPECT_EQ(syncs.size(), 2u);
    for (const auto &[path, n] : syncs) EXPECT_EQ(n, 1) << path.toStdString();
    cutAt = lastRow;
  }
  // The third pass cut after its rows, before its syncs.
  const std::vector<test::CrashEvent> cut(events.begin(),
                                          events.begin() + static_cast<std::ptrdiff_t>(cutAt) + 1);
  const QString saved = Tmp() + QStringLiteral("/saved-csv");
  ASSERT_TRUE(test::CopyTree(CsvFolder(), saved));
  for (const test::LostAppend how : {test::LostAppend::kCut, test::LostAppend::kNulFilled}) {
    SCOPED_TRACE(how == test::LostAppend::kCut ? "cut" : "NUL-filled");
    ASSERT_TRUE(test::CopyTree(saved, CsvFolder()));
    test::ApplyPowerCut(cut, how);
    StartApp();
    ASSERT_TRUE(test::SettleBackgroundWork());
    StopApp();
    EXPECT_EQ(CsvRows(CsvFolder()), afterPass[1]);
    for (const QString &name : QDir(CsvFolder()).entryList(QDir::Files))
      EXPECT_FALSE(ReadAll(CsvFolder() + QLatin1Char('/') + name).contains('\0'));
  }
}

// The sample network as the demo runs it, its data root, CSV folder and recovery journal on an
// ext4 file system whose power is cut (shut down without its journal flushed) right after the
// pass in which ROOM1 goes over its limit, when the program has shown, logged and mailed the
// warning. Started again on what the disk kept, the program has the warning record in its log
// once, its line in the text copy once, and the mail sent once or kept to go late; no NUL byte
// in the text copy or the CSV files.
TEST_F(PowerCut, APowerCutAfterTheWarningPassLosesNothingOfTheWarning) {
  test::PowerCutDisk disk;
  QString why;
  if (!disk.Mount(why)) GTEST_SKIP() << why.toStdString();
  const QString root = disk.Path() + QStringLiteral("/root");
  const QString csv = disk.Path() + QStringLiteral("/csv");
  ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/log")));
  ASSERT_TRUE(QDir().mkpath(csv));
  ProfileWriteString(QLatin1String(kProfileSettings), QLatin1String(kProfileRootPath), root);
  WriteProfileCsvFolder(csv);
  // The user's data folder, where the recovery journal lives, on the same disk.
  const QString data = disk.Path() + QStringLiteral("/share");
  ASSERT_TRUE(QDir().mkpath(data));
  qputenv("XDG_DATA_HOME", QFile::encodeName(data));
  ASSERT_TRUE(WarningJournalPath().startsWith(disk.Path()));

  Start(60);
  RunNextPass();
  ASSERT_TRUE(test::SettleBackgroundWork());
  smtp_->NewMails();
  RaiseRoom1Warning();
  RunNextPass();
  ASSERT_TRUE(test::SettleBackgroundWork());
  // The program has done all it does with the warning: logged, written, mailed, let go.
  const std::vector<AlarmLogRecord> before = AlarmLog(AlarmLog::DefaultPath()).Records();
  ASSERT_EQ(before.size(), 1u);
  const QByteArray line =
      QByteArray::fromStdString(WideToAnsi(FormatAlarmLogRecord(before[0], view_->Config(), 1, 0)));
  ASSERT_TRUE(ReadAll(MonthlyLogFileName(true)).contains(line));
  std::size_t mailed = WarnMails();
  ASSERT_EQ(mailed, 1u);
  ASSERT_EQ(Seen(view_, [](Patrol &patrol) { return patrol.WarningMails().journal->Held(); }), 0u);

  ASSERT_TRUE(disk.CutPower()) << disk.Error().toStdString();
  StopApp();
  ASSERT_TRUE(disk.Remount()) << disk.Error().toStdString();

  view_ = StartApp().MainView();
  ASSERT_NE(view_, nullptr);
  ASSERT_TRUE(test::SettleBackgroundWork());
  const std::vector<AlarmLogRecord> after = AlarmLog(AlarmLog::DefaultPath()).Records();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].time, before[0].time);
  EXPECT_EQ(after[0].kind, before[0].kind);
  EXPECT_EQ(after[0].serial, before[0].serial);
  const QByteArray text = ReadAll(MonthlyLogFileName(true));
  EXPECT_FALSE(text.contains('\0'));
  EXPECT_EQ(text.count(line.left(line.lastIndexOf(",\""))), 1) << text.toStdString();
  // Sent once, or kept to be mailed late.
  const std::size_t late = Seen(view_, [](Patrol &patrol) {
    const WarningMailState &state = patrol.WarningMails();
    return state.unmailedLimits.size() + state.unmailedOthers.size();
  });
  EXPECT_TRUE((mailed == 1 && late == 0) || late == 1) << mailed << " mailed, " << late << " late";
  EXPECT_TRUE(test::JournalRecords(WarningJournalPath(), JournalList::kLog).empty());
  EXPECT_TRUE(test::JournalRecords(WarningJournalPath(), JournalList::kText).empty());
  for (const QString &name : QDir(csv).entryList(QDir::Files))
    EXPECT_FALSE(ReadAll(csv + QLatin1Char('/') + name).contains('\0')) << name.toStdString();
  StopApp();
}

}  // namespace
}  // namespace powercut_test
}  // namespace qz::testing
