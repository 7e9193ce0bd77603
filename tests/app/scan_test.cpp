// The monitoring scans end to end: the program's scan code, the link's worker and sockets and
// the simulator on the sample network, on the test clock.

#include "app/scan.h"
#include "app/mainview.h"
#include "app/monpass.h"
#include "app/msgdlg.h"
#include "app/treefile.h"
#include "common/commbusy.h"
#include "common/datetext.h"
#include "common/folders.h"
#include "common/modelcode.h"
#include "common/notice.h"
#include "common/parsers.h"
#include "common/profile.h"
#include "common/resstring.h"
#include "model/chkindvalue.h"
#include "model/netquery.h"
#include "model/session.h"
#include "monitor/rscanlog.h"
#include "monitor/ui/monitorwin.h"
#include "sim/scenario.h"
#include "sim/scenario_prm.h"
#include "tests/app/app_fixture.h"
#include "tests/common/home_thread.h"
#include "tests/common/run_task.h"
#include "tests/common/wait_until.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <set>
#include <string>

namespace qz {
namespace {

using testing::AppFixture;
using testing::kSampleBaseSerial;
using testing::RunTask;

// Serials of the sample network's remote units, as the simulator and the tree both know them.
// Tests find readings with Find and requests with ItemText by these values, together with a remote
// number.
constexpr std::uint32_t kRoom1 = 0x00B80001;
constexpr std::uint32_t kLight = 0x00C00002;  // QZ-852: numbers 2 and 3
constexpr std::uint32_t kStore = 0x00B80003;  // behind relay 1
constexpr std::uint32_t kPulse = 0x00C20004;  // group LAB

// Starts the simulator and the program on the sample settings. It then copies the main view's
// network configuration and tree items, so each test builds its scan contexts from these copies.
class ScanTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    WriteSampleSettings();
    StartSimulator();
    view_ = StartApp().MainView();
    ASSERT_NE(nullptr, view_);
    config_ = view_->Config();
    items_ = view_->TreeItems();
    errors_ = std::make_unique<CBaseConnectErrDlg>();
    // Drops the requests sent while the program started, so Readings() and RequestLog() hold only
    // what the test itself causes.
    Simulator()->ClearRequestLog();
  }
  void TearDown() override {
    // Both flags are set through free functions, not through the fixture. They are cleared here so
    // that a test ended early by a failed assertion does not leave either flag set for the next
    // test.
    SetMonitoringRunning(false);
    SetCommBusy(false);
    errors_.reset();
    AppFixture::TearDown();
  }

  // Each call builds a fresh context over config_ and items_, so an edit to items_ made before the
  // call is seen by that scan. The callbacks collect every shown notice text in notices_ and count
  // hides in hidden_.
  ScanContext Scan() {
    ScanContext scan{config_, items_};
    scan.dateTemplate = QStringLiteral("*Y/*m/*d *H:*i:*s");
    scan.connectErrors = errors_.get();
    scan.showNotice = [this](const QString &text) { notices_.push_back(text); };
    scan.hideNotice = [this] { ++hidden_; };
    return scan;
  }
  // Selects the base unit as the pass does before its first scan.
  void SelectBase() {
    // Only the success of the selection is checked; the serial, status and relay outputs are
    // thrown away. Clearing the log afterwards keeps the selection's own requests out of
    // Readings().
    CmdSession session;
    std::uint32_t serial = 0;
    int status = 0;
    bool relay = false;
    ASSERT_TRUE(SelectBaseUnit(session, config_, serial, status, relay));
    Simulator()->ClearRequestLog();
  }
  void SwitchRscanLog(const char *value) {
    ASSERT_TRUE(QDir().mkpath(Root() + QStringLiteral("/log")));
    // RscanLogPath(false) names the switch file, which lives in the log folder made just above.
    // Truncating it replaces any earlier switch value, so calls can follow one another within a
    // test.
    QFile file(RscanLogPath(false));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray("[Settings]\r\nrscanlogoutput=") + value + "\r\n");
  }
  // Once the data-folder writer has appended what the scans handed over.
  QByteArray RscanLog() const {
    // This is an EXPECT rather than an ASSERT because the method returns a value. A missing log
    // file reads as an empty array, and the tests with logging off rely on that.
    EXPECT_TRUE(test::SettleBackgroundWork());
    QFile file(RscanLogPath(true));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  // The first requests (ACT=0) of the current-readings exchanges, in order.
  std::vector<sim::LogEntry> Readings(int format = -1) const {
    // Filters the request log to EWRSC commands whose ACT item is "0". With a format of 0 or more
    // it keeps only requests whose FORMAT item is that number as text; the default of -1 keeps
    // every format.
    std::vector<sim::LogEntry> out;
    for (const sim::LogEntry &e : Simulator()->RequestLog()) {
      if (e.command != "EWRSC" || ItemText(e, "ACT") != "0") continue;
      if (format >= 0 && ItemText(e, "FORMAT") != std::to_string(format)) continue;
      out.push_back(e);
    }
    return out;
  }
  static std::string ItemText(const sim::LogEntry &e, const char *name) {
    const auto it = e.items.find(name);
    return it == e.items.end() ? std::string("<none>")
                               : std::string(it->second.begin(), it->second.end());
  }
  // A linear search on both the serial and the remote number, because a two-number unit appears
  // once for each of its numbers. It returns null when nothing matches, so callers ASSERT on the
  // result before using it.
  static const CurrentReading *Find(const std::vector<CurrentReading> &list, std::uint32_t serial,
                                    int number) {
    for (const CurrentReading &r : list) {
      if (r.serial == serial && r.number == number) return &r;
    }
    return nullptr;
  }

  CQz800wMngView *view_ = nullptr;
  PrmNetConfig config_;
  std::vector<UnitTreeItem> items_;
  std::unique_ptr<CBaseConnectErrDlg> errors_;
  // Filled by the callbacks of the contexts that Scan() returns; hidden_ counts hideNotice calls.
  std::vector<QString> notices_;
  int hidden_ = 0;
};

TEST_F(ScanTest, ScanOrderPutsRelayUnitsLastAndTwoNumberUnitsTwice) {
  std::vector<ScanOrderEntry> order;
  // Each number of a two-number unit becomes its own entry, so LIGHT appears twice, under 2 and
  // under 3.
  BuildScanOrder(Scan(), order);
  std::vector<std::pair<std::uint32_t, int>> got;
  for (const ScanOrderEntry &e : order) got.emplace_back(e.serial, e.number);
  // The tree lists LAB first, and STORE (behind relay 1) before the direct OFFICE units.
  const std::vector<std::pair<std::uint32_t, int>> want = {
      {kPulse, 1}, {kRoom1, 1}, {kLight, 2}, {kLight, 3}, {kStore, 5}};
  EXPECT_EQ(want, got);
  // Group positions in the high half, route lengths in the low half.
  EXPECT_EQ(0x00010001u, order[0].key);
  EXPECT_EQ(0x00030001u, order[1].key);
  EXPECT_EQ(0x00030002u, order[4].key);
}

TEST_F(ScanTest, AllUnitsAnswerInTheFirstCycleWithExactLogLines) {
  SwitchRscanLog("1");
  SelectBase();
  std::vector<CurrentReading> readings;
  RunTask(ScanSequenceFormat1(Scan(), 1, readings));

  // Five readings come from four units, because LIGHT answers under both of its numbers.
  ASSERT_EQ(5u, readings.size());
  const CurrentReading *first = Find(readings, kLight, 2);
  const CurrentReading *second = Find(readings, kLight, 3);
  ASSERT_TRUE(first && second);
  // A QZ-852's readings are numbered 1 and 2 in qz852Number, in the order of its remote numbers 2
  // and 3.
  EXPECT_EQ(1, first->qz852Number);
  EXPECT_EQ(2, second->qz852Number);
  const CurrentReading *pulse = Find(readings, kPulse, 1);
  ASSERT_TRUE(pulse);
  EXPECT_EQ(250, pulse->pulseCount);
  EXPECT_EQ(250, pulse->raw1);
  EXPECT_EQ(kReadingOneValue, pulse->raw2);
  const CurrentReading *room = Find(readings, kRoom1, 1);
  ASSERT_TRUE(room);
  EXPECT_EQ(1253, room->raw1);
  EXPECT_EQ(kReadingOneValue, room->raw2);  // a QZ-821: one temperature value
  // Every answered reading carries mode 1. The readings padded for silent units carry mode 0 (see
  // TwoSilentUnitsAreAskedTwiceThenPadded).
  for (const CurrentReading &r : readings) EXPECT_EQ(1, r.mode);

  // One reply of the direct OFFICE route carries ROOM1 and both LIGHT numbers.
  const auto asked = Readings();
  // There are three requests for five scan entries: one for LAB, one for OFFICE's direct route and
  // one for STORE behind the relay. LIGHT's two entries send nothing, because the direct OFFICE
  // reply already held them; the log shows this as "already scanned".
  ASSERT_EQ(3u, asked.size());
  EXPECT_EQ("2", ItemText(asked[0], "CH"));
  // The ID items are the group IDs, the same bytes as the groups used in Format1ReadingTest: the
  // LAB bytes here and the OFFICE bytes in the next request.
  EXPECT_EQ(std::string("\x11\x12\x13\x14\x15\x16\x17\x18", 8), ItemText(asked[0], "ID"));
  EXPECT_EQ(std::string("\x00", 1), ItemText(asked[0], "RELAY"));
  EXPECT_EQ("1", ItemText(asked[0], "MAX"));
  EXPECT_EQ("1", ItemText(asked[0], "FORMAT"));
  EXPECT_EQ("1", ItemText(asked[1], "CH"));
  EXPECT_EQ(std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8), ItemText(asked[1], "ID"));
  EXPECT_EQ(std::string("\x00", 1), ItemText(asked[1], "RELAY"));
  EXPECT_EQ("5", ItemText(asked[1], "MAX"));
  EXPECT_EQ(std::string("\x00\x01", 2), ItemText(asked[2], "RELAY"));
  EXPECT_EQ("5", ItemText(asked[2], "MAX"));
  EXPECT_EQ("1", ItemText(asked[2], "FORMAT"));

  const QByteArray log = RscanLog();
  // The header time is the test clock's start time, formatted with the same template that Scan()
  // sets.
  const QByteArray when =
      FormatDateTemplate(kStartSeconds, QStringLiteral("*Y/*m/*d *H:*i:*s")).toLatin1();
  QList<QByteArray> lines = log.split('\n');
  // The dumps are checked for their form; every other line byte for byte.
  const QRegularExpression dump(QStringLiteral("^([0-9A-F]{2} )+\r?$"));
  QByteArray rest;
  for (const QByteArray &line : lines) {
    if (dump.match(QString::fromLatin1(line)).hasMatch()) continue;
    rest += line + '\n';
  }
  // Splitting leaves an empty last element after the final '\n', and the loop above appends a '\n'
  // to it. Worked: "a\nb\n" splits to "a", "b" and "", giving "a\nb\n\n"; chopping one byte gives
  // back "a\nb\n".
  rest.chop(1);
  // A dump whose length is a multiple of 16 is followed by an empty line (see
  // DumpsAndLinesAreWrittenExactly). So after the dumps are removed, the PULSE and STORE replies
  // leave a bare "\r\n", while ROOM1's reply leaves none.
  EXPECT_EQ((QByteArray("\r\n-- Scan Order -- (") + when +
             ")\r\n"
             "name=PULSE, remote_serial=C20004, remNo=1, nGrp=1, rlyNum=1 \r\n"
             "name=ROOM1, remote_serial=B80001, remNo=1, nGrp=3, rlyNum=1 \r\n"
             "name=LIGHT, remote_serial=C00002, remNo=2, nGrp=3, rlyNum=1 \r\n"
             "name=LIGHT, remote_serial=C00002, remNo=3, nGrp=3, rlyNum=1 \r\n"
             "name=STORE, remote_serial=B80003, remNo=5, nGrp=3, rlyNum=2 \r\n"
             "---\r\n"
             "\r\n-Start Scan Sequence Format1-\r\n"
             "START Target remote=PULSE(Serial:C20004) retry(0)\r\n"
             "Do ScanCmd remote_serial:C20004 Grp:LAB\r\n"
             "data:\r\n"
             "\r\n"  // 32 bytes: two full dump lines, then the empty line
             "scan ok remoteNo=1 grp=LAB\r\n"
             "START Target remote=ROOM1(Serial:B80001) retry(0)\r\n"
             "Do ScanCmd remote_serial:B80001 Grp:OFFICE\r\n"
             "data:\r\n"
             "scan ok remoteNo=1 grp=OFFICE\r\n"
             "scan ok remoteNo=2 grp=OFFICE\r\n"
             "scan ok remoteNo=3 grp=OFFICE\r\n"
             "START Target remote=LIGHT(Serial:C00002) retry(0)\r\n"
             "  remote=LIGHT already scanned -> next\r\n"
             "START Target remote=LIGHT(Serial:C00002) retry(0)\r\n"
             "  remote=LIGHT already scanned -> next\r\n"
             "START Target remote=STORE(Serial:B80003) retry(0)\r\n"
             "Do ScanCmd remote_serial:B80003 Grp:OFFICE\r\n"
             "data:\r\n"
             "\r\n"
             "scan ok remoteNo=5 grp=OFFICE\r\n"
             "-End Scan Sequence Format1-\r\n\r\n")
                .toStdString(),
            rest.toStdString());
  // Every unit answered in the first cycle, so no entry is tried a second time.
  EXPECT_FALSE(log.contains("retry(1)"));
}

// A unit name holding "%2" and "%3" goes into the scan log as it is, and the numbers after it
// stay in their places.
TEST_F(ScanTest, UnitNamesHoldingPlaceholdersAreLoggedAsTheyAre) {
  SwitchRscanLog("1");
  // The rename is made in the fixture's tree copy before Scan() builds the context, so only this
  // test's scan sees the new name.
  for (UnitTreeItem &item : items_)
    if (item.name == QLatin1String("PULSE")) item.name = QStringLiteral("P%2%3");
  SelectBase();
  std::vector<CurrentReading> readings;
  RunTask(ScanSequenceFormat1(Scan(), 1, readings));
  const QByteArray log = RscanLog();
  // Both the order line and the START line are checked. The serial and numbers after the name must
  // read exactly as they do for the plain name.
  EXPECT_TRUE(log.contains("\r\nname=P%2%3, remote_serial=C20004, remNo=1, nGrp=1, rlyNum=1 \r\n"))
      << log.toStdString();
  EXPECT_TRUE(log.contains("\r\nSTART Target remote=P%2%3(Serial:C20004) retry(0)\r\n"))
      << log.toStdString();
}

TEST_F(ScanTest, NoRadioScanLogWithoutTheSwitchOrWithAnotherValue) {
  SelectBase();
  std::vector<CurrentReading> readings;
  RunTask(ScanSequenceFormat1(Scan(), 1, readings));
  EXPECT_EQ(5u, readings.size());
  // With no switch file the log reads as empty.
  EXPECT_TRUE(RscanLog().isEmpty());
  SwitchRscanLog("2");
  readings.clear();
  RunTask(ScanSequenceFormat1(Scan(), 1, readings));
  // Only "1" turns logging on. The log file is checked directly here, because RscanLog() would
  // also read a file that was never made as empty.
  EXPECT_FALSE(QFile::exists(RscanLogPath(true)));
}

TEST_F(ScanTest, TwoSilentUnitsAreAskedTwiceThenPadded) {
  SwitchRscanLog("1");
  Simulator()->EditUnit(kStore, [](sim::RemoteUnit &u) { u.silent = true; });
  Simulator()->EditUnit(kPulse, [](sim::RemoteUnit &u) { u.silent = true; });
  SelectBase();
  std::vector<CurrentReading> readings;
  RunTask(ScanSequenceFormat1(Scan(), 1, readings));

  const QByteArray log = RscanLog();
  EXPECT_TRUE(log.contains("START Target remote=STORE(Serial:B80003) retry(1)"));
  EXPECT_TRUE(log.contains("START Target remote=PULSE(Serial:C20004) retry(1)"));
  // In the last cycle only the first of them (PULSE, first in scan order) is asked.
  EXPECT_TRUE(log.contains("START Target remote=PULSE(Serial:C20004) retry(2)"));
  EXPECT_FALSE(log.contains("START Target remote=STORE(Serial:B80003) retry(2)"));
  // ROOM1 once, then PULSE and STORE in cycles 0 and 1, PULSE in cycle 2.
  EXPECT_EQ(6u, Readings().size());
  ASSERT_EQ(5u, readings.size());
  // Padded after the last, in tree order (PULSE's item comes first).
  for (std::uint32_t serial : {kPulse, kStore}) {
    // The three answered readings (ROOM1 and LIGHT's two numbers) come first, so the padded
    // readings sit at positions 3 and 4.
    const CurrentReading &r = readings[serial == kPulse ? 3 : 4];
    EXPECT_EQ(serial, r.serial);
    EXPECT_EQ(0, r.mode);
    EXPECT_EQ(kReadingNoData, r.raw1);
    EXPECT_EQ(kReadingNoData, r.raw2);
    // A padded reading is still counted as received, although it has no data and mode 0.
    EXPECT_EQ(1, r.received);
  }
}

TEST_F(ScanTest, AUnitThatAnswersInALaterCycleIsTakenThen) {
  Simulator()->EditUnit(kStore, [](sim::RemoteUnit &u) { u.answerFrom = 1; });
  SelectBase();
  std::vector<CurrentReading> readings;
  RunTask(ScanSequenceFormat1(Scan(), 1, readings));
  ASSERT_EQ(5u, readings.size());
  const CurrentReading *store = Find(readings, kStore, 5);
  ASSERT_TRUE(store);
  EXPECT_EQ(1, store->mode);
  EXPECT_EQ(1050, store->raw1);
  // Four requests are sent: three in the first cycle, then STORE's alone in the second. No third
  // cycle runs, because every unit has answered by then.
  EXPECT_EQ(4u, Readings().size());
}

TEST_F(ScanTest, ChannelBusyGoesToTheMessageWindow) {
  RecordingNoticeSink sink;
  ScopedNoticeSink scoped(&sink);
  SelectBase();
  sim::Fault fault;
  std::string error;
  // The fault makes the base unit fail EWRSC replies as its text describes. The scan still ends
  // with all five readings.
  ASSERT_TRUE(sim::ParseFault("EWRSC status=0004,0021 count=2", fault, error)) << error;
  Simulator()->AddFault(kSampleBaseSerial, fault);
  std::vector<CurrentReading> readings;
  RunTask(ScanSequenceFormat1(Scan(), 1, readings));
  EXPECT_EQ(5u, readings.size());
  ASSERT_FALSE(sink.texts.empty());
  // The first message names PULSE of LAB, the first entry in the scan order.
  EXPECT_EQ(ChannelBusyText("LAB", "PULSE", kPulse), sink.texts.front());
}

// A schedule whose current values are never due and whose next monitoring time is whatever the
// test stores in next. It records in cleared whether the warning-information time was cleared.
class RecordingSchedule : public MonitoringSchedule {
 public:
  bool IsCurrentValuesDue() const override { return false; }
  void AdvanceCurrentValuesTime() override {}
  std::int64_t NextMonitoringTime() const override { return next; }
  void ClearWarningInformationTime() override { cleared = true; }
  std::int64_t next = 0;
  bool cleared = false;
};

TEST_F(ScanTest, NoBaseUnitReportsTheLinkAndSendsNoReadingsRequest) {
  ASSERT_TRUE(Simulator()->Unplug(kSampleBaseSerial));
  RecordingSchedule schedule;
  MonitoringContext context{Scan()};
  context.schedule = &schedule;
  RunTask(RunMonitoringPass(context));
  EXPECT_TRUE(Readings().empty());
  EXPECT_FALSE(MonitoringRunning());
  // With no base unit, the pass reports to the connect-error dialog once and sends no readings
  // request. It also leaves the monitoring flag off.
  ASSERT_EQ(1u, errors_->ReportCount());
  const QString text = errors_->Text();
  // Either form is accepted, because the text differs depending on whether a relay connection is
  // named.
  EXPECT_TRUE(
      text == LoadResString(StrId::kNoBaseUnit) + " " + LoadResString(StrId::kMonitoringFailed) ||
      text == LoadResString(StrId::kNoBaseUnit) + "(" + LoadResString(StrId::kRelayConnected) +
                  ") " + LoadResString(StrId::kMonitoringFailed))
      << text.toStdString();

  ASSERT_TRUE(Simulator()->Plug(kSampleBaseSerial));
  RunTask(RunMonitoringPass(context));
  // The same context is reused. The pass that finds the base unit clears the earlier report and
  // hides the dialog.
  EXPECT_EQ(0u, errors_->ReportCount());
  EXPECT_FALSE(errors_->isVisible());
  EXPECT_EQ(3u, Readings(1).size());
  // The first notice of the successful pass is the monitoring-running text, and it is hidden again
  // at least once.
  EXPECT_EQ(LoadResString(StrId::kMonitoringRunning), notices_.front());
  EXPECT_GE(hidden_, 1);
}

TEST_F(ScanTest, RelayOnlyTextNamesTheRelay) {
  EXPECT_EQ(LoadResString(StrId::kNoBaseUnit) + "(" + LoadResString(StrId::kRelayConnected) + ") " +
                LoadResString(StrId::kMonitoringFailed),
            NoBaseUnitText(true, QStringLiteral(" "), StrId::kMonitoringFailed));
  EXPECT_EQ(LoadResString(StrId::kNoBaseUnit) + "\n\n" + LoadResString(StrId::kConnectBaseUnit),
            NoBaseUnitText(false, QStringLiteral("\n\n"), StrId::kConnectBaseUnit));
}

TEST_F(ScanTest, StartUpCheckKeepsTheSerialOrReportsTheLink) {
  ScanContext scan = Scan();
  std::uint32_t serial = 1;
  // The serial starts at 1, so the check must overwrite it: with the simulator's base unit when
  // the link works, and with 0 once the base unit is unplugged.
  CheckBaseUnitLinkAtStart(scan, serial);
  EXPECT_EQ(kSampleBaseSerial, serial);
  EXPECT_EQ(0u, errors_->ReportCount());
  ASSERT_TRUE(Simulator()->Unplug(kSampleBaseSerial));
  CheckBaseUnitLinkAtStart(scan, serial);
  EXPECT_EQ(0u, serial);
  EXPECT_TRUE(errors_->Text().startsWith(LoadResString(StrId::kNoBaseUnit)));
  // The start-up form joins the no-base-unit text and the connect request with an empty line
  // between them, unlike the single space used in a pass.
  EXPECT_TRUE(errors_->Text().endsWith("\n\n" + LoadResString(StrId::kConnectBaseUnit)));
}

// The switch is read once per pass: which lines the log holds, pass after pass, while the switch
// file is missing, says 0 or 1, or changes during a pass (while the pass waits before its
// warning follow-up) and so between passes.
// A pass on a thread of its own, as the patrol's, while the main thread is held (a chooser on a
// hung share, a compositor that stalls): its requests go out through the link's jobs, whose ends
// come back to that thread, and the unit in warning is asked its details, all without one event
// of the main thread.
TEST_F(ScanTest, APassRunsOnAThreadOfItsOwnWhileTheMainThreadIsHeld) {
  // ROOM1's warning byte differs from the one kept: the pass asks its warning details.
  Simulator()->EditUnit(kRoom1, [](sim::RemoteUnit &u) { u.warnings = 2; });
  SelectBase();
  std::atomic<bool> ended{false};
  std::atomic<int> noticesOffMain{0};
  QThread *const main = QThread::currentThread();
  RecordingSchedule schedule;
  std::unique_ptr<WarningMailState> warnings;
  std::unique_ptr<MonitoringContext> context;
  Task<> pass;
  test::HomeThread patrol;
  // The state, context and task are all built on the patrol thread, so the link's job completions
  // come back to it. They are held in the test's frame so that they outlive the lambda until Stop.
  patrol.Run([&] {
    warnings = std::make_unique<WarningMailState>();
    UnitWarningState room;
    room.serial = kRoom1;
    room.number = 1;
    warnings->unitStates = {room};
    context = std::make_unique<MonitoringContext>(MonitoringContext{Scan()});
    // With no dialog and no hide callback, the counting showNotice is the only callback the pass
    // makes into the test.
    context->scan.connectErrors = nullptr;
    context->scan.showNotice = [&](const QString &) {
      if (QThread::currentThread() != main) ++noticesOffMain;
    };
    context->scan.hideNotice = nullptr;
    context->schedule = &schedule;
    context->warnings = warnings.get();
    context->warningMonitoring = true;
    pass = RunMonitoringPass(*context);
    pass.Start([&] { ended = true; });
  });
  // The main thread is held without running its events until the pass ends, for at most 60
  // seconds. Any step that needed the main thread would therefore run into the timeout.
  EXPECT_TRUE(test::HoldMainThreadUntil([&] { return ended.load(); }, std::chrono::seconds(60)));
  // Both notices the pass shows come from the patrol thread.
  EXPECT_EQ(noticesOffMain, 2);
  EXPECT_FALSE(Readings(1).empty());
  // One FORMAT 2 request is sent: the warning details of ROOM1, whose warning byte differs from
  // the kept one.
  EXPECT_EQ(Readings(2).size(), 1u);
  // Everything is torn down on the patrol thread, in an order that frees the task before the
  // context it uses, and the context before the warning state it points to.
  patrol.Stop([&] {
    pass = {};
    context.reset();
    warnings.reset();
  });
}

TEST_F(ScanTest, TheLogSwitchHoldsForAWholePass) {
  // ROOM1's warning byte differs from the one kept: every pass asks its warning details.
  Simulator()->EditUnit(kRoom1, [](sim::RemoteUnit &u) { u.warnings = 2; });
  struct Pass {
    const char *what;
    const char *atStart;  // the switch written before the pass; "-": no file; null: as it is
    const char *during;   // written during the pass; null: left as it is
    bool logged;          // the whole pass in the log, else nothing of it
  };
  // The rows run in order and share both the switch file and the log. A row with a null atStart
  // inherits whatever the previous row left, so "turned off during the pass" starts with "1" and
  // the row after it starts with "0".
  const Pass passes[] = {
      {"no switch file", "-", nullptr, false},
      {"switch 0", "0", nullptr, false},
      {"switch 1", "1", nullptr, true},
      {"turned off during the pass", nullptr, "0", true},
      {"the pass after", nullptr, nullptr, false},
      {"turned on during the pass", nullptr, "1", false},
      {"the pass after", nullptr, nullptr, true},
  };
  WarningMailState warnings;
  UnitWarningState room;
  room.serial = kRoom1;
  room.number = 1;
  warnings.unitStates = {room};
  QByteArray before;
  for (const Pass &p : passes) {
    SCOPED_TRACE(p.what);
    if (p.atStart && p.atStart == std::string("-"))
      QFile::remove(RscanLogPath(false));
    else if (p.atStart)
      SwitchRscanLog(p.atStart);
    MonitoringContext context{Scan()};
    RecordingSchedule schedule;
    context.schedule = &schedule;
    context.warnings = &warnings;
    int notices = 0;
    // The second notice comes between the pass's readings and its warning follow-up.
    context.scan.showNotice = [&](const QString &) {
      // The switch is written at the second notice, after the readings and before the follow-up. A
      // row expects the whole pass logged, or none of it, according to the switch as it stood when
      // the pass started.
      if (++notices == 2 && p.during) SwitchRscanLog(p.during);
    };
    Simulator()->ClearRequestLog();
    RunTask(RunMonitoringPass(context));
    ASSERT_EQ(2, notices);
    // Every pass asks ROOM1's warning details exactly once, so each logged pass has a FORMAT 2
    // part to check.
    ASSERT_EQ(1u, Readings(2).size());
    const QByteArray log = RscanLog();
    // The log only grows. before holds everything earlier passes wrote, and lines is exactly what
    // this pass appended.
    ASSERT_TRUE(log.startsWith(before));
    const QByteArray lines = log.mid(before.size());
    before = log;
    if (p.logged) {
      // The scan order, the readings and the follow-up.
      EXPECT_TRUE(lines.startsWith("\r\n-- Scan Order -- ("));
      EXPECT_TRUE(lines.contains("\r\n-Start Scan Sequence Format1-\r\n"));
      EXPECT_TRUE(lines.contains("-End Scan Sequence Format1-\r\n"));
      EXPECT_TRUE(lines.contains("\r\n-Start Scan Sequence Format2-\r\n"));
      EXPECT_TRUE(lines.endsWith("-End Scan Sequence Format2-\r\n\r\n"));
    } else {
      EXPECT_TRUE(lines.isEmpty()) << lines.toStdString();
    }
  }
}

TEST_F(ScanTest, WarningFollowUpAsksOnlyTheUnitWhoseWarningByteChanged) {
  Simulator()->EditUnit(kRoom1, [](sim::RemoteUnit &u) { u.warnings = 2; });
  WarningMailState warnings;
  RecordingSchedule schedule;
  MonitoringContext context{Scan()};
  context.schedule = &schedule;
  context.warnings = &warnings;
  // Every unit's states as a fetch leaves them: all warning bytes 0.
  RunTask(FetchWarningInformation(context));
  EXPECT_TRUE(schedule.cleared);
  // One state is kept for each fetch request.
  ASSERT_EQ(BuildWarningFetchRequests(context.scan).size(), warnings.unitStates.size());
  EXPECT_FALSE(MonitoringRunning());
  // A second fetch replaces the states.
  const std::size_t count = warnings.unitStates.size();
  RunTask(FetchWarningInformation(context));
  EXPECT_EQ(count, warnings.unitStates.size());
  // With every kept count at 0, only ROOM1 differs, since the simulator now reports 2 for it.
  for (UnitWarningState &s : warnings.unitStates) s.kept.warningCount = 0;

  Simulator()->ClearRequestLog();
  RunTask(RunMonitoringPass(context));
  const auto details = Readings(2);
  // Each details request goes out on channel 1, the OFFICE channel seen in the first test's second
  // request.
  for (const auto &e : details) EXPECT_EQ("1", ItemText(e, "CH"));
  std::vector<ScanRequest> requests;
  std::vector<CurrentReading> basic;
  SelectBase();
  RunTask(ScanSequenceFormat1(Scan(), 1, basic));
  SelectWarningFollowUps(warnings.unitStates, basic, requests);
  const bool room1Monitored =
      std::any_of(warnings.unitStates.begin(), warnings.unitStates.end(),
                  [](const UnitWarningState &s) { return s.serial == kRoom1; });
  // ROOM1 gets a follow-up only if the fetch left a state for it. Either way, the pass and
  // SelectWarningFollowUps must agree.
  if (room1Monitored) {
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(kRoom1, requests[0].serial);
    EXPECT_FALSE(details.empty());
  } else {
    EXPECT_TRUE(requests.empty());
    EXPECT_TRUE(details.empty());
  }
}

TEST_F(ScanTest, IntegratedFollowUpsAndTheCamuWarnSection) {
  SelectBase();
  std::vector<CurrentReading> basic;
  RunTask(ScanSequenceFormat1(Scan(), 1, basic));
  const CurrentReading *light = Find(basic, kLight, 2);
  ASSERT_TRUE(light);
  // The kept value 0x3100 must convert to more than LIGHT's new reading, so the case reads as a
  // restarted integration.
  ASSERT_GT(ConvertIntegIlm(0x3100), ConvertIntegIlm(light->format1.words[0]));
  std::vector<UnitWarningState> states(1);
  states[0].serial = kLight;
  states[0].number = 2;
  // A kept value above the new one: the integration started again.
  states[0].integIllumReported = 1;
  states[0].integIllumValue = 0x3100;
  states[0].integUvReported = 1;
  std::vector<ScanRequest> requests;
  // Nothing is selected and the illuminance flag and value are reset. The stored profile shows the
  // illuminance flag cleared while the UV flag stays 1.
  EXPECT_FALSE(SelectIntegratedFollowUps(states, basic, requests));
  EXPECT_EQ(0, states[0].integIllumReported);
  EXPECT_EQ(0, states[0].integIllumValue);
  const IntegWarnState kept = ReadProfileIntegWarnState(kLight);
  EXPECT_EQ(0, kept.flagIllum);
  EXPECT_EQ(1, kept.flagUv);
  EXPECT_EQ(0, kept.valueIllum);

  // Bit 6 of the status byte with the flag clear asks for the Format3 values.
  std::vector<CurrentReading> flagged = basic;
  for (CurrentReading &r : flagged)
    if (r.serial == kLight) r.format1.status |= 0x40;
  EXPECT_TRUE(SelectIntegratedFollowUps(states, flagged, requests));
  ASSERT_EQ(1u, requests.size());
  Simulator()->ClearRequestLog();
  std::vector<CurrentReading> integrated;
  // The Format3 sequence sends one FORMAT 3 request and returns one reading, for LIGHT.
  EXPECT_TRUE(RunTask(ScanSequenceFormat3(integrated, Scan(), requests)));
  ASSERT_EQ(1u, Readings(3).size());
  ASSERT_EQ(1u, integrated.size());
  EXPECT_EQ(kLight, integrated[0].serial);
  // Each unit decides on its own record. A second QZ-852 unit whose first number was read with
  // neither bit set is not asked, although the unit before it was (a flag carried from one
  // unit to the next would ask it too). LIGHT's second number is never asked.
  constexpr std::uint32_t kSecondLight = 0x00C00010;
  CurrentReading second = *Find(flagged, kLight, 2);
  second.serial = kSecondLight;
  second.number = 7;
  second.format1.number = 7;
  // Masking with 0x3F clears bits 6 and 7, and the two words are zeroed, so nothing in this record
  // asks for a follow-up.
  second.format1.status &= 0x3F;
  second.format1.words[0] = 0;
  second.format1.words[5] = 0;
  flagged.push_back(second);
  UnitWarningState secondState;
  secondState.serial = kSecondLight;
  secondState.number = 7;
  states.push_back(states[0]);
  states[1].number = 3;
  states.push_back(secondState);
  // The copied reading keeps LIGHT number 2's qz852Number of 1, so it counts as a first number.
  ASSERT_EQ(1, Find(flagged, kSecondLight, 7)->qz852Number);
  EXPECT_TRUE(SelectIntegratedFollowUps(states, flagged, requests));
  // The request list equals the full expected list after each call, so the selection rebuilds
  // requests rather than appending to them.
  EXPECT_EQ(requests, (std::vector<ScanRequest>{{kLight, 2}}));
  // With its own bit set it is asked as well.
  for (CurrentReading &r : flagged)
    if (r.serial == kSecondLight) r.format1.status |= 0x80;
  EXPECT_TRUE(SelectIntegratedFollowUps(states, flagged, requests));
  EXPECT_EQ(requests, (std::vector<ScanRequest>{{kLight, 2}, {kSecondLight, 7}}));
}

TEST_F(ScanTest, EmptyFollowUpListSelectsNothing) {
  std::vector<CurrentReading> out;
  bool link = false;
  // Both sequences succeed at once on an empty request list, send nothing and leave the link flag
  // false.
  EXPECT_TRUE(RunTask(ScanSequenceFormat2(out, link, Scan(), {}, false)));
  EXPECT_TRUE(RunTask(ScanSequenceFormat3(out, Scan(), {})));
  EXPECT_TRUE(Simulator()->RequestLog().empty());
  EXPECT_FALSE(link);
}

TEST_F(ScanTest, OnDemandReadingFeedsTheWindowsAndWritesNothing) {
  int groupIndex = -1;
  // Selects the index of the first group item in the tree.
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (items_[i].kind == "grp" && groupIndex < 0) groupIndex = static_cast<int>(i);
  ASSERT_GE(groupIndex, 0);
  auto window = std::make_unique<CMonitorWin>(
      nullptr, std::make_shared<const MonitorNetwork>(MonitorNetwork{config_, items_}), groupIndex,
      60, kStartSeconds + 60);
  RecordingSchedule schedule;
  // The window and the schedule agree on the next monitoring time, one minute after the start.
  schedule.next = kStartSeconds + 60;
  MonitoringContext context{Scan()};
  context.schedule = &schedule;
  context.monitorWindows = [&window] { return std::vector<CMonitorWin *>{window.get()}; };

  // Refused while a pass runs: nothing sent.
  SetMonitoringRunning(true);
  RunTask(OnGetCurrentValuesNow(context));
  SetMonitoringRunning(false);
  EXPECT_TRUE(Simulator()->RequestLog().empty());
  // Refused with 1005 while the link is busy.
  SetCommBusy(true);
  RunTask(OnGetCurrentValuesNow(context));
  SetCommBusy(false);
  // kCommunicating is the message shown when the request is refused because the link is busy.
  EXPECT_TRUE(MessageShown(StrId::kCommunicating));
  EXPECT_TRUE(Simulator()->RequestLog().empty());

  QStringList before;
  for (QDirIterator it(Root(), QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
    before << it.next();
  RunTask(OnGetCurrentValuesNow(context));
  EXPECT_FALSE(CommBusy());
  EXPECT_FALSE(MonitoringRunning());
  // Three FORMAT 5 requests are sent, one for each route of the sample network. Both flags are
  // clear again afterwards.
  EXPECT_EQ(3u, Readings(5).size());
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->Model().HasReadings());
  QStringList after;
  for (QDirIterator it(Root(), QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
    after << it.next();
  // Sorted listings of every file under the root, taken before and after, must match, so the
  // on-demand reading adds no file.
  before.sort();
  after.sort();
  EXPECT_EQ(before, after);
  SaveScreenshot(window.get(), QStringLiteral("ondemand_monitor"));
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

using testing::AppFixture;
using testing::RunTask;

// The radio-scan log on its own: only the files under the data root.
class RscanLogTest : public AppFixture {
 protected:
  void Switch(const char *value) {
    ASSERT_TRUE(QDir().mkpath(Root() + QStringLiteral("/log")));
    QFile file(RscanLogPath(false));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Writes the same switch file form as ScanTest::SwitchRscanLog.
    file.write(QByteArray("[Settings]\r\nrscanlogoutput=") + value + "\r\n");
  }
  QByteArray Read(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
};

TEST_F(RscanLogTest, DumpsAndLinesAreWrittenExactly) {
  Switch("1");
  const QString path = RscanLogPath(true);
  // The log file is named after the month of the test clock.
  EXPECT_TRUE(path.endsWith(QStringLiteral("/log/rscanlog_2026Apr.log"))) << path.toStdString();
  Bytes seventeen(17);
  for (std::size_t i = 0; i < seventeen.size(); ++i)
    seventeen[i] = static_cast<std::uint8_t>(i * 15);
  EXPECT_TRUE(WriteRscanLogDump(path, seventeen));
  // A dump of exactly 16 bytes ends with an empty line.
  EXPECT_TRUE(WriteRscanLogDump(path, Bytes(16, 0xAB)));
  // An empty dump writes "no data!". An empty line of text is refused and writes nothing.
  EXPECT_TRUE(WriteRscanLogDump(path, {}));
  EXPECT_FALSE(WriteRscanLogLine(path, QString()));
  // The non-ASCII group name is written in ANSI bytes, not UTF-8.
  EXPECT_TRUE(WriteRscanLogLine(path, QStringLiteral("scan ok remoteNo=1 grp=事務所")));
  const QByteArray want =
      "00 0F 1E 2D 3C 4B 5A 69 78 87 96 A5 B4 C3 D2 E1 \r\nF0 \r\n"
      "AB AB AB AB AB AB AB AB AB AB AB AB AB AB AB AB \r\n\r\n"
      "no data!\r\n"
      "scan ok remoteNo=1 grp=\x8E\x96\x96\xB1\x8F\x8A\r\n";
  EXPECT_EQ(want.toStdString(), Read(path).toStdString());
}

TEST_F(RscanLogTest, OffUnlessTheSwitchIsOne) {
  const QString path = RscanLogPath(true);
  // With no switch file, writes report success but create no file.
  EXPECT_TRUE(WriteRscanLogLine(path, QStringLiteral("x")));
  EXPECT_FALSE(QFile::exists(path));
  Switch("2");
  EXPECT_FALSE(IsRscanLogOn());
  EXPECT_TRUE(WriteRscanLogDump(path, Bytes(3)));
  EXPECT_FALSE(QFile::exists(path));
  Switch("1");
  EXPECT_TRUE(IsRscanLogOn());
}

TEST_F(RscanLogTest, MonthChangeStartsANewFile) {
  Switch("1");
  // The two clock values are two seconds apart on either side of a month boundary in the test's
  // time zone. RscanLogPath therefore names two monthly files, and each holds one line.
  clock_.SetSeconds(1780239599);  // 2026-05-31 23:59:59 in Japan
  const QString may = RscanLogPath(true);
  EXPECT_TRUE(WriteRscanLogLine(may, QStringLiteral("a")));
  clock_.SetSeconds(1780239601);  // 2026-06-01 00:00:01
  const QString june = RscanLogPath(true);
  EXPECT_TRUE(WriteRscanLogLine(june, QStringLiteral("b")));
  EXPECT_TRUE(may.endsWith(QStringLiteral("rscanlog_2026May.log")));
  EXPECT_TRUE(june.endsWith(QStringLiteral("rscanlog_2026Jun.log")));
  EXPECT_EQ(QByteArray("a\r\n"), Read(may));
  EXPECT_EQ(QByteArray("b\r\n"), Read(june));
}

// Format1 readings from records built here, on the sample network's model.
class Format1ReadingTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    WriteSampleSettings();
    view_ = StartApp().MainView();
    config_ = view_->Config();
    items_ = view_->TreeItems();
  }
  static int Descriptor(bool pulse) {
    // Returns the first descriptor from 0 to 255 that is not a two-value descriptor and whose
    // channel kind is pulse or not, as asked (kinds 77 and 78 counted as pulse). It returns -1 if
    // none exists, which the test asserts against.
    for (int d = 0; d < 256; ++d) {
      const int kind = ChTypeFromDescriptor(1, d, 0x61);
      if (IsTwoValueDescriptor(d)) continue;
      if (pulse == (kind == 77 || kind == 78)) return d;
    }
    return -1;
  }
  CQz800wMngView *view_ = nullptr;
  PrmNetConfig config_;
  std::vector<UnitTreeItem> items_;
};

TEST_F(Format1ReadingTest, RawValuesByDescriptorAndMode) {
  const GroupId office = {1, 2, 3, 4, 5, 6, 7, 8};
  const GroupId lab = {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18};
  const int single = Descriptor(false);
  const int pulse = Descriptor(true);
  ASSERT_GE(single, 0);
  ASSERT_GE(pulse, 0);
  struct Case {
    const char *what;
    GroupId group;
    int number;
    int descriptor;
    int mode;
    std::array<std::uint16_t, 10> words;
    std::uint16_t raw1, raw2;
    std::int32_t count;
  };
  const std::array<std::uint16_t, 10> w = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  // Worked examples. Two values give words 4 and 9. A single value gives word 9, or word 4 in mode
  // 5. A pulse count is word 8 minus word 6: 1250 - 1000 = 250. On wrap, 0x80000010 - 0x7FFFFF00 =
  // 0x110. In the wide case, 0x7FFFFFFF - 0x80000000 gives -1 as a count and 0xFFFF as raw1. A
  // pulse in mode 5 gives word 4, 7.
  const Case cases[] = {
      {"two values", office, 1, 0x10, 1, w, 14, 19, 0},
      {"two values, extended", office, 1, 0x38, 1, w, 14, 19, 0},
      {"single value", office, 1, single, 1, w, 19, kReadingOneValue, 0},
      {"single value, mode 5", office, 1, single, 5, w, 14, kReadingOneValue, 0},
      {"pulse", lab, 1, pulse, 1, {0, 0, 0, 0, 7, 0, 1000, 0, 1250, 0}, 250, kReadingOneValue, 250},
      {"pulse, counter wrap",
       lab,
       1,
       pulse,
       1,
       {0, 0, 0, 0, 7, 0, 0xFF00, 0x7FFF, 0x0010, 0x8000},
       0x0110,
       kReadingOneValue,
       0x110},
      {"pulse, wide",
       lab,
       1,
       pulse,
       1,
       {0, 0, 0, 0, 7, 0, 0, 0x8000, 0xFFFF, 0x7FFF},
       0xFFFF,
       kReadingOneValue,
       -1},
      {"pulse, mode 5",
       lab,
       1,
       pulse,
       5,
       {0, 0, 0, 0, 7, 0, 1000, 0, 1250, 0},
       7,
       kReadingOneValue,
       7},
  };
  ScanContext scan{config_, items_};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Format1Record record;
    record.number = static_cast<std::uint8_t>(c.number);
    record.descriptor = static_cast<std::uint8_t>(c.descriptor);
    record.words = c.words;
    CurrentReading reading;
    ASSERT_TRUE(BuildFormat1Reading(scan, c.group, 1234, 56, record, reading, c.mode));
    EXPECT_EQ(c.raw1, reading.raw1);
    EXPECT_EQ(c.raw2, reading.raw2);
    EXPECT_EQ(c.count, reading.pulseCount);
    // The reading's mode is 1 whichever mode is passed in.
    EXPECT_EQ(1, reading.mode);
    EXPECT_EQ(1234, reading.time);
    EXPECT_EQ(56, reading.last);
    EXPECT_EQ(c.group, reading.groupId);
  }
  // A number no unit of the group holds builds nothing.
  Format1Record stray;
  stray.number = 9;
  CurrentReading none;
  // Number 9 belongs to no unit of OFFICE, so the build fails.
  EXPECT_FALSE(BuildFormat1Reading(scan, office, 1, 0, stray, none, 1));
}

TEST_F(Format1ReadingTest, QZ852NumbersAndTheirWordSwapInMode5) {
  const GroupId office = {1, 2, 3, 4, 5, 6, 7, 8};
  ScanContext scan{config_, items_};
  Format1Record record;
  record.descriptor = 0x10;
  record.words = {100, 101, 102, 103, 104, 105, 106, 107, 108, 109};
  for (int number : {2, 3}) {
    record.number = static_cast<std::uint8_t>(number);
    CurrentReading one;
    CurrentReading five;
    ASSERT_TRUE(BuildFormat1Reading(scan, office, 1, 0, record, one, 1));
    ASSERT_TRUE(BuildFormat1Reading(scan, office, 1, 0, record, five, 5));
    // Remote numbers 2 and 3 become qz852Number 1 and 2, and the QZ-857 number stays 0.
    EXPECT_EQ(number - 1, one.qz852Number);
    EXPECT_EQ(0, one.qz857Number);
    EXPECT_EQ(record.words, one.format1.words);
    // In mode 5, words 0 and 5 take the values that words 3 and 8 hold in mode 1.
    EXPECT_EQ(103, five.format1.words[0]);
    EXPECT_EQ(108, five.format1.words[5]);
    EXPECT_EQ(104, five.raw1);  // the raw values themselves are not swapped
    EXPECT_EQ(QStringLiteral("852"), one.modelText);
  }
}

// The end of a FORMAT 1 cycle on a network of many groups, from readings made here: in each of
// 12 groups a QZ-821 (number 1), a QZ-852 (2 and 3), a QZ-857 (4 and 5) and a QZ-826 (6), and
// at the end of the tree a remote-unit item the model holds no unit of.
class FinishCycleTest : public AppFixture {
 protected:
  static constexpr int kGroups = 12;

  void SetUp() override {
    AppFixture::SetUp();
    std::string text = "[base]\nserial = 009A0001\nrole = base\n";
    char buf[160];
    for (int g = 0; g < kGroups; ++g) {
      // Channels run 1 to 14 and wrap after that, and each group gets its own ID, 0x2000 + g.
      std::snprintf(buf, sizeof buf, "[group]\nname = G%02d\nch = %d\nid = %016X\n", g + 1,
                    g % 14 + 1, 0x2000 + g);
      text += buf;
    }
    const std::pair<int, int> units[] = {
        {kModelQz821, 1}, {kModelQz852, 2}, {kModelQz857, 4}, {kModelQz826, 6}};
    for (int g = 0; g < kGroups; ++g) {
      for (const auto &[model, number] : units) {
        std::snprintf(buf, sizeof buf,
                      "[unit]\ngroup = G%02d\nserial = %08X\nnumber = %d\nroute = 0\n"
                      "name = U%02d_%d\n",
                      g + 1, model << 17 | (g * 10 + number), number, g + 1, number);
        text += buf;
      }
    }
    sim::Scenario scenario;
    std::string error;
    ASSERT_TRUE(sim::ParseScenario(text, scenario, error)) << error;
    PrmBase prm;
    ASSERT_TRUE(sim::ScenarioToPrm(scenario, 0x009A0001, prm, error)) << error;
    std::vector<GroupInfo> groups;
    ASSERT_TRUE(BuildGroupInfoList(prm, groups));
    prm.CopyTo(config_);
    config_.AssignGroupList(groups);
    PrmNetConfig lineSource = config_;
    std::vector<QString> lines;
    BuildTreeInfo(lineSource, lines);
    for (const QString &line : lines) {
      QByteArray bytes = line.toLocal8Bit();
      while (bytes.endsWith('\n') || bytes.endsWith('\r')) bytes.chop(1);
      UnitTreeItem item;
      if (ParseTreeLine(bytes, item)) items_.push_back(item);
    }
    // The stray item copies the last item under a new key and name, so it has the form of a
    // remote-unit item with no unit in the model.
    UnitTreeItem stray = items_.back();
    stray.key = QStringLiteral("00B8FFFF");
    stray.name = QStringLiteral("STRAY");
    items_.push_back(stray);

    GroupId group{};
    for (std::size_t i = 0; i < items_.size(); ++i) {
      const UnitTreeItem &item = items_[i];
      // Group items come before their units, so group always holds the ID of the unit's own group.
      if (item.kind == QStringLiteral("grp")) ParseGroupIdText(item.key, group);
      if (!IsRemoteModelCode(item.kind) || item.name == QStringLiteral("STRAY")) continue;
      units_.push_back({i, ParseHexText(item.key), item.number.toInt(), group});
    }
    // Four units in each of 12 groups: 48 units, with the stray item left out.
    ASSERT_EQ(4u * kGroups, units_.size());
  }

  struct Unit {
    std::size_t item;
    std::uint32_t serial;
    int number;
    GroupId group;
  };
  // What the scan makes of the unit's answer under remote number `number`.
  static CurrentReading Answer(const Unit &unit, int number) {
    // An answered reading with a fixed raw1. It carries the unit's tree index, serial, group and
    // the given number.
    CurrentReading r;
    r.mode = 1;
    r.treeIndex = static_cast<std::int16_t>(unit.item);
    r.serial = unit.serial;
    r.number = static_cast<std::uint8_t>(number);
    r.groupId = unit.group;
    r.raw1 = 1234;
    return r;
  }
  static bool TwoNumbers(const Unit &unit) {
    const int model = ModelCodeOf(unit.serial);
    return model == kModelQz852 || model == kModelQz857;
  }

  PrmNetConfig config_;
  std::vector<UnitTreeItem> items_;
  std::vector<Unit> units_;  // tree order
};

TEST_F(FinishCycleTest, ReadingsAtTheEndOfACycle) {
  enum Answers { kEveryNumber, kFirstNumbers, kSecondNumbers };
  struct Case {
    const char *what;
    std::set<std::size_t> silent;  // positions in units_
    Answers answers;
    bool reversed;  // the answers come in the opposite order
    int cyclesDone, cycles;
    bool ends;
  };
  const std::size_t last = 4 * kGroups - 1;
  std::set<std::size_t> all;
  for (std::size_t k = 0; k <= last; ++k) all.insert(k);
  const Case cases[] = {
      {"every unit answered, the first cycle", {}, kEveryNumber, false, 1, 3, true},
      {"every unit answered, out of order", {}, kEveryNumber, true, 1, 3, true},
      {"every unit answered, the last cycle", {}, kEveryNumber, false, 3, 3, true},
      {"two-number units answered under their first number", {}, kFirstNumbers, false, 1, 3, true},
      {"two-number units answered under their second number",
       {},
       kSecondNumbers,
       false,
       1,
       3,
       true},
      {"one unit silent, the first cycle", {7}, kEveryNumber, false, 1, 3, false},
      {"the last unit silent, the second cycle", {last}, kEveryNumber, true, 2, 3, false},
      {"units of several groups silent, the last cycle",
       {0, 9, 22, last},
       kEveryNumber,
       true,
       3,
       3,
       true},
      {"on demand, two cycles: one silent in the first", {5}, kSecondNumbers, false, 1, 2, false},
      {"on demand, two cycles: one silent in the second", {5}, kSecondNumbers, false, 2, 2, true},
      {"nothing answered, the first cycle", all, kEveryNumber, false, 1, 3, false},
      {"nothing answered, the last cycle", all, kEveryNumber, false, 3, 3, true},
  };
  const ScanContext scan{config_, items_};
  constexpr std::int64_t kTime = 1775001234;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<CurrentReading> readings;
    for (std::size_t k = 0; k < units_.size(); ++k) {
      if (c.silent.count(k) != 0) continue;
      const Unit &unit = units_[k];
      // Worked: for a QZ-852 with number 2, kEveryNumber answers under 2 and 3, kFirstNumbers only
      // under 2, and kSecondNumbers only under 3. One-number units always answer once.
      if (c.answers != kSecondNumbers || !TwoNumbers(unit))
        readings.push_back(Answer(unit, unit.number));
      if (c.answers != kFirstNumbers && TwoNumbers(unit))
        readings.push_back(Answer(unit, unit.number + 1));
    }
    if (c.reversed) std::reverse(readings.begin(), readings.end());
    const std::vector<CurrentReading> answered = readings;
    Format1Progress progress(scan);
    EXPECT_EQ(c.ends, FinishFormat1Cycle(scan, progress, c.cyclesDone, readings, kTime, c.cycles));
    // The answers stay as they came; after the last cycle each silent unit follows with one
    // no-data reading, in tree order.
    const bool padded = c.cyclesDone >= c.cycles;
    ASSERT_EQ(answered.size() + (padded ? c.silent.size() : 0), readings.size());
    for (std::size_t k = 0; k < answered.size(); ++k) {
      EXPECT_EQ(answered[k].serial, readings[k].serial);
      EXPECT_EQ(answered[k].number, readings[k].number);
      EXPECT_EQ(1, readings[k].mode);
    }
    std::size_t at = answered.size();
    for (const std::size_t k : c.silent) {
      if (!padded) break;
      const Unit &unit = units_[k];
      const CurrentReading &r = readings[at++];
      SCOPED_TRACE(items_[unit.item].name.toStdString());
      EXPECT_EQ(unit.serial, r.serial);
      EXPECT_EQ(static_cast<int>(unit.item), r.treeIndex);
      // A silent two-number unit is padded once, under its first number, even though it has two.
      EXPECT_EQ(unit.number, r.number);  // a two-number unit under its first
      EXPECT_EQ(unit.group, r.groupId);
      EXPECT_EQ(0, r.mode);
      EXPECT_EQ(kReadingNoData, r.raw1);
      EXPECT_EQ(kReadingNoData, r.raw2);
      EXPECT_EQ(kTime, r.time);
      EXPECT_EQ(1, r.received);
      EXPECT_EQ(items_[unit.item].kind.left(7), r.modelText);
      const RemoteUnitInfo *info = FindRemoteUnitRecord(config_, unit.serial);
      ASSERT_TRUE(info);
      EXPECT_EQ(info->flags & 1, r.warningsMonitored);
      EXPECT_EQ(static_cast<std::uint16_t>(info->upper[0]), r.upper[0]);
      EXPECT_EQ(static_cast<std::uint16_t>(info->lower[5]), r.lower[5]);
    }
  }
}

TEST_F(FinishCycleTest, ReadingsAreTakenAsTheyComeAcrossTheCycles) {
  const ScanContext scan{config_, items_};
  // The sequence starts with the first group's readings; the others come entry by entry.
  std::vector<CurrentReading> readings;
  // The first group's four units are read before the progress object exists, and the first call
  // takes them in together with the next reading.
  for (std::size_t k = 0; k < 4; ++k) readings.push_back(Answer(units_[k], units_[k].number));
  Format1Progress progress(scan);
  // The last unit is left out, so every call in this loop reports the cycle unfinished.
  for (std::size_t k = 4; k + 1 < units_.size(); ++k) {
    readings.push_back(Answer(units_[k], units_[k].number));
    EXPECT_FALSE(FinishFormat1Cycle(scan, progress, 1, readings, 1, 3));
  }
  // A second reading of a unit already read counts once, and an empty reading (tree index 0,
  // the base unit's item) not at all.
  readings.push_back(Answer(units_[4], units_[4].number));
  // A repeated unit and an empty reading are added; neither counts toward the units read.
  readings.emplace_back();
  EXPECT_FALSE(FinishFormat1Cycle(scan, progress, 2, readings, 1, 3));
  // The last unit answers in the last cycle: nothing is padded.
  readings.push_back(Answer(units_.back(), units_.back().number));
  const std::size_t count = readings.size();
  EXPECT_TRUE(FinishFormat1Cycle(scan, progress, 3, readings, 1, 3));
  // With every unit read by the last cycle, the call ends the sequence and adds no padding.
  EXPECT_EQ(count, readings.size());
}

}  // namespace
}  // namespace qz
