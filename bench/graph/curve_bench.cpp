// Curve reduction: a series turned into the pixel polylines of a plot 1000 pixels wide, ours
// (the channel's layout) beside QCustomPlot's line reduction (QCPGraph::getLines, its adaptive
// sampling and pixel mapping) over an axis rectangle of the same width, and beside a floor, in
// alternating rounds of one run. The floor is the least any reduction does: every visible point
// mapped to its pixel column with one multiplication and each column's highest and lowest
// values kept (no gaps, no rows, no points outside). Each round prints ours / QCustomPlot per
// case; the end prints the medians and their spread (least - largest), and ours / floor.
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
#include <memory>
#include <string>
#include <vector>

#include "bench/rounds.h"
#include "graph/axis.h"
#include "graph/channel.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define QZ_DUMP(name) CALLGRIND_DUMP_STATS_AT(name)
#define QZ_UNDER_VALGRIND() RUNNING_ON_VALGRIND
#else
#define QZ_DUMP(name) ((void)0)
#define QZ_UNDER_VALGRIND() 0
#endif

#ifdef QZ_HAVE_QCUSTOMPLOT
#include <qcustomplot.h>
#include <QApplication>
#endif

namespace {

struct Case {
  int points;
  int percentVisible;
};

double Lo(const Case &c) {
  return c.points * (0.5 - c.percentVisible / 200.0);
}
double Hi(const Case &c) {
  return c.points * (0.5 + c.percentVisible / 200.0);
}
double Y(int i) {
  return 15 * std::sin(i * 0.01);
}

struct Ours {
  explicit Ours(const Case &c) {
    x->SetLength(1032);  // 1000 pixels between the insets
    y->SetLength(132);
    x->SetTotalRange(0, c.points);
    x->SetVisibleRange(Lo(c), Hi(c));
    y->SetTotalRange(-20, 20);
    ch->SetAxisX(x);
    ch->SetAxisY(y);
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

// The least work: each visible point's column by one multiplication, and per column the first,
// highest, lowest and last values, four points a column.
struct Floor {
  explicit Floor(const Case &c) : lo(Lo(c)), hi(Hi(c)), perPixel((Hi(c) - Lo(c)) / 1000) {
    xs.reserve(size_t(c.points));
    ys.reserve(size_t(c.points));
    for (int i = 0; i < c.points; ++i) {
      xs.push_back(i);
      ys.push_back(Y(i));
    }
    out.reserve(4 * 1002);
  }
  size_t Run() {
    out.clear();
    const auto first = size_t(std::lower_bound(xs.begin(), xs.end(), lo) - xs.begin());
    const auto last = size_t(std::upper_bound(xs.begin(), xs.end(), hi) - xs.begin());
    const double scale = 1 / perPixel;
    int column = -1;
    double top = 0, bottom = 0, firstY = 0, lastY = 0;
    for (size_t i = first; i < last; ++i) {
      const int k = static_cast<int>((xs[i] - lo) * scale);
      const double y = ys[i];
      if (k != column) {
        if (column >= 0) out.insert(out.end(), {firstY, top, bottom, lastY});
        column = k;
        firstY = top = bottom = y;
      }
      top = std::max(top, y);
      bottom = std::min(bottom, y);
      lastY = y;
    }
    if (column >= 0) out.insert(out.end(), {firstY, top, bottom, lastY});
    return out.size();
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
    // Laid out at a fixed size: an axis rectangle exactly 1000 pixels wide.
    plot.resize(1100, 200);
    plot.setViewport(QRect(0, 0, 1100, 200));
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
    plot.yAxis->setRange(-20, 20);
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
  std::vector<Case> cases = {{1000, 100},   {1000, 10},    {3168, 100},  {10000, 100},
                             {10000, 10},   {100000, 100}, {100000, 10}, {1000000, 100},
                             {1000000, 10}, {1000000, 1}};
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
      char name[64];
      const auto dump = [&](const char *what) {
        std::snprintf(name, sizeof name, "%s %d,%d%% x%d", what, cases[i].points,
                      cases[i].percentVisible, n);
        QZ_DUMP(name);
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
  std::printf("\n%-16s %11s %11s %7s %11s %9s %9s\n", "case", "ours us", "QCP us", "ratio",
              "(spread)", "kept", "/ floor");
  for (size_t i = 0; i < cases.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%d, %d%%", cases[i].points, cases[i].percentVisible);
    const size_t kept = ours[i]->Run();
    const double floor = toFloor[i].empty() ? 0 : Median(toFloor[i]);
    if (ratio[i].empty()) {
      std::printf("%-16s %11.1f %11s %7s %11s %9zu %9.2f\n", name, Median(us[i]), "-", "-", "",
                  kept, floor);
      continue;
    }
    auto [lo, hi] = std::minmax_element(ratio[i].begin(), ratio[i].end());
    char spread[32];
    std::snprintf(spread, sizeof spread, "%.2f-%.2f", *lo, *hi);
    std::printf("%-16s %11.1f %11.1f %7.2f %11s %9zu %9.2f\n", name, Median(us[i]),
                Median(usQcp[i]), Median(ratio[i]), spread, kept, floor);
  }
  return 0;
}
