#include "graph/states.h"

#include "graph/graph.h"
#include "graph/wndgraph.h"

namespace qz {

WndGraph *SttState::Host() const {
  return graph ? graph->GetHost() : nullptr;
}

void SttState::SetCursorKind(int kind) const {
  if (WndGraph *host = Host()) host->SetCursorKind(kind);
}

void SttState::Invalidate() const {
  if (WndGraph *host = Host()) host->Invalidate();
}

void SttState::ChangeState(SttState *to) {
  GlyGraph *g = graph;
  if (!g || !to) return;
  WndGraph *host = g->GetHost();
  Point p{};
  if (host) {
    host->ReleaseCapture();
    p = host->CursorPos();
  }
  p.x = SatSub(p.x, g->GetX());
  p.y = SatSub(p.y, g->GetY());
  g->SetState(to);
  to->graph = g;
  to->Enter(p);
  if (host) host->Invalidate();
}

SttAxis *SelectAxisState(GlyGraph *graph, std::shared_ptr<GlyAxis> axis) {
  graph->States().axis.SetAxis(std::move(axis));
  return &graph->States().axis;
}

SttCh *SelectChState(GlyGraph *graph, std::shared_ptr<GlyCh> ch) {
  graph->States().ch.SetChannel(std::move(ch));
  return &graph->States().ch;
}

// ---- SttIdle ----------------------------------------------------------------------------------

void SttIdle::Enter(const Point &) {
  graph->ResetEffect();
  SetCursorKind(1);
}

SttState *SttIdle::StateForShape(const std::shared_ptr<GlyShape> &) {
  return nullptr;
}

void SttIdle::OnMouseMove(const Point &p) {
  if (auto axis = FindAxisAt(graph, p)) {
    ChangeState(SelectAxisState(graph, axis));
    return;
  }
  if (auto shape = FindShapeAt(graph, p)) {
    if (SttState *s = StateForShape(shape)) {
      ChangeState(s);
      return;
    }
  }
  if (auto ch = FindChAt(graph, p)) {
    ChangeState(SelectChState(graph, ch));
    return;
  }
  SetCursorKind(1);
}

void SttIdle::OnRButtonUp(const Point &) {
  if (WndGraph *host = Host()) host->OnGraphRButtonUp();
}

// ---- SttAxis ----------------------------------------------------------------------------------

void SttAxis::OnMouseMove(const Point &p) {
  if (!axis_) {
    ChangeState(&graph->States().idle);
    return;
  }
  const std::shared_ptr<GlyAxis> axis = axis_;
  const Point local{SatSub(p.x, axis->GetX()), SatSub(p.y, axis->GetY())};
  if (!axis->HitTest(local)) ChangeState(&graph->States().idle);
  SetCursorKind(1);
}

void SttAxis::OnLButtonDblClk(const Point &) {
  if (WndGraph *host = Host()) host->OnAxisDblClk(axis_);
  ChangeState(&graph->States().idle);
}

void SttAxis::OnRButtonUp(const Point &) {
  if (WndGraph *host = Host()) host->OnAxisRButtonUp(axis_);
  ChangeState(&graph->States().idle);
}

// ---- SttCh ------------------------------------------------------------------------------------

SttCh::SttCh() : popup_(std::make_shared<EffPopupValue>()) {}

int SttCh::Search(const Point &p) {
  if (!ch_) return 0;
  PlotPoint found;
  const int result = ch_->FindPoint({SatSub(p.x, ch_->GetX()), SatSub(p.y, ch_->GetY())}, &found);
  if (result == 1) {
    const Point q{SatAdd(found.x, ch_->GetX()), SatAdd(found.y, ch_->GetY())};
    popup_->SetOrigin(q);
    popup_->SetData(*ch_, found);
    graph->SetEffect(popup_);
    Rect bounds = graph->GetFrame() ? graph->GetFrame()->GetRect() : Rect{};
    if (auto frame = graph->GetFrame()) OffsetRect(bounds, frame->GetX(), frame->GetY());
    OffsetRect(bounds, -q.x, -q.y);
    popup_->SetPlotBounds(bounds);
  }
  return result;
}

void SttCh::Enter(const Point &p) {
  Search(p);
}

void SttCh::OnMouseMove(const Point &p) {
  result_ = Search(p);
  if (result_ == 0) ChangeState(&graph->States().idle);
  if (result_ == 1) {
    Invalidate();
  } else {
    graph->ResetEffect();
    Invalidate();
  }
  SetCursorKind(1);
}

void SttCh::OnRButtonUp(const Point &) {
  if (WndGraph *host = Host()) host->OnChRButtonUp(ch_);
  ChangeState(&graph->States().idle);
}

}  // namespace qz
