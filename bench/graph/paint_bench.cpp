// Painting a monitor-sized set of graphs: 32 graphs of 1000 x 120 pixels, two channels of
// 3168 points each. A full repaint draws the static picture again; an overlay-only repaint
// recomposes the value pop-up over the unchanged picture.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <cmath>
#include <memory>
#include <vector>

#include "graph/wndgraph.h"

namespace {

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

void BM_FullRepaint(benchmark::State &state) {
  Monitor &m = Shared();
  for (auto _ : state) {
    for (auto &w : m.windows) w->Graph().SetFlag(qz::GlyGlyph::NeedsRedraw, true);
    m.PaintAll();
  }
  state.SetLabel("32 graphs, static picture redrawn");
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
  for (auto _ : state) m.PaintAll();
  if (m.windows.front()->Graph().StaticDrawCount() != before)
    state.SkipWithError("overlay paint redrew the static picture");
  state.SetLabel("32 graphs, pop-up over unchanged picture");
}

BENCHMARK(BM_FullRepaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RangeChangeRepaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OverlayOnlyRepaint)->Unit(benchmark::kMillisecond);

}  // namespace
