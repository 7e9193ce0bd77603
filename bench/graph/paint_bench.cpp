// Painting a monitor-sized set of graphs: 32 graphs of 1000 x 120 pixels, two channels of
// 3168 points each. A full repaint draws the static picture again; an overlay-only repaint
// recomposes the value pop-up over the unchanged picture.
//
// The same run measures the floor (a fill plus one polyline of the reduced points per
// channel; one copy of a finished picture per graph) and, when built with QCustomPlot, the same
// scene drawn by it, and prints the ratios at the end.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "graph/wndgraph.h"

#ifdef QZ_HAVE_QCUSTOMPLOT
#include <qcustomplot.h>
#endif

#include <cstdio>
#include <map>
#include <string>

namespace {

// Milliseconds per iteration of each run of each benchmark; the ratios use the median run.
std::map<std::string, std::vector<double>> &Timings() {
  static std::map<std::string, std::vector<double>> t;
  return t;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

template <typename F>
void Measure(benchmark::State &state, const char *name, F &&body) {
  const auto start = std::chrono::steady_clock::now();
  long long n = 0;
  for (auto _ : state) {
    body();
    ++n;
  }
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (n > 0) Timings()[name].push_back(ms / n);
}

void EnsureApp() {
  static int argc = 1;
  static char name[] = "bench_graph_paint";
  static char *argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    new QApplication(argc, argv);
  }
}

struct Monitor {
  static constexpr int kGraphs = 32;
  static constexpr int kPoints = 3168;
  static constexpr double kT0 = 1800000000.0;

  Monitor() : target(1000, 120, QImage::Format_ARGB32_Premultiplied) {
    EnsureApp();
    for (int g = 0; g < kGraphs; ++g) {
      auto w = std::make_unique<qz::WndGraph>();
      w->resize(1000, 120);
      w->Create(nullptr);
      qz::GlyGraph &graph = w->Graph();
      graph.SetMargins(10, 10);
      graph.GetFirstAxis(qz::kSideBottom)->SetTotalRange(kT0, kT0 + kPoints * 60.0);
      graph.GetFirstAxis(qz::kSideLeft)->SetTotalRange(-20, 40);
      for (int c = 0; c < 2; ++c) {
        auto ch = std::make_shared<qz::GlyChVector>();
        ch->GetDrawLineGraph()->SetColor(c ? 0x00FFFF : 0x00FF00);
        for (int i = 0; i < kPoints; ++i)
          ch->points.push_back({kT0 + i * 60.0, 10 + 15 * std::sin(i * 0.01 + g + c)});
        graph.AddCh(ch);
        channels.push_back(ch);
      }
      graph.GetScaleLine()->SetAxis(graph.GetFirstAxis(qz::kSideBottom));
      graph.GetScaleLine()->SetAxis(graph.GetFirstAxis(qz::kSideLeft));
      w->Refresh();
      windows.push_back(std::move(w));
    }
    PaintAll();
    SavePictures();
  }
  // With QZ_BENCH_SAVE set to a folder, each graph's picture is saved there once (with and
  // without a value pop-up), for comparing the pictures across changes to the drawing code.
  void SavePictures() {
    const QString dir = qEnvironmentVariable("QZ_BENCH_SAVE");
    if (dir.isEmpty()) return;
    for (size_t g = 0; g < windows.size(); g += 7) {
      qz::GlyGraph &graph = windows[g]->Graph();
      for (int withPopup = 0; withPopup < 2; ++withPopup) {
        if (withPopup) {
          auto popup = graph.States().ch.GetPopupValue();
          auto ch = graph.GetChList().front();
          const qz::PlotPoint p = ch->GetSegments().front().at(100);
          popup->SetOrigin(p.x + ch->GetX(), p.y + ch->GetY());
          popup->SetData(*ch, p);
          graph.SetEffect(popup);
        }
        QImage picture(1000, 120, QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::black);
        qz::Dc dc(&picture);
        graph.DrawAt(&dc);
        picture.save(QStringLiteral("%1/graph%2%3.png").arg(dir).arg(g).arg(withPopup ? "p" : ""));
      }
      graph.ResetEffect();
    }
  }
  void PaintAll() {
    for (auto &w : windows) {
      qz::Dc dc(&target);
      w->Graph().DrawAt(&dc);
    }
  }
  QImage target;
  std::vector<std::unique_ptr<qz::WndGraph>> windows;
  std::vector<std::shared_ptr<qz::GlyChVector>> channels;
};

Monitor &Shared() {
  static Monitor *m = new Monitor;
  return *m;
}

// Everything but the background (kept while its size and colours stay) is drawn again, as
// after a change of an axis.
void BM_FullRepaint(benchmark::State &state) {
  Monitor &m = Shared();
  const long long before = m.windows.front()->Graph().BaseDrawCount();
  long long n = 0;
  Measure(state, "full", [&] {
    for (auto &w : m.windows) {
      qz::GlyGraph &g = w->Graph();
      g.Update(g.GetFirstAxis(qz::kSideLeft).get(), qz::GlyGlyph::NeedsRedraw);
    }
    m.PaintAll();
    ++n;
  });
  if (m.windows.front()->Graph().BaseDrawCount() != before + n)
    state.SkipWithError("full repaint left the axes alone");
  state.SetLabel("32 graphs, static picture redrawn");
}

// A change of the curves alone: the picture under them is reused.
void BM_CurvesOnlyRepaint(benchmark::State &state) {
  Monitor &m = Shared();
  const long long before = m.windows.front()->Graph().BaseDrawCount();
  Measure(state, "curves", [&] {
    for (auto &w : m.windows) {
      qz::GlyGraph &g = w->Graph();
      g.Update(g.GetChList().front().get(), qz::GlyGlyph::NeedsRedraw);
    }
    m.PaintAll();
  });
  if (m.windows.front()->Graph().BaseDrawCount() != before)
    state.SkipWithError("curve repaint redrew the axes");
  state.SetLabel("32 graphs, curves redrawn over the kept axes");
}

void BM_RangeChangeRepaint(benchmark::State &state) {
  Monitor &m = Shared();
  int k = 0;
  for (auto _ : state) {
    const double shift = (++k % 2) * 60.0;
    for (auto &w : m.windows) {
      auto x = w->Graph().GetFirstAxis(qz::kSideBottom);
      x->SetVisibleRange(Monitor::kT0 + shift, Monitor::kT0 + Monitor::kPoints * 60.0);
    }
    m.PaintAll();
  }
  state.SetLabel("32 graphs, laid out and redrawn");
}

void BM_OverlayOnlyRepaint(benchmark::State &state) {
  Monitor &m = Shared();
  for (auto &w : m.windows) {
    auto popup = w->Graph().States().ch.GetPopupValue();
    auto ch = w->Graph().GetChList().front();
    const qz::PlotPoint p = ch->GetSegments().front().at(100);
    popup->SetOrigin(p.x + ch->GetX(), p.y + ch->GetY());
    popup->SetData(*ch, p);
    w->Graph().SetEffect(popup);
  }
  m.PaintAll();
  const long long before = m.windows.front()->Graph().StaticDrawCount();
  Measure(state, "overlay", [&] { m.PaintAll(); });
  if (m.windows.front()->Graph().StaticDrawCount() != before)
    state.SkipWithError("overlay paint redrew the static picture");
  state.SetLabel("32 graphs, pop-up over unchanged picture");
}

// Where a full repaint goes: each part of the static picture drawn alone for all 32 graphs
// (0 background, 1 grid lines, 2 axes, 3 curves, 4 frame, 5 the finished picture to the target).
void BM_FullRepaintPart(benchmark::State &state) {
  Monitor &m = Shared();
  const int part = static_cast<int>(state.range(0));
  QImage layer(1000, 120, QImage::Format_ARGB32_Premultiplied);
  layer.fill(Qt::black);
  for (auto _ : state) {
    for (auto &w : m.windows) {
      qz::GlyGraph &g = w->Graph();
      if (part == 5) {
        QPainter p(&m.target);
        p.drawImage(0, 0, layer);
        continue;
      }
      qz::Dc dc(&layer);
      dc.SetAntialias(g.Antialias());
      switch (part) {
        case 0:
          g.GetBack()->DrawAt(&dc);
          break;
        case 1:
          g.GetScaleLine()->DrawAt(&dc);
          break;
        case 2:
          for (const auto &a : g.AllAxes()) a->DrawAt(&dc);
          break;
        case 3:
          dc.SelectClipRgn(g.GetClipRegion());
          for (const auto &c : g.GetChList()) c->DrawAt(&dc);
          break;
        default:
          g.GetFrame()->DrawAt(&dc);
          break;
      }
    }
  }
}

// The floor of a full repaint: per graph a fill and one plain polyline of each channel's reduced
// points, the least any plotting code must do for this scene.
void BM_FloorFull(benchmark::State &state) {
  Monitor &m = Shared();
  std::vector<std::vector<QPolygonF>> lines;
  for (auto &w : m.windows) {
    lines.emplace_back();
    for (const auto &ch : w->Graph().GetChList()) {
      QPolygonF poly;
      for (const auto &seg : ch->GetSegments())
        for (const auto &p : seg) poly.append(QPointF(p.x + ch->GetX(), p.y + ch->GetY()));
      lines.back().push_back(poly);
    }
  }
  Measure(state, "floor_full", [&] {
    for (const auto &graph : lines) {
      QPainter p(&m.target);
      p.fillRect(m.target.rect(), QColor(0, 0, 100));
      for (const auto &poly : graph) {
        p.setPen(QColor(0, 255, 0));
        p.drawPolyline(poly);
      }
    }
  });
  state.SetLabel("32 x (fill + polyline per channel)");
}

// The floor of an overlay-only repaint: one copy of each graph's own finished picture (32
// pictures, as many as on the screen, so they are not all in the processor's cache).
void BM_FloorOverlay(benchmark::State &state) {
  Monitor &m = Shared();
  std::vector<QImage> pictures;
  for (size_t i = 0; i < m.windows.size(); ++i) pictures.push_back(m.target.copy());
  Measure(state, "floor_overlay", [&] {
    for (const QImage &picture : pictures) {
      QPainter p(&m.target);
      p.drawImage(0, 0, picture);
    }
  });
  state.SetLabel("32 picture copies");
}

#ifdef QZ_HAVE_QCUSTOMPLOT
// The same scene in QCustomPlot: 32 plots, two graphs of 3168 points with a circle on every
// point, a date-time x axis and grid lines; the overlay is a text item on a buffered layer.
struct QcpMonitor {
  QcpMonitor() {
    Monitor &m = Shared();
    for (int g = 0; g < Monitor::kGraphs; ++g) {
      auto plot = std::make_unique<QCustomPlot>();
      plot->resize(1000, 120);
      plot->setBackground(QBrush(QColor(0, 0, 100)));
      plot->xAxis->setTicker(QSharedPointer<QCPAxisTickerDateTime>(new QCPAxisTickerDateTime));
      plot->xAxis->setRange(Monitor::kT0, Monitor::kT0 + Monitor::kPoints * 60.0);
      plot->yAxis->setRange(-20, 40);
      for (int c = 0; c < 2; ++c) {
        QCPGraph *graph = plot->addGraph();
        graph->setPen(QPen(c ? QColor(255, 255, 0) : QColor(0, 255, 0)));
        graph->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, 4));
        const auto &pts = m.channels[size_t(g * 2 + c)]->points;
        QVector<double> x, y;
        for (const auto &p : pts) {
          x.push_back(p.x);
          y.push_back(p.y);
        }
        graph->setData(x, y, true);
      }
      plot->addLayer("popup", nullptr, QCustomPlot::limAbove);
      plot->layer("popup")->setMode(QCPLayer::lmBuffered);
      auto *text = new QCPItemText(plot.get());
      text->setLayer("popup");
      text->setText("2027-Jan-15\n09:00:00\n23.5");
      text->position->setCoords(Monitor::kT0 + 100 * 60.0, 10);
      plot->replot(QCustomPlot::rpImmediateRefresh);
      plots.push_back(std::move(plot));
    }
  }
  std::vector<std::unique_ptr<QCustomPlot>> plots;
};

QcpMonitor &SharedQcp() {
  static QcpMonitor *m = new QcpMonitor;
  return *m;
}

void BM_QcpFullRepaint(benchmark::State &state) {
  QcpMonitor &q = SharedQcp();
  Measure(state, "qcp_full", [&] {
    for (auto &p : q.plots) p->replot(QCustomPlot::rpImmediateRefresh);
  });
  state.SetLabel("QCustomPlot, 32 plots replotted");
}

void BM_QcpOverlayRepaint(benchmark::State &state) {
  QcpMonitor &q = SharedQcp();
  Measure(state, "qcp_overlay", [&] {
    for (auto &p : q.plots) p->layer("popup")->replot();
  });
  state.SetLabel("QCustomPlot, 32 overlay layers replotted");
}
#endif

BENCHMARK(BM_FullRepaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurvesOnlyRepaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RangeChangeRepaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OverlayOnlyRepaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullRepaintPart)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorFull)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorOverlay)->Unit(benchmark::kMillisecond);
#ifdef QZ_HAVE_QCUSTOMPLOT
BENCHMARK(BM_QcpFullRepaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QcpOverlayRepaint)->Unit(benchmark::kMillisecond);
#endif

void PrintRatios() {
  std::map<std::string, double> t;
  for (const auto &[name, runs] : Timings())
    if (!runs.empty()) t[name] = Median(runs);
  auto ratio = [&](const char *label, const char *a, const char *b) {
    if (t.count(a) && t.count(b) && t[b] > 0)
      std::printf("%-34s %8.2f ms / %8.2f ms = %6.2f\n", label, t[a], t[b], t[a] / t[b]);
  };
  std::printf("\nRatios (ms per repaint of 32 graphs, median of the runs, wall time):\n");
  ratio("full repaint / floor", "full", "floor_full");
  ratio("curves-only repaint / floor", "curves", "floor_full");
  ratio("overlay repaint / floor", "overlay", "floor_overlay");
  ratio("full repaint / QCustomPlot", "full", "qcp_full");
  ratio("overlay repaint / QCustomPlot", "overlay", "qcp_overlay");
  ratio("QCustomPlot full / floor", "qcp_full", "floor_full");
#ifndef QZ_HAVE_QCUSTOMPLOT
  std::printf("(QCustomPlot not found at build time: no comparison)\n");
#endif
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintRatios();
  return 0;
}
