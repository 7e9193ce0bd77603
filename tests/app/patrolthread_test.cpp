// The whole program with its patrol on a thread of its own, as it runs when installed: a main
// thread held by a slot that never returns in time (a file chooser on a hung share, a window
// system that stalls) holds only what is drawn. The warning reaches the log and leaves by mail
// while the main thread is held, passes keep reaching the base unit, and the notice and the
// windows follow once the main thread is free.

#include "app/patrolthread.h"
#include "app/commands.h"
#include "app/demo.h"
#include "app/laterwindows_program.h"
#include "app/mainview.h"
#include "app/patrolactions.h"
#include "app/scan.h"
#include "common/commbusy.h"
#include "common/datawriter.h"
#include "common/datetext.h"
#include "common/folders.h"
#include "common/resstring.h"
#include "common/safefile.h"
#include "download/autodllog.h"
#include "download/ui/autodldlg.h"
#include "model/netquery.h"
#include "model/prmbase.h"
#include "monitor/alarmlog.h"
#include "monitor/ui/monitorwin.h"
#include "monitor/warnrecovery.h"
#include "tests/app/endtoend_fixture.h"
#include "tests/common/wait_until.h"
#include "tests/monitor/journal_file.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace qz::testing {
namespace {

class PatrolThreadTest : public EndToEndTest {
 protected:
  void SetUp() override {
    EndToEndTest::SetUp();
    // The program's own ticks, as installed.
    ticksByHand = false;
  }

  static std::vector<AlarmLogRecord> AlarmRecords() {
    if (!QFile::exists(AlarmLog::DefaultPath())) return {};
    return AlarmLog(AlarmLog::DefaultPath()).Records();
  }
  int WarningMailsSeen() {
    for (const QJsonObject &mail : smtp_->NewMails()) {
      if (mail.value("rcpt_tos").toArray().first().toString() == QLatin1String("warn@example.jp"))
        ++warnMails_;
    }
    return warnMails_;
  }
  // The basic scans of the passes that reached the base unit since the last ClearRequests.
  int BasicScans() const {
    int scans = 0;
    for (const Asked &asked : ReadingRequests()) scans += asked.format == "1" ? 1 : 0;
    return scans;
  }
  // The test clock moves on a second at a time while the patrol waits for its next pass; it
  // stands while anything talks to the base unit, so no reply is late on it however slow the
  // machine is.
  void MoveClockWhileIdle() {
    if (!CommBusy() && !MonitoringRunning()) clock_.Advance(1);
  }
  // Lets the program run (its events delivered) until `done`, moving the clock as above.
  ::testing::AssertionResult RunUntil(const std::function<bool()> &done) {
    return test::WaitUntil(
        [&] {
          MoveClockWhileIdle();
          return done();
        },
        2min, 20ms);
  }
  // The main thread held, delivering nothing, until `done` (or two minutes of real time).
  bool HoldMainThreadUntil(const std::function<bool()> &done) {
    const auto limit = std::chrono::steady_clock::now() + 2min;
    while (std::chrono::steady_clock::now() < limit) {
      if (done()) return true;
      MoveClockWhileIdle();
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  int warnMails_ = 0;
};

TEST_F(PatrolThreadTest, AWarningIsLoggedAndMailedWhileTheMainThreadIsHeld) {
  CQz800wMngView *view = Start(10);
  ASSERT_NE(view, nullptr);
  ASSERT_NE(view->GetPatrol().thread(), QThread::currentThread());
  // The first pass now, as the monitor-window command brings it; no warning yet.
  view->OnCommand(kCmdShowMonitorWindows);
  ASSERT_TRUE(RunUntil([&] { return BasicScans() > 0 && !CommBusy() && !MonitoringRunning(); }));
  EXPECT_TRUE(AlarmRecords().empty());
  EXPECT_EQ(WarningMailsSeen(), 0);
  QWidget *notice = view->WarningDialog()->Window();
  ASSERT_NE(notice, nullptr);
  EXPECT_FALSE(notice->isVisible());

  ASSERT_TRUE(Simulator()->EditUnit(kRoom1, [](sim::RemoteUnit &u) {
    u.warnings = 1;
    u.statusFlags = 0x10;
    u.words2 = std::array<std::uint16_t, 10>{1400, 0, 6, 0, 1400, 0, 0, 0, 0, 1400};
  }));
  ClearRequests();
  // Held until the record is in the log and the mail has arrived, and one more pass has reached
  // the base unit after that.
  int scansAtMail = -1;
  const bool held = HoldMainThreadUntil([&] {
    if (scansAtMail < 0 && !AlarmRecords().empty() && WarningMailsSeen() > 0)
      scansAtMail = BasicScans();
    return scansAtMail >= 0 && BasicScans() > scansAtMail;
  });
  ASSERT_TRUE(held) << "records " << AlarmRecords().size() << ", mails " << warnMails_ << ", scans "
                    << BasicScans();
  const std::vector<AlarmLogRecord> records = AlarmRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].unitName, "ROOM1");
  EXPECT_EQ(records[0].serial, kRoom1);
  EXPECT_EQ(WarningMailsSeen(), 1);
  // Nothing was drawn meanwhile: the notice waits for the main thread.
  EXPECT_FALSE(notice->isVisible());

  // Free again: the notice and the windows follow.
  ASSERT_TRUE(RunUntil([&] { return notice->isVisible(); }));
  SaveScreenshot(notice, QStringLiteral("patrolthread_warning_notice"));
  // Still one record and one mail: the passes after it found the same warning.
  EXPECT_EQ(AlarmRecords().size(), 1u);
  EXPECT_EQ(WarningMailsSeen(), 1);
}

// The program's standard output goes to a file while this lives.
class CapturedStdout {
 public:
  explicit CapturedStdout(const QString &path) : path_(path) {
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ok_ = saved_ >= 0 && fd >= 0 && ::dup2(fd, STDOUT_FILENO) >= 0;
    if (fd >= 0) ::close(fd);
  }
  ~CapturedStdout() {
    std::fflush(stdout);
    if (saved_ >= 0) {
      ::dup2(saved_, STDOUT_FILENO);
      ::close(saved_);
    }
  }
  CapturedStdout(const CapturedStdout &) = delete;
  CapturedStdout &operator=(const CapturedStdout &) = delete;
  bool Ok() const { return ok_; }
  QByteArray Text() const {
    QFile file(path_);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

 private:
  QString path_;
  int saved_ = -1;
  bool ok_ = false;
};

// The run of limited length (scripts/demo, the whole-program benchmarks) says a monitoring pass
// once the monitor windows have taken it: a pass that ends while the main thread is held is not
// said until the thread is free, and by then the windows hold its readings.
TEST_F(PatrolThreadTest, TheDemoRunSaysAPassOnceTheWindowsHaveTakenIt) {
  ASSERT_TRUE(qputenv("QZ800_DEMO_SECONDS", "100000"));
  const std::optional<DemoRun> demo(std::in_place);
  qunsetenv("QZ800_DEMO_SECONDS");
  ASSERT_TRUE(demo->Active());
  const CapturedStdout out(Tmp() + QStringLiteral("/stdout.txt"));
  ASSERT_TRUE(out.Ok());
  // The program ends before the run that wraps its actions.
  const auto stop = qScopeGuard([this] { StopApp(); });
  CQz800wMngView *view = Start(10);
  ASSERT_NE(view, nullptr);
  ASSERT_NE(view->GetPatrol().thread(), QThread::currentThread());
  std::vector<CMonitorWin *> monitors;
  view->OnCommand(kCmdShowMonitorWindows);
  for (const auto &[index, window] : view->MonitorWindows()) {
    auto *program = dynamic_cast<ProgramMonitorWindow *>(window.get());
    if (program != nullptr && program->Monitor() != nullptr) monitors.push_back(program->Monitor());
  }
  ASSERT_FALSE(monitors.empty());

  // Held until the first pass has read the base unit and the patrol has ended its action (the
  // test clock stands, so no second pass comes).
  bool ended = false;
  const auto limit = std::chrono::steady_clock::now() + 2min;
  while (!ended && std::chrono::steady_clock::now() < limit) {
    if (BasicScans() > 0) {
      bool running = true;
      view->RunOnPatrolAndWait([&running](Patrol &patrol) { running = patrol.ActionRunning(); },
                               PatrolThread::kEndWaitMs);
      ended = !running && !MonitoringRunning();
    }
    if (!ended) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(ended);
  EXPECT_FALSE(out.Text().contains("monitoring pass 1:")) << out.Text().constData();
  for (CMonitorWin *monitor : monitors) EXPECT_FALSE(monitor->Model().HasReadings());

  // Free: the line comes once the windows have the pass's readings.
  ASSERT_TRUE(RunUntil([&] { return out.Text().contains("monitoring pass 1:"); }));
  for (CMonitorWin *monitor : monitors) EXPECT_TRUE(monitor->Model().HasReadings());
}

TEST_F(PatrolThreadTest, TheEndStopsThePatrolsThreadWhileAPassWaitsForTheBaseUnit) {
  CQz800wMngView *view = Start(10);
  ASSERT_NE(view, nullptr);
  // The base unit never answers: the pass waits for it.
  Simulator()->Stop();
  view->OnCommand(kCmdShowMonitorWindows);
  ASSERT_TRUE(test::WaitUntil([] { return CommBusy(); }, 2min, 20ms));
  QThread *thread = view->GetPatrol().thread();
  ASSERT_NE(thread, QThread::currentThread());
  EXPECT_TRUE(view->StopPatrol());
  EXPECT_EQ(view->GetPatrol().thread(), QThread::currentThread());
  // The pass ended where it waited and gave the base unit back.
  EXPECT_FALSE(CommBusy());
  EXPECT_FALSE(MonitoringRunning());
  // The patrol's timer went with its thread: nothing ticks after the end.
  EXPECT_FALSE(view->GetPatrol().TimerActive());
}

// A stop of the patrol's thread that does not end it in time (a pass begun at the end waits for a
// base unit that never answers it, and the end has only a moment left) is never taken for the
// thread's end: every later stop, post or wait says that it still runs. The view, closed with its
// frame, does not go from under the patrol: it goes once the thread has ended by itself. The end
// takes no longer for it, and a warning record that a full disk kept from the log waits in the
// recovery journal, which the next start puts into the log.
TEST_F(PatrolThreadTest, AStopThatTimesOutIsNeverTakenForTheThreadsEnd) {
  // Writes under the data root fail as on a full disk; the user's own data folder, where the
  // recovery journal lies, has room.
  WriteFaults faults;
  faults.at = [root = Root()](const char *point, const QString &path) {
    if (std::string_view(point) != "write") return;
    WriteFaults now = SetWriteFaults({});
    now.spaceLeft = path.startsWith(root) ? 0 : -1;
    SetWriteFaults(std::move(now));
  };
  std::optional<ScopedWriteFaults> full(std::in_place, std::move(faults));
  CQz800wMngView *view = Start(10);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(Simulator()->EditUnit(kRoom1, [](sim::RemoteUnit &u) {
    u.warnings = 1;
    u.statusFlags = 0x10;
    u.words2 = std::array<std::uint16_t, 10>{1400, 0, 6, 0, 1400, 0, 0, 0, 0, 1400};
  }));
  view->OnCommand(kCmdShowMonitorWindows);
  const auto keptRecords = [&] {
    return Seen(view, [](Patrol &patrol) { return patrol.WarningMails().unsavedRecords.size(); });
  };
  // ROOM1's record kept from the log (on a loaded machine the test clock, moved on while the
  // patrol is idle, may bring a later warning too before the case looks).
  ASSERT_TRUE(RunUntil([&] { return keptRecords() >= 1 && !CommBusy(); }));
  ASSERT_GE(test::JournalRecords(WarningJournalPath(), JournalList::kLog).size(), 1u);

  // The base unit takes the next pass's readings and answers none.
  sim::Fault silent;
  silent.command = "EWRSC";
  Simulator()->AddFault(0, silent);
  ClearRequests();
  ASSERT_TRUE(RunUntil([&] { return BasicScans() > 0 && CommBusy(); }));

  // The end, a moment left: the stop does not end the thread in it, nor does any later one.
  EXPECT_FALSE(view->StopPatrol(200));
  EXPECT_FALSE(view->StopPatrol(0));
  EXPECT_FALSE(view->PostToPatrol([](Patrol &) {}));
  EXPECT_FALSE(view->RunOnPatrolAndWait([](Patrol &) {}, 1000));
  EXPECT_EQ(PatrolThreadsLeftRunning(), 1);

  // Closed with its frame: the program's part of the end is over at once, the view waits.
  QPointer<CQz800wMngView> kept = view;
  const auto closing = std::chrono::steady_clock::now();
  StopApp();
  view_ = nullptr;
  EXPECT_LT(std::chrono::steady_clock::now() - closing,
            std::chrono::milliseconds(PatrolThread::kEndWaitMs));
  EXPECT_FALSE(kept.isNull());
  // The thread ends by itself (the pass lets go of the base unit's worker); the view goes then.
  EXPECT_TRUE(test::WaitUntil([] { return PatrolThreadsLeftRunning() == 0; }, 1min,
                              test::kTestClockStands));
  EXPECT_TRUE(test::WaitUntil([&] { return kept.isNull(); }, 1min, test::kTestClockStands));
  const std::vector<AlarmLogRecord> held =
      test::JournalRecords(WarningJournalPath(), JournalList::kLog);
  ASSERT_GE(held.size(), 1u);
  EXPECT_EQ(held.front().serial, kRoom1);

  // The next start, with room: the record goes into the log.
  full.reset();
  Simulator()->ClearFaults();
  ASSERT_NE(StartApp().MainView(), nullptr);
  const std::vector<AlarmLogRecord> records = AlarmRecords();
  const auto keys = [](const std::vector<AlarmLogRecord> &list) {
    std::vector<std::pair<std::int64_t, std::uint32_t>> out;
    for (const AlarmLogRecord &r : list) out.emplace_back(r.time, r.serial);
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(keys(records), keys(held));
  EXPECT_TRUE(test::JournalRecords(WarningJournalPath(), JournalList::kLog).empty());
}

// A settings file rewritten with another interval: the view reads it when the patrol asks, the
// patrol takes the new model whole on its thread and goes on with its passes.
TEST_F(PatrolThreadTest, ASettingsRewriteReachesThePatrolOnItsThread) {
  CQz800wMngView *view = Start(10);
  ASSERT_NE(view, nullptr);
  view->OnCommand(kCmdShowMonitorWindows);
  ASSERT_TRUE(RunUntil([&] { return BasicScans() > 0 && !CommBusy() && !MonitoringRunning(); }));
  WriteSettings(20);
  ASSERT_TRUE(RunUntil([&] { return view->MonitoringInterval() == 20; }));
  int interval = 0;
  ASSERT_TRUE(RunUntil([&] {
    view->RunOnPatrolAndWait(
        [&interval](Patrol &patrol) {
          interval = patrol.Schedule() != nullptr ? patrol.Schedule()->EffectiveInterval() : 0;
        },
        PatrolThread::kEndWaitMs);
    return interval == 20;
  }));
  ClearRequests();
  ASSERT_TRUE(RunUntil([&] { return BasicScans() > 0; }));
}

// A rewritten settings file is loaded while the main thread is held: the settings file is read,
// the tree file written and the units' folders made off that thread, and the patrol goes on with
// the new settings; the windows take the new tree once the thread is free.
TEST_F(PatrolThreadTest, ASettingsRewriteIsLoadedWhileTheMainThreadIsHeld) {
  CQz800wMngView *view = Start(10);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(RunUntil([&] { return BasicScans() > 0 && !CommBusy() && !MonitoringRunning(); }));
  const GroupInfo &group = view->Config().Groups().at(0);
  ASSERT_FALSE(group.units.empty());
  const QString unitFolder = GetDataSubFolder(ResolvedFolderItems(FolderItemsOf(view->Config())),
                                              group.NameText(), group.units[0].NameText());
  const QString treeFile = GetTreeInfoPath();
  ASSERT_TRUE(QDir(unitFolder).removeRecursively());
  ASSERT_TRUE(QFile::remove(treeFile));
  const std::size_t items = view->TreeItems().size();

  WriteSettings(20);
  EXPECT_TRUE(HoldMainThreadUntil(
      [&] { return QFileInfo(treeFile).isFile() && QFileInfo(unitFolder).isDir(); }));
  // The patrol takes the new settings without waiting for the windows: its passes go on.
  ClearRequests();
  EXPECT_TRUE(HoldMainThreadUntil([&] { return BasicScans() > 0; }));
  int interval = 0;
  view->RunOnPatrolAndWait(
      [&interval](Patrol &patrol) {
        interval = patrol.Schedule() != nullptr ? patrol.Schedule()->EffectiveInterval() : 0;
      },
      PatrolThread::kEndWaitMs);
  EXPECT_EQ(interval, 20);
  EXPECT_NE(view->MonitoringInterval(), 20);
  ASSERT_TRUE(RunUntil([&] { return view->MonitoringInterval() == 20; }));
  EXPECT_EQ(view->TreeItems().size(), items);
}

// The current values on demand are read as the patrol's work: asked for on the main thread, read
// while it is held, shown once it is free; asked for twice at once, read once and nothing said.
TEST_F(PatrolThreadTest, TheCurrentValuesOnDemandAreReadWhileTheMainThreadIsHeld) {
  CQz800wMngView *view = Start(60);
  ASSERT_NE(view, nullptr);
  ASSERT_FALSE(view->MonitorWindows().empty());
  ClearRequests();
  const auto onDemandReads = [this] {
    int reads = 0;
    for (const Asked &asked : ReadingRequests()) reads += asked.format == "5" ? 1 : 0;
    return reads;
  };
  view->OnCommand(kCmdCurrentValues);
  view->OnCommand(kCmdCurrentValues);
  // Read to its end (the base unit given back) on the patrol's thread.
  ASSERT_TRUE(HoldMainThreadUntil([&] { return onDemandReads() > 0 && !CommBusy(); }));
  EXPECT_TRUE(messageBoxes_.shown.empty());
  const auto shown = [view] {
    for (const auto &[index, held] : view->MonitorWindows()) {
      auto *window = dynamic_cast<CMonitorWin *>(held->Window());
      if (window == nullptr) continue;
      for (int slot = 0; slot < window->Model().SlotCount(); ++slot)
        if (window->Model().Row(slot).lastTextTime > 0) return true;
    }
    return false;
  };
  EXPECT_FALSE(shown());
  ASSERT_TRUE(RunUntil([&] { return shown() && !view->CurrentValuesNowAsked(); }));
  EXPECT_TRUE(messageBoxes_.shown.empty());
  // One request a group: asked again once it has ended, it reads again, as often.
  const int once = onDemandReads();
  view->OnCommand(kCmdCurrentValues);
  ASSERT_TRUE(RunUntil([&] { return onDemandReads() > once && !view->CurrentValuesNowAsked(); }));
  EXPECT_EQ(onDemandReads(), 2 * once);
}

// What the automatic download's progress window is shown saying, and what it says as it goes.
class ShownTexts : public QObject {
 public:
  explicit ShownTexts(QWidget *window) : window_(window) { window->installEventFilter(this); }
  ~ShownTexts() override {
    if (window_) window_->removeEventFilter(this);
  }
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (watched == window_ && event->type() == QEvent::Show) ++shows;
    // Taken down after the run: what it said of the run until then.
    if (watched == window_ && event->type() == QEvent::Hide && shows > 0) {
      texts.clear();
      for (const QLabel *label : window_->findChildren<QLabel *>()) texts << label->text();
      for (const QPushButton *button : window_->findChildren<QPushButton *>()) {
        if (button->text() == LoadResString(StrId::kAutoDlDlgCancel))
          cancelEnabled = button->isEnabled();
      }
      ++hides;
    }
    return false;
  }
  int shows = 0;
  int hides = 0;
  QStringList texts;
  bool cancelEnabled = true;

 private:
  QPointer<QWidget> window_;
};

TEST_F(PatrolThreadTest, AnAutomaticDownloadRunsToItsEndAndPassesFollowWhileTheMainThreadIsHeld) {
  // Passes every 10 s; ROOM1 is downloaded automatically at 09:02 every day, its file kept.
  CQz800wMngView *view = Start(10, [](PrmBase &p) {
    SetPrmItem(p.GetSUCP().get(), "ENABLE", QStringLiteral("1"));
    SetPrmItem(p.GetSUCP().get(), "EVT1", QStringLiteral("100902"));
    SetPrmItem(p.GetQZ800Prm().get(), "SendDownloadFile", QStringLiteral("0"));
    SetPrmItem(p.GetQZ800Prm().get(), "SaveDownloadFile", QStringLiteral("1"));
    for (RegRemoteUnit &u : p.remoteUnits) u.autoDownloadOn = u.serial == kRoom1 ? 1 : 0;
  });
  ASSERT_NE(view, nullptr);
  ASSERT_NE(view->GetPatrol().thread(), QThread::currentThread());
  const std::int64_t due = kStartSeconds + 120;
  auto *holder = dynamic_cast<ProgramAutoDownloadProgress *>(view->AutoDownloadProgress());
  ASSERT_NE(holder, nullptr);
  CAutodlDlg *progress = holder->Dialog();
  ASSERT_NE(progress, nullptr);
  ASSERT_TRUE(holder->showFlag);
  EXPECT_FALSE(progress->isVisible());
  ShownTexts shown(progress);
  const QString unitFolder = Root() + QStringLiteral("/data/OFFICE/ROOM1");
  const auto dataFiles = [&] {
    return QDir(unitFolder).entryList({QStringLiteral("*.kdw")}, QDir::Files);
  };
  const auto records = [] {
    AutoDlLog log;
    std::vector<AutoDlLogRecord> out;
    for (std::size_t i = 0; i < log.Size(); ++i) out.push_back(log.RecordAt(i));
    return out;
  };

  // The passes run up to shortly before the download is due.
  view->OnCommand(kCmdShowMonitorWindows);
  ASSERT_TRUE(RunUntil([&] { return NowSeconds() >= due - 5 && !CommBusy(); }));
  ASSERT_TRUE(dataFiles().isEmpty());
  ASSERT_TRUE(records().empty());

  // Held from before the download is due until it has ended (its file written, its record in the
  // log) and a pass has reached the base unit after it.
  ClearRequests();
  int scansAtEnd = -1;
  const bool held = HoldMainThreadUntil([&] {
    if (scansAtEnd < 0 && !dataFiles().isEmpty() && !records().empty() && !AutoDlRunning())
      scansAtEnd = BasicScans();
    return scansAtEnd >= 0 && BasicScans() > scansAtEnd;
  });
  ASSERT_TRUE(held) << "files " << dataFiles().size() << ", records " << records().size()
                    << ", scans " << BasicScans();
  ASSERT_EQ(dataFiles().size(), 1);
  const std::vector<AutoDlLogRecord> logged = records();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].result, 0);
  EXPECT_EQ(logged[0].serial, kRoom1);
  EXPECT_EQ(logged[0].nextTime, due + 86400);
  // Nothing of it was drawn meanwhile.
  EXPECT_EQ(shown.shows, 0);

  // Free again: the window shows the run as it went, and is taken down after it.
  ASSERT_TRUE(RunUntil([&] { return shown.hides > 0; }));
  EXPECT_EQ(shown.shows, 1);
  EXPECT_FALSE(progress->isVisible());
  QString schedule = LoadResString(StrId::kScheduledTime);
  schedule.replace(QStringLiteral("%s"),
                   FormatDateTemplate(due, GetDateTimeFormatOrDefault(view->Config())));
  EXPECT_TRUE(shown.texts.contains(LoadResString(StrId::kAutoDlDlgRunning)))
      << shown.texts.join(" | ").toStdString();
  EXPECT_TRUE(shown.texts.contains(schedule)) << shown.texts.join(" | ").toStdString();
  const auto names = std::find_if(shown.texts.begin(), shown.texts.end(), [](const QString &t) {
    return t.startsWith(QStringLiteral("ROOM1 - OFFICE - "));
  });
  EXPECT_NE(names, shown.texts.end()) << shown.texts.join(" | ").toStdString();
  EXPECT_FALSE(shown.cancelEnabled);
  SaveScreenshot(progress, QStringLiteral("patrolthread_autodl_progress"));
  // The view's tree has the unit's next time back from the patrol.
  const std::vector<UnitTreeItem> &items = view->TreeItems();
  const auto room = std::find_if(items.begin(), items.end(), [](const UnitTreeItem &item) {
    return item.key.compare(QStringLiteral("B80001"), Qt::CaseInsensitive) == 0;
  });
  ASSERT_NE(room, items.end());
  EXPECT_EQ(room->nextAutoDownload, due + 86400);
}

}  // namespace
}  // namespace qz::testing
