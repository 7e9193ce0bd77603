/*
 * Keeps a scroll bar's part rectangles in step with its total and visible value ranges. Layout
 * places the buttons, then derives Unit (value per track pixel) from them and turns the ranges
 * into grip and thumb rectangles. The Move and Page calls shift those rectangles in pixels, and
 * Finish turns them back into a range through SyncRange. Layout must run before Unit, the Move
 * calls or the Page calls, because they all read the button rectangles.
 */
#include "graph/scrollbar.h"

#include <algorithm>
#include <cmath>

namespace qz {

namespace {
void MoveRectTo(Rect &r, int left, int top) {
  OffsetRect(r, left - r.left, top - r.top);
}
// The tiny epsilon lets a quotient that is whole in exact arithmetic, such as 200 / (200 / 164.0),
// still floor to 164 when floating point lands it just below.
int Floor(double v) {
  return SatInt(std::floor(v + 1e-12));
}
}  // namespace

void GlyScrollBar::SetTotalRange(double min, double max) {
  // A range that is unchanged, empty, reversed or has a NaN end is ignored, because !(min < max)
  // is then true. An accepted range also resets the visible range to the whole total range.
  if ((min == totalMin_ && max == totalMax_) || !(min < max)) return;
  totalMin_ = visMin_ = min;
  totalMax_ = visMax_ = max;
  Update(this, NeedsLayout);
}

void GlyScrollBar::SetVisibleRange(double min, double max) {
  if ((min == visMin_ && max == visMax_) || !(min < max)) return;
  visMin_ = min;
  visMax_ = max;
  Update(this, NeedsLayout);
}

void GlyScrollBar::SetVertical(bool vertical) {
  const int v = vertical ? 1 : 0;
  if (v == vertical_) return;
  vertical_ = v;
  Update(this, NeedsLayout);
}

void GlyScrollBar::SetHot(Hot code) {
  if (code == hot_) return;
  hot_ = code;
  Update(this, NeedsRedraw);
}

double GlyScrollBar::Unit() const {
  // The track is the space between the buttons less one grip band, computed in long long. Example:
  // a bar 200 pixels high with 16-pixel buttons and edge 4 has a track of 184 - 16 - 4 = 164, so
  // the range -100..100 gives u = 200 / 164 ≈ 1.22.
  const long long track = vertical_ ? static_cast<long long>(decBtn_.top) - incBtn_.bottom - edge_
                                    : static_cast<long long>(incBtn_.left) - decBtn_.right - edge_;
  if (track <= 0) return 0.0;
  const double u = (totalMax_ - totalMin_) / static_cast<double>(track);
  // A total span that overflows to infinity also yields 0, so callers see either a usable unit or
  // 0.
  return std::isfinite(u) && u > 0 ? u : 0.0;
}

bool GlyScrollBar::IsOperable() const {
  return Unit() > 0;
}

// The buttons go first because Unit reads them. Vertical bars put incBtn_ at the top, and
// horizontal bars put it at the right, so values always grow toward incBtn_.
void GlyScrollBar::Layout(bool) {
  const Rect r = GetRect();
  const int b = button_, e = edge_;
  if (vertical_) {
    incBtn_ = {r.left, r.top, r.right, SatAdd(r.top, b)};
    decBtn_ = {r.left, SatSub(r.bottom, b), r.right, r.bottom};
  } else {
    incBtn_ = {SatSub(r.right, b), r.top, r.right, r.bottom};
    decBtn_ = {r.left, r.top, SatAdd(r.left, b), r.bottom};
  }
  const double u = Unit();
  if (u <= 0) {
    // No room for a thumb: the parts collapse where the track would start.
    const int at = vertical_ ? decBtn_.top : decBtn_.right;
    if (vertical_)
      incEdge_ = decEdge_ = thumb_ = {r.left, at, r.right, at};
    else
      incEdge_ = decEdge_ = thumb_ = {at, r.top, at, r.bottom};
    return;
  }
  if (vertical_) {
    // A value v sits floor((v - totalMin_) / u) pixels from the dec button. With the 164-pixel
    // track above and visible equal to total, yMax = 184 - 164 = 20, so the inc grip is [16, 20]
    // and the dec grip ends on decBtn_.top.
    const int yMax = SatSub(decBtn_.top, Floor((visMax_ - totalMin_) / u));
    const int yMin = SatSub(decBtn_.top, Floor((visMin_ - totalMin_) / u));
    incEdge_ = {r.left, SatSub(yMax, e), r.right, yMax};
    decEdge_ = {r.left, SatSub(yMin, e), r.right, yMin};
    thumb_ = {r.left, yMax, r.right, SatSub(yMin, e)};
  } else {
    const int xMax = SatAdd(decBtn_.right, Floor((visMax_ - totalMin_) / u));
    const int xMin = SatAdd(decBtn_.right, Floor((visMin_ - totalMin_) / u));
    decEdge_ = {xMin, r.top, SatAdd(xMin, e), r.bottom};
    incEdge_ = {xMax, r.top, SatAdd(xMax, e), r.bottom};
    thumb_ = {SatAdd(xMin, e), r.top, xMax, r.bottom};
  }
}

void GlyScrollBar::SyncRange() {
  const double u = Unit();
  if (u > 0) {
    if (vertical_) {
      // This is the inverse of Layout: each grip's pixel distance from the dec button times u
      // gives a visible end, so after a drag the range snaps to whole multiples of u. When the bar
      // is not operable the range stays as it was, but the flag is still cleared.
      visMax_ = totalMin_ + u * (decBtn_.top - incEdge_.bottom);
      visMin_ = totalMin_ + u * (decBtn_.top - decEdge_.bottom);
    } else {
      visMax_ = totalMin_ + u * (incEdge_.left - decBtn_.right);
      visMin_ = totalMin_ + u * (decEdge_.left - decBtn_.right);
    }
  }
  SetFlag(NeedsLayout, false);
}

void GlyScrollBar::Finish() {
  // The range is synced before Update, so anything reached through Update reads the range that the
  // rectangles now show.
  SyncRange();
  Update(this, NeedsLayout);
  // The rectangles just placed stay as they are until the range changes from elsewhere.
  SetFlag(NeedsLayout, false);
}

// p gives the wanted top (vertical) or left (horizontal) of the inc grip. It is clamped between
// the inc button and a point that leaves the thumb e pixels long; if those bounds cross, the first
// test wins.
void GlyScrollBar::MoveIncEdge(const Point &p) {
  if (!IsOperable()) return;
  const int e = edge_;
  if (vertical_) {
    int y = p.y;
    if (y < incBtn_.bottom)
      y = incBtn_.bottom;
    else if (y > thumb_.bottom - 2 * e)
      y = thumb_.bottom - 2 * e;
    MoveRectTo(incEdge_, incEdge_.left, y);
    thumb_.top = incEdge_.bottom;
  } else {
    int x = p.x;
    if (x > incBtn_.left - e)
      x = incBtn_.left - e;
    else if (x < thumb_.left + e)
      x = thumb_.left + e;
    MoveRectTo(incEdge_, x, incEdge_.top);
    thumb_.right = x;
  }
  Finish();
}

// The dec grip is clamped the same way, against the dec button and an e-pixel thumb, and the near
// side of the thumb follows it.
void GlyScrollBar::MoveDecEdge(const Point &p) {
  if (!IsOperable()) return;
  const int e = edge_;
  if (vertical_) {
    int y = p.y;
    if (y < thumb_.top + e)
      y = thumb_.top + e;
    else if (y > decBtn_.top - e)
      y = decBtn_.top - e;
    MoveRectTo(decEdge_, decEdge_.left, y);
    thumb_.bottom = y;
  } else {
    int x = p.x;
    if (x > thumb_.right - 2 * e)
      x = thumb_.right - 2 * e;
    else if (x < decBtn_.right)
      x = decBtn_.right;
    MoveRectTo(decEdge_, x, decEdge_.top);
    thumb_.left = decEdge_.right;
  }
  Finish();
}

// p gives the thumb's new top or left. Its size is kept, so the visible span keeps its pixel
// length, and both grips are placed against its ends.
void GlyScrollBar::MoveThumb(const Point &p) {
  if (!IsOperable()) return;
  const int e = edge_;
  if (vertical_) {
    int t = p.y;
    const int h = thumb_.Height();
    if (t < incBtn_.bottom + e)
      t = incBtn_.bottom + e;
    else if (t > decBtn_.top - e - h)
      t = decBtn_.top - e - h;
    MoveRectTo(thumb_, thumb_.left, t);
    MoveRectTo(incEdge_, incEdge_.left, t - e);
    MoveRectTo(decEdge_, decEdge_.left, thumb_.bottom);
  } else {
    int l = p.x;
    const int w = thumb_.Width();
    if (l > incBtn_.left - w - e)
      l = incBtn_.left - w - e;
    else if (l < decBtn_.right + e)
      l = decBtn_.right + e;
    MoveRectTo(thumb_, l, thumb_.top);
    MoveRectTo(incEdge_, thumb_.right, incEdge_.top);
    MoveRectTo(decEdge_, l - e, decEdge_.top);
  }
  Finish();
}

void GlyScrollBar::PageInc() {
  if (!IsOperable()) return;
  if (vertical_) {
    // d is the pixel length of the thumb plus both grips. Example: grips spanning 50..90 give d =
    // 40; with incBtn_.bottom = 16 the target top is max(10, 16) = 16, so dy = -34.
    const int d = decEdge_.bottom - incEdge_.top;
    const int top = std::max(incEdge_.top - d, incBtn_.bottom);
    const int dy = top - incEdge_.top;
    OffsetRect(incEdge_, 0, dy);
    OffsetRect(thumb_, 0, dy);
    OffsetRect(decEdge_, 0, dy);
  } else {
    const int d = incEdge_.right - decEdge_.left;
    const int left = std::min(incEdge_.left + d, incBtn_.left - edge_);
    const int dx = left - incEdge_.left;
    OffsetRect(incEdge_, dx, 0);
    OffsetRect(thumb_, dx, 0);
    OffsetRect(decEdge_, dx, 0);
  }
  Finish();
}

void GlyScrollBar::PageDec() {
  if (!IsOperable()) return;
  if (vertical_) {
    const int d = decEdge_.bottom - incEdge_.top;
    // The shift stops where the dec grip meets the dec button. At that end dy is 0, and Finish
    // still runs.
    const int top = std::min(decEdge_.top + d, decBtn_.top - edge_);
    const int dy = top - decEdge_.top;
    OffsetRect(incEdge_, 0, dy);
    OffsetRect(thumb_, 0, dy);
    OffsetRect(decEdge_, 0, dy);
  } else {
    const int d = incEdge_.right - decEdge_.left;
    const int left = std::max(decEdge_.left - d, decBtn_.right);
    const int dx = left - decEdge_.left;
    OffsetRect(incEdge_, dx, 0);
    OffsetRect(thumb_, dx, 0);
    OffsetRect(decEdge_, dx, 0);
  }
  Finish();
}

Rect GlyScrollBar::GetIncScrRect() const {
  if (vertical_) return {incBtn_.left, incBtn_.bottom, incBtn_.right, incEdge_.top};
  return {incEdge_.right, incBtn_.top, incBtn_.left, incBtn_.bottom};
}

Rect GlyScrollBar::GetDecScrRect() const {
  if (vertical_) return {decBtn_.left, decEdge_.bottom, decBtn_.right, decBtn_.top};
  return {decBtn_.right, decBtn_.top, decEdge_.left, decBtn_.bottom};
}

// ---- drawing ----------------------------------------------------------------------------------

void DrawButtonFace(Dc *dc, const Rect &r) {
  // Empty or inverted rectangles draw nothing. The white pen draws the left and top sides, then
  // the grey pen continues from the current position along the right and bottom sides.
  if (r.Width() <= 0 || r.Height() <= 0) return;
  dc->FillSolidRect(r, 0xC0C0C0);
  const Pen old = dc->SelectPen(SolidPen(1, 0xFFFFFF));
  dc->MoveTo(r.left, r.bottom - 1);
  dc->LineTo(r.left, r.top);
  dc->LineTo(r.right - 1, r.top);
  dc->SelectPen(SolidPen(1, 0x808080));
  dc->LineTo(r.right - 1, r.bottom - 1);
  dc->LineTo(r.left, r.bottom - 1);
  dc->SelectPen(old);
}

void DrawArrowButton(Dc *dc, const Rect &r, int direction) {
  DrawButtonFace(dc, r);
  const int cx = r.left + r.Width() / 2, cy = r.top + r.Height() / 2;
  // The arrow's half width s is a quarter of the shorter side, at least 1. For a 16 by 16 button
  // at (0, 0), the up arrow is (4, 10), (12, 10), (8, 5).
  const int s = std::max(1, std::min(r.Width(), r.Height()) / 4);
  std::vector<Point> tri;
  switch (direction) {
    case 0:
      tri = {{cx - s, cy + s / 2}, {cx + s, cy + s / 2}, {cx, cy - s / 2 - 1}};
      break;
    case 1:
      tri = {{cx - s, cy - s / 2}, {cx + s, cy - s / 2}, {cx, cy + s / 2 + 1}};
      break;
    case 2:
      tri = {{cx + s / 2, cy - s}, {cx + s / 2, cy + s}, {cx - s / 2 - 1, cy}};
      break;
    default:
      tri = {{cx - s / 2, cy - s}, {cx - s / 2, cy + s}, {cx + s / 2 + 1, cy}};
      break;
  }
  const Pen oldPen = dc->SelectPen(NullPen());
  const Brush oldBrush = dc->SelectBrush(SolidBrush(0));
  dc->Polygon(tri);
  dc->SelectBrush(oldBrush);
  dc->SelectPen(oldPen);
}

void GlyScrollBar::DrawBack(Dc *dc, const Rect &r) {
  dc->FillSolidRect(r, 0xFF0000);
}
void GlyScrollBar::DrawIncBtn(Dc *dc, const Rect &r) {
  DrawArrowButton(dc, r, vertical_ ? 0 : 3);
}
void GlyScrollBar::DrawDecBtn(Dc *dc, const Rect &r) {
  DrawArrowButton(dc, r, vertical_ ? 1 : 2);
}
void GlyScrollBar::DrawThumb(Dc *dc, const Rect &r) {
  DrawButtonFace(dc, r);
}
void GlyScrollBar::DrawIncEdge(Dc *dc, const Rect &r) {
  DrawButtonFace(dc, r);
}
void GlyScrollBar::DrawDecEdge(Dc *dc, const Rect &r) {
  DrawButtonFace(dc, r);
}
void GlyScrollBar::DrawIncScr(Dc *, const Rect &) {}
void GlyScrollBar::DrawDecScr(Dc *, const Rect &) {}

void GlyScrollBar::Highlight(Dc *dc, const Rect &r, Hot hoverCode, Hot pressCode) {
  // A zero code is skipped, so passing kNone as a track's hover code keeps the track plain while
  // hot_ is kNone.
  if (hoverCode && hot_ == hoverCode) DrawingManager(*dc).GrayRect(r);
  if (pressCode && hot_ == pressCode) DrawingManager(*dc).GrayRect(r, 80);
}

void GlyScrollBar::Draw(Dc *dc) {
  DrawBack(dc, GetRect());
  DrawIncBtn(dc, incBtn_);
  Highlight(dc, incBtn_, kIncBtnHover, kIncBtnPressed);
  DrawDecBtn(dc, decBtn_);
  Highlight(dc, decBtn_, kDecBtnHover, kDecBtnPressed);
  // Layout collapses the thumb, grips and tracks when the bar is not operable, so they are drawn
  // only while it is.
  if (!IsOperable()) return;
  DrawThumb(dc, thumb_);
  Highlight(dc, thumb_, kThumbHover, kThumbDrag);
  DrawIncEdge(dc, incEdge_);
  Highlight(dc, incEdge_, kIncEdgeHover, kIncEdgeDrag);
  DrawDecEdge(dc, decEdge_);
  Highlight(dc, decEdge_, kDecEdgeHover, kDecEdgeDrag);
  DrawIncScr(dc, GetIncScrRect());
  Highlight(dc, GetIncScrRect(), kNone, kIncTrackPressed);
  DrawDecScr(dc, GetDecScrRect());
  Highlight(dc, GetDecScrRect(), kNone, kDecTrackPressed);
}

}  // namespace qz
