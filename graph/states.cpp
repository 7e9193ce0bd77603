/*
 * Implements the helpers of the state base, the idle state and the curve-hover state. A state
 * reaches its window through graph->GetHost(). ChangeState is the one path from state to state: it
 * releases capture, turns the cursor position into graph coordinates, installs the target, gives
 * it the graph, calls its Enter and repaints. The Select helpers bind an axis or a channel to the
 * graph's shared state object before it is entered, because Enter may use it at once.
 */
#include "graph/states.h"

#include "graph/graph.h"
#include "graph/wndgraph.h"

namespace qz {

// ---- SttState ---------------------------------------------------------------------------------

WndGraph *SttState::Host() const {
  // Host is null while graph is unset; the helpers below check it and do nothing without a window.
  return graph ? graph->GetHost() : nullptr;
}
// Unlike Host, this dereferences graph without a check, so graph must be set first.
SttSet &SttState::States() const {
  return graph->States();
}

void SttState::SetCursorKind(GraphCursor kind) const {
  if (WndGraph *host = Host()) host->SetCursorKind(kind);
}

void SttState::Invalidate() const {
  if (WndGraph *host = Host()) host->Invalidate();
}

void SttState::CaptureAndClip() const {
  if (WndGraph *host = Host()) {
    host->SetCapture();
    // The clip spans the host from (0, 0) to its width and height.
    host->ClipPointer(Rect{0, 0, host->width(), host->height()});
  }
}

void SttState::Release() const {
  if (WndGraph *host = Host()) host->ReleaseCapture();
}

// Idle's Enter sends the state on again if the graph is in a mode.
void SttState::BackToIdle() {
  ChangeState(&States().idle);
}

// Only releases capture and sets mode 0; the current state stays until something changes it.
void SttState::LeaveMode() {
  Release();
  graph->SetMode(0);
}

void SttState::ChangeState(SttState *to) {
  GlyGraph *g = graph;
  // A null graph or target leaves everything as it is.
  if (!g || !to) return;
  WndGraph *host = g->GetHost();
  Point p{};
  if (host) {
    // Capture is released before Enter, so a target that captures again in Enter keeps its
    // capture.
    host->ReleaseCapture();
    p = host->CursorPos();
  }
  // A cursor at (120, 80) over a graph at (20, 10) enters at (100, 70). With no host, p stays (0,
  // 0) before the shift.
  p.x = SatSub(p.x, g->GetX());
  p.y = SatSub(p.y, g->GetY());
  g->SetState(to);
  // The graph is set before Enter, because Enter calls States() and graph.
  to->graph = g;
  to->Enter(p);
  if (host) host->Invalidate();
}

// The state object is shared by the graph, so the axis must be bound before the caller enters it.
SttAxis *SelectAxisState(GlyGraph *graph, std::shared_ptr<GlyAxis> axis) {
  graph->States().axis.SetAxis(std::move(axis));
  return &graph->States().axis;
}

SttCh *SelectChState(GlyGraph *graph, std::shared_ptr<GlyCh> ch) {
  graph->States().ch.SetChannel(std::move(ch));
  return &graph->States().ch;
}

SttAxisScrollBar *SelectScrollBarState(GlyGraph *graph, std::shared_ptr<GlyAxis> axis) {
  graph->States().axisScrollBar.SetAxis(std::move(axis));
  return &graph->States().axisScrollBar;
}

// ---- SttIdle ----------------------------------------------------------------------------------

void SttIdle::Enter(const Point &) {
  SttSet &s = States();
  // Mode 1 scrolls; modes 2 to 4 zoom with kind mode minus 2 (mode 3 gives kind 1); modes 5 to 9
  // insert shapes. Any other mode stays idle with no effect and the arrow cursor.
  switch (graph->GetMode()) {
    case 1:
      ChangeState(&s.scrollGraph);
      return;
    case 2:
    case 3:
    case 4:
      s.zoom.GetEffect()->kind = graph->GetMode() - 2;
      ChangeState(&s.zoom);
      return;
    case 5:
      ChangeState(&s.insertRect);
      return;
    case 6:
      ChangeState(&s.insertLine);
      return;
    case 7:
      ChangeState(&s.insertArrow);
      return;
    case 8:
      ChangeState(&s.insertTextBox);
      return;
    case 9:
      ChangeState(&s.insertBallon);
      return;
    default:
      graph->ResetEffect();
      SetCursorKind(kCursorArrow);
      return;
  }
}

SttState *SttIdle::StateForShape(const std::shared_ptr<GlyShape> &shape) {
  SttSet &s = States();
  SttShape *state = &s.shape;
  // The most derived types are tested first: ShpTextBox comes before ShpRect, its base, or text
  // boxes would get the rectangle state.
  if (dynamic_cast<ShpBallon *>(shape.get()))
    state = &s.ballon;
  else if (dynamic_cast<ShpTextBox *>(shape.get()))
    state = &s.textBox;
  else if (dynamic_cast<ShpRect *>(shape.get()))
    state = &s.rect;
  else if (dynamic_cast<ShpLine *>(shape.get()))
    state = &s.line;
  // The generic shape state is returned without a shape bound to it.
  if (state != &s.shape) state->SetShape(shape);
  return state;
}

SttState *SttIdle::MoveStateFor(const std::shared_ptr<GlyShape> &shape) {
  States().shapeMove.SetShape(shape);
  return &States().shapeMove;
}

SttState *SttIdle::EdgeStateFor(ShpRect::Part sides, const std::shared_ptr<GlyShape> &shape) {
  States().shapeEdge.SetShape(shape);
  States().shapeEdge.SetSides(sides);
  return &States().shapeEdge;
}

void SttIdle::OnMouseMove(const Point &p) {
  // Priority is axis, then shape, then channel; the first hit wins.
  if (auto axis = FindAxisAt(graph, p)) {
    ChangeState(SelectAxisState(graph, axis));
    return;
  }
  if (auto shape = FindShapeAt(graph, p)) {
    ChangeState(StateForShape(shape));
    return;
  }
  if (auto ch = FindChAt(graph, p)) {
    ChangeState(SelectChState(graph, ch));
    return;
  }
  SetCursorKind(kCursorArrow);
}

void SttIdle::OnRButtonUp(const Point &) {
  if (WndGraph *host = Host()) host->OnGraphRButtonUp();
}

// ---- SttCh ------------------------------------------------------------------------------------

SttCh::SttCh() : popup_(std::make_shared<EffPopupValue>()) {}

GlyCh::Found SttCh::Search(const Point &p) {
  if (!ch_) return GlyCh::kNothing;
  PlotPoint found;
  const GlyCh::Found result =
      ch_->FindPoint({SatSub(p.x, ch_->GetX()), SatSub(p.y, ch_->GetY())}, &found);
  if (result == GlyCh::kOnPoint) {
    // q is the found point back in graph coordinates.
    const Point q{SatAdd(found.x, ch_->GetX()), SatAdd(found.y, ch_->GetY())};
    popup_->SetOrigin(q);
    popup_->SetData(*ch_, found);
    graph->SetEffect(popup_);
    Rect bounds = graph->GetFrame() ? graph->GetFrame()->GetRect() : Rect{};
    if (auto frame = graph->GetFrame()) OffsetRect(bounds, frame->GetX(), frame->GetY());
    // The frame's rectangle, moved to the frame's origin and then by -q, is relative to the
    // pop-up. A frame of (0, 0, 300, 200) at (40, 30) with q at (140, 90) gives (-100, -60, 200,
    // 140). Without a frame, the empty rectangle is only moved by -q.
    OffsetRect(bounds, -q.x, -q.y);
    popup_->SetPlotBounds(bounds);
  }
  return result;
}

void SttCh::Enter(const Point &p) {
  // The result is not stored in result_ here; only OnMouseMove stores it.
  Search(p);
}

void SttCh::OnMouseMove(const Point &p) {
  result_ = Search(p);
  // After the switch to idle the lines below still run: any result other than kOnPoint, kNothing
  // included, clears the pop-up.
  if (result_ == GlyCh::kNothing) ChangeState(&States().idle);
  if (result_ != GlyCh::kOnPoint) graph->ResetEffect();
  Invalidate();
  SetCursorKind(kCursorArrow);
}

void SttCh::OnRButtonUp(const Point &) {
  if (WndGraph *host = Host()) host->OnChRButtonUp(ch_);
  BackToIdle();
}

}  // namespace qz
