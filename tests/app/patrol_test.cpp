// The patrol on the test clock with a recording set of actions: second by second, hosted by a
// host of the test's own (no main view), and in the main view where the view's part is tested.
#include "app/patrol.h"
#include "app/laterwindows_program.h"
#include "app/mainframe.h"
#include "app/mainview.h"
#include "app/patrolactions.h"
#include "app/patrolpost.h"
#include "app/programactions.h"
#include "app/treefile.h"
#include "common/commbusy.h"
#include "common/datetext.h"
#include "common/folders.h"
#include "common/notice.h"
#include "common/resstring.h"
#include "common/safefile.h"
#include "model/chkindvalue.h"
#include "model/prmbase.h"
#include "model/settingsfile.h"
#include "monitor/monmodel.h"
#include "monitor/ui/monitorwin.h"
#include "protocol/cmdbase.h"
#include "tests/app/app_fixture.h"
#include "tests/common/run_task.h"
#include "tests/common/scoped_tz.h"
#include "tests/common/wait_until.h"

#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QPointer>

#include <algorithm>
#include <atomic>
#include <coroutine>
#include <map>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace qz::testing {
namespace {

// A host of the patrol made from the settings file alone, recording what the patrol asks of it.
class TestHost : public PatrolHost {
 public:
  // The model and tree of the settings file; false when it cannot be read.
  bool Load(const QString &settingsFile) {
    PrmBase prm;
    if (!LoadPrmFile(settingsFile, prm)) return false;
    std::vector<GroupInfo> groups;
    BuildGroupInfoList(prm, groups);
    PrmNetConfig loaded;
    prm.CopyTo(loaded);
    loaded.AssignGroupList(std::move(groups));
    config = loaded;
    std::vector<QString> lines;
    if (!BuildTreeInfo(loaded, lines)) return false;
    items = TreeItemsFromLines(lines);
    return true;
  }
  // The patrol's start as the view makes it.
  void Start(Patrol &patrol) {
    const auto on = [this](const std::shared_ptr<CmdBase> &cmd) {
      int value = 0;
      GetItemInt("ENABLE", cmd.get(), value);
      return value == 1;
    };
    patrol.SetSwitches(on(config.GetWARP()), on(config.GetCURP()), on(config.GetSUCP()));
    patrol.RebuildSchedule();
    patrol.ReadAutoDownloadEvents();
    patrol.InitAutoDownloadTimes();
    patrol.StartTimer();
    patrol.CheckBaseUnitFileChanged(true);
  }

  const PrmNetConfig &PatrolConfig() const override {
    // Stands in for a window on the other thread that takes the base unit just as the tick has
    // chosen its pass.
    if (std::exchange(takeBaseUnitAtNextLook, false)) {
      EXPECT_TRUE(TakeCommBusy());
    }
    return config;
  }
  std::vector<UnitTreeItem> &PatrolTreeItems() override { return items; }
  void PatrolMessage(const QString &text) override { messages.push_back(text); }
  QString PatrolDateFormat() const override { return QStringLiteral("*Y-*m-*d *H:*i:*s"); }
  void ReloadSettings() override { ++reloads; }
  void MonitorWindowsFollowClock(std::int64_t step) override { followed.push_back(step); }
  bool BeginAutoDownload(const QString &text) override {
    if (!progressWindow) return false;
    caption = text;
    return true;
  }
  void EndAutoDownload() override { caption.clear(); }
  void ShowPassHeld(PatrolHold hold) override { holds.push_back(hold); }
  void NextPassTimeChanged(std::optional<std::int64_t> time) override { next = time; }

  PrmNetConfig config;
  std::vector<UnitTreeItem> items;
  std::vector<QString> messages;
  QString caption;
  bool progressWindow = true;
  int reloads = 0;
  std::vector<std::int64_t> followed;
  std::vector<PatrolHold> holds;
  std::optional<std::int64_t> next;
  mutable bool takeBaseUnitAtNextLook = false;
};

// A wait of a recorded action that the test ends.
class Gate {
 public:
  struct Awaiter {
    Gate *gate;
    bool await_ready() const { return gate->open_; }
    void await_suspend(std::coroutine_handle<> task) { gate->waiting_ = task; }
    void await_resume() const {}
  };
  Awaiter Wait() { return Awaiter{this}; }
  void Open() {
    open_ = true;
    if (std::coroutine_handle<> task = std::exchange(waiting_, {})) task.resume();
  }

 private:
  bool open_ = false;
  std::coroutine_handle<> waiting_;
};

struct Ran {
  PatrolAction action;
  std::int64_t at;
  int index = -1;
  bool timerActive = true;
  bool busy = false;
  QString caption;
  // What the test's host was last told of a held pass.
  PatrolHold hold = PatrolHold::kNone;
  // The next pass's time the test's host was last told, and the schedule's.
  std::optional<std::int64_t> toldNext;
  std::int64_t scheduleNext = 0;
};

class RecordingActions : public PatrolActions {
 public:
  Task<> RunMonitoringPass(Patrol &patrol) override {
    Record(patrol, PatrolAction::kMonitoringPass);
    if (passSeconds > 0) clock->Advance(passSeconds);
    co_return;
  }
  Task<> FetchWarningInformation(Patrol &patrol) override {
    Record(patrol, PatrolAction::kFetchWarningInfo);
    patrol.Schedule()->warningInfoTime = 0;
    co_return;
  }
  Task<> ResendWarningMails(Patrol &patrol) override {
    Record(patrol, PatrolAction::kResendWarningMails);
    patrol.WarningMails().resendTime = 0;
    co_return;
  }
  Task<> ResendCurrentValuesFile(Patrol &patrol) override {
    Record(patrol, PatrolAction::kResendCurrentValues);
    patrol.CurrentValuesResend().resendTime = 0;
    co_return;
  }
  Task<std::int64_t> RunScheduledDownload(Patrol &patrol, int index, std::int64_t, std::int64_t,
                                          const AutoDlEventTable &) override {
    Record(patrol, PatrolAction::kAutoDownload, index);
    // The talk with the base unit is over; the file waits for the data-folder writer.
    if (!waitingFile.isEmpty()) patrol.DownloadTalkEnded(waitingFile);
    if (downloadGate != nullptr) co_await downloadGate->Wait();
    co_return 0;
  }
  void CheckBaseUnitLinkAtStart(CQz800wMngView &) override { ++linkChecks; }

  void Record(Patrol &patrol, PatrolAction action, int index = -1) {
    QString caption;
    PatrolHold hold = PatrolHold::kNone;
    std::optional<std::int64_t> toldNext;
    if (auto *host = dynamic_cast<TestHost *>(&patrol.Host())) {
      caption = host->caption;
      if (!host->holds.empty()) hold = host->holds.back();
      toldNext = host->next;
    }
    const std::int64_t scheduleNext =
        patrol.Schedule() != nullptr ? patrol.Schedule()->nextMonitoringTime : 0;
    ran.push_back({action, NowSeconds(), index, patrol.TimerActive(), CommBusy(), caption, hold,
                   toldNext, scheduleNext});
  }
  std::vector<PatrolAction> Actions() const {
    std::vector<PatrolAction> out;
    for (const Ran &r : ran) out.push_back(r.action);
    return out;
  }

  std::vector<Ran> ran;
  TestClock *clock = nullptr;
  std::int64_t passSeconds = 0;
  int linkChecks = 0;
  // When set, a download waits for it.
  Gate *downloadGate = nullptr;
  // When set, a download says that it waits for this file before it waits for the gate.
  QString waitingFile;
};

void SetItem(const std::shared_ptr<CmdBase> &cmd, const char *key, const char *value) {
  cmd->paramMap[key] = TextToItemBytes(value);
}

// Warning and current-value monitoring on, the given interval, automatic download as asked.
std::function<void(PrmBase &)> Settings(const char *interval, bool monitoring, bool autodl) {
  return [=](PrmBase &p) {
    SetItem(p.GetWARP(), "ENABLE", monitoring ? "1" : "0");
    SetItem(p.GetCURP(), "ENABLE", monitoring ? "1" : "0");
    SetItem(p.GetCURP(), "INT", "1");
    SetItem(p.GetQZ800Prm(), "MonitorInterval", interval);
    SetItem(p.GetSUCP(), "ENABLE", autodl ? "1" : "0");
    SetItem(p.GetSUCP(), "EVT1", "101000");
  };
}

class PatrolTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    actions_.clock = &clock_;
    previous_ = SetPatrolActions(&actions_);
  }
  void TearDown() override {
    patrol_.reset();
    StopApp();
    SetPatrolActions(previous_);
    SetCommBusy(false);
    AppFixture::TearDown();
  }

  // The patrol alone, on the test's host.
  Patrol &Hosted(const char *interval = "60", bool monitoring = true, bool autodl = false) {
    return Hosted(Settings(interval, monitoring, autodl));
  }
  Patrol &Hosted(const std::function<void(PrmBase &)> &settings) {
    WriteSampleSettings(settings);
    EXPECT_TRUE(host_.Load(SettingsFilePath()));
    patrol_ = std::make_unique<Patrol>(host_);
    host_.Start(*patrol_);
    return *patrol_;
  }
  // The patrol in the main view, on its own thread; the ticks are the cases' own (on the test
  // clock), its own timer stopped.
  CQz800wMngView *Start(const char *interval = "60", bool monitoring = true, bool autodl = false) {
    WriteSampleSettings(Settings(interval, monitoring, autodl));
    return StartView();
  }
  CQz800wMngView *StartView() {
    CQz800wMngView *view = StartApp().MainView();
    StopPatrolTicks(view);
    return view;
  }

  // One tick per second for `seconds` seconds.
  void Tick(Patrol &patrol, int seconds) {
    for (int i = 0; i < seconds; ++i) {
      clock_.Advance(1);
      patrol.OnTick();
    }
  }
  // The same for the view's patrol, ticked on its thread; then what it handed to the windows
  // reaches them.
  void Tick(CQz800wMngView *view, int seconds) {
    for (int i = 0; i < seconds; ++i) {
      clock_.Advance(1);
      OnPatrol(view, [](Patrol &patrol) { patrol.OnTick(); });
    }
    SyncWithPatrol(view);
  }

  // Events until the patrol's action has ended.
  void FinishPatrol(Patrol &patrol) {
    EXPECT_TRUE(test::WaitUntil([&patrol] { return !patrol.ActionRunning(); },
                                std::chrono::minutes(1), test::kTestClockStands));
  }

  // Gives the settings file a new modification time, as a rewrite would.
  void Touch() {
    QFile f(SettingsFilePath());
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    const QDateTime before = f.fileTime(QFileDevice::FileModificationTime);
    ASSERT_TRUE(f.setFileTime(before.addSecs(7), QFileDevice::FileModificationTime));
  }

  RecordingActions actions_;
  PatrolActions *previous_ = nullptr;
  TestHost host_;
  std::unique_ptr<Patrol> patrol_;
};

TEST_F(PatrolTest, StartUpSchedulesFetchThenPassAndRunsTheLinkCheck) {
  WriteSampleSettings(Settings("60", true, false));
  CQz800wMngView *view = StartApp().MainView();
  EXPECT_EQ(actions_.linkChecks, 1);
  EXPECT_TRUE(Seen(view, [](Patrol &patrol) { return patrol.TimerActive(); }));
  StopPatrolTicks(view);
  ASSERT_TRUE(Seen(view, [](Patrol &patrol) { return patrol.Schedule() != nullptr; }));
  EXPECT_EQ(Seen(view, ScheduleOf).monitoringInterval, 60);
  const std::int64_t start = kStartSeconds;
  Tick(view, 130);
  ASSERT_GE(actions_.ran.size(), 3u);
  EXPECT_EQ(actions_.ran[0].action, PatrolAction::kFetchWarningInfo);
  EXPECT_EQ(actions_.ran[0].at, start + 55);
  EXPECT_EQ(actions_.ran[1].action, PatrolAction::kMonitoringPass);
  EXPECT_EQ(actions_.ran[1].at, start + 60);
  EXPECT_EQ(actions_.ran[2].action, PatrolAction::kMonitoringPass);
  EXPECT_EQ(actions_.ran[2].at, start + 120);
  EXPECT_EQ(actions_.ran.size(), 3u);
  for (const Ran &r : actions_.ran) {
    // The timer is stopped and CommBusy held while an action runs; both come back after it.
    EXPECT_FALSE(r.timerActive);
    EXPECT_TRUE(r.busy);
  }
  EXPECT_FALSE(CommBusy());
}

TEST_F(PatrolTest, TheHostKnowsTheNextPassTimeBeforeEachActionAndAfterAClockStep) {
  Patrol &patrol = Hosted("60");
  ASSERT_TRUE(host_.next.has_value());
  EXPECT_EQ(*host_.next, patrol.Schedule()->nextMonitoringTime);
  Tick(patrol, 130);
  ASSERT_EQ(actions_.ran.size(), 3u);
  for (const Ran &r : actions_.ran) {
    // A pass has already moved the schedule on: the host shows the time after it.
    ASSERT_TRUE(r.toldNext.has_value());
    EXPECT_EQ(*r.toldNext, r.scheduleNext);
  }
  EXPECT_GT(actions_.ran[2].scheduleNext, actions_.ran[1].scheduleNext);
  // The clock set back by ten minutes moves the schedule, and the host hears of it.
  clock_.StepSeconds(-600);
  patrol.FollowClockStepBack();
  EXPECT_EQ(*host_.next, patrol.Schedule()->nextMonitoringTime);
  EXPECT_LT(*host_.next, actions_.ran[2].scheduleNext);
}

TEST_F(PatrolTest, APassWhoseBaseUnitIsTakenAsItIsChosenRunsOnceTheBaseUnitIsFree) {
  Patrol &patrol = Hosted("60");
  Tick(patrol, 59);
  ASSERT_EQ(actions_.Actions(), std::vector<PatrolAction>{PatrolAction::kFetchWarningInfo});
  host_.takeBaseUnitAtNextLook = true;
  Tick(patrol, 1);  // the pass falls due and loses the base unit
  EXPECT_FALSE(host_.takeBaseUnitAtNextLook);
  EXPECT_EQ(actions_.ran.size(), 1u);
  EXPECT_EQ(patrol.Schedule()->nextMonitoringTime, kStartSeconds + 60);
  ASSERT_FALSE(host_.holds.empty());
  EXPECT_EQ(host_.holds.back(), PatrolHold::kWaiting);
  SetCommBusy(false);  // the window's work ends
  Tick(patrol, 1);
  ASSERT_EQ(actions_.ran.size(), 2u);
  EXPECT_EQ(actions_.ran[1].action, PatrolAction::kMonitoringPass);
  EXPECT_EQ(actions_.ran[1].at, kStartSeconds + 61);
  EXPECT_EQ(actions_.ran[1].scheduleNext, kStartSeconds + 120);
}

TEST_F(PatrolTest, LongIntervalStartsLater) {
  Patrol &patrol = Hosted("61");
  Tick(patrol, 300);
  ASSERT_EQ(actions_.ran.size(), 2u);
  EXPECT_EQ(actions_.ran[0].at, kStartSeconds + 120);
  EXPECT_EQ(actions_.ran[1].at, kStartSeconds + 300);
}

TEST_F(PatrolTest, NoPassOnTwoTicksInARow) {
  Patrol &patrol = Hosted("60");
  actions_.passSeconds = 65;  // the pass overruns its interval
  Tick(patrol, 60);
  ASSERT_EQ(actions_.Actions().back(), PatrolAction::kMonitoringPass);
  const std::int64_t passEnd = NowSeconds();
  EXPECT_EQ(passEnd, kStartSeconds + 125);
  // A resend waits for the tick after the pass; the overdue pass comes one tick later.
  patrol.WarningMails().resendTime = passEnd - 5;
  Tick(patrol, 1);
  EXPECT_EQ(actions_.Actions().back(), PatrolAction::kResendWarningMails);
  actions_.passSeconds = 0;
  Tick(patrol, 1);
  EXPECT_EQ(actions_.Actions().back(), PatrolAction::kMonitoringPass);
  EXPECT_EQ(actions_.ran.back().at, passEnd + 2);
  EXPECT_EQ(patrol.Schedule()->nextMonitoringTime, kStartSeconds + 180);
}

TEST_F(PatrolTest, OverduePassWaitsOneTickAfterAPass) {
  Patrol &patrol = Hosted("60");
  actions_.passSeconds = 65;
  Tick(patrol, 60);
  actions_.passSeconds = 0;
  const std::size_t before = actions_.ran.size();
  Tick(patrol, 1);  // due, but a pass ran on the last tick
  EXPECT_EQ(actions_.ran.size(), before);
  Tick(patrol, 1);
  EXPECT_EQ(actions_.Actions().back(), PatrolAction::kMonitoringPass);
}

// At a 10-s interval every slot gets its pass: a pass that begins 1.5 s after its slot, and the
// slot held by an automatic download, are each followed by the next slot's pass, never by one
// a slot later. A pass takes 5 s here.
TEST_F(PatrolTest, AtATenSecondIntervalNoSlotIsSkipped) {
  Patrol &patrol = Hosted("10", true, true);
  actions_.passSeconds = 5;
  const auto passesFrom = [this](std::size_t from) {
    std::vector<std::int64_t> at;
    for (std::size_t i = from; i < actions_.ran.size(); ++i) {
      if (actions_.ran[i].action == PatrolAction::kMonitoringPass) at.push_back(actions_.ran[i].at);
    }
    return at;
  };
  Tick(patrol, 58);
  ASSERT_EQ(patrol.Schedule()->nextMonitoringTime, kStartSeconds + 60);
  // The tick of the first slot comes 1.5 s after it.
  clock_.AdvanceMs(3500);
  patrol.OnTick();
  Tick(patrol, 20);
  const std::int64_t s = kStartSeconds + 60;
  EXPECT_EQ(passesFrom(0), (std::vector<std::int64_t>{s + 1, s + 10, s + 20, s + 30, s + 40}));

  // An automatic download that holds the patrol from just before the next slot until 9 s after
  // it.
  Gate gate;
  actions_.downloadGate = &gate;
  for (UnitTreeItem &item : host_.items) {
    if (!IsRemoteModelCode(item.kind)) continue;
    item.autoDownload = 1;
    item.nextAutoDownload = s + 49;
    break;
  }
  Tick(patrol, 3);
  ASSERT_EQ(patrol.CurrentAction(), PatrolAction::kAutoDownload);
  const std::int64_t slot = patrol.Schedule()->nextMonitoringTime;
  ASSERT_EQ(slot, s + 50);
  Tick(patrol, 9);
  gate.Open();
  // The action goes on from the event loop and ends there.
  FinishPatrol(patrol);
  const std::size_t before = actions_.ran.size();
  Tick(patrol, 40);
  // The held slot's pass on the first tick after the download, then each later slot's pass, the
  // late ones one after the other (a free tick between them) until they are on time again.
  const std::vector<std::int64_t> after = passesFrom(before);
  ASSERT_GE(after.size(), 5u);
  EXPECT_EQ(std::vector<std::int64_t>(after.begin(), after.begin() + 5),
            (std::vector<std::int64_t>{slot + 9, slot + 16, slot + 23, slot + 30, slot + 40}));
}

TEST_F(PatrolTest, ResendsOnlyStrictlyBeforeNow) {
  Patrol &patrol = Hosted("600");
  struct Case {
    const char *name;
    bool warning;
    PatrolAction action;
  };
  for (const Case c : {Case{"warning mails", true, PatrolAction::kResendWarningMails},
                       Case{"current values", false, PatrolAction::kResendCurrentValues}}) {
    SCOPED_TRACE(c.name);
    actions_.ran.clear();
    std::int64_t &time =
        c.warning ? patrol.WarningMails().resendTime : patrol.CurrentValuesResend().resendTime;
    time = NowSeconds() + 1;
    Tick(patrol, 1);  // equal to now: not yet
    EXPECT_TRUE(actions_.ran.empty());
    Tick(patrol, 1);
    ASSERT_EQ(actions_.ran.size(), 1u);
    EXPECT_EQ(actions_.ran[0].action, c.action);
    // Resends talk to no base unit: CommBusy stays clear.
    EXPECT_FALSE(actions_.ran[0].busy);
    Tick(patrol, 1);
    EXPECT_EQ(actions_.ran.size(), 1u);
  }
}

TEST_F(PatrolTest, PauseStopsChoicesAndTheOverduePassFollowsTheResume) {
  CQz800wMngView *view = Start("60");
  view->OnPausePatrol();
  EXPECT_FALSE(view->PatrolRunning());
  EXPECT_TRUE(view->IsCommandChecked(32781));
  ASSERT_FALSE(messageBoxes_.shown.empty());
  EXPECT_EQ(messageBoxes_.shown.back().text, LoadResString(StrId::kPatrolStopped));
  const std::int64_t next = Seen(view, ScheduleOf).nextMonitoringTime;
  Tick(view, 200);
  EXPECT_TRUE(actions_.ran.empty());
  EXPECT_EQ(Seen(view, ScheduleOf).nextMonitoringTime, next);
  view->OnCommand(32781);
  EXPECT_TRUE(view->PatrolRunning());
  EXPECT_EQ(messageBoxes_.shown.back().text, LoadResString(StrId::kPatrolStarted));
  Tick(view, 1);
  Tick(view, 1);
  ASSERT_EQ(actions_.ran.size(), 2u);
  EXPECT_EQ(actions_.ran[0].action, PatrolAction::kFetchWarningInfo);
  EXPECT_EQ(actions_.ran[1].action, PatrolAction::kMonitoringPass);
}

TEST_F(PatrolTest, MonitoringOffRunsNeitherPassNorFetch) {
  Patrol &patrol = Hosted("60", /*monitoring=*/false);
  Tick(patrol, 400);
  EXPECT_TRUE(actions_.ran.empty());
}

TEST_F(PatrolTest, AnActionTakesTheBaseUnitOnlyFromNobodyAndGivesItBack) {
  Patrol &patrol = Hosted("60");
  // A download window owns the base unit: the pass does not begin and leaves the flag to it.
  ASSERT_TRUE(TakeCommBusy());
  patrol.RunPatrolAction(PatrolAction::kMonitoringPass);
  EXPECT_FALSE(patrol.ActionRunning());
  EXPECT_TRUE(actions_.ran.empty());
  EXPECT_TRUE(CommBusy());
  SetCommBusy(false);

  // Free again: the pass holds the flag while it runs and gives it back at its end.
  patrol.RunPatrolAction(PatrolAction::kMonitoringPass);
  FinishPatrol(patrol);
  ASSERT_EQ(actions_.ran.size(), 1u);
  EXPECT_TRUE(actions_.ran[0].busy);
  EXPECT_FALSE(CommBusy());
  EXPECT_TRUE(TakeCommBusy());
}

TEST_F(PatrolTest, BusyTicksDoNothingThenTheChangedSettingsReloadOnce) {
  CQz800wMngView *view = Start("60");
  const auto mark = [](Patrol &patrol) { patrol.Schedule()->currentValuesInterval = 4242; };
  OnPatrol(view, mark);  // marks this schedule
  SetCommBusy(true);
  WriteSampleSettings(Settings("120", true, false));
  Touch();
  Tick(view, 100);
  EXPECT_TRUE(actions_.ran.empty());
  EXPECT_EQ(Seen(view, ScheduleOf).currentValuesInterval, 4242);
  SetCommBusy(false);

  clock_.Advance(1);
  TickAndFinish(view);  // the reload, and nothing else on this tick
  EXPECT_TRUE(actions_.ran.empty());
  EXPECT_FALSE(Seen(view, [](Patrol &patrol) { return patrol.ActionRunning(); }));
  const std::int64_t reloadTime = NowSeconds();  // after the one-second wait
  ASSERT_TRUE(Seen(view, [](Patrol &patrol) { return patrol.Schedule() != nullptr; }));
  const CScheduleManage schedule = Seen(view, ScheduleOf);
  EXPECT_EQ(schedule.monitoringInterval, 120);
  EXPECT_EQ(schedule.nextMonitoringTime, (reloadTime + 300 + 9) / 10 * 10);
  EXPECT_EQ(schedule.warningInfoTime, reloadTime + 120);
  EXPECT_TRUE(Seen(view, [](Patrol &patrol) { return patrol.FirstPassPending(); }));

  OnPatrol(view, mark);
  Tick(view, 5);
  EXPECT_EQ(Seen(view, ScheduleOf).currentValuesInterval, 4242);  // no second reload
  Tick(view, 115);
  ASSERT_FALSE(actions_.ran.empty());
  EXPECT_EQ(actions_.ran[0].action, PatrolAction::kFetchWarningInfo);
  EXPECT_EQ(actions_.ran[0].at, reloadTime + 120);
}

TEST_F(PatrolTest, BrokenSettingsFileKeepsTheOldScheduleAndSaysSo) {
  CQz800wMngView *view = Start("60");
  OnPatrol(view, [](Patrol &patrol) { patrol.Schedule()->currentValuesInterval = 4242; });
  const std::int64_t next = Seen(view, ScheduleOf).nextMonitoringTime;
  {
    QFile f(SettingsFilePath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("not a settings file");
  }
  Touch();
  Tick(view, 1);
  FinishPatrolAction(view);
  const CScheduleManage schedule = Seen(view, ScheduleOf);
  EXPECT_EQ(schedule.currentValuesInterval, 4242);
  EXPECT_EQ(schedule.nextMonitoringTime, next);
  EXPECT_EQ(schedule.monitoringInterval, 60);
  EXPECT_TRUE(
      view->MessageWindow()->Text().contains(LoadResString(StrId::kSettingsFileUnreadable)));
  // Unattended work opens no message box.
  EXPECT_TRUE(messageBoxes_.shown.empty());
  EXPECT_FALSE(Seen(view, [](Patrol &patrol) { return patrol.ActionRunning(); }));
}

TEST_F(PatrolTest, VanishedSettingsFileCountsAsAChange) {
  CQz800wMngView *view = Start("60");
  OnPatrol(view, [](Patrol &patrol) { patrol.Schedule()->currentValuesInterval = 4242; });
  ASSERT_TRUE(QFile::remove(SettingsFilePath()));
  Tick(view, 1);
  FinishPatrolAction(view);
  EXPECT_TRUE(
      view->MessageWindow()->Text().contains(LoadResString(StrId::kSettingsFileUnreadable)));
  // The schedule of the configuration in use stays.
  EXPECT_EQ(Seen(view, ScheduleOf).currentValuesInterval, 4242);
}

// A rewrite that turns warning and current-value monitoring off: the patrol takes the switches
// with the model it is handed and runs no pass; turned on again, the passes come back.
TEST_F(PatrolTest, MonitoringTurnedOffByARewriteRunsNoPass) {
  CQz800wMngView *view = Start("60");
  const auto passes = [this] {
    const std::vector<PatrolAction> ran = actions_.Actions();
    return std::count(ran.begin(), ran.end(), PatrolAction::kMonitoringPass);
  };
  for (const bool on : {false, true}) {
    SCOPED_TRACE(on);
    WriteSampleSettings(Settings("60", on, false));
    Touch();
    clock_.Advance(1);
    TickAndFinish(view);  // the reload
    EXPECT_EQ(view->WarningMonitoringOn(), on);
    EXPECT_EQ(Seen(view, [](Patrol &patrol) { return patrol.WarningMonitoringOn(); }), on);
    EXPECT_EQ(Seen(view, [](Patrol &patrol) { return patrol.CurrentMonitoringOn(); }), on);
    const auto before = passes();
    Tick(view, 400);
    if (on) {
      EXPECT_GT(passes(), before);
    } else {
      EXPECT_EQ(passes(), before);
    }
  }
}

// A rewrite that changes nothing the patrol uses keeps the automatic-download times it set (a
// retry pending), in its own model and in the tree the view shows.
TEST_F(PatrolTest, ARewriteWithTheSameSettingsKeepsTheRetryTimes) {
  CQz800wMngView *view = Start("600", /*monitoring=*/false, /*autodl=*/true);
  Tick(view, 2);
  const std::int64_t retryAt = NowSeconds() + 5000;
  std::size_t index = 0;
  bool found = false;
  OnPatrol(view, [&](Patrol &patrol) {
    std::vector<UnitTreeItem> &items = patrol.Host().PatrolTreeItems();
    const auto remote = std::find_if(items.begin(), items.end(), [](const UnitTreeItem &item) {
      return IsRemoteModelCode(item.kind);
    });
    found = remote != items.end();
    if (!found) return;
    index = static_cast<std::size_t>(remote - items.begin());
    remote->autoDownload = 1;
    remote->nextAutoDownload = retryAt;
    remote->retryCount = 2;
    patrol.Host().AutoDownloadTimesChanged();
  });
  ASSERT_TRUE(found);

  WriteSampleSettings(Settings("600", false, true));
  Touch();
  clock_.Advance(1);
  TickAndFinish(view);  // the reload
  const std::vector<UnitTreeItem> patrolsTree =
      Seen(view, [](Patrol &patrol) { return patrol.Host().PatrolTreeItems(); });
  for (const std::vector<UnitTreeItem> *tree :
       std::initializer_list<const std::vector<UnitTreeItem> *>{&patrolsTree, &view->TreeItems()}) {
    ASSERT_GT(tree->size(), index);
    const UnitTreeItem &item = (*tree)[index];
    EXPECT_EQ(item.autoDownload, 1);
    EXPECT_EQ(item.nextAutoDownload, retryAt);
    EXPECT_EQ(item.retryCount, 2);
  }
}

// The titles a window was given, in order.
class TitlesSeen : public QObject {
 public:
  explicit TitlesSeen(QWidget *window) : window_(window) { window->installEventFilter(this); }
  ~TitlesSeen() override {
    if (window_) window_->removeEventFilter(this);
  }
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (watched == window_ && event->type() == QEvent::WindowTitleChange)
      titles << window_->windowTitle();
    return false;
  }
  QStringList titles;

 private:
  QPointer<QWidget> window_;
};

// A rewrite that changes the automatic-download events: the patrol computes the new times on its
// thread, and the view's tree (which the schedule dialog shows) takes them for the tree of that
// reload.
TEST_F(PatrolTest, AReloadWithNewEventsGivesTheViewThePatrolsNewTimes) {
  // ROOM1 takes part in the automatic download.
  const auto settings = [](const char *event) {
    return [event](PrmBase &p) {
      Settings("600", false, true)(p);
      SetItem(p.GetSUCP(), "EVT1", event);
      for (RegRemoteUnit &u : p.remoteUnits) u.autoDownloadOn = u.serial == 0xB80001 ? 1 : 0;
    };
  };
  WriteSampleSettings(settings("101000"));
  CQz800wMngView *view = StartView();
  const auto remoteTimes = [](const std::vector<UnitTreeItem> &items) {
    std::vector<std::int64_t> times;
    for (const UnitTreeItem &item : items) {
      if (IsRemoteModelCode(item.kind) && item.autoDownload != 0)
        times.push_back(item.nextAutoDownload);
    }
    return times;
  };
  // 10:00 every day (the start is 09:00).
  const std::vector<std::int64_t> atTen = remoteTimes(view->TreeItems());
  ASSERT_FALSE(atTen.empty());
  EXPECT_EQ(atTen.front(), kStartSeconds + 3600);

  // 11:30 every day from now on.
  WriteSampleSettings(settings("101130"));
  Touch();
  clock_.Advance(1);
  TickAndFinish(view);  // the reload
  const std::vector<std::int64_t> patrols =
      remoteTimes(Seen(view, [](Patrol &patrol) { return patrol.Host().PatrolTreeItems(); }));
  ASSERT_EQ(patrols.size(), atTen.size());
  for (const std::int64_t t : patrols) EXPECT_EQ(t, kStartSeconds + 9000);
  EXPECT_EQ(remoteTimes(view->TreeItems()), patrols);
}

// The reload loads the settings and writes the tree file on the data-folder writer's thread: a
// disk that holds the tree file's write longer than a pass's patience is named in the message
// window, with the tree file, and the reload ends once the disk takes it.
TEST_F(PatrolTest, AReloadWhoseTreeFileWaitsForTheDiskIsNamed) {
  CQz800wMngView *view = Start("60");
  const QString tree = GetTreeInfoPath();
  auto held = std::make_shared<std::atomic<bool>>(false);
  auto release = std::make_shared<std::atomic<bool>>(false);
  struct Release {
    std::shared_ptr<std::atomic<bool>> flag;
    ~Release() { flag->store(true); }
  } releaseAtEnd{release};
  WriteFaults faults;
  faults.at = [tree, held, release](const char *, const QString &path) {
    if (path != tree) return;
    held->store(true);
    while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  ScopedWriteFaults holding(std::move(faults));
  WriteSampleSettings(Settings("120", true, false));
  Touch();
  Tick(view, 1);  // the reload begins with its pause
  ASSERT_TRUE(test::WaitUntil([&] { return held->load(); }, std::chrono::minutes(1),
                              test::kTestClockStands));
  // Longer than a pass's patience at 60 s.
  clock_.Advance(61);
  const QString named = QDir::toNativeSeparators(tree);
  EXPECT_TRUE(test::WaitUntil(
      [&] {
        const QString text = view->MessageWindow()->Text();
        return text.contains(LoadResString(StrId::kDataWriteWaiting).left(12)) &&
               text.contains(named);
      },
      std::chrono::minutes(1), test::kTestClockStands))
      << view->MessageWindow()->Text().toStdString();
  release->store(true);
  FinishPatrolAction(view);
  EXPECT_EQ(Seen(view, ScheduleOf).monitoringInterval, 120);
}

TEST_F(PatrolTest, TwoDueUnitsRunOneAfterTheOtherWithTheCaption) {
  CQz800wMngView *view = Start("600", /*monitoring=*/false, /*autodl=*/true);
  ASSERT_TRUE(view->AutoDownloadOn());
  std::vector<int> remotes;
  OnPatrol(view, [&remotes](Patrol &patrol) {
    auto &items = patrol.Host().PatrolTreeItems();
    for (std::size_t i = 0; i < items.size(); ++i) {
      items[i].autoDownload = 0;
      items[i].nextAutoDownload = 0;
      if (IsRemoteModelCode(items[i].kind)) remotes.push_back(static_cast<int>(i));
    }
    if (remotes.size() < 3) return;
    // The first remote unit does not qualify (flag off); the next two are due at once.
    items[remotes[0]].nextAutoDownload = NowSeconds() - 100;
    for (int k : {1, 2}) {
      items[remotes[k]].autoDownload = 1;
      items[remotes[k]].nextAutoDownload = NowSeconds() + 1;
    }
  });
  ASSERT_GE(remotes.size(), 3u);
  const QString title = LoadResString(StrId::kProductTitle);
  EXPECT_EQ(view->window()->windowTitle(), title);
  TitlesSeen titles(view->window());
  Tick(view, 1);
  ASSERT_EQ(actions_.ran.size(), 1u);
  EXPECT_EQ(actions_.ran[0].action, PatrolAction::kAutoDownload);
  EXPECT_EQ(actions_.ran[0].index, remotes[1]);
  EXPECT_TRUE(actions_.ran[0].busy);
  // The caption said so while it ran, and is the title alone again.
  EXPECT_EQ(titles.titles,
            (QStringList{title + LoadResString(StrId::kAutoDlCaptionSuffix), title}));
  EXPECT_EQ(view->window()->windowTitle(), title);
  EXPECT_FALSE(AutoDlRunning());
  // The first one's time is refreshed: no longer due.
  const std::vector<UnitTreeItem> items =
      Seen(view, [](Patrol &patrol) { return patrol.Host().PatrolTreeItems(); });
  EXPECT_TRUE(items[remotes[1]].autoDownload == 0 ||
              items[remotes[1]].nextAutoDownload > NowSeconds());
  // The view's tree shows the time the patrol set (the schedule dialog reads it there).
  EXPECT_EQ(view->TreeItems()[remotes[1]].autoDownload, items[remotes[1]].autoDownload);
  EXPECT_EQ(view->TreeItems()[remotes[1]].nextAutoDownload, items[remotes[1]].nextAutoDownload);
  Tick(view, 1);
  ASSERT_EQ(actions_.ran.size(), 2u);
  EXPECT_EQ(actions_.ran[1].index, remotes[2]);
  Tick(view, 5);
  EXPECT_EQ(actions_.ran.size(), 2u);
}

TEST_F(PatrolTest, AutoDownloadTimesFromTheEventsForTakingPartUnitsOnly) {
  // ROOM1 takes part in automatic downloads, the others do not; EVT1 is 10:00 every day.
  Patrol &patrol = Hosted([](PrmBase &p) {
    Settings("600", false, true)(p);
    for (RegRemoteUnit &u : p.remoteUnits) u.autoDownloadOn = 0;
    bool found = false;
    for (RegRemoteUnit &u : p.remoteUnits) {
      if (u.serial == 0xB80001) u.autoDownloadOn = 1, found = true;
    }
    ASSERT_TRUE(found);
  });
  const std::int64_t ten = QDateTime(QDate(2026, 4, 1), QTime(10, 0)).toSecsSinceEpoch();
  int taking = 0;
  for (const UnitTreeItem &item : host_.items) {
    SCOPED_TRACE(item.name.toStdString());
    if (item.key == QStringLiteral("B80001")) {
      ++taking;
      EXPECT_EQ(item.autoDownload, 1);
      EXPECT_EQ(item.nextAutoDownload, ten);
    } else {
      EXPECT_EQ(item.autoDownload, 0);
      EXPECT_EQ(item.nextAutoDownload, 0);
    }
  }
  EXPECT_EQ(taking, 1);
  // At 10:00 it is due and downloaded; its next time is tomorrow's event.
  clock_.SetSeconds(ten - 1);
  Tick(patrol, 1);
  ASSERT_EQ(actions_.ran.size(), 1u);
  EXPECT_EQ(host_.items[actions_.ran[0].index].key, QStringLiteral("B80001"));
  EXPECT_EQ(host_.items[actions_.ran[0].index].nextAutoDownload, ten + 86400);
  EXPECT_EQ(actions_.ran[0].caption, LoadResString(StrId::kAutoDlCaptionSuffix));
  EXPECT_TRUE(host_.caption.isEmpty());
}

// The monitoring pass of these tests also takes the current-values step's two questions to the
// schedule, as the program's pass does, and notes when the file would be written. It gives the
// monitor windows a reading of ROOM1 taken now, a new value each pass, and notes every pass
// after which ROOM1's row does not show that reading as its newest text and newest point, after
// all earlier points.
class ScheduleActions : public RecordingActions {
 public:
  Task<> RunMonitoringPass(Patrol &patrol) override {
    co_await RecordingActions::RunMonitoringPass(patrol);
    // The windows are fed on their own thread, as a pass feeds them.
    CQz800wMngView &view = *ViewOf(patrol);
    PostToView(view, [this, &view, next = patrol.Schedule()->nextMonitoringTime, now = NowSeconds(),
                      pass = passes++] { FeedMonitorWindows(view, next, now, pass); });
    if (!patrol.Schedule()->IsCurrentValuesDue()) co_return;
    patrol.Schedule()->AdvanceCurrentValuesTime();
    files.push_back(NowSeconds());
  }

  void FeedMonitorWindows(CQz800wMngView &view, std::int64_t next, std::int64_t now, int pass) {
    const std::vector<UnitTreeItem> &items = view.TreeItems();
    int index = -1;
    for (std::size_t i = 0; i < items.size(); ++i)
      if (items[i].key == QStringLiteral("B80001")) index = static_cast<int>(i);
    if (index < 0) return;
    CurrentReading r;
    r.mode = 1;
    r.raw1 = static_cast<std::uint16_t>(1000 + pass % 500);
    r.raw2 = 0xEEEE;
    r.time = now;
    r.treeIndex = static_cast<std::int16_t>(index);
    r.serial = 0xB80001;
    r.descriptor = r.format1.descriptor = 0x10;
    r.received = 1;
    r.number = static_cast<std::uint8_t>(items[static_cast<std::size_t>(index)].number.toInt());
    r.modelText = items[static_cast<std::size_t>(index)].kind;
    r.last = -1000;  // no delay
    for (const auto &[group, held] : view.MonitorWindows()) {
      auto *window = dynamic_cast<CMonitorWin *>(held->Window());
      if (window == nullptr) continue;
      const std::vector<int> &units = window->Model().Slots();
      const auto slot = std::find(units.begin(), units.end(), index);
      if (slot == units.end()) continue;
      window->SetCurrentRecords({r});
      window->RefreshMonitor(next, false);
      ++rowsSeen;
      const MonRow &row = window->Model().Row(static_cast<int>(slot - units.begin()));
      const bool shown = row.shown.raw1 == r.raw1 && GetMeasurementTime(row.shown) == r.time;
      bool drawn = !row.first.empty() && row.first.back().t == static_cast<double>(r.time);
      for (std::size_t i = 1; i < row.first.size(); ++i)
        drawn = drawn && row.first[i - 1].t < row.first[i].t;
      if (!shown || !drawn) stale.push_back(r.time);
    }
  }

  std::vector<std::int64_t> files;
  int passes = 0;  // the patrol's thread's
  // The windows' thread's: the rows fed, and the times of the passes whose reading the row did
  // not show.
  int rowsSeen = 0;
  std::vector<std::int64_t> stale;
};

// Monitoring every 60 s with the current-values file every 5 minutes; ROOM1 alone downloaded
// automatically, every day at `daily` (hhmm) and on Mondays at 08:00.
std::function<void(PrmBase &)> ClockSettings(const char *daily) {
  return [=](PrmBase &p) {
    Settings("60", true, true)(p);
    SetItem(p.GetCURP(), "INT", "5");
    SetItem(p.GetSUCP(), "EVT1", (std::string("10") + daily).c_str());
    SetItem(p.GetSUCP(), "EVT2", "120800");
    for (RegRemoteUnit &u : p.remoteUnits) u.autoDownloadOn = u.serial == 0xB80001 ? 1 : 0;
  };
}

// The whole schedule through the two daylight-saving changes of Berlin and through a clock set
// back and forward by an hour. The program starts 40 minutes before the event (the change, or
// the step of the clock) and runs on for 100 minutes; a failed warning mail and a failed
// current-values file wait for their resend at 5 minutes after the event. The runs of the first
// 400 s after the event are listed with their seconds from the clock just after it: P pass,
// F current-values file, W warning-mail resend, C current-values resend, D automatic download.
TEST_F(PatrolTest, ScheduleThroughDaylightSavingChangesAndClockSteps) {
  testing::ScopedTimeZone berlin("Europe/Berlin");
  constexpr std::int64_t kSpring = 1711846800;  // 2024-03-31 01:00 UTC: 02:00 CET becomes 03:00
  constexpr std::int64_t kFall = 1729990800;    // 2024-10-27 01:00 UTC: 03:00 CEST becomes 02:00
  constexpr std::int64_t kJune = 1718006400;    // 2024-06-10 08:00 UTC, 10:00 CEST, a Monday
  constexpr std::int64_t kApril1 = 1711931400;  // 2024-04-01 02:30 CEST
  constexpr std::int64_t kOct28 = 1730079000;   // 2024-10-28 02:30 CET
  const char *const kSteady = "P60 F60 P120 P180 P240 P300 W301 C302 P360 F360";
  struct Case {
    const char *what;
    std::int64_t event;
    std::int64_t step;
    const char *daily;          // the daily download time, hhmm
    const char *runs;           // within 400 s after the event
    std::int64_t download;      // the one automatic download, UTC
    std::int64_t nextDownload;  // UTC
    bool stepNamed;
  };
  const Case cases[] = {
      // 02:30 does not exist that day: the download runs at 03:30 summer time (after the pass
      // of that second).
      {"spring forward", kSpring, 0, "0230", kSteady, kSpring + 1801, kApril1, false},
      // 02:30 comes twice: the download runs at the first only.
      {"fall back", kFall, 0, "0230", kSteady, kFall - 1799, kOct28, false},
      // Everything goes on from the new time; the 10:30 download keeps its wall-clock time.
      {"set back an hour", kJune, -3600, "1030", kSteady, kJune + 1801, kJune + 1800 + 86400, true},
      // What fell due runs once (the pass a tick after the last one); the next current-values
      // file is an interval later.
      {"set forward an hour", kJune, 3600, "1030",
       "W1 P2 F2 C3 D4 P60 P120 P180 P240 P300 F300 P360", kJune + 3604, kJune + 1800 + 86400,
       false},
  };
  ScheduleActions actions;
  actions.clock = &clock_;
  SetPatrolActions(&actions);
  ProgramWindowFactory windows;
  LaterWindowFactory *previousWindows = SetLaterWindowFactory(&windows);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    actions.ran.clear();
    actions.files.clear();
    actions.rowsSeen = 0;
    actions.stale.clear();
    clock_.SetSeconds(c.event - 2400);
    WriteSampleSettings(ClockSettings(c.daily));
    CQz800wMngView *view = StartView();
    OnPatrol(view, [&c](Patrol &patrol) {
      patrol.WarningMails().resendTime = c.event + 300;
      patrol.CurrentValuesResend().resendTime = c.event + 300;
    });
    Tick(view, 2400);
    ASSERT_EQ(NowSeconds(), c.event);
    const std::size_t before = actions.ran.size();
    const std::size_t filesBefore = actions.files.size();
    clock_.StepSeconds(c.step);
    const std::int64_t after = NowSeconds();
    Tick(view, 6000);
    // Every pass, also the first after the step, is ROOM1's newest text and newest point.
    EXPECT_GT(actions.rowsSeen, 100);
    EXPECT_EQ(actions.stale, std::vector<std::int64_t>{});

    std::vector<std::int64_t> downloads;
    std::map<std::int64_t, QString> runs;
    const auto note = [&](std::int64_t at, const char *letter) {
      if (at - after > 400) return;
      QString &text = runs[at - after];
      text += QLatin1String(letter) + QString::number(at - after) + QLatin1Char(' ');
    };
    for (std::size_t i = 0; i < actions.ran.size(); ++i) {
      const Ran &r = actions.ran[i];
      if (r.action == PatrolAction::kAutoDownload) downloads.push_back(r.at);
      if (i < before) continue;
      switch (r.action) {
        case PatrolAction::kMonitoringPass:
          note(r.at, "P");
          break;
        case PatrolAction::kResendWarningMails:
          note(r.at, "W");
          break;
        case PatrolAction::kResendCurrentValues:
          note(r.at, "C");
          break;
        case PatrolAction::kAutoDownload:
          note(r.at, "D");
          break;
        default:
          note(r.at, "?");
      }
    }
    for (std::size_t i = filesBefore; i < actions.files.size(); ++i) note(actions.files[i], "F");
    QString listed;
    for (const auto &[at, text] : runs) listed += text;
    EXPECT_EQ(listed.trimmed().toStdString(), c.runs);
    EXPECT_EQ(downloads, std::vector<std::int64_t>{c.download});
    for (const UnitTreeItem &item : view->TreeItems()) {
      if (item.key == QStringLiteral("B80001")) {
        EXPECT_EQ(item.nextAutoDownload, c.nextDownload);
      }
    }
    // A clock set back is named once in the message window, with both times.
    QString named = LoadResString(StrId::kClockSetBack);
    for (const std::int64_t t : {c.event, after + 1}) {
      named.replace(named.indexOf(QLatin1String("%s")), 2,
                    FormatDateTemplate(t, view->DateFormat()));
    }
    EXPECT_EQ(view->MessageWindow()->Text().count(named), c.stepNamed ? 1 : 0);
    EXPECT_TRUE(messageBoxes_.shown.empty());
    StopApp();
  }
  SetLaterWindowFactory(previousWindows);
  SetPatrolActions(&actions_);
}

// Set back, a retry of a failed automatic download keeps its delay from the failure; an event
// time is a time of the wall clock and stays.
TEST_F(PatrolTest, ClockSetBackMovesRetryTimesButNotEventTimes) {
  CQz800wMngView *view = Start("60", true, true);
  std::vector<int> remotes;
  const std::int64_t now = NowSeconds();
  OnPatrol(view, [&](Patrol &patrol) {
    auto &items = patrol.Host().PatrolTreeItems();
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (IsRemoteModelCode(items[i].kind)) remotes.push_back(static_cast<int>(i));
    }
    if (remotes.size() < 2) return;
    UnitTreeItem &retry = items[remotes[0]];
    retry.autoDownload = 1;
    retry.retryCount = 1;
    retry.nextAutoDownload = now + 300;
    UnitTreeItem &event = items[remotes[1]];
    event.autoDownload = 1;
    event.retryCount = 0;
    event.nextAutoDownload = now + 3600;
  });
  ASSERT_GE(remotes.size(), 2u);
  const auto next = [&](int k) {
    return Seen(view, [&](Patrol &patrol) {
      return patrol.Host().PatrolTreeItems()[remotes[k]].nextAutoDownload;
    });
  };
  Tick(view, 1);
  clock_.StepSeconds(-7200);
  Tick(view, 1);
  EXPECT_EQ(next(0), now + 300 - 7200);
  EXPECT_EQ(next(1), now + 3600);
  // Set back by no more than the interval: nothing moves, nothing more is said.
  const QString said = view->MessageWindow()->Text();
  clock_.StepSeconds(-60);
  Tick(view, 1);
  EXPECT_EQ(next(0), now + 300 - 7200);
  EXPECT_EQ(view->MessageWindow()->Text(), said);
  view->MessageWindow()->show();
  SaveScreenshot(view->MessageWindow(), QStringLiteral("app_message_window_clock_set_back"));
}

// A set-back while the patrol was held (by a long download, say) is measured against the time
// that passed meanwhile: held for 100 s, then set back by 160 s, the clock went back 160 s.
TEST_F(PatrolTest, ClockSetBackWhileHeldIsMeasuredAgainstTheTimeThatPassed) {
  Patrol &patrol = Hosted("60", true, true);
  auto &items = host_.items;
  int retry = -1;
  for (std::size_t i = 0; i < items.size() && retry < 0; ++i) {
    if (IsRemoteModelCode(items[i].kind)) retry = static_cast<int>(i);
  }
  ASSERT_GE(retry, 0);
  const std::int64_t now = NowSeconds();
  items[retry].autoDownload = 1;
  items[retry].retryCount = 1;
  items[retry].nextAutoDownload = now + 3000;
  Tick(patrol, 1);
  SetCommBusy(true);
  Tick(patrol, 100);
  clock_.StepSeconds(-160);
  SetCommBusy(false);
  Tick(patrol, 1);
  EXPECT_EQ(items[retry].nextAutoDownload, now + 3000 - 160);
  // The monitor windows move their points back by the step as it was; the other ticks tell them
  // of no step.
  std::vector<std::int64_t> steps;
  for (const std::int64_t step : host_.followed) {
    if (step != 0) steps.push_back(step);
  }
  EXPECT_EQ(steps, std::vector<std::int64_t>{-160});
}

TEST_F(PatrolTest, PausedWalkStartsNoDownload) {
  Patrol &patrol = Hosted("600", false, true);
  auto &items = host_.items;
  int due = -1;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (IsRemoteModelCode(items[i].kind) && due < 0) {
      due = static_cast<int>(i);
      items[i].autoDownload = 1;
      items[i].nextAutoDownload = NowSeconds();
    }
  }
  ASSERT_GE(due, 0);
  patrol.SetRunning(false);
  RunTask(patrol.RunDueAutoDownload());
  EXPECT_TRUE(actions_.ran.empty());
  EXPECT_FALSE(AutoDlRunning());
}

// While something holds the patrol, the windows are told that the due pass does not run: at once
// when the patrol is paused, once the pass is due while the base unit is busy with other work or
// while another action runs; the pass that begins takes it back.
TEST_F(PatrolTest, AHeldPassIsSaidUntilThePassBegins) {
  Patrol &patrol = Hosted("60", true, true);
  using Holds = std::vector<PatrolHold>;
  Tick(patrol, 58);  // the fetch at +55, the first pass due at +60
  EXPECT_EQ(host_.holds, Holds{});
  patrol.SetRunning(false);
  EXPECT_EQ(host_.holds, Holds{PatrolHold::kPaused});
  patrol.SetRunning(true);
  EXPECT_EQ(host_.holds, (Holds{PatrolHold::kPaused, PatrolHold::kNone}));
  host_.holds.clear();

  // A download of the user's holds the link over the pass's time.
  SetCommBusy(true);
  Tick(patrol, 1);  // +59: not due yet
  EXPECT_EQ(host_.holds, Holds{});
  Tick(patrol, 3);
  EXPECT_EQ(host_.holds, Holds{PatrolHold::kWaiting});
  EXPECT_EQ(actions_.Actions(), std::vector<PatrolAction>{PatrolAction::kFetchWarningInfo});
  SetCommBusy(false);
  Tick(patrol, 1);
  EXPECT_EQ(actions_.Actions().back(), PatrolAction::kMonitoringPass);
  // Taken back as the pass begins.
  EXPECT_EQ(actions_.ran.back().hold, PatrolHold::kNone);
  EXPECT_EQ(host_.holds, (Holds{PatrolHold::kWaiting, PatrolHold::kNone}));
  host_.holds.clear();

  // An automatic download that runs over the next pass's time.
  Gate gate;
  actions_.downloadGate = &gate;
  for (UnitTreeItem &item : host_.items) {
    if (!IsRemoteModelCode(item.kind)) continue;
    item.autoDownload = 1;
    item.nextAutoDownload = NowSeconds() + 10;
    break;
  }
  Tick(patrol, 10);
  ASSERT_EQ(actions_.Actions().back(), PatrolAction::kAutoDownload);
  ASSERT_TRUE(patrol.ActionRunning());
  EXPECT_EQ(host_.caption, LoadResString(StrId::kAutoDlCaptionSuffix));
  EXPECT_TRUE(CommBusy());
  EXPECT_FALSE(patrol.TimerActive());
  const std::int64_t due = patrol.Schedule()->nextMonitoringTime;
  Tick(patrol, static_cast<int>(due - NowSeconds()) - 1);
  EXPECT_EQ(host_.holds, Holds{});
  Tick(patrol, 2);
  EXPECT_EQ(host_.holds, Holds{PatrolHold::kWaiting});
  gate.Open();
  FinishPatrol(patrol);
  EXPECT_FALSE(CommBusy());
  EXPECT_TRUE(host_.caption.isEmpty());
  EXPECT_TRUE(patrol.TimerActive());
  Tick(patrol, 1);
  EXPECT_EQ(actions_.Actions().back(), PatrolAction::kMonitoringPass);
  EXPECT_EQ(host_.holds, (Holds{PatrolHold::kWaiting, PatrolHold::kNone}));
}

// Destroyed while an action waits (the program ends): the action goes where it waits, and what
// it held comes back.
TEST_F(PatrolTest, DestroyedWhileADownloadWaitsGivesEverythingBack) {
  Patrol &patrol = Hosted("600", false, true);
  Gate gate;
  actions_.downloadGate = &gate;
  for (UnitTreeItem &item : host_.items) {
    if (!IsRemoteModelCode(item.kind)) continue;
    item.autoDownload = 1;
    item.nextAutoDownload = NowSeconds() + 1;
    break;
  }
  Tick(patrol, 1);
  ASSERT_TRUE(patrol.ActionRunning());
  ASSERT_TRUE(CommBusy());
  ASSERT_TRUE(AutoDlRunning());
  patrol_.reset();
  EXPECT_FALSE(CommBusy());
  EXPECT_FALSE(AutoDlRunning());
  EXPECT_TRUE(host_.caption.isEmpty());
}

// The reload after a change of the settings file waits a second for the file to be written whole;
// a tick meanwhile chooses nothing, also when a pass is due, and the reload is done once.
TEST_F(PatrolTest, TicksDuringTheReloadsPauseChooseNothing) {
  Patrol &patrol = Hosted("60");
  Tick(patrol, 59);
  ASSERT_EQ(actions_.Actions(), std::vector<PatrolAction>{PatrolAction::kFetchWarningInfo});
  Touch();
  const std::int64_t steadyBefore = SteadyMilliseconds();
  Tick(patrol, 1);  // the pass is due at +60, but the changed file comes first
  const std::int64_t changed = NowSeconds();
  EXPECT_TRUE(patrol.ActionRunning());
  EXPECT_FALSE(patrol.TimerActive());
  EXPECT_EQ(host_.reloads, 0);
  patrol.OnTick();
  patrol.OnTick();
  EXPECT_EQ(actions_.ran.size(), 1u);
  // The pass is held meanwhile, and said so.
  EXPECT_EQ(host_.holds, std::vector<PatrolHold>{PatrolHold::kWaiting});
  FinishPatrol(patrol);
  EXPECT_EQ(host_.reloads, 1);
  // One pause of a second (the test clock moved on by it as it began), not begun again by the
  // ticks.
  EXPECT_EQ(NowSeconds(), changed);
  EXPECT_EQ(SteadyMilliseconds() - steadyBefore, 1000 + 1000);
  EXPECT_TRUE(patrol.TimerActive());
  // The host made no new schedule: the pass that was due runs on the next tick.
  Tick(patrol, 1);
  EXPECT_EQ(actions_.Actions().back(), PatrolAction::kMonitoringPass);
  EXPECT_EQ(host_.reloads, 1);
}

// The monitor windows are told the step the wall clock went back, to the nearest second (a
// set-back of 3607.6 s is one of 3608 s, one of 3607.4 s one of 3607 s), and the schedule that
// step on its grid of ten seconds.
TEST_F(PatrolTest, TheClockStepIsMeasuredToTheNearestSecond) {
  Patrol &patrol = Hosted("60");
  Tick(patrol, 10);
  for (const auto &[backMs, windows, schedule] :
       {std::tuple{3607600, -3608, -3610}, std::tuple{3607400, -3607, -3610},
        std::tuple{3603600, -3604, -3600}}) {
    SCOPED_TRACE(backMs);
    host_.followed.clear();
    const std::int64_t next = patrol.Schedule()->nextMonitoringTime;
    clock_.StepMs(-backMs);
    Tick(patrol, 1);
    EXPECT_EQ(host_.followed, std::vector<std::int64_t>{windows});
    EXPECT_EQ(patrol.Schedule()->nextMonitoringTime, next + schedule);
    clock_.StepMs(backMs);
    Tick(patrol, 1);
    patrol.Schedule()->nextMonitoringTime = next;
  }
}

// The reload waits for work of the user's that holds the link and positions of the tree (the
// current values on demand begun during its pause), and runs once that has ended.
TEST_F(PatrolTest, TheReloadWaitsForWorkThatHoldsTheLink) {
  Patrol &patrol = Hosted("60");
  Tick(patrol, 10);
  Touch();
  Tick(patrol, 1);
  ASSERT_TRUE(patrol.ActionRunning());
  SetCommBusy(true);
  // Its pause passes, and a good while after it.
  EXPECT_FALSE(test::WaitUntil([&] { return host_.reloads > 0; }, std::chrono::milliseconds(300)));
  clock_.Advance(30);
  EXPECT_FALSE(test::WaitUntil([&] { return host_.reloads > 0; }, std::chrono::milliseconds(100)));
  EXPECT_TRUE(patrol.ActionRunning());
  SetCommBusy(false);
  FinishPatrol(patrol);
  EXPECT_EQ(host_.reloads, 1);
}

// The settings file rewritten while an automatic download waits for its data file (a frozen data
// folder): the download keeps the position of its unit in the tree until its end, so the tree is
// not made anew before that; the passes go on at their times meanwhile, and the reload comes,
// once, after the download's end.
TEST_F(PatrolTest, ARewriteWhileADownloadWaitsForItsFileReloadsAfterItAndHoldsNoPass) {
  Patrol &patrol = Hosted("10", true, true);
  Tick(patrol, 62);
  Gate gate;
  actions_.downloadGate = &gate;
  actions_.waitingFile = QStringLiteral("/data/OFFICE/ROOM1/ROOM1_20260401.kdw");
  for (UnitTreeItem &item : host_.items) {
    if (!IsRemoteModelCode(item.kind)) continue;
    item.autoDownload = 1;
    item.nextAutoDownload = NowSeconds() + 1;
    break;
  }
  Tick(patrol, 2);
  ASSERT_TRUE(patrol.DownloadRunning());
  ASSERT_FALSE(patrol.ActionRunning());

  Touch();
  const std::size_t before = actions_.ran.size();
  Tick(patrol, 30);
  std::vector<PatrolAction> after;
  for (std::size_t i = before; i < actions_.ran.size(); ++i)
    after.push_back(actions_.ran[i].action);
  EXPECT_EQ(after, std::vector<PatrolAction>(3, PatrolAction::kMonitoringPass));
  EXPECT_EQ(host_.reloads, 0);
  EXPECT_TRUE(patrol.DownloadRunning());

  gate.Open();
  ASSERT_FALSE(patrol.DownloadRunning());
  Tick(patrol, 1);
  FinishPatrol(patrol);
  EXPECT_EQ(host_.reloads, 1);
  Tick(patrol, 5);
  FinishPatrol(patrol);
  EXPECT_EQ(host_.reloads, 1);
}

// A download whose data file waits for the data-folder writer (a frozen data folder) holds the
// patrol only while it talks to the base unit: the passes go on at their times, no second
// download begins, the file is named once in the message window after the writer's patience,
// and the caption, the running flag and the unit's next time follow the download's own end.
TEST_F(PatrolTest, PassesGoOnWhileADownloadWaitsForItsFile) {
  Patrol &patrol = Hosted("10", true, true);
  Tick(patrol, 62);  // the fetch at +55, the first pass at +60
  Gate gate;
  actions_.downloadGate = &gate;
  actions_.waitingFile = QStringLiteral("/data/OFFICE/ROOM1/ROOM1_20260401.kdw");
  std::vector<int> due;
  for (std::size_t i = 0; i < host_.items.size(); ++i) {
    UnitTreeItem &item = host_.items[i];
    if (!IsRemoteModelCode(item.kind)) continue;
    item.autoDownload = 1;
    item.nextAutoDownload = NowSeconds() + 1;
    due.push_back(static_cast<int>(i));
    if (due.size() == 2) break;
  }
  ASSERT_EQ(due.size(), 2u);
  int downloadActions = 0;
  QObject::connect(&patrol, &Patrol::ActionStarted, [&downloadActions](PatrolAction action) {
    if (action == PatrolAction::kAutoDownload) ++downloadActions;
  });
  Tick(patrol, 2);
  ASSERT_EQ(actions_.Actions().back(), PatrolAction::kAutoDownload);
  EXPECT_TRUE(patrol.DownloadRunning());
  EXPECT_FALSE(patrol.ActionRunning());
  EXPECT_FALSE(CommBusy());
  EXPECT_TRUE(AutoDlRunning());
  EXPECT_EQ(host_.caption, LoadResString(StrId::kAutoDlCaptionSuffix));

  const std::size_t before = actions_.ran.size();
  Tick(patrol, 30);
  std::vector<PatrolAction> after;
  for (std::size_t i = before; i < actions_.ran.size(); ++i)
    after.push_back(actions_.ran[i].action);
  EXPECT_EQ(after, std::vector<PatrolAction>(3, PatrolAction::kMonitoringPass));
  // The other due unit is not even chosen while the first download waits.
  EXPECT_EQ(downloadActions, 1);
  const QString named =
      FillResText(StrId::kAutoDlFileWaits, {QDir::toNativeSeparators(actions_.waitingFile)});
  EXPECT_EQ(std::count(host_.messages.begin(), host_.messages.end(), named), 1);
  EXPECT_EQ(host_.caption, LoadResString(StrId::kAutoDlCaptionSuffix));

  gate.Open();
  EXPECT_FALSE(patrol.DownloadRunning());
  EXPECT_FALSE(AutoDlRunning());
  EXPECT_TRUE(host_.caption.isEmpty());
  // The unit's time is taken anew: it is not due again.
  const UnitTreeItem &first = host_.items[static_cast<std::size_t>(due[0])];
  EXPECT_FALSE(first.autoDownload != 0 && first.nextAutoDownload <= NowSeconds());
  // The other unit's download comes next.
  actions_.waitingFile.clear();
  actions_.downloadGate = nullptr;
  Tick(patrol, 3);
  EXPECT_EQ(actions_.ran.back().action, PatrolAction::kAutoDownload);
  EXPECT_EQ(actions_.ran.back().index, due[1]);
}

// In the main view the monitor windows' next-pass line says that the patrol is paused, and the
// time comes back with the resume.
TEST_F(PatrolTest, MonitorWindowsSayThatThePatrolIsPaused) {
  ProgramWindowFactory windows;
  LaterWindowFactory *previousWindows = SetLaterWindowFactory(&windows);
  CQz800wMngView *view = Start("60");
  std::vector<CMonitorWin *> monitors;
  for (const auto &[group, held] : view->MonitorWindows()) {
    if (auto *window = dynamic_cast<CMonitorWin *>(held->Window())) monitors.push_back(window);
  }
  ASSERT_FALSE(monitors.empty());
  const QString normal = monitors[0]->Model().StatusLine();
  ASSERT_TRUE(normal.startsWith(LoadResString(StrId::kNextLabel)));
  view->OnCommand(32781);
  // The patrol says it on its thread; the windows take it on theirs.
  SyncWithPatrol(view);
  for (CMonitorWin *window : monitors) {
    EXPECT_TRUE(window->Model().StatusLine().startsWith(LoadResString(StrId::kNextPassPaused)));
    EXPECT_EQ(window->StatusLabel()->text(), window->Model().StatusLine());
  }
  monitors[0]->resize(900, 400);
  monitors[0]->show();
  SaveScreenshot(monitors[0], QStringLiteral("app_monitor_patrol_paused"));
  view->OnCommand(32781);
  SyncWithPatrol(view);
  EXPECT_EQ(monitors[0]->Model().StatusLine(), normal);
  StopApp();
  SetLaterWindowFactory(previousWindows);
}

}  // namespace
}  // namespace qz::testing
