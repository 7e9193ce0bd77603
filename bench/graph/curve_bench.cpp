// Curve generation cost: the work follows the visible points and the plot width.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "graph/channel.h"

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

}  // namespace
