#include "graph/channel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <ranges>
#include <type_traits>
#include <typeinfo>

#include "graph/shape.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
// The relative rounding error of a value's distance from an axis's low end (a few units in the
// last place of the larger of the two), with room to spare.
constexpr double kRelativeRounding = 1e-14;
// Axis ends and pixel widths beyond these give no value ranges (their products could overflow).
constexpr double kLargestRangeValue = 1e290;
constexpr double kSmallestRangeUnit = 1e-290;
// Start insets of at most this magnitude leave neighbouring pixels one apart after saturation.
constexpr int kInsetLimit = 1 << 30;
// The most points a segment reserves room for at once.
constexpr size_t kSegmentReserve = 8192;
// A curve of more points a pixel column than this on average is read in runs of a column's
// points; one of fewer, point by point (there a test a point costs less than finding where each
// column ends and folding its points up to there).
constexpr size_t kFewPoints = 16;

// PixelOffset (v - min, unit) of one axis, and the value ranges that surely map to one pixel.
struct Scale {
  Scale(double min, double unit) : min(min), unit(unit) {
    // A reciprocal that is not a normal number may have lost precision: every value then takes
    // the division.
    const double r = 1.0 / unit;
    recip = std::isnormal(r) ? r : std::numeric_limits<double>::quiet_NaN();
    ranges = std::abs(min) < kLargestRangeValue && unit > kSmallestRangeUnit &&
             unit < kLargestRangeValue;
    // The margin's part that does not depend on the pixel: the low end's rounding, and the
    // pixel width's (also covering the high edge, a pixel width further) with the quick path's
    // band at the pixel edges.
    slack = std::abs(min) * kRelativeRounding + unit * (kQuickEps + kRelativeRounding);
  }
  int Offset(double v) const {
    const double d = v - min;
    const double t = d * recip + kPixelBias;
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
    const double lo = min + (static_cast<double>(f) - kPixelBias) * unit, hi = lo + unit;
    const double m = std::abs(lo) * kRelativeRounding + slack;
    *from = lo + m;
    *to = hi - m;
    *margin = 2 * m;
  }
  double min, unit, recip, slack;
  bool ranges;
};

constexpr double kNoBound = std::numeric_limits<double>::quiet_NaN();

// The value-to-pixel rule of a curve: the two axes' scales and start insets.
struct PixelMap {
  PixelMap(const Scale &sx, int xs, const Scale &sy, int ys)
      : sx(sx),
        sy(sy),
        xs(xs),
        ys(ys),
        monotonic(sy.unit > 0 && std::isfinite(sy.unit) && std::isfinite(sy.min)),
        rowsApart(ys > -kInsetLimit && ys < kInsetLimit),
        columnsApart(xs > -kInsetLimit && xs < kInsetLimit) {}
  static int ClampToInt(long long v) {
    return static_cast<int>(
        std::clamp<long long>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
  }
  // SatAdd (offset, xs) and SatSub (SatSub (0, offset), ys), without branches.
  int Column(int offset) const { return ClampToInt(static_cast<long long>(offset) + xs); }
  int Row(int offset) const {
    return ClampToInt(
        std::min<long long>(-static_cast<long long>(offset), std::numeric_limits<int>::max()) - ys);
  }
  int RowOf(double y) const { return Row(sy.Offset(y)); }
  PlotPoint Map(double x, double y) const {
    return PlotPoint{Column(sx.Offset(x)), RowOf(y), x, y};
  }

  Scale sx, sy;
  int xs, ys;
  // The pixel row falls (or stays) as the value rises. Then a column is read keeping only its
  // highest and lowest values; when it ends, their rows are the top and bottom rows, and the
  // column's first point in each of them is looked up.
  bool monotonic;
  // Rows (columns) next to each other differ by one pixel (none saturates) near the axis.
  bool rowsApart, columnsApart;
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

// The pixel of the point at position k.
template <class PointAt>
PlotPoint MapAt(const PointAt &pointAt, const PixelMap &map, size_t k) {
  const auto [x, y] = pointAt(k);
  return map.Map(x, y);
}

// A segment's points from position i up to the next gap or `last`, every point mapped and
// folded into its column. Returns the position after the segment.
template <class PointAt>
size_t MapEveryPoint(const PointAt &pointAt, const PixelMap &map, size_t i, size_t last,
                     Polyline &seg) {
  PlotPoint lastP = MapAt(pointAt, map, i), top = lastP, bottom = lastP;
  for (++i; i < last && !IsGap(pointAt(i).second); ++i) {
    const PlotPoint k = MapAt(pointAt, map, i);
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
  return i;
}

// The pixel column being read: its first point (at position open), its pixel offset, the x range
// that surely maps to it (NaN bounds while not known), and its highest and lowest values. Only
// scalars, which the compiler keeps in registers while a sparse curve is read.
struct OpenColumn {
  size_t open = 0;
  PlotPoint opened;
  int offset = 0;
  double xFrom = 0, xTo = 0;
  double highest = 0, lowest = 0;
};

// The open column of a dense curve, with the runs of its points read together.
struct OpenColumnRuns : OpenColumn {
  // A run of the column's points [from, to) read together, with their highest and lowest
  // values: the search for the first point of a row steps over a run that cannot hold it.
  struct Run {
    size_t from, to;
    double high, low;
  };
  static constexpr size_t kRunLength = 16;
  static constexpr size_t kMostRuns = 128;

  size_t runCount = 0;
  Run runs[kMostRuns];
};

// Opens the column at the point (x, y) at position k.
template <class Column>
void Open(const PixelMap &map, size_t k, double x, double y, int offset, int px, double from,
          double to, Column &c) {
  c.open = k;
  c.opened = PlotPoint{px, map.RowOf(y), x, y};
  c.offset = offset;
  c.xFrom = from;
  c.xTo = to;
  c.highest = c.lowest = y;
  if constexpr (std::is_same_v<Column, OpenColumnRuns>) c.runCount = 0;
}

// The highest and lowest of the values at positions [i, end) when every point there lies within
// [from, to) and none is a gap; else false, and nothing changed. The points are read four at a
// time into chains of their own, with no test a point: the extremes of the x and y tell the
// range, sums that turn NaN tell a NaN, and a highest y at the gap marker or beyond tells a
// possible gap (a doubt is left to the caller's reading one by one).
// The larger and the smaller of two values, as std::max and std::min, taken by value (one
// instruction each, where chains of references can keep the compiler from it).
inline double Max(double a, double b) {
  return a < b ? b : a;
}
inline double Min(double a, double b) {
  return b < a ? b : a;
}

template <class PointAt>
bool FoldColumn(const PointAt &pointAt, size_t i, size_t end, double from, double to,
                OpenColumnRuns &c) {
  double hi = c.highest, lo = c.lowest, xlo = from, xhi = from, sum = 0;
  const size_t runsBefore = c.runCount;
  // Runs of kRunLength points, kept while there is room for them.
  while (i + OpenColumnRuns::kRunLength <= end && c.runCount < OpenColumnRuns::kMostRuns) {
    const size_t runEnd = i + OpenColumnRuns::kRunLength;
    double rh = pointAt(i).second, rl = rh;
    for (; i < runEnd; i += 4) {
      const auto [xa, ya] = pointAt(i);
      const auto [xb, yb] = pointAt(i + 1);
      const auto [xc, yc] = pointAt(i + 2);
      const auto [xd, yd] = pointAt(i + 3);
      rh = Max(Max(rh, ya), Max(yb, Max(yc, yd)));
      rl = Min(Min(rl, ya), Min(yb, Min(yc, yd)));
      xlo = Min(Min(xlo, xa), Min(xb, Min(xc, xd)));
      xhi = Max(Max(xhi, xa), Max(xb, Max(xc, xd)));
      sum += ((xa + ya) + (xb + yb)) + ((xc + yc) + (xd + yd));
    }
    c.runs[c.runCount++] = {runEnd - OpenColumnRuns::kRunLength, runEnd, rh, rl};
    hi = Max(hi, rh);
    lo = Min(lo, rl);
  }
  for (; i + 4 <= end; i += 4) {
    const auto [xa, ya] = pointAt(i);
    const auto [xb, yb] = pointAt(i + 1);
    const auto [xc, yc] = pointAt(i + 2);
    const auto [xd, yd] = pointAt(i + 3);
    hi = Max(Max(hi, ya), Max(yb, Max(yc, yd)));
    lo = Min(Min(lo, ya), Min(yb, Min(yc, yd)));
    xlo = Min(Min(xlo, xa), Min(xb, Min(xc, xd)));
    xhi = Max(Max(xhi, xa), Max(xb, Max(xc, xd)));
    sum += ((xa + ya) + (xb + yb)) + ((xc + yc) + (xd + yd));
  }
  for (; i < end; ++i) {
    const auto [x, y] = pointAt(i);
    hi = Max(hi, y);
    lo = Min(lo, y);
    xlo = Min(xlo, x);
    xhi = Max(xhi, x);
    sum += x + y;
  }
  if (!(xlo >= from && xhi < to && hi < kGapY && sum == sum)) {
    c.runCount = runsBefore;
    return false;
  }
  c.highest = hi;
  c.lowest = lo;
  return true;
}

// FoldColumn for points that a PointAt reads one by one.
template <class PointAt>
struct FoldEach {
  const PointAt &pointAt;
  bool operator()(size_t i, size_t end, double from, double to, OpenColumnRuns &c) const {
    return FoldColumn(pointAt, i, end, from, to, c);
  }
};

#if defined(__SSE2__)
// FoldColumn for points held as (x, y) pairs one after the other, or as whole x offsets from a
// base beside their y: the x and y of a point (or the y of two) in one register, so that one
// instruction keeps the smallest (largest, the sum) of both.
struct FoldLanes {
  // Lane 0 the x, lane 1 the y of one point.
  static __m128d Pair(const DataPoint *p, size_t k) { return _mm_loadu_pd(&p[k].x); }

  // The checks of FoldColumn on the lanes' extremes and sums.
  static bool Accept(__m128d low, __m128d high, __m128d sum, double from, double to, double &lowY,
                     double &highY) {
    double l[2], h[2], s[2];
    _mm_storeu_pd(l, low);
    _mm_storeu_pd(h, high);
    _mm_storeu_pd(s, sum);
    if (!(l[0] >= from && h[0] < to && h[1] < kGapY && s[0] == s[0] && s[1] == s[1])) return false;
    lowY = l[1];
    highY = h[1];
    return true;
  }
};

struct FoldPairs : FoldLanes {
  const DataPoint *points;
  bool operator()(size_t i, size_t end, double from, double to, OpenColumnRuns &c) const {
    const DataPoint *p = points;
    __m128d low = _mm_set_pd(c.lowest, from), high = _mm_set_pd(c.highest, from);
    __m128d sum = _mm_setzero_pd();
    const size_t runsBefore = c.runCount;
    while (i + OpenColumnRuns::kRunLength <= end && c.runCount < OpenColumnRuns::kMostRuns) {
      const size_t runEnd = i + OpenColumnRuns::kRunLength;
      __m128d rl = Pair(p, i), rh = rl;
      for (; i < runEnd; i += 2) {
        const __m128d a = Pair(p, i), b = Pair(p, i + 1);
        rl = _mm_min_pd(rl, _mm_min_pd(a, b));
        rh = _mm_max_pd(rh, _mm_max_pd(a, b));
        sum = _mm_add_pd(sum, _mm_add_pd(a, b));
      }
      low = _mm_min_pd(low, rl);
      high = _mm_max_pd(high, rh);
      c.runs[c.runCount++] = {runEnd - OpenColumnRuns::kRunLength, runEnd,
                              _mm_cvtsd_f64(_mm_unpackhi_pd(rh, rh)),
                              _mm_cvtsd_f64(_mm_unpackhi_pd(rl, rl))};
    }
    for (; i < end; ++i) {
      const __m128d a = Pair(p, i);
      low = _mm_min_pd(low, a);
      high = _mm_max_pd(high, a);
      sum = _mm_add_pd(sum, a);
    }
    if (!Accept(low, high, sum, from, to, c.lowest, c.highest)) {
      c.runCount = runsBefore;
      return false;
    }
    return true;
  }
};

struct FoldOffsets : FoldLanes {
  double base;
  const std::int32_t *offsets;
  const double *values;
  // The x and the y of two points: lanes 0 and 1 the points.
  void Two(size_t k, __m128d &x, __m128d &y) const {
    std::int64_t two;
    std::memcpy(&two, offsets + k, sizeof two);
    x = _mm_add_pd(_mm_set1_pd(base), _mm_cvtepi32_pd(_mm_cvtsi64_si128(two)));
    y = _mm_loadu_pd(values + k);
  }
  bool operator()(size_t i, size_t end, double from, double to, OpenColumnRuns &c) const {
    // Lanes: two points at a time; each lane's own extremes, brought together at the end.
    __m128d xl = _mm_set1_pd(from), xh = xl, yl = _mm_set1_pd(c.lowest),
            yh = _mm_set1_pd(c.highest);
    __m128d sum = _mm_setzero_pd();
    const size_t runsBefore = c.runCount;
    __m128d x, y;
    while (i + OpenColumnRuns::kRunLength <= end && c.runCount < OpenColumnRuns::kMostRuns) {
      const size_t runEnd = i + OpenColumnRuns::kRunLength;
      __m128d rl = _mm_set1_pd(values[i]), rh = rl;
      for (; i < runEnd; i += 2) {
        Two(i, x, y);
        xl = _mm_min_pd(xl, x);
        xh = _mm_max_pd(xh, x);
        rl = _mm_min_pd(rl, y);
        rh = _mm_max_pd(rh, y);
        sum = _mm_add_pd(sum, _mm_add_pd(x, y));
      }
      rl = _mm_min_pd(rl, _mm_unpackhi_pd(rl, rl));
      rh = _mm_max_pd(rh, _mm_unpackhi_pd(rh, rh));
      yl = _mm_min_pd(yl, rl);
      yh = _mm_max_pd(yh, rh);
      c.runs[c.runCount++] = {runEnd - OpenColumnRuns::kRunLength, runEnd, _mm_cvtsd_f64(rh),
                              _mm_cvtsd_f64(rl)};
    }
    for (; i + 2 <= end; i += 2) {
      Two(i, x, y);
      xl = _mm_min_pd(xl, x);
      xh = _mm_max_pd(xh, x);
      yl = _mm_min_pd(yl, y);
      yh = _mm_max_pd(yh, y);
      sum = _mm_add_pd(sum, _mm_add_pd(x, y));
    }
    if (i < end) {
      x = _mm_set1_pd(base + static_cast<double>(offsets[i]));
      y = _mm_set1_pd(values[i]);
      xl = _mm_min_pd(xl, x);
      xh = _mm_max_pd(xh, x);
      yl = _mm_min_pd(yl, y);
      yh = _mm_max_pd(yh, y);
      sum = _mm_add_pd(sum, _mm_add_pd(x, y));
    }
    // Into the lanes of FoldLanes: lane 0 the x, lane 1 the y.
    const __m128d low = _mm_unpacklo_pd(_mm_min_pd(xl, _mm_unpackhi_pd(xl, xl)),
                                        _mm_min_pd(yl, _mm_unpackhi_pd(yl, yl)));
    const __m128d high = _mm_unpacklo_pd(_mm_max_pd(xh, _mm_unpackhi_pd(xh, xh)),
                                         _mm_max_pd(yh, _mm_unpackhi_pd(yh, yh)));
    if (!Accept(low, high, sum, from, to, c.lowest, c.highest)) {
      c.runCount = runsBefore;
      return false;
    }
    return true;
  }
};
#endif

// The fold of a sparse curve: none, every point is read on its own.
struct PointByPoint {};

// Reads the points from position i on that surely lie in the column (within its x range, no
// gap), keeping only their highest and lowest values. Returns the position of the first point
// left to the caller.
template <class PointAt, class Fold, class Column>
size_t Skim(const PointAt &pointAt, const Fold &fold, size_t i, size_t last, Column &c) {
  // Locals, so that they stay in registers.
  const double from = c.xFrom, to = c.xTo;
  if constexpr (!std::is_same_v<Fold, PointByPoint>) {
    if (i >= last || !(pointAt(i).first >= from && pointAt(i).first < to)) return i;
    // Where the points reach the column's end, as the x ascend: galloping, then halving. Every
    // point before it is then checked as the loop below would.
    size_t in = i, out = last;
    for (size_t step = 1; step < last - in; step *= 2) {
      if (!(pointAt(in + step).first < to)) {
        out = in + step;
        break;
      }
      in += step;
    }
    while (out - in > 1) {
      const size_t mid = in + (out - in) / 2;
      if (pointAt(mid).first < to)
        in = mid;
      else
        out = mid;
    }
    if (fold(i, out, from, to, c)) return out;
  }
  // Point by point (points out of order, or a gap, on a dense curve). No branch depends on the
  // values.
  double high = c.highest, low = c.lowest;
  for (; i < last; ++i) {
    const auto [x, y] = pointAt(i);
    if (!(x >= from && x < to) || IsGap(y)) break;
    high = std::max(high, y);
    low = std::min(low, y);
  }
  c.highest = high;
  c.lowest = low;
  return i;
}

// The column's first point after its opening one, before position end, whose row is r: the top
// row (up) or the bottom row. Values that surely lie in that row or surely not are told by
// their value alone.
template <class PointAt, class Column>
size_t FirstInRow(const PointAt &pointAt, const PixelMap &map, const Column &c, size_t end,
                  int offset, int r, bool up) {
  double in = kNoBound, outside = kNoBound;
  if (map.rowsApart) {
    double from, to, margin;
    map.sy.Range(offset, &from, &to, &margin);
    in = up ? from : to;
    outside = up ? from - margin : to + margin;
  }
  size_t k = c.open + 1;
  if constexpr (std::is_same_v<Column, OpenColumnRuns>) {
    const OpenColumnRuns::Run *run = c.runs;
    const OpenColumnRuns::Run *const runsEnd = c.runs + c.runCount;
    while (k < end) {
      size_t stop = end;
      if (run != runsEnd) {
        if (run->from == k) {
          // A run whose values all surely lie outside the row is stepped over (NaN bounds step
          // over none).
          if (up ? run->high < outside : run->low > outside) {
            k = run->to;
            ++run;
            continue;
          }
          stop = run->to;
          ++run;
        } else {
          stop = std::min(run->from, end);
        }
      }
      for (; k < stop; ++k) {
        const double y = pointAt(k).second;
        if (up ? y < outside : y > outside) continue;
        if ((up ? y > in : y < in) || map.RowOf(y) == r) return k;
      }
    }
  } else {
    for (; k < end; ++k) {
      const double y = pointAt(k).second;
      if (up ? y < outside : y > outside) continue;
      if ((up ? y > in : y < in) || map.RowOf(y) == r) return k;
    }
  }
  return c.open;  // not reached: the highest (lowest) value lies in the row
}

// Adds the column's points from c.open up to end to the segment: its topmost, bottommost and
// last points (its first one is there already).
template <class PointAt, class Column>
void Close(const PointAt &pointAt, const PixelMap &map, const Column &c, size_t end,
           Polyline &seg) {
  if (end == c.open + 1) {
    // A lone point: only a segment's first column has it still to add.
    if (seg.empty()) seg.push_back(c.opened);
    return;
  }
  PlotPoint top = c.opened, bottom = c.opened;
  int topRow = c.opened.y, bottomRow = c.opened.y;
  if (c.highest > c.opened.dy) {
    const int offset = map.sy.Offset(c.highest);
    topRow = map.Row(offset);
    if (topRow < c.opened.y) {
      const size_t k = FirstInRow(pointAt, map, c, end, offset, topRow, true);
      const auto [x, y] = pointAt(k);
      top = PlotPoint{c.opened.x, topRow, x, y};
    }
  }
  if (c.lowest < c.opened.dy) {
    const int offset = map.sy.Offset(c.lowest);
    bottomRow = map.Row(offset);
    if (bottomRow > c.opened.y) {
      const size_t k = FirstInRow(pointAt, map, c, end, offset, bottomRow, false);
      const auto [x, y] = pointAt(k);
      bottom = PlotPoint{c.opened.x, bottomRow, x, y};
    }
  }
  const auto [x, y] = pointAt(end - 1);
  const int r = y == c.highest ? topRow : y == c.lowest ? bottomRow : map.RowOf(y);
  FlushColumn(seg, top, bottom, PlotPoint{c.opened.x, r, x, y});
}

// The column of the next point, at x, after the open column c: its pixel offset and column, and
// its x range when known (else NaN bounds). Most often the point lies as many columns on as the
// last step went (the next column, on a dense curve), which that column's range tells without
// mapping; a point mapped further on sets the step.
struct NextColumn {
  int offset;
  int px;
  double from, to;
};
inline NextColumn PlaceNext(const PixelMap &map, const OpenColumn &c, double x, int &step) {
  NextColumn next{c.offset, 0, kNoBound, kNoBound};
  if (map.columnsApart) {
    const long long guess = static_cast<long long>(c.offset) + step;
    double margin;
    map.sx.Range(guess, &next.from, &next.to, &margin);
    next.offset = static_cast<int>(guess);  // used only when within the quick span
  }
  if (x >= next.from && x < next.to) {
    next.px = next.offset + map.xs;  // neither near the ends of the int range
    return next;
  }
  const int mapped = map.sx.Offset(x);
  if (mapped > c.offset && mapped - static_cast<long long>(c.offset) < kQuickSpan)
    step = mapped - c.offset;
  next.offset = mapped;
  next.px = map.Column(mapped);
  next.from = next.to = kNoBound;
  return next;
}

// A segment's points from position i up to the next gap or `last`, read column by column (the
// pixel row falls as the value rises). Returns the position after the segment. Each way of
// reading (Fold, or PointByPoint) is a function of its own, so that the compiler lays out the
// registers of each loop for that loop alone.
template <class PointAt, class Fold>
[[gnu::noinline, gnu::flatten]] size_t ReadByColumns(const PointAt pointAt, const Fold fold,
                                                     const PixelMap map, size_t i, size_t last,
                                                     Polyline &seg) {
  std::conditional_t<std::is_same_v<Fold, PointByPoint>, OpenColumn, OpenColumnRuns> c;
  int step = 1;  // from the column before to this one
  {
    const auto [x, y] = pointAt(i);
    const int offset = map.sx.Offset(x);
    Open(map, i, x, y, offset, map.Column(offset), kNoBound, kNoBound, c);
  }
  for (++i;;) {
    // Only the highest, the lowest and the last of the points that surely lie in the column
    // matter. A gap, or a point outside the range, is left to what follows.
    i = Skim(pointAt, fold, i, last, c);
    if (i == last) break;
    const auto [x, y] = pointAt(i);
    if (IsGap(y)) break;
    const NextColumn next = PlaceNext(map, c, x, step);
    if (next.px == c.opened.x) {
      // Still the same column: from now on its range tells its points.
      if (c.xFrom != c.xFrom) {
        double margin;
        map.sx.Range(c.offset, &c.xFrom, &c.xTo, &margin);
      }
      c.highest = std::max(c.highest, y);
      c.lowest = std::min(c.lowest, y);
      ++i;
      continue;
    }
    Close(pointAt, map, c, i, seg);
    Open(map, i, x, y, next.offset, next.px, next.from, next.to, c);
    seg.push_back(c.opened);
    ++i;
  }
  Close(pointAt, map, c, i, seg);
  return i;
}

// Builds the segments of the points [first, last) into out, reusing its storage. pointAt(k)
// gives the point at position k as an (x, y) pair; no segment holds more than `most` points.
// The columns of a dense curve are read in runs, those of a sparse one point by point.
template <class PointAt, class Fold>
[[gnu::flatten]] void Reduce(const PointAt pointAt, const Fold fold, size_t first, size_t last,
                             const PixelMap map, size_t most, bool dense,
                             std::vector<Polyline> &out) {
  size_t used = 0;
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
    // once it has a second point). A curve is mostly one segment; those after a gap start
    // small and grow as they need.
    seg.reserve(std::min({2 * (last - i) + 1, most, used == 0 ? kSegmentReserve : size_t{8}}));
    if (!map.monotonic)
      i = MapEveryPoint(pointAt, map, i, last, seg);
    else if (dense)
      i = ReadByColumns(pointAt, fold, map, i, last, seg);
    else
      i = ReadByColumns(pointAt, PointByPoint{}, map, i, last, seg);
    // The storage a later segment kept from a longer one before it goes back.
    if (used > 0 && seg.capacity() > 4 * seg.size() + 64) seg.shrink_to_fit();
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
  const PixelMap map(Scale(xMin_, axisX_->GetUnitsPerPixel()), axisX_->GetStartInset(),
                     Scale(axisY_->GetVisibleMin(), axisY_->GetUnitsPerPixel()),
                     axisY_->GetStartInset());
  // At most four points a pixel column: those of the visible range and the one point kept on
  // either side of it.
  const double columns = (xMax_ - xMin_) / axisX_->GetUnitsPerPixel() + 3;
  const size_t most = columns >= 0 && columns < static_cast<double>(kSegmentReserve)
                          ? 4 * static_cast<size_t>(columns) + 4
                          : kSegmentReserve;
  // A curve of more than a few points a column on average is dense.
  const bool dense = static_cast<double>(last - first) > static_cast<double>(kFewPoints) * columns;
  // A vector channel's points are read in place rather than one call each.
  if (const auto *vec = dynamic_cast<const GlyChVector *>(channel)) {
    if (const PointSource *source = vec->GetSource().get()) {
      const PointSource::Points p = source->GetPoints();
      const double base = p.base;
      const std::int32_t *offsets = p.offsets;
      const double *values = p.values;
      const auto pointAt = [base, offsets, values](size_t k) {
        return std::pair<double, double>{base + static_cast<double>(offsets[k]), values[k]};
      };
#if defined(__SSE2__)
      Reduce(pointAt, FoldOffsets{{}, base, offsets, values}, first, last, map, most, dense, out);
#else
      Reduce(pointAt, FoldEach<decltype(pointAt)>{pointAt}, first, last, map, most, dense, out);
#endif
      return;
    }
    const DataPoint *pts = vec->points.data();
    const auto pointAt = [pts](size_t k) { return std::pair<double, double>{pts[k].x, pts[k].y}; };
#if defined(__SSE2__)
    Reduce(pointAt, FoldPairs{{}, pts}, first, last, map, most, dense, out);
#else
    Reduce(pointAt, FoldEach<decltype(pointAt)>{pointAt}, first, last, map, most, dense, out);
#endif
  } else {
    const auto pointAt = [channel](size_t k) { return channel->PointAt(k); };
    Reduce(pointAt, FoldEach<decltype(pointAt)>{pointAt}, first, last, map, most, dense, out);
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

void GlyChVector::SetSource(std::shared_ptr<const PointSource> source) {
  if (source == source_) return;
  source_ = std::move(source);
  Update(this, NeedsLayout);
}

std::pair<double, double> GlyChVector::PointAt(size_t i) const {
  if (source_) {
    const PointSource::Points p = source_->GetPoints();
    return {p.X(i), p.values[i]};
  }
  return {points[i].x, points[i].y};
}

size_t GlyChVector::PointCount() const {
  return source_ ? source_->GetPoints().size : points.size();
}

std::pair<size_t, size_t> GlyChVector::GetRange(double from, double to, int before,
                                                int after) const {
  long long first = 0, last = 0;
  if (source_) {
    const PointSource::Points p = source_->GetPoints();
    // Positions, searched by the x they stand for.
    const auto index = std::views::iota(size_t{0}, p.size);
    first = std::ranges::partition_point(index, [&p, from](size_t k) { return p.X(k) < from; }) -
            index.begin();
    last = std::ranges::partition_point(index, [&p, to](size_t k) { return !(to < p.X(k)); }) -
           index.begin();
  } else {
    auto lower = std::lower_bound(points.begin(), points.end(), from,
                                  [](const DataPoint &a, double v) { return a.x < v; });
    auto upper = std::upper_bound(points.begin(), points.end(), to,
                                  [](double v, const DataPoint &a) { return v < a.x; });
    first = lower - points.begin();
    last = upper - points.begin();
  }
  const long long n = static_cast<long long>(PointCount());
  first = std::clamp(first + before, 0LL, n);
  last = std::clamp(last + after, 0LL, n);
  return {static_cast<size_t>(first), static_cast<size_t>(std::max(first, last))};
}

}  // namespace qz
