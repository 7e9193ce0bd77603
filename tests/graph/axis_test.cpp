/*
 * Tests for GlyAxis: a default scale, how visible and total ranges are clamped or refused, pixel
 * mapping, label and bounds layout for each side, the link to its scroll bar, formatter swaps, and
 * drawing. Each test builds its own axis, except the endless-range loop, which reuses one axis so
 * that every refused call must leave the default range in place. The insets take 32 of the length,
 * half of that before the first pixel, so a length of 116 leaves 84 pixels. Notifications are
 * observed through a recording Observer attached to the axis.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "graph/axis.h"

namespace qz {
namespace {

// Records each flag passed to Update, in order, so a test can check whether a setter notified at
// all and with what value.
struct AxisRec : Observer {
  std::vector<int> flags;
  void Update(Subject *, int f) override { flags.push_back(f); }
};

TEST(GlyAxis, NewAxisScale) {
  GlyAxis a(kSideLeft);
  // Default total range -50..100 spans 150 units over the single pixel that length 33 leaves after
  // the 32 pixels of insets.
  EXPECT_DOUBLE_EQ(a.GetUnitsPerPixel(), 150.0);
  EXPECT_EQ(a.GetLength(), 33);
  EXPECT_FALSE(a.GetTitle()->IsVisible());
  EXPECT_EQ(a.GetScrollBar()->GetTotalMin(), -50);
  EXPECT_EQ(a.GetLabelDrawStr()->GetColor(), 0xFFFFFFu);
}

TEST(GlyAxis, VisibleRangeClampTable) {
  struct Case {
    double min, max, wantMin, wantMax;
  };
  // A range wholly past one end collapses to a 1e-12 span at that end, so min stays below max;
  // empty or reversed ranges leave the default -50..100 in place.
  const Case cases[] = {
      {-100, 0, -50, 0}, {200, 300, 100 - 1e-12, 100}, {-200, -60, -50, -50 + 1e-12},
      {5, 5, -50, 100},  // refused
      {6, 5, -50, 100},  // refused
      {10, 20, 10, 20},
  };
  for (const Case &c : cases) {
    GlyAxis a(kSideLeft);
    a.SetVisibleRange(c.min, c.max);
    EXPECT_DOUBLE_EQ(a.GetVisibleMin(), c.wantMin) << c.min << ".." << c.max;
    EXPECT_DOUBLE_EQ(a.GetVisibleMax(), c.wantMax) << c.min << ".." << c.max;
    EXPECT_EQ(a.GetScrollBar()->GetVisibleMin(), a.GetVisibleMin());
    EXPECT_EQ(a.GetScrollBar()->GetVisibleMax(), a.GetVisibleMax());
  }
}

// At 1.7e9 a 1e-12 nudge is lost to rounding, so the collapsed span must still keep min below max
// at this magnitude.
TEST(GlyAxis, NudgesSurviveTimeMagnitudes) {
  const double t0 = 1.7e9, t1 = 1.7e9 + 3600;
  GlyAxis a(kSideBottom);
  a.SetTotalRange(t0, t1);
  a.SetVisibleRange(t1 + 100, t1 + 200);
  EXPECT_LT(a.GetVisibleMin(), a.GetVisibleMax());
  EXPECT_EQ(a.GetVisibleMax(), t1);
  a.SetVisibleRange(t0 - 200, t0 - 100);
  EXPECT_LT(a.GetVisibleMin(), a.GetVisibleMax());
  EXPECT_EQ(a.GetVisibleMin(), t0);
  EXPECT_TRUE(std::isfinite(a.GetUnitsPerPixel()));
  EXPECT_GT(a.GetUnitsPerPixel(), 0);
}

TEST(GlyAxis, RangeSettersNotify) {
  AxisRec rec;
  GlyAxis a(kSideLeft);
  a.Attach(&rec);
  // Repeating the current total range, a reversed one, and the current visible range must all stay
  // silent.
  a.SetTotalRange(-50, 100);
  a.SetTotalRange(10, 5);
  a.SetVisibleRange(-50, 100);
  EXPECT_TRUE(rec.flags.empty());
  a.SetVisibleRange(0, 10);
  EXPECT_FALSE(rec.flags.empty());
  rec.flags.clear();
  // A new total range resets the visible range to all of it, and every flag sent for that is 4.
  a.SetTotalRange(0, 1000);
  EXPECT_EQ(a.GetVisibleMin(), 0);
  EXPECT_EQ(a.GetVisibleMax(), 1000);
  ASSERT_FALSE(rec.flags.empty());
  for (int f : rec.flags) EXPECT_EQ(f, 4);
}

TEST(GlyAxis, SetLengthTable) {
  GlyAxis a(kSideLeft);
  a.SetLength(100);
  EXPECT_EQ(a.GetLength(), 100);
  // Lengths under 33 leave no pixel between the insets and are refused; repeating 100 changes
  // nothing either.
  for (int refused : {32, 0, -5, 100}) {
    a.SetLength(refused);
    EXPECT_EQ(a.GetLength(), 100);
  }
  a.SetLength(33);
  EXPECT_EQ(a.GetLength(), 33);
}

TEST(GlyAxis, ValueToPixel) {
  GlyAxis a(kSideLeft);
  a.SetLength(116);  // 84 pixels between the insets
  a.SetTotalRange(0, 8.4);
  EXPECT_DOUBLE_EQ(a.GetUnitsPerPixel(), 0.1);
  EXPECT_EQ(a.ValueOffset(0), 0);
  // 3.0 / 0.1 gives 29.999..., which still maps to 30, while 0.15 / 0.1 = 1.5 drops to 1.
  EXPECT_EQ(a.ValueOffset(3.0), 30);  // 29.999... is a whole pixel
  EXPECT_EQ(a.ValueOffset(8.4), 84);
  EXPECT_EQ(a.ValueOffset(0.15), 1);
  // Offsets saturate at INT_MAX, and NaN maps to 0.
  EXPECT_EQ(a.ValueOffset(1e300), std::numeric_limits<int>::max());
  EXPECT_EQ(a.ValueOffset(std::nan("")), 0);
}

TEST(GlyAxis, LabelsPlacedBySide) {
  for (AxisSide side : {kSideLeft, kSideRight, kSideTop, kSideBottom}) {
    GlyAxis a(side);
    a.SetLength(116);
    a.SetTotalRange(0, 84);
    a.DoLayout(true);
    const auto &labels = a.GetLabels();
    // Over 0..84 labels fall every 20 units, listed from the top value down.
    ASSERT_EQ(labels.size(), 5u);  // 80, 60, 40, 20, 0
    for (const auto &l : labels) {
      // 16 is the start inset, half of the 32 the insets take.
      const int along = 16 + a.ValueOffset(l->text.toDouble());
      const Point want = side == 1   ? Point{-5, -along}
                         : side == 2 ? Point{5, -along}
                         : side == 4 ? Point{along, -5}
                                     : Point{along, 5};
      EXPECT_EQ(l->GetOrigin(), want) << int(side) << " " << l->text.toStdString();
    }
    EXPECT_EQ(labels.back()->text, QString("0.0"));
    EXPECT_GT(a.GetLabelWidth(), 0);
    EXPECT_GT(a.GetLabelHeight(), 0);
  }
}

TEST(GlyAxis, RectangleBySide) {
  GlyAxis left(kSideLeft);
  left.SetLength(116);
  left.DoLayout(true);
  // The hidden title adds nothing but stands beyond the labels.
  EXPECT_EQ(left.GetRect(), (Rect{-(left.GetLabelWidth() + 5), -116, 17, 0}));
  EXPECT_EQ(left.GetScrollBar()->GetOrigin(), (Point{1, 1 - 116}));
  GlyAxis bottom(kSideBottom);
  bottom.SetLength(200);
  bottom.DoLayout(true);
  EXPECT_EQ(bottom.GetRect(), (Rect{0, -17, 200, bottom.GetLabelHeight() + 5}));
  EXPECT_EQ(bottom.GetScrollBar()->GetRect(), (Rect{0, 0, 200, 16}));
  EXPECT_EQ(bottom.GetTitle()->GetOrigin(), (Point{100, bottom.GetLabelHeight() + 5}));

  GlyAxis extra(kSideExtra);
  extra.DoLayout(true);
  // The extra side and a hidden axis both lay out to an empty rectangle; the hidden one also gets
  // no labels.
  EXPECT_EQ(extra.GetRect(), (Rect{0, 0, 0, 0}));

  GlyAxis hidden(kSideLeft);
  hidden.SetFlag(GlyGlyph::Visible, false);
  hidden.SetLength(116);
  hidden.DoLayout(true);
  EXPECT_EQ(hidden.GetRect(), (Rect{0, 0, 0, 0}));
  EXPECT_TRUE(hidden.GetLabels().empty());
}

TEST(GlyAxis, ScrollBarDragChangesRangeThroughUpdate) {
  GlyAxis a(kSideBottom);
  a.SetLength(200);
  a.SetTotalRange(0, 1000);
  a.DoLayout(true);
  auto bar = a.GetScrollBar();
  // Dragging the bar's increasing edge must reach the axis's visible range through Update.
  bar->MoveIncEdge({100, 0});
  EXPECT_EQ(a.GetVisibleMin(), 0);
  EXPECT_LT(a.GetVisibleMax(), 1000);
  EXPECT_DOUBLE_EQ(a.GetVisibleMax(), bar->GetVisibleMax());
  // A range outside the total range from the bar is clamped by the axis.
  bar->SetVisibleRange(-500, 2000);
  EXPECT_EQ(a.GetVisibleMin(), 0);
  EXPECT_EQ(a.GetVisibleMax(), 1000);
}

TEST(GlyAxis, FormatterSwapDetachesOld) {
  GlyAxis a(kSideLeft);
  auto old = a.GetLabelFormat();
  auto next = std::make_shared<LabelFormatValue>(2);
  a.SetLabelFormat(next);
  EXPECT_FALSE(old->IsAttached(&a));
  EXPECT_TRUE(next->IsAttached(&a));
  a.SetFlags(GlyGlyph::Visible);
  next->SetDecimals(3);
  EXPECT_TRUE(a.HasFlag(GlyGlyph::NeedsLayout));
}

TEST(GlyAxis, DrawsLineAndTicksAtComputedPixels) {
  QImage img(200, 100, QImage::Format_ARGB32_Premultiplied);
  img.fill(qRgb(0, 0, 0));
  GlyAxis a(kSideBottom);
  a.SetLength(116);
  a.SetTotalRange(0, 84);
  // The bar is hidden so that only the axis line and ticks are drawn.
  a.GetScrollBar()->SetFlag(GlyGlyph::Visible, false);
  a.SetOrigin(20, 50);
  a.DoLayout(true);
  {
    Dc dc(&img);
    a.DrawAt(&dc);
  }
  const QRgb white = qRgb(255, 255, 255), black = qRgb(0, 0, 0);
  // The line covers exactly the 116 pixels from x 20, with black on both sides.
  for (int x = 20; x < 136; ++x) EXPECT_EQ(img.pixel(x, 50), white) << x;
  EXPECT_EQ(img.pixel(136, 50), black);
  EXPECT_EQ(img.pixel(19, 50), black);
  for (const auto &l : a.GetLabels()) {
    const int x = 20 + l->GetX();
    // Each tick is one pixel wide and runs four rows below the line, at the label's x.
    for (int y = 51; y < 55; ++y) EXPECT_EQ(img.pixel(x, y), white) << x << "," << y;
    EXPECT_EQ(img.pixel(x, 55 - 1), white);
    EXPECT_EQ(img.pixel(x + 1, 53), black);
    EXPECT_EQ(img.pixel(x - 1, 53), black);
  }
}

TEST(GlyAxis, EndlessTotalRangeIsRefused) {
  const double inf = std::numeric_limits<double>::infinity();
  GlyAxis a(kSideLeft);
  // Finite ends whose span does not fit a double have no scale either.
  const double big = std::numeric_limits<double>::max();
  for (auto [lo, hi] :
       {std::pair{0.0, inf}, {-inf, 0.0}, {-inf, inf}, {-1e308, 1e308}, {-big, big}}) {
    a.SetTotalRange(lo, hi);
    EXPECT_EQ(a.GetTotalMin(), -50) << lo << ".." << hi;
    EXPECT_EQ(a.GetTotalMax(), 100);
    EXPECT_EQ(a.GetUnitsPerPixel(), 150);
  }
}

}  // namespace
}  // namespace qz
