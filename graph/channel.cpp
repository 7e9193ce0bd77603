#include "graph/channel.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <typeinfo>

#include "graph/shape.h"

namespace qz {

// ---- PlotGenerateLineGraph --------------------------------------------------------------------

namespace {
// A reading that is missing (NaN) breaks the curve like the gap marker.
bool IsGap(double y) {
  // Neither less nor greater than the marker: equal to it, or NaN (one comparison).
  return !std::islessgreater(y, kGapY);
}

// Offsets within this many pixels of an axis's low end are found by multiplying with the
// reciprocal of the units per pixel; product and quotient then differ by a few units in the last
// place, far less than kQuickEps of a pixel.
constexpr double kQuickSpan = 1048576.0;
constexpr double kQuickEps = 1e-8;
constexpr long long kQuickSpanInt = 1 << 20;

// PixelOffset (v - min, unit) of one axis, and the value ranges that surely map to one pixel.
struct Scale {
  Scale(double min, double unit) : min(min), unit(unit) {
    // A reciprocal that is not a normal number may have lost precision: every value then takes
    // the division.
    const double r = 1.0 / unit;
    recip = std::isnormal(r) ? r : std::numeric_limits<double>::quiet_NaN();
    ranges = std::abs(min) < 1e290 && unit > 1e-290 && unit < 1e290;
    // The margin's part that does not depend on the pixel: the low end's rounding, and the
    // pixel width's (also covering the high edge, a pixel width further).
    slack = std::abs(min) * 1e-14 + unit * (1e-8 + 1e-14);
  }
  int Offset(double v) const {
    const double d = v - min;
    const double t = d * recip + 1e-6;
    if (std::abs(t) < kQuickSpan) {
      // Shifted to be positive, where truncation is the floor; the shift rounds t by less than
      // kQuickEps / 10.
      const double u = t + kQuickSpan;
      const int i = static_cast<int>(u);
      // Not so near a pixel edge that the quotient might lie on its other side.
      if (std::abs(u - i - 0.5) < 0.5 - kQuickEps) return i - static_cast<int>(kQuickSpan);
    }
    return PixelOffset(d, unit);
  }
  // The values that surely map to offset f: those in [*from, *to), a margin inside the edges of
  // the pixel, wide enough for the rounding of the mapping and of the edges (a value's
  // distance from the low end has lost up to a few units in the last place of the larger of the
  // two). An empty range (NaN bounds, so that every comparison fails) where none can be given
  // safely. The same bounds tell the values that surely map below f (under *from, widened
  // by *margin) and above it (at *to + 2 * margin and up).
  void Range(long long f, double *from, double *to, double *margin) const {
    // (Within the quick span: the unsigned sum is below twice the span.)
    if (!ranges || static_cast<unsigned long long>(f + kQuickSpanInt) >= 2 * kQuickSpanInt) {
      *from = *to = *margin = std::numeric_limits<double>::quiet_NaN();
      return;
    }
    const double lo = min + (static_cast<double>(f) - 1e-6) * unit, hi = lo + unit;
    const double m = std::abs(lo) * 1e-14 + slack;
    *from = lo + m;
    *to = hi - m;
    *margin = 2 * m;
  }
  double min, unit, recip, slack;
  bool ranges;
};

// A column's points: its first, appended when the column was entered, then its topmost and
// bottommost points and its last point, in that order, with duplicates of the last point left
// out.
inline void FlushColumn(Polyline &seg, const PlotPoint &top, const PlotPoint &bottom,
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
}

// Builds the segments of the points [first, last) into out, reusing its storage. pointAt(k)
// gives the point at position k as an (x, y) pair.
template <class PointAt>
[[gnu::flatten]] void Reduce(const PointAt pointAt, size_t first, size_t last, const Scale sx,
                             int xs, const Scale sy, int ys, std::vector<Polyline> &out) {
  size_t used = 0;
  // SatAdd (offset, xs) and SatSub (SatSub (0, offset), ys), without branches.
  const auto clamp = [](long long v) {
    return static_cast<int>(
        std::clamp<long long>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
  };
  const auto pixelX = [&](int offset) { return clamp(static_cast<long long>(offset) + xs); };
  const auto row = [&](int offset) {
    return clamp(
        std::min<long long>(-static_cast<long long>(offset), std::numeric_limits<int>::max()) - ys);
  };
  const auto pixelY = [&](double y) { return row(sy.Offset(y)); };
  // The pixel row falls (or stays) as the value rises. Then a column is read keeping only its
  // highest and lowest values; when it ends, their rows are the top and bottom rows, and the
  // column's first point in each of them is looked up.
  const bool monotonic = sy.unit > 0 && std::isfinite(sy.unit) && std::isfinite(sy.min);
  // Rows next to each other differ by one pixel (none saturates) near the axis.
  const bool rowsApart = ys > -(1 << 30) && ys < (1 << 30);
  const bool columnsApart = xs > -(1 << 30) && xs < (1 << 30);
  size_t i = first;
  while (i < last) {
    if (IsGap(pointAt(i).second)) {
      ++i;
      continue;
    }
    // One segment: up to the next gap or the end of the range.
    if (used == out.size()) out.emplace_back();
    Polyline &seg = out[used];
    seg.clear();
    // A column adds at most two points for each of its own (its first, then up to three more
    // once it has a second point).
    seg.reserve(std::min<size_t>(2 * (last - i) + 1, 8192));
    if (!monotonic) {
      // Every point mapped and folded into its column.
      const auto toPixel = [&](size_t k) {
        const auto [x, y] = pointAt(k);
        return PlotPoint{pixelX(sx.Offset(x)), pixelY(y), x, y};
      };
      PlotPoint lastP = toPixel(i), top = lastP, bottom = lastP;
      for (++i; i < last && !IsGap(pointAt(i).second); ++i) {
        const PlotPoint k = toPixel(i);
        if (k.x != lastP.x) {
          FlushColumn(seg, top, bottom, lastP);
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
      FlushColumn(seg, top, bottom, lastP);
      ++used;
      continue;
    }
    // The column: its first point (at position open), its pixel x, the x range that surely maps
    // to it, and its highest and lowest values.
    size_t open = i;
    PlotPoint opened;
    double xFrom = 0, xTo = 0, highest = 0, lowest = 0;
    int column = 0;
    int step = 1;  // from the column before to this one
    // The range is given when known (else NaN): it is worked out once the column has a second
    // point, or beforehand as the next column's range.
    const auto openColumn = [&](size_t k, int offset, int px, double from, double to) {
      const auto [x, y] = pointAt(k);
      open = k;
      opened = PlotPoint{px, pixelY(y), x, y};
      column = offset;
      xFrom = from;
      xTo = to;
      highest = lowest = y;
    };
    // The column's first point after its opening one, up to end, whose row is r: the top row
    // (up) or the bottom row. Values that surely lie in that row or surely not are told by
    // their value alone.
    const auto firstInRow = [&](size_t end, int offset, int r, bool up) {
      double in = std::numeric_limits<double>::quiet_NaN(), outside = in;
      if (rowsApart) {
        double from, to, margin;
        sy.Range(offset, &from, &to, &margin);
        in = up ? from : to;
        outside = up ? from - margin : to + margin;
      }
      for (size_t k = open + 1; k < end; ++k) {
        const double y = pointAt(k).second;
        if (up ? y < outside : y > outside) continue;
        if ((up ? y > in : y < in) || pixelY(y) == r) return k;
      }
      return open;  // not reached: the highest (lowest) value lies in the row
    };
    // The column's points from open up to end are done.
    const auto flush = [&](size_t end) {
      if (end == open + 1) {
        // A lone point: only a segment's first column has it still to add.
        if (seg.empty()) seg.push_back(opened);
        return;
      }
      PlotPoint top = opened, bottom = opened;
      int topRow = opened.y, bottomRow = opened.y;
      if (highest > opened.dy) {
        const int offset = sy.Offset(highest);
        topRow = row(offset);
        if (topRow < opened.y) {
          const size_t k = firstInRow(end, offset, topRow, true);
          const auto [x, y] = pointAt(k);
          top = PlotPoint{opened.x, topRow, x, y};
        }
      }
      if (lowest < opened.dy) {
        const int offset = sy.Offset(lowest);
        bottomRow = row(offset);
        if (bottomRow > opened.y) {
          const size_t k = firstInRow(end, offset, bottomRow, false);
          const auto [x, y] = pointAt(k);
          bottom = PlotPoint{opened.x, bottomRow, x, y};
        }
      }
      const auto [x, y] = pointAt(end - 1);
      const int r = y == highest ? topRow : y == lowest ? bottomRow : pixelY(y);
      FlushColumn(seg, top, bottom, PlotPoint{opened.x, r, x, y});
    };
    constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
    const int offset0 = sx.Offset(pointAt(i).first);
    openColumn(i, offset0, pixelX(offset0), kNone, kNone);
    for (++i;;) {
      // The points that surely lie in the column: only the highest, the lowest and the last of
      // them matter. A gap, or a point outside the range, is left to what follows.
      {
        // Locals, so that they stay in registers; no branch depends on the values.
        const double from = xFrom, to = xTo;
        double high = highest, low = lowest;
        for (; i < last; ++i) {
          const auto [x, y] = pointAt(i);
          if (!(x >= from && x < to) || IsGap(y)) break;
          high = std::max(high, y);
          low = std::min(low, y);
        }
        highest = high;
        lowest = low;
      }
      if (i == last) break;
      const auto [x, y] = pointAt(i);
      if (IsGap(y)) break;
      // Most often the point lies as many columns on as the last step went (the next column,
      // on a dense curve), which that column's range tells without mapping.
      double from = kNone, to = kNone, margin;
      int offset = column;
      if (columnsApart) {
        const long long next = static_cast<long long>(column) + step;
        sx.Range(next, &from, &to, &margin);
        offset = static_cast<int>(next);  // used only when within the quick span
      }
      int px;
      if (x >= from && x < to) {
        px = offset + xs;  // neither near the ends of the int range
      } else {
        const int mapped = sx.Offset(x);
        if (mapped > column && mapped - static_cast<long long>(column) < kQuickSpan)
          step = mapped - column;
        offset = mapped;
        from = to = kNone;
        px = pixelX(offset);
        if (px == opened.x) {
          if (xFrom != xFrom) sx.Range(column, &xFrom, &xTo, &margin);
          highest = std::max(highest, y);
          lowest = std::min(lowest, y);
          ++i;
          continue;
        }
      }
      flush(i);
      openColumn(i, offset, px, from, to);
      seg.push_back(opened);
      ++i;
    }
    flush(i);
    ++used;
  }
  out.resize(used);
}
}  // namespace

std::shared_ptr<PlotGenerate> PlotGenerateLineGraph::Clone() const {
  return std::make_shared<PlotGenerateLineGraph>();
}

PlotPoint PlotGenerateLineGraph::ToPixel(double x, double y) const {
  PlotPoint p;
  p.x = SatAdd(PixelOffset(x - axisX_->GetVisibleMin(), axisX_->GetUnitsPerPixel()),
               axisX_->GetStartInset());
  p.y = SatSub(SatSub(0, PixelOffset(y - axisY_->GetVisibleMin(), axisY_->GetUnitsPerPixel())),
               axisY_->GetStartInset());
  p.dx = x;
  p.dy = y;
  return p;
}

std::vector<Polyline> PlotGenerateLineGraph::Generate(GlyCh *channel) {
  GenerateInto(channel, segments_);
  // The caller keeps the result; the generator keeps only what it was made from.
  return std::move(segments_);
}

void PlotGenerateLineGraph::GenerateInto(GlyCh *channel, std::vector<Polyline> &out) {
  if (!channel || !channel->GetAxisX() || !channel->GetAxisY()) {
    out.clear();
    return;
  }
  axisX_ = channel->GetAxisX();
  axisY_ = channel->GetAxisY();
  xMin_ = axisX_->GetVisibleMin();
  xMax_ = axisX_->GetVisibleMax();
  const auto [first, last] = channel->GetRange(xMin_, xMax_, -1, 1);
  const Scale sx(xMin_, axisX_->GetUnitsPerPixel());
  const Scale sy(axisY_->GetVisibleMin(), axisY_->GetUnitsPerPixel());
  const int xs = axisX_->GetStartInset(), ys = axisY_->GetStartInset();
  // A vector channel's points are read in place rather than one call each.
  if (const auto *vec = dynamic_cast<const GlyChVector *>(channel)) {
    const DataPoint *pts = vec->points.data();
    Reduce(
        [pts](size_t k) {
          return std::pair<double, double>{pts[k].x, pts[k].y};
        },
        first, last, sx, xs, sy, ys, out);
  } else {
    Reduce([channel](size_t k) { return channel->PointAt(k); }, first, last, sx, xs, sy, ys, out);
  }
}

// ---- GlyCh ------------------------------------------------------------------------------------

GlyCh::GlyCh()
    : GlyGlyphInt(nullptr),
      drawer_(std::make_shared<GdiDrawLineGraph>(this)),
      generate_(std::make_shared<PlotGenerateLineGraph>(this)) {}

void GlyCh::SetAxis(std::shared_ptr<GlyAxis> &member, std::shared_ptr<GlyAxis> axis) {
  if (member == axis) return;
  if (member) member->Detach(this);
  member = std::move(axis);
  if (member) member->Attach(this);
  Update(this, NeedsLayout);
}

void GlyCh::SetAxisX(std::shared_ptr<GlyAxis> axis) {
  SetAxis(axisX_, std::move(axis));
}
void GlyCh::SetAxisY(std::shared_ptr<GlyAxis> axis) {
  SetAxis(axisY_, std::move(axis));
}

void GlyCh::SetPlotGenerate(std::shared_ptr<PlotGenerate> generate) {
  if (generate == generate_) return;
  if (generate_) generate_->Detach(this);
  generate_ = std::move(generate);
  if (generate_) generate_->Attach(this);
  Update(this, NeedsLayout);
}

void GlyCh::Layout(bool) {
  // The line plot fills the segments in place, keeping their storage from one layout to the
  // next.
  if (generate_ && typeid(*generate_) == typeid(PlotGenerateLineGraph))
    static_cast<PlotGenerateLineGraph &>(*generate_).GenerateInto(this, segments_);
  else
    segments_ = generate_ ? generate_->Generate(this) : std::vector<Polyline>{};
}

void GlyCh::Draw(Dc *dc) {
  drawer_->Draw(dc, segments_);
}

GlyCh::Found GlyCh::FindPoint(const Point &p, PlotPoint *out) const {
  if (out) *out = PlotPoint{};
  const long long px = p.x, py = p.y;
  for (const Polyline &seg : segments_) {
    if (seg.empty()) continue;
    if (px + 5 < seg.front().x || px - 5 > seg.back().x) continue;
    for (size_t i = 0; i < seg.size(); ++i) {
      const PlotPoint &q = seg[i];
      if (std::llabs(q.x - px) <= 3 && std::llabs(q.y - py) <= 3) {
        if (out) *out = q;
        return kOnPoint;
      }
      if (i == 0) continue;
      const PlotPoint &r = seg[i - 1];
      const long long ddx = static_cast<long long>(q.x) - r.x,
                      ddy = static_cast<long long>(q.y) - r.y;
      // Squares only of short steps: the step between far pixels may not fit 64 bits squared.
      const bool longStep =
          std::llabs(ddx) >= 5 || std::llabs(ddy) >= 5 || ddx * ddx + ddy * ddy >= 25;
      if (longStep && HitSegment({q.x, q.y}, {r.x, r.y}, p)) return kOnLine;
    }
  }
  return kNothing;
}

// ---- GlyChVector ------------------------------------------------------------------------------

GlyChVector::GlyChVector() {
  SetPlotGenerate(std::make_shared<PlotGenerateLineGraph>());
}

std::pair<size_t, size_t> GlyChVector::GetRange(double from, double to, int before,
                                                int after) const {
  auto lower = std::lower_bound(points.begin(), points.end(), from,
                                [](const DataPoint &a, double v) { return a.x < v; });
  auto upper = std::upper_bound(points.begin(), points.end(), to,
                                [](double v, const DataPoint &a) { return v < a.x; });
  long long first = lower - points.begin(), last = upper - points.begin();
  const long long n = static_cast<long long>(points.size());
  first = std::clamp(first + before, 0LL, n);
  last = std::clamp(last + after, 0LL, n);
  return {static_cast<size_t>(first), static_cast<size_t>(std::max(first, last))};
}

}  // namespace qz
