// A graph drawn at device pixel ratios 1, 1.5 and 2: the curves keep their place and size
// relative to the axes, text is rendered at the picture's resolution, and a window on a screen
// scaled to 200 % paints exactly what the engine draws at ratio 2.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <cmath>
#include <memory>

#include "graph/decor.h"
#include "graph/graph.h"
#include "graph/wndgraph.h"
#include "tests/graph/ratio_check.h"
#include "tests/graph/sample_graph.h"

namespace qz {
namespace {

constexpr QRgb kFill = 0xff000000u;

// A background of one colour, so that only text, lines and curves vary with the ratio.
class PlainBack : public GlyGraphBack {
 public:
  void Draw(Dc *dc) override { dc->FillSolidRect(GetRect(), 0x000000); }
};

// A 450 x 200 graph with time and value axes and two channels over 12 hours, with or without
// the channels' points.
std::unique_ptr<WndGraph> MakeGraph(bool curves, bool plainBack = true) {
  return test::MakeSampleGraph(450, 200, curves,
                               plainBack ? std::make_shared<PlainBack>() : nullptr);
}

TEST(GraphRatio, CurvesScaleWithTheRatioAndStayInThePlot) {
  auto with = MakeGraph(true), without = MakeGraph(false);
  const QRect plot = with->Graph().GetClipRegion().boundingRect();
  ASSERT_FALSE(plot.isEmpty());
  QRect box1;
  for (const qreal r : {1.0, 1.25, 1.5, 2.0}) {
    const QRect box =
        test::DiffBox(test::RenderAt(with->Graph(), r), test::RenderAt(without->Graph(), r));
    if (r == 1.0) box1 = box;
    EXPECT_TRUE(test::IsScaledBox(box1, box, r));
    EXPECT_TRUE(test::DeviceRect(plot, r).contains(box)) << "ratio " << r;
  }
}

// Text at ratio 2 is rendered with twice the pixels, not the ratio-1 text enlarged.
TEST(GraphRatio, LabelsAreRenderedAtTheRatio) {
  auto wnd = MakeGraph(false);
  GlyGraph &g = wnd->Graph();
  const QImage one = test::RenderAt(g, 1), two = test::RenderAt(g, 2);
  const QRect plot = g.GetClipRegion().boundingRect();
  const QRect left(0, 0, plot.left(), g.GetHeight());
  const QRect bottom(0, plot.bottom() + 1, g.GetWidth(), g.GetHeight() - plot.bottom() - 1);
  for (const QRect &band : {left, bottom}) {
    const auto cmp = test::CompareWithDoubled(one, two, band, kFill);
    EXPECT_GT(cmp.ink, 100) << band.x() << "," << band.y();
    EXPECT_GT(cmp.differing, cmp.ink / 2) << band.x() << "," << band.y();
  }
}

// ---- a window on a scaled screen --------------------------------------------------------------

using test::OnScaledScreen;

TEST(GraphRatioScreen, WindowPaintsWhatTheEngineDrawsAtTheScreenRatio) {
  if (!OnScaledScreen()) GTEST_SKIP() << "runs on a scaled screen only";
  const qreal r = test::ScreenRatio();
  auto wnd = MakeGraph(true, false);
  wnd->show();
  ASSERT_EQ(wnd->devicePixelRatioF(), r);
  const QImage shot = wnd->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  ASSERT_EQ(shot.size(), QSize(qCeil(450 * r), qCeil(200 * r)));
  QDir().mkpath(QStringLiteral(QZ_BINARY_DIR "/screenshots"));
  EXPECT_TRUE(shot.save(QStringLiteral(QZ_BINARY_DIR "/screenshots/GraphWindow@%1x.png").arg(r)));
  QImage drawn = test::RenderAt(wnd->Graph(), r);
  drawn.setDevicePixelRatio(1);
  QImage got = shot;
  got.setDevicePixelRatio(1);
  EXPECT_TRUE(got == drawn);
}

TEST(GraphRatio, WindowOnAScreenScaledTo200Percent) {
  if (OnScaledScreen()) GTEST_SKIP() << "the first run's case, not run again in the second run";
  test::RunOnScreenScaledTo200Percent(QStringLiteral("GraphRatioScreen.*"));
}

// The second run fails when it passed no case: a filter that names none, or one that names only
// a case that skips on the scaled screen (the one above).
TEST(GraphRatio, TheScaledScreenRunFailsWhenItRanNoCase) {
  if (OnScaledScreen()) GTEST_SKIP() << "the first run's case, not run again in the second run";
  EXPECT_NONFATAL_FAILURE(test::RunOnScreenScaledTo200Percent(QStringLiteral("NoSuchSuite.*")),
                          "passed no case of NoSuchSuite.*");
  EXPECT_NONFATAL_FAILURE(test::RunOnScreenScaledTo200Percent(
                              QStringLiteral("GraphRatio.WindowOnAScreenScaledTo200Percent")),
                          "passed no case of GraphRatio.WindowOnAScreenScaledTo200Percent");
}

}  // namespace
}  // namespace qz
