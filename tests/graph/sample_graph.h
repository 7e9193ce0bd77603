// A graph as a monitor shows one, for tests that look at its pictures: value and time axes and
// two channels over 12 hours, one reading a minute.
#pragma once

#include <cmath>
#include <memory>

#include "graph/graph.h"
#include "graph/wndgraph.h"

namespace qz::test {

inline constexpr double kSampleT0 = 1800000000.0;  // 2027-01-15 08:00 UTC

// A w x h graph window with the default axes; with back, that background; without curves,
// the channels hold no points.
inline std::unique_ptr<WndGraph> MakeSampleGraph(int w, int h, bool curves = true,
                                                 std::shared_ptr<GlyGraphBack> back = nullptr) {
  auto wnd = std::make_unique<WndGraph>();
  wnd->resize(w, h);
  wnd->Create(nullptr);
  GlyGraph &g = wnd->Graph();
  g.SetMargins(10, 20);
  if (back) g.SetBack(std::move(back));
  auto x = g.GetFirstAxis(kSideBottom), y = g.GetFirstAxis(kSideLeft);
  x->SetTotalRange(kSampleT0, kSampleT0 + 12 * 3600);
  y->SetTotalRange(-20, 40);
  for (int c = 0; c < 2; ++c) {
    auto ch = std::make_shared<GlyChVector>();
    ch->GetDrawLineGraph()->SetColor(c ? 0x00FFFF : 0x00FF00);
    if (curves)
      for (int i = 0; i <= 12 * 60; ++i)
        ch->points.push_back({kSampleT0 + i * 60.0, 10 + 20 * std::sin(i * 0.01 + c * 2) + c * 5});
    g.AddCh(ch);
  }
  g.GetScaleLine()->SetAxis(x);
  g.GetScaleLine()->SetAxis(y);
  wnd->Refresh();
  return wnd;
}

}  // namespace qz::test
