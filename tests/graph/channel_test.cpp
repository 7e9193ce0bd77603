#include <gtest/gtest.h>

#include <QImage>
#include <QtMath>
#include <cfloat>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "graph/channel.h"

namespace qz {
namespace {

// Axes with one value unit per pixel: pixel x = 16 + x, pixel y = -(16 + y).
struct Fixture {
  Fixture() {
    x->SetLength(116);
    x->SetTotalRange(0, 84);
    y->SetLength(116);
    y->SetTotalRange(0, 84);
    ch->SetAxisX(x);
    ch->SetAxisY(y);
  }
  std::shared_ptr<GlyAxis> x = std::make_shared<GlyAxis>(kSideBottom);
  std::shared_ptr<GlyAxis> y = std::make_shared<GlyAxis>(kSideLeft);
  std::shared_ptr<GlyChVector> ch = std::make_shared<GlyChVector>();
  const std::vector<Polyline> &Layout() {
    ch->DoLayout(true);
    return ch->GetSegments();
  }
};

TEST(GlyChVector, GetRangeTable) {
  GlyChVector ch;
  for (double v : {1.0, 2.0, 3.0, 4.0, 5.0}) ch.points.push_back({v, v});
  struct Case {
    double from, to;
    int before, after;
    size_t first, last;
  };
  const Case cases[] = {
      {2, 4, 0, 0, 1, 4},  {2, 4, -1, 1, 0, 5},   {2.5, 3.5, 0, 0, 2, 3}, {0, 0.5, -1, 1, 0, 1},
      {6, 9, -1, 1, 4, 5}, {-9, 99, -5, 5, 0, 5}, {2, 4, 2, -2, 3, 3},
  };
  for (const Case &c : cases) {
    const auto [f, l] = ch.GetRange(c.from, c.to, c.before, c.after);
    EXPECT_EQ(f, c.first) << c.from << ".." << c.to;
    EXPECT_EQ(l, c.last) << c.from << ".." << c.to;
  }
}

// Points kept elsewhere: whole offsets from a base, and the values.
class OffsetPoints : public PointSource {
 public:
  double base = 0;
  std::vector<std::int32_t> offsets;
  std::vector<double> values;
  Points GetPoints() const override { return {base, offsets.data(), values.data(), values.size()}; }
};

// A channel reading its points from a source finds, maps and reduces them exactly as the same
// points in its own vector: over the whole series and zoomed into parts of it, across gaps.
TEST(GlyChVector, ASourceReadsLikeTheVector) {
  constexpr double kBase = 1705278600;  // times in seconds, as the monitor rows keep them
  auto source = std::make_shared<OffsetPoints>();
  source->base = kBase;
  Fixture own, read;
  read.ch->SetSource(source);
  for (int i = 0; i < 600; ++i) {
    const double v = i % 97 == 0   ? kGapY
                     : i % 89 == 0 ? std::numeric_limits<double>::quiet_NaN()
                                   : 40 + 30 * std::sin(i * 0.07);
    own.ch->points.push_back({kBase + 7 * i, v});
    source->offsets.push_back(7 * i);
    source->values.push_back(v);
  }
  EXPECT_TRUE(read.ch->points.empty());
  ASSERT_EQ(read.ch->PointCount(), own.ch->PointCount());
  for (size_t i : {size_t{0}, size_t{1}, size_t{300}, size_t{599}}) {
    EXPECT_EQ(read.ch->PointAt(i).first, own.ch->PointAt(i).first);
    EXPECT_EQ(read.ch->PointAt(i).second, own.ch->PointAt(i).second) << i;
  }
  const struct {
    double from, to;
  } ranges[] = {{0, 4200}, {0, 84}, {1000.5, 1700}, {4100, 4300}, {-50, 3}, {5000, 6000}};
  for (const auto &r : ranges) {
    SCOPED_TRACE(r.from);
    for (Fixture *f : {&own, &read}) {
      f->x->SetTotalRange(kBase + r.from, kBase + r.to);
      f->y->SetTotalRange(0, 84);
    }
    for (const auto &[before, after] : {std::pair{0, 0}, std::pair{-1, 1}, std::pair{2, -2}})
      EXPECT_EQ(read.ch->GetRange(kBase + r.from, kBase + r.to, before, after),
                own.ch->GetRange(kBase + r.from, kBase + r.to, before, after));
    const std::vector<Polyline> &a = own.Layout();
    const std::vector<Polyline> &b = read.Layout();
    ASSERT_EQ(a.size(), b.size());
    for (size_t k = 0; k < a.size(); ++k) {
      ASSERT_EQ(a[k].size(), b[k].size()) << k;
      for (size_t i = 0; i < a[k].size(); ++i) {
        EXPECT_EQ(a[k][i].x, b[k][i].x);
        EXPECT_EQ(a[k][i].y, b[k][i].y);
        EXPECT_EQ(a[k][i].dx, b[k][i].dx);
        EXPECT_EQ(a[k][i].dy, b[k][i].dy);
      }
    }
  }
  // Dense: a hundred points and more a pixel column, read in runs; gaps, a NaN, values at the
  // gap marker's side and equal values among them.
  own.ch->points.clear();
  source->offsets.clear();
  source->values.clear();
  for (int i = 0; i < 200000; ++i) {
    const double v = i % 4099 == 0    ? kGapY
                     : i == 77777     ? std::numeric_limits<double>::quiet_NaN()
                     : i % 1000 < 300 ? 50.0
                     : i == 150001    ? std::numeric_limits<double>::infinity()
                                      : 40 + 30 * std::sin(i * 0.013) + (i % 7) * 0.01;
    own.ch->points.push_back({kBase + i, v});
    source->offsets.push_back(i);
    source->values.push_back(v);
  }
  for (const auto &r :
       {std::pair{0.0, 200000.0}, std::pair{1234.5, 151000.0}, std::pair{70000.0, 90000.0}}) {
    SCOPED_TRACE(r.first);
    for (Fixture *f : {&own, &read}) {
      f->x->SetTotalRange(kBase + r.first, kBase + r.second);
      f->y->SetTotalRange(0, 84);
    }
    const std::vector<Polyline> &a = own.Layout();
    const std::vector<Polyline> &b = read.Layout();
    ASSERT_EQ(a.size(), b.size());
    for (size_t k = 0; k < a.size(); ++k) {
      ASSERT_EQ(a[k].size(), b[k].size()) << k;
      for (size_t i = 0; i < a[k].size(); ++i) {
        EXPECT_EQ(a[k][i].x, b[k][i].x);
        EXPECT_EQ(a[k][i].y, b[k][i].y);
        EXPECT_EQ(a[k][i].dx, b[k][i].dx);
        EXPECT_EQ(a[k][i].dy, b[k][i].dy);
      }
    }
  }

  // Without its source the channel draws its own (empty) vector again.
  read.ch->SetSource(nullptr);
  EXPECT_EQ(read.ch->PointCount(), 0u);
  EXPECT_TRUE(read.Layout().empty());
}

TEST(PlotGenerateLineGraph, OneColumnKeepsTopBottomLast) {
  Fixture f;
  for (int i = 0; i < 10000; ++i)
    f.ch->points.push_back({10 + i * 0.9 / 10000, 20 + std::sin(i) * 10});
  const auto &segs = f.Layout();
  ASSERT_EQ(segs.size(), 1u);
  EXPECT_LE(segs[0].size(), 3u);
  // The topmost and bottommost pixels of the column survive.
  bool hasTop = false, hasBottom = false;
  for (const PlotPoint &p : segs[0]) {
    hasTop |= p.y == -(16 + 29);
    hasBottom |= p.y == -(16 + 10);
    EXPECT_EQ(p.x, 26);
  }
  EXPECT_TRUE(hasTop && hasBottom);
  EXPECT_EQ(segs[0].back().dy, f.ch->points.back().y);
}

TEST(PlotGenerateLineGraph, ColumnsReduceInOrder) {
  Fixture f;
  // Column 10: 5, 9 (top), 1 (bottom), 4 (last); column 11: 7.
  f.ch->points = {{10.0, 5}, {10.2, 9}, {10.4, 1}, {10.6, 4}, {11.0, 7}};
  const auto &segs = f.Layout();
  ASSERT_EQ(segs.size(), 1u);
  std::vector<double> ys;
  for (const auto &p : segs[0]) ys.push_back(p.dy);
  EXPECT_EQ(ys, (std::vector<double>{9, 1, 4, 7}));
  EXPECT_EQ(segs[0][0].x, 26);
  EXPECT_EQ(segs[0][0].y, -(16 + 9));
}

TEST(PlotGenerateLineGraph, GapsSplitWithoutEmptySegments) {
  Fixture f;
  f.ch->points = {{1, 1}, {2, 2}, {3, DBL_MAX}, {4, DBL_MAX}, {5, 5}, {6, 6}, {7, DBL_MAX}};
  const auto &segs = f.Layout();
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_EQ(segs[0].size(), 2u);
  EXPECT_EQ(segs[1].size(), 2u);
  EXPECT_EQ(segs[1][0].dx, 5);
}

// A gap right after points of endless value in one pixel column still breaks the curve.
TEST(PlotGenerateLineGraph, GapAfterEndlessValuesBreaksTheCurve) {
  Fixture f;
  const double inf = std::numeric_limits<double>::infinity();
  f.ch->points = {{10.1, inf}, {10.2, inf}, {10.3, DBL_MAX}, {10.4, 5}, {11.0, 5}};
  const auto &segs = f.Layout();
  ASSERT_EQ(segs.size(), 2u);
  ASSERT_EQ(segs[0].size(), 1u);
  EXPECT_EQ(segs[0][0].dx, 10.2);
  ASSERT_EQ(segs[1].size(), 2u);
  EXPECT_EQ(segs[1][0].dx, 10.4);
  EXPECT_EQ(segs[1][1].dx, 11.0);
}

TEST(PlotGenerateLineGraph, NeighboursOutsideJoinTheCurve) {
  Fixture f;
  f.ch->points = {{-1000, 10}, {10, 10}, {20, 30}, {5000, 30}, {6000, 1}};
  const auto &segs = f.Layout();
  ASSERT_EQ(segs.size(), 1u);
  ASSERT_EQ(segs[0].size(), 4u);
  EXPECT_EQ(segs[0].front().x, 16 - 1000);
  EXPECT_EQ(segs[0].back().x, 16 + 5000);
}

TEST(PlotGenerateLineGraph, EmptyAndAxisless) {
  Fixture f;
  EXPECT_TRUE(f.Layout().empty());
  GlyChVector lone;
  lone.points = {{1, 1}, {2, 2}};
  lone.DoLayout(true);
  EXPECT_TRUE(lone.GetSegments().empty());
}

TEST(PlotGenerateLineGraph, HugeValuesSaturate) {
  Fixture f;
  f.ch->points = {{-1e300, 1e300}, {10, 10}, {1e300, -1e300}};
  const auto &segs = f.Layout();
  ASSERT_EQ(segs.size(), 1u);
  EXPECT_EQ(segs[0].front().x, std::numeric_limits<int>::min() + 16);
  EXPECT_EQ(segs[0].back().x, std::numeric_limits<int>::max());
}

TEST(GlyCh, FindPointTable) {
  Fixture f;
  // Pixels: (26,-36) (29,-36) close together, never tested as a line; (60,-36) and (80,-56) far
  // apart.
  f.ch->points = {{10, 20}, {13, 20}, {44, 20}, {64, 40}};
  f.Layout();
  struct Case {
    Point p;
    int result;
    double dx;
  };
  const Case cases[] = {
      {{27, -36}, 1, 10},                     // between the two close points: the first one
      {{29, -33}, 1, 10},                     // within 3 pixels of both: the first in order wins
      {{32, -36}, 1, 13}, {{22, -36}, 0, 0},  // 4 pixels from a point and off every line
      {{45, -36}, 2, 0},                      // on the line between (29,-36) and (60,-36)
      {{70, -46}, 2, 0},  {{70, -30}, 0, 0}, {{200, -36}, 0, 0},
  };
  for (const Case &c : cases) {
    PlotPoint out{1, 1, 1, 1};
    EXPECT_EQ(f.ch->FindPoint(c.p, &out), c.result) << c.p.x << "," << c.p.y;
    EXPECT_EQ(out.dx, c.dx) << c.p.x << "," << c.p.y;
    EXPECT_EQ(f.ch->HitTest(c.p), c.result != 0);
  }
}

TEST(GlyCh, RectangleStaysEmpty) {
  GlyChVector ch;
  ch.SetRect(0, 0, 100, 100);
  ch.SetRight(5);
  EXPECT_EQ(ch.GetRect(), (Rect{}));
  EXPECT_FALSE(ch.HitTest({0, 0}));
}

TEST(GlyCh, AxisAndGeneratorSettersObserve) {
  Fixture f;
  f.ch->SetFlags(GlyGlyph::Visible);
  f.ch->SetAxisX(f.x);
  EXPECT_EQ(f.ch->GetFlags(), 1u);
  f.x->SetVisibleRange(10, 20);
  EXPECT_TRUE(f.ch->HasFlag(GlyGlyph::NeedsLayout));
  auto other = std::make_shared<GlyAxis>(kSideBottom);
  f.ch->SetAxisX(other);
  EXPECT_FALSE(f.x->IsAttached(f.ch.get()));
  EXPECT_TRUE(other->IsAttached(f.ch.get()));
}

TEST(GlyCh, LineReachesThePlotEdge) {
  Fixture f;
  f.ch->points = {{-1000, 42}, {40, 42}, {3000, 42}};
  f.Layout();
  f.ch->GetDrawLineGraph()->SetColor(0x00FF00);
  QImage img(140, 140, QImage::Format_ARGB32_Premultiplied);
  img.fill(qRgb(0, 0, 0));
  {
    Dc dc(&img);
    dc.SelectClipRgn(QRegion(10, 10, 116, 116));  // the plot
    f.ch->SetOrigin(10, 126);
    f.ch->DrawAt(&dc);
  }
  const int y = 126 - (16 + 42);
  EXPECT_EQ(img.pixel(10, y), qRgb(0, 255, 0));
  EXPECT_EQ(img.pixel(125, y), qRgb(0, 255, 0));
  EXPECT_EQ(img.pixel(9, y), qRgb(0, 0, 0));
  EXPECT_EQ(img.pixel(126, y), qRgb(0, 0, 0));
}

TEST(GlyChVector, NanReadingIsAGap) {
  Fixture f;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (double v : {10.0, 20.0}) f.ch->points.push_back({v, 30});
  f.ch->points.push_back({30, nan});
  for (double v : {40.0, 50.0}) f.ch->points.push_back({v, 30});
  const auto &segs = f.Layout();
  ASSERT_EQ(segs.size(), 2u);
  for (const Polyline &seg : segs)
    for (const PlotPoint &p : seg) EXPECT_EQ(p.y, -(16 + 30)) << p.x;
}

// After a zoom far into a long series the neighbours outside the plot map to the ends of the
// int range; the pointer on the line between them still finds the line.
TEST(GlyChVector, FindPointOnALineBetweenFarPixels) {
  Fixture f;
  f.x->SetTotalRange(0, 1e12);
  f.x->SetVisibleRange(5e11, 5e11 + 1e-3);
  f.ch->points = {{0, 30}, {1e12, 30}};
  const auto &segs = f.Layout();
  ASSERT_EQ(segs.size(), 1u);
  ASSERT_EQ(segs[0].size(), 2u);
  EXPECT_LT(segs[0][0].x, std::numeric_limits<int>::min() / 2);
  EXPECT_GT(segs[0][1].x, std::numeric_limits<int>::max() / 2);
  EXPECT_EQ(f.ch->FindPoint({50, -(16 + 30) + 2}, nullptr), GlyCh::kOnLine);
  EXPECT_EQ(f.ch->FindPoint({50, -(16 + 30) + 9}, nullptr), GlyCh::kNothing);
}

// Points so far off that their pixels saturate at the ends of the int range: a segment of one
// such point draws nothing (and asks nothing undefined of the painter).
TEST(GlyChVector, LonePointsAtSaturatedPixelsDrawNothing) {
  Fixture f;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  f.ch->points = {{-1e12, -1e12}, {40, nan}, {1e12, 1e12}};
  const auto &segs = f.Layout();
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_LT(segs[0][0].x, std::numeric_limits<int>::min() / 2);
  EXPECT_GT(segs[0][0].y, std::numeric_limits<int>::max() / 2);
  EXPECT_EQ(segs[1][0].x, std::numeric_limits<int>::max());
  EXPECT_LT(segs[1][0].y, std::numeric_limits<int>::min() / 2);
  for (const qreal r : {1.0, 2.0}) {
    QImage img(qCeil(120 * r), qCeil(120 * r), QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(r);
    img.fill(Qt::white);
    QImage before = img;
    {
      Dc dc(&img);
      dc.SetWindowOrg(0, -120);
      f.ch->DrawAt(&dc);
    }
    EXPECT_TRUE(img == before) << "ratio " << r;
  }
}

}  // namespace
}  // namespace qz
