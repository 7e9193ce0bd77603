// The patrol of the main view, stepped second by second on the test clock with a recording set
// of actions.
#include "app/mainframe.h"
#include "app/mainview.h"
#include "app/patrolactions.h"
#include "common/commbusy.h"
#include "common/resstring.h"
#include "model/chkindvalue.h"
#include "model/prmbase.h"
#include "protocol/cmdbase.h"
#include "tests/app/app_fixture.h"

#include <QDateTime>
#include <QFile>

namespace qz::testing {
namespace {

struct Ran {
  PatrolAction action;
  std::int64_t at;
  int index = -1;
  bool timerActive = true;
  bool busy = false;
  QString caption;
};

class RecordingActions : public PatrolActions {
 public:
  void RunMonitoringPass(CQz800wMngView &view) override {
    Record(view, PatrolAction::kMonitoringPass);
    if (passSeconds > 0) clock->Advance(passSeconds);
  }
  void FetchWarningInformation(CQz800wMngView &view) override {
    Record(view, PatrolAction::kFetchWarningInfo);
    view.Schedule()->warningInfoTime = 0;
  }
  void ResendWarningMails(CQz800wMngView &view) override {
    Record(view, PatrolAction::kResendWarningMails);
    view.WarningMails().resendTime = 0;
  }
  void ResendCurrentValuesFile(CQz800wMngView &view) override {
    Record(view, PatrolAction::kResendCurrentValues);
    view.CurrentValuesResend().resendTime = 0;
  }
  std::int64_t RunScheduledDownload(CQz800wMngView &view, int index, std::int64_t, std::int64_t,
                                    const AutoDlEventTable &) override {
    Record(view, PatrolAction::kAutoDownload, index);
    return 0;
  }
  void CheckBaseUnitLinkAtStart(CQz800wMngView &) override { ++linkChecks; }

  void Record(CQz800wMngView &view, PatrolAction action, int index = -1) {
    ran.push_back({action, NowSeconds(), index, view.PatrolTimerActive(), CommBusy(),
                   view.window()->windowTitle()});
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
    StopApp();
    SetPatrolActions(previous_);
    SetCommBusy(false);
    AppFixture::TearDown();
  }

  CQz800wMngView *Start(const char *interval = "60", bool monitoring = true, bool autodl = false) {
    WriteSampleSettings(Settings(interval, monitoring, autodl));
    return StartApp().MainView();
  }

  // One tick per second for `seconds` seconds.
  void Tick(CQz800wMngView *view, int seconds) {
    for (int i = 0; i < seconds; ++i) {
      clock_.Advance(1);
      view->OnTimer();
    }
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
};

TEST_F(PatrolTest, StartUpSchedulesFetchThenPassAndRunsTheLinkCheck) {
  CQz800wMngView *view = Start("60");
  EXPECT_EQ(actions_.linkChecks, 1);
  EXPECT_TRUE(view->PatrolTimerActive());
  ASSERT_NE(view->Schedule(), nullptr);
  EXPECT_EQ(view->Schedule()->monitoringInterval, 60);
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
  EXPECT_TRUE(view->PatrolTimerActive());
  EXPECT_FALSE(CommBusy());
}

TEST_F(PatrolTest, LongIntervalStartsLater) {
  CQz800wMngView *view = Start("61");
  Tick(view, 300);
  ASSERT_EQ(actions_.ran.size(), 2u);
  EXPECT_EQ(actions_.ran[0].at, kStartSeconds + 120);
  EXPECT_EQ(actions_.ran[1].at, kStartSeconds + 300);
}

TEST_F(PatrolTest, NoPassOnTwoTicksInARow) {
  CQz800wMngView *view = Start("60");
  actions_.passSeconds = 65;  // the pass overruns its interval
  Tick(view, 60);
  ASSERT_EQ(actions_.Actions().back(), PatrolAction::kMonitoringPass);
  const std::int64_t passEnd = NowSeconds();
  EXPECT_EQ(passEnd, kStartSeconds + 125);
  // A resend waits for the tick after the pass; the overdue pass comes one tick later.
  view->WarningMails().resendTime = passEnd - 5;
  Tick(view, 1);
  EXPECT_EQ(actions_.Actions().back(), PatrolAction::kResendWarningMails);
  actions_.passSeconds = 0;
  Tick(view, 1);
  EXPECT_EQ(actions_.Actions().back(), PatrolAction::kMonitoringPass);
  EXPECT_EQ(actions_.ran.back().at, passEnd + 2);
  EXPECT_EQ(view->Schedule()->nextMonitoringTime, kStartSeconds + 180);
}

TEST_F(PatrolTest, OverduePassWaitsOneTickAfterAPass) {
  CQz800wMngView *view = Start("60");
  actions_.passSeconds = 65;
  Tick(view, 60);
  actions_.passSeconds = 0;
  const std::size_t before = actions_.ran.size();
  Tick(view, 1);  // due, but a pass ran on the last tick
  EXPECT_EQ(actions_.ran.size(), before);
  Tick(view, 1);
  EXPECT_EQ(actions_.Actions().back(), PatrolAction::kMonitoringPass);
}

TEST_F(PatrolTest, ResendsOnlyStrictlyBeforeNow) {
  CQz800wMngView *view = Start("600");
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
        c.warning ? view->WarningMails().resendTime : view->CurrentValuesResend().resendTime;
    time = NowSeconds() + 1;
    Tick(view, 1);  // equal to now: not yet
    EXPECT_TRUE(actions_.ran.empty());
    Tick(view, 1);
    ASSERT_EQ(actions_.ran.size(), 1u);
    EXPECT_EQ(actions_.ran[0].action, c.action);
    // Resends talk to no base unit: CommBusy stays clear.
    EXPECT_FALSE(actions_.ran[0].busy);
    Tick(view, 1);
    EXPECT_EQ(actions_.ran.size(), 1u);
  }
}

TEST_F(PatrolTest, PauseStopsChoicesAndTheOverduePassFollowsTheResume) {
  CQz800wMngView *view = Start("60");
  view->OnPausePatrol();
  EXPECT_FALSE(view->PatrolRunning());
  EXPECT_TRUE(view->IsCommandChecked(32781));
  ASSERT_FALSE(messageBoxes_.shown.empty());
  EXPECT_EQ(messageBoxes_.shown.back().text, LoadResString(1232));
  const std::int64_t next = view->Schedule()->nextMonitoringTime;
  Tick(view, 200);
  EXPECT_TRUE(actions_.ran.empty());
  EXPECT_EQ(view->Schedule()->nextMonitoringTime, next);
  view->OnCommand(32781);
  EXPECT_TRUE(view->PatrolRunning());
  EXPECT_EQ(messageBoxes_.shown.back().text, LoadResString(1231));
  Tick(view, 1);
  Tick(view, 1);
  ASSERT_EQ(actions_.ran.size(), 2u);
  EXPECT_EQ(actions_.ran[0].action, PatrolAction::kFetchWarningInfo);
  EXPECT_EQ(actions_.ran[1].action, PatrolAction::kMonitoringPass);
}

TEST_F(PatrolTest, MonitoringOffRunsNeitherPassNorFetch) {
  CQz800wMngView *view = Start("60", /*monitoring=*/false);
  Tick(view, 400);
  EXPECT_TRUE(actions_.ran.empty());
}

TEST_F(PatrolTest, BusyTicksDoNothingThenTheChangedSettingsReloadOnce) {
  CQz800wMngView *view = Start("60");
  view->Schedule()->currentValuesInterval = 4242;  // marks this schedule
  SetCommBusy(true);
  WriteSampleSettings(Settings("120", true, false));
  Touch();
  Tick(view, 100);
  EXPECT_TRUE(actions_.ran.empty());
  EXPECT_EQ(view->Schedule()->currentValuesInterval, 4242);
  SetCommBusy(false);

  clock_.Advance(1);
  view->OnTimer();  // the reload, and nothing else on this tick
  EXPECT_TRUE(actions_.ran.empty());
  EXPECT_TRUE(view->PatrolTimerActive());
  const std::int64_t reloadTime = NowSeconds();  // after the one-second wait
  ASSERT_NE(view->Schedule(), nullptr);
  EXPECT_EQ(view->Schedule()->monitoringInterval, 120);
  EXPECT_EQ(view->Schedule()->nextMonitoringTime, (reloadTime + 300 + 9) / 10 * 10);
  EXPECT_EQ(view->Schedule()->warningInfoTime, reloadTime + 120);
  EXPECT_TRUE(view->FirstPassPending());

  view->Schedule()->currentValuesInterval = 4242;
  Tick(view, 5);
  EXPECT_EQ(view->Schedule()->currentValuesInterval, 4242);  // no second reload
  Tick(view, 115);
  ASSERT_FALSE(actions_.ran.empty());
  EXPECT_EQ(actions_.ran[0].action, PatrolAction::kFetchWarningInfo);
  EXPECT_EQ(actions_.ran[0].at, reloadTime + 120);
}

TEST_F(PatrolTest, BrokenSettingsFileKeepsTheOldScheduleAndSaysSo) {
  CQz800wMngView *view = Start("60");
  view->Schedule()->currentValuesInterval = 4242;
  const std::int64_t next = view->Schedule()->nextMonitoringTime;
  {
    QFile f(SettingsFilePath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("not a settings file");
  }
  Touch();
  Tick(view, 1);
  EXPECT_EQ(view->Schedule()->currentValuesInterval, 4242);
  EXPECT_EQ(view->Schedule()->nextMonitoringTime, next);
  EXPECT_EQ(view->Schedule()->monitoringInterval, 60);
  EXPECT_TRUE(view->MessageWindow()->Text().contains(LoadResString(1221)));
  // Unattended work opens no message box.
  EXPECT_TRUE(messageBoxes_.shown.empty());
  EXPECT_TRUE(view->PatrolTimerActive());
}

TEST_F(PatrolTest, VanishedSettingsFileCountsAsAChange) {
  CQz800wMngView *view = Start("60");
  view->Schedule()->currentValuesInterval = 4242;
  ASSERT_TRUE(QFile::remove(SettingsFilePath()));
  Tick(view, 1);
  EXPECT_TRUE(view->MessageWindow()->Text().contains(LoadResString(1221)));
  // The schedule of the configuration in use stays.
  EXPECT_EQ(view->Schedule()->currentValuesInterval, 4242);
}

TEST_F(PatrolTest, TwoDueUnitsRunOneAfterTheOtherWithTheCaption) {
  CQz800wMngView *view = Start("600", /*monitoring=*/false, /*autodl=*/true);
  ASSERT_TRUE(view->AutoDownloadOn());
  std::vector<int> remotes;
  auto &items = view->MutableTreeItems();
  for (std::size_t i = 0; i < items.size(); ++i) {
    items[i].autoDownload = 0;
    items[i].nextAutoDownload = 0;
    if (IsRemoteModelCode(items[i].kind)) remotes.push_back(static_cast<int>(i));
  }
  ASSERT_GE(remotes.size(), 3u);
  // The first remote unit does not qualify (flag off); the next two are due at once.
  items[remotes[0]].nextAutoDownload = NowSeconds() - 100;
  for (int k : {1, 2}) {
    items[remotes[k]].autoDownload = 1;
    items[remotes[k]].nextAutoDownload = NowSeconds() + 1;
  }
  const QString title = LoadResString(57344);
  EXPECT_EQ(view->window()->windowTitle(), title);
  Tick(view, 1);
  ASSERT_EQ(actions_.ran.size(), 1u);
  EXPECT_EQ(actions_.ran[0].action, PatrolAction::kAutoDownload);
  EXPECT_EQ(actions_.ran[0].index, remotes[1]);
  EXPECT_EQ(actions_.ran[0].caption, title + LoadResString(1007));
  EXPECT_TRUE(actions_.ran[0].busy);
  EXPECT_EQ(view->window()->windowTitle(), title);
  EXPECT_FALSE(AutoDlRunning());
  // The first one's time is refreshed: no longer due.
  EXPECT_TRUE(items[remotes[1]].autoDownload == 0 ||
              items[remotes[1]].nextAutoDownload > NowSeconds());
  Tick(view, 1);
  ASSERT_EQ(actions_.ran.size(), 2u);
  EXPECT_EQ(actions_.ran[1].index, remotes[2]);
  Tick(view, 5);
  EXPECT_EQ(actions_.ran.size(), 2u);
}

TEST_F(PatrolTest, AutoDownloadTimesFromTheEventsForTakingPartUnitsOnly) {
  // ROOM1 takes part in automatic downloads, the others do not; EVT1 is 10:00 every day.
  WriteSampleSettings([](PrmBase &p) {
    Settings("600", false, true)(p);
    for (RegRemoteUnit &u : p.remoteUnits) u.autoDownloadOn = 0;
    bool found = false;
    for (RegRemoteUnit &u : p.remoteUnits) {
      if (u.serial == 0xB80001) u.autoDownloadOn = 1, found = true;
    }
    ASSERT_TRUE(found);
  });
  CQz800wMngView *view = StartApp().MainView();
  const std::int64_t ten = QDateTime(QDate(2026, 4, 1), QTime(10, 0)).toSecsSinceEpoch();
  int taking = 0;
  for (const UnitTreeItem &item : view->TreeItems()) {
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
  Tick(view, 1);
  ASSERT_EQ(actions_.ran.size(), 1u);
  EXPECT_EQ(view->TreeItems()[actions_.ran[0].index].key, QStringLiteral("B80001"));
  EXPECT_EQ(view->TreeItems()[actions_.ran[0].index].nextAutoDownload, ten + 86400);
}

TEST_F(PatrolTest, PausedWalkStartsNoDownload) {
  CQz800wMngView *view = Start("600", false, true);
  auto &items = view->MutableTreeItems();
  int due = -1;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (IsRemoteModelCode(items[i].kind) && due < 0) {
      due = static_cast<int>(i);
      items[i].autoDownload = 1;
      items[i].nextAutoDownload = NowSeconds();
    }
  }
  ASSERT_GE(due, 0);
  view->OnPausePatrol();
  view->RunDueAutoDownload();
  EXPECT_TRUE(actions_.ran.empty());
}

}  // namespace
}  // namespace qz::testing
