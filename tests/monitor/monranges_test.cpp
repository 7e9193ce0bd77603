#include "monitor/monranges.h"

#include "common/profile.h"
#include "model/chkindvalue.h"
#include "monitor/monmodel.h"
#include "tests/monitor/monfixture.h"

#include <gtest/gtest.h>

#include <QSettings>

#include <cfloat>
#include <cmath>

namespace qz {
namespace {

using test::kDescLight;
using test::kDescTemp;
using test::kJan15_0930;
using test::MonNet;

class MonRangesTest : public test::MonTest {
 protected:
  // Refreshes with one reading per pass, 10 s apart.
  void Feed(MonitorModel &model, const std::vector<CurrentReading> &passes) {
    for (const CurrentReading &r : passes) {
      model.SetCurrentRecords({r});
      model.RefreshMonitor(r.time + 600, false);
    }
  }
};

TEST_F(MonRangesTest, ConstantTemperatureGetsTwoDegreesEachSide) {
  MonNet net;
  const int group = net.AddGroup("G", 1, 2);
  const int a = net.AddUnit("821", "A", 1);
  auto model = Model(net, group);
  Feed(*model, {net.Reading(a, 1250, 0xEEEE, kJan15_0930 - 20, kDescTemp),
                net.Reading(a, 1250, 0xEEEE, kJan15_0930 - 10, kDescTemp),
                net.Reading(a, 1250, 0xEEEE, kJan15_0930, kDescTemp)});
  const MonAxisRange &axis = model->Row(0).valueAxis;
  EXPECT_DOUBLE_EQ(axis.visMin, 23.0);
  EXPECT_DOUBLE_EQ(axis.visMax, 27.0);
  EXPECT_TRUE(model->Row(0).rangeApplied);
}

TEST_F(MonRangesTest, AWideRangeWaitsForTheSettingsUnlessTheValueIsAnExtreme) {
  MonNet net;
  const int group = net.AddGroup("G", 1, 2);
  const int a = net.AddUnit("821", "A", 1);
  auto model = Model(net, group);
  Feed(*model, {net.Reading(a, 1200, 0xEEEE, kJan15_0930 - 20, kDescTemp),    // 20.0
                net.Reading(a, 1300, 0xEEEE, kJan15_0930 - 10, kDescTemp)});  // 30.0: extreme
  EXPECT_DOUBLE_EQ(model->Row(0).valueAxis.visMin, 20.0);
  EXPECT_DOUBLE_EQ(model->Row(0).valueAxis.visMax, 30.0);
  double min = 0, max = 0;
  const CurrentReading mid = net.Reading(a, 1250, 0xEEEE, kJan15_0930, kDescTemp);  // 25.0
  EXPECT_FALSE(model->ComputeAutoValueRange(min, max, 0, mid));
  EXPECT_DOUBLE_EQ(min, 20.0);
  EXPECT_DOUBLE_EQ(max, 30.0);
}

TEST_F(MonRangesTest, UvRowAtOneValue) {
  // The UV raw value of 0.05 mW/cm2.
  int raw = -1;
  for (int r = 0; r <= 16038 && raw < 0; ++r)
    if (std::fabs(ConvertUv(r) - 0.05) < 1e-12) raw = r;
  ASSERT_GE(raw, 0);
  MonNet net;
  const int group = net.AddGroup("G", 1, 2);
  const int lux = net.AddUnit("852", "LUX", 1);
  auto model = Model(net, group);
  Feed(
      *model,
      {net.Reading(lux, 0x100, static_cast<std::uint16_t>(raw), kJan15_0930 - 10, kDescLight, 1, 1),
       net.Reading(lux, 0x100, static_cast<std::uint16_t>(raw), kJan15_0930, kDescLight, 1, 1)});
  const MonAxisRange &axis = model->Row(1).valueAxis;  // the UV row
  EXPECT_NEAR(axis.visMin, 0.04, 1e-12);
  EXPECT_NEAR(axis.visMax, 0.06, 1e-12);
}

TEST_F(MonRangesTest, QZ828VoltageInTheTenVoltRange) {
  RemoteUnitInfo unit;
  unit.kinds[0] = 0x93;
  unit.scale1.range = 10;
  // Raw values of 1.000 V and 1.005 V.
  auto rawOf = [](double volts) {
    for (int r = 0; r < 0x8000; ++r) {
      QString text;
      if (std::fabs(ConvertFloatRawToValue(r, 0x93, 10, false, 0, 0, 0, text) - volts) < 1e-9)
        return r;
    }
    return -1;
  };
  const int low = rawOf(1.000);
  const int high = rawOf(1.005);
  ASSERT_GE(low, 0);
  ASSERT_GE(high, 0);
  MonNet net;
  const int group = net.AddGroup("G", 1, 2);
  const int v = net.AddUnit("828", "VOLT", 1, unit);
  auto model = Model(net, group);
  Feed(*model,
       {net.Reading(v, static_cast<std::uint16_t>(low), 0xEEEE, kJan15_0930 - 10, kDescTemp),
        net.Reading(v, static_cast<std::uint16_t>(high), 0xEEEE, kJan15_0930, kDescTemp)});
  const MonRow &row = model->Row(0);
  EXPECT_EQ(row.seriesKind, 3);
  EXPECT_EQ(row.labelDecimals, 4);
  EXPECT_NEAR(row.valueAxis.visMin, 0.99, 1e-9);
  EXPECT_NEAR(row.valueAxis.visMax, 1.015, 1e-9);
}

TEST_F(MonRangesTest, FixedRangeFromTheGroupsSection) {
  MonNet net;
  const int group = net.AddGroup("G", 1, 2);
  const int a = net.AddUnit("821", "A", 1);
  WriteMonitorRangeSetting(QStringLiteral("G"), {1, -5.0, 45.0});
  EXPECT_EQ(ProfileGetInt(QStringLiteral("G"), QStringLiteral("monGraph_lower"), 0), -5000);
  auto model = Model(net, group);
  Feed(*model, {net.Reading(a, 1250, 0xEEEE, kJan15_0930 - 10, kDescTemp),
                net.Reading(a, 1900, 0xEEEE, kJan15_0930, kDescTemp)});
  const MonAxisRange &axis = model->Row(0).valueAxis;
  EXPECT_DOUBLE_EQ(axis.visMin, -5.0);
  EXPECT_DOUBLE_EQ(axis.visMax, 45.0);
  EXPECT_LE(axis.totalMin, -5.0);
  EXPECT_GE(axis.totalMax, 45.0);
}

TEST_F(MonRangesTest, AGroupNameCannotNestSections) {
  EXPECT_EQ(MonitorRangeSection(QStringLiteral("a/b")), QStringLiteral("a_b"));
  WriteMonitorRangeSetting(QStringLiteral("a/b"), {1, 1.0, 2.0});
  const auto profile = OpenProfile();
  EXPECT_TRUE(profile->childGroups().contains(QStringLiteral("a_b")));
  EXPECT_FALSE(profile->childGroups().contains(QStringLiteral("a")));
  EXPECT_EQ(ReadMonitorRangeSetting(QStringLiteral("a/b")).upper, 2.0);
}

TEST_F(MonRangesTest, AnErrorBeforeAnyRangeShowsZeroToHundred) {
  MonNet net;
  const int group = net.AddGroup("G", 1, 2);
  const int a = net.AddUnit("821", "A", 1);
  auto model = Model(net, group);
  Feed(*model, {net.Reading(a, 0xEEEE, 0xEEEE, kJan15_0930 - 20, kDescTemp)});
  EXPECT_FALSE(model->Row(0).rangeApplied);
  EXPECT_DOUBLE_EQ(model->Row(0).valueAxis.visMin, 0.0);
  EXPECT_DOUBLE_EQ(model->Row(0).valueAxis.visMax, 100.0);

  // Once a range was applied, an error keeps it.
  Feed(*model, {net.Reading(a, 1250, 0xEEEE, kJan15_0930 - 10, kDescTemp),
                net.Reading(a, 0xEEEE, 0xEEEE, kJan15_0930, kDescTemp)});
  EXPECT_TRUE(model->Row(0).rangeApplied);
  EXPECT_DOUBLE_EQ(model->Row(0).valueAxis.visMin, 23.0);
  EXPECT_DOUBLE_EQ(model->Row(0).valueAxis.visMax, 27.0);
}

TEST_F(MonRangesTest, GraphTermForcesTheAutomaticRange) {
  MonNet net;
  const int group = net.AddGroup("G", 1, 2);
  const int a = net.AddUnit("821", "A", 1);
  auto model = Model(net, group);
  // Fixed first, then automatic again: the refresh of a middle value leaves the fixed range,
  // the settings' OK applies the automatic one.
  WriteMonitorRangeSetting(QStringLiteral("G"), {1, 0.0, 50.0});
  Feed(*model, {net.Reading(a, 1200, 0xEEEE, kJan15_0930 - 20, kDescTemp),
                net.Reading(a, 1300, 0xEEEE, kJan15_0930 - 10, kDescTemp)});
  WriteMonitorRangeSetting(QStringLiteral("G"), {0, 0.0, 0.0});
  Feed(*model, {net.Reading(a, 1250, 0xEEEE, kJan15_0930, kDescTemp)});
  EXPECT_DOUBLE_EQ(model->Row(0).valueAxis.visMax, 50.0);
  model->ApplyGraphTerm();
  EXPECT_DOUBLE_EQ(model->Row(0).valueAxis.visMin, 20.0);
  EXPECT_DOUBLE_EQ(model->Row(0).valueAxis.visMax, 30.0);
}

TEST_F(MonRangesTest, AutomaticRangeLooksBackToTheFirstPointBeforeTheGraphTerm) {
  // A graph term of one hour: of the points older than that, only the newest one counts.
  ProfileWriteString(QLatin1String(kProfileMonitoring), QStringLiteral("graph_data_term"),
                     QStringLiteral("1"));
  MonNet net;
  const int group = net.AddGroup("G", 1, 2);
  const int a = net.AddUnit("821", "A", 1);
  auto model = Model(net, group);
  Feed(*model, {net.Reading(a, 1400, 0xEEEE, kJan15_0930 - 3 * 3600, kDescTemp),  // 40.0
                net.Reading(a, 1350, 0xEEEE, kJan15_0930 - 2 * 3600, kDescTemp),  // 35.0
                net.Reading(a, 1200, 0xEEEE, kJan15_0930 - 20, kDescTemp),        // 20.0
                net.Reading(a, 1300, 0xEEEE, kJan15_0930 - 10, kDescTemp)});      // 30.0
  struct Case {
    int raw;
    double min, max;
  } cases[] = {{1250, 20.0, 35.0}, {1100, 10.0, 35.0}, {1450, 20.0, 45.0}};
  for (const Case &c : cases) {
    double min = 0, max = 0;
    model->ComputeAutoValueRange(min, max, 0,
                                 net.Reading(a, c.raw, 0xEEEE, kJan15_0930, kDescTemp));
    EXPECT_DOUBLE_EQ(min, c.min) << c.raw;
    EXPECT_DOUBLE_EQ(max, c.max) << c.raw;
  }
}

// A unit that never answered beside models whose values reach far (the group's value extremes
// widen every row's scroll limits): its row keeps showing 0 to 100, as before any reading.
TEST_F(MonRangesTest, ARowOfAUnitThatNeverAnsweredKeepsItsStartingRange) {
  const struct {
    const char *model;
    double min, max;  // the group's value extremes
  } cases[] = {{"852", -90.0, 2200000.0}, {"828", -990000.0, 9900000.0}, {"857", -90.0, 5000.0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.model);
    MonNet net;
    const int group = net.AddGroup("G", 1, 2);
    const int silent = net.AddUnit("821", "SILENT", 1);
    net.AddUnit(c.model, "WIDE", 2);
    auto model = Model(net, group);
    for (int pass = 0; pass < 2; ++pass) {
      CurrentReading none =
          net.Reading(silent, 0xF000, 0xF000, kJan15_0930 + 600 * pass, kDescTemp);
      none.mode = 0;
      Feed(*model, {none});
    }
    const MonAxisRange &axis = model->Row(0).valueAxis;
    EXPECT_DOUBLE_EQ(axis.totalMin, c.min - 2);
    EXPECT_DOUBLE_EQ(axis.totalMax, c.max + 2);
    EXPECT_DOUBLE_EQ(axis.visMin, 0.0);
    EXPECT_DOUBLE_EQ(axis.visMax, 100.0);
    EXPECT_FALSE(model->Row(0).rangeApplied);
  }
}

// A row whose unit answered and then went silent keeps its range when another unit's reading
// widens the group's extremes (the scroll limits of every row).
TEST_F(MonRangesTest, ARowKeepsItsRangeWhenAnotherUnitWidensTheExtremes) {
  MonNet net;
  const int group = net.AddGroup("G", 1, 2);
  const int room = net.AddUnit("821", "ROOM", 1);
  const int oven = net.AddUnit("821", "OVEN", 2);
  auto model = Model(net, group);
  model->SetCurrentRecords({net.Reading(room, 1250, 0xEEEE, kJan15_0930, kDescTemp),
                            net.Reading(oven, 3000, 0xEEEE, kJan15_0930, kDescTemp)});
  model->RefreshMonitor(kJan15_0930 + 600, false);
  ASSERT_DOUBLE_EQ(model->Row(0).valueAxis.visMin, 23.0);
  ASSERT_DOUBLE_EQ(model->Row(0).valueAxis.visMax, 27.0);
  CurrentReading none = net.Reading(room, 0xF000, 0xF000, kJan15_0930 + 600, kDescTemp);
  none.mode = 0;
  model->SetCurrentRecords({none, net.Reading(oven, 20000, 0xEEEE, kJan15_0930 + 600, kDescTemp)});
  model->RefreshMonitor(kJan15_0930 + 1200, false);
  ASSERT_DOUBLE_EQ(model->ExtremeMax(), 1900.0);
  const MonAxisRange &axis = model->Row(0).valueAxis;
  EXPECT_DOUBLE_EQ(axis.totalMax, 1902.0);
  EXPECT_DOUBLE_EQ(axis.visMin, 23.0);
  EXPECT_DOUBLE_EQ(axis.visMax, 27.0);
}

TEST(MonAxisRange, FollowsTheGraphAxisRules) {
  MonAxisRange axis;
  EXPECT_FALSE(axis.SetTotal(5, 5));
  EXPECT_TRUE(axis.SetTotal(-10, 10));
  EXPECT_EQ(axis.visMin, -10);
  EXPECT_EQ(axis.visMax, 10);
  EXPECT_TRUE(axis.SetVisible(-50, 5));
  EXPECT_EQ(axis.visMin, -10);
  EXPECT_EQ(axis.visMax, 5);
  EXPECT_FALSE(axis.SetTotal(-10, 10));  // unchanged: the visible range stays
  EXPECT_EQ(axis.visMax, 5);
}

// The values of a row's points from the newest back to the first one older than the graph's
// term, as a scan of the whole history finds them (marks of gaps and values that are no values
// left out): the automatic range, kept from pass to pass, gives the same through passes, missed
// readings, a full history, clock steps that move the points, and changes of the term.
TEST_F(MonRangesTest, TheKeptRangeIsTheRangeOfTheWholeHistory) {
  MonNet net;
  const int group = net.AddGroup("G", 1, 2);
  const int a = net.AddUnit("826", "A", 1);
  const QString section = QLatin1String(kProfileMonitoring);
  ProfileWriteInt(section, QStringLiteral("graph_data_term"), 1);
  auto model = Model(net, group, 10);
  // A scan of the whole history: false when no point counts.
  const auto scanned = [&](double &min, double &max) {
    const MonRow &row = model->Row(0);
    const double oldest = model->AxisNow() - model->GraphTerm() * 3600.0;
    std::size_t from = row.first.size();
    while (from > 0) {
      --from;
      if (row.first.Time(from) < oldest && !IsGapMark(row.first.Value(from))) break;
    }
    bool any = false;
    for (const MonSeries *series : {&row.first, &row.second}) {
      for (std::size_t i = from; i < series->size(); ++i) {
        const double v = series->Value(i);
        if (v == DBL_MAX || IsGapMark(v)) continue;
        min = any ? std::min(min, v) : v;
        max = any ? std::max(max, v) : v;
        any = true;
      }
    }
    return any;
  };
  std::uint32_t seed = 12345;
  const auto next = [&seed](std::uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  int checked = 0;
  bool movedBack = false;
  std::int64_t notUndone = 0;  // the set-backs the model was told of and not their undoing
  for (int step = 0; step < 5000; ++step) {
    const std::uint32_t what = next(1000);
    if (what >= 10 && what < 14) {
      // The points moved back and, a pass later, forward again, as the model is told of a
      // clock step and of its undoing (the clock itself left alone).
      if (movedBack) {
        model->FollowClockStep(notUndone);  // undoes every set-back before it
        notUndone = 0;
      } else {
        model->FollowClockSetBack(-3000);
        notUndone += 3000;
      }
      movedBack = !movedBack;
    } else if (what < 5) {
      ProfileWriteInt(section, QStringLiteral("graph_data_term"), static_cast<int>(next(3)));
      model->ApplyGraphTerm();
    } else if (what < 8) {
      const std::int64_t back = -600 - static_cast<std::int64_t>(next(7200));
      Clock().StepSeconds(back);
      model->FollowClockStep(back);
      notUndone -= back;
    } else if (what == 8) {
      model->FillHistory();
    }
    Clock().Advance(10 + static_cast<std::int64_t>(next(3) == 0 ? next(900) : 0));
    const auto raw1 = static_cast<std::uint16_t>(next(20) == 0 ? 0xEEEE : 900 + next(600));
    const auto raw2 = static_cast<std::uint16_t>(next(20) == 0 ? 0xEEEE : 1000 + next(8000));
    CurrentReading r = net.Reading(a, raw1, raw2, NowSeconds(), kDescTemp);
    if (next(10) == 0) {
      r.mode = 0;
      r.raw1 = r.raw2 = 0xF000;
    }
    model->SetCurrentRecords({r});
    model->RefreshMonitor(NowSeconds() + 10, false);
    // A reading of two values: the range is its first value's and the points' (widened when
    // narrower than the least span).
    if (r.mode == 0 || r.raw1 == 0xEEEE || r.raw2 == 0xEEEE) continue;
    double min = 0, max = 0;
    ASSERT_TRUE(scanned(min, max));
    const double current = ConvertRawToValue(r.raw1, model->TemperatureUnit());
    min = std::min(min, current);
    max = std::max(max, current);
    double keptMin = 0, keptMax = 0;
    model->ComputeAutoValueRange(keptMin, keptMax, 0, r);
    if (max - min < 2) {
      const double margin = std::max((max - min) * 0.25, 2.0);
      min -= margin;
      max += margin;
    }
    ASSERT_DOUBLE_EQ(keptMin, min) << step;
    ASSERT_DOUBLE_EQ(keptMax, max) << step;
    ++checked;
  }
  EXPECT_GT(checked, 2500);
  EXPECT_EQ(model->Row(0).first.size(), kMonitorMaxPoints);
}

}  // namespace
}  // namespace qz
