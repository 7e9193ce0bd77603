#include "graph/states.h"

#include <cmath>
#include <cstdlib>

#include "graph/graph.h"
#include "graph/wndgraph.h"

namespace qz {

// ---- SttState ---------------------------------------------------------------------------------

WndGraph *SttState::Host() const {
  return graph ? graph->GetHost() : nullptr;
}
SttSet &SttState::States() const {
  return graph->States();
}

void SttState::SetCursorKind(int kind) const {
  if (WndGraph *host = Host()) host->SetCursorKind(kind);
}

void SttState::Invalidate() const {
  if (WndGraph *host = Host()) host->Invalidate();
}

void SttState::CaptureAndClip() const {
  if (WndGraph *host = Host()) {
    host->SetCapture();
    host->ClipPointer(Rect{0, 0, host->width(), host->height()});
  }
}

void SttState::Release() const {
  if (WndGraph *host = Host()) host->ReleaseCapture();
}

void SttState::BackToIdle() {
  ChangeState(&States().idle);
}

void SttState::LeaveMode() {
  Release();
  graph->SetMode(0);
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

SttAxisScrollBar *SelectScrollBarState(GlyGraph *graph, std::shared_ptr<GlyAxis> axis) {
  graph->States().axisScrollBar.SetAxis(std::move(axis));
  return &graph->States().axisScrollBar;
}

// ---- SttIdle ----------------------------------------------------------------------------------

void SttIdle::Enter(const Point &) {
  SttSet &s = States();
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
      SetCursorKind(1);
      return;
  }
}

SttState *SttIdle::StateForShape(const std::shared_ptr<GlyShape> &shape) {
  SttSet &s = States();
  SttShape *state = &s.shape;
  if (dynamic_cast<ShpBallon *>(shape.get()))
    state = &s.ballon;
  else if (dynamic_cast<ShpTextBox *>(shape.get()))
    state = &s.textBox;
  else if (dynamic_cast<ShpRect *>(shape.get()))
    state = &s.rect;
  else if (dynamic_cast<ShpLine *>(shape.get()))
    state = &s.line;
  if (state != &s.shape) state->SetShape(shape);
  return state;
}

SttState *SttIdle::MoveStateFor(const std::shared_ptr<GlyShape> &shape) {
  States().shapeMove.SetShape(shape);
  return &States().shapeMove;
}

SttState *SttIdle::EdgeStateFor(int code, const std::shared_ptr<GlyShape> &shape) {
  States().shapeEdge.SetShape(shape);
  States().shapeEdge.SetCode(code);
  return &States().shapeEdge;
}

void SttIdle::OnMouseMove(const Point &p) {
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
  SetCursorKind(1);
}

void SttIdle::OnRButtonUp(const Point &) {
  if (WndGraph *host = Host()) host->OnGraphRButtonUp();
}

// ---- SttAxis ----------------------------------------------------------------------------------

void SttAxis::OnMouseMove(const Point &p) {
  const std::shared_ptr<GlyAxis> axis = axis_;
  if (!axis) {
    BackToIdle();
    return;
  }
  const Point local{SatSub(p.x, axis->GetX()), SatSub(p.y, axis->GetY())};
  if (!axis->HitTest(local)) ChangeState(&States().idle);
  const auto bar = axis->GetScrollBar();
  if (bar->HitTest({SatSub(local.x, bar->GetX()), SatSub(local.y, bar->GetY())}))
    ChangeState(SelectScrollBarState(graph, axis));
  SetCursorKind(1);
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
  effect_->SetAxis(axis_);
}

std::shared_ptr<GlyScrollBar> SttAxisScrollBar::GetScrollBar() const {
  return axis_ ? axis_->GetScrollBar() : nullptr;
}

bool SttAxisScrollBar::IsVertical() const {
  auto bar = GetScrollBar();
  return bar && bar->IsVertical();
}

bool SttAxisScrollBar::IsHot(int code) const {
  auto bar = GetScrollBar();
  return bar && bar->GetHot() == code;
}

void SttAxisScrollBar::SetHot(int code) const {
  if (auto bar = GetScrollBar()) bar->SetHot(code);
  Invalidate();
}

void SttAxisScrollBar::ScrollBy(int step) const {
  auto bar = GetScrollBar();
  if (!bar) return;
  const Rect t = bar->GetThumbRect();
  if (bar->IsVertical())
    bar->MoveThumb({t.left, SatSub(t.top, step)});
  else
    bar->MoveThumb({SatAdd(t.left, step), t.top});
  Invalidate();
}

void SttAxisScrollBar::ResetRange() const {
  auto bar = GetScrollBar();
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
  graph->SetEffect(nullptr);
  auto bar = GetScrollBar();
  SttSet &s = States();
  if (!bar || !bar->HitTest(b)) {
    if (bar) bar->SetHot(0);
    BackToIdle();
    return;
  }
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
    bar->SetHot(0);
    SetCursorKind(1);
  }
}

SttAxisScrollBarRepeat::~SttAxisScrollBarRepeat() {
  StopRepeat();
}

void SttAxisScrollBarRepeat::StartRepeat(int ms) {
  StopRepeat();
  WndGraph *host = Host();
  if (!host) return;
  timerHost_ = host;
  timer_ = host->Timers().Start(ms, [this](int id) {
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

Rect SttAxisScrollBarButton::Part() const {
  auto bar = GetScrollBar();
  if (!bar) return {};
  return inc_ ? bar->GetIncBtnRect() : bar->GetDecBtnRect();
}

void SttAxisScrollBarButton::Enter(const Point &) {
  SetHot(Hover());
  SetCursorKind(1);
}

void SttAxisScrollBarButton::OnMouseMove(const Point &p) {
  const bool on = OnPart(ToBar(p), Part());
  if (IsHot(Hover())) {
    if (!on) BackToBar();
  } else if (IsHot(Pressed())) {
    if (!on) SetHot(Off());
  } else if (IsHot(Off())) {
    if (on) {
      SetHot(Pressed());
      StartRepeat(50);
    }
  } else {
    SetCursorKind(1);
  }
}

void SttAxisScrollBarButton::OnLButtonDown(const Point &) {
  if (WndGraph *host = Host()) host->BeginScroll();
  SetHot(Pressed());
  ScrollBy(inc_ ? 2 : -2);
  ShowEffect();
  StartRepeat(500);
  if (WndGraph *host = Host()) host->SetCapture();
}

void SttAxisScrollBarButton::OnLButtonUp(const Point &) {
  if (WndGraph *host = Host()) host->EndScroll();
  StopRepeat();
  Release();
  BackToBar();
}

void SttAxisScrollBarButton::Tick() {
  if (!IsHot(Pressed())) return;
  ScrollBy(inc_ ? 2 : -2);
  StartRepeat(50);
  Invalidate();
}

Rect SttAxisScrollBarTrack::Part() const {
  auto bar = GetScrollBar();
  if (!bar) return {};
  return inc_ ? bar->GetIncScrRect() : bar->GetDecScrRect();
}

void SttAxisScrollBarTrack::Page() const {
  auto bar = GetScrollBar();
  if (!bar) return;
  if (inc_)
    bar->PageInc();
  else
    bar->PageDec();
  Invalidate();
}

void SttAxisScrollBarTrack::Enter(const Point &) {
  SetHot(Hover());
  SetCursorKind(1);
}

void SttAxisScrollBarTrack::OnMouseMove(const Point &p) {
  SetCursorKind(1);
  const bool on = OnPart(ToBar(p), Part());
  if (IsHot(Hover())) {
    if (!on) BackToBar();
  } else if (IsHot(Pressed())) {
    if (!on) SetHot(Off());
  } else if (IsHot(Off())) {
    if (on) {
      SetHot(Pressed());
      StartRepeat(50);
    }
  }
}

void SttAxisScrollBarTrack::OnLButtonDown(const Point &) {
  if (WndGraph *host = Host()) host->BeginScroll();
  SetHot(Pressed());
  Page();
  ShowEffect();
  StartRepeat(500);
  if (WndGraph *host = Host()) host->SetCapture();
}

void SttAxisScrollBarTrack::OnLButtonUp(const Point &) {
  if (WndGraph *host = Host()) host->EndScroll();
  StopRepeat();
  BackToBar();
  Release();
}

void SttAxisScrollBarTrack::Tick() {
  if (!IsHot(Pressed())) return;
  WndGraph *host = Host();
  Point p = host ? host->CursorPos() : Point{};
  p = {SatSub(p.x, graph->GetX()), SatSub(p.y, graph->GetY())};
  if (!OnPart(ToBar(p), Part())) {
    SetHot(Off());
    return;
  }
  Page();
  StartRepeat(50);
}

void SttAxisScrollBarScrBtn::Enter(const Point &) {
  SetHot(7);
  SetCursorKind(1);
}

void SttAxisScrollBarScrBtn::OnMouseMove(const Point &p) {
  auto bar = GetScrollBar();
  const Point b = ToBar(p);
  if (IsHot(7)) {
    if (!bar || !OnPart(b, bar->GetThumbRect())) BackToBar();
  } else if (IsHot(8)) {
    bar->MoveThumb({SatAdd(b.x, grab_.x), SatAdd(b.y, grab_.y)});
    Invalidate();
  } else {
    SetCursorKind(1);
  }
}

void SttAxisScrollBarScrBtn::OnLButtonDown(const Point &p) {
  auto bar = GetScrollBar();
  if (!bar) return;
  if (WndGraph *host = Host()) host->BeginScroll();
  SetHot(8);
  const Point b = ToBar(p);
  const Rect t = bar->GetThumbRect();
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
  ResetRange();
  Invalidate();
}

void SttAxisScrollBarEdge::Enter(const Point &) {
  SetHot(inc_ ? 10 : 13);
  SetCursorKind(Cursor());
}

void SttAxisScrollBarEdge::OnMouseMove(const Point &p) {
  SetCursorKind(Cursor());
  auto bar = GetScrollBar();
  if (!bar) return;
  const Point b = ToBar(p);
  if (IsHot(inc_ ? 11 : 14)) {
    if (inc_)
      bar->MoveIncEdge(b);
    else
      bar->MoveDecEdge(b);
    Invalidate();
  } else if (IsHot(inc_ ? 10 : 13) &&
             !OnPart(b, inc_ ? bar->GetIncEdgeRect() : bar->GetDecEdgeRect())) {
    BackToBar();
  }
}

void SttAxisScrollBarEdge::OnLButtonDown(const Point &) {
  if (WndGraph *host = Host()) host->BeginScroll();
  SetHot(inc_ ? 11 : 14);
  ShowEffect();
  if (WndGraph *host = Host()) host->SetCapture();
}

void SttAxisScrollBarEdge::OnLButtonUp(const Point &) {
  if (WndGraph *host = Host()) host->EndScroll();
  Release();
  BackToBar();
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
  if (result_ == 0) ChangeState(&States().idle);
  if (result_ != 1) graph->ResetEffect();
  Invalidate();
  SetCursorKind(1);
}

void SttCh::OnRButtonUp(const Point &) {
  if (WndGraph *host = Host()) host->OnChRButtonUp(ch_);
  BackToIdle();
}

// ---- SttScrollGraph ---------------------------------------------------------------------------

namespace {
void Snap(GlyGraph *g, std::initializer_list<int> sides, std::vector<AxisRangeSnapshot> *out) {
  out->clear();
  for (int side : sides)
    for (const auto &a : *g->GetAxisList(side))
      out->push_back({a, a->GetUnitsPerPixel(), a->GetVisibleMin(), a->GetVisibleMax()});
}

void Limits(const std::vector<AxisRangeSnapshot> &snaps, int *hi, int *lo) {
  *hi = 2147483647;
  *lo = -2147483647 - 1;
  for (const auto &s : snaps) {
    const double u = s.unitsPerPixel;
    const int up = SatInt(std::ceil((s.axis->GetTotalMax() - s.max) / u));
    const int down = SatInt(std::floor((s.axis->GetTotalMin() - s.min) / u));
    *hi = std::min(*hi, up);
    *lo = std::max(*lo, down);
  }
}

int ClampShift(int d, int hi, int lo) {
  return d > hi ? hi : (d < lo ? lo : d);
}
}  // namespace

void SttScrollGraph::Capture() {
  Snap(graph, {4, 8, 32}, &h_);
  Snap(graph, {1, 2}, &v_);
  Limits(h_, &hMax_, &hMin_);
  Limits(v_, &vMax_, &vMin_);
}

void SttScrollGraph::ApplyShift(int dx, int dy) {
  const int cx = ClampShift(dx, hMax_, hMin_);
  const int cy = ClampShift(dy, vMax_, vMin_);
  for (const auto &s : h_)
    s.axis->SetVisibleRange(s.min + cx * s.unitsPerPixel, s.max + cx * s.unitsPerPixel);
  for (const auto &s : v_)
    s.axis->SetVisibleRange(s.min + cy * s.unitsPerPixel, s.max + cy * s.unitsPerPixel);
}

void SttScrollGraph::ZoomIn() {
  if (drag_) return;
  for (auto *list : {&h_, &v_})
    for (const auto &s : *list) {
      const double w = (s.max - s.min) * 0.1;
      if (s.min + w < s.max - w && w > 1e-9) s.axis->SetVisibleRange(s.min + w, s.max - w);
    }
  Capture();
}

void SttScrollGraph::ZoomOut() {
  if (drag_) return;
  for (auto *list : {&h_, &v_})
    for (const auto &s : *list) {
      const double w = (s.max - s.min) * 0.125;
      s.axis->SetVisibleRange(s.min - w, s.max + w);
    }
  Capture();
}

bool SttScrollGraph::InPlot(const Point &p) const {
  auto frame = graph->GetFrame();
  return frame && frame->HitTest({SatSub(p.x, frame->GetX()), SatSub(p.y, frame->GetY())});
}

void SttScrollGraph::Enter(const Point &) {
  SetCursorKind(103);
  drag_ = false;
}

void SttScrollGraph::OnMouseMove(const Point &p) {
  if (drag_) {
    ApplyShift(SatSub(start_.x, p.x), SatSub(p.y, start_.y));
    Invalidate();
    return;
  }
  if (auto axis = FindAxisAt(graph, p)) {
    ChangeState(SelectAxisState(graph, axis));
    return;
  }
  SetCursorKind(InPlot(p) ? 103 : 1);
}

void SttScrollGraph::OnMouseWheel(unsigned, int delta, const Point &screen) {
  WndGraph *host = Host();
  Point p = screen;
  if (host) {
    const QPoint c = host->mapFromGlobal(QPoint(screen.x, screen.y));
    p = {c.x(), c.y()};
  }
  // A wheel event without a vertical step (a horizontal wheel or a touchpad) zooms nothing.
  const auto step = static_cast<std::int16_t>(delta);
  if (drag_ || step == 0 || !InPlot(p)) return;
  if (host) host->BeginScroll();
  Capture();
  if (step < 0)
    ZoomOut();
  else
    ZoomIn();
  Invalidate();
  if (host) host->EndScroll();
}

void SttScrollGraph::OnLButtonDown(const Point &p) {
  if (!InPlot(p)) return;
  if (WndGraph *host = Host()) host->BeginScroll();
  start_ = p;
  drag_ = true;
  Capture();
  SetCursorKind(104);
  if (WndGraph *host = Host()) host->SetCapture();
}

void SttScrollGraph::OnLButtonUp(const Point &p) {
  if (WndGraph *host = Host()) host->EndScroll();
  drag_ = false;
  SetCursorKind(InPlot(p) ? 103 : 1);
  Release();
}

void SttScrollGraph::OnRButtonUp(const Point &) {
  LeaveMode();
}

void SttScrollGraph::Shift(int dx, int dy) {
  if (WndGraph *host = Host()) host->BeginScroll();
  Capture();
  ApplyShift(dx, dy);
  Invalidate();
  if (WndGraph *host = Host()) host->EndScroll();
}

void SttScrollGraph::OnKeyDown(unsigned key, unsigned, unsigned) {
  switch (key) {
    case VK_ESCAPE:
      LeaveMode();
      break;
    case VK_LEFT:
      Shift(-32, 0);
      break;
    case VK_UP:
      Shift(0, 32);
      break;
    case VK_RIGHT:
      Shift(32, 0);
      break;
    case VK_DOWN:
      Shift(0, -32);
      break;
    default:
      break;
  }
}

// ---- SttZoom ----------------------------------------------------------------------------------

SttZoom::SttZoom() : effect_(std::make_shared<EffZoom>()) {}

namespace {
// The inside of the plot frame in graph coordinates.
Rect InsidePlot(GlyGraph *g) {
  auto frame = g->GetFrame();
  if (!frame) return {};
  Rect r = frame->GetRect();
  const int h = r.Height();
  r = {frame->GetX(), frame->GetY() + 1 - h, frame->GetX() + r.Width(), frame->GetY() + 1};
  InflateRect(r, -1, -1);
  return r;
}
}  // namespace

void SttZoom::Enter(const Point &) {
  SetCursorKind(105);
  pressed_ = false;
  effect_->SetRect(InsidePlot(graph));
}

void SttZoom::OnMouseMove(const Point &p) {
  SetCursorKind(105);
  if (!pressed_) return;
  effect_->x2 = p.x;
  effect_->y2 = p.y;
  Invalidate();
}

void SttZoom::OnLButtonDown(const Point &p) {
  pressed_ = true;
  effect_->x1 = effect_->x2 = p.x;
  effect_->y1 = effect_->y2 = p.y;
  graph->SetEffect(effect_);
  if (WndGraph *host = Host()) host->SetCapture();
}

void SttZoom::OnLButtonUp(const Point &p) {
  const Point s{effect_->x1, effect_->y1};
  if (std::llabs(static_cast<long long>(s.x) - p.x) <= 3 &&
      std::llabs(static_cast<long long>(s.y) - p.y) <= 3) {
    graph->ResetEffect();
    Release();
    return;
  }
  if (WndGraph *host = Host()) {
    switch (effect_->kind) {
      case 0:
        host->ZoomX(s.x, p.x);
        break;
      case 1:
        host->ZoomY(s.y, p.y);
        break;
      case 2:
        host->ZoomXY(s.x, p.x, s.y, p.y);
        break;
      default:
        break;
    }
  }
  graph->ResetEffect();
  Release();
}

void SttZoom::OnRButtonUp(const Point &) {
  LeaveMode();
}

void SttZoom::OnKeyDown(unsigned key, unsigned, unsigned) {
  if (key == VK_ESCAPE) LeaveMode();
}

// ---- insertion --------------------------------------------------------------------------------

void SttInsert::Enter(const Point &) {
  SetCursorKind(101);
  drag_ = false;
  auto frame = graph->GetFrame();
  if (!frame) return;
  Rect r = frame->GetRect();
  OffsetRect(r, frame->GetX() - r.left, 0);
  const int top = frame->GetY() + (r.top - r.bottom) + 1;
  OffsetRect(r, 0, top - r.top);
  InflateRect(r, -1, -1);
  SetPlotRect(r);
}

void SttInsert::OnMouseMove(const Point &p) {
  SetCursorKind(101);
  if (!drag_) return;
  SetEnd(p);
  Invalidate();
}

void SttInsert::OnLButtonDown(const Point &p) {
  drag_ = true;
  SetStart(p);
  SetEnd(p);
  graph->SetEffect(Effect());
  if (WndGraph *host = Host()) host->SetCapture();
}

void SttInsert::OnLButtonUp(const Point &p) {
  const Point s = Start();
  if (std::llabs(static_cast<long long>(s.x) - p.x) <= 10 &&
      std::llabs(static_cast<long long>(s.y) - p.y) <= 10) {
    graph->ResetEffect();
    Release();
    return;
  }
  if (auto shape = Create(s, p)) {
    if (WndGraph *host = Host())
      host->AddShape(shape);
    else
      graph->AddShape(shape);
  }
  graph->ResetEffect();
  Release();
}

void SttInsert::OnRButtonUp(const Point &) {
  LeaveMode();
}

void SttInsert::OnKeyDown(unsigned key, unsigned, unsigned) {
  if (key == VK_ESCAPE) LeaveMode();
}

std::shared_ptr<ShpLine> SttInsertLine::Make() {
  return Host() ? Host()->NewLine() : std::make_shared<ShpLine>();
}

std::shared_ptr<ShpLine> SttInsertArrow::Make() {
  return Host() ? Host()->NewArrow() : std::make_shared<ShpLine>();
}

std::shared_ptr<GlyShape> SttInsertLine::Create(const Point &s, const Point &p) {
  auto line = Make();
  line->SetOrigin(s);
  line->SetEnd({SatSub(p.x, s.x), SatSub(p.y, s.y)});
  return line;
}

namespace {
void PlaceBox(ShpRect &r, const Point &s, const Point &p) {
  r.SetOrigin(std::min(s.x, p.x), std::min(s.y, p.y));
  r.SetRect(0, 0, SatInt(std::fabs(double(s.x) - p.x)), SatInt(std::fabs(double(s.y) - p.y)));
}
}  // namespace

std::shared_ptr<GlyShape> SttInsertRect::Create(const Point &s, const Point &p) {
  auto rect = Host() ? Host()->NewRect() : std::make_shared<ShpRect>();
  PlaceBox(*rect, s, p);
  return rect;
}

std::shared_ptr<GlyShape> SttInsertTextBox::Create(const Point &s, const Point &p) {
  auto box = Host() ? Host()->NewTextBox() : std::make_shared<ShpTextBox>();
  PlaceBox(*box, s, p);
  if (box->autoSize) {
    box->autoSize = 0;
    box->Update(box.get(), GlyGlyph::NeedsLayout);
  }
  box->DoLayout(false);
  return box;
}

std::shared_ptr<GlyShape> SttInsertBallon::Create(const Point &s, const Point &p) {
  auto b = Host() ? Host()->NewBallon() : std::make_shared<ShpBallon>();
  b->SetOrigin(s);
  b->SetTextPos(SatSub(p.x, s.x), SatSub(p.y, s.y));
  b->DoLayout(false);
  return b;
}

// ---- shape editing ----------------------------------------------------------------------------

Point SttShape::Local(const Point &p) const {
  const Point o = shape_ ? shape_->GetOrigin() : Point{};
  return {SatSub(p.x, o.x), SatSub(p.y, o.y)};
}

void SttShape::HoverEnter() {
  SetCursorKind(100);
  graph->ResetEffect();
}

void SttShape::EndDrag() {
  if (WndGraph *host = Host()) host->OnShapeEditEnd(shape_);
  Release();
  BackToIdle();
}

void SttShapeLock::Enter(const Point &) {
  SetCursorKind(102);
  graph->ResetEffect();
  CaptureAndClip();
}

void SttShapeLock::OnMouseMove(const Point &) {
  SetCursorKind(102);
}

void SttShapeLock::OnLButtonUp(const Point &) {
  Release();
  BackToIdle();
}

void SttShapeMove::Enter(const Point &p) {
  SetCursorKind(100);
  graph->ResetEffect();
  origin_ = shape_ ? shape_->GetOrigin() : Point{};
  start_ = p;
  CaptureAndClip();
  if (WndGraph *host = Host()) host->OnShapeEditBegin(shape_);
}

void SttShapeMove::OnMouseMove(const Point &p) {
  SetCursorKind(100);
  if (!shape_) return;
  shape_->SetOrigin(SatAdd(origin_.x, SatSub(p.x, start_.x)),
                    SatAdd(origin_.y, SatSub(p.y, start_.y)));
  Invalidate();
}

namespace {
Rect StoredRect(const GlyShape &s) {
  const Rect r = s.GetRect();
  const Point o = s.GetOrigin();
  return {o.x, o.y, r.right + o.x - r.left, r.bottom + o.y - r.top};
}

void Resize(GlyShape &s, int code, const Rect &st, const Point &p) {
  auto dist = [](int a, int b) { return SatInt(std::fabs(double(a) - b)); };
  if (code & 1) {
    s.SetX(std::min(st.right, p.x));
    s.SetRight(dist(st.right, p.x));
  } else if (code & 2) {
    s.SetX(std::min(st.left, p.x));
    s.SetRight(dist(st.left, p.x));
  }
  if (code & 4) {
    s.SetY(std::min(st.bottom, p.y));
    s.SetBottom(dist(st.bottom, p.y));
  } else if (code & 8) {
    s.SetY(std::min(st.top, p.y));
    s.SetBottom(dist(st.top, p.y));
  }
}
}  // namespace

void SttShapeEdge::Enter(const Point &) {
  graph->ResetEffect();
  if (shape_) start_ = StoredRect(*shape_);
  CaptureAndClip();
  if (WndGraph *host = Host()) host->OnShapeEditBegin(shape_);
}

void SttShapeEdge::OnMouseMove(const Point &p) {
  if (!shape_) return;
  Resize(*shape_, code_, start_, p);
  Invalidate();
}

void SttRectEdge::Enter(const Point &) {
  graph->ResetEffect();
  if (shape_) start_ = StoredRect(*shape_);
  CaptureAndClip();
  if (WndGraph *host = Host()) host->OnShapeEditBegin(shape_);
}

void SttRectEdge::OnMouseMove(const Point &p) {
  if (!shape_) return;
  Resize(*shape_, code_, start_, p);
  Invalidate();
}

void SttLine::OnMouseMove(const Point &p) {
  auto *line = dynamic_cast<ShpLine *>(shape_.get());
  const int code = line ? line->HitPart(Local(p)) : 0;
  if (code == 1 || code == 2)
    SetCursorKind(11);
  else if (code == 16)
    SetCursorKind(100);
  else
    BackToIdle();
}

void SttLine::OnLButtonDown(const Point &p) {
  auto *line = dynamic_cast<ShpLine *>(shape_.get());
  const int code = line ? line->HitPart(Local(p)) : 0;
  if (code == 0) return;
  if (shape_->HasFlag(GlyGlyph::Locked)) {
    ChangeState(&States().shapeLock);
  } else if (code == 16) {
    ChangeState(States().idle.MoveStateFor(shape_));
  } else {
    States().lineEdge.SetShape(shape_);
    States().lineEdge.SetCode(code);
    ChangeState(&States().lineEdge);
  }
}

void SttLine::OnLButtonDblClk(const Point &) {
  if (WndGraph *host = Host()) host->OnLineDblClk(std::dynamic_pointer_cast<ShpLine>(shape_));
  BackToIdle();
}

void SttLine::OnRButtonUp(const Point &) {
  Release();
  if (WndGraph *host = Host()) host->OnLineRButtonUp(std::dynamic_pointer_cast<ShpLine>(shape_));
  BackToIdle();
}

void SttLineEdge::Enter(const Point &p) {
  graph->ResetEffect();
  start_ = p;
  auto *line = dynamic_cast<ShpLine *>(shape_.get());
  end0_ = line ? line->GetEnd() : Point{};
  CaptureAndClip();
  if (WndGraph *host = Host()) host->OnShapeEditBegin(shape_);
}

void SttLineEdge::OnMouseMove(const Point &p) {
  auto *line = dynamic_cast<ShpLine *>(shape_.get());
  if (!line) return;
  Point end;
  if (code_ == 1) {
    line->SetOrigin(p);
    end = {SatSub(SatAdd(end0_.x, start_.x), p.x), SatSub(SatAdd(end0_.y, start_.y), p.y)};
  } else {
    end = {SatSub(SatAdd(end0_.x, p.x), start_.x), SatSub(SatAdd(end0_.y, p.y), start_.y)};
  }
  line->SetEnd(end);
  Invalidate();
}

void SttRect::OnMouseMove(const Point &p) {
  auto *rect = dynamic_cast<ShpRect *>(shape_.get());
  const int code = rect ? rect->HitPart(Local(p)) : 0;
  switch (code) {
    case 1:
    case 2:
      SetCursorKind(9);
      break;
    case 4:
    case 8:
      SetCursorKind(10);
      break;
    case 5:
    case 10:
      SetCursorKind(7);
      break;
    case 6:
    case 9:
      SetCursorKind(8);
      break;
    case 4096:
      SetCursorKind(100);
      break;
    default:
      BackToIdle();
      break;
  }
}

void SttRect::OnLButtonDown(const Point &p) {
  auto *rect = dynamic_cast<ShpRect *>(shape_.get());
  const int code = rect ? rect->HitPart(Local(p)) : 0;
  if (code == 0) return;
  if (shape_->HasFlag(GlyGlyph::Locked))
    ChangeState(&States().shapeLock);
  else if (code == 4096)
    ChangeState(States().idle.MoveStateFor(shape_));
  else
    PressEdge(code);
}

void SttRect::PressEdge(int code) {
  States().rectEdge.SetShape(shape_);
  States().rectEdge.SetCode(code);
  ChangeState(&States().rectEdge);
}

void SttRect::DblClkHook() {
  if (WndGraph *host = Host()) host->OnRectDblClk(std::dynamic_pointer_cast<ShpRect>(shape_));
}

void SttRect::RButtonHook() {
  if (WndGraph *host = Host()) host->OnRectRButtonUp(std::dynamic_pointer_cast<ShpRect>(shape_));
}

void SttRect::OnLButtonDblClk(const Point &) {
  DblClkHook();
  BackToIdle();
}

void SttRect::OnRButtonUp(const Point &) {
  Release();
  RButtonHook();
  BackToIdle();
}

void SttTextBox::PressEdge(int code) {
  ChangeState(States().idle.EdgeStateFor(code, shape_));
}

void SttTextBox::DblClkHook() {
  if (WndGraph *host = Host()) host->OnTextBoxDblClk(std::dynamic_pointer_cast<ShpTextBox>(shape_));
}

void SttTextBox::RButtonHook() {
  if (WndGraph *host = Host())
    host->OnTextBoxRButtonUp(std::dynamic_pointer_cast<ShpTextBox>(shape_));
}

// ---- balloon editing --------------------------------------------------------------------------

void SttBallon::OnMouseMove(const Point &p) {
  ShpBallon *b = Ballon();
  const int code = b ? b->HitPart(Local(p)) : 0;
  switch (code) {
    case 16:
    case 32:
    case 64:
      SetCursorKind(100);
      break;
    case 48:
      SetCursorKind(11);
      break;
    case 256:
    case 512:
      SetCursorKind(9);
      break;
    case 1024:
    case 2048:
      SetCursorKind(10);
      break;
    case 1280:
    case 2560:
      SetCursorKind(7);
      break;
    case 1536:
    case 2304:
      SetCursorKind(8);
      break;
    default:
      BackToIdle();
      break;
  }
}

void SttBallon::OnLButtonDown(const Point &p) {
  ShpBallon *b = Ballon();
  const int code = b ? b->HitPart(Local(p)) : 0;
  if (code == 0) return;
  SttSet &s = States();
  if (shape_->HasFlag(GlyGlyph::Locked)) {
    ChangeState(&s.shapeLock);
  } else if (code == 16) {
    ChangeState(s.idle.MoveStateFor(shape_));
  } else if (code == 32) {
    s.ballonMoveText.SetShape(shape_);
    ChangeState(&s.ballonMoveText);
  } else if (code == 48) {
    s.ballonMoveStartPoint.SetShape(shape_);
    ChangeState(&s.ballonMoveStartPoint);
  } else {
    s.ballonEdge.SetShape(shape_);
    s.ballonEdge.SetCode(code);
    ChangeState(&s.ballonEdge);
  }
}

void SttBallon::OnLButtonDblClk(const Point &) {
  if (WndGraph *host = Host()) host->OnBallonDblClk(std::dynamic_pointer_cast<ShpBallon>(shape_));
  BackToIdle();
}

void SttBallon::OnRButtonUp(const Point &) {
  Release();
  if (WndGraph *host = Host())
    host->OnBallonRButtonUp(std::dynamic_pointer_cast<ShpBallon>(shape_));
  BackToIdle();
}

void SttBallonMoveText::Enter(const Point &p) {
  SetCursorKind(100);
  graph->ResetEffect();
  last_ = p;
  CaptureAndClip();
  if (WndGraph *host = Host()) host->OnShapeEditBegin(shape_);
}

void SttBallonMoveText::OnMouseMove(const Point &p) {
  ShpBallon *b = Ballon();
  if (!b) return;
  const Point e = b->Line().GetEnd();
  b->SetTextPos(SatAdd(e.x, SatSub(p.x, last_.x)), SatAdd(e.y, SatSub(p.y, last_.y)));
  last_ = p;
  Invalidate();
}

void SttBallonMoveStartPoint::Enter(const Point &p) {
  SetCursorKind(11);
  graph->ResetEffect();
  last_ = p;
  CaptureAndClip();
  if (WndGraph *host = Host()) host->OnShapeEditBegin(shape_);
}

void SttBallonMoveStartPoint::OnMouseMove(const Point &p) {
  ShpBallon *b = Ballon();
  if (!b) return;
  const Point d{SatSub(p.x, last_.x), SatSub(p.y, last_.y)};
  const Point o = b->GetOrigin();
  b->SetOrigin(SatAdd(o.x, d.x), SatAdd(o.y, d.y));
  const Point e = b->Line().GetEnd();
  b->SetTextPos(SatSub(e.x, d.x), SatSub(e.y, d.y));
  last_ = p;
  Invalidate();
}

void SttBallonEdge::Enter(const Point &) {
  graph->ResetEffect();
  if (ShpBallon *b = Ballon()) {
    start_ = b->TextBox().GetRect();
    OffsetRect(start_, b->TextBox().GetX(), b->TextBox().GetY());
  }
  CaptureAndClip();
  if (WndGraph *host = Host()) host->OnShapeEditBegin(shape_);
}

namespace {
// One axis of a balloon text-box resize: fixed side f, pointer q.
void BoxStep(ShpTextBox &box, bool horizontal, int f, int q) {
  const int c = SatInt(std::fabs(double(f) - q)), h = c / 2;
  const std::uint8_t a = box.align;
  if (horizontal) {
    if (a & 0x10) {
      box.SetX(std::min(f, q));
      box.SetRight(c);
    } else if (a & 0x20) {
      box.SetX(SatAdd(std::min(f, q), h));
      box.SetLeft(-h);
      box.SetRight(c - h);
    } else if (a & 0x40) {
      box.SetX(std::max(f, q));
      box.SetLeft(-c);
    }
  } else {
    if (a & 0x01) {
      box.SetY(std::min(f, q));
      box.SetBottom(c);
    } else if (a & 0x02) {
      box.SetY(SatAdd(std::min(f, q), h));
      box.SetTop(-h);
      box.SetBottom(c - h);
    } else if (a & 0x04) {
      box.SetY(std::max(f, q));
      box.SetTop(-c);
    }
  }
}
}  // namespace

void SttBallonEdge::OnMouseMove(const Point &p) {
  ShpBallon *b = Ballon();
  if (!b) return;
  ShpTextBox &box = b->TextBox();
  if (box.autoSize) {
    box.autoSize = 0;
    box.Update(&box, GlyGlyph::NeedsLayout);
  }
  const Point q = Local(p);
  if (code_ & 0x100) {
    BoxStep(box, true, start_.right, q.x);
    b->Line().SetEnd(box.GetOrigin());
  } else if (code_ & 0x200) {
    BoxStep(box, true, start_.left, q.x);
    b->Line().SetEnd(box.GetOrigin());
  }
  if (code_ & 0x400) {
    BoxStep(box, false, start_.bottom, q.y);
    b->Line().SetEnd(box.GetOrigin());
  } else if (code_ & 0x800) {
    BoxStep(box, false, start_.top, q.y);
    b->Line().SetEnd(box.GetOrigin());
  }
  Invalidate();
}

}  // namespace qz
