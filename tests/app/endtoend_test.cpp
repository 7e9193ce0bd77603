// The whole program against the simulator, driven only through the patrol's ticks on the test
// clock, the menu commands and the simulator's controls: start-up, the warning fetch, the passes
// and their files, the link's failures and the patrol's own rules.

#include "app/commands.h"
#include "app/mainframe.h"
#include "app/mainview.h"
#include "app/msgdlg.h"
#include "app/scan.h"
#include "common/commbusy.h"
#include "common/datetext.h"
#include "common/folders.h"
#include "common/notice.h"
#include "common/resstring.h"
#include "model/prmbase.h"
#include "monitor/ui/monitorwin.h"
#include "protocol/cmdbase.h"
#include "tests/app/endtoend_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>

#include <atomic>

#include <gtest/gtest.h>

namespace qz::testing {
namespace {

const std::string kDirect("\x00", 1);
const std::string kViaRelay1("\x00\x01", 2);

// (CH, RELAY, FORMAT) of each current-readings exchange.
struct Exchange {
  std::string ch, relay, format;
  friend bool operator==(const Exchange &, const Exchange &) = default;
};

std::ostream &operator<<(std::ostream &out, const Exchange &e) {
  out << "CH" << e.ch << " RELAY";
  for (unsigned char c : e.relay) out << ' ' << static_cast<int>(c);
  return out << " FORMAT" << e.format;
}

// The document with its reading times and its own name masked.
QByteArray MaskTimes(QByteArray xml, const QString &name) {
  QString text = QString::fromUtf8(xml);
  text.replace(QRegularExpression(QStringLiteral("<unix_time>\\d+</unix_time>")),
               QStringLiteral("<unix_time>*</unix_time>"));
  text.replace(QRegularExpression(QStringLiteral("<time_str>[^<]*</time_str>")),
               QStringLiteral("<time_str>*</time_str>"));
  text.replace(QStringLiteral("name=\"") + name + QLatin1Char('"'), QStringLiteral("name=\"*\""));
  return text.toUtf8();
}

// Compares with tests/app/golden/endtoend/NAME; a missing golden is written under the build
// folder for review and fails.
void ExpectGolden(const QString &name, const QByteArray &actual) {
  QFile golden(QStringLiteral(QZ_SOURCE_DIR "/tests/app/golden/endtoend/") + name);
  if (!golden.open(QIODevice::ReadOnly)) {
    QDir().mkpath(QStringLiteral(QZ_BINARY_DIR "/endtoend"));
    QFile out(QStringLiteral(QZ_BINARY_DIR "/endtoend/") + name);
    if (out.open(QIODevice::WriteOnly)) out.write(actual);
    ADD_FAILURE() << "no golden " << name.toStdString() << "; written under the build folder";
    return;
  }
  EXPECT_EQ(golden.readAll(), actual) << name.toStdString();
}

class EndToEnd : public EndToEndTest {
 protected:
  std::vector<Exchange> Exchanges() const {
    std::vector<Exchange> out;
    for (const Asked &a : ReadingRequests()) out.push_back({a.ch, a.relay, a.format});
    return out;
  }
  // The rows of a CSV file (its lines after the three header lines).
  QList<QByteArray> CsvRows(const QString &name) const {
    QList<QByteArray> lines = ReadFile(JoinPath(CsvFolder(), name)).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines.mid(3);
  }
  QString CsvOf(const char *group) const {
    for (const QString &name : CsvFiles()) {
      if (name.endsWith(QLatin1Char('_') + QLatin1String(group) + QStringLiteral(".csv")))
        return name;
    }
    return QString();
  }
  int TotalCsvRows() const {
    int rows = 0;
    for (const QString &name : CsvFiles()) rows += CsvRows(name).size();
    return rows;
  }
  // The next pass time of the schedule.
  std::int64_t NextPass() { return Seen(view_, ScheduleOf).nextMonitoringTime; }
  // Ticks up to the next pass and through it.
  void RunNextPass() { TickTo(NextPass()); }
};

// The three exchanges of a healthy Format1 pass: LAB, then OFFICE direct, then OFFICE behind
// relay 1.
const std::vector<Exchange> kHealthyPass = {
    {"2", kDirect, "1"}, {"1", kDirect, "1"}, {"1", kViaRelay1, "1"}};

TEST_F(EndToEnd, StartWithoutTicksWritesTheTreeFileMakesTheWindowsAndTheSchedule) {
  Start(60);
  const std::int64_t start = NowSeconds();

  // The tree file, as the settings file describes the sample network.
  const QByteArray tree = ReadFile(GetTreeInfoPath());
  EXPECT_EQ(tree, QByteArray("1\\800\\009A0001\\0\\9A0001\\qz9A0001\r\n"
                             "2\\grp\\LAB\\0\\14131211_18171615\\grp14131211_18171615\r\n"
                             "3\\828\\PULSE\\1\\C20004\\\r\n"
                             "2\\grp\\OFFICE\\0\\04030201_08070605\\grp04030201_08070605\r\n"
                             "3\\80R\\1\\1\\9A1001\\\r\n"
                             "4\\821\\STORE\\5\\B80003\\\r\n"
                             "3\\821\\ROOM1\\1\\B80001\\\r\n"
                             "3\\852\\LIGHT\\2\\C00002\\\r\n"));
  ASSERT_EQ(view_->TreeItems().size(), 8u);
  EXPECT_EQ(view_->Tree()->topLevelItemCount(), 1);

  // One real monitor window per group, keyed by the group's item, all hidden.
  std::vector<int> keys;
  for (const auto &[index, window] : view_->MonitorWindows()) {
    keys.push_back(index);
    ASSERT_NE(window->Window(), nullptr);
    EXPECT_FALSE(window->Window()->isVisible());
  }
  EXPECT_EQ(keys, (std::vector<int>{1, 3}));

  // The short schedule: the fetch at +55 s, the first pass at +60 s on the 10-second grid.
  EXPECT_EQ(Seen(view_, ScheduleOf).warningInfoTime, start + 55);
  EXPECT_EQ(NextPass(), start + 60);
  EXPECT_FALSE(Seen(view_, [](Patrol &patrol) { return patrol.ActionRunning(); }));
  EXPECT_TRUE(Seen(view_, [](Patrol &patrol) { return patrol.FirstPassPending(); }));
  // The start-up check found the base unit; nothing else went to the base unit.
  EXPECT_EQ(view_->ConnectedSerial(), kSampleBaseSerial);
  EXPECT_TRUE(ReadingRequests().empty());
  EXPECT_TRUE(CsvFiles().isEmpty());
  EXPECT_TRUE(MonitoringFiles().isEmpty());
  EXPECT_TRUE(ConnectErrorText().isEmpty());
  EXPECT_TRUE(messageBoxes_.shown.empty());
}

TEST_F(EndToEnd, WarningFetchThenFirstPassWithItsRequestsDocumentRowsAndScanLog) {
  Start(60);
  const std::int64_t start = NowSeconds();
  ClearRequests();
  TickTo(start + 54);
  EXPECT_TRUE(ReadingRequests().empty());

  // +55 s: the warning details of the two units whose warnings are monitored, ROOM1 (direct)
  // and STORE (behind relay 1), asked in scan order; their states in tree order.
  Tick(1);
  EXPECT_EQ(Exchanges(), (std::vector<Exchange>{{"1", kDirect, "2"}, {"1", kViaRelay1, "2"}}));
  EXPECT_EQ(Seen(view_, ScheduleOf).warningInfoTime, 0);
  const std::vector<UnitWarningState> states =
      Seen(view_, [](Patrol &patrol) { return patrol.WarningMails().unitStates; });
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0].serial, kStore);
  EXPECT_EQ(states[1].serial, kRoom1);

  // +60 s: the first pass.
  ClearRequests();
  TickTo(start + 59);
  EXPECT_TRUE(ReadingRequests().empty());
  Tick(1);
  EXPECT_EQ(Exchanges(), kHealthyPass);
  EXPECT_FALSE(Seen(view_, [](Patrol &patrol) { return patrol.FirstPassPending(); }));
  EXPECT_EQ(NextPass(), start + 120);
  EXPECT_FALSE(MonitoringRunning());
  EXPECT_FALSE(CommBusy());

  // One CSV file per group with its first row, stamped with the pass's time.
  ASSERT_EQ(CsvFiles().size(), 2);
  const QString lab = CsvOf("LAB");
  const QString office = CsvOf("OFFICE");
  ASSERT_FALSE(lab.isEmpty());
  ASSERT_FALSE(office.isEmpty());
  EXPECT_EQ(CsvRows(lab).size(), 1);
  EXPECT_EQ(CsvRows(office).size(), 1);
  EXPECT_TRUE(CsvRows(office)[0].startsWith("2026-04-01 09:01:00,46113.3756944444,"))
      << CsvRows(office)[0].toStdString();

  // The current-values document, kept in the monitoring folder and mailed.
  const QStringList files = MonitoringFiles();
  ASSERT_EQ(files.size(), 1) << files.join(QLatin1Char(' ')).toStdString();
  EXPECT_TRUE(files[0].startsWith(QStringLiteral("cur_0901"))) << files[0].toStdString();
  const QByteArray xml = ReadFile(JoinPath(MonitoringFolder(), files[0]));
  // Byte for byte, but for the times of the readings, which lie within the pass.
  const QRegularExpression unixTime(QStringLiteral("<current>\\s*<unix_time>(\\d+)</unix_time>"));
  int currents = 0;
  for (auto it = unixTime.globalMatch(QString::fromUtf8(xml)); it.hasNext(); ++currents) {
    const std::int64_t t = it.next().captured(1).toLongLong();
    // The moment of the reading: its reception less the unit's age (10 s) and the reply's LAST.
    EXPECT_GE(t, start + 60 - 15);
    EXPECT_LE(t, start + 60);
  }
  EXPECT_GT(currents, 0);
  ExpectGolden(QStringLiteral("first_pass.xml"), MaskTimes(xml, files[0]));
  const std::vector<QJsonObject> mails = smtp_->NewMails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].value("subject").toString(), QStringLiteral("現在値"));

  // The scan log: the fetch's Format2 sequence, then the pass's order and Format1 sequence.
  const QByteArray log = RscanLog();
  const qsizetype f2 = log.indexOf("\r\n-Start Scan Sequence Format2-\r\n");
  const qsizetype order = log.indexOf("\r\n-- Scan Order -- (");
  const qsizetype f1 = log.indexOf("\r\n-Start Scan Sequence Format1-\r\n");
  EXPECT_GE(f2, 0);
  EXPECT_GT(f1, order);
  EXPECT_TRUE(
      log.contains("name=PULSE, remote_serial=C20004, remNo=1, nGrp=1, rlyNum=1 \r\n"
                   "name=ROOM1, remote_serial=B80001, remNo=1, nGrp=3, rlyNum=1 \r\n"
                   "name=LIGHT, remote_serial=C00002, remNo=2, nGrp=3, rlyNum=1 \r\n"
                   "name=LIGHT, remote_serial=C00002, remNo=3, nGrp=3, rlyNum=1 \r\n"
                   "name=STORE, remote_serial=B80003, remNo=5, nGrp=3, rlyNum=2 \r\n"
                   "---\r\n"));
  EXPECT_TRUE(log.contains("scan ok remoteNo=5 grp=OFFICE\r\n-End Scan Sequence Format1-\r\n"));
  EXPECT_TRUE(ConnectErrorText().isEmpty());
  EXPECT_TRUE(MessageText().isEmpty()) << MessageText().toStdString();
}

// The settings file's date template is in force from the start: the sample date of the
// base-unit list and the scan log's order line use it before any reload.
TEST_F(EndToEnd, DateTemplateOfTheSettingsIsUsedRightAfterStart) {
  Start(60, [](PrmBase &p) {
    p.GetQZ800Prm()->paramMap["DateTimeFormat"] = TextToItemBytes("*Y/*m/*d *H:*i:*s");
  });
  ASSERT_EQ(view_->VisibleList(), CQz800wMngView::kBaseList);
  const QString sample = view_->List(CQz800wMngView::kBaseList)->topLevelItem(3)->text(1);
  EXPECT_TRUE(
      QRegularExpression(QStringLiteral("^2026/04/01 09:00:\\d\\d$")).match(sample).hasMatch())
      << sample.toStdString();
  RunNextPass();
  const QByteArray log = RscanLog();
  const qsizetype order = log.indexOf("\r\n-- Scan Order -- (");
  ASSERT_GE(order, 0) << log.toStdString();
  const QString line = QString::fromLatin1(log.mid(order + 2, 40));
  EXPECT_TRUE(
      QRegularExpression(QStringLiteral("^-- Scan Order -- \\(2026/04/01 09:0\\d:\\d\\d\\)\r\n"))
          .match(line)
          .hasMatch())
      << line.toStdString();
}

TEST_F(EndToEnd, LaterPassesFollowTheTenSecondGrid) {
  Start(60);
  const std::int64_t start = NowSeconds();
  RunNextPass();
  for (int pass = 2; pass <= 4; ++pass) {
    SCOPED_TRACE(pass);
    const std::int64_t due = start + 60 * pass;
    EXPECT_EQ(NextPass(), due);
    ClearRequests();
    TickTo(due - 1);
    EXPECT_TRUE(ReadingRequests().empty());
    Tick(1);
    EXPECT_EQ(Exchanges(), kHealthyPass);
    EXPECT_EQ(TotalCsvRows(), 2 * pass);
  }
  // The group's window holds the four passes.
  SaveScreenshot(view_->MonitorWindows().at(3)->Window(),
                 QStringLiteral("endtoend_monitor_office"));
  // A current-values file per pass (one a minute), each mailed.
  EXPECT_EQ(MonitoringFiles().size(), 4);
  EXPECT_EQ(smtp_->NewMails().size(), 4u);
}

TEST_F(EndToEnd, UnpluggedBaseUnitIsReportedAndThePassAfterThePlugClearsIt) {
  Start(60);
  RunNextPass();
  ASSERT_EQ(TotalCsvRows(), 2);
  Simulator()->Unplug(kSampleBaseSerial);
  Simulator()->Unplug(kRelayBase);
  ClearRequests();
  RunNextPass();
  // No readings: the windows are refreshed without a row, the failure goes to its window.
  EXPECT_TRUE(ReadingRequests().empty());
  EXPECT_EQ(TotalCsvRows(), 2);
  EXPECT_EQ(ConnectErrorText(), LoadResString(StrId::kNoBaseUnit) + QLatin1Char(' ') +
                                    LoadResString(StrId::kMonitoringFailed));
  EXPECT_TRUE(view_->ConnectErrorWindow()->isVisible());
  EXPECT_EQ(MonitoringFiles().size(), 1);

  Simulator()->Plug(kSampleBaseSerial);
  Simulator()->Plug(kRelayBase);
  RunNextPass();
  EXPECT_EQ(Exchanges(), kHealthyPass);
  EXPECT_EQ(TotalCsvRows(), 4);
  EXPECT_TRUE(ConnectErrorText().isEmpty());
  EXPECT_FALSE(view_->ConnectErrorWindow()->isVisible());
}

TEST_F(EndToEnd, RelayAnsweringInPlaceOfTheBaseUnitIsNamedInTheReport) {
  Start(60);
  RunNextPass();
  Simulator()->Unplug(kSampleBaseSerial);
  ClearRequests();
  RunNextPass();
  EXPECT_TRUE(ReadingRequests().empty());
  EXPECT_EQ(ConnectErrorText(), LoadResString(StrId::kNoBaseUnit) + QStringLiteral("(") +
                                    LoadResString(StrId::kRelayConnected) + QStringLiteral(") ") +
                                    LoadResString(StrId::kMonitoringFailed));
  // Only the relay was asked who it is.
  for (const Asked &a : Requests()) EXPECT_EQ(a.base, kRelayBase) << a.command;
  EXPECT_EQ(TotalCsvRows(), 2);
}

TEST_F(EndToEnd, UnitThatNeverAnswersIsAskedInEveryCycleAndListedWithoutData) {
  Start(60);
  RunNextPass();
  ASSERT_TRUE(Simulator()->EditUnit(kPulse, [](sim::RemoteUnit &u) { u.silent = true; }));
  ClearRequests();
  RunNextPass();
  // LAB is asked in all three cycles; the OFFICE units answer in the first one.
  EXPECT_EQ(Exchanges(), (std::vector<Exchange>{{"2", kDirect, "1"},
                                                {"1", kDirect, "1"},
                                                {"1", kViaRelay1, "1"},
                                                {"2", kDirect, "1"},
                                                {"2", kDirect, "1"}}));
  const QByteArray log = RscanLog();
  EXPECT_TRUE(log.contains("START Target remote=PULSE(Serial:C20004) retry(2)\r\n"));
  EXPECT_EQ(TotalCsvRows(), 4);
  // The document lists the silent unit as well, without a reading.
  const QStringList files = MonitoringFiles();
  ASSERT_EQ(files.size(), 2);
  const QByteArray xml = ReadFile(JoinPath(MonitoringFolder(), files[1]));
  EXPECT_TRUE(xml.contains("<serial>00C20004</serial>"));
  EXPECT_TRUE(xml.contains("<value valid=\"false\">"));
}

TEST_F(EndToEnd, UnitAnsweringOnlyInTheSecondCycleIsReadThen) {
  Start(60);
  RunNextPass();
  ASSERT_TRUE(
      Simulator()->EditUnit(kPulse, [](sim::RemoteUnit &u) { u.answerFrom = u.asked + 1; }));
  ClearRequests();
  RunNextPass();
  EXPECT_EQ(
      Exchanges(),
      (std::vector<Exchange>{
          {"2", kDirect, "1"}, {"1", kDirect, "1"}, {"1", kViaRelay1, "1"}, {"2", kDirect, "1"}}));
  const QByteArray log = RscanLog();
  EXPECT_TRUE(log.contains("START Target remote=PULSE(Serial:C20004) retry(1)\r\n"));
  EXPECT_FALSE(log.contains("retry(2)"));
}

TEST_F(EndToEnd, BusyChannelIsNoticedAndTheUnitAskedAgain) {
  Start(60);
  RunNextPass();
  sim::Fault busy;
  busy.command = "EWRSC";
  busy.action = sim::FaultAction::kStatus;
  busy.status = "0004,0021";
  busy.count = 2;
  Simulator()->AddFault(kSampleBaseSerial, busy);
  ClearRequests();
  RunNextPass();
  // The first exchange (LAB) finds the channel busy, and so does the command's one retry; LAB
  // is asked again in the next cycle.
  EXPECT_EQ(Exchanges(), (std::vector<Exchange>{{"2", kDirect, "1"},
                                                {"2", kDirect, "1"},
                                                {"1", kDirect, "1"},
                                                {"1", kViaRelay1, "1"},
                                                {"2", kDirect, "1"}}));
  EXPECT_TRUE(MessageText().contains(ChannelBusyText("LAB", "PULSE", kPulse)))
      << MessageText().toStdString();
  EXPECT_EQ(TotalCsvRows(), 4);
}

TEST_F(EndToEnd, RewrittenSettingsFileRestartsTheScheduleWithTheNewInterval) {
  Start(60);
  const std::int64_t start = NowSeconds();
  RunNextPass();
  ASSERT_EQ(NextPass(), start + 120);
  // The settings utility writes the file again with a ten-minute interval.
  clock_.SetSeconds(start + 90);
  WriteSettings(600);
  QFile file(SettingsFilePath());
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  ASSERT_TRUE(file.setFileTime(file.fileTime(QFileDevice::FileModificationTime).addSecs(5),
                               QFileDevice::FileModificationTime));
  file.close();
  ClearRequests();
  Tick(1);
  // The reload waited a second; the long schedule starts from then.
  const std::int64_t reload = start + 91;
  EXPECT_EQ(Seen(view_, ScheduleOf).warningInfoTime, reload + 1 + 120);
  EXPECT_EQ(NextPass(), reload + 1 + 300 + (10 - (reload + 1 + 300) % 10) % 10);
  EXPECT_TRUE(Seen(view_, [](Patrol &patrol) { return patrol.FirstPassPending(); }));
  EXPECT_EQ(view_->MonitorWindows().size(), 2u);
  // No pass at the old time.
  TickTo(start + 200);
  EXPECT_TRUE(ReadingRequests().empty());
  const std::int64_t next = NextPass();
  RunNextPass();
  const std::vector<Exchange> all = Exchanges();
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(std::vector<Exchange>(all.end() - 3, all.end()), kHealthyPass);
  EXPECT_EQ(NextPass(), next + 600);
}

TEST_F(EndToEnd, PauseHoldsEveryActionAndTheOverduePassFollowsTheResume) {
  Start(60);
  const std::int64_t start = NowSeconds();
  view_->OnCommand(kCmdPausePatrol);
  EXPECT_FALSE(view_->PatrolRunning());
  EXPECT_TRUE(MessageShown(StrId::kPatrolStopped));
  EXPECT_TRUE(view_->IsCommandChecked(kCmdPausePatrol));
  ClearRequests();
  TickTo(start + 200);
  EXPECT_TRUE(Requests().empty());
  EXPECT_EQ(NextPass(), start + 60);

  view_->OnCommand(kCmdPausePatrol);
  EXPECT_TRUE(view_->PatrolRunning());
  EXPECT_TRUE(MessageShown(StrId::kPatrolStarted));
  EXPECT_FALSE(view_->IsCommandChecked(kCmdPausePatrol));
  // The overdue fetch first, then the overdue pass.
  Tick(1);
  EXPECT_EQ(Exchanges().size(), 2u);
  Tick(1);
  EXPECT_EQ(Exchanges().size(), 5u);
  EXPECT_EQ(NextPass() % 10, 0);
  EXPECT_GE(NextPass(), NowSeconds() + 10);
}

TEST_F(EndToEnd, TickWhileCommBusyIsHeldDoesNothingAtAll) {
  Start(60);
  const std::int64_t start = NowSeconds();
  SetCommBusy(true);
  // Even a changed settings file waits.
  WriteSettings(600);
  QFile file(SettingsFilePath());
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  ASSERT_TRUE(file.setFileTime(file.fileTime(QFileDevice::FileModificationTime).addSecs(5),
                               QFileDevice::FileModificationTime));
  file.close();
  ClearRequests();
  TickTo(start + 120);
  EXPECT_TRUE(Requests().empty());
  EXPECT_EQ(NextPass(), start + 60);
  SetCommBusy(false);
  // The first free tick reloads the settings and starts the long schedule from there.
  Tick(1);
  EXPECT_EQ(Seen(view_, ScheduleOf).warningInfoTime, NowSeconds() + 120);
  EXPECT_TRUE(ReadingRequests().empty());
}

TEST_F(EndToEnd, ClosingDuringAPassIsRefused) {
  Start(60, {}, /*show=*/true);
  CMainFrame *frame = App()->MainFrame();
  ASSERT_NE(frame, nullptr);
  bool busyWhenAsked = false;
  int refused = 0;
  TickTo(NowSeconds() + 59);
  ClearRequests();
  // Once the pass's scan has sent its first request, the frame is asked to close while the
  // pass waits for the reply.
  auto asked = std::make_shared<std::atomic<bool>>(false);
  Simulator()->SetRequestObserver([asked](const sim::LogEntry &e) {
    if (e.command == "EWRSC") *asked = true;
  });
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, frame, [&] {
    if (!*asked || refused > 0) return;
    busyWhenAsked = CommBusy();
    const std::size_t before = messageBoxes_.shown.size();
    frame->close();
    refused = messageBoxes_.shown.size() > before ? 1 : -1;
  });
  poll.start(0);
  Tick(1);
  poll.stop();
  Simulator()->SetRequestObserver(nullptr);
  EXPECT_TRUE(busyWhenAsked);
  EXPECT_EQ(refused, 1);
  EXPECT_TRUE(MessageShown(StrId::kCloseWhileBusy));
  EXPECT_TRUE(frame->isVisible());
  EXPECT_EQ(Exchanges(), kHealthyPass);
  SaveScreenshot(frame, QStringLiteral("endtoend_after_refused_close"));
}

}  // namespace
}  // namespace qz::testing
