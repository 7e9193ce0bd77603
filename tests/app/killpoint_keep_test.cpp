// Kills while a warning is kept in the recovery journal: a child program finds one new warning
// and is killed after the journal's first, second or third write, or after the keep's flush. The
// next start puts the warning once into the log and once into the text copy, and it waits once
// for a mail (the next mail or the resend of a failed one), whatever the journal held at the kill.

#include "common/folders.h"
#include "common/safefile.h"
#include "monitor/alarmlog.h"
#include "monitor/warnanalysis.h"
#include "monitor/warnrecovery.h"
#include "tests/common/home_fixture.h"
#include "tests/monitor/journal_file.h"
#include "tests/monitor/warn_fixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <string>

namespace qz {
namespace {

class KillPointKeepTest : public testing::TempHome {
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
                        int count) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QStringLiteral(QZ_KILLPOINT_CHILD),
                {scenario, point, suffix, QString::number(count)});
    EXPECT_TRUE(child.waitForStarted(30000));
    EXPECT_TRUE(child.waitForFinished(60000));
    return child.exitStatus() == QProcess::CrashExit;
  }

  static int TextLines() {
    QFile file(MonthlyLogFileName(true));
    if (!file.open(QIODevice::ReadOnly)) return 0;
    return static_cast<int>(file.readAll().count('\n'));
  }

  // How often the warning waits for a mail, over the lists of the next mail and of the resends.
  static int WaitingForMail(const WarningMailState &state, const AlarmLogRecord &warning) {
    int n = 0;
    const auto count = [&](const WarningEventList &list) {
      for (const WarningEvent &e : list) {
        if (e.serial == warning.serial && e.kind == warning.kind && e.time == warning.time) ++n;
      }
    };
    count(state.unmailedLimits);
    count(state.unmailedOthers);
    for (const PendingWarnings &p : state.pending) {
      count(p.limits);
      count(p.others);
    }
    return n;
  }

  QByteArray savedData_;
};

TEST_F(KillPointKeepTest, AKillAtAnyWriteOfAKeepLeavesTheWarningToBeLoggedCopiedAndMailedOnce) {
  const struct {
    const char *point;
    int count;
  } cases[] = {{"journal-written", 1},
               {"journal-written", 2},
               {"journal-written", 3},
               {"journal-flushed", 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.point) + " " + std::to_string(c.count));
    QFile::remove(AlarmLog::DefaultPath());
    QFile::remove(MonthlyLogFileName(true));
    QDir(WarningRecoveryFolder()).removeRecursively();
    ASSERT_TRUE(RunKilled("warning-one", c.point, "/alarm_journal.lg", c.count));
    // The next start.
    WarningMailState state;
    MergeWarningRecovery(state, test::WarnConfig());
    const std::vector<AlarmLogRecord> logged = AlarmLog().Records();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].serial, test::WarnSerial(4));
    EXPECT_EQ(logged[0].kind, kWarnSensorError);
    EXPECT_EQ(TextLines(), 1);
    EXPECT_EQ(WaitingForMail(state, logged[0]), 1);
    EXPECT_TRUE(test::JournalRecords(WarningJournalPath(), JournalList::kLog).empty());
    EXPECT_TRUE(test::JournalRecords(WarningJournalPath(), JournalList::kText).empty());
  }
}

}  // namespace
}  // namespace qz
