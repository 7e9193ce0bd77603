// Warning records and their lines whose file took them but could not be synced after: the
// recovery journal keeps them (a power cut may still take them away), the message window says
// so, and they are never written a second time: neither by the next step of the log, which lets
// them go once the file is on the disk, nor by the next start, which finds them where they are.

#include "common/folders.h"
#include "common/notice.h"
#include "common/resstring.h"
#include "common/ringlog.h"
#include "common/safefile.h"
#include "monitor/alarmlog.h"
#include "monitor/warnanalysis.h"
#include "monitor/warnloglane.h"
#include "monitor/warnrecovery.h"
#include "tests/common/file_helpers.h"
#include "tests/common/qstring_print.h"
#include "tests/common/wait_until.h"
#include "tests/monitor/journal_file.h"
#include "tests/monitor/monfixture.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace qz::warnsync_test {
namespace {

using test::JournalRecords;

class WarnSyncTest : public test::MonTest {
 protected:
  void SetUp() override {
    MonTest::SetUp();
    ASSERT_TRUE(QDir().mkpath(Root() + QStringLiteral("/log")));
    ASSERT_TRUE(QDir().mkpath(Root() + QStringLiteral("/log_auto_save")));
    net_.AddGroup("OFFICE", 1, 2);
    net_.nextSerial = 1;
    net_.AddUnit("821", "ROOM1", 1);
  }
  std::vector<AlarmLogRecord> Records() const {
    return {test::PlausibleRecord(1705278600, kWarnBatteryLow),
            test::PlausibleRecord(1705278660, kWarnSensorError)};
  }
  static int TextLines() {
    const QByteArray text = test::Read(MonthlyLogFileName(true));
    return text == "<missing>" ? 0 : static_cast<int>(text.count("\r\n"));
  }
  test::MonNet net_;
};

// The log's folder and the text copy cannot be synced after the step's writes.
TEST_F(WarnSyncTest, WritesNotSyncedStayInTheJournalAndAreNeverWrittenTwice) {
  const QString log = AlarmLog::DefaultPath();
  const QString logFolder = QFileInfo(log).absolutePath();
  for (const bool restart : {false, true}) {
    SCOPED_TRACE(restart ? "the next start" : "the next step");
    QFile::remove(log);
    QFile::remove(MonthlyLogFileName(true));
    QDir(WarningRecoveryFolder()).removeRecursively();
    RecordingNoticeSink sink;
    ScopedNoticeSink notices(&sink);
    WarningMailState state;
    MergeWarningRecovery(state, net_.config);
    ASSERT_NE(state.journal, nullptr);
    const std::vector<AlarmLogRecord> records = Records();
    {
      WriteFaults faults;
      faults.failSync = [logFolder](const char *sync, const QString &path) {
        return (std::string(sync) == "folder-sync" && path == logFolder) ||
               (std::string(sync) == "data-sync" && path.endsWith(QLatin1String(".txt")));
      };
      ScopedWriteFaults scope(std::move(faults));
      JournalKeepAll(&state, {{JournalList::kLog, records}, {JournalList::kText, records}});
      HandOverWarningRecords(state, std::make_shared<PrmNetConfig>(net_.config), records, true,
                             std::make_shared<WarningLogOutcome>());
      ASSERT_TRUE(WaitForWarningLog(state, 30000));
    }
    // In the files, kept in the journal, said; nothing waits to be written again.
    EXPECT_EQ(AlarmLog().Records(), records);
    EXPECT_EQ(TextLines(), 2);
    EXPECT_EQ(JournalRecords(WarningJournalPath(), JournalList::kLog), records);
    EXPECT_EQ(JournalRecords(WarningJournalPath(), JournalList::kText), records);
    EXPECT_TRUE(state.unsavedRecords.empty());
    EXPECT_TRUE(state.unwrittenTextLines.empty());
    EXPECT_TRUE(WarningLogWaitsForSync(state));
    for (const QString &path : {log, MonthlyLogFileName(true)}) {
      const QString said = FillResText(StrId::kWriteNotSynced, {QDir::toNativeSeparators(path)});
      EXPECT_NE(std::find(sink.texts.begin(), sink.texts.end(), said), sink.texts.end())
          << said.toStdString();
    }
    if (restart) {
      // The program ends; the next start finds them in the files.
      WarningMailState next;
      MergeWarningRecovery(next, net_.config);
      ASSERT_TRUE(WaitForWarningLog(next, 30000));
    } else {
      // A pass without new warnings: the files are synced, the journal lets them go.
      ASSERT_TRUE(SaveUnsavedWarningRecords(state, net_.config));
      EXPECT_FALSE(WarningLogWaitsForSync(state));
    }
    EXPECT_EQ(AlarmLog().Records(), records);
    EXPECT_EQ(TextLines(), 2);
    EXPECT_TRUE(JournalRecords(WarningJournalPath(), JournalList::kLog).empty());
    EXPECT_TRUE(JournalRecords(WarningJournalPath(), JournalList::kText).empty());
  }
}

// A power cut after the lines of a step were synced, before the journal let them go, and after a
// later append whose bytes were lost (NUL bytes in their place): the start finds the lines before
// the NUL run and writes them once; the NUL run is cut.
TEST_F(WarnSyncTest, TheStartFindsTheLinesBeforeANulTail) {
  const std::vector<AlarmLogRecord> records = Records();
  QByteArray text;
  for (const AlarmLogRecord &r : records)
    text += LogTextLineBytes(FormatAlarmLogRecord(r, net_.config, 1, 0));
  test::Write(MonthlyLogFileName(true), text + QByteArray(300, '\0'));
  ASSERT_TRUE(QDir().mkpath(WarningRecoveryFolder()));
  {
    auto journal = WarningJournal::Create(WarningJournalPath());
    ASSERT_NE(journal, nullptr);
    ASSERT_TRUE(journal->Keep(JournalList::kText, records));
  }
  // The merge reads the text copy as the power cut left it (the start's cut of the NUL run, on
  // the data-folder writer, may come before or after it).
  WarningMailState state;
  MergeWarningRecovery(state, net_.config);
  ASSERT_TRUE(WaitForWarningLog(state, 30000));
  CutNulTailsAtStart();
  ASSERT_TRUE(test::SettleBackgroundWork());
  EXPECT_EQ(test::Read(MonthlyLogFileName(true)), text);
  EXPECT_TRUE(JournalRecords(WarningJournalPath(), JournalList::kText).empty());
}

}  // namespace
}  // namespace qz::warnsync_test
