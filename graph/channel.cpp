#include "graph/channel.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include "graph/shape.h"

namespace qz {

// ---- PlotGenerateLineGraph --------------------------------------------------------------------

namespace {
// A reading that is missing (NaN) breaks the curve like the gap marker.
bool IsGap(double y) {
  return y == kGapY || std::isnan(y);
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

// Flattened: the appends and the column steps inline, not one call each per pixel column.
[[gnu::flatten]] std::vector<Polyline> PlotGenerateLineGraph::Generate(GlyCh *channel) {
  segments_.clear();
  if (!channel || !channel->GetAxisX() || !channel->GetAxisY()) return {};
  axisX_ = channel->GetAxisX();
  axisY_ = channel->GetAxisY();
  xMin_ = axisX_->GetVisibleMin();
  xMax_ = axisX_->GetVisibleMax();
  // Plain variables, not a structured binding: the lambdas below capture them.
  const std::pair<size_t, size_t> range = channel->GetRange(xMin_, xMax_, -1, 1);
  const size_t first = range.first, last = range.second;
  // The pixel mapping of ToPixel with the axes' numbers read once.
  const double xu = axisX_->GetUnitsPerPixel(), yu = axisY_->GetUnitsPerPixel();
  const double ym = axisY_->GetVisibleMin();
  const int xs = axisX_->GetStartInset(), ys = axisY_->GetStartInset();
  // PixelOffset by multiplying with the reciprocal; where the product lies so near a pixel
  // boundary that it might fall on the other side of the quotient, by dividing.
  const auto offset = [](double d, double unit, double recip) {
    const double v = d * recip + 1e-6;
    if (v > -1e9 && v < 1e9) {
      const long long i = static_cast<long long>(v);
      const long long f = i > v ? i - 1 : i;
      const double frac = v - static_cast<double>(f);
      const double eps = 1e-12 + std::abs(v) * 1e-14;
      if (frac > eps && frac < 1.0 - eps) return static_cast<int>(f);
    }
    return PixelOffset(d, unit);
  };
  const double rxu = 1.0 / xu, ryu = 1.0 / yu;
  const auto pixelX = [&](double x) { return SatAdd(offset(x - xMin_, xu, rxu), xs); };
  const auto pixelY = [&](double y) { return SatSub(SatSub(0, offset(y - ym, yu, ryu)), ys); };
  const auto toPixel = [&](double x, double y) {
    PlotPoint p;
    p.x = pixelX(x);
    p.y = pixelY(y);
    p.dx = x;
    p.dy = y;
    return p;
  };
  // The pixel row falls (or stays) as the value rises. Then a column is read keeping only its
  // highest and lowest values; when it ends, their rows are the top and bottom rows, and the
  // column's first point in each of them is looked up (mapping only the points that lie near
  // or in that row).
  const bool monotonic = yu > 0 && std::isfinite(yu) && std::isfinite(ym);
  // The x range that surely maps to a column, a millionth of a pixel inside its edges: points
  // within it need no mapping of their own.
  const bool columnsByRange = xu > 0 && std::isfinite(xu) && std::isfinite(xMin_);
  const auto columnRange = [&](int column) -> std::pair<double, double> {
    const double none = std::numeric_limits<double>::infinity();
    if (!columnsByRange || column == std::numeric_limits<int>::max() ||
        column == std::numeric_limits<int>::min())
      return {none, -none};
    const double c = static_cast<double>(static_cast<long long>(column) - xs) - 1e-6;
    const double lo = xMin_ + c * xu, hi = xMin_ + (c + 1.0) * xu;
    const double margin = (std::abs(lo) + std::abs(hi)) * 1e-12 + xu * 1e-6;
    return {lo + margin, hi - margin};
  };
  // One pass over the points: each is mapped to its pixel column and folded into it.
  const auto reduce = [&](const auto &pointAt) {
    size_t i = first;
    while (i < last) {
      const auto [x0, y0] = pointAt(i);
      if (IsGap(y0)) {
        ++i;
        continue;
      }
      // One segment: up to the next gap or the end of the range.
      Polyline seg;
      // A column adds at most two points for each of its own (its first, then up to three
      // more once it has a second point).
      seg.reserve(std::min<size_t>(2 * (last - i) + 1, 8192));
      const auto put = [&](const PlotPoint &p) { seg.push_back(p); };
      // A column's points: its first, appended when the column was entered, then its topmost
      // and bottommost points and its last point, in that order, with duplicates of the last
      // point left out.
      const auto flushColumn = [&](const PlotPoint &top, const PlotPoint &bottom,
                                   const PlotPoint &lastP) {
        if (bottom.dy != lastP.dy) {
          if (top.dy != lastP.dy) put(top);
          put(bottom);
          put(lastP);
        } else if (top.dy != lastP.dy) {
          put(top);
          put(lastP);
        } else if (seg.empty() || seg.back().x != lastP.x || seg.back().y != lastP.y) {
          put(lastP);
        }
      };
      PlotPoint top = toPixel(x0, y0), bottom = top;
      int column = top.x;
      // The column's x range is worked out once the column has a second point (most columns of
      // a sparse curve have one); until then every point is mapped.
      constexpr double kNone = std::numeric_limits<double>::infinity();
      bool ranged = false;
      double columnFrom = kNone, columnTo = -kNone;
      // The column's first point (at position opening), and the highest and lowest values
      // since.
      PlotPoint opened = top;
      size_t opening = i;
      double highest = top.dy, lowest = top.dy;
      // The column's last point; its row is worked out when the column ends, if not before.
      PlotPoint lastP = top;
      bool lastMapped = true;
      // A column whose only point opened it has nothing more to add (the segment's first
      // column still has its point to add).
      bool lone = false;
      // The column's first point after its opening one in the given row, the top row (up) or
      // the bottom row. Values on the far side of the row's edge (taken a little wide) cannot
      // lie in it and are not mapped.
      const auto firstInRow = [&](int row, bool up) {
        const double m = static_cast<double>(-static_cast<long long>(row) - ys);
        double edge = ym + (up ? m - 1e-6 : m + 1.0 - 1e-6) * yu;
        const double margin = std::abs(edge) * 1e-12 + yu * 1e-6;
        edge = up ? edge - margin : edge + margin;
        for (int pass = 0; pass < 2; ++pass)
          for (size_t k = opening + 1; k < i; ++k) {
            const auto [kx, ky] = pointAt(k);
            if ((pass == 1 || (up ? ky >= edge : ky <= edge)) && pixelY(ky) == row)
              return PlotPoint{column, row, kx, ky};
          }
        return opened;  // not reached: the highest (lowest) value lies in the row
      };
      const auto flush = [&] {
        if (!lastMapped) {
          lastP.x = column;
          lastP.y = pixelY(lastP.dy);
        }
        if (monotonic) {
          top = bottom = opened;
          if (highest > opened.dy) {
            const int row = pixelY(highest);
            if (row < opened.y) top = firstInRow(row, true);
          }
          if (lowest < opened.dy) {
            const int row = pixelY(lowest);
            if (row > opened.y) bottom = firstInRow(row, false);
          }
        }
        flushColumn(top, bottom, lastP);
      };
      ++i;
      for (; i < last; ++i) {
        const auto [x, y] = pointAt(i);
        if (IsGap(y)) break;
        const int px = x >= columnFrom && x < columnTo ? column : pixelX(x);
        if (px != column) {
          if (!lone) flush();
          lone = true;
          const PlotPoint k{px, pixelY(y), x, y};
          put(k);
          top = bottom = lastP = opened = k;
          opening = i;
          lastMapped = true;
          column = px;
          ranged = false;
          columnFrom = kNone, columnTo = -kNone;
          highest = lowest = y;
          continue;
        }
        if (!ranged) {
          ranged = true;
          std::tie(columnFrom, columnTo) = columnRange(column);
        }
        lone = false;
        if (!monotonic) {
          lastP = PlotPoint{px, pixelY(y), x, y};
          lastMapped = true;
          if (lastP.y > bottom.y)
            bottom = lastP;
          else if (lastP.y < top.y)
            top = lastP;
          continue;
        }
        highest = std::max(highest, y);
        lowest = std::min(lowest, y);
        // The points that follow within the column's x range: only the highest, the lowest and
        // the last of them matter. A gap, or a point outside the range, is left to the loop above.
        size_t j = i + 1;
        for (const double from = columnFrom, to = columnTo; j < last; ++j) {
          const auto [rx, ry] = pointAt(j);
          if (!(rx >= from && rx < to)) break;
          if (ry > highest) {
            if (ry == kGapY) break;
            highest = ry;
          } else if (ry < lowest) {
            lowest = ry;
          } else if (std::isnan(ry) || ry == kGapY) {
            break;
          }
        }
        i = j - 1;
        const auto [lx, ly] = pointAt(i);
        lastP.dx = lx;
        lastP.dy = ly;
        lastMapped = false;
      }
      flush();
      if (!seg.empty()) segments_.push_back(std::move(seg));
    }
  };
  // A vector channel's points are read in place rather than one call each.
  if (const auto *vec = dynamic_cast<const GlyChVector *>(channel)) {
    const DataPoint *pts = vec->points.data();
    reduce([pts](size_t k) { return std::pair<double, double>{pts[k].x, pts[k].y}; });
  } else {
    reduce([channel](size_t k) { return channel->PointAt(k); });
  }
  // The caller keeps the result; the generator keeps only what it was made from.
  return std::move(segments_);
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
