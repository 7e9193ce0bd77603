// The curve reduction against a plain point-by-point reference: every point mapped on its own,
// folded into its pixel column by the same rule.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "graph/channel.h"

namespace qz {
namespace {

std::vector<Polyline> Reference(const GlyChVector &ch, const GlyAxis &ax, const GlyAxis &ay) {
  const auto toPixel = [&](double x, double y) {
    PlotPoint p;
    p.x = SatAdd(PixelOffset(x - ax.GetVisibleMin(), ax.GetUnitsPerPixel()), ax.GetStartInset());
    p.y = SatSub(SatSub(0, PixelOffset(y - ay.GetVisibleMin(), ay.GetUnitsPerPixel())),
                 ay.GetStartInset());
    p.dx = x;
    p.dy = y;
    return p;
  };
  const auto flush = [](Polyline &seg, const PlotPoint &top, const PlotPoint &bottom,
                        const PlotPoint &last) {
    if (bottom.dy != last.dy) {
      if (top.dy != last.dy) seg.push_back(top);
      seg.push_back(bottom);
      seg.push_back(last);
    } else if (top.dy != last.dy) {
      seg.push_back(top);
      seg.push_back(last);
    } else if (seg.empty() || seg.back().x != last.x || seg.back().y != last.y) {
      seg.push_back(last);
    }
  };
  std::vector<Polyline> out;
  const auto [first, last] = ch.GetRange(ax.GetVisibleMin(), ax.GetVisibleMax(), -1, 1);
  size_t i = first;
  while (i < last) {
    if (std::isnan(ch.points[i].y) || ch.points[i].y == kGapY) {
      ++i;
      continue;
    }
    Polyline seg;
    PlotPoint lastP = toPixel(ch.points[i].x, ch.points[i].y), top = lastP, bottom = lastP;
    for (++i; i < last; ++i) {
      const double y = ch.points[i].y;
      if (std::isnan(y) || y == kGapY) break;
      const PlotPoint k = toPixel(ch.points[i].x, y);
      if (k.x != lastP.x) {
        flush(seg, top, bottom, lastP);
        seg.push_back(k);
        lastP = top = bottom = k;
      } else {
        if (k.y > bottom.y)
          bottom = k;
        else if (k.y < top.y)
          top = k;
        lastP = k;
      }
    }
    flush(seg, top, bottom, lastP);
    if (!seg.empty()) out.push_back(std::move(seg));
  }
  return out;
}

bool Same(const std::vector<Polyline> &a, const std::vector<Polyline> &b) {
  if (a.size() != b.size()) return false;
  for (size_t s = 0; s < a.size(); ++s) {
    if (a[s].size() != b[s].size()) return false;
    for (size_t k = 0; k < a[s].size(); ++k) {
      const PlotPoint &p = a[s][k], &q = b[s][k];
      if (p.x != q.x || p.y != q.y || p.dx != q.dx || p.dy != q.dy) return false;
    }
  }
  return true;
}

TEST(CurveReduction, MatchesThePointByPointMapping) {
  std::mt19937_64 rng(7);
  struct Case {
    int points;
    double spacing;     // x step between points
    double xFrom, xTo;  // visible x range
    double yMin, yMax;  // visible y range
    int length;         // axis length in pixels
    bool onBoundaries;  // x and y values right on pixel edges
  };
  const Case cases[] = {
      {3168, 60.0, 0, 3168 * 60.0, -20, 40, 1032, false},
      {20000, 1.0, 5000, 6000, -1, 1, 1032, false},
      {5000, 0.25, 0, 100, 0, 100, 116, true},
      {5000, 1.0, 1e9, 1e9 + 3000, 0, 10, 532, true},
      {4000, 3.0, -7000, 9000, -1e6, 1e6, 332, false},
      {4000, 1.0, 0, 4000, 10, -10, 232, false},
      {800, 10.0, 0, 8000, -5, 5, 1032, false},
      {1600, 5.0, 0, 8000, -5, 5, 1032, true},
  };
  for (const Case &c : cases) {
    auto ax = std::make_shared<GlyAxis>(kSideBottom);
    auto ay = std::make_shared<GlyAxis>(kSideLeft);
    ax->SetLength(c.length);
    ay->SetLength(132);
    ax->SetTotalRange(std::min(c.xFrom, -1e12), std::max(c.xTo, 1e12));
    ax->SetVisibleRange(c.xFrom, c.xTo);
    ay->SetTotalRange(-1e12, 1e12);
    ay->SetVisibleRange(std::min(c.yMin, c.yMax), std::max(c.yMin, c.yMax));
    auto ch = std::make_shared<GlyChVector>();
    ch->SetAxisX(ax);
    ch->SetAxisY(ay);
    std::uniform_real_distribution<double> noise(-1, 1);
    const double xu = ax->GetUnitsPerPixel(), yu = ay->GetUnitsPerPixel();
    for (int i = 0; i < c.points; ++i) {
      double x = c.xFrom - 10 * c.spacing + i * c.spacing;
      double y = (c.yMin + c.yMax) / 2 + (c.yMax - c.yMin) * 0.6 * std::sin(i * 0.013) +
                 noise(rng) * std::abs(c.yMax - c.yMin) * 0.05;
      if (c.onBoundaries) {
        x = ax->GetVisibleMin() + std::round((x - ax->GetVisibleMin()) / xu) * xu;
        y = ay->GetVisibleMin() + std::round((y - ay->GetVisibleMin()) / yu) * yu;
      }
      if (i % 997 == 500) y = std::nan("");
      ch->points.push_back({x, y});
    }
    ch->DoLayout(true);
    const std::vector<Polyline> want = Reference(*ch, *ax, *ay);
    ASSERT_FALSE(want.empty());
    EXPECT_TRUE(Same(ch->GetSegments(), want))
        << c.points << " points, x " << c.xFrom << ".." << c.xTo;
  }
}

// The top of a column is its first point in the top row, also when that point lies right on
// the row's lower edge and a later, higher point lies inside the same row.
TEST(CurveReduction, TopIsTheFirstPointOfTheTopRowEvenOnItsEdge) {
  auto ax = std::make_shared<GlyAxis>(kSideBottom);
  auto ay = std::make_shared<GlyAxis>(kSideLeft);
  ax->SetLength(1032);  // one unit per pixel between the insets
  ay->SetLength(132);
  ax->SetTotalRange(0, 1000);
  ay->SetTotalRange(0, 100);
  auto ch = std::make_shared<GlyChVector>();
  ch->SetAxisX(ax);
  ch->SetAxisY(ay);
  ch->points = {{10.1, 0.2}, {10.3, 5.0}, {10.5, 5.5}, {10.7, 1.0}, {11.5, 1.0}};
  ch->DoLayout(true);
  ASSERT_EQ(ch->GetSegments().size(), 1u);
  const Polyline &seg = ch->GetSegments().front();
  ASSERT_EQ(seg.size(), 4u);
  EXPECT_EQ(seg[0].dx, 10.3);  // top: on the edge, before the higher 5.5 of the same row
  EXPECT_EQ(seg[1].dx, 10.1);  // bottom
  EXPECT_EQ(seg[2].dx, 10.7);  // last
  EXPECT_EQ(seg[3].dx, 11.5);
}

}  // namespace
}  // namespace qz
