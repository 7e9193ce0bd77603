// A monitor row graph drawn at device pixel ratios 1, 1.5 and 2: its curves stay on their axes
// at every ratio and its value labels are rendered at the ratio; a monitor window on a screen
// scaled to 200 % is saved under screenshots/.
#include "common/resstring.h"
#include "monitor/ui/monhost.h"
#include "monitor/ui/moninfoview.h"
#include "monitor/ui/monitorwin.h"
#include "monitor/ui/wndcurrentmonitor.h"
#include "tests/graph/ratio_check.h"
#include "tests/monitor/monfixture.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFontMetrics>
#include <QImage>
#include <QPixmap>

#include <cmath>
#include <memory>

#include <gtest/gtest.h>

namespace qz {
namespace {

constexpr double kT0 = 1705278600.0;
constexpr QRgb kWhite = 0xffffffffu;

// A row of 400 x 120 pixels in the default monitor colours, over two hours, with or without
// its two series (one reading a minute).
std::unique_ptr<WndCurrentMonitor> MakeRow(bool curves) {
  auto row = std::make_unique<WndCurrentMonitor>();
  row->resize(400, 120);
  row->Create(nullptr);
  row->ApplyColors(MonitorColors{});
  row->TimeAxis()->SetTotalRange(kT0, kT0 + 7200);
  row->ValueAxis()->SetTotalRange(0, 40);
  if (curves)
    for (int i = 0; i <= 120; ++i) {
      row->Ch1()->points.push_back({kT0 + i * 60.0, 20 + 15 * std::sin(i * 0.06)});
      row->Ch2()->points.push_back({kT0 + i * 60.0, 12 + 6 * std::cos(i * 0.09)});
    }
  row->Refresh();
  return row;
}

TEST(MonitorRowRatio, CurvesScaleWithTheRatioAndStayInThePlot) {
  auto with = MakeRow(true), without = MakeRow(false);
  const QRect plot = with->Graph().GetClipRegion().boundingRect();
  ASSERT_FALSE(plot.isEmpty());
  QRect box1;
  for (const qreal r : {1.0, 1.25, 1.5, 2.0}) {
    const QImage a = test::RenderAt(with->Graph(), r, kWhite);
    const QImage b = test::RenderAt(without->Graph(), r, kWhite);
    const QRect box = test::DiffBox(a, b);
    if (r == 1.0) box1 = box;
    EXPECT_TRUE(test::IsScaledBox(box1, box, r));
    EXPECT_TRUE(test::DeviceRect(plot, r).contains(box)) << "ratio " << r;
  }
}

TEST(MonitorRowRatio, ValueLabelsAreRenderedAtTheRatio) {
  auto row = MakeRow(false);
  GlyGraph &g = row->Graph();
  const QImage one = test::RenderAt(g, 1, kWhite), two = test::RenderAt(g, 2, kWhite);
  const QRect plot = g.GetClipRegion().boundingRect();
  const auto cmp =
      test::CompareWithDoubled(one, two, QRect(0, 0, plot.left(), g.GetHeight()), kWhite);
  EXPECT_GT(cmp.ink, 50) << cmp.differing;
  EXPECT_GT(cmp.differing, cmp.ink / 2);
}

// ---- a monitor window on a scaled screen ------------------------------------------------------

// Runs in a second run of this program on a screen scaled by the factor in QZ_RATIO_SCREEN.
class MonitorWindowRatioScreen : public test::MonTest {};

TEST_F(MonitorWindowRatioScreen, RowsDrawTheirCurvesOnTheirAxes) {
  if (!test::OnScaledScreen()) GTEST_SKIP() << "runs on a scaled screen only";
  const qreal r = test::ScreenRatio();
  test::MonNet net;
  const int group = net.AddGroup("FACTORY", 1, 2);
  const int room = net.AddUnit("826", "ROOM", 1);
  const int store = net.AddUnit("821", "STORE", 2);
  auto w =
      std::make_unique<CMonitorWin>(nullptr, net.Shared(), group, 600, test::kJan15_0930 + 600);
  w->resize(900, 600);
  for (int pass = 0; pass < 12; ++pass) {
    const std::int64_t t = test::kJan15_0930 + pass * 600;
    Clock().SetSeconds(t + 5);
    const auto wave = [pass](int base, int amp, double k) {
      return static_cast<std::uint16_t>(base + amp * std::sin(pass * k));
    };
    std::vector<CurrentReading> readings = {
        net.Reading(room, wave(1250, 60, 0.7), wave(1500, 150, 0.5), t, test::kDescTemp),
        net.Reading(store, wave(1040, 40, 0.9), 0xEEEE, t, test::kDescTemp),
    };
    w->SetCurrentRecords(readings);
    w->RefreshMonitor(t + 600, false);
  }
  w->show();
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  ASSERT_EQ(w->devicePixelRatioF(), r);
  const QImage shot = w->grab().toImage();
  QDir().mkpath(QStringLiteral(QZ_BINARY_DIR "/screenshots"));
  EXPECT_TRUE(shot.save(QStringLiteral(QZ_BINARY_DIR "/screenshots/MonitorWin@%1x.png").arg(r)));

  // Each row window paints at the screen's ratio, with its curves inside its plot.
  WndCurrentMonitor &row = w->Host()->GraphView(0)->Graph();
  ASSERT_GE(row.Ch1()->PointCount(), 12u);
  const QImage painted = row.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  ASSERT_EQ(painted.size(), QSize(qCeil(row.width() * r), qCeil(row.height() * r)));
  QImage drawn = test::RenderAt(row.Graph(), r);
  EXPECT_TRUE(painted.convertToFormat(QImage::Format_RGB32) ==
              drawn.convertToFormat(QImage::Format_RGB32));
  // The same row without its curves: they read the row's series, which they now leave.
  row.Ch1()->SetSource(nullptr);
  row.Ch2()->SetSource(nullptr);
  row.Refresh();
  const QImage bare = test::RenderAt(row.Graph(), r);
  const QRect ink = test::DiffBox(drawn, bare);
  ASSERT_FALSE(ink.isEmpty());
  const QRect plot = row.Graph().GetClipRegion().boundingRect();
  EXPECT_TRUE(test::DeviceRect(plot, r).contains(ink));
  // The curve spans most of the plot's width, not a part of it.
  EXPECT_GT(ink.width(), test::DeviceRect(plot, r).width() * 3 / 4);
}

// A silent unit's row ("Communication Error") beside one with readings: every text a panel
// draws ends inside the panel, at the screen's ratio (1 here, 2 in the scaled run).
class MonitorPanelTexts : public test::MonTest {
 protected:
  void CheckTextsFit() {
    test::MonNet net;
    const int group = net.AddGroup("FACTORY", 1, 2);
    const int room = net.AddUnit("826", "ROOM", 1);
    const int store = net.AddUnit("821", "STORE", 2);
    auto w =
        std::make_unique<CMonitorWin>(nullptr, net.Shared(), group, 600, test::kJan15_0930 + 600);
    w->resize(900, 420);
    const std::int64_t t = test::kJan15_0930;
    Clock().SetSeconds(t + 5);
    CurrentReading silent = net.Reading(store, 0xF000, 0xF000, t, test::kDescTemp);
    silent.mode = 0;
    w->SetCurrentRecords({net.Reading(room, 1253, 1550, t, test::kDescTemp), silent});
    w->RefreshMonitor(t + 600, false);
    w->show();
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    const QImage shot = w->grab().toImage();
    QDir().mkpath(QStringLiteral(QZ_BINARY_DIR "/screenshots"));
    EXPECT_TRUE(shot.save(QStringLiteral(QZ_BINARY_DIR "/screenshots/MonitorWinSilentUnit@%1x.png")
                              .arg(w->devicePixelRatioF())));
    int errors = 0;
    ASSERT_EQ(w->Host()->SlotCount(), 2);
    for (int slot = 0; slot < 2; ++slot) {
      CMonInfoView *info = w->Host()->Info(slot);
      const QFontMetrics metrics(InfoPanelFont(), info);
      ASSERT_FALSE(info->LastDrawn().empty());
      for (const CMonInfoView::Drawn &d : info->LastDrawn()) {
        if (d.legend != 0) continue;
        errors += d.text == LoadResString(StrId::kCommunicationError) ? 1 : 0;
        EXPECT_LE(d.x + metrics.horizontalAdvance(d.text), info->width())
            << d.text.toStdString() << " in a panel " << info->width() << " wide";
      }
    }
    EXPECT_EQ(errors, 1);
  }
};

class MonitorPanelTextsScaled : public MonitorPanelTexts {};

TEST_F(MonitorPanelTextsScaled, FitThePanel) {
  if (!test::OnScaledScreen()) GTEST_SKIP() << "runs on a scaled screen only";
  ASSERT_EQ(qApp->devicePixelRatio(), test::ScreenRatio());
  CheckTextsFit();
}

TEST_F(MonitorPanelTexts, FitThePanelAtRatios1And2) {
  if (test::OnScaledScreen())
    GTEST_SKIP() << "the first run's case, not run again in the second run";
  CheckTextsFit();
  test::RunOnScreenScaledTo200Percent(QStringLiteral("MonitorPanelTextsScaled.*"));
}

TEST(MonitorRowRatio, MonitorWindowOnAScreenScaledTo200Percent) {
  if (test::OnScaledScreen())
    GTEST_SKIP() << "the first run's case, not run again in the second run";
  test::RunOnScreenScaledTo200Percent(QStringLiteral("MonitorWindowRatioScreen.*"));
}

}  // namespace
}  // namespace qz
