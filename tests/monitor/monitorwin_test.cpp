// The monitor window: text panels, row host, time strip, close requests and screenshots.
#include "monitor/ui/monitorwin.h"
#include "common/resstring.h"
#include "monitor/monranges.h"
#include "monitor/monselfile.h"
#include "monitor/ui/monhost.h"
#include "monitor/ui/moninfoview.h"
#include "monitor/ui/wndcurrentmonitor.h"
#include "tests/common/scoped_tz.h"
#include "tests/monitor/monfixture.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSet>

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace qz {
namespace {

using test::kDescCo2;
using test::kDescLight;
using test::kDescPulse;
using test::kDescTemp;
using test::kDescTempHum;
using test::kJan15_0930;
using test::MonNet;

void Pump() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// Distinct colours on a coarse grid: a blank picture has one or two.
int ColourCount(const QImage &image) {
  QSet<QRgb> colours;
  for (int y = 0; y < image.height(); y += 3)
    for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
  return colours.size();
}

void SaveShot(QWidget &w, const char *name) {
  const QImage image = w.grab().toImage();
  ASSERT_FALSE(image.isNull());
  EXPECT_GT(ColourCount(image), 8) << name;
  QDir().mkpath(QStringLiteral(QZ_BINARY_DIR "/screenshots"));
  EXPECT_TRUE(
      image.save(QStringLiteral(QZ_BINARY_DIR "/screenshots/%1.png").arg(QLatin1String(name))));
}

class MonitorWinTest : public test::MonTest {
 protected:
  std::unique_ptr<CMonitorWin> Window(const MonNet &net, int group) {
    auto w = std::make_unique<CMonitorWin>(nullptr, net.Shared(), group, 600, kJan15_0930 + 600);
    w->resize(1000, 760);
    return w;
  }
};

// ---- text panel -------------------------------------------------------------------------------

struct PanelCase {
  const char *name;
  std::uint8_t battery;
  const char *value;
  const char *second;
  bool batteryShown;
  COLORREF batteryColor;
};

class PanelTest : public MonitorWinTest, public ::testing::WithParamInterface<PanelCase> {};

TEST_P(PanelTest, DrawsValuesLegendsTimeAndBattery) {
  const PanelCase &c = GetParam();
  MonNet net;
  net.AddGroup("G1", 1, 2);
  const int room = net.AddUnit("826", "ROOM", 1);
  CurrentReading r = net.Reading(room, 1253, 1550, kJan15_0930, kDescTemp);
  r.format1.battery = c.battery;

  CMonInfoView view;
  view.resize(160, 144);
  view.SetUnit(QStringLiteral("ROOM"), QStringLiteral("826"), net.Shared());
  view.SetReading(QString::fromUtf8(c.value), QString::fromUtf8(c.second), r);
  QImage image(160, 144, QImage::Format_ARGB32_Premultiplied);
  QPainter p(&image);
  const auto drawn = view.DrawPanel(p);

  auto find = [&](const QString &text) {
    for (const auto &d : drawn)
      if (d.legend == 0 && d.text == text) return &d;
    return static_cast<const CMonInfoView::Drawn *>(nullptr);
  };
  ASSERT_NE(find(QStringLiteral("ROOM")), nullptr);
  const auto *value = find(QString::fromUtf8(c.value));
  ASSERT_NE(value, nullptr);
  const auto *time = find(QStringLiteral("(09:30:00)"));
  ASSERT_NE(time, nullptr) << "the time line is always drawn after a reading";
  EXPECT_GT(time->y, value->y);

  const CMonInfoView::Drawn *battery = nullptr;
  for (const auto &d : drawn)
    if (d.text.startsWith(QStringLiteral("(BAT:"))) battery = &d;
  EXPECT_EQ(battery != nullptr, c.batteryShown);
  if (battery) {
    EXPECT_EQ(battery->color, c.batteryColor);
    EXPECT_GT(battery->y, time->y);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PanelTest,
    ::testing::Values(PanelCase{"level4", 3, "25.3 ℃", "55 %RH", true, 0x202020},
                      PanelCase{"level2red", 7, "25.3 ℃", "55 %RH", true, 0x0000FF},
                      PanelCase{"unknown", 16, "25.3 ℃", "55 %RH", false, 0},
                      PanelCase{"commError", 3, "Communication Error", "", false, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(MonitorWinTest, Qz826PanelHasTwoValueLinesWithLegendsAndBatteryFour) {
  MonNet net;
  net.AddGroup("G1", 1, 2);
  const int room = net.AddUnit("826", "ROOM", 1);
  CurrentReading r = net.Reading(room, 1253, 1550, kJan15_0930, kDescTemp);
  r.format1.battery = 3;
  CMonInfoView view;
  view.resize(160, 144);
  view.SetUnit(QStringLiteral("ROOM"), QStringLiteral("826"), net.Shared());
  view.SetReading(QStringLiteral("25.3 ℃"), QStringLiteral("55 %RH"), r);
  QImage image(160, 144, QImage::Format_ARGB32_Premultiplied);
  QPainter p(&image);
  const auto d = view.DrawPanel(p);
  MonitorColors colors;
  ASSERT_EQ(d.size(), 7u);
  EXPECT_EQ(d[0].text, QStringLiteral("ROOM"));
  EXPECT_EQ(d[1].text, QStringLiteral("25.3 ℃"));
  EXPECT_EQ(d[2].legend, 1);
  EXPECT_EQ(d[2].color, colors.line1);
  EXPECT_EQ(d[2].y, d[1].y);
  EXPECT_EQ(d[3].text, QStringLiteral("55 %RH"));
  EXPECT_GT(d[3].y, d[1].y);
  EXPECT_EQ(d[4].legend, 2);
  EXPECT_EQ(d[4].color, colors.line2);
  EXPECT_EQ(d[4].y, d[3].y);
  EXPECT_EQ(d[5].text, QStringLiteral("(09:30:00)"));
  EXPECT_EQ(d[6].text, QStringLiteral("(BAT: 4)"));
  EXPECT_EQ(d[6].color, CMonInfoView::kTextColor);
}

TEST_F(MonitorWinTest, Qz852UvPanelShowsUvTextAndIntegratedUv) {
  MonNet net;
  net.AddGroup("G1", 1, 2);
  const int lux = net.AddUnit("852", "LUX", 1);
  CurrentReading r = net.Reading(lux, 0x100, 0x20, kJan15_0930, kDescLight, 1, 1);
  SetSubSeries(r, 1);
  r.format1.words[0] = 1200;
  r.format1.words[5] = 345;
  CMonInfoView view;
  view.resize(160, 144);
  view.SetUnit(QStringLiteral("LUX"), QStringLiteral("852"), net.Shared());
  view.SetReading(QStringLiteral("120 lx"), QStringLiteral("0.032 mW/cm2"), r);
  QImage image(160, 144, QImage::Format_ARGB32_Premultiplied);
  QPainter p(&image);
  const auto d = view.DrawPanel(p);
  ASSERT_GE(d.size(), 3u);
  EXPECT_EQ(d[1].text, QStringLiteral("0.032 mW/cm2"));
  EXPECT_TRUE(d[2].text.startsWith(QStringLiteral("["))) << d[2].text.toStdString();
  EXPECT_TRUE(d[2].text.endsWith(QStringLiteral("mW/cm2h]")) ||
              d[2].text.endsWith(QStringLiteral("W/cm2h]")))
      << d[2].text.toStdString();
  for (const auto &x : d) EXPECT_EQ(x.legend, 0) << "no legend lines on a UV row";
}

// A pulse row: the value line is the count of the interval, the bracket line the unit's counter
// that the record carries (the later counter, words 9 and 8).
TEST_F(MonitorWinTest, PulsePanelShowsTheCounterOfTheRecordInBrackets) {
  MonNet net;
  net.AddGroup("G1", 1, 2);
  RemoteUnitInfo pulseUnit;
  pulseUnit.kinds[0] = 77;
  const int meter = net.AddUnit("828", "METER", 7, pulseUnit);
  CurrentReading r = net.Reading(meter, 55, 0xEEEE, kJan15_0930, kDescPulse);
  r.pulseCount = 55;
  r.format1.words[6] = 1000;  // the counter before the interval
  r.format1.words[8] = 1055;  // the counter at the reading
  r.format1.battery = 3;
  CMonInfoView view;
  view.resize(160, 144);
  view.SetUnit(QStringLiteral("METER"), QStringLiteral("828"), net.Shared());
  view.SetReading(QStringLiteral("55 pulse"), QString(), r);
  QImage image(160, 144, QImage::Format_ARGB32_Premultiplied);
  QPainter p(&image);
  const auto d = view.DrawPanel(p);
  ASSERT_EQ(d.size(), 5u);
  EXPECT_EQ(d[0].text, QStringLiteral("METER"));
  EXPECT_EQ(d[1].text, QStringLiteral("55 pulse"));
  EXPECT_EQ(d[2].text, QStringLiteral("[1055 pulse]"));
  EXPECT_GT(d[2].y, d[1].y);
  EXPECT_EQ(d[3].text, QStringLiteral("(09:30:00)"));
  EXPECT_EQ(d[4].text, QStringLiteral("(BAT: 4)"));

  // A counter above 65535 is read whole.
  r.format1.words[8] = 0x0002;
  r.format1.words[9] = 0x0001;
  view.SetReading(QStringLiteral("55 pulse"), QString(), r);
  QImage second(160, 144, QImage::Format_ARGB32_Premultiplied);
  QPainter p2(&second);
  EXPECT_EQ(view.DrawPanel(p2)[2].text, QStringLiteral("[65538 pulse]"));
}

TEST_F(MonitorWinTest, EmptyPanelDrawsOnlyTheName) {
  MonNet net;
  CMonInfoView view;
  view.resize(160, 144);
  view.SetUnit(QStringLiteral("ROOM"), QStringLiteral("826"), net.Shared());
  QImage image(160, 144, QImage::Format_ARGB32_Premultiplied);
  QPainter p(&image);
  const auto d = view.DrawPanel(p);
  ASSERT_GE(d.size(), 1u);
  EXPECT_EQ(d[0].text, QStringLiteral("ROOM"));
  for (std::size_t i = 1; i < d.size(); ++i) {
    EXPECT_TRUE(d[i].text.isEmpty()) << d[i].text.toStdString();
    EXPECT_EQ(d[i].legend, 0);
  }
}

// ---- host -------------------------------------------------------------------------------------

TEST_F(MonitorWinTest, TwentySlotsMakeTwoPanesAndLineStepsStopAtTheEnd) {
  MonNet net;
  const int group = net.AddGroup("MANY", 1, 2);
  for (int i = 0; i < 20; ++i) net.AddUnit("821", "U" + std::to_string(i), i + 1);
  auto w = Window(net, group);
  w->show();
  Pump();
  CMonSplitGraphBase *host = w->Host();
  ASSERT_NE(host->Splitter(0), nullptr);
  ASSERT_NE(host->Splitter(1), nullptr);
  EXPECT_EQ(host->Splitter(0)->RowCount(), 16);
  EXPECT_EQ(host->Splitter(1)->RowCount(), 4);
  EXPECT_EQ(host->FirstTotal(), 16 * (144 + 7));
  EXPECT_EQ(host->Splitter(1)->y(), host->FirstTotal() + 4);
  EXPECT_EQ(host->ContentHeight(), host->FirstTotal() + 4 + host->SecondTotal());
  EXPECT_TRUE(host->HasVScrollBar());

  const int end = host->ContentHeight() - host->PageHeight();
  host->OnVScroll(CMonSplitGraphBase::kThumbTrack, end - 5);
  const int before = host->Splitter(0)->y();
  host->OnVScroll(CMonSplitGraphBase::kLineDown, 0);
  EXPECT_EQ(host->Position(), end);
  EXPECT_EQ(host->Splitter(0)->y(), before - 5);
  host->OnVScroll(CMonSplitGraphBase::kLineDown, 0);
  EXPECT_EQ(host->Position(), end) << "never past the end";
  host->OnVScroll(CMonSplitGraphBase::kLineUp, 0);
  EXPECT_EQ(host->Position(), end - 20);
}

TEST_F(MonitorWinTest, DraggingOneDividerGivesTheOtherPaneTheSameWidth) {
  MonNet net;
  const int group = net.AddGroup("MANY", 1, 2);
  for (int i = 0; i < 18; ++i) net.AddUnit("821", "U" + std::to_string(i), i + 1);
  auto w = Window(net, group);
  w->show();
  Pump();
  CMonSplitGraphBase *host = w->Host();
  host->Splitter(1)->SetFirstColumnWidth(210);
  Pump();
  EXPECT_EQ(host->Splitter(1)->FirstColumnWidth(), 210);
  EXPECT_EQ(host->Splitter(0)->FirstColumnWidth(), 210);
  EXPECT_EQ(w->Strip().x(), 210 + 13);
  host->Splitter(0)->SetFirstColumnWidth(150);
  Pump();
  EXPECT_EQ(host->Splitter(1)->FirstColumnWidth(), 150);
  EXPECT_EQ(w->Strip().x(), 150 + 13);
}

TEST_F(MonitorWinTest, WheelOverAPanelScrollsTheHost) {
  MonNet net;
  const int group = net.AddGroup("MANY", 1, 2);
  for (int i = 0; i < 8; ++i) net.AddUnit("821", "U" + std::to_string(i), i + 1);
  auto w = Window(net, group);
  w->show();
  Pump();
  ForwardWheelToHost(w->Host()->Info(0), -120);
  Pump();
  EXPECT_EQ(w->Host()->Position(), 20);
  ForwardWheelToHost(w->Host()->GraphView(1), 120);
  Pump();
  EXPECT_EQ(w->Host()->Position(), 0);
}

// ---- window -----------------------------------------------------------------------------------

TEST_F(MonitorWinTest, StripTimeRangeDrivesEveryRow) {
  MonNet net;
  const int group = net.AddGroup("G", 1, 2);
  for (int i = 0; i < 18; ++i) net.AddUnit("821", "U" + std::to_string(i), i + 1);
  auto w = Window(net, group);
  const double t0 = 1705000000.0;
  w->Strip().TimeAxis()->SetTotalRange(t0, t0 + 7200);
  w->Strip().TimeAxis()->SetVisibleRange(t0 + 600, t0 + 3600);
  for (int s = 0; s < 18; ++s) {
    const auto &axis = w->Host()->GraphView(s)->Graph().TimeAxis();
    EXPECT_EQ(axis->GetTotalMin(), t0) << s;
    EXPECT_EQ(axis->GetTotalMax(), t0 + 7200) << s;
    EXPECT_EQ(axis->GetVisibleMin(), t0 + 600) << s;
    EXPECT_EQ(axis->GetVisibleMax(), t0 + 3600) << s;
  }
}

// What a row graph draws: its first curve's points.
std::vector<std::pair<double, double>> Drawn(CMonitorWin &w, int slot) {
  std::vector<std::pair<double, double>> out;
  const GlyChVector &ch = *w.Host()->GraphView(slot)->Graph().Ch1();
  for (std::size_t i = 0; i < ch.PointCount(); ++i) out.push_back(ch.PointAt(i));
  return out;
}

// After the wall clock was set back by an hour (and the patrol told the window), the next pass
// is shown in the text panel with its time and drawn after every earlier point, which moved back
// with the clock; the time strip holds them all.
TEST_F(MonitorWinTest, WindowFollowsAClockSetBack) {
  MonNet net;
  const int group = net.AddGroup("G", 1, 2);
  const int room = net.AddUnit("826", "ROOM", 1);
  auto w = Window(net, group);
  const auto pass = [&](std::uint16_t raw) {
    w->SetCurrentRecords({net.Reading(room, raw, 1550, NowSeconds(), kDescTemp)});
    w->RefreshMonitor(NowSeconds() + 600, false);
  };
  for (int i = 0; i < 4; ++i) {
    Clock().Advance(600);
    pass(static_cast<std::uint16_t>(1200 + 10 * i));
  }
  Clock().StepSeconds(-3600);
  w->Model().FollowClockSetBack(-3600);
  // At once, before the next pass: the points drawn moved back, and the strip holds them.
  const auto moved = Drawn(*w, 0);
  ASSERT_EQ(moved.size(), 4u);
  EXPECT_EQ(moved.back().first, static_cast<double>(kJan15_0930 + 2400 - 3600));
  EXPECT_EQ(w->Strip().TimeAxis()->GetTotalMin(), moved.front().first);
  EXPECT_EQ(w->Strip().TimeAxis()->GetTotalMax(), static_cast<double>(NowSeconds()));
  Clock().Advance(600);
  pass(1300);
  w->show();
  Pump();

  EXPECT_EQ(w->Host()->Info(0)->ValueText(), QStringLiteral("30.0 ℃"));
  QImage image(160, 144, QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&image);
  bool timeShown = false;
  for (const auto &d : w->Host()->Info(0)->DrawPanel(painter))
    timeShown =
        timeShown || d.text == QStringLiteral("(09:20:00)");  // 10:10 less the hour, +10 min
  EXPECT_TRUE(timeShown);
  const auto drawn = Drawn(*w, 0);
  ASSERT_EQ(drawn.size(), 5u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(drawn[i].first, static_cast<double>(kJan15_0930 + 600 * (i + 1) - 3600));
    EXPECT_DOUBLE_EQ(drawn[i].second, 20.0 + static_cast<double>(i));
  }
  EXPECT_EQ(drawn[4], std::make_pair(static_cast<double>(NowSeconds()), 30.0));
  const GlyAxis &strip = *w->Strip().TimeAxis();
  EXPECT_LE(strip.GetTotalMin(), drawn.front().first);
  EXPECT_GE(strip.GetTotalMax(), drawn.back().first);
  EXPECT_EQ(w->Host()->GraphView(0)->Graph().TimeAxis()->GetTotalMax(), strip.GetTotalMax());
  SaveShot(*w, "MonitorWinAfterClockSetBack");
}

// The clock set back a day and put right again, then the computer asleep for eight hours: the
// points drawn before the clock went back are on the graph at their times, and the curve breaks
// over the night instead of drawing a line across it.
TEST_F(MonitorWinTest, AClockPutRightKeepsThePointsAndSleepBreaksTheCurve) {
  MonNet net;
  const int group = net.AddGroup("G", 1, 2);
  const int room = net.AddUnit("826", "ROOM", 1);
  auto w = Window(net, group);
  int passes = 0;
  const auto pass = [&] {
    Clock().Advance(600);
    const auto raw = static_cast<std::uint16_t>(1200 + 10 * (passes++ % 7));
    w->SetCurrentRecords({net.Reading(room, raw, 1550, NowSeconds(), kDescTemp)});
    w->RefreshMonitor(NowSeconds() + 600, false);
  };
  const auto step = [&](std::int64_t seconds) {
    Clock().StepSeconds(seconds);
    w->Model().FollowClockStep(seconds);
  };
  for (int i = 0; i < 6; ++i) pass();
  step(-86400);
  for (int i = 0; i < 2; ++i) pass();
  step(86400);
  for (int i = 0; i < 2; ++i) pass();
  step(8 * 3600);  // asleep: the wall clock goes on, the steady one does not
  for (int i = 0; i < 4; ++i) pass();
  w->show();
  Pump();

  const auto drawn = Drawn(*w, 0);
  ASSERT_EQ(drawn.size(), 15u);
  for (std::size_t i = 0; i < 10; ++i)
    EXPECT_EQ(drawn[i].first, static_cast<double>(kJan15_0930 + 600 * (i + 1))) << i;
  EXPECT_TRUE(std::isnan(drawn[10].second));
  const GlyAxis &strip = *w->Strip().TimeAxis();
  EXPECT_EQ(strip.GetTotalMin(), drawn.front().first);
  EXPECT_EQ(strip.GetTotalMax(), drawn.back().first);
  // Two lines: the ten readings before the night and the four after it.
  for (const auto &ch :
       {w->Host()->GraphView(0)->Graph().Ch1(), w->Host()->GraphView(0)->Graph().Ch2()}) {
    const std::vector<Polyline> &lines = ch->GetSegments();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), 10u);
    EXPECT_EQ(lines[1].size(), 4u);
    EXPECT_EQ(lines[0].back().dx, drawn[9].first);
    EXPECT_EQ(lines[1].front().dx, drawn[11].first);
  }
  SaveShot(*w, "MonitorWinClockPutRightThenAsleep");
}

// Readings every minute through the hour that Berlin's local time repeats when summer time ends
// draw the same curve in Berlin as in UTC; the strip labels the hour in local time.
TEST_F(MonitorWinTest, TheRepeatedHourOfAutumnDrawsTheSameCurveAsUtc) {
  const std::int64_t change = 1729990800;  // 2024-10-27 01:00 UTC: 03:00 CEST becomes 02:00 CET
  MonNet net;
  const int group = net.AddGroup("G", 1, 2);
  const int room = net.AddUnit("826", "ROOM", 1);
  std::vector<std::vector<std::pair<double, double>>> curves;
  for (const char *zone : {"UTC", "Europe/Berlin"}) {
    SCOPED_TRACE(zone);
    qz::testing::ScopedTimeZone scoped(zone);
    Clock().SetSeconds(change - 1200);
    auto w = Window(net, group);
    for (std::int64_t t = change - 1200; t <= change + 600; t += 60) {
      Clock().SetSeconds(t);
      const auto raw = static_cast<std::uint16_t>(1200 + 40 * std::sin((t - change) / 300.0));
      w->SetCurrentRecords({net.Reading(room, raw, 1550, t, kDescTemp)});
      w->RefreshMonitor(t + 60, false);
    }
    w->show();
    Pump();
    curves.push_back(Drawn(*w, 0));
    ASSERT_EQ(curves.back().size(), 31u);
    const GlyAxis &strip = *w->Strip().TimeAxis();
    EXPECT_EQ(strip.GetTotalMin(), curves.back().front().first);
    EXPECT_EQ(strip.GetTotalMax(), curves.back().back().first);
    QStringList labels;
    for (const auto &label : strip.GetLabels())
      labels << label->text.section(QLatin1Char('\n'), -1);
    if (std::string(zone) == "UTC") {
      EXPECT_TRUE(labels.contains(QStringLiteral("01:00:00"))) << labels.join(' ').toStdString();
    } else {
      // 02:40 and 02:50 summer time, then 02:00 and 02:10 winter time.
      EXPECT_TRUE(labels.contains(QStringLiteral("02:50:00"))) << labels.join(' ').toStdString();
      EXPECT_TRUE(labels.contains(QStringLiteral("02:00:00"))) << labels.join(' ').toStdString();
      EXPECT_FALSE(labels.contains(QStringLiteral("01:00:00"))) << labels.join(' ').toStdString();
      SaveShot(*w, "MonitorWinAutumnHour");
    }
  }
  EXPECT_EQ(curves[0], curves[1]);
}

// The strip's labels fall on whole hours of local time, also in a zone three quarters of an hour
// off UTC.
TEST_F(MonitorWinTest, StripLabelsFallOnWholeLocalHours) {
  qz::testing::ScopedTimeZone zone("Asia/Kathmandu");
  const std::int64_t start = 1717200000;  // 2024-06-01 05:45 in Kathmandu
  MonNet net;
  const int group = net.AddGroup("G", 1, 2);
  const int room = net.AddUnit("826", "ROOM", 1);
  Clock().SetSeconds(start);
  auto w = Window(net, group);
  for (std::int64_t t = start; t <= start + 3 * 3600; t += 600) {
    Clock().SetSeconds(t);
    w->SetCurrentRecords({net.Reading(room, 1250, 1550, t, kDescTemp)});
    w->RefreshMonitor(t + 600, false);
  }
  w->show();
  Pump();
  QStringList labels;
  for (const auto &label : w->Strip().TimeAxis()->GetLabels())
    labels << label->text.section(QLatin1Char('\n'), -1);
  EXPECT_EQ(labels, (QStringList{"06:00:00", "07:00:00", "08:00:00"}));
}

// A unit that never answered, beside an illuminance unit whose values reach millions: its row
// keeps the value scale it starts with (0 to 100), as its text panel says it has no reading.
TEST_F(MonitorWinTest, ARowOfAUnitThatNeverAnsweredKeepsItsScale) {
  MonNet net;
  const int group = net.AddGroup("G", 1, 2);
  const int silent = net.AddUnit("821", "SILENT", 1);
  const int lux = net.AddUnit("852", "LIGHT", 2);
  auto w = Window(net, group);
  for (int pass = 0; pass < 3; ++pass) {
    const std::int64_t t = kJan15_0930 + 600 * pass;
    Clock().SetSeconds(t);
    CurrentReading none = net.Reading(silent, 0xF000, 0xF000, t, kDescTemp);
    none.mode = 0;
    w->SetCurrentRecords({none,
                          net.Reading(lux, static_cast<std::uint16_t>(0x300 + 0x40 * pass), 0x40, t,
                                      kDescLight, 2, 1),
                          net.Reading(lux, 1250, 1500, t, kDescTempHum, 3, 2)});
    w->RefreshMonitor(t + 600, false);
  }
  w->show();
  Pump();
  const GlyAxis &axis = *w->Host()->GraphView(0)->Graph().ValueAxis();
  EXPECT_EQ(axis.GetVisibleMin(), 0.0);
  EXPECT_EQ(axis.GetVisibleMax(), 100.0);
  QStringList labels;
  for (const auto &label : axis.GetLabels()) labels << label->text;
  EXPECT_TRUE(labels.contains(QStringLiteral("100.0"))) << labels.join(' ').toStdString();
  SaveShot(*w, "MonitorWinUnitThatNeverAnswered");
}

// Counts the paints a widget receives.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
  int paints = 0;

 protected:
  bool eventFilter(QObject *, QEvent *event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// A pass draws again only the rows that show something new. Every row has a reading at every
// pass, but a unit that measures less often than the patrol asks reports the same measurement
// again: its row (text, curve, value axis and time axis unchanged) receives no paint and keeps
// its pixels, while the row with a new measurement is painted and its picture changes.
TEST_F(MonitorWinTest, APassDrawsAgainOnlyTheRowsWithSomethingNew) {
  MonNet net;
  const int group = net.AddGroup("G", 1, 2);
  const int a = net.AddUnit("821", "A", 1);
  const int b = net.AddUnit("821", "B", 2);
  const int c = net.AddUnit("821", "C", 3);
  auto w = Window(net, group);
  // The clock stands at t: the time axis (oldest point to now) stays as the first pass set it.
  const std::int64_t t = kJan15_0930 + 1800;
  Clock().SetSeconds(t);
  const CurrentReading firstA = net.Reading(a, 1253, 0, t - 1200, kDescTemp);
  const CurrentReading firstB = net.Reading(b, 1300, 0, t - 1200, kDescTemp);
  const CurrentReading firstC = net.Reading(c, 1350, 0, t - 1200, kDescTemp);
  w->SetCurrentRecords({firstA, firstB, firstC});
  w->RefreshMonitor(t + 600, false);
  w->show();
  Pump();
  const auto picture = [&w](int row) { return w->Host()->GraphView(row)->grab().toImage(); };
  const QImage beforeA = picture(0);
  const QImage beforeB = picture(1);
  std::vector<std::unique_ptr<PaintCounter>> counters;
  for (int row = 0; row < 3; ++row)
    counters.push_back(std::make_unique<PaintCounter>(&w->Host()->GraphView(row)->Graph()));
  Pump();
  for (auto &counter : counters) counter->paints = 0;  // whatever the grabs left

  // A has measured again, with a value within the range its axis shows; B and C report the
  // measurement of the pass before.
  const CurrentReading secondA = net.Reading(a, 1260, 0, t - 600, kDescTemp);
  w->SetCurrentRecords({secondA, firstB, firstC});
  w->RefreshMonitor(t + 600, false);
  Pump();
  EXPECT_GT(counters[0]->paints, 0);
  EXPECT_EQ(counters[1]->paints, 0);
  EXPECT_EQ(counters[2]->paints, 0);
  EXPECT_NE(picture(0), beforeA);
  EXPECT_EQ(picture(1), beforeB);
  EXPECT_EQ(w->Host()->GraphView(0)->Graph().Ch1()->PointCount(), 2u);

  // Then B alone has measured again: B alone is drawn again.
  const auto paintedRows = [&] {
    std::vector<int> rows;
    for (int row = 0; row < 3; ++row)
      if (counters[static_cast<std::size_t>(row)]->paints > 0) rows.push_back(row);
    for (auto &counter : counters) counter->paints = 0;
    return rows;
  };
  paintedRows();
  const CurrentReading secondB = net.Reading(b, 1310, 0, t, kDescTemp);
  w->SetCurrentRecords({secondA, secondB, firstC});
  w->RefreshMonitor(t + 600, false);
  Pump();
  EXPECT_EQ(paintedRows(), std::vector<int>{1});
  EXPECT_NE(picture(1), beforeB);

  // C's unit is not heard: its row says so (a new text). At the next pass it answers with a
  // measurement it took before that pass (its text stays, the newer one): its curve gets the
  // gap and the point, and the row is drawn again.
  CurrentReading silentC = net.Reading(c, 0xF000, 0xF000, t, kDescTemp);
  silentC.mode = 0;
  paintedRows();  // not the grab's paint
  w->SetCurrentRecords({secondA, secondB, silentC});
  w->RefreshMonitor(t + 600, false);
  Pump();
  EXPECT_EQ(paintedRows(), std::vector<int>{2});
  const QString silentText = w->Model().Row(2).valueText;
  CurrentReading lateC = net.Reading(c, 1350, 0, t, kDescTemp);  // within the axis
  lateC.format1.age = 300;
  w->SetCurrentRecords({secondA, secondB, lateC});
  w->RefreshMonitor(t + 600, false);
  Pump();
  EXPECT_EQ(w->Model().Row(2).valueText, silentText);
  EXPECT_EQ(w->Host()->GraphView(2)->Graph().Ch1()->PointCount(), 3u);
  EXPECT_EQ(paintedRows(), std::vector<int>{2});

  // A fixed value range set for the group: every row's value axis changes, and every row is drawn
  // again; the pass after that changes nothing.
  WriteMonitorRangeSetting(QStringLiteral("G"), {1, 0.0, 50.0});
  w->SetCurrentRecords({secondA, secondB, lateC});
  w->RefreshMonitor(t + 600, false);
  Pump();
  EXPECT_EQ(paintedRows(), (std::vector<int>{0, 1, 2}));
  w->SetCurrentRecords({secondA, secondB, lateC});
  w->RefreshMonitor(t + 600, false);
  Pump();
  EXPECT_EQ(paintedRows(), std::vector<int>{});
}

TEST_F(MonitorWinTest, CloseHidesAndLaterRefreshesStillWork) {
  MonNet net;
  const int group = net.AddGroup("G", 1, 2);
  const int room = net.AddUnit("826", "ROOM", 1);
  auto w = Window(net, group);
  w->show();
  Pump();
  EXPECT_FALSE(w->close()) << "the close request is refused";
  EXPECT_TRUE(w->isHidden());
  ASSERT_NE(w->Host(), nullptr);
  w->SetCurrentRecords({net.Reading(room, 1253, 1550, kJan15_0930, kDescTemp)});
  w->RefreshMonitor(kJan15_0930 + 600, false);
  EXPECT_FALSE(w->Host()->Info(0)->ValueText().isEmpty());
  EXPECT_EQ(w->Host()->GraphView(0)->Graph().Ch1()->PointCount(), 1u);
  w->show();
  Pump();
  EXPECT_TRUE(w->isVisible());
}

TEST_F(MonitorWinTest, EscapeIsSwallowed) {
  MonNet net;
  const int group = net.AddGroup("G", 1, 2);
  net.AddUnit("821", "A", 1);
  auto w = Window(net, group);
  w->show();
  Pump();
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(w.get(), &esc);
  EXPECT_TRUE(esc.isAccepted());
  EXPECT_TRUE(w->isVisible());
  int contextId = 0;
  w->onHelp = [&](int id) { contextId = id; };
  w->HelpButton()->click();
  EXPECT_EQ(contextId, 0x14780A);
  w->CloseButton()->click();
  EXPECT_TRUE(w->isHidden());
}

TEST_F(MonitorWinTest, NoUnitsMeansNoPanesAndRefreshesChangeNothing) {
  MonNet net;
  const int group = net.AddGroup("EMPTY", 1, 2);
  auto w = Window(net, group);
  EXPECT_EQ(w->Host()->Splitter(0), nullptr);
  const QString status = w->StatusLabel()->text();
  w->SetCurrentRecords({});
  w->RefreshMonitor(kJan15_0930 + 1200, true);
  EXPECT_EQ(w->StatusLabel()->text(), status);
  w->ApplyGraphColors();
  w->ApplyRowHeight();
  w->ApplyGraphTerm();
}

// A group whose units were all unticked: the window keeps its title band, its buttons and its
// status line uncovered, says that no unit is chosen, and closes.
TEST_F(MonitorWinTest, AGroupWithNoUnitChosenKeepsItsBandButtonsAndStatusAndCloses) {
  MonNet net;
  const int group = net.AddGroup("EMPTY", 1, 2);
  net.AddUnit("821", "UNTICKED", 1);
  ASSERT_TRUE(MonitorSelectionFile(MakeGroupId(1, 2)).Save({}));
  auto w = Window(net, group);
  ASSERT_EQ(w->Model().SlotCount(), 0);
  w->show();
  Pump();

  // What a press at each place reaches: the window itself on its title band, the controls
  // where they are; nothing lies over them.
  EXPECT_EQ(w->childAt(w->TitleRect().center()), nullptr);
  for (QWidget *control : std::initializer_list<QWidget *>{w->MinimizeButton(), w->CloseButton(),
                                                           w->HelpButton(), w->StatusLabel()}) {
    EXPECT_TRUE(control->isVisible());
    EXPECT_EQ(w->childAt(control->geometry().center()), control)
        << control->objectName().toStdString();
  }
  EXPECT_FALSE(w->StatusLabel()->text().isEmpty());
  EXPECT_FALSE(w->Strip().isVisible());
  ASSERT_NE(w->NoUnitsLabel(), nullptr);
  EXPECT_TRUE(w->NoUnitsLabel()->isVisible());
  EXPECT_EQ(w->NoUnitsLabel()->text(), LoadResString(StrId::kMonitorNoUnitChosen));
  EXPECT_EQ(w->childAt(w->NoUnitsLabel()->geometry().center()), w->NoUnitsLabel());
  SaveShot(*w, "MonitorWinNoUnitChosen");

  w->CloseButton()->click();
  EXPECT_TRUE(w->isHidden());
  // A window with rows says nothing of the kind.
  MonNet full;
  const int other = full.AddGroup("FULL", 3, 4);
  full.AddUnit("821", "A", 1);
  EXPECT_EQ(Window(full, other)->NoUnitsLabel(), nullptr);
}

TEST_F(MonitorWinTest, RowHeightSettingReachesEveryRow) {
  MonNet net;
  const int group = net.AddGroup("G", 1, 2);
  for (int i = 0; i < 17; ++i) net.AddUnit("821", "U" + std::to_string(i), i + 1);
  auto w = Window(net, group);
  ProfileWriteInt(QLatin1String(kProfileMonitoring), QStringLiteral("gview_height"), 60);
  ApplyGraphSettings({w.get()});
  EXPECT_EQ(w->Host()->Info(0)->height(), 60);
  EXPECT_EQ(w->Host()->Info(16)->height(), 60);
  EXPECT_EQ(w->Host()->FirstTotal(), 16 * 67);
  EXPECT_EQ(w->Host()->Splitter(1)->y(), 16 * 67 + 4);
}

// A damaged profile value is no row height: it counts as the default, so the offsets and pane
// totals reckoned from it stay small.
TEST_F(MonitorWinTest, RowHeightBeyondTheSettingsRangeCountsAsTheDefault) {
  MonNet net;
  const int group = net.AddGroup("G", 1, 2);
  for (int i = 0; i < 17; ++i) net.AddUnit("821", "U" + std::to_string(i), i + 1);
  for (const int stored : {501, 2147483647}) {
    SCOPED_TRACE(stored);
    ProfileWriteInt(QLatin1String(kProfileMonitoring), QStringLiteral("gview_height"), stored);
    EXPECT_EQ(ReadRowHeight(), 144);
    auto w = Window(net, group);
    ApplyGraphSettings({w.get()});
    EXPECT_EQ(w->Host()->Info(16)->height(), 144);
    EXPECT_EQ(w->Host()->FirstTotal(), 16 * 151);
    EXPECT_EQ(w->Host()->Splitter(1)->y(), 16 * 151 + 4);
  }
  ProfileWriteInt(QLatin1String(kProfileMonitoring), QStringLiteral("gview_height"), 500);
  EXPECT_EQ(ReadRowHeight(), 500);
}

// Two passes over every kind of unit; one window with more than 16 rows.
TEST_F(MonitorWinTest, Screenshots) {
  MonNet net;
  const int group = net.AddGroup("FACTORY", 1, 2);
  const int room = net.AddUnit("826", "ROOM", 1);
  const int store = net.AddUnit("821", "STORE", 2);
  const int lux = net.AddUnit("852", "LIGHT", 3);
  const int gas = net.AddUnit("857", "CO2", 5);
  RemoteUnitInfo pulseUnit;
  pulseUnit.kinds[0] = 77;
  const int pulse = net.AddUnit("828", "METER", 7, pulseUnit);
  const int lux2 = net.AddUnit("852", "WINDOW", 8);
  const int room2 = net.AddUnit("826", "OFFICE", 10);
  const int store2 = net.AddUnit("821", "FREEZER", 11);
  const int gas2 = net.AddUnit("857", "HALL", 12);
  const int lux3 = net.AddUnit("852", "ROOF", 14);

  auto w = Window(net, group);
  ASSERT_GT(w->Model().SlotCount(), 16);
  for (int pass = 0; pass < 2; ++pass) {
    const std::int64_t t = kJan15_0930 + pass * 600;
    Clock().SetSeconds(t + 5);
    auto rd = [&](int idx, std::uint16_t a, std::uint16_t b, std::uint8_t desc, int num = -1,
                  std::uint8_t p852 = 0, std::uint8_t p857 = 0) {
      CurrentReading r = net.Reading(idx, a, b, t, desc, num, p852, p857);
      r.format1.battery = static_cast<std::uint8_t>(pass == 0 ? 2 : 7);
      return r;
    };
    std::vector<CurrentReading> readings = {
        rd(room, 1253 + pass * 12, 1550 - pass * 40, kDescTemp),
        rd(store, 1040 - pass * 25, 0xEEEE, kDescTemp),
        rd(lux, 0x300 + pass * 0x80, 0x40 + pass * 0x10, kDescLight, 3, 1),
        rd(lux, 1270 + pass * 8, 1480, kDescTempHum, 4, 2),
        rd(gas, 820 + pass * 70, 0xEEEE, kDescCo2, 5, 0, 1),
        rd(gas, 1230 - pass * 6, 1500 + pass * 30, kDescTemp, 6, 0, 2),
        rd(pulse, 40 + pass * 15, 0xEEEE, kDescPulse),
        rd(lux2, 0x200 + pass * 0x40, 0x30, kDescLight, 8, 1),
        rd(lux2, 1250, 1500, kDescTempHum, 9, 2),
        rd(room2, 1220 + pass * 5, 1600, kDescTemp),
        rd(store2, 800 - pass * 10, 0xEEEE, kDescTemp),
        rd(gas2, 650 + pass * 40, 0xEEEE, kDescCo2, 12, 0, 1),
        rd(gas2, 1210, 1450, kDescTemp, 13, 0, 2),
        rd(lux3, 0x400, 0x50, kDescLight, 14, 1),
        rd(lux3, 1300, 1400 + pass * 50, kDescTempHum, 15, 2),
    };
    readings[6].pulseCount = 40 + pass * 15;
    readings[6].format1.words[8] = static_cast<std::uint16_t>(1200 + pass * 55);
    readings[3].format1.battery = 12;
    w->SetCurrentRecords(readings);
    w->RefreshMonitor(t + 600, false);
  }
  w->show();
  Pump();
  EXPECT_FALSE(w->StatusLabel()->text().isEmpty());
  EXPECT_EQ(w->Host()->GraphView(0)->Graph().Ch1()->PointCount(), 2u);
  SaveShot(*w, "MonitorWin");
  w->Host()->OnVScroll(CMonSplitGraphBase::kThumbTrack,
                       w->Host()->ContentHeight() - w->Host()->PageHeight());
  Pump();
  SaveShot(*w, "MonitorWinSecondPane");
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// A row curve and the engine's curve over the same points, drawn into equal pictures under the
// same clip.
struct CurvePair {
  std::shared_ptr<GlyAxis> x = std::make_shared<GlyAxis>(kSideBottom);
  std::shared_ptr<GlyAxis> y = std::make_shared<GlyAxis>(kSideLeft);
  std::shared_ptr<GlyChVector> engine = std::make_shared<GlyChVector>();
  std::shared_ptr<GlyChVector> mine = std::make_shared<MonitorCurve>();

  // The axes map the ranges onto lengths, the origin at (left, bottom) of the picture.
  CurvePair(int xLength, double xMax, int yLength, double yMin, double yMax, Point origin,
            const std::vector<DataPoint> &points) {
    x->SetLength(xLength);
    y->SetLength(yLength);
    x->SetTotalRange(0, xMax);
    y->SetTotalRange(yMin, yMax);
    for (const auto &ch : {engine, mine}) {
      ch->SetAxisX(x);
      ch->SetAxisY(y);
      ch->points = points;
      ch->GetDrawLineGraph()->SetColor(0x804000);
      ch->SetOrigin(origin.x, origin.y);
      ch->DoLayout(true);
    }
  }
  static QImage Render(GlyChVector &ch, QSize size, const QRect &clip,
                       const std::optional<Brush> &brush) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    Dc dc(&image);
    if (brush) dc.SelectBrush(*brush);
    dc.SelectClipRgn(QRegion(clip));
    ch.DrawAt(&dc);
    dc.SelectClipRgn(std::nullopt);
    return image;
  }
  // Where the two pictures differ first, or an empty text when they are the same. The
  // circles are filled with the context's brush, or with the one given.
  std::string Compare(QSize size, const QRect &clip,
                      const std::optional<Brush> &brush = std::nullopt) const {
    const QImage a = Render(*engine, size, clip, brush);
    const QImage b = Render(*mine, size, clip, brush);
    QImage blank(size, QImage::Format_ARGB32_Premultiplied);
    blank.fill(Qt::white);
    if (a == blank) return "the engine drew nothing";
    for (int py = 0; py < size.height(); ++py)
      for (int px = 0; px < size.width(); ++px)
        if (a.pixel(px, py) != b.pixel(px, py))
          return "first difference at (" + std::to_string(px) + ", " + std::to_string(py) + ")";
    return {};
  }
};

// The row curve stamps its point circles; the picture must be the engine's own, pixel for
// pixel, also where circles are cut by the plot's clip.
TEST(MonitorCurveTest, DrawsTheSamePixelsAsTheEngineCurve) {
  std::vector<DataPoint> points;
  for (int i = 0; i < 400; i += 3)
    points.push_back({double(i), i % 40 == 0 ? kGapY : 19.0 * std::sin(i * 0.05)});
  CurvePair pair(232, 400, 132, -20, 20, {10, 140}, points);
  ASSERT_FALSE(pair.engine->GetSegments().empty());
  EXPECT_EQ(pair.Compare({260, 160}, QRect(12, 12, 200, 120)), "");
  // Circles without a fill (their rows have gaps) and filled with a colour.
  EXPECT_EQ(pair.Compare({260, 160}, QRect(12, 12, 200, 120), NullBrush()), "");
  EXPECT_EQ(pair.Compare({260, 160}, QRect(12, 12, 200, 120), SolidBrush(0x20C040)), "");
}

// Every step a curve can take between pixel columns, flat to steep, up and down, including
// those whose rows fall halfway between two pixels; dense curves with several points per column;
// and curves that leave the clip or the picture, far above or below it.
TEST(MonitorCurveTest, StepsOfEverySlopeMatchTheEngine) {
  struct Case {
    const char *what;
    int columnStep;   // pixel columns between points (0: many points per column)
    double valueAmp;  // the values swing between -amp and amp
    QRect clip;
  };
  const Case cases[] = {
      {"one column apart", 1, 30, QRect(0, 0, 700, 130)},
      {"two columns apart", 2, 30, QRect(0, 0, 700, 130)},
      {"three columns apart", 3, 30, QRect(0, 0, 700, 130)},
      {"seven columns apart", 7, 30, QRect(0, 0, 700, 130)},
      {"twenty columns apart", 20, 40, QRect(0, 0, 700, 130)},
      {"dense", 0, 30, QRect(0, 0, 700, 130)},
      {"clipped by the plot", 2, 30, QRect(40, 40, 500, 40)},
      {"leaving the picture", 3, 400, QRect(0, 0, 700, 130)},
      {"far outside", 5, 100000, QRect(3, 3, 600, 120)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // One value to a pixel on both axes (16 pixels kept free at each end of an axis): a value
    // step of d moves d pixels.
    std::vector<DataPoint> points;
    const int count = c.columnStep == 0 ? 2400 : 600 / c.columnStep;
    for (int i = 0; i < count; ++i) {
      const double x = c.columnStep == 0 ? i / 4.0 : double(i * c.columnStep);
      // Steps of every size from 0 up to 2 amp, in both directions, in a repeating order.
      const double v = (i % 2 ? 1 : -1) * std::fmod(i * 7.0, c.valueAmp + 1) +
                       (c.valueAmp > 100 ? 0 : 0.5 * (i % 3));
      points.push_back({x, v});
    }
    CurvePair pair(632, 600, 112, -40, 40, {10, 112}, points);
    ASSERT_FALSE(pair.engine->GetSegments().empty());
    EXPECT_EQ(pair.Compare({700, 130}, c.clip), "");
  }
}

// Steps whose rows fall halfway between two pixels, where the context's rounding decides which
// one is drawn (a long way across as well as down).
TEST(MonitorCurveTest, HalfwayStepsMatchTheEngine) {
  const std::pair<int, int> steps[] = {{22, 13}, {28, 10}, {38, 29}, {42, 15}, {44, 13},
                                       {13, 22}, {10, 28}, {29, 38}, {15, 42}, {13, 44},
                                       {6, 3},   {3, 6},   {10, 5},  {5, 10},  {14, 7}};
  std::vector<DataPoint> points;
  double x = 0, v = -30;
  for (int round = 0; round < 3; ++round)
    for (const auto &[columns, rows] : steps) {
      points.push_back({x, v});
      x += columns;
      v += v > 0 ? -rows : rows;
    }
  CurvePair pair(632, 600, 112, -40, 40, {10, 112}, points);
  ASSERT_FALSE(pair.engine->GetSegments().empty());
  EXPECT_EQ(pair.Compare({700, 130}, QRect(0, 0, 700, 130)), "");
}

}  // namespace
}  // namespace qz
