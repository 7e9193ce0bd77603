/*
 * Implements the axis hover state and the states of the scroll-bar parts. SttAxis hands over to
 * the bar state when the pointer is on the bar. The bar state's Enter tests the parts in a fixed
 * order and passes its axis and range effect to the part's state with MoveTo. A part goes back
 * with BackToBar. Parts that repeat while held use one-shot window timers, restarted from each
 * Tick. Presses take capture between BeginScroll and EndScroll, and the hot code set on the bar
 * picks the branch each OnMouseMove runs.
 */
#include "graph/states_axis.h"

#include "graph/graph.h"
#include "graph/states.h"
#include "graph/wndgraph.h"

namespace qz {

// ---- SttAxis ----------------------------------------------------------------------------------

void SttAxis::OnMouseMove(const Point &p) {
  // The local shared_ptr keeps the axis alive through the state changes below.
  const std::shared_ptr<GlyAxis> axis = axis_;
  if (!axis) {
    BackToIdle();
    return;
  }
  const Point local{SatSub(p.x, axis->GetX()), SatSub(p.y, axis->GetY())};
  // Leaving the axis enters idle but does not return: the scroll-bar test and the cursor still
  // run.
  if (!axis->HitTest(local)) ChangeState(&States().idle);
  const auto bar = axis->GetScrollBar();
  // The bar's local point is the axis-local point minus the bar's origin.
  if (bar->HitTest({SatSub(local.x, bar->GetX()), SatSub(local.y, bar->GetY())}))
    ChangeState(SelectScrollBarState(graph, axis));
  SetCursorKind(kCursorArrow);
}

void SttAxis::OnLButtonDblClk(const Point &) {
  if (WndGraph *host = Host()) host->OnAxisDblClk(axis_);
  BackToIdle();
}

void SttAxis::OnRButtonUp(const Point &) {
  if (WndGraph *host = Host()) host->OnAxisRButtonUp(axis_);
  BackToIdle();
}

// ---- scroll-bar states ------------------------------------------------------------------------

SttAxisScrollBar::SttAxisScrollBar() : effect_(std::make_shared<EffDisplayAxisRange>()) {}

void SttAxisScrollBar::SetAxis(std::shared_ptr<GlyAxis> axis) {
  axis_ = std::move(axis);
  // The range effect always follows the axis given here.
  if (effect_) effect_->SetAxis(axis_);
}

std::shared_ptr<GlyScrollBar> SttAxisScrollBar::GetScrollBar() const {
  return axis_ ? axis_->GetScrollBar() : nullptr;
}

bool SttAxisScrollBar::IsVertical() const {
  auto bar = GetScrollBar();
  return bar && bar->IsVertical();
}

bool SttAxisScrollBar::IsHot(GlyScrollBar::Hot code) const {
  auto bar = GetScrollBar();
  return bar && bar->GetHot() == code;
}

void SttAxisScrollBar::SetHot(GlyScrollBar::Hot code) const {
  if (auto bar = GetScrollBar()) bar->SetHot(code);
  Invalidate();
}

void SttAxisScrollBar::ScrollBy(int step) const {
  auto bar = GetScrollBar();
  if (!bar) return;
  const Rect t = bar->GetThumbRect();
  // Vertical bars subtract the step from top, horizontal ones add it to left. A step of 2 moves a
  // vertical thumb whose top is 50 to 48.
  if (bar->IsVertical())
    bar->MoveThumb({t.left, SatSub(t.top, step)});
  else
    bar->MoveThumb({SatAdd(t.left, step), t.top});
  Invalidate();
}

void SttAxisScrollBar::ResetRange() const {
  auto bar = GetScrollBar();
  // The range is reset only when the total range is not empty and the visible range differs from
  // it. The window is repainted either way.
  if (bar && bar->GetTotalMin() < bar->GetTotalMax() &&
      (bar->GetVisibleMin() != bar->GetTotalMin() || bar->GetVisibleMax() != bar->GetTotalMax()))
    bar->SetVisibleRange(bar->GetTotalMin(), bar->GetTotalMax());
  Invalidate();
}

Point SttAxisScrollBar::ToBar(const Point &p) const {
  auto bar = GetScrollBar();
  return bar ? RootToLocal(bar.get(), p) : p;
}

void SttAxisScrollBar::ShowEffect() const {
  graph->SetEffect(effect_);
}

void SttAxisScrollBar::MoveTo(SttAxisScrollBar *part) {
  // The fields are copied directly rather than through SetAxis, so the part shows the same effect
  // object as the bar.
  part->axis_ = axis_;
  part->effect_ = effect_;
  ChangeState(part);
}

void SttAxisScrollBar::BackToBar() {
  SttAxisScrollBar &bar = States().axisScrollBar;
  bar.axis_ = axis_;
  bar.effect_ = effect_;
  ChangeState(&bar);
}

void SttAxisScrollBar::Enter(const Point &p) {
  const Point b = ToBar(p);
  // Any effect is cleared first. A part shows the range effect again only on a press.
  graph->SetEffect(nullptr);
  auto bar = GetScrollBar();
  SttSet &s = States();
  if (!bar || !bar->HitTest(b)) {
    if (bar) bar->SetHot(GlyScrollBar::kNone);
    BackToIdle();
    return;
  }
  // The first matching part wins, in this order: increment button, decrement button, thumb, the
  // two edges, then the two tracks.
  if (OnPart(b, bar->GetIncBtnRect()))
    MoveTo(&s.incBtn);
  else if (OnPart(b, bar->GetDecBtnRect()))
    MoveTo(&s.decBtn);
  else if (OnPart(b, bar->GetThumbRect()))
    MoveTo(&s.scrBtn);
  else if (OnPart(b, bar->GetIncEdgeRect()))
    MoveTo(&s.incEdge);
  else if (OnPart(b, bar->GetDecEdgeRect()))
    MoveTo(&s.decEdge);
  else if (OnPart(b, bar->GetIncScrRect()))
    MoveTo(&s.incScr);
  else if (OnPart(b, bar->GetDecScrRect()))
    MoveTo(&s.decScr);
  else {
    bar->SetHot(GlyScrollBar::kNone);
    SetCursorKind(kCursorArrow);
  }
}

SttAxisScrollBarRepeat::~SttAxisScrollBarRepeat() {
  // The pending timer is killed, because its callback holds this.
  StopRepeat();
}

void SttAxisScrollBarRepeat::StartRepeat(int ms) {
  StopRepeat();
  WndGraph *host = Host();
  if (!host) return;
  // The window is remembered, so StopRepeat kills the timer on the same window that started it.
  timerHost_ = host;
  timer_ = host->Timers().Start(ms, [this](int id) {
    // A callback whose id is not the current timer is ignored. timer_ is cleared before Tick, so
    // Tick can start the next timer.
    if (id != timer_) return;
    timer_ = 0;
    timerHost_ = nullptr;
    Tick();
  });
}

void SttAxisScrollBarRepeat::StopRepeat() {
  if (timer_ && timerHost_) timerHost_->Timers().Kill(timer_);
  timer_ = 0;
  timerHost_ = nullptr;
}

void SttAxisScrollBarRepeat::Enter(const Point &) {
  SetHot(hover_);
  SetCursorKind(kCursorArrow);
}

void SttAxisScrollBarRepeat::OnMouseMove(const Point &p) {
  SetCursorKind(kCursorArrow);
  const bool on = OnPart(ToBar(p), Part());
  // Hovered and leaving goes back to the bar; pressed and leaving switches to the off code; off
  // and returning presses again and resumes the 50 ms repeat.
  if (IsHot(hover_)) {
    if (!on) BackToBar();
  } else if (IsHot(pressed_)) {
    if (!on) SetHot(off_);
  } else if (IsHot(off_)) {
    if (on) {
      SetHot(pressed_);
      StartRepeat(50);
    }
  }
}

void SttAxisScrollBarRepeat::OnLButtonDown(const Point &) {
  if (WndGraph *host = Host()) host->BeginScroll();
  // The first step comes at once with the press, and the first repeat after 500 ms.
  SetHot(pressed_);
  Step();
  ShowEffect();
  StartRepeat(500);
  if (WndGraph *host = Host()) host->SetCapture();
}

void SttAxisScrollBarRepeat::OnLButtonUp(const Point &) {
  if (WndGraph *host = Host()) host->EndScroll();
  StopRepeat();
  Release();
  // The bar state hit-tests the pointer again and picks the part now under it.
  BackToBar();
}

Rect SttAxisScrollBarButton::Part() const {
  auto bar = GetScrollBar();
  if (!bar) return {};
  return inc_ ? bar->GetIncBtnRect() : bar->GetDecBtnRect();
}

void SttAxisScrollBarButton::Tick() {
  // In the off state the timer is not restarted, so repeating stops until the pointer comes back.
  if (!IsHot(pressed_)) return;
  Step();
  StartRepeat(50);
  Invalidate();
}

Rect SttAxisScrollBarTrack::Part() const {
  auto bar = GetScrollBar();
  if (!bar) return {};
  return inc_ ? bar->GetIncScrRect() : bar->GetDecScrRect();
}

void SttAxisScrollBarTrack::Step() const {
  auto bar = GetScrollBar();
  if (!bar) return;
  if (inc_)
    bar->PageInc();
  else
    bar->PageDec();
  Invalidate();
}

// The cursor is read again because the track may no longer be under a pointer that has not moved.
// Leaving the track switches to off without restarting the timer.
void SttAxisScrollBarTrack::Tick() {
  if (!IsHot(pressed_)) return;
  WndGraph *host = Host();
  Point p = host ? host->CursorPos() : Point{};
  // As in ChangeState, the cursor is moved into graph coordinates.
  p = {SatSub(p.x, graph->GetX()), SatSub(p.y, graph->GetY())};
  if (!OnPart(ToBar(p), Part())) {
    SetHot(off_);
    return;
  }
  Step();
  StartRepeat(50);
}

void SttAxisScrollBarScrBtn::Enter(const Point &) {
  SetHot(GlyScrollBar::kThumbHover);
  SetCursorKind(kCursorArrow);
}

void SttAxisScrollBarScrBtn::OnMouseMove(const Point &p) {
  auto bar = GetScrollBar();
  const Point b = ToBar(p);
  if (IsHot(GlyScrollBar::kThumbHover)) {
    if (!bar || !OnPart(b, bar->GetThumbRect())) BackToBar();
  } else if (IsHot(GlyScrollBar::kThumbDrag)) {
    // The thumb keeps the grab offset from the pointer.
    bar->MoveThumb({SatAdd(b.x, grab_.x), SatAdd(b.y, grab_.y)});
    Invalidate();
  } else {
    SetCursorKind(kCursorArrow);
  }
}

void SttAxisScrollBarScrBtn::OnLButtonDown(const Point &p) {
  auto bar = GetScrollBar();
  if (!bar) return;
  if (WndGraph *host = Host()) host->BeginScroll();
  SetHot(GlyScrollBar::kThumbDrag);
  const Point b = ToBar(p);
  const Rect t = bar->GetThumbRect();
  // A thumb whose left is 40, pressed at x 55, gives a grab of -15. Moving the pointer to 75 then
  // puts the thumb's left at 60, so the grabbed spot stays under the pointer.
  grab_ = {SatSub(t.left, b.x), SatSub(t.top, b.y)};
  ShowEffect();
  if (WndGraph *host = Host()) host->SetCapture();
}

void SttAxisScrollBarScrBtn::OnLButtonUp(const Point &) {
  if (WndGraph *host = Host()) host->EndScroll();
  Release();
  BackToBar();
}

void SttAxisScrollBarScrBtn::OnLButtonDblClk(const Point &) {
  // A double-click shows the whole total range.
  ResetRange();
  Invalidate();
}

void SttAxisScrollBarEdge::Enter(const Point &) {
  SetHot(Hover());
  SetCursorKind(Cursor());
}

void SttAxisScrollBarEdge::OnMouseMove(const Point &p) {
  SetCursorKind(Cursor());
  auto bar = GetScrollBar();
  if (!bar) return;
  const Point b = ToBar(p);
  if (IsHot(Drag())) {
    // While dragging, the edge follows the pointer in bar coordinates. While hovering, leaving the
    // edge goes back to the bar.
    if (inc_)
      bar->MoveIncEdge(b);
    else
      bar->MoveDecEdge(b);
    Invalidate();
  } else if (IsHot(Hover()) && !OnPart(b, inc_ ? bar->GetIncEdgeRect() : bar->GetDecEdgeRect())) {
    BackToBar();
  }
}

void SttAxisScrollBarEdge::OnLButtonDown(const Point &) {
  if (WndGraph *host = Host()) host->BeginScroll();
  // The drag code makes the following moves move the edge; capture keeps the moves coming if the
  // pointer leaves the window.
  SetHot(Drag());
  ShowEffect();
  if (WndGraph *host = Host()) host->SetCapture();
}

void SttAxisScrollBarEdge::OnLButtonUp(const Point &) {
  if (WndGraph *host = Host()) host->EndScroll();
  Release();
  BackToBar();
}

}  // namespace qz
