// The curve reduction against a reference that works by brute force: every point mapped on
// its own, the segments cut at the gaps, and each pixel column's top and bottom rows found by
// looking at every point of the column.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "graph/channel.h"

namespace qz {

namespace {

// The polylines of the points in the visible x range and one beyond each end. A column (a run of
// points on one pixel column) gives its first point, except in a segment's first column; then
// the first of its points in its top row and the first in its bottom row, each unless its value
// is the column's last value; then its last point, left out only when the column gave nothing
// else and the polyline already ends on that pixel.
std::vector<Polyline> Reference(const GlyCh &ch, const GlyAxis &ax, const GlyAxis &ay) {
  const auto toPixel = [&](double x, double y) {
    PlotPoint p;
    p.x = SatAdd(PixelOffset(x - ax.GetVisibleMin(), ax.GetUnitsPerPixel()), ax.GetStartInset());
    p.y = SatSub(SatSub(0, PixelOffset(y - ay.GetVisibleMin(), ay.GetUnitsPerPixel())),
                 ay.GetStartInset());
    p.dx = x;
    p.dy = y;
    return p;
  };
  const auto [first, last] = ch.GetRange(ax.GetVisibleMin(), ax.GetVisibleMax(), -1, 1);
  std::vector<std::vector<PlotPoint>> segments(1);
  for (size_t i = first; i < last; ++i) {
    const auto [x, y] = ch.PointAt(i);
    if (std::isnan(y) || y == kGapY) {
      if (!segments.back().empty()) segments.emplace_back();
    } else {
      segments.back().push_back(toPixel(x, y));
    }
  }
  if (segments.back().empty()) segments.pop_back();

  std::vector<Polyline> out;
  for (const std::vector<PlotPoint> &points : segments) {
    Polyline seg;
    for (size_t from = 0; from < points.size();) {
      size_t to = from;
      while (to < points.size() && points[to].x == points[from].x) ++to;
      int topRow = INT_MAX, bottomRow = INT_MIN;
      for (size_t k = from; k < to; ++k) {
        topRow = std::min(topRow, points[k].y);
        bottomRow = std::max(bottomRow, points[k].y);
      }
      const auto firstInRow = [&](int row) {
        size_t k = from;
        while (points[k].y != row) ++k;
        return points[k];
      };
      const PlotPoint top = firstInRow(topRow), bottom = firstInRow(bottomRow);
      const PlotPoint &end = points[to - 1];
      if (from > 0) seg.push_back(points[from]);
      bool gave = false;
      for (const PlotPoint &p : {top, bottom}) {
        if (p.dy != end.dy) {
          seg.push_back(p);
          gave = true;
        }
      }
      if (gave || seg.empty() || seg.back().x != end.x || seg.back().y != end.y) seg.push_back(end);
      from = to;
    }
    out.push_back(std::move(seg));
  }
  return out;
}

bool Same(const std::vector<Polyline> &a, const std::vector<Polyline> &b) {
  if (a.size() != b.size()) return false;
  for (size_t s = 0; s < a.size(); ++s) {
    if (a[s].size() != b[s].size()) return false;
    for (size_t k = 0; k < a[s].size(); ++k) {
      const PlotPoint &p = a[s][k], &q = b[s][k];
      // Data values bit for bit (a NaN x stands for itself).
      if (p.x != q.x || p.y != q.y || std::memcmp(&p.dx, &q.dx, sizeof p.dx) != 0 ||
          std::memcmp(&p.dy, &q.dy, sizeof p.dy) != 0)
        return false;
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

// A channel that is not a vector: its points are read one call each.
class ListChannel : public GlyCh {
 public:
  std::pair<size_t, size_t> GetRange(double from, double to, int before, int after) const override {
    GlyChVector v;
    v.points = points;
    return v.GetRange(from, to, before, after);
  }
  std::pair<double, double> PointAt(size_t i) const override { return {points[i].x, points[i].y}; }
  std::vector<DataPoint> points;
};

// Input that is hard on a reduction that takes short cuts: many points per column with values
// right on row edges and ties, gaps of both kinds, unsorted x, values at and beyond the pixel
// range, huge and tiny scales, far zooms. One channel is laid out case after case (and twice
// per case), so nothing of an earlier layout may leak into a later one. Each case is also laid
// out 100 and 4000 pixels wide, so that a curve of a few points a column on average (read point
// by point) and one of many (read in runs of a column's points) meet every input.
TEST(CurveReduction, MatchesThePointByPointMappingOnHardInput) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  using Points = std::vector<DataPoint>;
  struct Case {
    const char *name;
    double xFrom, xTo, yFrom, yTo;
    int xLength;
    std::function<Points(std::mt19937_64 &, double xu, double yu)> make;
  };
  const auto uniform = [](std::mt19937_64 &rng, double a, double b) {
    return std::uniform_real_distribution<double>(a, b)(rng);
  };
  const auto pick = [](std::mt19937_64 &rng, int n) {
    return std::uniform_int_distribution<int>(0, n - 1)(rng);
  };
  const Case cases[] = {
      {"dense, values on row edges and tied", 0, 1000, -10, 10, 1032,
       [&](std::mt19937_64 &rng, double, double yu) {
         Points p;
         for (int i = 0; i < 200000; ++i) {
           double y = std::round(uniform(rng, -12, 12) / yu) * yu;
           if (pick(rng, 3) == 0) y = -10 + pick(rng, 4) * yu;
           if (pick(rng, 20000) == 0) y = pick(rng, 2) ? kGapY : nan;
           p.push_back({-5 + i * 0.00505, y});
         }
         return p;
       }},
      {"few values, many ties", 0, 100, 0, 1, 232,
       [&](std::mt19937_64 &rng, double, double) {
         Points p;
         for (int i = 0; i < 20000; ++i) p.push_back({i * 0.0051, pick(rng, 3) * 0.5});
         return p;
       }},
      {"one to three points a column", 0, 1000, -1, 1, 1032,
       [&](std::mt19937_64 &rng, double, double) {
         Points p;
         double x = -3;
         while (x < 1003) {
           p.push_back({x, std::sin(x * 0.05) + uniform(rng, -0.1, 0.1)});
           x += uniform(rng, 0.3, 1.2);
         }
         return p;
       }},
      {"runs of gaps, at both ends too", 0, 500, 0, 10, 532,
       [&](std::mt19937_64 &rng, double, double) {
         Points p;
         for (int i = 0; i < 30000; ++i) {
           double y = uniform(rng, 0, 10);
           if (i < 3 || i > 29996 || (i / 50) % 7 == 3 || pick(rng, 100) == 0)
             y = pick(rng, 2) ? kGapY : nan;
           p.push_back({i * 0.0167, y});
         }
         return p;
       }},
      {"unsorted, with duplicates and a NaN x", 0, 1000, -5, 5, 1032,
       [&](std::mt19937_64 &rng, double, double) {
         Points p;
         for (int i = 0; i < 20000; ++i) {
           const double x =
               pick(rng, 4) ? uniform(rng, -100, 1100) : std::floor(uniform(rng, 0, 50));
           p.push_back({pick(rng, 5000) ? x : nan, uniform(rng, -6, 6)});
         }
         return p;
       }},
      // Columns of a hundred points and more, read in runs: a NaN x or y, a gap, or an x out
      // of order inside a run, anywhere in it.
      {"dense, a NaN, a gap or an x out of order inside a column", 0, 1000, -5, 5, 1032,
       [&](std::mt19937_64 &rng, double, double) {
         Points p;
         for (int i = 0; i < 200000; ++i) {
           double x = i * 0.005, y = 4 * std::sin(i * 0.003) + uniform(rng, -0.5, 0.5);
           switch (pick(rng, 20000)) {
             case 0:
               x = nan;
               break;
             case 1:
               y = nan;
               break;
             case 2:
               y = kGapY;
               break;
             case 3:
               x -= 3;
               break;
             case 4:
               x += 3;
               break;
             default:
               break;
           }
           p.push_back({x, y});
         }
         return p;
       }},
      {"timestamps zoomed to milliseconds", 1.7e12 + 100, 1.7e12 + 600, 1e6, 1e6 + 1e-3, 1032,
       [&](std::mt19937_64 &rng, double, double) {
         Points p;
         for (int i = 0; i < 40000; ++i)
           p.push_back({1.7e12 + i * 0.0173, 1e6 + uniform(rng, -2e-4, 1.2e-3)});
         return p;
       }},
      {"values around the edge of the quick pixel range", 0, 1000, 0, 100, 1032,
       [&](std::mt19937_64 &rng, double xu, double yu) {
         Points p;
         const double edge = 1048576.0;
         for (int i = 0; i < 20000; ++i) {
           const double x = (i % 2 ? 1 : -1) * (edge + pick(rng, 40) - 20) * xu * (i % 3 == 0);
           const double y =
               (i % 5 < 2 ? -1 : 1) * (edge + pick(rng, 40) - 20 + uniform(rng, 0, 1)) * yu;
           p.push_back({i * 0.05 + x, y});
         }
         return p;
       }},
      {"huge and endless values", -1e6, 1e6, -1e3, 1e3, 1032,
       [&](std::mt19937_64 &rng, double, double) {
         const double ys[] = {inf,  -inf,     1e300, -1e300, DBL_MAX, -DBL_MAX, 0.0,
                              -0.0, 4.9e-324, 1e3,   -1e3,   1e9,     3e9,      -3e9};
         Points p{{-1e300, 5}, {-inf, 7}};
         for (int i = 0; i < 20000; ++i)
           p.push_back(
               {-1e6 + i * 100.0, pick(rng, 4) ? uniform(rng, -900, 900) : ys[pick(rng, 14)]});
         p.push_back({1e300, 1});
         p.push_back({inf, 2});
         return p;
       }},
      {"tiny scales", 0, 1e-305, 0, 1e-300, 1032,
       [&](std::mt19937_64 &rng, double, double) {
         Points p;
         for (int i = 0; i < 20000; ++i) p.push_back({i * 6e-310, uniform(rng, -1e-301, 1.1e-300)});
         return p;
       }},
      {"scales finer than a double holds", 0, 4.9e-324, 0, 4.9e-324, 1032,
       [&](std::mt19937_64 &rng, double, double) {
         const double vs[] = {-1.0, -4.9e-324, -0.0, 0.0, 4.9e-324, 9.9e-324, 1.0};
         Points p;
         for (int i = 0; i < 3000; ++i) p.push_back({vs[i * 7 / 3000], vs[pick(rng, 7)]});
         return p;
       }},
      {"huge scales", -8e307, 8e307, -8e307, 8e307, 1032,
       [&](std::mt19937_64 &rng, double, double) {
         Points p;
         for (int i = 0; i < 20000; ++i)
           p.push_back({-8e307 + i * 8e303, uniform(rng, -8.5e307, 8.5e307)});
         return p;
       }},
      {"far zoom into a long series", 3.7e4, 3.7e4 + 50, -1, 1, 1032,
       [&](std::mt19937_64 &rng, double, double) {
         Points p;
         for (int i = 0; i < 200000; ++i)
           p.push_back({i * 0.37 + (i % 2) * 1e-4, uniform(rng, -1, 1)});
         return p;
       }},
      {"values a few units in the last place from pixel edges (one millionth of a pixel below the "
       "values of whole pixels)",
       1.7e9, 1.7e9 + 1000, -3, 7, 1032,
       [&](std::mt19937_64 &rng, double xu, double yu) {
         const auto nudge = [&](double v) {
           for (int n = pick(rng, 7) - 3; n != 0; n += n > 0 ? -1 : 1)
             v = std::nextafter(v, n > 0 ? inf : -inf);
           return v;
         };
         Points p;
         for (int i = -30; i < 12000; ++i)
           p.push_back(
               {nudge(1.7e9 + (i / 12 - 1e-6) * xu), nudge(-3 + (pick(rng, 100) - 1e-6) * yu)});
         return p;
       }},
      {"small values a few units in the last place from pixel edges", 0, 1000, 0, 100, 1032,
       [&](std::mt19937_64 &rng, double xu, double yu) {
         const auto nudge = [&](double v) {
           for (int n = pick(rng, 7) - 3; n != 0; n += n > 0 ? -1 : 1)
             v = std::nextafter(v, n > 0 ? inf : -inf);
           return v;
         };
         Points p;
         for (int i = -30; i < 12000; ++i)
           p.push_back({nudge((i / 12 - 1e-6) * xu), nudge((pick(rng, 100) - 1e-6) * yu)});
         return p;
       }},
      {"pixel edges of a unit that is no binary fraction", 0, 100, 0, 10, 1032,
       [&](std::mt19937_64 &rng, double xu, double yu) {
         Points p;
         for (int i = -20; i < 3000; ++i) p.push_back({(i / 3) * xu, pick(rng, 100) * yu});
         return p;
       }},
      // Columns of one to forty points, about as many a column on average as divide the two
      // ways of reading a curve; now and then a gap, a NaN or an x out of order, also among a
      // column's first points.
      {"columns of one to forty points", 0, 1000, -5, 5, 1032,
       [&](std::mt19937_64 &rng, double xu, double) {
         Points p;
         for (int column = -2; column < 1003; ++column) {
           const int n = 1 + (column * 7 + 40) % 40;
           for (int k = 0; k < n; ++k) {
             double x = (column + (k + 0.5) / n) * xu, y = 4 * std::sin(column * 0.02);
             y += uniform(rng, -1, 1);
             switch (pick(rng, 300)) {
               case 0:
                 y = kGapY;
                 break;
               case 1:
                 y = nan;
                 break;
               case 2:
                 x -= 2 * xu;
                 break;
               default:
                 break;
             }
             p.push_back({x, y});
           }
         }
         return p;
       }},
  };
  auto ch = std::make_shared<GlyChVector>();
  for (const Case &c : cases) {
    for (int seed = 1; seed <= 3; ++seed) {
      std::mt19937_64 rng(seed);
      auto ax = std::make_shared<GlyAxis>(kSideBottom);
      auto ay = std::make_shared<GlyAxis>(kSideLeft);
      ax->SetLength(c.xLength);
      ay->SetLength(132);
      ax->SetTotalRange(c.xFrom, c.xTo);
      ay->SetTotalRange(c.yFrom, c.yTo);
      ch->SetAxisX(ax);
      ch->SetAxisY(ay);
      ch->points = c.make(rng, ax->GetUnitsPerPixel(), ay->GetUnitsPerPixel());
      ListChannel list;
      list.points = ch->points;
      list.SetAxisX(ax);
      list.SetAxisY(ay);
      for (int length : {c.xLength, 132, 4032}) {
        SCOPED_TRACE(testing::Message()
                     << c.name << ", seed " << seed << ", " << length << " wide");
        ax->SetLength(length);
        const std::vector<Polyline> want = Reference(*ch, *ax, *ay);
        ASSERT_FALSE(want.empty());
        for (int again = 0; again < 2; ++again) {
          ch->DoLayout(true);
          EXPECT_TRUE(Same(ch->GetSegments(), want));
        }
        list.DoLayout(true);
        EXPECT_TRUE(Same(list.GetSegments(), want)) << "by calls";
      }
    }
  }
}

}  // namespace
}  // namespace qz
