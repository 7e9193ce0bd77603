// The program's own patrol actions in the running program: the real monitoring pass, the
// warning-information fetch, the start-up check, the scheduled download through the real dialog,
// the battery reports and the current values on demand. The program's windows, the simulator
// over real sockets and the test clock.

#include "app/programactions.h"
#include "app/commands.h"
#include "app/laterwindows_program.h"
#include "app/mainframe.h"
#include "app/mainview.h"
#include "app/msgdlg.h"
#include "app/scan.h"
#include "app/showmonitoring.h"
#include "common/clock.h"
#include "common/commbusy.h"
#include "common/datawriter.h"
#include "common/folders.h"
#include "common/resstring.h"
#include "download/autodllog.h"
#include "download/manualdl.h"
#include "download/ui/autodldlg.h"
#include "download/usbdl.h"
#include "model/prmbase.h"
#include "monitor/alarmlog.h"
#include "monitor/ui/batinfoview.h"
#include "monitor/ui/monitorwin.h"
#include "monitor/ui/warnoccur.h"
#include "protocol/cmdbase.h"
#include "tests/app/app_fixture.h"
#include "tests/common/home_thread.h"
#include "tests/common/run_task.h"
#include "tests/common/wait_until.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace qz::testing::programactions_test {
namespace {

constexpr std::uint32_t kRoom1 = 0x00B80001;
constexpr std::uint32_t kLight = 0x00C00002;
constexpr std::uint32_t kStore = 0x00B80003;

void SetItem(const std::shared_ptr<CmdBase> &cmd, const char *key, const char *value) {
  cmd->paramMap[key] = TextToItemBytes(value);
}

// Monitoring on (interval 60, current values every minute, the file kept), ROOM1's warnings
// monitored; the automatic download of ROOM1 every day at 09:01 when `autodl`.
std::function<void(PrmBase &)> Settings(bool monitoring, bool autodl) {
  return [=](PrmBase &p) {
    SetItem(p.GetWARP(), "ENABLE", monitoring ? "1" : "0");
    SetItem(p.GetCURP(), "ENABLE", monitoring ? "1" : "0");
    SetItem(p.GetCURP(), "INT", "1");
    SetItem(p.GetQZ800Prm(), "MonitorInterval", "60");
    SetItem(p.GetQZ800Prm(), "SaveMonitoringFile", "1");
    SetItem(p.GetSUCP(), "ENABLE", autodl ? "1" : "0");
    SetItem(p.GetSUCP(), "EVT1", "100901");
    for (RegRemoteUnit &u : p.remoteUnits) {
      if (u.serial != kRoom1) continue;
      u.warningsOn = 1;
      u.autoDownloadOn = autodl ? 1 : 0;
    }
  };
}

class ProgramActionsTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    previousFactory_ = SetLaterWindowFactory(&factory_);
    previousActions_ = SetPatrolActions(&actions_);
  }
  void TearDown() override {
    StopApp();
    SetLaterWindowFactory(previousFactory_);
    SetPatrolActions(previousActions_);
    SetCommBusy(false);
    SetMonitoringRunning(false);
    AppFixture::TearDown();
  }

  CQz800wMngView *Start(bool monitoring = true, bool autodl = false, bool show = false) {
    WriteSampleSettings(Settings(monitoring, autodl));
    StartSimulator();
    CQz800wMngView *view = StartApp(show).MainView();
    // The ticks are the cases' own, on the test clock.
    StopPatrolTicks(view);
    Simulator()->ClearRequestLog();
    return view;
  }
  // A pass of the program's, on the patrol's thread with its context made there and changed by
  // `prepare`, to its end; then what it handed to the windows reaches them.
  void RunPassOnPatrol(CQz800wMngView *view,
                       const std::function<void(MonitoringContext &)> &prepare) {
    std::unique_ptr<ViewMonitoring> monitoring;
    Task<> pass;
    std::atomic<bool> ended{false};
    OnPatrol(view, [&](Patrol &) {
      monitoring = std::make_unique<ViewMonitoring>(*view);
      prepare(monitoring->Context());
      pass = RunMonitoringPass(monitoring->Context());
      pass.Start([&ended] { ended.store(true); });
    });
    EXPECT_TRUE(test::WaitUntil([&ended] { return ended.load(); }, std::chrono::minutes(1),
                                test::kTestClockStands));
    OnPatrol(view, [&](Patrol &) {
      pass = {};
      monitoring.reset();
    });
    SyncWithPatrol(view);
  }
  // What was handed over beside the patrol has ended, and what it said has reached the windows.
  void Settle(CQz800wMngView *view) {
    EXPECT_TRUE(test::SettleBackgroundWork());
    SyncWithPatrol(view);
  }

  // One tick per second for `seconds` seconds.
  void Tick(CQz800wMngView *view, int seconds) {
    for (int i = 0; i < seconds && !HasFatalFailure(); ++i) {
      clock_.Advance(1);
      TickAndFinish(view);
    }
  }
  // Ticks until the next monitoring pass has run.
  void TickThroughPass(CQz800wMngView *view) {
    const std::int64_t due = Seen(view, ScheduleOf).nextMonitoringTime;
    // An overdue pass runs on the next tick.
    Tick(view, std::max(static_cast<int>(due - NowSeconds()) + 1, 1));
  }

  std::size_t Requests(int format) const {
    std::size_t n = 0;
    for (const sim::LogEntry &e : Simulator()->RequestLog()) {
      if (e.command != "EWRSC") continue;
      const auto act = e.items.find("ACT");
      const auto f = e.items.find("FORMAT");
      if (act == e.items.end() || f == e.items.end()) continue;
      if (std::string(act->second.begin(), act->second.end()) != "0") continue;
      if (std::string(f->second.begin(), f->second.end()) == std::to_string(format)) ++n;
    }
    return n;
  }

  static std::vector<CMonitorWin *> Monitors(CQz800wMngView *view) {
    std::vector<CMonitorWin *> out;
    for (const auto &[index, window] : view->MonitorWindows()) {
      auto *monitor = dynamic_cast<ProgramMonitorWindow *>(window.get());
      if (monitor != nullptr && monitor->Monitor() != nullptr) out.push_back(monitor->Monitor());
    }
    return out;
  }

  static CBatInfoView *Battery() { return ProgramBatteryView(); }

  static CWarnOccur *Notice(CQz800wMngView *view) {
    auto *dialog = dynamic_cast<ProgramWarningDialog *>(view->WarningDialog());
    return dialog != nullptr ? dialog->Notice() : nullptr;
  }

  // Every file under the folder with its size and modification time.
  static std::map<QString, std::pair<qint64, qint64>> Files(const QString &folder) {
    std::map<QString, std::pair<qint64, qint64>> out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QFileInfo info(it.next());
      out[info.absoluteFilePath()] = {info.size(), info.lastModified().toMSecsSinceEpoch()};
    }
    return out;
  }

  ProgramWindowFactory factory_;
  LaterWindowFactory *previousFactory_ = nullptr;
  ProgramPatrolActions actions_;
  PatrolActions *previousActions_ = nullptr;
};

TEST_F(ProgramActionsTest, PatrolRunsTheRealPassAndTheWarningStep) {
  CQz800wMngView *view = Start(true, false, true);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->ConnectedSerial(), kSampleBaseSerial);
  EXPECT_TRUE(Seen(view, [](Patrol &patrol) { return patrol.FirstPassPending(); }));
  const std::vector<CMonitorWin *> monitors = Monitors(view);
  ASSERT_EQ(monitors.size(), 2u);

  // The fetch at +55 asks ROOM1's warning details, the pass at +60 reads every unit.
  Tick(view, 56);
  EXPECT_EQ(Requests(2), 1u);
  EXPECT_EQ(Requests(1), 0u);
  EXPECT_EQ(Seen(view, [](Patrol &patrol) { return patrol.WarningMails().unitStates.size(); }), 1u);
  TickThroughPass(view);
  EXPECT_GE(Requests(1), 3u);  // both groups, from the base unit and the relay route
  EXPECT_FALSE(Seen(view, [](Patrol &patrol) { return patrol.FirstPassPending(); }));
  EXPECT_FALSE(MonitoringRunning());
  EXPECT_FALSE(CommBusy());
  for (CMonitorWin *monitor : monitors) EXPECT_TRUE(monitor->Model().HasReadings());
  const QString xml =
      Seen(view, [](Patrol &patrol) { return patrol.CurrentValuesResend().lastPath; });
  ASSERT_FALSE(xml.isEmpty());
  // Written by the data-folder writer beside the patrol.
  EXPECT_TRUE(test::WaitUntil([&xml] { return QFileInfo(xml).isFile(); }, std::chrono::minutes(1),
                              test::kTestClockStands))
      << xml.toStdString();
  EXPECT_TRUE(QFileInfo(xml).absolutePath().startsWith(Root())) << xml.toStdString();
  // The sample units report battery code 5: the pass lists them in the battery view.
  ASSERT_NE(Battery(), nullptr);
  EXPECT_TRUE(Battery()->IsListed(kRoom1));
  EXPECT_TRUE(Battery()->isVisible());
  Battery()->OnOK();

  // ROOM1 goes into a limit warning (warning byte and in-warning flag): the pass asks its
  // warning details, logs the event and shows the notice.
  ASSERT_NE(Notice(view), nullptr);
  EXPECT_FALSE(Notice(view)->isVisible());
  const qint64 logBefore = QFileInfo(AlarmLog::DefaultPath()).size();
  Simulator()->EditUnit(kRoom1, [](sim::RemoteUnit &u) {
    u.warnings = 0x02;
    u.statusFlags = 0x10;
  });
  Simulator()->ClearRequestLog();
  TickThroughPass(view);
  EXPECT_EQ(Requests(2), 1u);
  // The log is written beside the patrol.
  Settle(view);
  const qint64 logAfterLimit = QFileInfo(AlarmLog::DefaultPath()).size();
  EXPECT_GT(logAfterLimit, logBefore);
  EXPECT_TRUE(Notice(view)->isVisible());
  Notice(view)->hide();

  // ROOM1's low battery (code 5) for more than an hour: one more event.
  clock_.Advance(3600);
  TickThroughPass(view);
  Settle(view);
  EXPECT_GT(QFileInfo(AlarmLog::DefaultPath()).size(), logAfterLimit);
  EXPECT_TRUE(Notice(view)->isVisible());

  view->window()->resize(900, 560);
  SaveScreenshot(view->window(), QStringLiteral("program_after_pass"));
  SaveScreenshot(monitors.front(), QStringLiteral("program_monitor_after_pass"));
}

TEST_F(ProgramActionsTest, NoBaseUnitRefreshesWithoutCsvAndReportsTheLink) {
  CQz800wMngView *view = Start();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(Simulator()->Unplug(kSampleBaseSerial));
  Tick(view, 56);
  TickThroughPass(view);
  EXPECT_EQ(Requests(1), 0u);
  CBaseConnectErrDlg *errors = view->ConnectErrorWindow();
  ASSERT_NE(errors, nullptr);
  EXPECT_TRUE(errors->isVisible());
  // The network's second unit still answers, as a relay.
  EXPECT_TRUE(errors->Text().endsWith(LoadResString(StrId::kNoBaseUnit) + "(" +
                                      LoadResString(StrId::kRelayConnected) + ") " +
                                      LoadResString(StrId::kMonitoringFailed)))
      << errors->Text().toStdString();
  // Nothing was written: no monitoring CSV row, no current-values file.
  for (const auto &[path, stamp] : Files(Root())) {
    EXPECT_FALSE(path.endsWith(QStringLiteral(".csv")) || path.endsWith(QStringLiteral(".xml")))
        << path.toStdString();
  }
  EXPECT_TRUE(Seen(view, [](Patrol &patrol) { return patrol.FirstPassPending(); }));

  // The base unit back: the next pass hides and empties the window.
  ASSERT_TRUE(Simulator()->Plug(kSampleBaseSerial));
  TickThroughPass(view);
  EXPECT_GE(Requests(1), 3u);
  EXPECT_FALSE(errors->isVisible());
  EXPECT_EQ(errors->ReportCount(), 0u);
  EXPECT_FALSE(Seen(view, [](Patrol &patrol) { return patrol.FirstPassPending(); }));
}

TEST_F(ProgramActionsTest, StartUpCheckStoresTheSerialAndNamesADifferentBaseUnit) {
  // The settings file was made for the second unit of the network; the first answers.
  WriteSampleSettings(0x009A0002u);
  StartSimulator();
  CQz800wMngView *view = StartApp().MainView();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->ConnectedSerial(), kSampleBaseSerial);
  std::uint32_t configured = 0;
  ASSERT_EQ(GetItemSerial(view->Config().GetUINF().get(), configured), 0);
  EXPECT_EQ(configured, kSampleBaseSerial);
  CBaseConnectErrDlg *errors = view->ConnectErrorWindow();
  ASSERT_NE(errors, nullptr);
  EXPECT_EQ(errors->Text(), DifferentBaseUnitText(0x009A0002u, kSampleBaseSerial));
  EXPECT_TRUE(errors->Text().contains(QStringLiteral("009A0002")));
  EXPECT_TRUE(errors->Text().contains(QStringLiteral("009A0001")));
}

TEST_F(ProgramActionsTest, StartUpCheckWithTheRightOrNoBaseUnit) {
  CQz800wMngView *view = Start();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->ConnectedSerial(), kSampleBaseSerial);
  EXPECT_EQ(view->ConnectErrorWindow()->ReportCount(), 0u);
  StopApp();

  ASSERT_TRUE(Simulator()->Unplug(kSampleBaseSerial));
  view = StartApp().MainView();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->ConnectedSerial(), 0u);
  // The network's second unit still answers, as a relay.
  EXPECT_EQ(view->ConnectErrorWindow()->Text(),
            LoadResString(StrId::kNoBaseUnit) + "(" + LoadResString(StrId::kRelayConnected) +
                ")\n\n" + LoadResString(StrId::kConnectBaseUnit));
}

TEST_F(ProgramActionsTest, DueUnitIsDownloadedThroughTheDialogAndTheLogGivesTheNextTime) {
  CQz800wMngView *view = Start(false, true);
  ASSERT_NE(view, nullptr);
  CAutodlDlg *dialog = AutoDownloadDialogOf(*view);
  ASSERT_NE(dialog, nullptr);
  EXPECT_FALSE(dialog->isVisible());
  int room = -1;
  for (std::size_t i = 0; i < view->TreeItems().size(); ++i)
    if (view->TreeItems()[i].key.compare(QStringLiteral("B80001"), Qt::CaseInsensitive) == 0)
      room = static_cast<int>(i);
  ASSERT_GE(room, 0);
  const std::int64_t due = view->TreeItems()[room].nextAutoDownload;
  EXPECT_EQ(due, kStartSeconds + 60);  // 09:01

  Tick(view, 61);
  // The download ends beside the patrol once its file is written.
  EXPECT_TRUE(test::WaitUntil(
      [&] { return !Seen(view, [](Patrol &patrol) { return patrol.DownloadRunning(); }); },
      std::chrono::seconds(30), test::kTestClockStands));
  SyncWithPatrol(view);
  EXPECT_FALSE(AutoDlRunning());
  EXPECT_FALSE(dialog->isVisible());
  const QStringList files =
      QDir(Root() + QStringLiteral("/data/OFFICE/ROOM1")).entryList(QDir::Files);
  ASSERT_EQ(files.size(), 1) << files.join(',').toStdString();
  EXPECT_TRUE(files.front().endsWith(QStringLiteral(".kdw"))) << files.front().toStdString();

  // The record is saved beside the patrol.
  Settle(view);
  AutoDlLog log;
  ASSERT_TRUE(log.Loaded());
  ASSERT_EQ(log.Size(), 1u);
  const AutoDlLogRecord record = log.RecordAt(0);
  EXPECT_EQ(record.result, 0);
  EXPECT_EQ(record.serial, kRoom1);
  EXPECT_EQ(record.nextTime, due + 86400);
  EXPECT_EQ(Seen(view, [room](Patrol &patrol) { return LoggedNextAutoDownload(patrol, room); }),
            record.nextTime);
  EXPECT_EQ(view->TreeItems()[room].nextAutoDownload, record.nextTime);
  EXPECT_EQ(view->TreeItems()[room].autoDownload, 1);

  // Only one record: the unit is not due again.
  Tick(view, 5);
  ASSERT_TRUE(test::SettleBackgroundWork());
  EXPECT_EQ(AutoDlLog().Size(), 1u);
}

// The due unit's download through the real dialog while the data-folder writer is held (a disk
// that does not take the writes): once the download has read the unit its file waits for the
// disk beside the patrol, and the passes go on at their times meanwhile; the file is written and
// the download ends once the disk takes the writes again.
TEST_F(ProgramActionsTest, PassesGoOnWhileTheDownloadedFileWaitsForTheDisk) {
  CQz800wMngView *view = Start(true, true);
  ASSERT_NE(view, nullptr);
  // Noted on the patrol's thread as the actions begin.
  std::mutex noted;
  std::vector<std::int64_t> passes;
  bool downloadBegan = false;
  const QMetaObject::Connection note =
      QObject::connect(&view->GetPatrol(), &Patrol::ActionStarted, [&](PatrolAction action) {
        std::lock_guard lock(noted);
        if (action == PatrolAction::kAutoDownload) downloadBegan = true;
        if (action == PatrolAction::kMonitoringPass && downloadBegan)
          passes.push_back(NowSeconds() - kStartSeconds);
      });
  const auto downloadRunning = [&] {
    return Seen(view, [](Patrol &patrol) { return patrol.DownloadRunning(); });
  };
  // The disk takes nothing until the test lets it: every write queues behind this one.
  auto release = std::make_shared<std::atomic<bool>>(false);
  DataWrite held;
  held.path = Root() + QStringLiteral("/held");
  held.run = [release] {
    while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return true;
  };
  GetDataWriter().Submit(std::move(held));
  struct Release {
    std::shared_ptr<std::atomic<bool>> flag;
    ~Release() { flag->store(true); }
  } releaseAtEnd{release};

  // The first pass at 09:01, the download on the tick after it (its talk with the base unit holds
  // the next slot's pass a while), then the later slots.
  while (NowSeconds() - kStartSeconds < 250 && !HasFailure()) {
    clock_.Advance(1);
    OnPatrol(view, [](Patrol &patrol) { patrol.OnTick(); });
    ASSERT_TRUE(test::WaitUntil(
        [&] { return !Seen(view, [](Patrol &patrol) { return patrol.ActionRunning(); }); },
        std::chrono::seconds(30), test::kTestClockStands))
        << "a patrol action is held at +" << NowSeconds() - kStartSeconds << " s";
  }
  QObject::disconnect(note);
  std::lock_guard lock(noted);
  EXPECT_TRUE(downloadBegan);
  EXPECT_TRUE(downloadRunning());
  ASSERT_GE(passes.size(), 2u);
  for (std::size_t i = 1; i < passes.size(); ++i) EXPECT_EQ(passes[i] % 60, 0) << passes[i];
  EXPECT_TRUE(QDir(Root() + QStringLiteral("/data/OFFICE/ROOM1")).entryList(QDir::Files).isEmpty());

  release->store(true);
  EXPECT_TRUE(test::WaitUntil([&] { return !downloadRunning(); }, std::chrono::seconds(30),
                              test::kTestClockStands));
  const QStringList files =
      QDir(Root() + QStringLiteral("/data/OFFICE/ROOM1")).entryList(QDir::Files);
  ASSERT_EQ(files.size(), 1) << files.join(',').toStdString();
  EXPECT_TRUE(files.front().endsWith(QStringLiteral(".kdw"))) << files.front().toStdString();
}

TEST_F(ProgramActionsTest, FailedDownloadIsRetriedAtTheTimeTheLogHolds) {
  CQz800wMngView *view = Start(false, true);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(Simulator()->Unplug(kSampleBaseSerial));
  Tick(view, 61);
  Settle(view);
  AutoDlLog log;
  ASSERT_EQ(log.Size(), 1u);
  const AutoDlLogRecord record = log.RecordAt(0);
  EXPECT_EQ(record.result, kAutoDlNoBaseUnit);
  EXPECT_EQ(record.retryCount, 1);
  int room = -1;
  for (std::size_t i = 0; i < view->TreeItems().size(); ++i)
    if (view->TreeItems()[i].key.compare(QStringLiteral("B80001"), Qt::CaseInsensitive) == 0)
      room = static_cast<int>(i);
  ASSERT_GE(room, 0);
  // The retry time of the record, not the next event.
  EXPECT_EQ(view->TreeItems()[room].nextAutoDownload, record.nextTime);
  EXPECT_LT(record.nextTime, kStartSeconds + 86400);
}

TEST_F(ProgramActionsTest, DownloadBatteryReportsReachTheBatteryView) {
  CQz800wMngView *view = Start(false, false);
  ASSERT_NE(view, nullptr);
  ASSERT_NE(Battery(), nullptr);
  ASSERT_TRUE(HasDownloadBatteryReporter());

  // A radio or optical download: status byte 16 holds the battery code.
  Bytes header(64, 0);
  header[16] = 0x07;
  DownloadedUnit unit;
  unit.serial = kRoom1;
  unit.unitName = "ROOM1";
  unit.header = header;
  ReportDownloadBattery(unit);
  ASSERT_TRUE(Battery()->IsListed(kRoom1));
  EXPECT_EQ(Battery()->Units().back().groupName, QStringLiteral("OFFICE"));
  EXPECT_EQ(Battery()->Units().back().level, 2);

  // The automatic download's hook, with a good battery and then a low one.
  CAutodlDlg *dialog = AutoDownloadDialogOf(*view);
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(static_cast<bool>(dialog->downloadedHook));
  Bytes named(64, 0);
  const char name[] = "STORE";
  std::copy(name, name + 5, named.begin() + 52);
  named[16] = 0x02;
  dialog->downloadedHook(kStore, named);
  EXPECT_FALSE(Battery()->IsListed(kStore));
  named[16] = 0x09;
  dialog->downloadedHook(kStore, named);
  ASSERT_TRUE(Battery()->IsListed(kStore));
  EXPECT_EQ(Battery()->Units().back().unitName, QStringLiteral("STORE"));

  // A USB download's record table: byte 49 is the battery code.
  Bytes table(192, 0);
  table[45] = kLight & 0xFF;
  table[46] = (kLight >> 8) & 0xFF;
  table[47] = (kLight >> 16) & 0xFF;
  table[48] = (kLight >> 24) & 0xFF;
  table[49] = 10;
  ReportUsbBattery(table);
  ASSERT_TRUE(Battery()->IsListed(kLight));
  EXPECT_EQ(Battery()->Units().back().level, 0);
  EXPECT_TRUE(Battery()->isVisible());

  // Without the battery view the reports go nowhere.
  StopApp();
  EXPECT_FALSE(HasDownloadBatteryReporter());
}

TEST_F(ProgramActionsTest, CurrentValuesOnDemandReachTheWindowsAndWriteNothing) {
  CQz800wMngView *view = Start();
  ASSERT_NE(view, nullptr);
  // A first reading lists the low batteries (the battery view's own bookkeeping file).
  ASSERT_TRUE(ReadCurrentValues(view));
  Settle(view);
  for (CMonitorWin *monitor : Monitors(view)) monitor->hide();
  Simulator()->ClearRequestLog();

  const auto before = Files(Tmp());
  const std::int64_t next = Seen(view, ScheduleOf).nextMonitoringTime;
  ASSERT_TRUE(ReadCurrentValues(view));
  EXPECT_EQ(Requests(5), 3u);  // OFFICE, OFFICE behind the relay, LAB
  EXPECT_EQ(Requests(1), 0u);
  for (CMonitorWin *monitor : Monitors(view)) {
    EXPECT_TRUE(monitor->Model().HasReadings());
    EXPECT_TRUE(monitor->isVisible());
  }
  Settle(view);
  EXPECT_EQ(Files(Tmp()), before);
  EXPECT_EQ(Seen(view, ScheduleOf).nextMonitoringTime, next);
  EXPECT_TRUE(Seen(view, [](Patrol &patrol) { return patrol.FirstPassPending(); }));
  EXPECT_FALSE(CommBusy());
  EXPECT_FALSE(MonitoringRunning());

  // Refused while the link is busy; nothing while a scan runs.
  Simulator()->ClearRequestLog();
  SetCommBusy(true);
  EXPECT_FALSE(ReadCurrentValues(view));
  SetCommBusy(false);
  EXPECT_TRUE(MessageShown(StrId::kCommunicating));
  SetMonitoringRunning(true);
  EXPECT_FALSE(ReadCurrentValues(view));
  SetMonitoringRunning(false);
  EXPECT_EQ(Simulator()->RequestLog().size(), 0u);
}

}  // namespace
}  // namespace qz::testing::programactions_test

namespace qz::testing::programactions_test {
namespace {

// Runs `action` from the event loop once, the first time `watched` is shown.
class OnFirstShow : public QObject {
 public:
  OnFirstShow(QWidget *watched, std::function<void()> action)
      : watched_(watched), action_(std::move(action)) {
    watched_->installEventFilter(this);
  }
  ~OnFirstShow() override {
    if (watched_) watched_->removeEventFilter(this);
  }
  bool eventFilter(QObject *object, QEvent *event) override {
    if (object == watched_ && event->type() == QEvent::Show && action_) {
      QTimer::singleShot(0, this, std::exchange(action_, nullptr));
    }
    return false;
  }

 private:
  QPointer<QWidget> watched_;
  std::function<void()> action_;
};

// The monitor command given while the first pass waits for the base unit finds the pass begun:
// it shows the windows and pulls nothing forward.
TEST_F(ProgramActionsTest, MonitorCommandDuringTheFirstPassPullsNoExtraPass) {
  CQz800wMngView *view = Start();
  ASSERT_NE(view, nullptr);
  Tick(view, 56);  // the warning-information fetch
  auto *notice = dynamic_cast<CShowMonitoring *>(view->MonitoringNotice());
  ASSERT_NE(notice, nullptr);
  const auto pending = [this, view] {
    return Seen(view, [](Patrol &patrol) { return patrol.FirstPassPending(); });
  };
  ASSERT_TRUE(pending());
  bool ran = false;
  bool pendingWhenRun = true;
  OnFirstShow during(notice, [&] {
    ran = true;
    pendingWhenRun = pending();
    EXPECT_TRUE(MonitoringRunning());
    view->OnCommand(kCmdShowMonitorWindows);
  });
  const std::int64_t due = Seen(view, ScheduleOf).nextMonitoringTime;
  Simulator()->ClearRequestLog();
  TickThroughPass(view);
  ASSERT_TRUE(ran);
  EXPECT_FALSE(pendingWhenRun);
  EXPECT_FALSE(pending());
  for (CMonitorWin *monitor : Monitors(view)) EXPECT_TRUE(monitor->isVisible());
  // The next pass stays one interval after this one.
  EXPECT_EQ(Seen(view, ScheduleOf).nextMonitoringTime, due + 60);
  const std::size_t asked = Requests(1);
  EXPECT_GE(asked, 3u);
  Tick(view, 5);
  EXPECT_EQ(Requests(1), asked);
}

// The fetch sets the notice's text; the notice is hidden at its end on every way out.
TEST_F(ProgramActionsTest, WarningFetchLeavesNoNoticeOnScreen) {
  // No unit has its warnings monitored: nothing is asked.
  WriteSampleSettings([](PrmBase &p) {
    Settings(true, false)(p);
    for (RegRemoteUnit &u : p.remoteUnits) u.warningsOn = 0;
  });
  StartSimulator();
  CQz800wMngView *view = StartApp().MainView();
  ASSERT_NE(view, nullptr);
  StopPatrolTicks(view);
  auto *notice = dynamic_cast<CShowMonitoring *>(view->MonitoringNotice());
  ASSERT_NE(notice, nullptr);
  Simulator()->ClearRequestLog();
  Tick(view, 56);
  EXPECT_EQ(Seen(view, ScheduleOf).warningInfoTime, 0);
  EXPECT_EQ(Requests(2), 0u);
  EXPECT_EQ(notice->Text(), LoadResString(StrId::kMonitorStarting));
  EXPECT_FALSE(notice->isVisible());
  StopApp();

  // ROOM1 monitored, but no base unit answers.
  WriteSampleSettings(Settings(true, false));
  ASSERT_TRUE(Simulator()->Unplug(kSampleBaseSerial));
  view = StartApp().MainView();
  ASSERT_NE(view, nullptr);
  StopPatrolTicks(view);
  notice = dynamic_cast<CShowMonitoring *>(view->MonitoringNotice());
  ASSERT_NE(notice, nullptr);
  Tick(view, 56);
  EXPECT_EQ(Seen(view, ScheduleOf).warningInfoTime, 0);
  EXPECT_TRUE(view->ConnectErrorWindow()->Text().endsWith(LoadResString(StrId::kMonitoringFailed)));
  EXPECT_FALSE(notice->isVisible());

  // With the base unit the notice is shown while the details are asked, and hidden after.
  ASSERT_TRUE(Simulator()->Plug(kSampleBaseSerial));
  // The fetch once more, as a settings file changed for the patrol brings it.
  OnPatrol(view, [](Patrol &patrol) { patrol.Schedule()->warningInfoTime = NowSeconds() + 55; });
  bool shownDuringFetch = false;
  OnFirstShow during(notice, [&] { shownDuringFetch = MonitoringRunning(); });
  Simulator()->ClearRequestLog();
  Tick(view, 56);
  EXPECT_EQ(Requests(2), 1u);
  EXPECT_TRUE(shownDuringFetch);
  EXPECT_FALSE(notice->isVisible());
}

// The current values on demand place the windows as the monitor command does: a window on
// another goes where it covers none, wholly on the desktop.
TEST_F(ProgramActionsTest, CurrentValuesOnDemandPlaceTheWindowsApart) {
  CQz800wMngView *view = Start();
  ASSERT_NE(view, nullptr);
  const std::vector<CMonitorWin *> monitors = Monitors(view);
  ASSERT_EQ(monitors.size(), 2u);
  QScreen *screen = monitors[0]->screen();
  ASSERT_NE(screen, nullptr);
  const QSize desktop = screen->availableGeometry().size();
  for (CMonitorWin *monitor : monitors) {
    monitor->resize(400, 300);
    monitor->move(desktop.width() - monitor->frameGeometry().width() - 10,
                  desktop.height() - monitor->frameGeometry().height() - 10);
  }
  const QRect first = monitors[0]->frameGeometry();
  ASSERT_TRUE(ReadCurrentValues(view));
  EXPECT_EQ(monitors[0]->frameGeometry().topLeft(), first.topLeft());
  EXPECT_FALSE(monitors[1]->frameGeometry().intersects(first));
  EXPECT_TRUE(screen->availableGeometry().contains(monitors[1]->frameGeometry()));
  for (CMonitorWin *monitor : monitors) EXPECT_TRUE(monitor->isVisible());
}

// A window the current values on demand placed once stays where the user put it afterwards, also
// over the other window: a later reading of the current values moves no monitor window.
TEST_F(ProgramActionsTest, ALaterCurrentValuesReadMovesNoMonitorWindow) {
  CQz800wMngView *view = Start();
  ASSERT_NE(view, nullptr);
  const std::vector<CMonitorWin *> monitors = Monitors(view);
  ASSERT_EQ(monitors.size(), 2u);
  for (CMonitorWin *monitor : monitors) monitor->resize(400, 300);
  ASSERT_TRUE(ReadCurrentValues(view));
  // The user drags the second window half over the first.
  const QPoint first = monitors[0]->frameGeometry().topLeft();
  const QPoint dragged = first + QPoint(100, 80);
  monitors[1]->move(dragged);
  ASSERT_TRUE(monitors[1]->frameGeometry().intersects(monitors[0]->frameGeometry()));
  ASSERT_TRUE(ReadCurrentValues(view));
  EXPECT_EQ(monitors[0]->frameGeometry().topLeft(), first);
  EXPECT_EQ(monitors[1]->frameGeometry().topLeft(), dragged);
  for (CMonitorWin *monitor : monitors) EXPECT_TRUE(monitor->isVisible());
}

// The monitor window's help button reaches the program's help, as the windows the factory makes.
TEST_F(ProgramActionsTest, MonitorWindowHelpOpensTheProgramsHelp) {
  CQz800wMngView *view = Start();
  ASSERT_NE(view, nullptr);
  const std::vector<CMonitorWin *> monitors = Monitors(view);
  ASSERT_FALSE(monitors.empty());
  for (CMonitorWin *monitor : monitors) {
    messageBoxes_.shown.clear();
    launcher_.calls.clear();
    monitor->HelpButton()->click();
    // No help file beside the test program: the program's own message says so.
    EXPECT_TRUE(MessageShown(StrId::kHelpMissing));
  }
  // Windows made anew after a reload are wired the same way.
  QPointer<CMonitorWin> before = monitors.front();
  WriteSampleSettings([](PrmBase &p) {
    Settings(true, false)(p);
    SetItem(p.GetQZ800Prm(), "MonitorInterval", "600");
  });
  view->ReloadUnitTree();
  ASSERT_TRUE(before.isNull());
  messageBoxes_.shown.clear();
  Monitors(view).front()->HelpButton()->click();
  EXPECT_TRUE(MessageShown(StrId::kHelpMissing));
}

// Reloads of the settings file: which changes make the monitor windows anew, and what they show.
TEST_F(ProgramActionsTest, ReloadRebuildsTheMonitorWindowsForANewInterval) {
  CQz800wMngView *view = Start();
  ASSERT_NE(view, nullptr);
  std::vector<CMonitorWin *> monitors = Monitors(view);
  ASSERT_EQ(monitors.size(), 2u);
  for (CMonitorWin *monitor : monitors) EXPECT_EQ(monitor->Model().MonitoringInterval(), 60);

  // Only a mail setting: the windows stay; the schedule starts again.
  std::vector<QPointer<CMonitorWin>> kept(monitors.begin(), monitors.end());
  clock_.Advance(30);
  WriteSampleSettings([](PrmBase &p) {
    Settings(true, false)(p);
    SetItem(p.GetWARP(), "SBJ", "other subject");
  });
  view->ReloadUnitTree();
  for (const QPointer<CMonitorWin> &monitor : kept) EXPECT_FALSE(monitor.isNull());
  EXPECT_EQ(view->MonitoringInterval(), 60);
  EXPECT_EQ(Seen(view, ScheduleOf).EffectiveInterval(), 60);

  // The interval from 60 s to 600 s: new windows that say 600 s.
  WriteSampleSettings([](PrmBase &p) {
    Settings(true, false)(p);
    SetItem(p.GetQZ800Prm(), "MonitorInterval", "600");
  });
  view->ReloadUnitTree();
  for (const QPointer<CMonitorWin> &monitor : kept) EXPECT_TRUE(monitor.isNull());
  monitors = Monitors(view);
  ASSERT_EQ(monitors.size(), 2u);
  for (CMonitorWin *monitor : monitors) {
    EXPECT_EQ(monitor->Model().MonitoringInterval(), 600);
    EXPECT_TRUE(monitor->StatusLabel()->text().contains(MonitorIntervalText(600)))
        << monitor->StatusLabel()->text().toStdString();
  }

  // Both monitorings off: every window is hidden, also one that is not made anew.
  for (CMonitorWin *monitor : monitors) monitor->show();
  kept.assign(monitors.begin(), monitors.end());
  WriteSampleSettings([](PrmBase &p) {
    Settings(false, false)(p);
    SetItem(p.GetQZ800Prm(), "MonitorInterval", "600");
  });
  view->ReloadUnitTree();
  for (const QPointer<CMonitorWin> &monitor : kept) ASSERT_FALSE(monitor.isNull());
  for (CMonitorWin *monitor : Monitors(view)) EXPECT_FALSE(monitor->isVisible());
}

}  // namespace
}  // namespace qz::testing::programactions_test

namespace qz::testing::programactions_test {
namespace {

// The program ends while a pass waits for the base unit: the pass goes where it waits, and the
// link, the running flag and the monitoring notice are given back.
TEST_F(ProgramActionsTest, EndingWhileAPassWaitsGivesBackWhatItHeld) {
  CQz800wMngView *view = Start(true, false, true);
  ASSERT_NE(view, nullptr);
  Tick(view, 56);  // the fetch
  QWidget *notice = view->MonitoringNotice()->Window();
  ASSERT_NE(notice, nullptr);
  const std::int64_t due = Seen(view, ScheduleOf).nextMonitoringTime;
  // The base unit takes the pass's readings and answers none.
  sim::Fault silent;
  silent.command = "EWRSC";
  Simulator()->AddFault(0, silent);
  clock_.SetSeconds(due);
  view->OnTimer();
  ASSERT_TRUE(Seen(view, [](Patrol &patrol) { return patrol.ActionRunning(); }));
  ASSERT_TRUE(test::WaitUntil([&] { return MonitoringRunning() && notice->isVisible(); },
                              std::chrono::seconds(30), test::kTestClockStands));
  EXPECT_TRUE(CommBusy());
  QPointer<QWidget> watched = notice;
  StopApp();
  EXPECT_FALSE(CommBusy());
  EXPECT_FALSE(MonitoringRunning());
  EXPECT_TRUE(watched.isNull() || !watched->isVisible());
}

}  // namespace
}  // namespace qz::testing::programactions_test

namespace qz::testing::programactions_test {
namespace {

// The warning records in the log once what was handed over has been written.
std::size_t LoggedWarnings() {
  EXPECT_TRUE(test::SettleBackgroundWork());
  return AlarmLog().Records().size();
}

// The settings file rewritten during a pass, as a settings tool saves it: with the same
// settings the patrol goes on with its schedule and its warning state (no new fetch, no pass
// moved); with a new interval the schedule starts again and the fetch runs again, but ROOM1's
// standing limit warning, already logged, shown and mailed, is not told a second time.
TEST_F(ProgramActionsTest, ASettingsRewriteDuringAPassTellsNoStandingWarningAgain) {
  CQz800wMngView *view = Start(true, false, true);
  ASSERT_NE(view, nullptr);
  Simulator()->EditUnit(kRoom1, [](sim::RemoteUnit &u) {
    u.warnings = 0x02;
    u.statusFlags = 0x10;
  });
  Tick(view, 56);  // the fetch tells the standing warning
  ASSERT_EQ(Requests(2), 1u);
  const std::size_t told = LoggedWarnings();
  ASSERT_GE(told, 1u);
  TickThroughPass(view);
  ASSERT_EQ(LoggedWarnings(), told);

  // The next pass begins; the file is rewritten with the same settings meanwhile.
  const std::int64_t due = Seen(view, ScheduleOf).nextMonitoringTime;
  clock_.SetSeconds(due);
  view->OnTimer();
  ASSERT_TRUE(Seen(view, [](Patrol &patrol) { return patrol.ActionRunning(); }));
  WriteSampleSettings(Settings(true, false));
  FinishPatrolAction(view);
  const std::int64_t next = Seen(view, ScheduleOf).nextMonitoringTime;
  ASSERT_EQ(next, due + 60);
  Tick(view, 3);  // the reload
  EXPECT_EQ(Seen(view, ScheduleOf).nextMonitoringTime, next);
  EXPECT_EQ(Seen(view, ScheduleOf).warningInfoTime, 0);
  EXPECT_FALSE(Seen(view, [](Patrol &patrol) { return patrol.FirstPassPending(); }));
  Simulator()->ClearRequestLog();
  TickThroughPass(view);
  EXPECT_EQ(Requests(2), 0u);  // no second fetch
  EXPECT_GE(Requests(1), 3u);  // the pass on its time
  EXPECT_EQ(LoggedWarnings(), told);

  // A new interval: the schedule starts again with its fetch, which tells nothing again.
  WriteSampleSettings([](PrmBase &p) {
    Settings(true, false)(p);
    SetItem(p.GetQZ800Prm(), "MonitorInterval", "120");
  });
  Simulator()->ClearRequestLog();
  Tick(view, 3);
  EXPECT_EQ(Seen(view, ScheduleOf).EffectiveInterval(), 120);
  EXPECT_NE(Seen(view, ScheduleOf).warningInfoTime, 0);
  Tick(view, 125);
  EXPECT_EQ(Requests(2), 1u);
  EXPECT_EQ(Seen(view, [](Patrol &patrol) { return patrol.WarningMails().unitStates.size(); }), 1u);
  EXPECT_EQ(LoggedWarnings(), told);
}

// The current values on demand while the patrol is paused: the monitor windows' next-pass line
// keeps saying that it is paused.
TEST_F(ProgramActionsTest, TheNextPassLineStaysPausedThroughTheCurrentValuesOnDemand) {
  CQz800wMngView *view = Start();
  ASSERT_NE(view, nullptr);
  view->OnPausePatrol();
  SyncWithPatrol(view);
  const QString paused = LoadResString(StrId::kNextPassPaused);
  for (CMonitorWin *monitor : Monitors(view)) {
    ASSERT_TRUE(monitor->Model().StatusLine().startsWith(paused));
  }
  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(ReadCurrentValues(view));
    for (CMonitorWin *monitor : Monitors(view)) {
      EXPECT_TRUE(monitor->Model().HasReadings());
      EXPECT_TRUE(monitor->Model().StatusLine().startsWith(paused))
          << monitor->Model().StatusLine().toStdString();
      EXPECT_EQ(monitor->StatusLabel()->text(), monitor->Model().StatusLine());
    }
  }
  // Resumed: the next time again, and after a pass the time of the pass after it.
  view->OnPausePatrol();
  SyncWithPatrol(view);
  std::vector<QString> lines;
  for (CMonitorWin *monitor : Monitors(view)) {
    EXPECT_TRUE(monitor->Model().StatusLine().startsWith(LoadResString(StrId::kNextLabel)));
    lines.push_back(monitor->Model().StatusLine());
  }
  TickThroughPass(view);
  std::size_t i = 0;
  for (CMonitorWin *monitor : Monitors(view)) {
    EXPECT_TRUE(monitor->Model().StatusLine().startsWith(LoadResString(StrId::kNextLabel)));
    EXPECT_NE(monitor->Model().StatusLine(), lines[i++]);
    EXPECT_EQ(monitor->Model().NextMonitoringTime(), Seen(view, ScheduleOf).nextMonitoringTime);
  }
}

// Calls `look` before each event the main thread takes while it lives.
class EventWatch : public QObject {
 public:
  explicit EventWatch(std::function<void()> look) : look_(std::move(look)) {
    QCoreApplication::instance()->installEventFilter(this);
  }
  ~EventWatch() override { QCoreApplication::instance()->removeEventFilter(this); }
  bool eventFilter(QObject *, QEvent *) override {
    look_();
    return false;
  }

 private:
  std::function<void()> look_;
};

// A settings file rewritten while the current values on demand are being read, with a unit
// taken out of the tree: the reload waits for the reading, so every reading lands in the row of
// its own unit, and the rows follow the new tree afterwards.
TEST_F(ProgramActionsTest, AReloadWaitsForTheCurrentValuesOnDemand) {
  CQz800wMngView *view = Start();
  ASSERT_NE(view, nullptr);
  WriteSampleSettings([](PrmBase &p) {
    Settings(true, false)(p);
    std::erase_if(p.remoteUnits, [](const RegRemoteUnit &u) { return u.serial == kRoom1; });
  });
  view->OnTimer();  // the reload begins with its pause
  ASSERT_TRUE(Seen(view, [](Patrol &patrol) { return patrol.ActionRunning(); }));
  // The current values on demand, asked for from the menu meanwhile.
  view->OnCommand(kCmdCurrentValues);
  ASSERT_TRUE(view->CurrentValuesNowAsked());
  ASSERT_TRUE(CommBusy());
  const std::size_t itemsBefore = view->TreeItems().size();
  // The rows as they stand once the reading has ended, before the reload that goes on after it
  // (on the patrol's thread) has handed its new tree to the windows: looked at before each event
  // the main thread takes from then on.
  struct Row {
    std::string name;
    std::int64_t lastTextTime;
    std::uint32_t shown;
    std::uint32_t own;
  };
  std::optional<std::vector<Row>> atEnd;
  const auto look = [&] {
    if (atEnd || view->CurrentValuesNowAsked()) return;
    atEnd.emplace();
    for (CMonitorWin *monitor : Monitors(view)) {
      const MonitorModel &model = monitor->Model();
      for (int slot = 0; slot < model.SlotCount(); ++slot) {
        const UnitTreeItem &item = model.Tree().at(
            static_cast<std::size_t>(model.Slots()[static_cast<std::size_t>(slot)]));
        const MonRow &row = model.Row(slot);
        atEnd->push_back({item.name.toStdString(), row.lastTextTime, row.shown.serial,
                          item.key.toUInt(nullptr, 16)});
      }
    }
  };
  EventWatch watch(look);
  ASSERT_TRUE(
      test::WaitUntil([&] { return !view->CurrentValuesNowAsked(); }, std::chrono::seconds(60)));
  look();
  // The reading ended on the tree it began with: every row shows a reading, its own unit's.
  int rows = 0;
  for (const Row &row : *atEnd) {
    ++rows;
    EXPECT_NE(row.lastTextTime, 0) << row.name;
    EXPECT_EQ(row.shown, row.own) << row.name;
  }
  EXPECT_GT(rows, 0);
  FinishPatrolAction(view);
  EXPECT_LT(view->TreeItems().size(), itemsBefore);
  for (const UnitTreeItem &item : view->TreeItems()) {
    EXPECT_NE(item.key.toUInt(nullptr, 16), kRoom1);
  }
}

}  // namespace
}  // namespace qz::testing::programactions_test

namespace qz::testing::programactions_test {
namespace {

// The clock set back (the windows follow it), then put right while the next pass waits for the
// base unit: the pass measures the step before its readings, taken on the clock put right,
// reach the windows. The points from before are back at their times, no row's newest time lies
// past now, and the pass after it is shown.
TEST_F(ProgramActionsTest, AClockPutRightDuringAPassIsFollowedBeforeItsReadings) {
  CQz800wMngView *view = Start();
  ASSERT_NE(view, nullptr);
  Tick(view, 56);
  TickThroughPass(view);
  std::vector<CMonitorWin *> monitors = Monitors(view);
  ASSERT_FALSE(monitors.empty());
  const MonRow &row = monitors.front()->Model().Row(0);
  ASSERT_FALSE(row.first.empty());
  const double first = row.first[0].t;
  clock_.StepSeconds(-3600);
  Tick(view, 1);
  ASSERT_EQ(row.first[0].t, first - 3600);

  const std::int64_t due = Seen(view, ScheduleOf).nextMonitoringTime;
  Tick(view, static_cast<int>(due - NowSeconds()) - 1);
  // Put right as the base unit takes the pass's first request, before it answers.
  std::atomic<bool> putRight{false};
  Simulator()->SetRequestObserver([this, &putRight](const sim::LogEntry &) {
    if (!putRight.exchange(true)) clock_.StepSeconds(3600);
  });
  clock_.Advance(1);
  TickAndFinish(view);
  Simulator()->SetRequestObserver({});
  ASSERT_TRUE(putRight.load());
  EXPECT_EQ(row.first[0].t, first);
  for (CMonitorWin *monitor : monitors) {
    for (int slot = 0; slot < monitor->Model().SlotCount(); ++slot) {
      const MonRow &r = monitor->Model().Row(slot);
      if (r.lastTextTime == 0) continue;
      EXPECT_LE(r.lastTextTime, NowSeconds());
      EXPECT_GE(r.lastTextTime, NowSeconds() - 60);
    }
  }
  const std::int64_t shown = row.lastTextTime;
  Tick(view, 2);
  EXPECT_EQ(row.first[0].t, first);  // not moved a second time
  Tick(view, 61);
  EXPECT_GT(row.lastTextTime, shown);
}

}  // namespace
}  // namespace qz::testing::programactions_test

namespace qz::testing::programactions_test {
namespace {

std::set<std::uint32_t> SerialsOf(const std::vector<CurrentReading> &readings) {
  std::set<std::uint32_t> out;
  for (const CurrentReading &r : readings) out.insert(r.serial);
  return out;
}

// What a pass hands the windows goes through the context's hooks: replaced, they see every
// reading the pass feeds and every battery report it makes, and no window is touched; the
// program's own hooks feed the real monitor windows and the battery view.
TEST_F(ProgramActionsTest, APassFeedsTheWindowsThroughItsHooks) {
  CQz800wMngView *view = Start(true, false, true);
  ASSERT_NE(view, nullptr);
  const std::vector<CMonitorWin *> monitors = Monitors(view);
  ASSERT_EQ(monitors.size(), 2u);
  ASSERT_NE(Battery(), nullptr);
  const std::set<std::uint32_t> units = {kRoom1, kLight, kStore, 0x00C20004};

  std::vector<MonitorWindowFeed> feeds;
  int windowReports = 0;
  RunPassOnPatrol(view, [&](MonitoringContext &context) {
    context.warnings = nullptr;
    context.feedWindows = [&feeds](MonitorWindowFeed feed) { feeds.push_back(std::move(feed)); };
    context.scan.toWindows = [&windowReports](const std::function<void()> &) { ++windowReports; };
  });
  ASSERT_EQ(feeds.size(), 1u);
  ASSERT_TRUE(feeds[0].readings.has_value());
  EXPECT_EQ(SerialsOf(*feeds[0].readings), units);
  EXPECT_TRUE(feeds[0].writeCsv);
  EXPECT_FALSE(feeds[0].show);
  // Found the base unit (the connection-error window is hidden) and the sample units' low
  // batteries.
  EXPECT_GE(windowReports, 1 + static_cast<int>(units.size()));
  for (CMonitorWin *monitor : monitors) EXPECT_FALSE(monitor->Model().HasReadings());
  EXPECT_FALSE(Battery()->IsListed(kRoom1));

  RunPassOnPatrol(view, [](MonitoringContext &context) { context.warnings = nullptr; });
  for (CMonitorWin *monitor : monitors) EXPECT_TRUE(monitor->Model().HasReadings());
  EXPECT_TRUE(Battery()->IsListed(kRoom1));
}

// The program's hooks from a pass on a thread of its own while the main thread is held: the
// pass ends, its unit in warning asked, without the windows; what it handed them (the readings,
// the battery reports, the warning notice) reaches them, on the main thread, once it is free.
TEST_F(ProgramActionsTest, APassOnAThreadOfItsOwnFeedsTheWindowsOnceTheMainThreadIsFree) {
  CQz800wMngView *view = Start(true, false, true);
  ASSERT_NE(view, nullptr);
  const std::vector<CMonitorWin *> monitors = Monitors(view);
  ASSERT_EQ(monitors.size(), 2u);
  ASSERT_NE(Battery(), nullptr);
  ASSERT_NE(Notice(view), nullptr);
  // ROOM1 goes into a limit warning: the pass asks its details and shows the notice.
  Simulator()->EditUnit(kRoom1, [](sim::RemoteUnit &u) {
    u.warnings = 0x02;
    u.statusFlags = 0x10;
  });
  WarningMailState warnings;
  UnitWarningState room;
  room.serial = kRoom1;
  room.number = 1;
  warnings.unitStates = {room};
  // On the patrol's own thread, the program's.
  std::unique_ptr<ViewMonitoring> monitoring;
  std::atomic<bool> ended{false};
  Task<> pass;
  OnPatrol(view, [&](Patrol &) {
    monitoring = std::make_unique<ViewMonitoring>(*view);
    MonitoringContext &context = monitoring->Context();
    context.warnings = &warnings;
    context.warningMonitoring = true;
    context.owner = nullptr;
    context.currentValues = nullptr;
    context.beforeWindowsFed = nullptr;
    pass = RunMonitoringPass(context);
    pass.Start([&] { ended = true; });
  });
  EXPECT_TRUE(test::HoldMainThreadUntil([&] { return ended.load(); }, std::chrono::seconds(60)));
  EXPECT_GE(Requests(1), 3u);
  EXPECT_EQ(Requests(2), 1u);
  for (CMonitorWin *monitor : monitors) EXPECT_FALSE(monitor->Model().HasReadings());
  EXPECT_FALSE(Battery()->IsListed(kRoom1));
  EXPECT_FALSE(Notice(view)->isVisible());
  EXPECT_TRUE(test::WaitUntil(
      [&] {
        return std::all_of(monitors.begin(), monitors.end(),
                           [](CMonitorWin *m) { return m->Model().HasReadings(); }) &&
               Battery()->IsListed(kRoom1) && Notice(view)->isVisible();
      },
      std::chrono::seconds(30), test::kTestClockStands));
  EXPECT_FALSE(MonitoringRunning());
  OnPatrol(view, [&](Patrol &) {
    pass = {};
    monitoring.reset();
  });
}

}  // namespace
}  // namespace qz::testing::programactions_test
