#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QTest>
#include <QtMath>
#include <functional>
#include <memory>
#include <string>

#include "graph/graph.h"
#include "graph/wndgraph.h"

namespace qz {
namespace {

class CountingWnd : public WndGraph {
 public:
  void OnChRButtonUp(std::shared_ptr<GlyCh> ch) override {
    ++chHooks;
    lastCh = ch;
  }
  int chHooks = 0;
  std::shared_ptr<GlyCh> lastCh;
};

// A 400 x 300 graph with a time axis of one hour, a value axis 0..100 and one green channel
// that is flat at 37 with a data point every 5 minutes.
struct Scene {
  Scene() {
    wnd.resize(400, 300);
    wnd.Create(nullptr);
    GlyGraph &g = wnd.Graph();
    x = g.GetFirstAxis(kSideBottom);
    y = g.GetFirstAxis(kSideLeft);
    x->SetTotalRange(t0, t0 + 3600);
    y->SetTotalRange(0, 100);
    ch->GetDrawLineGraph()->SetColor(0x00FF00);
    for (int i = 0; i <= 12; ++i) ch->points.push_back({t0 + i * 300.0, 37});
    g.SetMargins(10, 20);
    g.AddCh(ch);
    g.GetScaleLine()->SetAxis(x);
    g.GetScaleLine()->SetAxis(y);
    wnd.Refresh();
  }
  QImage Paint() {
    QImage img(400, 300, QImage::Format_ARGB32_Premultiplied);
    img.fill(0);
    Dc dc(&img);
    wnd.Graph().DrawAt(&dc);
    return img;
  }
  // Graph coordinates of the channel's i-th stored pixel point.
  QPoint PointAt(size_t i) const {
    const PlotPoint &p = ch->GetSegments().at(0).at(i);
    return QPoint(p.x + ch->GetX(), p.y + ch->GetY());
  }
  static constexpr double t0 = 1800000000.0;
  CountingWnd wnd;
  std::shared_ptr<GlyAxis> x, y;
  std::shared_ptr<GlyChVector> ch = std::make_shared<GlyChVector>();
};

TEST(GraphRender, BackgroundFrameScaleLinesAndCurve) {
  Scene s;
  const QImage img = s.Paint();
  // Background gradient from 0x000064 at the left to 0x0000FF at the right (top rows are
  // outside the shadow band).
  EXPECT_EQ(img.pixel(0, 1), qRgb(0x64, 0, 0));
  EXPECT_EQ(img.pixel(399, 1), qRgb(0xFF, 0, 0));
  // The frame: a thin line on the plot's left border inside a 3-pixel white band.
  const Rect plot = s.wnd.Graph().PlotRect();
  const int midY = (plot.top + plot.bottom) / 2 + 7;
  const QRgb thin = qRgb(0xB4, 0x9E, 0x53), white = qRgb(255, 255, 255);
  EXPECT_EQ(img.pixel(plot.left + 1, midY), thin);
  EXPECT_EQ(img.pixel(plot.left, midY), white);
  EXPECT_EQ(img.pixel(plot.left + 2, midY), white);
  EXPECT_EQ(img.pixel(plot.right - 2, midY), thin);
  // Scale lines at the label positions of both axes.
  const QRgb grey = qRgb(0xC0, 0xC0, 0xC0);
  const Point P = s.wnd.Graph().GetFrame()->GetOrigin();
  ASSERT_FALSE(s.x->GetLabels().empty());
  for (const auto &l : s.x->GetLabels()) {
    const int gx = P.x + l->GetX();
    if (gx <= plot.left + 3 || gx >= plot.right - 3) continue;
    EXPECT_EQ(img.pixel(gx, P.y - 100), grey) << gx;
    EXPECT_NE(img.pixel(gx + 1, P.y - 100), grey) << gx;
  }
  for (const auto &l : s.y->GetLabels()) {
    const int gy = P.y + l->GetY();
    if (gy <= plot.top + 3 || gy >= plot.bottom - 3) continue;
    EXPECT_EQ(img.pixel(P.x + 150, gy), grey) << gy;
  }
  // The curve at value 37, across the plot.
  const int cy = s.PointAt(0).y();
  EXPECT_EQ(cy, P.y - (16 + s.y->ValueOffset(37)));
  for (size_t i = 0; i + 1 < 12; ++i) {
    const int mid = (s.PointAt(i).x() + s.PointAt(i + 1).x()) / 2;
    EXPECT_EQ(img.pixel(mid, cy), qRgb(0, 255, 0)) << mid;
    EXPECT_NE(img.pixel(mid, cy - 3), qRgb(0, 255, 0)) << mid;
  }
}

TEST(GraphRender, OverlayMovesDoNotRedrawStaticPicture) {
  Scene s;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&s.wnd));
  s.Paint();
  GlyGraph &g = s.wnd.Graph();
  const long long base = g.StaticDrawCount();
  EXPECT_GE(base, 1);
  s.Paint();
  EXPECT_EQ(g.StaticDrawCount(), base);
  // Walk the pop-up along the data points.
  for (size_t i = 1; i < 4; ++i) {
    QTest::mouseMove(&s.wnd, s.PointAt(i));
    ASSERT_EQ(g.GetState(), &g.States().ch);
    ASSERT_EQ(g.GetEffect(), g.States().ch.GetPopupValue());
    s.Paint();
    EXPECT_EQ(g.StaticDrawCount(), base);
  }
  // A rubber band written straight into an effect is an overlay too.
  auto band = std::make_shared<EffZoom>();
  g.SetEffect(band);
  band->x1 = 50;
  band->x2 = 150;
  s.Paint();
  EXPECT_EQ(g.StaticDrawCount(), base);
  // A range change redraws the static picture once.
  s.x->SetVisibleRange(Scene::t0 + 60, Scene::t0 + 1800);
  s.Paint();
  EXPECT_EQ(g.StaticDrawCount(), base + 1);
  s.Paint();
  EXPECT_EQ(g.StaticDrawCount(), base + 1);
}

// What the window shows of an overlay (the value pop-up, composed off the window only where it
// lies, or a rubber band) is the picture composed into an image.
TEST(GraphRender, OverlayOnTheWindowIsThePictureComposedOffIt) {
  Scene s;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&s.wnd));
  GlyGraph &g = s.wnd.Graph();
  const auto same = [&](const char *what) {
    const QImage shown =
        s.wnd.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage composed = s.Paint();
    ASSERT_EQ(shown.size(), composed.size()) << what;
    EXPECT_EQ(shown, composed) << what;
  };
  same("no overlay");
  QTest::mouseMove(&s.wnd, s.PointAt(2));
  ASSERT_EQ(g.GetEffect(), g.States().ch.GetPopupValue());
  same("pop-up");
  QTest::mouseMove(&s.wnd, s.PointAt(11));  // near the right edge: the box turns left
  same("pop-up at the right");
  auto band = std::make_shared<EffZoom>();
  g.SetEffect(band);
  band->x1 = 50;
  band->x2 = 150;
  same("rubber band");
}

// The window keeps the pop-up composed over its picture between paints: whatever changes (the
// value, the place, the box's size, colours or font, the curves under it, the resolution),
// the next paint shows exactly what composing the pop-up into an image gives, and a paint
// with nothing changed composes nothing again.
TEST(GraphRender, KeptPopupFollowsEveryChange) {
  Scene s;
  GlyGraph &g = s.wnd.Graph();
  auto popup = g.States().ch.GetPopupValue();
  const auto show = [&](size_t i) {
    const PlotPoint &p = s.ch->GetSegments().at(0).at(i);
    popup->SetOrigin(p.x + s.ch->GetX(), p.y + s.ch->GetY());
    popup->SetData(*s.ch, p);
  };
  show(2);
  g.SetEffect(popup);
  for (const qreal dpr : {1.0, 2.0, 1.5}) {
    g.SetDevicePixelRatio(dpr);
    const QSize size(qCeil(400 * dpr), qCeil(300 * dpr));
    const auto onWindow = [&] {
      // Not an image: the graph paints it as it paints a window.
      QPixmap pixmap(size);
      pixmap.setDevicePixelRatio(dpr);
      pixmap.fill(Qt::black);
      {
        Dc dc(static_cast<QPaintDevice *>(&pixmap));
        g.DrawAt(&dc);
      }
      return pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    };
    const auto composed = [&] {
      QImage img(size, QImage::Format_ARGB32_Premultiplied);
      img.setDevicePixelRatio(dpr);
      img.fill(0);
      Dc dc(&img);
      g.DrawAt(&dc);
      return img;
    };
    // composes: the pop-up is drawn again; whole: the whole picture is copied first (else
    // only the pop-up's old part is put back).
    const struct {
      const char *what;
      std::function<void()> change;
      bool composes;
      bool whole = false;
    } steps[] = {
        {"first paint at this resolution", [] {}, true, true},
        {"nothing changed", [] {}, false},
        {"another point's texts at the same place",
         [&] {
           const Point at = popup->GetOrigin();
           popup->SetData(*s.ch, s.ch->GetSegments().at(0).at(7));
           popup->SetOrigin(at);
         },
         true},
        {"moved to another point", [&] { show(5); }, true},
        {"exposed again", [] {}, false},
        {"a smaller box", [&] { popup->SetLineMode(2); }, true},
        {"box colours", [&] { popup->TextBox().GetDrawRect()->SetGradient(0x400000, 0xFF0000); },
         true},
        {"text colour", [&] { popup->TextBox().GetDrawStr()->SetColor(0x00FFFF); }, true},
        {"font",
         [&] {
           LogFont lf;
           lf.height = -20;
           popup->TextBox().GetDrawStr()->SetFont(lf);
         },
         true},
        {"the curves under it",
         [&] {
           s.ch->points[6].y = 70;
           s.ch->Update(s.ch.get(), GlyGlyph::NeedsLayout);
         },
         true, true},
        {"hidden", [&] { popup->SetFlag(GlyGlyph::Visible, false); }, true},
        {"shown again at the right edge",
         [&] {
           popup->SetFlag(GlyGlyph::Visible, true);
           show(11);
         },
         true},
        {"curve colour, for the ring and the box's edge",
         [&] {
           s.ch->GetDrawLineGraph()->SetColor(0xFF00FF);
           show(11);
         },
         true, true},
        // What the box draws outside itself is put back with it, however far it reaches.
        {"a deeper shadow", [&] { popup->TextBox().GetDrawRect()->SetShadow(12); }, true},
        {"a wider frame", [&] { popup->TextBox().GetDrawRect()->SetPenWidth(3); }, true},
        {"moved with both", [&] { show(8); }, true},
    };
    for (const auto &step : steps) {
      step.change();
      const long long before = g.GetPopupOverlay().Composed();
      const long long copiesBefore = g.GetPopupOverlay().FullCopies();
      const QImage shown = onWindow();
      EXPECT_EQ(g.GetPopupOverlay().Composed() - before, step.composes ? 1 : 0)
          << step.what << " at " << dpr;
      EXPECT_EQ(g.GetPopupOverlay().FullCopies() - copiesBefore, step.whole ? 1 : 0)
          << step.what << " at " << dpr;
      EXPECT_EQ(shown, composed()) << step.what << " at " << dpr;
      if (std::string(step.what) == "font") {
        QDir().mkpath(QZ_BINARY_DIR "/screenshots");
        shown.save(
            QStringLiteral(QZ_BINARY_DIR "/screenshots/graph_popup_window@%1x.png").arg(dpr));
      }
    }
    // Back to the first look for the next resolution.
    popup->SetLineMode(0);
    popup->TextBox().GetDrawRect()->SetGradient(0x808080, 0x000000);
    popup->TextBox().GetDrawRect()->SetShadow(3);
    popup->TextBox().GetDrawRect()->SetPenWidth(1);
    popup->TextBox().GetDrawStr()->SetColor(0xFFFFFF);
    popup->TextBox().GetDrawStr()->SetFont(LogFont{});
    s.ch->GetDrawLineGraph()->SetColor(0x00FF00);
    s.ch->points[6].y = 37;
    s.ch->Update(s.ch.get(), GlyGlyph::NeedsLayout);
    show(2);
  }
  // Another overlay drawn in between leaves nothing of the pop-up behind.
  g.SetDevicePixelRatio(1.0);
  QPixmap pixmap(400, 300);
  {
    Dc dc(static_cast<QPaintDevice *>(&pixmap));
    g.DrawAt(&dc);
  }
  auto band = std::make_shared<EffZoom>();
  band->x1 = 50;
  band->x2 = 150;
  g.SetEffect(band);
  {
    Dc dc(static_cast<QPaintDevice *>(&pixmap));
    g.DrawAt(&dc);
  }
  g.SetEffect(popup);
  {
    Dc dc(static_cast<QPaintDevice *>(&pixmap));
    g.DrawAt(&dc);
  }
  QImage img(400, 300, QImage::Format_ARGB32_Premultiplied);
  img.fill(0);
  {
    Dc dc(&img);
    g.DrawAt(&dc);
  }
  EXPECT_EQ(pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied), img);
}

// A change of the curves alone redraws them over the kept background and axes; the picture is
// the one a redraw of everything gives. Axis and grid-line changes still redraw everything.
TEST(GraphRender, CurveChangeKeepsAxesAndGivesTheFullPicture) {
  Scene s;
  GlyGraph &g = s.wnd.Graph();
  const QImage before = s.Paint();
  const long long base = g.BaseDrawCount();
  const long long stat = g.StaticDrawCount();
  auto fullRedraw = [&] {
    g.Update(&g, GlyGlyph::NeedsRedraw);
    return s.Paint();
  };

  s.ch->points[6].y = 80;
  s.ch->Update(s.ch.get(), GlyGlyph::NeedsLayout);
  const QImage curves = s.Paint();
  EXPECT_EQ(g.BaseDrawCount(), base);
  EXPECT_EQ(g.StaticDrawCount(), stat + 1);
  EXPECT_NE(curves, before);
  EXPECT_EQ(curves, fullRedraw());
  EXPECT_EQ(g.BaseDrawCount(), base + 1);

  s.ch->GetDrawLineGraph()->SetColor(0x0000FF);
  const QImage recoloured = s.Paint();
  EXPECT_EQ(g.BaseDrawCount(), base + 1);
  EXPECT_EQ(recoloured, fullRedraw());

  // The value axis moves its labels and the grid lines: everything is drawn again.
  s.y->SetVisibleRange(0, 50);
  const QImage zoomed = s.Paint();
  EXPECT_EQ(g.BaseDrawCount(), base + 3);
  EXPECT_EQ(zoomed, fullRedraw());

  // Grid-line colour.
  g.GetScaleLine()->GetDrawLine()->SetColor(0xFF0000);
  const QImage grid = s.Paint();
  EXPECT_EQ(g.BaseDrawCount(), base + 5);
  EXPECT_NE(grid, zoomed);
  EXPECT_EQ(grid, fullRedraw());

  // A hidden time axis draws nothing itself, but its grid lines move with its range.
  s.x->SetFlag(GlyGlyph::Visible, false);
  g.Update(&g, GlyGlyph::NeedsLayout);
  const QImage hidden = s.Paint();
  const long long hiddenBase = g.BaseDrawCount();
  s.x->SetVisibleRange(Scene::t0 + 600, Scene::t0 + 3600);
  const QImage scrolled = s.Paint();
  EXPECT_EQ(g.BaseDrawCount(), hiddenBase + 1);
  EXPECT_NE(scrolled, hidden);
  EXPECT_EQ(scrolled, fullRedraw());
}

TEST(GraphInteraction, HoverShowsPopupAndLeavingReturnsToIdle) {
  Scene s;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&s.wnd));
  GlyGraph &g = s.wnd.Graph();
  const QPoint onPoint = s.PointAt(2) + QPoint(1, -2);
  QTest::mouseMove(&s.wnd, onPoint);
  ASSERT_EQ(g.GetState(), &g.States().ch);
  auto popup = g.States().ch.GetPopupValue();
  EXPECT_EQ(g.GetEffect(), popup);
  EXPECT_EQ(popup->GetOrigin(), (Point{s.PointAt(2).x(), s.PointAt(2).y()}));
  EXPECT_EQ(popup->ValueText(), QString("37.0"));
  EXPECT_EQ(popup->GetColor(), 0x00FF00u);

  // Between two points on the line: the state stays, the pop-up goes.
  const QPoint between = (s.PointAt(2) + s.PointAt(3)) / 2;
  QTest::mouseMove(&s.wnd, between);
  EXPECT_EQ(g.GetState(), &g.States().ch);
  EXPECT_EQ(typeid(*g.GetEffect()), typeid(EffEffect));

  QTest::mouseMove(&s.wnd, onPoint);
  EXPECT_EQ(g.GetEffect(), popup);
  // Off the curve: idle again and no overlay, in the same move.
  QTest::mouseMove(&s.wnd, between + QPoint(0, -40));
  EXPECT_EQ(g.GetState(), &g.States().idle);
  EXPECT_EQ(typeid(*g.GetEffect()), typeid(EffEffect));
  EXPECT_EQ(s.wnd.CursorKind(), 1);
}

TEST(GraphInteraction, RightClickOnCurveCallsHookOnce) {
  Scene s;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&s.wnd));
  GlyGraph &g = s.wnd.Graph();
  const QPoint onPoint = s.PointAt(4);
  QTest::mouseMove(&s.wnd, onPoint);
  ASSERT_EQ(g.GetState(), &g.States().ch);
  QTest::mouseClick(&s.wnd, Qt::RightButton, Qt::NoModifier, onPoint);
  EXPECT_EQ(s.wnd.chHooks, 1);
  EXPECT_EQ(s.wnd.lastCh, s.ch);
  EXPECT_EQ(g.GetState(), &g.States().idle);
}

TEST(GraphInteraction, AxisWinsOverCurveAndLeavingAxisReturnsToIdle) {
  Scene s;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&s.wnd));
  GlyGraph &g = s.wnd.Graph();
  const Point yo = s.y->GetOrigin();
  QTest::mouseMove(&s.wnd, QPoint(yo.x - 2, yo.y - 50));
  ASSERT_EQ(g.GetState(), &g.States().axis);
  EXPECT_EQ(g.States().axis.GetAxis(), s.y);
  QTest::mouseMove(&s.wnd, QPoint(200, 20));
  EXPECT_EQ(g.GetState(), &g.States().idle);
}

TEST(GraphInteraction, ResizeLaysOutOnNextPaint) {
  Scene s;
  s.Paint();
  const int before = s.x->GetLength();
  s.wnd.resize(300, 300);
  EXPECT_TRUE(s.wnd.Graph().HasFlag(GlyGlyph::NeedsLayout));
  s.Paint();
  EXPECT_EQ(s.x->GetLength(), before - 100);
}

}  // namespace
}  // namespace qz
