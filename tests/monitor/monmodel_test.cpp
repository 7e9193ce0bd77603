#include "monitor/monmodel.h"

#include "common/clock.h"
#include "common/resstring.h"
#include "monitor/monselfile.h"
#include "tests/common/scoped_tz.h"
#include "tests/common/wait_until.h"
#include "tests/monitor/monfixture.h"

#include <gtest/gtest.h>

#include "tests/common/qstring_print.h"

#include <cfloat>
#include <cstring>
#include <limits>

namespace qz {
namespace {

using test::kDescCo2;
using test::kDescLight;
using test::kDescTemp;
using test::kDescTempHum;
using test::kJan15_0930;
using test::MonNet;

MonitorSelection Named(const std::string &name) {
  MonitorSelection s;
  std::strncpy(s.name.data(), name.c_str(), 8);
  return s;
}

class MonModelTest : public test::MonTest {};

// ---- Channel slots ----

TEST_F(MonModelTest, SelectionFileSlotsSkipWhatNoLongerFits) {
  MonNet net;
  const int group = net.AddGroup("G1", 0x10, 0x20);
  std::vector<MonitorSelection> selection;
  for (int i = 1; i <= 30; ++i) {
    const std::string name = "U" + std::to_string(i);
    net.AddUnit("821", name, i);
    selection.push_back(Named(name));
  }
  net.AddUnit("852", "LUX", 31);
  const int late = net.AddUnit("821", "LATE", 33);
  selection.push_back(Named("LUX"));   // 30 slots used: no room for 3
  selection.push_back(Named("NOPE"));  // no such unit
  selection.push_back(Named("G1"));    // the group item, not a unit
  selection.push_back(Named("LATE"));  // one slot still fits
  ASSERT_TRUE(MonitorSelectionFile(MakeGroupId(0x10, 0x20)).Save(selection));

  auto model = Model(net, group);
  ASSERT_EQ(model->SlotCount(), 31);
  EXPECT_EQ(model->Slots().back(), late);
  EXPECT_EQ(model->Slots()[0], group + 1);
}

// Two groups may each hold a unit of one name: a window's saved selection finds the units of its
// own group, by serial first and by name when the serial is not found there.
TEST_F(MonModelTest, SelectionFindsItsUnitsWithinItsOwnGroup) {
  MonNet net;
  net.AddGroup("GA", 0x10, 0x20);
  const int a1 = net.AddUnit("821", "U1", 1);
  const int aOnly = net.AddUnit("821", "AONLY", 2);
  const int gb = net.AddGroup("GB", 0x11, 0x21);
  const int b2 = net.AddUnit("826", "U2", 1);
  const int b1 = net.AddUnit("821", "U1", 2);
  const int b3 = net.AddUnit("822", "U3", 3);

  MonitorSelection u1 = Named("U1");
  u1.serial = net.Serial(b1);
  MonitorSelection renamed = Named("OLDNAME");  // renamed since it was chosen
  renamed.serial = net.Serial(b2);
  MonitorSelection stale = Named("U3");  // the serial of a unit no longer in the group
  stale.serial = 0x00B8FFFF;
  MonitorSelection otherGroups = Named("U1");  // GA's U1 by serial: not in this group
  otherGroups.serial = net.Serial(a1);
  MonitorSelection foreign = Named("AONLY");
  foreign.serial = net.Serial(aOnly);
  const std::vector<MonitorSelection> selection = {u1, renamed, stale, otherGroups, foreign};

  EXPECT_EQ(BuildChannelSlots(net.tree, gb, &selection), (std::vector<int>{b1, b2, b3, b1}));
  // Through the window's own selection file.
  ASSERT_TRUE(MonitorSelectionFile(MakeGroupId(0x11, 0x21)).Save(selection));
  EXPECT_EQ(Model(net, gb)->Slots(), (std::vector<int>{b1, b2, b3, b1}));
}

TEST_F(MonModelTest, WithoutAFileTheGroupsUnitsInTreeOrder) {
  MonNet net;
  net.AddGroup("OTHER", 1, 1);
  net.AddUnit("821", "X", 1);
  const int group = net.AddGroup("G1", 2, 2);
  const int a = net.AddUnit("852", "LUX", 1);
  net.AddRelay("R1");
  const int b = net.AddUnit("857", "CO2", 3);
  const int c = net.AddUnit("826", "ROOM", 5);
  net.AddGroup("LAST", 3, 3);
  net.AddUnit("821", "Y", 1);

  auto model = Model(net, group);
  EXPECT_EQ(model->Slots(), (std::vector<int>{a, a, a, b, b, c}));
  EXPECT_EQ(FindUnitByName(net.tree, QStringLiteral("ROOM")), c);
  EXPECT_EQ(FindUnitByName(net.tree, QStringLiteral("room")), -1);
  EXPECT_EQ(FindUnitByName(net.tree, QStringLiteral("G1")), -1);
}

TEST_F(MonModelTest, ValueExtremesByModel) {
  struct Case {
    std::vector<std::string> kinds;
    double min, max;
  };
  const Case cases[] = {
      {{"821"}, -90.0, 900.0},
      {{"857"}, -90.0, 5000.0},
      {{"857", "852"}, -90.0, 2200000.0},
      {{"852", "828"}, -990000.0, 9900000.0},
  };
  for (const Case &c : cases) {
    MonNet net;
    const int group = net.AddGroup("G", 7, 8);
    int n = 1;
    for (const std::string &k : c.kinds) {
      net.AddUnit(k, "U" + std::to_string(n), n);
      n += 2;
    }
    auto model = Model(net, group);
    EXPECT_EQ(model->ExtremeMin(), c.min) << c.kinds.back();
    EXPECT_EQ(model->ExtremeMax(), c.max) << c.kinds.back();
  }
}

// ---- Merge ----

TEST_F(MonModelTest, QZ852SecondPartFirstGetsNoDataCopiesBeforeIt) {
  MonNet net;
  const int group = net.AddGroup("G", 1, 2);
  const int lux = net.AddUnit("852", "LUX", 4);
  auto model = Model(net, group);
  const CurrentReading part2 = net.Reading(lux, 1250, 1500, kJan15_0930, kDescTempHum, 5, 2);
  const CurrentReading part1 = net.Reading(lux, 0x100, 0x20, kJan15_0930, kDescLight, 4, 1);
  model->SetCurrentRecords({part2, part1});
  const auto &r = model->Readings();
  ASSERT_EQ(r.size(), 3u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(r[i].mode, 0);
    EXPECT_EQ(r[i].raw1, 0xF000);
    EXPECT_EQ(r[i].raw2, 0xF000);
    EXPECT_EQ(r[i].number, 4);
    EXPECT_EQ(r[i].qz852Number, 1);
    EXPECT_EQ(SubSeriesOf(r[i]), i);
  }
  EXPECT_EQ(r[2].raw1, 1250);
  EXPECT_EQ(r[2].mode, 1);

  // The first part first: itself twice, then its partner.
  model->SetCurrentRecords({part1, part2});
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].raw1, 0x100);
  EXPECT_EQ(SubSeriesOf(r[0]), 0);
  EXPECT_EQ(SubSeriesOf(r[1]), 1);
  EXPECT_EQ(r[2].raw1, 1250);

  // Without the partner: a no-data second part.
  model->SetCurrentRecords({part1});
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[2].mode, 0);
  EXPECT_EQ(r[2].number, 5);
  EXPECT_EQ(r[2].qz852Number, 2);
  EXPECT_EQ(r[2].raw1, 0xF000);
}

TEST_F(MonModelTest, QZ857WithOnlyItsCO2Reading) {
  MonNet net;
  const int group = net.AddGroup("G", 1, 2);
  const int co2 = net.AddUnit("857", "CO2", 6);
  auto model = Model(net, group);
  model->SetCurrentRecords({net.Reading(co2, 800, 0xEEEE, kJan15_0930, kDescCo2, 6, 0, 1)});
  const auto &r = model->Readings();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].raw1, 800);
  EXPECT_EQ(r[1].mode, 0);
  EXPECT_EQ(r[1].number, 7);
  EXPECT_EQ(r[1].qz857Number, 2);
  EXPECT_EQ(r[1].raw1, 0xF000);
  EXPECT_EQ(r[1].treeIndex, co2);
}

TEST_F(MonModelTest, AUnitThatDidNotAnswerKeepsItsSlotEmpty) {
  MonNet net;
  const int group = net.AddGroup("G", 1, 2);
  const int a = net.AddUnit("821", "A", 1);
  net.AddUnit("852", "B", 2);
  const int c = net.AddUnit("826", "C", 4);
  auto model = Model(net, group);
  model->SetCurrentRecords({net.Reading(c, 1245, 1550, kJan15_0930, kDescTemp),
                            net.Reading(a, 1250, 0xEEEE, kJan15_0930, kDescTemp)});
  const auto &r = model->Readings();
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[0].treeIndex, a);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(r[i].treeIndex, 0) << i;
  EXPECT_EQ(r[4].treeIndex, c);
  EXPECT_EQ(r[4].raw1, 1245);
}

// ---- Reading helpers ----

TEST(MonReadings, MeasurementTimeAndChannelLookups) {
  CurrentReading r;
  r.mode = 1;
  r.time = 1000;
  r.format1.age = 30;
  r.last = 2500;  // (2500 + 1000) / 1000 = 3
  EXPECT_EQ(GetMeasurementTime(r), 967);
  r.mode = 0;
  EXPECT_EQ(GetMeasurementTime(r), 1000);

  CurrentReading a, b;
  a.serial = b.serial = 0x42;
  a.number = 3;
  b.number = 4;
  b.raw1 = 77;
  CurrentReading out;
  EXPECT_TRUE(FindReadingByChannel({a, b}, 0x42, 3, out));
  EXPECT_EQ(out.raw1, 77);
  EXPECT_TRUE(FindCompanionReading({a, b}, 4, 0x42, false, out));
  EXPECT_EQ(out.number, 3);
  out.raw1 = 5;
  EXPECT_FALSE(FindReadingByChannel({a, b}, 0x43, 3, out));
  EXPECT_EQ(out.raw1, 0xF000);
  EXPECT_EQ(out.mode, 0);
}

// ---- Series ----

TEST_F(MonModelTest, APointNeedsMoreThanTwoSeconds) {
  MonNet net;
  const int group = net.AddGroup("G", 1, 2);
  const int a = net.AddUnit("821", "A", 1);
  auto model = Model(net, group);
  const std::int64_t t0 = kJan15_0930;
  for (std::int64_t t : {t0, t0 + 2, t0 + 5}) {
    model->SetCurrentRecords({net.Reading(a, 1250, 0xEEEE, t, kDescTemp)});
    model->RefreshMonitor(t + 600, false);
  }
  const MonRow &row = model->Row(0);
  ASSERT_EQ(row.first.size(), 2u);
  EXPECT_EQ(row.first[0].t, static_cast<double>(t0));
  EXPECT_EQ(row.first[1].t, static_cast<double>(t0 + 5));
  EXPECT_DOUBLE_EQ(row.first[1].v, 25.0);
  EXPECT_FALSE(row.hasSecond);
}

// Points are taken and drawn by the UTC time of the reading, not by the local clock: readings
// every minute through the hour that local time repeats when summer time ends give the same
// points, one after the other, in Berlin as in UTC, and the time axis holds them all.
TEST_F(MonModelTest, TheRepeatedHourOfAutumnGivesTheSamePointsAsUtc) {
  const std::int64_t change = 1729990800;  // 2024-10-27 01:00 UTC: 03:00 CEST becomes 02:00 CET
  MonNet net;
  const int group = net.AddGroup("G", 1, 2);
  const int a = net.AddUnit("821", "A", 1);
  std::vector<std::vector<MonPoint>> runs;
  for (const char *zone : {"UTC", "Europe/Berlin"}) {
    SCOPED_TRACE(zone);
    qz::testing::ScopedTimeZone scoped(zone);
    Clock().SetSeconds(change - 600);
    auto model = Model(net, group, 60);
    for (std::int64_t t = change - 600; t <= change + 600; t += 60) {
      Clock().SetSeconds(t);
      const auto raw = static_cast<std::uint16_t>(1200 + (t - change) / 60);
      model->SetCurrentRecords({net.Reading(a, raw, 0xEEEE, t, kDescTemp)});
      model->RefreshMonitor(t + 60, false);
    }
    const MonRow &row = model->Row(0);
    ASSERT_EQ(row.first.size(), 21u);
    for (std::size_t i = 0; i < row.first.size(); ++i) {
      EXPECT_EQ(row.first[i].t, static_cast<double>(change - 600 + 60 * static_cast<int>(i)));
    }
    EXPECT_EQ(model->TimeAxis().totalMin, row.first.front().t);
    EXPECT_EQ(model->TimeAxis().totalMax, row.first.back().t);
    runs.emplace_back();
    for (std::size_t i = 0; i < row.first.size(); ++i) runs.back().push_back(row.first[i]);
  }
  ASSERT_EQ(runs[0].size(), runs[1].size());
  for (std::size_t i = 0; i < runs[0].size(); ++i) {
    EXPECT_EQ(runs[0][i].t, runs[1][i].t);
    EXPECT_EQ(runs[0][i].v, runs[1][i].v);
  }
}

// The wall clock stepped while the monitor runs (passes every 10 s): the first pass after the
// step is shown in the text panel with its time, drawn after every earlier point, and the time
// axis holds it. The model is told every step, as the patrol measures it: a set-back of more
// than the monitoring interval moves the earlier points back with the clock; a set-forward (with
// nothing to undo) moves nothing, and the curve breaks over the hour in which no reading was
// taken.
TEST_F(MonModelTest, RowsFollowTheClockSetBackOrForward) {
  MonNet net;
  const int group = net.AddGroup("G", 1, 2);
  const int a = net.AddUnit("821", "A", 1);
  for (const std::int64_t step : {-7, -3600, -86400, 3600}) {
    SCOPED_TRACE(step);
    Clock().SetSeconds(kJan15_0930);
    auto model = Model(net, group, 10);
    const auto pass = [&](std::uint16_t raw) {
      model->SetCurrentRecords({net.Reading(a, raw, 0xEEEE, NowSeconds(), kDescTemp)});
      model->RefreshMonitor(NowSeconds() + 10, false);
    };
    for (int i = 0; i < 6; ++i) {
      Clock().Advance(10);
      pass(static_cast<std::uint16_t>(1200 + i));
    }
    Clock().StepSeconds(step);
    model->FollowClockStep(step);
    const bool moved = step < -10;
    const bool gap = step > 10;
    Clock().Advance(10);
    const std::int64_t after = NowSeconds();
    pass(1300);

    const MonRow &row = model->Row(0);
    EXPECT_EQ(row.valueText, QStringLiteral("30.0 ℃"));
    EXPECT_EQ(GetMeasurementTime(row.shown), after);
    ASSERT_EQ(row.first.size(), gap ? 8u : 7u);
    EXPECT_EQ(row.first.back().t, static_cast<double>(after));
    EXPECT_DOUBLE_EQ(row.first.back().v, 30.0);
    for (std::size_t i = 0; i < 6; ++i) {
      EXPECT_DOUBLE_EQ(row.first[i].v, 20.0 + 0.1 * static_cast<double>(i));
      const std::int64_t drawn = kJan15_0930 + 10 * static_cast<std::int64_t>(i + 1);
      EXPECT_EQ(row.first[i].t, static_cast<double>(drawn + (moved ? step : 0)));
      EXPECT_LT(row.first[i].t, row.first[i + 1].t);
    }
    EXPECT_EQ(IsGapMark(row.first[6].v), gap);
    EXPECT_LE(model->TimeAxis().totalMin, row.first.front().t);
    EXPECT_GE(model->TimeAxis().totalMax, row.first.back().t);
  }
}

// Clock steps as the patrol measures them (it tells the model every one), with three passes
// after each: where the points measured before the first step end up and where the curves break.
// A set-forward moves the points only when it undoes the set-backs before it: the points drawn
// before them are then back at their times, on the time axis with the rest. Any other
// set-forward (a computer that slept looks like one) leaves the points where they were measured
// and the curves break over the time in which no reading was taken.
TEST_F(MonModelTest, ClockStepsKeepOneTimelineAndBreakTheCurvesWhereNoReadingWasTaken) {
  MonNet net;
  const int group = net.AddGroup("G", 1, 2);
  const int a = net.AddUnit("826", "A", 1);
  const struct {
    const char *what;
    std::vector<std::int64_t> steps;
    std::int64_t moved;  // where the first points end up, from where they were measured
    int gaps;
  } cases[] = {
      {"set back a day, then forward a day", {-86400, 86400}, 0, 0},
      {"set back an hour, put right a minute late", {-3600, 3660}, 60, 0},
      {"set back an hour twice, then forward two", {-3600, -3600, 7200}, 0, 0},
      {"asleep for eight hours", {28800}, 0, 1},
      {"set back a day for good, then asleep for eight hours", {-86400, 28800}, -86400, 1},
      {"set back an hour, then forward two", {-3600, 7200}, -3600, 1},
      {"back and forward by less than an interval", {-7, 7}, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Clock().SetSeconds(kJan15_0930);
    auto model = Model(net, group, 10);
    const auto pass = [&](int i) {
      const auto raw = static_cast<std::uint16_t>(1200 + i);
      model->SetCurrentRecords({net.Reading(a, raw, 1500, NowSeconds(), kDescTemp)});
      model->RefreshMonitor(NowSeconds() + 10, false);
    };
    int passes = 0;
    for (int i = 0; i < 6; ++i) {
      Clock().Advance(10);
      pass(passes++);
    }
    for (const std::int64_t step : c.steps) {
      Clock().StepSeconds(step);
      model->FollowClockStep(step);
      for (int i = 0; i < 3; ++i) {
        Clock().Advance(10);
        pass(passes++);
      }
    }

    const MonRow &row = model->Row(0);
    ASSERT_EQ(row.second.size(), row.first.size());
    int gaps = 0;
    for (std::size_t i = 0; i < row.first.size(); ++i) {
      EXPECT_EQ(row.second[i].t, row.first[i].t) << i;
      EXPECT_EQ(IsGapMark(row.second[i].v), IsGapMark(row.first[i].v)) << i;
      gaps += IsGapMark(row.first[i].v) ? 1 : 0;
      if (i > 0) {
        EXPECT_LT(row.first[i - 1].t, row.first[i].t) << i;
      }
    }
    EXPECT_EQ(gaps, c.gaps);
    ASSERT_EQ(row.first.size(), static_cast<std::size_t>(passes + gaps));
    for (std::size_t i = 0; i < 6; ++i) {
      const std::int64_t measured = kJan15_0930 + 10 * static_cast<std::int64_t>(i + 1);
      EXPECT_EQ(row.first[i].t, static_cast<double>(measured + c.moved)) << i;
      EXPECT_DOUBLE_EQ(row.first[i].v, 20.0 + 0.1 * static_cast<double>(i)) << i;
    }
    EXPECT_EQ(row.first.back().t, static_cast<double>(NowSeconds()));
    // The time axis (12 hours) holds every point a day of clock steps left within its term.
    EXPECT_GE(model->TimeAxis().totalMax, row.first.back().t);
    if (c.moved > -43200) {
      EXPECT_LE(model->TimeAxis().totalMin, row.first.front().t);
    }
  }
}

// The clock set back inside a pass, after the pass read unit A and before it read unit B (passes
// every minute): the model follows the step as the patrol tells it, just before it takes the
// pass. A set-back it follows moves A's reading with it, to the time the reading was taken on the
// clock now: no row's newest time lies ahead of the clock, both rows take the next pass, and the
// pass's span is that of its readings on one clock, so that a next pass three minutes late still
// breaks the curves. A set-back too small to follow moves nothing, also after a set-back that was
// followed between the passes before it.
TEST_F(MonModelTest, ReadingsTakenBeforeASetBackInsideThePassMoveWithIt) {
  MonNet net;
  const int group = net.AddGroup("G", 1, 2);
  const int a = net.AddUnit("821", "A", 1);
  const int b = net.AddUnit("821", "B", 2);
  const struct {
    std::int64_t between;  // a set-back between the passes before (0: none)
    std::int64_t inside;   // the set-back inside the pass
  } cases[] = {{0, -86400}, {0, -3600}, {0, -300}, {0, -7}, {-3600, -7}, {-3600, -300}};
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.between << " then " << c.inside);
    Clock().SetSeconds(kJan15_0930);
    auto model = Model(net, group, 60);
    const auto pass = [&](std::int64_t readA, std::int64_t readB) {
      model->SetCurrentRecords({net.Reading(a, 1250, 0xEEEE, readA, kDescTemp),
                                net.Reading(b, 1260, 0xEEEE, readB, kDescTemp)});
      model->RefreshMonitor(NowSeconds() + 60, false);
    };
    for (int i = 0; i < 3; ++i) {
      Clock().Advance(60);
      pass(NowSeconds(), NowSeconds());
    }
    Clock().Advance(30);
    Clock().StepSeconds(c.between);
    if (c.between != 0) model->FollowClockStep(c.between);
    Clock().Advance(30);
    const std::int64_t readA = NowSeconds();
    Clock().Advance(2);
    Clock().StepSeconds(c.inside);
    Clock().Advance(1);
    const std::int64_t readB = NowSeconds();
    model->FollowClockStep(c.inside);
    pass(readA, readB);
    const MonRow &rowA = model->Row(0);
    const MonRow &rowB = model->Row(1);
    const bool followed = c.inside < -60;
    EXPECT_EQ(rowA.lastTextTime, followed ? readA + c.inside : readA);
    EXPECT_EQ(rowA.lastPointTime, rowA.lastTextTime);
    if (followed) {
      EXPECT_LE(rowA.lastTextTime, NowSeconds());
    }
    EXPECT_EQ(rowB.lastTextTime, readB);

    Clock().Advance(180);
    pass(NowSeconds(), NowSeconds());
    for (const MonRow *row : {&rowA, &rowB}) {
      EXPECT_EQ(row->lastTextTime, NowSeconds());
      ASSERT_EQ(row->first.size(), 6u);
      EXPECT_EQ(row->first.back().t, static_cast<double>(NowSeconds()));
      EXPECT_TRUE(IsGapMark(row->first[4].v));
      for (std::size_t i = 1; i < row->first.size(); ++i) {
        EXPECT_LT(row->first[i - 1].t, row->first[i].t) << i;
      }
    }
  }
}

// The curve breaks where the patrol did not read the unit when it should have: a pass that ran
// without its reading, or no pass for longer than the patrol's own spacing allows. Passes that
// take longer than the interval run back to back, and their lines join however long a pass
// reads (the span: from the pass's first reading to its last, here another unit's).
TEST_F(MonModelTest, TheCurveBreaksWhereThePatrolMissedAReading) {
  MonNet net;
  const int group = net.AddGroup("G", 1, 2);
  const int a = net.AddUnit("821", "A", 1);
  const int b = net.AddUnit("821", "B", 2);
  enum What { kRead, kNoAnswer, kNoBaseUnit, kSameMeasurement };
  struct Pass {
    std::int64_t afterMs;  // from the pass before
    What what = kRead;
    int span = -1;  // seconds this pass reads, when not the case's
  };
  const struct {
    const char *what;
    int interval;
    int span;  // seconds a pass reads
    std::vector<Pass> passes;
    std::vector<int> breaksBefore;  // passes whose point comes after a gap
  } cases[] = {
      {"1000 units: passes 29 s apart at 10 s",
       10,
       27,
       {{0}, {29000}, {29000}, {30000}, {28000}, {29000}, {31000}, {29000}},
       {}},
      {"500 units: passes 15 s apart at 10 s",
       10,
       13,
       {{0}, {15000}, {15000}, {16000}, {15000}},
       {}},
      {"passes on time", 10, 1, {{0}, {10000}, {10000}, {10000}}, {}},
      {"a pass 1.5 s late", 10, 1, {{0}, {10000}, {11500}, {8500}, {10000}}, {}},
      {"a slot skipped", 10, 1, {{0}, {10000}, {20000}, {10000}}, {2}},
      {"back-to-back passes held a minute", 10, 27, {{0}, {29000}, {89000}, {29000}}, {2}},
      {"a longer pass than the one before",
       10,
       27,
       {{0}, {29000}, {45000, kRead, 43}, {29000}},
       {}},
      {"back-to-back passes held a quarter of a minute",
       10,
       27,
       {{0}, {29000}, {45000}, {29000}},
       {2}},
      {"the unit did not answer one pass",
       10,
       27,
       {{0}, {29000}, {29000, kNoAnswer}, {29000}, {29000}},
       {3}},
      {"the unit did not answer once at 10 minutes",
       600,
       1,
       {{0}, {600000}, {600000, kNoAnswer}, {600000}},
       {3}},
      {"a pass found no base unit", 10, 1, {{0}, {10000}, {10000, kNoBaseUnit}, {10000}}, {3}},
      {"back-to-back passes, one that found no base unit at once",
       10,
       27,
       {{0}, {29000}, {4000, kNoBaseUnit}, {29000}, {29000}},
       {3}},
      {"10 minutes, a pass four minutes late", 600, 1, {{0}, {600000}, {840000}, {360000}}, {}},
      {"10 minutes, a pass over five minutes late", 600, 1, {{0}, {600000}, {901000}}, {2}},
      {"the unit's own readings slower than the passes",
       10,
       1,
       {{0},
        {10000, kSameMeasurement},
        {10000, kSameMeasurement},
        {10000, kSameMeasurement},
        {10000},
        {10000}},
       {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Clock().SetSeconds(kJan15_0930);
    auto model = Model(net, group, c.interval);
    std::int64_t measured = 0;
    std::vector<std::int64_t> pointTimes;  // of the passes that add a point
    std::vector<int> pointPasses;
    for (std::size_t k = 0; k < c.passes.size(); ++k) {
      const Pass &p = c.passes[k];
      Clock().AdvanceMs(p.afterMs);
      const std::int64_t now = NowSeconds();
      if (p.what == kNoBaseUnit) {
        model->RefreshMonitor(now + c.interval, false);
        continue;
      }
      CurrentReading ra = net.Reading(a, 1250, 0xEEEE, now, kDescTemp);
      if (p.what == kNoAnswer) {
        ra.mode = 0;
        ra.raw1 = ra.raw2 = 0xF000;
      } else if (p.what == kSameMeasurement) {
        ra.time = measured;
      } else {
        measured = now;
        pointTimes.push_back(GetMeasurementTime(ra));
        pointPasses.push_back(static_cast<int>(k));
      }
      const int span = p.span >= 0 ? p.span : c.span;
      model->SetCurrentRecords({net.Reading(b, 1250, 0xEEEE, now - span, kDescTemp), ra});
      model->RefreshMonitor(now + c.interval, false);
    }
    const MonRow &row = model->Row(0);
    std::vector<int> breaks;
    std::size_t next = 0;
    for (std::size_t i = 0; i < row.first.size(); ++i) {
      if (IsGapMark(row.first[i].v)) {
        ASSERT_GT(i, 0u);
        ASSERT_LT(next, pointPasses.size());
        EXPECT_GT(row.first[i].t, row.first[i - 1].t);
        breaks.push_back(pointPasses[next]);
        continue;
      }
      ASSERT_LT(next, pointTimes.size());
      EXPECT_EQ(row.first[i].t, static_cast<double>(pointTimes[next])) << i;
      ++next;
    }
    EXPECT_EQ(next, pointTimes.size());
    EXPECT_EQ(breaks, c.breaksBefore);
  }
}

TEST_F(MonModelTest, SeriesKeepTheNewest3168PointsTogether) {
  MonNet net;
  const int group = net.AddGroup("G", 1, 2);
  const int a = net.AddUnit("826", "A", 1);
  auto model = Model(net, group);
  const std::int64_t t0 = kJan15_0930 - 4000 * 3;
  for (int i = 0; i < 3169; ++i)
    model->AddRowPoint(
        0, net.Reading(a, static_cast<std::uint16_t>(1000 + i % 500), 1500, t0 + 3 * i, kDescTemp));
  const MonRow &row = model->Row(0);
  ASSERT_TRUE(row.hasSecond);
  ASSERT_EQ(row.first.size(), 3168u);
  ASSERT_EQ(row.second.size(), 3168u);
  EXPECT_EQ(row.first.front().t, static_cast<double>(t0 + 3));
  EXPECT_EQ(row.second.front().t, row.first.front().t);
  EXPECT_EQ(row.first.back().t, static_cast<double>(t0 + 3 * 3168));

  // A point after a gap (a pass without the unit's reading) comes with the gap's mark: both
  // take a place of the 3168, in both series.
  const std::int64_t late = t0 + 3 * 3168 + 7200;
  model->SetCurrentRecords({});
  model->AddRowPoint(0, net.Reading(a, 1250, 1500, late, kDescTemp));
  ASSERT_EQ(row.first.size(), 3168u);
  ASSERT_EQ(row.second.size(), 3168u);
  EXPECT_EQ(row.first.front().t, static_cast<double>(t0 + 3 * 3));
  for (const MonSeries *series : {&row.first, &row.second}) {
    EXPECT_TRUE(IsGapMark((*series)[3166].v));
    EXPECT_EQ((*series)[3167].t, static_cast<double>(late));
    EXPECT_EQ((*series)[3165].t, static_cast<double>(t0 + 3 * 3168));
  }
}

// A series holds its points' times exactly, in a window of about 68 years from its oldest
// point; through many passes of a full series (one point in, the oldest out) every point stays
// where it was put.
TEST(MonSeries, KeepsExactTimesAndValuesThroughManyPasses) {
  constexpr std::int64_t t0 = 1705278600;
  MonSeries s;
  std::vector<std::int64_t> times;
  for (int i = 0; i < 3168 + 1000; ++i) {
    const std::int64_t t = t0 + 10 * i;
    if (s.size() == 3168) s.DropFront(1);
    s.PushBack(t, 0.5 * i);
    times.push_back(t);
  }
  ASSERT_EQ(s.size(), 3168u);
  // Room for a full series and a little more, not for every point that passed through.
  EXPECT_LT(s.Capacity(), 3168u * 11 / 10);
  const PointSource::Points p = s.GetPoints();
  ASSERT_EQ(p.size, 3168u);
  for (std::size_t i = 0; i < s.size(); ++i) {
    const std::size_t k = i + 1000;
    ASSERT_EQ(s[i].t, static_cast<double>(times[k])) << i;
    ASSERT_EQ(s[i].v, 0.5 * static_cast<double>(k)) << i;
    ASSERT_EQ(p.X(i), s[i].t);
    ASSERT_EQ(p.values[i], s[i].v);
  }
  s.Shift(-86400);
  EXPECT_EQ(s.front().t, static_cast<double>(times[1000] - 86400));

  // A point further on than the offsets reach (a clock set ahead by decades): what lies more
  // than the reach before it goes, the rest stays exact.
  MonSeries far;
  const std::int64_t reach = std::numeric_limits<std::int32_t>::max();
  for (const std::int64_t t : {t0, t0 + 10, t0 + reach + 5, t0 + reach + 8})
    far.PushBack(t, static_cast<double>(t - t0));
  ASSERT_EQ(far.size(), 3u);
  EXPECT_EQ(far[0].t, static_cast<double>(t0 + 10));
  EXPECT_EQ(far[1].t, static_cast<double>(t0 + reach + 5));
  EXPECT_EQ(far[2].t, static_cast<double>(t0 + reach + 8));
  EXPECT_EQ(far[2].v, static_cast<double>(reach + 8));
}

// The memory benchmark's full history: every row that has a point gets the most points a
// series keeps, one monitoring interval apart up to its newest, in both series; the time axis
// holds them.
TEST_F(MonModelTest, AFilledHistoryHoldsAFullSeriesUpToTheNewestPoint) {
  MonNet net;
  const int group = net.AddGroup("G", 1, 2);
  const int room = net.AddUnit("826", "ROOM", 1);
  net.AddUnit("821", "SILENT", 2);
  ProfileWriteInt(QLatin1String(kProfileMonitoring), QStringLiteral("graph_data_term"), 24);
  auto model = Model(net, group, 10);
  model->SetCurrentRecords({net.Reading(room, 1250, 1500, kJan15_0930, kDescTemp)});
  model->RefreshMonitor(kJan15_0930 + 10, false);
  model->FillHistory();
  const MonRow &row = model->Row(0);
  for (const MonSeries *series : {&row.first, &row.second}) {
    ASSERT_EQ(series->size(), kMonitorMaxPoints);
    for (std::size_t i = 0; i < series->size(); ++i) {
      ASSERT_EQ((*series)[i].t,
                static_cast<double>(kJan15_0930 - 10 * static_cast<std::int64_t>(3167 - i)));
    }
  }
  EXPECT_DOUBLE_EQ(row.first.back().v, 25.0);
  EXPECT_DOUBLE_EQ(row.second.back().v, 50.0);
  EXPECT_TRUE(model->Row(1).first.empty());
  EXPECT_EQ(model->TimeAxis().totalMin, row.first.front().t);
}

TEST_F(MonModelTest, ErrorValuesBreakTheLineAndKindsSetDecimals) {
  MonNet net;
  const int group = net.AddGroup("G", 1, 2);
  const int room = net.AddUnit("826", "ROOM", 1);
  const int lux = net.AddUnit("852", "LUX", 2);
  const int co2 = net.AddUnit("857", "CO2", 4);
  auto model = Model(net, group);
  const std::int64_t t = kJan15_0930;
  model->SetCurrentRecords({net.Reading(room, 0xEEEE, 0xF000, t, kDescTemp),
                            net.Reading(lux, 0x100, 0x20, t, kDescLight, 2, 1),
                            net.Reading(lux, 1250, 1500, t, kDescTempHum, 3, 2),
                            net.Reading(co2, 0xF003, 0xEEEE, t, kDescCo2, 4, 0, 1),
                            net.Reading(co2, 1250, 1500, t, kDescTemp, 5, 0, 2)});
  model->RefreshMonitor(t + 600, false);
  // Slots: ROOM, LUX x3, CO2 x2.
  ASSERT_EQ(model->SlotCount(), 6);
  const MonRow &roomRow = model->Row(0);
  ASSERT_EQ(roomRow.first.size(), 1u);
  EXPECT_EQ(roomRow.first[0].v, DBL_MAX);
  EXPECT_EQ(roomRow.second[0].v, DBL_MAX);
  EXPECT_EQ(roomRow.labelDecimals, 1);

  EXPECT_EQ(model->Row(1).seriesKind, 1);
  EXPECT_EQ(model->Row(1).labelDecimals, 2);
  EXPECT_FALSE(model->Row(1).hasSecond);
  EXPECT_EQ(model->Row(2).seriesKind, 2);
  EXPECT_EQ(model->Row(2).labelDecimals, 3);
  EXPECT_TRUE(model->Row(3).hasSecond);  // temperature and humidity
  EXPECT_DOUBLE_EQ(model->Row(3).first[0].v, 25.0);
  EXPECT_DOUBLE_EQ(model->Row(3).second[0].v, 50.0);

  const MonRow &co2Row = model->Row(4);
  ASSERT_EQ(co2Row.first.size(), 1u);
  EXPECT_EQ(co2Row.first[0].v, DBL_MAX);  // 0xF003 is an error of the CO2 kind
  EXPECT_FALSE(co2Row.hasSecond);
  EXPECT_TRUE(model->Row(5).hasSecond);
}

// ---- Time axis ----

TEST_F(MonModelTest, TimeRangeWithoutPointsIsOneInterval) {
  MonNet net;
  const int group = net.AddGroup("G", 1, 2);
  net.AddUnit("821", "A", 1);
  auto model = Model(net, group, 300);
  const double now = static_cast<double>(kJan15_0930);
  EXPECT_EQ(model->TimeAxis().totalMin, now);
  EXPECT_EQ(model->TimeAxis().totalMax, now + 60);
  model->SetCurrentRecords({});
  model->RefreshMonitor(kJan15_0930 + 300, false);
  EXPECT_EQ(model->TimeAxis().totalMin, now);
  EXPECT_EQ(model->TimeAxis().totalMax, now + 300);
}

TEST_F(MonModelTest, TimeRangeStartsAtTheOldestPointWithinTheTerm) {
  ProfileWriteInt(QLatin1String(kProfileMonitoring), QStringLiteral("graph_data_term"), 12);
  MonNet net;
  const int group = net.AddGroup("G", 1, 2);
  const int a = net.AddUnit("821", "A", 1);
  auto model = Model(net, group);
  const double now = static_cast<double>(kJan15_0930);

  model->SetCurrentRecords({net.Reading(a, 1250, 0xEEEE, kJan15_0930 - 3600, kDescTemp)});
  model->RefreshMonitor(kJan15_0930 + 600, false);
  EXPECT_EQ(model->TimeAxis().totalMin, now - 3600);
  EXPECT_EQ(model->TimeAxis().totalMax, now);

  // A point 20 hours old: the range starts 12 hours back.
  auto old = Model(net, group);
  old->SetCurrentRecords({net.Reading(a, 1250, 0xEEEE, kJan15_0930 - 20 * 3600, kDescTemp)});
  old->RefreshMonitor(kJan15_0930 + 600, false);
  EXPECT_EQ(old->TimeAxis().totalMin, now - 12 * 3600);
  EXPECT_EQ(old->TimeAxis().totalMax, now);
}

TEST_F(MonModelTest, TimeRangeEdges) {
  MonNet net;
  const int group = net.AddGroup("G", 1, 2);
  net.AddUnit("821", "A", 1);
  auto model = Model(net, group, 120);
  const double now = static_cast<double>(kJan15_0930);
  struct Case {
    double start, end, wantStart, wantEnd;
  };
  const Case cases[] = {
      {0, 0, now, now + 120},                    // both missing: one interval from now
      {now - 50, now - 50, now - 50, now + 70},  // empty: one interval
      {now + 100, now, now + 100, now + 130},    // reversed: 30 s
      {now - 600, -1, now - 600, now},           // no end: now
  };
  for (const Case &c : cases) {
    model->SetTimeAxisRange(c.start, c.end);
    EXPECT_EQ(model->TimeAxis().totalMin, c.wantStart) << c.start << " " << c.end;
    EXPECT_EQ(model->TimeAxis().totalMax, c.wantEnd) << c.start << " " << c.end;
  }
}

// ---- Texts ----

TEST_F(MonModelTest, TheTextPanelTakesOnlyNewerReadings) {
  MonNet net;
  const int group = net.AddGroup("G", 1, 2);
  const int a = net.AddUnit("821", "A", 1);
  auto model = Model(net, group);
  model->SetCurrentRecords({net.Reading(a, 1253, 0xEEEE, kJan15_0930 - 10, kDescTemp)});
  model->RefreshMonitor(kJan15_0930 + 600, false);
  EXPECT_EQ(model->Row(0).valueText, QStringLiteral("25.3 ℃"));
  // An older reading does not replace it; a newer one without an answer does.
  CurrentReading silent = net.Reading(a, 0xF000, 0xF000, kJan15_0930 - 20, kDescTemp);
  silent.mode = 0;
  model->SetCurrentRecords({silent});
  model->RefreshMonitor(kJan15_0930 + 600, false);
  EXPECT_EQ(model->Row(0).valueText, QStringLiteral("25.3 ℃"));
  silent.time = kJan15_0930;
  model->SetCurrentRecords({silent});
  model->RefreshMonitor(kJan15_0930 + 600, false);
  EXPECT_EQ(model->Row(0).valueText, LoadResString(StrId::kCommunicationError));
  EXPECT_EQ(model->Row(0).first.size(), 1u);  // no point for a reading without an answer
}

// ---- Status line ----

TEST(MonStatusLine, IntervalTexts) {
  EXPECT_EQ(MonitorIntervalText(45), QStringLiteral("45 秒"));
  EXPECT_EQ(MonitorIntervalText(90), QStringLiteral("1 分 30 秒"));
  EXPECT_EQ(MonitorIntervalText(120), QStringLiteral("2 分"));
}

TEST_F(MonModelTest, StatusLineShowsTheNextTimeAndTheInterval) {
  MonNet net;
  const int group = net.AddGroup("G", 1, 2);
  net.AddUnit("821", "A", 1);
  auto model = Model(net, group, 90, kJan15_0930 + 90);
  EXPECT_EQ(model->StatusLine(), QStringLiteral("次回: 2024-01-15 09:31:30 / 間隔: 1 分 30 秒"));
  model->RefreshMonitor(0, false);  // no next time: the line stays
  EXPECT_EQ(model->StatusLine(), QStringLiteral("次回: 2024-01-15 09:31:30 / 間隔: 1 分 30 秒"));
  // An interval of 0 counts as the default 600 s.
  auto fallback = Model(net, group, 0, kJan15_0930);
  EXPECT_EQ(fallback->MonitoringInterval(), 600);
}

// ---- Order of work ----

struct RecordingView : MonitorView {
  std::vector<std::string> log;
  void RowTextChanged(int slot) override { log.push_back("text" + std::to_string(slot)); }
  void RowPointAdded(int slot) override { log.push_back("point" + std::to_string(slot)); }
  void RowRefresh(int slot) override { log.push_back("refresh" + std::to_string(slot)); }
  void StatusLineChanged(const QString &) override { log.push_back("status"); }
  void TimeAxisChanged(double, double) override { log.push_back("time"); }
  void StripRefresh() override { log.push_back("strip"); }
};

TEST_F(MonModelTest, RefreshWorksRowByRowThenStatusTimeAndStrip) {
  MonNet net;
  const int group = net.AddGroup("G", 1, 2);
  const int a = net.AddUnit("821", "A", 1);
  net.AddUnit("821", "SILENT", 2);
  const int c = net.AddUnit("821", "C", 3);
  auto model = Model(net, group);
  RecordingView view;
  model->SetView(&view);
  model->SetCurrentRecords({net.Reading(a, 1250, 0xEEEE, kJan15_0930 - 60, kDescTemp),
                            net.Reading(c, 1260, 0xEEEE, kJan15_0930 - 60, kDescTemp)});
  model->RefreshMonitor(kJan15_0930 + 600, false);
  EXPECT_EQ(view.log, (std::vector<std::string>{"text0", "point0", "refresh0", "text2", "point2",
                                                "refresh2", "status", "time", "strip"}));

  // A failed pass: the readings stay; no newer point, the texts are not newer either, so no row
  // is drawn again.
  view.log.clear();
  model->RefreshMonitor(kJan15_0930 + 1200, false);
  EXPECT_EQ(view.log, (std::vector<std::string>{"status", "strip"}));
  EXPECT_EQ(model->Row(0).first.size(), 1u);
}

TEST_F(MonModelTest, AGroupWithoutUnitsDoesNothing) {
  MonNet net;
  const int group = net.AddGroup("EMPTY", 1, 2);
  auto model = Model(net, group);
  RecordingView view;
  model->SetView(&view);
  model->SetCurrentRecords({});
  model->RefreshMonitor(kJan15_0930 + 600, true);
  EXPECT_TRUE(view.log.empty());
  EXPECT_TRUE(model->StatusLine().isEmpty());
  EXPECT_TRUE(test::SettleBackgroundWork());  // nothing handed to the data-folder writer either
  EXPECT_TRUE(QDir(CsvFolder()).entryList(QDir::Files).isEmpty());
}

}  // namespace
}  // namespace qz
