// The monitor windows under the patrol when the wall clock is set back: the patrol measures the
// step against the time that passed and tells the windows, which move their points by it.
#include "app/commands.h"
#include "app/laterwindows_program.h"
#include "app/mainview.h"
#include "app/patrol.h"
#include "app/patrolactions.h"
#include "app/patrolpost.h"
#include "app/programactions.h"
#include "app/scan.h"
#include "common/clock.h"
#include "common/commbusy.h"
#include "model/prmbase.h"
#include "monitor/monmodel.h"
#include "monitor/ui/monitorwin.h"
#include "protocol/cmdbase.h"
#include "sim/simulator.h"
#include "tests/app/app_fixture.h"
#include "tests/common/wait_until.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qz::testing {
namespace {

// Every monitoring pass gives the first unit of every monitor window a reading taken now; the
// other actions only do what the patrol needs of them.
class FeedingActions : public PatrolActions {
 public:
  Task<> RunMonitoringPass(Patrol &patrol) override {
    if (beforeFeed) std::exchange(beforeFeed, nullptr)();
    CQz800wMngView &view = *ViewOf(patrol);
    const std::int64_t next = patrol.Schedule()->nextMonitoringTime;
    const std::int64_t now = NowSeconds();
    const int pass = passes++;
    // The windows are fed on their own thread, as a pass feeds them.
    PostToView(view, [this, &view, next, now, pass] {
      const std::vector<UnitTreeItem> &items = view.TreeItems();
      for (const auto &[group, held] : view.MonitorWindows()) {
        auto *window = dynamic_cast<CMonitorWin *>(held->Window());
        if (window == nullptr || window->Model().SlotCount() == 0) continue;
        const int index = window->Model().Slots().front();
        const UnitTreeItem &item = items[static_cast<std::size_t>(index)];
        CurrentReading r;
        r.mode = 1;
        r.raw1 = static_cast<std::uint16_t>(1200 + pass % 50);
        r.raw2 = 0xEEEE;
        r.time = now;
        r.treeIndex = static_cast<std::int16_t>(index);
        r.serial = item.key.toUInt(nullptr, 16);
        r.descriptor = r.format1.descriptor = 0x10;
        r.received = 1;
        r.number = static_cast<std::uint8_t>(item.number.toInt());
        r.modelText = item.kind;
        r.last = -1000;  // no delay
        window->SetCurrentRecords({r});
        window->RefreshMonitor(next, false);
        fed.push_back(window);
      }
    });
    co_return;
  }
  Task<> FetchWarningInformation(Patrol &patrol) override {
    patrol.Schedule()->warningInfoTime = 0;
    co_return;
  }
  Task<> ResendWarningMails(Patrol &patrol) override {
    patrol.WarningMails().resendTime = 0;
    co_return;
  }
  Task<> ResendCurrentValuesFile(Patrol &patrol) override {
    patrol.CurrentValuesResend().resendTime = 0;
    co_return;
  }
  Task<std::int64_t> RunScheduledDownload(Patrol &, int, std::int64_t, std::int64_t,
                                          const AutoDlEventTable &) override {
    co_return 0;
  }
  void CheckBaseUnitLinkAtStart(CQz800wMngView &) override {}

  int passes = 0;                  // the patrol's thread's
  std::vector<CMonitorWin *> fed;  // the windows' thread's
  // Runs once, in the next pass before it feeds the windows.
  std::function<void()> beforeFeed;
};

// Monitoring every 60 s; no automatic download.
void MonitorEveryMinute(PrmBase &p) {
  const auto set = [](const std::shared_ptr<CmdBase> &cmd, const char *key, const char *value) {
    cmd->paramMap[key] = TextToItemBytes(value);
  };
  set(p.GetWARP(), "ENABLE", "1");
  set(p.GetCURP(), "ENABLE", "1");
  set(p.GetCURP(), "INT", "1");
  set(p.GetQZ800Prm(), "MonitorInterval", "60");
  set(p.GetSUCP(), "ENABLE", "0");
}

class MonitorClockTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    previous_ = SetPatrolActions(&actions_);
    previousWindows_ = SetLaterWindowFactory(&windows_);
  }
  void TearDown() override {
    StopApp();
    SetLaterWindowFactory(previousWindows_);
    SetPatrolActions(previous_);
    SetCommBusy(false);
    AppFixture::TearDown();
  }

  CQz800wMngView *Start() {
    WriteSampleSettings(MonitorEveryMinute);
    CQz800wMngView *view = StartApp().MainView();
    // The ticks are the cases' own, on the test clock.
    StopPatrolTicks(view);
    return view;
  }

  // One tick a second.
  void Tick(CQz800wMngView *view, int seconds) {
    for (int i = 0; i < seconds; ++i) {
      clock_.Advance(1);
      TickAndFinish(view);
    }
  }

  FeedingActions actions_;
  PatrolActions *previous_ = nullptr;
  // The program's own monitor windows.
  ProgramWindowFactory windows_;
  LaterWindowFactory *previousWindows_ = nullptr;
};

// The windows move their points by the step the clock went back, to the second (not by the
// step rounded to the schedule's grid of ten seconds): the readings keep their distances from
// the time the clock shows, and the next pass is drawn after them.
TEST_F(MonitorClockTest, WindowsMoveTheirPointsByTheExactSetBack) {
  CQz800wMngView *view = Start();
  Tick(view, 200);
  ASSERT_FALSE(actions_.fed.empty());
  CMonitorWin *window = actions_.fed.front();
  const MonRow &row = window->Model().Row(0);
  ASSERT_GE(row.first.size(), 3u);
  for (const std::int64_t back : {3607, 86403}) {
    SCOPED_TRACE(back);
    std::vector<double> before;
    for (std::size_t i = 0; i < row.first.size(); ++i) before.push_back(row.first[i].t);
    clock_.StepSeconds(-back);
    Tick(view, 1);
    ASSERT_EQ(row.first.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i)
      EXPECT_EQ(row.first[i].t, before[i] - static_cast<double>(back)) << i;
    Tick(view, 60);
    ASSERT_EQ(row.first.size(), before.size() + 1);
    EXPECT_GT(row.first.back().t, row.first[before.size() - 1].t);
    EXPECT_FALSE(IsGapMark(row.first[before.size()].v));
  }
}

// A clock set back and put right again by the same step: the points drawn before both steps
// stand where they stood, and the pass after them is drawn after them without a break.
TEST_F(MonitorClockTest, AClockSetBackAndPutRightKeepsThePointsWhereTheyWere) {
  CQz800wMngView *view = Start();
  Tick(view, 200);
  ASSERT_FALSE(actions_.fed.empty());
  const MonRow &row = actions_.fed.front()->Model().Row(0);
  ASSERT_GE(row.first.size(), 3u);
  std::vector<double> before;
  for (std::size_t i = 0; i < row.first.size(); ++i) before.push_back(row.first[i].t);
  clock_.StepSeconds(-3607);
  Tick(view, 1);
  clock_.StepSeconds(3607);
  // The pass that fell due while the clock stood back runs at once, after the points before.
  Tick(view, 1);
  ASSERT_EQ(row.first.size(), before.size() + 1);
  for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(row.first[i].t, before[i]) << i;
  EXPECT_GT(row.first.back().t, before.back());
  EXPECT_FALSE(IsGapMark(row.first.back().v));
}

// A clock set back and put right while a pass runs, after the pass took its readings on the
// clock put right (here the pass does not look at the clock before it feeds the windows): the
// windows undo the set-back only as far as their newest readings allow, so no row's newest time
// lies past now and the next pass's readings are shown and drawn.
TEST_F(MonitorClockTest, NoRowsNewestTimeIsMovedPastNow) {
  CQz800wMngView *view = Start();
  Tick(view, 200);
  ASSERT_FALSE(actions_.fed.empty());
  CMonitorWin *window = actions_.fed.front();
  const MonRow &row = window->Model().Row(0);
  clock_.StepSeconds(-3600);
  Tick(view, 1);
  std::int64_t next = 0;
  OnPatrol(view, [&next](Patrol &patrol) { next = patrol.Schedule()->nextMonitoringTime; });
  actions_.beforeFeed = [this] { clock_.StepSeconds(3600); };
  Tick(view, static_cast<int>(next - NowSeconds()));
  ASSERT_EQ(actions_.beforeFeed, nullptr);
  // The step is measured at the next free tick.
  Tick(view, 2);
  EXPECT_LE(row.lastTextTime, NowSeconds());
  EXPECT_LE(row.lastPointTime, NowSeconds());
  EXPECT_LE(row.first.back().t, static_cast<double>(NowSeconds()));
  const std::int64_t shown = row.lastTextTime;
  const std::size_t points = row.first.size();
  Tick(view, 62);
  EXPECT_GT(row.lastTextTime, shown);
  EXPECT_GT(row.first.size(), points);
}

// The program's own passes on the sample network, with the program's own monitor windows. The
// simulator sets the clock back while a pass reads: the units read before the step carry the old
// clock's time, the others the new one.
class MonitorClockPassTest : public AppFixture, public ::testing::WithParamInterface<std::int64_t> {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    // As the program's main() does.
    InstallProgramWindows();
    previousActions_ = SetPatrolActions(nullptr);
    InstallProgramActions();
  }
  void TearDown() override {
    if (Simulator() != nullptr) Simulator()->SetRequestObserver({});
    StopApp();
    SetLaterWindowFactory(nullptr);
    SetPatrolActions(previousActions_);
    SetCommBusy(false);
    SetMonitoringRunning(false);
    AppFixture::TearDown();
  }

  void Tick(CQz800wMngView *view, int seconds) {
    for (int i = 0; i < seconds; ++i) {
      clock_.Advance(1);
      TickAndFinish(view);
    }
  }

  // Every row of every monitor window that shows a reading.
  static std::vector<const MonRow *> ShownRows(CQz800wMngView *view) {
    std::vector<const MonRow *> rows;
    for (const auto &[group, held] : view->MonitorWindows()) {
      auto *window = dynamic_cast<CMonitorWin *>(held->Window());
      if (window == nullptr) continue;
      for (int slot = 0; slot < window->Model().SlotCount(); ++slot) {
        const MonRow &row = window->Model().Row(slot);
        if (row.lastTextTime != 0) rows.push_back(&row);
      }
    }
    return rows;
  }

  PatrolActions *previousActions_ = nullptr;
  // Current-readings requests seen since the observer was set.
  std::atomic<int> readingRequests_{0};
};

// The clock set back late in a pass, after the first unit was read: the windows follow the step
// and take that unit's reading with it. No row's newest time is left ahead of the clock, and the
// next pass's value text and point are shown in every row.
TEST_P(MonitorClockPassTest, ReadingsTakenBeforeTheStepMoveWithIt) {
  const std::int64_t back = GetParam();
  WriteSampleSettings(MonitorEveryMinute);
  sim::Simulator &sim = StartSimulator();
  CQz800wMngView *view = StartApp().MainView();
  StopPatrolTicks(view);
  // The windows shown before the first pass pull it (and the warning-information fetch) forward.
  view->OnCommand(kCmdShowMonitorWindows);
  Tick(view, 3);
  // The windows take a pass on their own thread, once the patrol has handed it over.
  const auto shownRows = [view] { return ShownRows(view).size() >= 3; };
  ASSERT_TRUE(test::WaitUntil(shownRows, std::chrono::seconds(10), test::kTestClockStands));
  const std::vector<const MonRow *> rows = ShownRows(view);
  const auto points = [&rows] {
    std::vector<std::size_t> counts;
    for (const MonRow *row : rows) counts.push_back(row->first.size());
    return counts;
  };
  // Every row takes a point from each pass.
  const auto tookAPass = [&points](const std::vector<std::size_t> &before) {
    return [&points, before] {
      const std::vector<std::size_t> now = points();
      for (std::size_t i = 0; i < now.size(); ++i) {
        if (now[i] <= before[i]) return false;
      }
      return true;
    };
  };

  // The step comes as the pass asks for its second reply: the first reply's readings were taken
  // on the clock before it.
  sim.SetRequestObserver([this, back](const sim::LogEntry &entry) {
    const auto act = entry.items.find("ACT");
    if (entry.command != "EWRSC" || act == entry.items.end() || act->second != Bytes{'0'}) return;
    if (++readingRequests_ == 2) clock_.StepSeconds(-back);
  });
  const std::vector<std::size_t> beforeStep = points();
  for (int i = 0; i < 70 && readingRequests_ < 2; ++i) Tick(view, 1);
  sim.SetRequestObserver({});
  ASSERT_GE(readingRequests_.load(), 2);
  ASSERT_LT(NowSeconds(), kStartSeconds);
  EXPECT_TRUE(
      test::WaitUntil(tookAPass(beforeStep), std::chrono::seconds(10), test::kTestClockStands));

  std::vector<std::int64_t> shown;
  for (const MonRow *row : rows) {
    EXPECT_LE(row->lastTextTime, NowSeconds());
    EXPECT_LE(row->lastPointTime, NowSeconds());
    shown.push_back(row->lastTextTime);
  }
  const std::vector<std::size_t> afterStep = points();
  Tick(view, 65);
  EXPECT_TRUE(
      test::WaitUntil(tookAPass(afterStep), std::chrono::seconds(10), test::kTestClockStands));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_GT(rows[i]->lastTextTime, shown[i]);
    EXPECT_LE(rows[i]->lastTextTime, NowSeconds());
    ASSERT_GT(rows[i]->first.size(), afterStep[i]);
    EXPECT_EQ(rows[i]->lastPointTime, static_cast<std::int64_t>(rows[i]->first.back().t));
    for (std::size_t k = 1; k < rows[i]->first.size(); ++k) {
      EXPECT_LE(rows[i]->first[k - 1].t, rows[i]->first[k].t) << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SetBack, MonitorClockPassTest, ::testing::Values(86400, 3600, 300),
                         [](const ::testing::TestParamInfo<std::int64_t> &info) {
                           return "By" + std::to_string(info.param) + "s";
                         });

}  // namespace
}  // namespace qz::testing
