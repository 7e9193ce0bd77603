// Curve generation cost: the work follows the visible points and the plot width.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "graph/channel.h"

#ifdef QZ_HAVE_QCUSTOMPLOT
#include <QApplication>
#include <qcustomplot.h>
#endif

namespace {

struct Curve {
  Curve(int points, double visibleFraction) {
    x->SetLength(1032);  // 1000 pixels between the insets
    y->SetLength(132);
    x->SetTotalRange(0, points);
    x->SetVisibleRange(points * (0.5 - visibleFraction / 2), points * (0.5 + visibleFraction / 2));
    y->SetTotalRange(-20, 20);
    ch->SetAxisX(x);
    ch->SetAxisY(y);
    ch->points.reserve(points);
    for (int i = 0; i < points; ++i) ch->points.push_back({double(i), 15 * std::sin(i * 0.01)});
  }
  std::shared_ptr<qz::GlyAxis> x = std::make_shared<qz::GlyAxis>(qz::kSideBottom);
  std::shared_ptr<qz::GlyAxis> y = std::make_shared<qz::GlyAxis>(qz::kSideLeft);
  std::shared_ptr<qz::GlyChVector> ch = std::make_shared<qz::GlyChVector>();
};

void BM_CurveGeneration(benchmark::State &state) {
  Curve c(static_cast<int>(state.range(0)), state.range(1) / 100.0);
  size_t kept = 0;
  for (auto _ : state) {
    c.ch->DoLayout(true);
    kept = 0;
    for (const auto &seg : c.ch->GetSegments()) kept += seg.size();
    benchmark::DoNotOptimize(kept);
  }
  state.counters["kept_points"] = static_cast<double>(kept);
}

// {points, percent in view}
BENCHMARK(BM_CurveGeneration)
    ->Args({3168, 100})
    ->Args({10000, 100})
    ->Args({3168, 50})
    ->Args({1000000, 1})
    ->Args({100000, 10})
    ->Args({1000000, 100})
    ->Unit(benchmark::kMicrosecond);

#ifdef QZ_HAVE_QCUSTOMPLOT
// The same reduction in QCustomPlot: a line graph's adaptive sampling and pixel mapping
// (QCPGraph::getLines) over a plot whose axis rectangle is about as wide as ours.
class ExposedGraph : public QCPGraph {
 public:
  using QCPGraph::QCPGraph;
  using QCPGraph::getLines;
};

void BM_QcpCurveGeneration(benchmark::State &state) {
  static int argc = 1;
  static char name[] = "bench_graph_curve";
  static char *argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    new QApplication(argc, argv);
  }
  const int points = static_cast<int>(state.range(0));
  const double visible = state.range(1) / 100.0;
  QCustomPlot plot;
  // Never shown: the size is given to the layout directly.
  plot.resize(1100, 200);
  plot.setViewport(QRect(0, 0, 1100, 200));
  auto *graph = new ExposedGraph(plot.xAxis, plot.yAxis);
  QVector<double> x, y;
  for (int i = 0; i < points; ++i) {
    x.push_back(i);
    y.push_back(15 * std::sin(i * 0.01));
  }
  graph->setData(x, y, true);
  plot.xAxis->setRange(points * (0.5 - visible / 2), points * (0.5 + visible / 2));
  plot.yAxis->setRange(-20, 20);
  plot.replot(QCustomPlot::rpImmediateRefresh);
  QVector<QPointF> lines;
  const QCPDataRange all(0, graph->dataCount());
  for (auto _ : state) {
    lines.clear();
    graph->getLines(&lines, all);
    benchmark::DoNotOptimize(lines.data());
  }
  state.counters["kept_points"] = static_cast<double>(lines.size());
  state.counters["plot_width"] = plot.axisRect()->width();
}

BENCHMARK(BM_QcpCurveGeneration)
    ->Args({3168, 100})
    ->Args({10000, 100})
    ->Args({3168, 50})
    ->Args({1000000, 1})
    ->Args({100000, 10})
    ->Args({1000000, 100})
    ->Unit(benchmark::kMicrosecond);
#endif

}  // namespace
