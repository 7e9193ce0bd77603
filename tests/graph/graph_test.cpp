/*
 * Exercises the graph widget through its public calls: axis and channel lists with their
 * notifications, the layout arithmetic that places axes, frame and clip region inside the margins,
 * painting into images at device pixel ratios 1 and 2, and the pop-up, zoom-band and range-box
 * effects. Most painting tests build a Plot, paint it, and compare it pixel for pixel with a
 * freshly built Plot given the same range and level. Any state left over from earlier paints
 * therefore shows up as a difference. Axis geometry is read back after Layout, so each layout test
 * sets the rectangle, margins and axes first.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>
#include <memory>

#include "graph/graph.h"
#include "graph/labels.h"
#include "graph/wndgraph.h"

namespace qz {
namespace {

// Records every notification flag a subject sends, in order. Tests can then check both that a
// change was reported and that a no-op was not.
struct RootRec : Observer {
  std::vector<int> flags;
  void Update(Subject *, int f) override { flags.push_back(f); }
};

// The first add of an axis returns 0 and makes the graph its parent. Adding the same axis again
// returns the number of its side's list, 1 to 5 in the order of the cases. A side outside those
// five returns 10 and has no list.
TEST(GlyGraph, AddAxisReportsItsList) {
  GlyGraph g;
  const std::pair<AxisSide, int> cases[] = {
      {kSideLeft, 1}, {kSideBottom, 2}, {kSideRight, 3}, {kSideTop, 4}, {kSideExtra, 5}};
  for (auto [side, list] : cases) {
    auto a = std::make_shared<GlyAxis>(side);
    EXPECT_EQ(g.AddAxis(a), 0);
    EXPECT_EQ(a->GetParent(), &g);
    EXPECT_EQ(g.AddAxis(a), list) << int(side);
    EXPECT_EQ(g.GetAxisList(side)->size(), 1u);
  }
  EXPECT_EQ(g.AddAxis(std::make_shared<GlyAxis>(AxisSide(16))), 10);
  EXPECT_EQ(g.GetAxisList(AxisSide(16)), nullptr);
}

// Calls that change nothing send no notification: removing an axis never added, moving the first
// axis forward, and moving the last one backward. Only the real move of b to the front sends a
// flag, a single 4.
TEST(GlyGraph, AxisListOperations) {
  GlyGraph g;
  auto a = std::make_shared<GlyAxis>(kSideLeft), b = std::make_shared<GlyAxis>(kSideLeft);
  g.AddAxis(a);
  g.AddAxis(b);
  RootRec rec;
  g.Attach(&rec);
  g.RemoveAxis(std::make_shared<GlyAxis>(kSideLeft));
  g.MoveAxisForward(a);
  g.MoveAxisBackward(b);
  EXPECT_TRUE(rec.flags.empty());
  g.MoveAxisForward(b);
  EXPECT_EQ(g.GetFirstAxis(kSideLeft), b);
  EXPECT_EQ(rec.flags, (std::vector<int>{4}));
  // Moving a to an unknown side takes it out of the left list. Re-adding it then returns 10, the
  // code seen for side 16 in the previous test.
  g.MoveAxisToSide(a, AxisSide(64));
  EXPECT_EQ(g.GetAxisList(kSideLeft)->size(), 1u);
  EXPECT_EQ(g.AddAxis(a), 10);
  g.MoveAxisToSide(b, kSideRight);
  EXPECT_TRUE(g.GetAxisList(kSideLeft)->empty());
  EXPECT_EQ(g.GetFirstAxis(kSideRight), b);
  // kSideRight reads back from the axis as side 2.
  EXPECT_EQ(b->GetSide(), 2);
  g.RemoveAxis(b);
  EXPECT_TRUE(g.GetAxisList(kSideRight)->empty());
  // Removal also detaches the axis, so it no longer reports the graph as attached.
  EXPECT_FALSE(b->IsAttached(&g));
}

// A channel takes the first bottom and first left axes present when it is added; added with none,
// both stay null. Re-adding the same channel returns 3.
TEST(GlyGraph, ChannelsAndShapes) {
  GlyGraph g;
  auto ch = std::make_shared<GlyChVector>();
  EXPECT_EQ(g.AddCh(ch), 0);
  EXPECT_EQ(ch->GetAxisX(), nullptr);
  EXPECT_EQ(ch->GetAxisY(), nullptr);
  EXPECT_EQ(g.AddCh(ch), 3);
  auto x = std::make_shared<GlyAxis>(kSideBottom), y = std::make_shared<GlyAxis>(kSideLeft);
  g.AddAxis(x);
  g.AddAxis(y);
  auto ch2 = std::make_shared<GlyChVector>();
  g.AddCh(ch2);
  EXPECT_EQ(ch2->GetAxisX(), x);
  EXPECT_EQ(ch2->GetAxisY(), y);

  auto s = std::make_shared<ShpRect>();
  g.AddShape(s);
  // The same shape added twice is listed twice and null is ignored. Removal therefore takes one
  // entry at a time, and the shape stays attached until its last entry goes.
  g.AddShape(s);
  g.AddShape(nullptr);
  EXPECT_EQ(g.GetShapeList().size(), 2u);
  g.RemoveShape(s);
  EXPECT_EQ(g.GetShapeList().size(), 1u);
  EXPECT_TRUE(s->IsAttached(&g));
  g.RemoveShape(s);
  EXPECT_FALSE(s->IsAttached(&g));
}

// first covers 0..50, and second, moved to origin (10, 10), covers 10..60. (20, 20) lies in both
// and the earlier-added one wins; (55, 55) lies only in second; (70, 70) lies in neither.
TEST(GlyGraph, FindShapeReturnsTheEarlierOfOverlappingShapes) {
  GlyGraph g;
  auto first = std::make_shared<ShpRect>(), second = std::make_shared<ShpRect>();
  first->SetRect(0, 0, 50, 50);
  second->SetOrigin(10, 10);
  second->SetRect(0, 0, 50, 50);
  g.AddShape(first);
  g.AddShape(second);
  EXPECT_EQ(FindShapeAt(&g, {20, 20}), first);
  EXPECT_EQ(FindShapeAt(&g, {55, 55}), second);
  EXPECT_EQ(FindShapeAt(&g, {70, 70}), nullptr);
}

// An axis that takes no room for labels: its rectangle is (-5, -L, 17, 0) on the left and
// (0, -17, L, 5) at the bottom.
std::shared_ptr<GlyAxis> BareAxis(AxisSide side) {
  // With neither generator nor formatter the axis has no labels, which gives the fixed width of 17
  // - (-5) = 22 pixels that the layout tests rely on.
  auto a = std::make_shared<GlyAxis>(side);
  a->SetLabelGenerate(nullptr);
  a->SetLabelFormat(nullptr);
  return a;
}

TEST(GlyGraph, LayoutGeometry400x300) {
  GlyGraph g;
  g.SetRect(0, 0, 400, 300);
  g.SetMargins(10, 20);
  auto left = BareAxis(kSideLeft), bottom = BareAxis(kSideBottom);
  g.AddAxis(left);
  g.AddAxis(bottom);
  WndGraph host;
  g.AttachHost(&host);
  // Worked from the expected values: the left axis sits at x 15, so its rectangle spans 10..32 and
  // xl is its right edge; the bottom axis at y 287 spans 270..292. The lengths run between the
  // plot edges: 270 - 7 = 263 and 381 - 32 = 349, each one pixel past yt and xr as given below.
  g.Layout(true);
  // xl = 10 + 22, yb = 292 - 22, xr = 380, yt = 8.
  EXPECT_EQ(left->GetOrigin(), (Point{15, 270}));
  EXPECT_EQ(left->GetLength(), 263);
  EXPECT_EQ(bottom->GetOrigin(), (Point{32, 287}));
  EXPECT_EQ(bottom->GetLength(), 349);
  EXPECT_EQ(g.GetFrame()->GetOrigin(), (Point{32, 270}));
  EXPECT_EQ(g.GetFrame()->GetRect(), (Rect{0, -263, 349, 0}));
  EXPECT_EQ(g.GetScaleLine()->GetRect(), (Rect{0, -263, 349, 0}));
  EXPECT_EQ(g.GetBack()->GetRect(), (Rect{0, 0, 400, 300}));
  // The clip region is PlotRect written as left, top, width, height: 381 - 32 = 349 wide and 270 -
  // 7 = 263 high.
  EXPECT_EQ(g.GetClipRegion(), QRegion(QRect(32, 7, 349, 263)));
  EXPECT_EQ(g.PlotRect(), (Rect{32, 7, 381, 270}));
}

// Labels at both ends of the visible range, as wide as a date and time.
struct EndLabels : LabelGenerate {
  std::shared_ptr<LabelGenerate> Clone() const override { return std::make_shared<EndLabels>(); }
  // Returning exactly min and max puts one label at each end of the axis, where a wide label has
  // the least room.
  std::vector<double> Generate(double min, double max) override { return {min, max}; }
};
struct WideText : LabelFormat {
  std::shared_ptr<LabelFormat> Clone() const override { return std::make_shared<WideText>(); }
  QString Format(double x) const override {
    // Minutes come from the value modulo 60, zero-padded to two digits, so every label has the
    // same width.
    return QStringLiteral("2026/04/01 09:%1:00").arg(static_cast<int>(x) % 60, 2, 10, QChar('0'));
  }
};

// A label at either end of a top or bottom axis is kept inside the graph, however wide; its
// tick stays at its value.
TEST(GlyGraph, EndLabelsOfAHorizontalAxisStayInsideTheGraph) {
  for (const AxisSide side : {kSideBottom, kSideTop}) {
    SCOPED_TRACE(int(side));
    GlyGraph g;
    g.SetRect(0, 0, 400, 300);
    g.SetMargins(4, 6);
    auto axis = std::make_shared<GlyAxis>(side);
    axis->SetLabelGenerate(std::make_shared<EndLabels>());
    axis->SetLabelFormat(std::make_shared<WideText>());
    axis->SetTotalRange(0, 59);
    g.AddAxis(axis);
    WndGraph host;
    g.AttachHost(&host);
    g.Layout(true);
    const auto &labels = axis->GetLabels();
    ASSERT_EQ(labels.size(), 2u);
    for (std::size_t i = 0; i < labels.size(); ++i) {
      const GlyShapeText &label = *labels[i];
      Rect box = label.GetRect();
      // A label's rectangle is relative to its own origin, and that origin is relative to the
      // axis, so both offsets are added to get graph coordinates.
      OffsetRect(box, axis->GetX() + label.GetX(), axis->GetY() + label.GetY());
      EXPECT_GT(box.right - box.left, 100) << i;  // wider than the room beside the axis's ends
      EXPECT_GE(box.left, 0) << i;
      EXPECT_LE(box.right, 400) << i;
    }
    // The ticks (the labels' origins) are where the values are.
    EXPECT_EQ(labels[0]->GetX(), axis->GetStartInset() + axis->ValueOffset(0));
    EXPECT_EQ(labels[1]->GetX(), axis->GetStartInset() + axis->ValueOffset(59));
  }
}

// Two bare left axes stack outward in list order, with the first one added innermost. The outer
// one's rectangle starts at 5 - 5 = 0 and the inner one lies 22 pixels further in, at 27. Moving
// the outer one forward swaps the two positions.
TEST(GlyGraph, StackedAxesAndNoAxes) {
  GlyGraph g;
  g.SetRect(0, 0, 400, 300);
  auto inner = BareAxis(kSideLeft), outer = BareAxis(kSideLeft);
  g.AddAxis(inner);
  g.AddAxis(outer);
  g.Layout(true);
  EXPECT_EQ(outer->GetX(), 5);  // against the margin
  EXPECT_EQ(inner->GetX(), 27);
  g.MoveAxisForward(outer);
  g.Layout(true);
  EXPECT_EQ(inner->GetX(), 5);
  EXPECT_EQ(outer->GetX(), 27);

  // A graph with no axes still lays out a frame, placed from the margins alone.
  GlyGraph empty;
  empty.SetRect(0, 0, 400, 300);
  empty.SetMargins(7, 9);
  WndGraph host;
  empty.AttachHost(&host);
  empty.Layout(true);
  EXPECT_EQ(empty.GetFrame()->GetOrigin(), (Point{7, 292}));
}

// Shrinking the graph to 20 pixels high leaves too little room, and the axis keeps the length it
// had from the previous layout.
TEST(GlyGraph, TooSmallPlotKeepsAxisLength) {
  GlyGraph g;
  auto left = BareAxis(kSideLeft);
  g.AddAxis(left);
  g.SetRect(0, 0, 400, 300);
  g.Layout(true);
  const int len = left->GetLength();
  g.SetRect(0, 0, 400, 20);
  g.Layout(true);
  EXPECT_EQ(left->GetLength(), len);
}

// Neither a graph with no host nor a window resized to zero may touch the image. Every pixel must
// keep its fill, and the static picture must not be drawn even once.
TEST(GlyGraph, UnattachedOrEmptyGraphPaintsNothing) {
  QImage img(50, 50, QImage::Format_ARGB32_Premultiplied);
  img.fill(qRgb(1, 2, 3));
  GlyGraph bare;
  bare.SetRect(0, 0, 50, 50);
  {
    // Each Dc lives in its own block, so it is gone before the next one opens on the same image
    // and before the pixels are read.
    Dc dc(&img);
    bare.DrawAt(&dc);
  }
  WndGraph wnd;
  wnd.Create(nullptr);
  wnd.resize(0, 0);
  wnd.Graph().SetRect(0, 0, 0, 0);
  {
    Dc dc(&img);
    wnd.Graph().DrawAt(&dc);
  }
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 50; ++x) ASSERT_EQ(img.pixel(x, y), qRgb(1, 2, 3));
  EXPECT_EQ(wnd.Graph().StaticDrawCount(), 0);
}

// A graph of 400 x 300 with a time axis of one hour, a value axis 0..100 and one channel,
// shown over the given range of times; painted into an image.
struct Plot {
  // Every Plot uses this one start time, so separately built plots get identical axes.
  static constexpr double t0 = 1800000000.0;
  explicit Plot(double from = t0, double to = t0 + 3600, double level = 37, bool back = true,
                qreal ratio = 1.0)
      : dpr(ratio) {
    wnd.resize(400, 300);
    wnd.Create(nullptr);
    GlyGraph &g = wnd.Graph();
    g.SetDevicePixelRatio(dpr);
    if (!back) g.SetBack(nullptr);
    // The total range is always the full hour. Only the visible range differs between plots, and
    // that is what the scrolling tests compare.
    g.GetFirstAxis(kSideBottom)->SetTotalRange(t0, t0 + 3600);
    g.GetFirstAxis(kSideBottom)->SetVisibleRange(from, to);
    g.GetFirstAxis(kSideLeft)->SetTotalRange(0, 100);
    ch->GetDrawLineGraph()->SetColor(0x00FF00);
    // This gives 61 points, one per minute over the hour. y cycles through level + 0, 5, ..., 30,
    // so level 37 gives values 37 to 67 inside the 0..100 axis.
    for (int i = 0; i <= 60; ++i) ch->points.push_back({t0 + i * 60.0, level + (i % 7) * 5});
    g.SetMargins(10, 20);
    g.AddCh(ch);
    g.GetScaleLine()->SetAxis(g.GetFirstAxis(kSideBottom));
    g.GetScaleLine()->SetAxis(g.GetFirstAxis(kSideLeft));
    wnd.Refresh();
  }
  QImage Paint() {
    // The image is sized in device pixels, e.g. 800 x 600 at ratio 2, and carries the ratio, so
    // the graph paints in 400 x 300 logical units. The single fill colour makes untouched pixels
    // compare equal.
    QImage img(qRound(400 * dpr), qRound(300 * dpr), QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(dpr);
    img.fill(qRgb(9, 99, 9));
    Dc dc(&img);
    wnd.Graph().DrawAt(&dc);
    return img;
  }
  void Level(double level) {
    // Uses the same cycle as the constructor with a new base level. The NeedsLayout notification
    // sent through the channel's own Update announces a change of the curves with no change of the
    // axes.
    for (size_t i = 0; i < ch->points.size(); ++i) ch->points[i].y = level + (i % 7) * 5;
    ch->Update(ch.get(), GlyGlyph::NeedsLayout);
  }
  qreal dpr;
  WndGraph wnd;
  std::shared_ptr<GlyChVector> ch = std::make_shared<GlyChVector>();
};

// While the axes change from paint to paint (scrolling), the picture under the curves is drawn
// straight into the static picture; every picture is the one a new graph shows, and a change
// of the curves alone afterwards draws the picture under them once more and keeps it again.
TEST(GlyGraph, ScrollingGivesThePicturesOfNewGraphs) {
  // Each step shifts an 1800-second window by 300 seconds, from t0 + 300 up to t0 + 1200 at step
  // 4. That last range is the one the checks after the loop rebuild with fresh.
  for (const qreal dpr : {1.0, 2.0}) {
    SCOPED_TRACE(dpr);
    const auto fresh = [dpr](double from, double to, double level = 37) {
      return Plot(from, to, level, true, dpr).Paint();
    };
    Plot p(Plot::t0, Plot::t0 + 3600, 37, true, dpr);
    GlyGraph &g = p.wnd.Graph();
    auto x = g.GetFirstAxis(kSideBottom);
    EXPECT_EQ(p.Paint(), fresh(Plot::t0, Plot::t0 + 3600));
    for (int step = 1; step <= 4; ++step) {
      const double from = Plot::t0 + step * 300, to = from + 1800;
      x->SetVisibleRange(from, to);
      EXPECT_EQ(p.Paint(), fresh(from, to)) << "step " << step;
    }
    const double from = Plot::t0 + 1200, to = from + 1800;
    // Only the curves change from here. The first change redraws the base once (bases + 1); the
    // second reuses the kept picture, so the count stays at bases + 1.
    const long long bases = g.BaseDrawCount();
    p.Level(20);
    EXPECT_EQ(p.Paint(), fresh(from, to, 20));
    EXPECT_EQ(g.BaseDrawCount(), bases + 1);
    p.Level(50);
    EXPECT_EQ(p.Paint(), fresh(from, to, 50));
    EXPECT_EQ(g.BaseDrawCount(), bases + 1);
    // Scrolling after the kept picture served.
    x->SetVisibleRange(Plot::t0, Plot::t0 + 1800);
    EXPECT_EQ(p.Paint(), fresh(Plot::t0, Plot::t0 + 1800, 50));
    x->SetVisibleRange(Plot::t0 + 60, Plot::t0 + 1860);
    EXPECT_EQ(p.Paint(), fresh(Plot::t0 + 60, Plot::t0 + 1860, 50));
  }
}

// Graphs that keep no picture of their own share one: painted in turns, with nothing changed
// in between, each shows its own curves, never what another left in the shared picture; one
// that keeps its pictures shows the same.
TEST(GlyGraph, GraphsWithoutKeptPicturesShowTheirOwnCurves) {
  for (const qreal dpr : {1.0, 2.0}) {
    SCOPED_TRACE(dpr);
    // low and high differ only in level, 20 and 60. Their pictures must differ, as the ASSERT_NE
    // below requires, or leakage from one into the other could not be seen.
    Plot low(Plot::t0, Plot::t0 + 3600, 20, true, dpr);
    Plot high(Plot::t0, Plot::t0 + 3600, 60, true, dpr);
    for (Plot *p : {&low, &high}) {
      p->wnd.Graph().SetKeepBase(false);
      p->wnd.Graph().SetKeepStatic(false);
    }
    const QImage lowKept = Plot(Plot::t0, Plot::t0 + 3600, 20, true, dpr).Paint();
    const QImage highKept = Plot(Plot::t0, Plot::t0 + 3600, 60, true, dpr).Paint();
    ASSERT_NE(lowKept, highKept);
    // Two rounds, so each graph also paints right after the other has filled the shared picture.
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(low.Paint(), lowKept) << "round " << round;
      EXPECT_EQ(high.Paint(), highKept) << "round " << round;
    }
    // Changing low alone must leave high's next picture as it was.
    low.Level(50);
    EXPECT_EQ(low.Paint(), Plot(Plot::t0, Plot::t0 + 3600, 50, true, dpr).Paint());
    EXPECT_EQ(high.Paint(), highKept);
  }
}

// A graph that keeps no picture of its own draws into the shared picture; when the value pop-up
// comes over it, the pop-up needs a picture kept under it, so the graph draws its own whole, also
// with nothing else changed and with another graph's curves left in the shared picture: on a
// window and into an image it shows what a graph that keeps its pictures shows.
TEST(GlyGraph, PopupOverAGraphWithoutKeptPictureShowsItsOwnCurves) {
  Plot bare(Plot::t0, Plot::t0 + 3600, 20);
  Plot other(Plot::t0, Plot::t0 + 3600, 60);
  for (Plot *p : {&bare, &other}) {
    p->wnd.Graph().SetKeepBase(false);
    p->wnd.Graph().SetKeepStatic(false);
  }
  Plot kept(Plot::t0, Plot::t0 + 3600, 20);
  const QImage plain = kept.Paint();
  // bare first matches the kept graph; other then paints different curves, which leaves them in
  // the shared picture before any pop-up arrives.
  ASSERT_EQ(bare.Paint(), plain);
  ASSERT_NE(other.Paint(), plain);
  const auto showPopup = [](Plot &p) {
    GlyGraph &g = p.wnd.Graph();
    // The pop-up is placed on the eleventh point of the first segment, moved into graph
    // coordinates by adding the channel origin. It is filled from that point before it becomes the
    // graph's effect.
    auto popup = g.States().ch.GetPopupValue();
    const PlotPoint &at = p.ch->GetSegments().at(0).at(10);
    popup->SetOrigin(at.x + p.ch->GetX(), at.y + p.ch->GetY());
    popup->SetData(*p.ch, at);
    g.SetEffect(popup);
  };
  const auto onWindow = [](Plot &p) {
    // Painting onto a pixmap uses a different paint device from the QImage in Paint. Converting
    // the result to the same format as Paint's image lets the two be compared.
    QPixmap pixmap(400, 300);
    pixmap.fill(Qt::black);
    {
      Dc dc(static_cast<QPaintDevice *>(&pixmap));
      p.wnd.Graph().DrawAt(&dc);
    }
    return pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  };
  showPopup(kept);
  showPopup(bare);
  const QImage withPopup = kept.Paint();
  ASSERT_NE(withPopup, plain);
  EXPECT_EQ(onWindow(bare), onWindow(kept));
  EXPECT_EQ(bare.Paint(), withPopup);

  // The same when the pop-up first comes over it in an image.
  bare.wnd.Graph().ResetEffect();
  ASSERT_EQ(bare.Paint(), plain);
  ASSERT_NE(other.Paint(), plain);
  showPopup(bare);
  EXPECT_EQ(bare.Paint(), withPopup);
}

// Without a background, what the axes drew for an earlier range does not stay in the picture.
TEST(GlyGraph, WithoutBackgroundOnlyTheCurrentAxesShow) {
  // back = false removes the background, so nothing repaints the area behind the axes between
  // paints.
  Plot p(Plot::t0, Plot::t0 + 3600, 37, false);
  ASSERT_EQ(p.wnd.Graph().GetBack(), nullptr);
  const QImage first = p.Paint();
  EXPECT_EQ(first, Plot(Plot::t0, Plot::t0 + 3600, 37, false).Paint());
  p.wnd.Graph().GetFirstAxis(kSideBottom)->SetVisibleRange(Plot::t0 + 900, Plot::t0 + 2100);
  const QImage scrolled = p.Paint();
  EXPECT_NE(scrolled, first);
  EXPECT_EQ(scrolled, Plot(Plot::t0 + 900, Plot::t0 + 2100, 37, false).Paint());
  p.Level(10);
  EXPECT_EQ(p.Paint(), Plot(Plot::t0 + 900, Plot::t0 + 2100, 10, false).Paint());
}

// A probe with room on every side measures the text box. Each case then narrows one or more bounds
// around the origin. The box sits 5 pixels from the origin on the chosen side: x 5 when right, -5
// - w when left, y -5 - h when above, 5 when below. A right bound of 5 + w fits the box exactly,
// while 4 + w is one pixel short and sends it left.
TEST(EffPopupValue, PlacementTable) {
  EffPopupValue probe;
  probe.SetPlotBounds({-1000, -1000, 1000, 1000});
  probe.Layout(true);
  const int w = probe.TextBox().GetWidth(), h = probe.TextBox().GetHeight();
  ASSERT_GT(w, 0);
  struct Case {
    const char *what;
    Rect bounds;
    Point origin;
  };
  const Case cases[] = {
      {"room everywhere: above, right", {-1000, -1000, 1000, 1000}, {5, -5 - h}},
      {"near the top: below, left", {-1000, -10, 1000, 1000}, {-5 - w, 5}},
      {"near the right, above: left", {-1000, -1000, 4 + w, 1000}, {-5 - w, -5 - h}},
      {"right edge just fits", {-1000, -1000, 5 + w, 1000}, {5, -5 - h}},
      {"below, no room on the left: right", {-4 - w, -10, 1000, 1000}, {5, 5}},
      {"above, no room either side: right", {-4 - w, -1000, 4 + w, 1000}, {5, -5 - h}},
  };
  for (const Case &c : cases) {
    EffPopupValue p;
    p.SetPlotBounds(c.bounds);
    p.Layout(true);
    EXPECT_EQ(p.TextBox().GetOrigin(), c.origin) << c.what;
    const Rect r = p.GetRect();
    const Rect b = p.TextBox().GetRect();
    // The whole effect rectangle must cover both the moved text box and the square from -3 to 4
    // around the origin.
    EXPECT_LE(r.left, std::min(-3, b.left + c.origin.x)) << c.what;
    EXPECT_GE(r.right, std::max(4, b.right + c.origin.x)) << c.what;
    EXPECT_LE(r.top, std::min(-3, b.top + c.origin.y)) << c.what;
    EXPECT_GE(r.bottom, std::max(4, b.bottom + c.origin.y)) << c.what;
  }
}

// The x formatter's date-time text is split at its line break into a date and a time. The value
// uses the y axis's formatter, here one decimal, so 23.46 becomes 23.5. The box text joins date,
// time and value with line breaks.
TEST(EffPopupValue, TextsFromFormatters) {
  auto x = std::make_shared<GlyAxis>(kSideBottom), y = std::make_shared<GlyAxis>(kSideLeft);
  auto fmt = std::make_shared<LabelFormatDateTime>();
  fmt->SetEnglishMonths(true);
  x->SetLabelFormat(fmt);
  GlyChVector ch;
  ch.SetAxisX(x);
  ch.SetAxisY(y);
  ch.GetDrawLineGraph()->SetColor(0x123456);
  EffPopupValue p;
  p.SetData(ch, {0, 0, 1709646300.0, 23.46});
  EXPECT_EQ(p.DateText(), QString("2024-Mar-05"));
  EXPECT_EQ(p.TimeText(), QString("13:45:00"));
  EXPECT_EQ(p.ValueText(), QString("23.5"));
  EXPECT_EQ(p.GetColor(), 0x123456u);
  EXPECT_EQ(p.TextBox().GetText(), QString("2024-Mar-05\n13:45:00\n23.5"));
  // Without a line break the date line is empty.
  x->SetLabelFormat(std::make_shared<LabelFormatValue>(0));
  p.SetData(ch, {0, 0, 7.0, 1.0});
  EXPECT_EQ(p.DateText(), QString());
  EXPECT_EQ(p.TimeText(), QString("7"));
  EXPECT_EQ(p.TextBox().GetText(), QString("\n7\n1.0"));
}

// x1 and y1 are larger than x2 and y2, so each band must be ordered. kind 0 spans x 5..40 over the
// full height, kind 1 spans y 7..30 over the full width, and kind 2 is the rectangle of both.
TEST(EffInsertRect, BandTable) {
  struct Case {
    int kind;
    Rect expected;
  };
  const Case cases[] = {{0, {5, 0, 40, 100}}, {1, {0, 7, 200, 30}}, {2, {5, 7, 40, 30}}};
  for (const Case &c : cases) {
    EffZoom z;
    z.SetRect(0, 0, 200, 100);
    z.kind = c.kind;
    z.x1 = 40;
    z.y1 = 30;
    z.x2 = 5;
    z.y2 = 7;
    EXPECT_EQ(z.BandRect(), c.expected) << c.kind;
  }
}

// The axis runs from x 40 to 340 and shows 100..500. The boxes sit 16 pixels in from each end (40
// + 16 = 56, 340 - 16 = 324) and 4 pixels below the axis line, at 204. Both share one draw string,
// so one alignment serves both.
TEST(EffDisplayAxisRange, BottomAxisBoxesAtTheEnds) {
  auto a = std::make_shared<GlyAxis>(kSideBottom);
  a->SetOrigin(40, 200);
  a->SetLength(300);
  a->SetTotalRange(0, 1000);
  a->SetVisibleRange(100, 500);
  EffDisplayAxisRange e;
  e.SetAxis(a);
  e.Layout(true);
  EXPECT_EQ(e.MinBox().GetOrigin(), (Point{56, 204}));
  EXPECT_EQ(e.MaxBox().GetOrigin(), (Point{324, 204}));
  EXPECT_EQ(e.MinBox().GetText(), QString("100.0"));
  EXPECT_EQ(e.MaxBox().GetText(), QString("500.0"));
  EXPECT_EQ(e.MinBox().GetDrawStr(), e.MaxBox().GetDrawStr());
  EXPECT_EQ(e.MaxBox().GetDrawStr()->GetAlign(), 0x21);
  EXPECT_LT(e.MinArea().left, 56);
  EXPECT_GT(e.MinArea().right, 56);
  // The start box's area begins 2 pixels above the box.
  EXPECT_EQ(e.MinArea().top, 204 - 2);
}

// Create fills the graph with one left and one bottom axis, the bottom one with time labels and
// date-time text. It also adds a background, frame and scale line and a plain EffEffect, and
// starts in mode 0 and the idle state. Setting mode 12 leaves the state idle. The window's AddAxis
// on an unknown side and AttachHost with a null host both give 10.
TEST(WndGraph, CreateBuildsTheDefaultGraph) {
  WndGraph wnd;
  wnd.Create(nullptr);
  GlyGraph &g = wnd.Graph();
  ASSERT_EQ(g.GetAxisList(kSideLeft)->size(), 1u);
  ASSERT_EQ(g.GetAxisList(kSideBottom)->size(), 1u);
  EXPECT_NE(std::dynamic_pointer_cast<LabelGenerateAutoTime>(
                g.GetFirstAxis(kSideBottom)->GetLabelGenerate()),
            nullptr);
  EXPECT_NE(
      std::dynamic_pointer_cast<LabelFormatDateTime>(g.GetFirstAxis(kSideBottom)->GetLabelFormat()),
      nullptr);
  EXPECT_NE(g.GetBack(), nullptr);
  EXPECT_NE(g.GetFrame(), nullptr);
  EXPECT_NE(g.GetScaleLine(), nullptr);
  ASSERT_NE(g.GetEffect(), nullptr);
  EXPECT_EQ(typeid(*g.GetEffect()), typeid(EffEffect));
  EXPECT_EQ(g.GetMode(), 0);
  EXPECT_EQ(g.GetState(), &g.States().idle);
  EXPECT_EQ(wnd.AddAxis(wnd.NewAxis(AxisSide(16))), 10);
  wnd.SetMode(12);
  EXPECT_EQ(g.GetState(), &g.States().idle);
  EXPECT_EQ(g.AttachHost(nullptr), 10);
}

// Each kind maps to a Qt cursor shape. Kinds 0, 1, 6 and 12 give the arrow, as does 100, which
// lies outside the listed kinds. The window is never Created here.
TEST(WndGraph, CursorKinds) {
  WndGraph wnd;
  const std::pair<int, Qt::CursorShape> cases[] = {
      {0, Qt::ArrowCursor},   {1, Qt::ArrowCursor},     {2, Qt::WaitCursor},
      {3, Qt::CrossCursor},   {4, Qt::UpArrowCursor},   {5, Qt::SizeAllCursor},
      {6, Qt::ArrowCursor},   {7, Qt::SizeFDiagCursor}, {8, Qt::SizeBDiagCursor},
      {9, Qt::SizeHorCursor}, {10, Qt::SizeVerCursor},  {11, Qt::SizeAllCursor},
      {12, Qt::ArrowCursor},  {100, Qt::ArrowCursor},
  };
  for (auto [kind, shape] : cases) {
    wnd.SetCursorKind(static_cast<GraphCursor>(kind));
    EXPECT_EQ(wnd.cursor().shape(), shape) << kind;
  }
}

// Zoom bounds may come in either order. In the expected range, pixel fx + 66 maps to 50 pixels'
// worth of units and fx + 116 to 100, so value 0 lies 16 pixels right of the frame origin.
TEST(WndGraph, ZoomTable) {
  WndGraph wnd;
  wnd.resize(400, 300);
  wnd.Create(nullptr);
  GlyGraph &g = wnd.Graph();
  auto x = g.GetFirstAxis(kSideBottom), y = g.GetFirstAxis(kSideLeft);
  x->SetTotalRange(0, 1000);
  y->SetTotalRange(0, 100);
  wnd.Refresh();
  const int fx = g.GetFrame()->GetX(), fy = g.GetFrame()->GetY();
  const double ux = x->GetUnitsPerPixel();
  wnd.ZoomX(fx + 116, fx + 66);
  EXPECT_DOUBLE_EQ(x->GetVisibleMin(), ux * 50);
  EXPECT_DOUBLE_EQ(x->GetVisibleMax(), ux * 100);
  const double vmin = y->GetVisibleMin(), vmax = y->GetVisibleMax();
  // A zero-height band leaves the left axis's visible range as it was.
  wnd.ZoomY(fy - 40, fy - 40);
  EXPECT_EQ(y->GetVisibleMin(), vmin);
  EXPECT_EQ(y->GetVisibleMax(), vmax);
  // ResetZoom restores the bottom axis's visible range to its total range.
  wnd.ResetZoom();
  EXPECT_EQ(x->GetVisibleMin(), 0);
  EXPECT_EQ(x->GetVisibleMax(), 1000);
}

// The boxes are drawn where their areas are, and kept inside the graph.
TEST(EffDisplayAxisRange, BoxesLieInTheirAreas) {
  GlyGraph g;
  g.SetRect(0, 0, 360, 260);
  for (AxisSide side : {kSideBottom, kSideLeft}) {
    auto a = std::make_shared<GlyAxis>(side);
    g.AddAxis(a);
    // Both axes start at y 200. The bottom one starts at x 40 and is 320 long, so it ends at the
    // graph's right edge of 360; the left one sits at x 4 and is 190 long.
    a->SetOrigin(side == kSideBottom ? 40 : 4, 200);
    a->SetLength(side == kSideBottom ? 320 : 190);
    a->SetTotalRange(0, 1000000);
    a->SetVisibleRange(100, 500000);
    EffDisplayAxisRange e;
    e.SetAxis(a);
    e.Layout(true);
    for (ShpTextBox *box : {&e.MinBox(), &e.MaxBox()}) {
      Rect drawn = box->GetRect();
      OffsetRect(drawn, box->GetX(), box->GetY());
      const Rect area = box == &e.MinBox() ? e.MinArea() : e.MaxArea();
      EXPECT_GE(drawn.left, area.left) << int(side);
      EXPECT_LE(drawn.right, area.right) << int(side);
      EXPECT_GE(drawn.top, area.top) << int(side);
      EXPECT_LE(drawn.bottom, area.bottom) << int(side);
      EXPECT_GE(drawn.left, 0) << int(side);
      EXPECT_LE(drawn.right, 360) << int(side);
      EXPECT_GE(drawn.top, 0) << int(side);
    }
    if (side == kSideBottom) {
      // The start box is centred under its end of the axis.
      Rect min = e.MinBox().GetRect();
      OffsetRect(min, e.MinBox().GetX(), e.MinBox().GetY());
      // The centre must lie within one pixel of 40 + 16 = 56, the start-box position from the
      // bottom-axis test above.
      EXPECT_LE(std::abs((min.left + min.right) / 2 - 56), 1);
    }
  }
}

}  // namespace
}  // namespace qz
