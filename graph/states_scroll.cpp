/*
 * Implements two plot interaction states: panning and wheel zoom, and rubber-band zoom.
 * SttScrollGraph snapshots every axis's visible range and units-per-pixel in Capture and derives
 * pixel bounds that keep a pan inside each axis's total range. Drags, arrow keys and wheel steps
 * are then applied relative to that snapshot, so Capture must run before ApplyShift. SttZoom
 * writes the band's corners into a shared overlay effect between press and release. It then asks
 * the host window to zoom in x, y or both, according to the effect's kind.
 */
#include "graph/states_scroll.h"

#include <cmath>
#include <cstdlib>

#include "graph/graph.h"
#include "graph/states.h"
#include "graph/wndgraph.h"

namespace qz {

// ---- SttScrollGraph ---------------------------------------------------------------------------

namespace {
// Clears the list first, so repeated captures replace the snapshot rather than append to it.
void Snap(GlyGraph *g, std::initializer_list<AxisSide> sides, std::vector<AxisRangeSnapshot> *out) {
  out->clear();
  for (AxisSide side : sides)
    for (const auto &a : *g->GetAxisList(side))
      out->push_back({a, a->GetUnitsPerPixel(), a->GetVisibleMin(), a->GetVisibleMax()});
}

// For each axis, hi gets the pixels the range can move up before its visible max reaches the total
// max, and lo the (usually negative) pixels it can move down before its min reaches the total min.
// The tightest bound over all axes is kept, so one shift keeps every axis inside its total range.
// Example: total max 100, visible max 90, u 0.5 gives up = 20; total min 0, visible min 10 gives
// down = -20. With no snapshots, both stay at the int extremes and nothing is clamped.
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

// hi is tested first. Example: d 50, hi 20, lo -20 returns 20; d -5 is returned unchanged.
int ClampShift(int d, int hi, int lo) {
  return d > hi ? hi : (d < lo ? lo : d);
}
}  // namespace

void SttScrollGraph::Capture() {
  // Top, bottom and extra axes move together as horizontal, and left and right axes as vertical;
  // the limits are recomputed from the fresh snapshot.
  Snap(graph, {kSideTop, kSideBottom, kSideExtra}, &h_);
  Snap(graph, {kSideLeft, kSideRight}, &v_);
  Limits(h_, &hMax_, &hMin_);
  Limits(v_, &vMax_, &vMin_);
}

// Every axis moves by the same pixel count, converted through its own units-per-pixel and applied
// to the snapshot, not the current range. A drag can therefore pass its total offset on each move
// without drift. Example: snapshot 10..20, u 0.5, cx 4 gives 12..22.
void SttScrollGraph::ApplyShift(int dx, int dy) {
  const int cx = ClampShift(dx, hMax_, hMin_);
  const int cy = ClampShift(dy, vMax_, vMin_);
  for (const auto &s : h_)
    s.axis->SetVisibleRange(s.min + cx * s.unitsPerPixel, s.max + cx * s.unitsPerPixel);
  for (const auto &s : v_)
    s.axis->SetVisibleRange(s.min + cy * s.unitsPerPixel, s.max + cy * s.unitsPerPixel);
}

// Ignored during a drag, because the drag's shifts are relative to a snapshot that zooming would
// replace. Each range shrinks by 10% of its width at both ends, about its centre: 0..100 becomes
// 10..90. Axes whose margin is tiny, or whose range would invert, are left alone. The closing
// Capture makes the next zoom or shift start from the new ranges.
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
      // Widens by 12.5% per side, which undoes one ZoomIn exactly: 10..90 has width 80, so w is 10
      // and the result is 0..100. No clamp to the total range is applied here.
      const double w = (s.max - s.min) * 0.125;
      s.axis->SetVisibleRange(s.min - w, s.max + w);
    }
  Capture();
}

bool SttScrollGraph::InPlot(const Point &p) const {
  auto frame = graph->GetFrame();
  // The hit test works in frame-relative coordinates; without a frame no point is in the plot.
  return frame && frame->HitTest({SatSub(p.x, frame->GetX()), SatSub(p.y, frame->GetY())});
}

void SttScrollGraph::Enter(const Point &) {
  SetCursorKind(kCursorScroll);
  drag_ = false;
  // Discards any wheel angle left over from an earlier visit to this mode.
  wheel_ = 0;
}

void SttScrollGraph::OnMouseMove(const Point &p) {
  if (drag_) {
    // Dragging right makes dx negative, so horizontal ranges decrease. x uses start minus pointer,
    // while y uses pointer minus start.
    ApplyShift(SatSub(start_.x, p.x), SatSub(p.y, start_.y));
    Invalidate();
    return;
  }
  // Hovering an axis hands control to the axis selection state for that axis.
  if (auto axis = FindAxisAt(graph, p)) {
    ChangeState(SelectAxisState(graph, axis));
    return;
  }
  SetCursorKind(InPlot(p) ? kCursorScroll : kCursorArrow);
}

bool SttScrollGraph::OnMouseWheel(unsigned, int delta, const Point &screen) {
  WndGraph *host = Host();
  Point p = screen;
  if (host) {
    // Wheel positions arrive in screen coordinates and are mapped into the window with Qt's
    // mapFromGlobal; without a host they are used as given.
    const QPoint c = host->mapFromGlobal(QPoint(screen.x, screen.y));
    p = {c.x(), c.y()};
  }
  // A wheel event without a vertical step (a horizontal wheel) zooms nothing.
  const auto step = static_cast<std::int16_t>(delta);
  // Returning false leaves the event unhandled while dragging, for a zero step, or outside the
  // plot.
  if (drag_ || step == 0 || !InPlot(p)) return false;
  // Angle turned the other way drops what was left of the last direction.
  if ((wheel_ < 0) != (step < 0)) wheel_ = 0;
  wheel_ += step;
  // Division truncates toward zero and the remainder keeps its sign. Example: three steps of 40
  // reach 120, one ZoomIn, remainder 0. A step of -200 gives one ZoomOut and leaves -80. If wheel_
  // is 80 and then -40 arrives, wheel_ is reset to 0 and ends at -40.
  const int steps = wheel_ / 120;
  wheel_ %= 120;
  // The event is still consumed when the angle gathered so far is below one step.
  if (steps == 0) return true;
  if (host) host->BeginScroll();
  for (int i = 0; i < std::abs(steps); ++i) {
    // Takes a snapshot before every zoom, so the first one starts from the current ranges even if
    // they changed since the last capture.
    Capture();
    if (steps < 0)
      ZoomOut();
    else
      ZoomIn();
  }
  Invalidate();
  if (host) host->EndScroll();
  return true;
}

void SttScrollGraph::OnLButtonDown(const Point &p) {
  if (!InPlot(p)) return;
  // BeginScroll here is paired with EndScroll in OnLButtonUp.
  if (WndGraph *host = Host()) host->BeginScroll();
  start_ = p;
  drag_ = true;
  // The snapshot at the press is the base for every ApplyShift of this drag.
  Capture();
  SetCursorKind(kCursorScrolling);
  if (WndGraph *host = Host()) host->SetCapture();
}

void SttScrollGraph::OnLButtonUp(const Point &p) {
  if (WndGraph *host = Host()) host->EndScroll();
  drag_ = false;
  SetCursorKind(InPlot(p) ? kCursorScroll : kCursorArrow);
  Release();
}

void SttScrollGraph::OnRButtonUp(const Point &) {
  LeaveMode();
}

// A fresh snapshot makes the 32-pixel key step apply to the current ranges, clamped by the freshly
// computed limits.
void SttScrollGraph::Shift(int dx, int dy) {
  if (WndGraph *host = Host()) host->BeginScroll();
  Capture();
  ApplyShift(dx, dy);
  Invalidate();
  if (WndGraph *host = Host()) host->EndScroll();
}

bool SttScrollGraph::OnKeyDown(unsigned key, unsigned, unsigned) {
  // Left and down shift ranges negatively, right and up positively; keys other than Escape and the
  // arrows are not handled.
  switch (key) {
    case VK_ESCAPE:
      LeaveMode();
      return true;
    case VK_LEFT:
      Shift(-32, 0);
      return true;
    case VK_UP:
      Shift(0, 32);
      return true;
    case VK_RIGHT:
      Shift(32, 0);
      return true;
    case VK_DOWN:
      Shift(0, -32);
      return true;
    default:
      return false;
  }
}

// ---- SttZoom ----------------------------------------------------------------------------------

SttZoom::SttZoom() : effect_(std::make_shared<EffZoom>()) {}

namespace {
// The inside of the plot frame in graph coordinates.
Rect InsidePlot(GlyGraph *g) {
  // Without a frame, the empty rectangle is returned.
  auto frame = g->GetFrame();
  if (!frame) return {};
  Rect r = frame->GetRect();
  const int h = r.Height();
  // The frame's Y is taken as its bottom row. Example: X 50, Y 300, width 200, height 100 gives
  // {50, 201, 250, 301}, shrunk by 1 on each side to {51, 202, 249, 300}.
  r = {frame->GetX(), frame->GetY() + 1 - h, frame->GetX() + r.Width(), frame->GetY() + 1};
  InflateRect(r, -1, -1);
  return r;
}
}  // namespace

void SttZoom::Enter(const Point &) {
  SetCursorKind(kCursorZoom);
  pressed_ = false;
  // The effect is given the plot interior as its clipping rectangle.
  effect_->SetRect(InsidePlot(graph));
}

void SttZoom::OnMouseMove(const Point &p) {
  SetCursorKind(kCursorZoom);
  // Only the band's second corner follows the pointer, and only after a press.
  if (!pressed_) return;
  effect_->x2 = p.x;
  effect_->y2 = p.y;
  Invalidate();
}

void SttZoom::OnLButtonDown(const Point &p) {
  pressed_ = true;
  // Both corners start at the press point, and the overlay is installed on the graph. Mouse
  // capture keeps delivering the release even outside the window.
  effect_->x1 = effect_->x2 = p.x;
  effect_->y1 = effect_->y2 = p.y;
  graph->SetEffect(effect_);
  if (WndGraph *host = Host()) host->SetCapture();
}

void SttZoom::OnLButtonUp(const Point &p) {
  const Point s{effect_->x1, effect_->y1};
  // A release within 3 pixels of the press in both directions counts as a click and zooms nothing.
  // The differences are taken in long long, so extreme coordinates cannot overflow int.
  if (std::llabs(static_cast<long long>(s.x) - p.x) <= 3 &&
      std::llabs(static_cast<long long>(s.y) - p.y) <= 3) {
    graph->ResetEffect();
    Release();
    return;
  }
  if (WndGraph *host = Host()) {
    // Kind 0 zooms x, 1 zooms y and 2 zooms both; any other kind leaves the axes unchanged.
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
  // The overlay is removed and capture released on every path out of the release.
  graph->ResetEffect();
  Release();
}

void SttZoom::OnRButtonUp(const Point &) {
  LeaveMode();
}

bool SttZoom::OnKeyDown(unsigned key, unsigned, unsigned) {
  if (key != VK_ESCAPE) return false;
  LeaveMode();
  return true;
}

}  // namespace qz
