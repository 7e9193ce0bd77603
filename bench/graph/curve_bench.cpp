// Curve reduction: a series turned into the pixel polylines of a plot 1000 pixels wide, ours
// (the channel's layout) beside QCustomPlot's line reduction (QCPGraph::getLines, its adaptive
// sampling and pixel mapping) over an axis rectangle of the same width, and beside a floor, in
// alternating rounds of one run. The floor is the least work that draws the same picture: each
// pixel column's first, highest, lowest and last values and nothing else (no gaps, no rows, no
// points outside the range). Each round prints ours / QCustomPlot per case; the end prints the
// medians and their spread (least - largest), and ours / floor. Before the rounds the floor's
// picture is checked against ours. The case "3168,100%,in-place,35px" is the monitor row's: its
// series read where the owner keeps it (whole x offsets from a base beside the values) instead
// of from the channel's own points, into a plot 35 pixels high; QCustomPlot and the floor draw
// the same picture from their own copies.
// Arguments: [rounds] (default 15) [case number] [ours|qcp|floor].
//
// Under callgrind (valgrind --tool=callgrind --collect-atstart=no) every timed loop is dumped
// on its own, named "<side> <case> x<calls>": bench/graph/curve_instructions.py runs that and
// prints the instructions of a call per side and case, with the ratios.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/rounds.h"
#include "graph/axis.h"
#include "graph/channel.h"
#include "graph/pointsource.h"

#ifdef QZ_HAVE_QCUSTOMPLOT
#include <qcustomplot.h>
#include <QApplication>
#endif

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int kColumns = 1000;

struct Case {
  int points;
  int percentVisible;
  bool inPlace = false;  // ours reads the series in place (PointSource)
  int rows = 100;        // the plot's height in pixels
  double yHi = 20;       // the value range, from -20
};

std::string Name(const Case &c) {
  return std::to_string(c.points) + "," + std::to_string(c.percentVisible) + "%" +
         (c.inPlace ? ",in-place" : "") +
         (c.rows != 100 ? "," + std::to_string(c.rows) + "px" : "");
}

double Lo(const Case &c) {
  return c.points * (0.5 - c.percentVisible / 200.0);
}
double Hi(const Case &c) {
  return c.points * (0.5 + c.percentVisible / 200.0);
}
double Y(int i) {
  return 15 * std::sin(i * 0.01);
}

// A series kept by its owner and read in place, as a monitor row's is.
class Series : public qz::PointSource {
 public:
  explicit Series(int points) {
    for (int i = 0; i < points; ++i) {
      offsets.push_back(i);
      values.push_back(Y(i));
    }
  }
  Points GetPoints() const override { return {0.0, offsets.data(), values.data(), values.size()}; }
  std::vector<std::int32_t> offsets;
  std::vector<double> values;
};

struct Ours {
  explicit Ours(const Case &c) {
    x->SetLength(kColumns + 32);  // 1000 pixels between the insets
    y->SetLength(c.rows + 32);
    x->SetTotalRange(0, c.points);
    x->SetVisibleRange(Lo(c), Hi(c));
    y->SetTotalRange(-20, c.yHi);
    ch->SetAxisX(x);
    ch->SetAxisY(y);
    if (c.inPlace) {
      ch->SetSource(std::make_shared<Series>(c.points));
      return;
    }
    ch->points.reserve(size_t(c.points));
    for (int i = 0; i < c.points; ++i) ch->points.push_back({double(i), Y(i)});
  }
  size_t Run() {
    ch->DoLayout(true);
    size_t kept = 0;
    for (const auto &seg : ch->GetSegments()) kept += seg.size();
    return kept;
  }
  std::shared_ptr<qz::GlyAxis> x = std::make_shared<qz::GlyAxis>(qz::kSideBottom);
  std::shared_ptr<qz::GlyAxis> y = std::make_shared<qz::GlyAxis>(qz::kSideLeft);
  std::shared_ptr<qz::GlyChVector> ch = std::make_shared<qz::GlyChVector>();
};

// The least work that draws the same picture: per pixel column its first, highest, lowest and
// last values, written in place, and nothing else. A point's column is the axis's (its offset
// in pixels with the axis's bias, rounded down). Where a column holds a few points on
// average, each point's column is found by one multiplication; where it holds more, the
// column's end is searched for (the x ascend: galloping, then halving) and its values'
// extremes are taken two at a time, with no test a point.
struct Floor {
  // From this many points a column on average the columns are searched for.
  static constexpr int kSearchFrom = 8;

  explicit Floor(const Case &c) : lo(Lo(c)), hi(Hi(c)), perPixel((Hi(c) - Lo(c)) / kColumns) {
    xs.reserve(size_t(c.points));
    ys.reserve(size_t(c.points));
    for (int i = 0; i < c.points; ++i) {
      xs.push_back(i);
      ys.push_back(Y(i));
    }
    // A point at hi lies in one column past the last.
    out.resize(4 * (kColumns + 1));
  }
  size_t Run() {
    const auto first = size_t(std::lower_bound(xs.begin(), xs.end(), lo) - xs.begin());
    const auto last = size_t(std::upper_bound(xs.begin(), xs.end(), hi) - xs.begin());
    if (first == last) return 0;
    return last - first < size_t(kSearchFrom) * kColumns ? EachPoint(first, last)
                                                         : EachColumn(first, last);
  }

  size_t EachPoint(size_t first, size_t last) {
    const double scale = 1 / perPixel;
    const double *x = xs.data(), *y = ys.data();
    double *o = out.data();
    int column = static_cast<int>((x[first] - lo) * scale + qz::kPixelBias);
    double top = y[first], bottom = top, end = top;
    o[0] = top;
    for (size_t i = first + 1; i < last; ++i) {
      const int k = static_cast<int>((x[i] - lo) * scale + qz::kPixelBias);
      const double v = y[i];
      if (k != column) {
        o[1] = top;
        o[2] = bottom;
        o[3] = end;
        o += 4;
        o[0] = top = bottom = v;
        column = k;
      }
      top = std::max(top, v);
      bottom = std::min(bottom, v);
      end = v;
    }
    o[1] = top;
    o[2] = bottom;
    o[3] = end;
    return size_t(o - out.data()) / 4 + 1;
  }

  size_t EachColumn(size_t first, size_t last) {
    const double *x = xs.data(), *y = ys.data();
    double *o = out.data();
    size_t b = first;
    for (int k = 1; k <= kColumns && b < last; ++k) {
      const double edge = lo + (k - qz::kPixelBias) * perPixel;
      if (!(x[b] < edge)) continue;  // an empty column
      // The first point at or past the edge.
      size_t in = b, past = last;
      for (size_t step = 1; step < last - in; step *= 2) {
        if (!(x[in + step] < edge)) {
          past = in + step;
          break;
        }
        in += step;
      }
      while (past - in > 1) {
        const size_t mid = in + (past - in) / 2;
        (x[mid] < edge ? in : past) = mid;
      }
      Column(y, b, past, o);
      o += 4;
      b = past;
    }
    // The points at hi.
    if (b < last) {
      Column(y, b, last, o);
      o += 4;
    }
    return size_t(o - out.data()) / 4;
  }

  // The first, highest, lowest and last of the values [b, e).
  static void Column(const double *y, size_t b, size_t e, double *o) {
    o[0] = y[b];
    o[3] = y[e - 1];
    Extremes(y + b, e - b, &o[1], &o[2]);
  }

  // The highest and lowest of n values.
  static void Extremes(const double *v, size_t n, double *high, double *low) {
    size_t i = 0;
#if defined(__SSE2__)
    __m128d h = _mm_set1_pd(v[0]), l = h, h2 = h, l2 = h;
    for (; i + 4 <= n; i += 4) {
      const __m128d a = _mm_loadu_pd(v + i), b = _mm_loadu_pd(v + i + 2);
      h = _mm_max_pd(h, a);
      l = _mm_min_pd(l, a);
      h2 = _mm_max_pd(h2, b);
      l2 = _mm_min_pd(l2, b);
    }
    h = _mm_max_pd(h, h2);
    l = _mm_min_pd(l, l2);
    double hs = std::max(_mm_cvtsd_f64(h), _mm_cvtsd_f64(_mm_unpackhi_pd(h, h)));
    double ls = std::min(_mm_cvtsd_f64(l), _mm_cvtsd_f64(_mm_unpackhi_pd(l, l)));
#else
    double hs = v[0], ls = v[0];
#endif
    for (; i < n; ++i) {
      hs = std::max(hs, v[i]);
      ls = std::min(ls, v[i]);
    }
    *high = hs;
    *low = ls;
  }

  double lo, hi, perPixel;
  std::vector<double> xs, ys, out;
};

#ifdef QZ_HAVE_QCUSTOMPLOT
class ExposedGraph : public QCPGraph {
 public:
  using QCPGraph::getLines;
  using QCPGraph::QCPGraph;
};

struct Qcp {
  explicit Qcp(const Case &c) {
    // Laid out at a fixed size: an axis rectangle exactly 1000 pixels wide and as high as ours.
    plot.resize(1100, c.rows + 20);
    plot.setViewport(QRect(0, 0, 1100, c.rows + 20));
    plot.axisRect()->setAutoMargins(QCP::msNone);
    plot.axisRect()->setMargins(QMargins(50, 10, 50, 10));
    graph = new ExposedGraph(plot.xAxis, plot.yAxis);
    QVector<double> xs, ys;
    xs.reserve(c.points);
    ys.reserve(c.points);
    for (int i = 0; i < c.points; ++i) {
      xs.push_back(i);
      ys.push_back(Y(i));
    }
    graph->setData(xs, ys, true);
    plot.xAxis->setRange(Lo(c), Hi(c));
    plot.yAxis->setRange(-20, c.yHi);
    plot.replot(QCustomPlot::rpImmediateRefresh);
  }
  size_t Run() {
    lines.clear();
    graph->getLines(&lines, QCPDataRange(0, graph->dataCount()));
    return size_t(lines.size());
  }
  QCustomPlot plot;
  ExposedGraph *graph = nullptr;
  QVector<QPointF> lines;
};
#endif

using qz::bench::Median;

// The floor draws the same picture as ours: in each visible column the top and bottom pixel rows
// of ours' kept points against the rows of the floor's highest and lowest values. Prints the
// columns of each and how many differ.
void CompareWithFloor(const Case &c, Ours &ours, Floor &floor) {
  ours.Run();
  const size_t columns = floor.Run();
  const auto row = [&](double v) { return ours.y->ValueOffset(v); };
  std::map<int, std::pair<int, int>> byColumn;
  for (const auto &seg : ours.ch->GetSegments())
    for (const qz::PlotPoint &p : seg) {
      if (p.dx < Lo(c) || p.dx > Hi(c)) continue;
      const int r = row(p.dy);
      auto [it, fresh] = byColumn.try_emplace(p.x, r, r);
      it->second = {std::max(it->second.first, r), std::min(it->second.second, r)};
    }
  size_t k = 0, differ = 0;
  for (const auto &[x, rows] : byColumn) {
    if (k >= columns || rows.first != row(floor.out[4 * k + 1]) ||
        rows.second != row(floor.out[4 * k + 2]))
      ++differ;
    ++k;
  }
  std::printf("  %-24s %5zu columns, floor %5zu, %zu differ\n", Name(c).c_str(), byColumn.size(),
              columns, differ + (columns > k ? columns - k : 0));
}

// Microseconds per call.
double Time(int n, const std::function<size_t()> &body) {
  volatile size_t sink = 0;
  return qz::bench::TimePerIteration<std::micro>(n, [&] { sink = sink + body(); });
}

}  // namespace

int main(int argc, char **argv) {
#ifdef QZ_HAVE_QCUSTOMPLOT
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
#endif
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  // The monitor row's case: 3168 points in a band 35 pixels high, the series read in place.
  const Case row{.points = 3168, .percentVisible = 100, .inPlace = true, .rows = 35, .yHi = 40};
  std::vector<Case> cases = {{1000, 100},    {1000, 10},    {3168, 100},   row,
                             {10000, 100},   {10000, 10},   {100000, 100}, {100000, 10},
                             {1000000, 100}, {1000000, 10}, {1000000, 1}};
  // A second argument picks one case by its number (from 1), a third ("ours" or "qcp") one
  // side, for a profiler.
  const std::string side = argc > 3 ? argv[3] : "";
  if (argc > 2) {
    const size_t k = static_cast<size_t>(std::atoi(argv[2]));
    if (k >= 1 && k <= cases.size()) cases = {cases[k - 1]};
  }
  std::vector<std::unique_ptr<Ours>> ours;
  for (const Case &c : cases) ours.push_back(std::make_unique<Ours>(c));
  std::vector<std::unique_ptr<Floor>> floors;
  for (const Case &c : cases) floors.push_back(std::make_unique<Floor>(c));
#ifdef QZ_HAVE_QCUSTOMPLOT
  std::vector<std::unique_ptr<Qcp>> qcp;
  for (const Case &c : cases) qcp.push_back(std::make_unique<Qcp>(c));
#endif
  std::printf("the floor's picture against ours (highest and lowest value a column):\n");
  for (size_t i = 0; i < cases.size(); ++i) CompareWithFloor(cases[i], *ours[i], *floors[i]);
  std::vector<std::vector<double>> us(cases.size()), usQcp(cases.size()), ratio(cases.size()),
      toFloor(cases.size());
  std::printf("ours / QCustomPlot per case (points, %% visible), per round:\n");
  for (int r = 0; r < rounds; ++r) {
    std::printf("round %2d:", r + 1);
    for (size_t i = 0; i < cases.size(); ++i) {
      // Under valgrind a few calls give exact counts.
      const int n =
          QZ_UNDER_VALGRIND()
              ? 3
              : std::max(3, 2000000 / std::max(1, cases[i].points * cases[i].percentVisible / 100));
      const bool qcpFirst = r % 2;
      double a = 0, b = 0, f = 0;
      const auto dump = [&](const char *what) {
        qz::bench::DumpCount(std::string(what) + " " + Name(cases[i]), n);
      };
      auto runOurs = [&] {
        a = Time(n, [&] { return ours[i]->Run(); });
        dump("ours");
      };
      auto runFloor = [&] {
        f = Time(n, [&] { return floors[i]->Run(); });
        dump("floor");
      };
#ifdef QZ_HAVE_QCUSTOMPLOT
      auto runQcp = [&] {
        b = Time(n, [&] { return qcp[i]->Run(); });
        dump("qcp");
      };
#else
      auto runQcp = [] {};
#endif
      if (qcpFirst && (side.empty() || side == "qcp")) runQcp();
      if (side.empty() || side == "ours") runOurs();
      if (side.empty() || side == "floor") runFloor();
      if (!qcpFirst && (side.empty() || side == "qcp")) runQcp();
      us[i].push_back(a);
      if (a > 0 && f > 0) toFloor[i].push_back(a / f);
      if (b > 0) {
        usQcp[i].push_back(b);
        ratio[i].push_back(a / b);
        std::printf(" %5.2f", a / b);
      } else {
        std::printf(" %8.1fus", a);
      }
    }
    std::printf("\n");
  }
  std::printf("\n%-24s %11s %11s %7s %11s %9s %9s\n", "case", "ours us", "QCP us", "ratio",
              "(spread)", "kept", "/ floor");
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string name = Name(cases[i]);
    const size_t kept = ours[i]->Run();
    const double floor = toFloor[i].empty() ? 0 : Median(toFloor[i]);
    if (ratio[i].empty()) {
      std::printf("%-24s %11.1f %11s %7s %11s %9zu %9.2f\n", name.c_str(), Median(us[i]), "-", "-",
                  "", kept, floor);
      continue;
    }
    auto [lo, hi] = std::minmax_element(ratio[i].begin(), ratio[i].end());
    char spread[32];
    std::snprintf(spread, sizeof spread, "%.2f-%.2f", *lo, *hi);
    std::printf("%-24s %11.1f %11.1f %7.2f %11s %9zu %9.2f\n", name.c_str(), Median(us[i]),
                Median(usQcp[i]), Median(ratio[i]), spread, kept, floor);
  }
  return 0;
}
