/*
 * Implements the states that insert annotation shapes and the states that edit them. SttInsert
 * draws a rubber band on an overlay effect clipped to the plot interior. On a release more than 10
 * pixels away, a subclass's Create builds a line, arrow, rectangle, text box or balloon, which
 * goes to the host window if there is one. Hover states for each shape kind hit-test the pointer
 * in shape-local coordinates to choose a cursor. On a press they hand the shape to a lock, move,
 * or edge state in the shared States() set. Drag states record their starting data in Enter,
 * update the shape on each move, and end with EndDrag, which notifies the host and returns to
 * idle.
 */
#include "graph/states_shape.h"

#include <cmath>
#include <cstdlib>

#include "graph/graph.h"
#include "graph/states.h"
#include "graph/wndgraph.h"

namespace qz {

// ---- insertion --------------------------------------------------------------------------------

void SttInsert::Enter(const Point &) {
  SetCursorKind(kCursorInsert);
  drag_ = false;
  auto frame = graph->GetFrame();
  if (!frame) return;
  Rect r = frame->GetRect();
  // Moves the frame rectangle so its left edge is at frame X, then so its bottom falls at frame Y
  // + 1. This gives the same interior as the zoom mode's plot rectangle after the shrink by 1.
  // Without a frame, the plot rect is left unchanged.
  OffsetRect(r, frame->GetX() - r.left, 0);
  const int top = frame->GetY() + (r.top - r.bottom) + 1;
  OffsetRect(r, 0, top - r.top);
  InflateRect(r, -1, -1);
  SetPlotRect(r);
}

void SttInsert::OnMouseMove(const Point &p) {
  SetCursorKind(kCursorInsert);
  // The band's end follows the pointer only after a press.
  if (!drag_) return;
  SetEnd(p);
  Invalidate();
}

void SttInsert::OnLButtonDown(const Point &p) {
  drag_ = true;
  SetStart(p);
  SetEnd(p);
  // The subclass's effect becomes the graph overlay until the release resets it; capture keeps the
  // release coming.
  graph->SetEffect(Effect());
  if (WndGraph *host = Host()) host->SetCapture();
}

void SttInsert::OnLButtonUp(const Point &p) {
  const Point s = Start();
  // Ends within 10 pixels of the start in both directions are treated as a click and create
  // nothing. Long long keeps the subtraction from overflowing.
  if (std::llabs(static_cast<long long>(s.x) - p.x) <= 10 &&
      std::llabs(static_cast<long long>(s.y) - p.y) <= 10) {
    graph->ResetEffect();
    Release();
    return;
  }
  // Create may return null, in which case nothing is added. Otherwise the host adds the shape when
  // present, or else the graph does.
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

bool SttInsert::OnKeyDown(unsigned key, unsigned, unsigned) {
  if (key != VK_ESCAPE) return false;
  LeaveMode();
  return true;
}

std::shared_ptr<ShpLine> SttInsertLine::Make() {
  // Uses the host's factory when there is a host, otherwise a default ShpLine.
  return Host() ? Host()->NewLine() : std::make_shared<ShpLine>();
}

std::shared_ptr<ShpLine> SttInsertArrow::Make() {
  // Without a host this falls back to a plain ShpLine, the same as SttInsertLine.
  return Host() ? Host()->NewArrow() : std::make_shared<ShpLine>();
}

std::shared_ptr<GlyShape> SttInsertLine::Create(const Point &s, const Point &p) {
  auto line = Make();
  line->SetOrigin(s);
  // The end is stored relative to the origin. Example: press (10,20), release (50,5) gives end
  // (40,-15).
  line->SetEnd({SatSub(p.x, s.x), SatSub(p.y, s.y)});
  return line;
}

namespace {
void PlaceBox(ShpRect &r, const Point &s, const Point &p) {
  // The origin goes to the smaller coordinate of each axis and the size to the absolute distance,
  // so dragging in any direction yields a non-negative box. Example: s (50,40), p (10,70) gives
  // origin (10,40) and rect 0,0,40,30.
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
  // Auto-size is switched off and layout requested, so the dragged size is what the box keeps.
  if (box->autoSize) {
    box->autoSize = 0;
    box->Update(box.get(), GlyGlyph::NeedsLayout);
  }
  box->DoLayout(false);
  return box;
}

std::shared_ptr<GlyShape> SttInsertBallon::Create(const Point &s, const Point &p) {
  auto b = Host() ? Host()->NewBallon() : std::make_shared<ShpBallon>();
  // The balloon's origin is the press point. Its text position is the release point relative to
  // that origin, and layout then runs on the result.
  b->SetOrigin(s);
  b->SetTextPos(SatSub(p.x, s.x), SatSub(p.y, s.y));
  b->DoLayout(false);
  return b;
}

// ---- shape editing ----------------------------------------------------------------------------

Point SttShape::Local(const Point &p) const {
  // Subtracts the shape's origin; with no shape the point is returned unchanged.
  const Point o = shape_ ? shape_->GetOrigin() : Point{};
  return {SatSub(p.x, o.x), SatSub(p.y, o.y)};
}

void SttShape::HoverEnter() {
  SetCursorKind(kCursorShape);
  // Entering a hover state removes any overlay left from an earlier mode.
  graph->ResetEffect();
}

void SttShape::BeginDrag() {
  graph->ResetEffect();
  CaptureAndClip();
  // The host hears OnShapeEditBegin here and OnShapeEditEnd in EndDrag, once per drag.
  if (WndGraph *host = Host()) host->OnShapeEditBegin(shape_);
}

void SttShape::EndDrag() {
  // The host is told before capture is released and the idle state resumes.
  if (WndGraph *host = Host()) host->OnShapeEditEnd(shape_);
  Release();
  BackToIdle();
}

void SttShapeLock::Enter(const Point &) {
  SetCursorKind(kCursorLocked);
  graph->ResetEffect();
  // A locked shape is not changed. The pointer is only held, so the matching release brings the
  // state back to idle.
  CaptureAndClip();
}

void SttShapeLock::OnMouseMove(const Point &) {
  SetCursorKind(kCursorLocked);
}

void SttShapeLock::OnLButtonUp(const Point &) {
  Release();
  BackToIdle();
}

void SttShapeMove::Enter(const Point &p) {
  SetCursorKind(kCursorShape);
  // The origin and press point at Enter are the base for every move. The new origin is always the
  // old origin plus the total pointer offset, so moves do not accumulate rounding.
  origin_ = shape_ ? shape_->GetOrigin() : Point{};
  start_ = p;
  BeginDrag();
}

void SttShapeMove::OnMouseMove(const Point &p) {
  SetCursorKind(kCursorShape);
  if (!shape_) return;
  shape_->SetOrigin(SatAdd(origin_.x, SatSub(p.x, start_.x)),
                    SatAdd(origin_.y, SatSub(p.y, start_.y)));
  Invalidate();
}

namespace {
Rect StoredRect(const GlyShape &s) {
  const Rect r = s.GetRect();
  const Point o = s.GetOrigin();
  // The left and top come from the origin, the right and bottom from the origin plus the rect's
  // width and height. Example: origin (100,50), rect 5,5,45,25 gives 100,50,140,70.
  return {o.x, o.y, r.right + o.x - r.left, r.bottom + o.y - r.top};
}

// The dragged side follows the pointer while the opposite side of st stays put. X or Y becomes the
// smaller of the two and the extent becomes their distance, so dragging past the fixed side flips
// the box. Example: st 100..140, dragging the left side to 150 gives X 140 and right extent 10.
// Left wins over right, and top over bottom, when both flags are set.
void Resize(GlyShape &s, ShpRect::Part sides, const Rect &st, const Point &p) {
  auto dist = [](int a, int b) { return SatInt(std::fabs(double(a) - b)); };
  if (HasAny(sides, ShpRect::kLeft)) {
    s.SetX(std::min(st.right, p.x));
    s.SetRight(dist(st.right, p.x));
  } else if (HasAny(sides, ShpRect::kRight)) {
    s.SetX(std::min(st.left, p.x));
    s.SetRight(dist(st.left, p.x));
  }
  if (HasAny(sides, ShpRect::kTop)) {
    s.SetY(std::min(st.bottom, p.y));
    s.SetBottom(dist(st.bottom, p.y));
  } else if (HasAny(sides, ShpRect::kBottom)) {
    s.SetY(std::min(st.top, p.y));
    s.SetBottom(dist(st.top, p.y));
  }
}
}  // namespace

void SttShape::BeginResize(Rect *start) {
  // The start rectangle is taken before BeginDrag; without a shape, *start is left as it was.
  if (shape_) *start = StoredRect(*shape_);
  BeginDrag();
}

void SttShape::ResizeTo(ShpRect::Part sides, const Rect &start, const Point &p) {
  if (!shape_) return;
  Resize(*shape_, sides, start, p);
  Invalidate();
}

void SttLine::OnMouseMove(const Point &p) {
  auto *line = dynamic_cast<ShpLine *>(shape_.get());
  const ShpLine::Part part = line ? line->HitPart(Local(p)) : ShpLine::kNone;
  // Either end point shows a size-all cursor and the body the shape cursor. Anything else, a
  // non-line shape included, leaves this hover state for idle.
  if (part == ShpLine::kStart || part == ShpLine::kEnd)
    SetCursorKind(kCursorSizeAll);
  else if (part == ShpLine::kBody)
    SetCursorKind(kCursorShape);
  else
    BackToIdle();
}

void SttLine::OnLButtonDown(const Point &p) {
  auto *line = dynamic_cast<ShpLine *>(shape_.get());
  const ShpLine::Part part = line ? line->HitPart(Local(p)) : ShpLine::kNone;
  // A press that hits no part is ignored.
  if (part == ShpLine::kNone) return;
  // Locked shapes go to the lock state whatever part was hit.
  if (shape_->HasFlag(GlyGlyph::Locked)) {
    ChangeState(&States().shapeLock);
  } else if (part == ShpLine::kBody) {
    ChangeState(States().idle.MoveStateFor(shape_));
  } else {
    // The edge state gets its shape and moved end before ChangeState enters it, since Enter and
    // each move read them.
    States().lineEdge.SetShape(shape_);
    States().lineEdge.SetMovedEnd(part);
    ChangeState(&States().lineEdge);
  }
}

void SttLine::OnLButtonDblClk(const Point &) {
  // The cast yields null if the shape is not a ShpLine.
  if (WndGraph *host = Host()) host->OnLineDblClk(std::dynamic_pointer_cast<ShpLine>(shape_));
  BackToIdle();
}

void SttLine::OnRButtonUp(const Point &) {
  // Capture is released before the host is notified.
  Release();
  if (WndGraph *host = Host()) host->OnLineRButtonUp(std::dynamic_pointer_cast<ShpLine>(shape_));
  BackToIdle();
}

void SttLineEdge::Enter(const Point &p) {
  start_ = p;
  auto *line = dynamic_cast<ShpLine *>(shape_.get());
  // The end offset at the press is the base for every move.
  end0_ = line ? line->GetEnd() : Point{};
  BeginDrag();
}

void SttLineEdge::OnMouseMove(const Point &p) {
  auto *line = dynamic_cast<ShpLine *>(shape_.get());
  if (!line) return;
  Point end;
  // Moving the start puts the origin at the pointer and recomputes the end offset, so the absolute
  // end stays at start_ + end0_. With the press on the start point, that is the original end.
  // Example: origin (0,0), end0 (50,0), press (0,0), pointer (10,5) gives end (40,-5), still
  // ending at (50,0).
  if (end_ == ShpLine::kStart) {
    line->SetOrigin(p);
    end = {SatSub(SatAdd(end0_.x, start_.x), p.x), SatSub(SatAdd(end0_.y, start_.y), p.y)};
  } else {
    // Moving the end leaves the origin and shifts the offset by the pointer's travel since the
    // press.
    end = {SatSub(SatAdd(end0_.x, p.x), start_.x), SatSub(SatAdd(end0_.y, p.y), start_.y)};
  }
  line->SetEnd(end);
  Invalidate();
}

void SttRect::OnMouseMove(const Point &p) {
  auto *rect = dynamic_cast<ShpRect *>(shape_.get());
  // Non-rectangles count as kNone and return to idle.
  switch (rect ? rect->HitPart(Local(p)) : ShpRect::kNone) {
    case ShpRect::kLeft:
    case ShpRect::kRight:
      SetCursorKind(kCursorSizeWE);
      break;
    case ShpRect::kTop:
    case ShpRect::kBottom:
      SetCursorKind(kCursorSizeNS);
      break;
    case ShpRect::kTopLeft:
    case ShpRect::kBottomRight:
      SetCursorKind(kCursorSizeNWSE);
      break;
    case ShpRect::kTopRight:
    case ShpRect::kBottomLeft:
      SetCursorKind(kCursorSizeNESW);
      break;
    case ShpRect::kInside:
      SetCursorKind(kCursorShape);
      break;
    default:
      BackToIdle();
      break;
  }
}

void SttRect::OnLButtonDown(const Point &p) {
  auto *rect = dynamic_cast<ShpRect *>(shape_.get());
  const ShpRect::Part part = rect ? rect->HitPart(Local(p)) : ShpRect::kNone;
  // Misses are ignored; locked shapes go to the lock state; the inside moves the shape; edges and
  // corners go to PressEdge.
  if (part == ShpRect::kNone) return;
  if (shape_->HasFlag(GlyGlyph::Locked))
    ChangeState(&States().shapeLock);
  else if (part == ShpRect::kInside)
    ChangeState(States().idle.MoveStateFor(shape_));
  else
    PressEdge(part);
}

void SttRect::PressEdge(ShpRect::Part sides) {
  // The shape and sides are set before ChangeState, because the edge state's Enter reads the shape
  // to take the starting rectangle.
  States().rectEdge.SetShape(shape_);
  States().rectEdge.SetSides(sides);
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

void SttTextBox::PressEdge(ShpRect::Part sides) {
  // Text boxes use the edge state the idle state picks for these sides and this shape, not
  // rectEdge.
  ChangeState(States().idle.EdgeStateFor(sides, shape_));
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
  // The line, the inside and the end show the shape cursor, and only the start point shows
  // size-all.
  ShpBallon *b = Ballon();
  switch (b ? b->HitPart(Local(p)) : ShpBallon::kNone) {
    case ShpBallon::kLine:
    case ShpBallon::kInside:
    case ShpBallon::kEnd:
      SetCursorKind(kCursorShape);
      break;
    case ShpBallon::kStart:
      SetCursorKind(kCursorSizeAll);
      break;
    case ShpBallon::kBoxLeft:
    case ShpBallon::kBoxRight:
      SetCursorKind(kCursorSizeWE);
      break;
    case ShpBallon::kBoxTop:
    case ShpBallon::kBoxBottom:
      SetCursorKind(kCursorSizeNS);
      break;
    case ShpBallon::kBoxTopLeft:
    case ShpBallon::kBoxBottomRight:
      SetCursorKind(kCursorSizeNWSE);
      break;
    case ShpBallon::kBoxTopRight:
    case ShpBallon::kBoxBottomLeft:
      SetCursorKind(kCursorSizeNESW);
      break;
    default:
      BackToIdle();
      break;
  }
}

void SttBallon::OnLButtonDown(const Point &p) {
  ShpBallon *b = Ballon();
  const ShpBallon::Part part = b ? b->HitPart(Local(p)) : ShpBallon::kNone;
  // The line moves the whole balloon, the inside moves the text, and the start point moves the
  // anchor. Every other hit part, the box edges and corners among them, goes to the edge state
  // with that part as its sides.
  if (part == ShpBallon::kNone) return;
  SttSet &s = States();
  if (shape_->HasFlag(GlyGlyph::Locked)) {
    ChangeState(&s.shapeLock);
  } else if (part == ShpBallon::kLine) {
    ChangeState(s.idle.MoveStateFor(shape_));
  } else if (part == ShpBallon::kInside) {
    s.ballonMoveText.SetShape(shape_);
    ChangeState(&s.ballonMoveText);
  } else if (part == ShpBallon::kStart) {
    s.ballonMoveStartPoint.SetShape(shape_);
    ChangeState(&s.ballonMoveStartPoint);
  } else {
    s.ballonEdge.SetShape(shape_);
    s.ballonEdge.SetSides(part);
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
  SetCursorKind(kCursorShape);
  // The press point starts the chain of incremental deltas.
  last_ = p;
  BeginDrag();
}

void SttBallonMoveText::OnMouseMove(const Point &p) {
  ShpBallon *b = Ballon();
  if (!b) return;
  const Point e = b->Line().GetEnd();
  // The text position is read back from the line's end and moved by the pointer's travel since the
  // last move. Example: end (30,-20), pointer moved (5,2), new position (35,-18).
  b->SetTextPos(SatAdd(e.x, SatSub(p.x, last_.x)), SatAdd(e.y, SatSub(p.y, last_.y)));
  last_ = p;
  Invalidate();
}

void SttBallonMoveStartPoint::Enter(const Point &p) {
  SetCursorKind(kCursorSizeAll);
  last_ = p;
  BeginDrag();
}

void SttBallonMoveStartPoint::OnMouseMove(const Point &p) {
  ShpBallon *b = Ballon();
  if (!b) return;
  const Point d{SatSub(p.x, last_.x), SatSub(p.y, last_.y)};
  const Point o = b->GetOrigin();
  // The origin moves by d while the text position moves by -d, so the text box stays where it was
  // in graph coordinates. Example: origin (100,100), end (30,-20), d (4,0) gives origin (104,100)
  // and end (26,-20), text still at (130,80).
  b->SetOrigin(SatAdd(o.x, d.x), SatAdd(o.y, d.y));
  const Point e = b->Line().GetEnd();
  b->SetTextPos(SatSub(e.x, d.x), SatSub(e.y, d.y));
  last_ = p;
  Invalidate();
}

void SttBallonEdge::Enter(const Point &) {
  if (ShpBallon *b = Ballon()) {
    // start_ is the box rectangle offset by the box's own X and Y, the frame OnMouseMove compares
    // with pointer positions from Local.
    start_ = b->TextBox().GetRect();
    OffsetRect(start_, b->TextBox().GetX(), b->TextBox().GetY());
  }
  BeginDrag();
}

namespace {
// One axis of a balloon text-box resize: fixed side f, pointer q.
void BoxStep(ShpTextBox &box, bool horizontal, int f, int q) {
  // c is the distance from the fixed side to the pointer and h its half, truncated. The align bits
  // are tested in order, and if none is set for the axis the box is left unchanged. Example with
  // 0x20: f 100, q 60 gives c 40, h 20, X 80, left -20, right 20.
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
  // Auto-size is turned off so the box keeps the dragged size.
  if (box.autoSize) {
    box.autoSize = 0;
    box.Update(&box, GlyGlyph::NeedsLayout);
  }
  const Point q = Local(p);
  // Each axis is resized against the opposite side of start_. After each step, the line's end is
  // set to the box origin so the pointer line stays attached to the box.
  if (HasAny(sides_, ShpBallon::kBoxLeft)) {
    BoxStep(box, true, start_.right, q.x);
    b->Line().SetEnd(box.GetOrigin());
  } else if (HasAny(sides_, ShpBallon::kBoxRight)) {
    BoxStep(box, true, start_.left, q.x);
    b->Line().SetEnd(box.GetOrigin());
  }
  if (HasAny(sides_, ShpBallon::kBoxTop)) {
    BoxStep(box, false, start_.bottom, q.y);
    b->Line().SetEnd(box.GetOrigin());
  } else if (HasAny(sides_, ShpBallon::kBoxBottom)) {
    BoxStep(box, false, start_.top, q.y);
    b->Line().SetEnd(box.GetOrigin());
  }
  Invalidate();
}

}  // namespace qz
