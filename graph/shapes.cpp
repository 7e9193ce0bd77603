/*
 * Implements the concrete shapes: a line from the shape's origin to a relative end, a rectangle
 * with double-valued sides, a text box that frames text in a rectangle, and a balloon that
 * contains a line and a text box. Hit tests work in local coordinates and name the part that was
 * hit. Each memento nests its base's memento so restoring walks the chain, and each SetMemento
 * ignores a memento of any other exact type.
 */
#include "graph/shapes.h"

#include <cmath>
#include <cstdlib>

namespace qz {

namespace {
int AwayFromZero(double v) {
  return SatInt(v > 0 ? std::ceil(v) : std::floor(v));
}
int ToleranceFromWidth(int width) {
  // Half the pen width, at least 3: a width of 10 gives 5, and a width of 5 gives 3.
  return width / 2 > 3 ? width / 2 : 3;
}
long long Abs64(long long v) {
  return v < 0 ? -v : v;
}
}  // namespace

// ---- ShpLine ----------------------------------------------------------------------------------

ShpLine::ShpLine(GlyGlyph *parent)
    : GlyShape(parent), drawer_(std::make_shared<GdiDrawLine>(this)) {}

void ShpLine::SetEnd(const Point &p) {
  // The end is stored as an offset from the shape's origin, which the line starts at.
  if (double(p.x) == dx_ && double(p.y) == dy_) return;
  dx_ = p.x;
  dy_ = p.y;
  Update(this, NeedsLayout);
}

int ShpLine::GetHitTolerance() const {
  return ToleranceFromWidth(drawer_->GetWidth());
}

ShpLine::Part ShpLine::HitPart(const Point &p) const {
  const int tol = GetHitTolerance();
  Rect grown = GetRect();
  InflateRect(grown, tol, tol);
  // p must lie in the bounds grown by tol on every side. The start is tested before the end, so on
  // a line shorter than tol the start wins.
  if (!PtInRect(grown, p)) return kNone;
  const Point a{0, 0};
  const Point b = GetEnd();
  if (Abs64(p.x) <= tol && Abs64(p.y) <= tol) return kStart;
  if (Abs64(static_cast<long long>(b.x) - p.x) <= tol &&
      Abs64(static_cast<long long>(b.y) - p.y) <= tol)
    return kEnd;
  // This uses the same normal-shift test as HitSegment, but with the width-based tolerance and the
  // start at (0, 0).
  const double theta = std::atan2(double(b.y), double(b.x)) - M_PI / 2;
  const int ox = AwayFromZero(tol * std::cos(theta)), oy = AwayFromZero(tol * std::sin(theta));
  const Point plus{SatAdd(p.x, ox), SatAdd(p.y, oy)};
  const Point minus{SatSub(p.x, ox), SatSub(p.y, oy)};
  if (Abs64(b.x) < tol || Abs64(b.y) < tol) return kBody;
  return LineSide(a, minus, b) * LineSide(a, plus, b) <= 0 ? kBody : kNone;
}

void ShpLine::Draw(Dc *dc) {
  const Point b = GetEnd();
  drawer_->Draw(dc, 0, 0, b.x, b.y);
}

std::shared_ptr<MementoGlyph> ShpLine::CreateMemento() const {
  auto m = std::make_shared<MementoShpLine>();
  m->base = CreateShapeMemento();
  m->dx = dx_;
  m->dy = dy_;
  return m;
}

void ShpLine::SetMemento(std::shared_ptr<MementoGlyph> memento) {
  auto m = ExactMemento<MementoShpLine>(memento);
  // The base origin and the end are restored without an Update.
  if (!m) return;
  RestoreShapeMemento(m->base);
  dx_ = m->dx;
  dy_ = m->dy;
}

// ---- ShpRect ----------------------------------------------------------------------------------

ShpRect::ShpRect(GlyGlyph *parent) : GlyShape(parent), drawer_(std::make_shared<GdiDrawRect>()) {
  drawer_->Attach(this);
}

void ShpRect::SetRect(int left, int top, int right, int bottom) {
  if (double(left) == left_ && double(top) == top_ && double(right) == right_ &&
      double(bottom) == bottom_)
    return;
  left_ = left;
  top_ = top;
  right_ = right;
  bottom_ = bottom;
  Update(this, NeedsLayout);
}

void ShpRect::StoreSide(double *side, int v) {
  if (double(v) == *side) return;
  *side = v;
  Update(this, NeedsLayout);
}

int ShpRect::GetHitTolerance() const {
  return ToleranceFromWidth(drawer_->GetPenWidth());
}

ShpRect::Part ShpRect::HitPart(const Point &p) const {
  // Only points inside the rectangle count, unlike the line's grown bounds. Each side within tol
  // is ORed in, so a point near a corner carries two sides and a narrow rectangle can carry both
  // left and right.
  if (!PtInRect(GetRect(), p)) return kNone;
  const int tol = GetHitTolerance();
  Part sides = kNone;
  if (Abs64(static_cast<long long>(GetLeft()) - p.x) <= tol) sides |= kLeft;
  if (Abs64(static_cast<long long>(GetTop()) - p.y) <= tol) sides |= kTop;
  if (Abs64(static_cast<long long>(GetRight()) - p.x) <= tol) sides |= kRight;
  if (Abs64(static_cast<long long>(GetBottom()) - p.y) <= tol) sides |= kBottom;
  return sides == kNone ? kInside : sides;
}

void ShpRect::Draw(Dc *dc) {
  drawer_->Draw(dc, GetRect());
}

std::shared_ptr<MementoShpRect> ShpRect::CreateRectMemento() const {
  auto m = std::make_shared<MementoShpRect>();
  m->base = CreateShapeMemento();
  m->left = left_;
  m->top = top_;
  m->right = right_;
  m->bottom = bottom_;
  return m;
}

std::shared_ptr<MementoGlyph> ShpRect::CreateMemento() const {
  return CreateRectMemento();
}

bool ShpRect::RestoreRectMemento(const std::shared_ptr<MementoGlyph> &memento) {
  auto m = ExactMemento<MementoShpRect>(memento);
  // The result of restoring the base is not checked, so the sides are restored even when the
  // nested shape memento is missing.
  if (!m) return false;
  RestoreShapeMemento(m->base);
  left_ = m->left;
  top_ = m->top;
  right_ = m->right;
  bottom_ = m->bottom;
  return true;
}

void ShpRect::SetMemento(std::shared_ptr<MementoGlyph> memento) {
  RestoreRectMemento(memento);
}

// ---- ShpTextBox -------------------------------------------------------------------------------

ShpTextBox::ShpTextBox(GlyGlyph *parent)
    : ShpRect(parent), drawStr_(std::make_shared<GdiDrawStr>()) {
  drawStr_->SetColor(0xFFFFFF);
  drawStr_->Attach(this);
}

void ShpTextBox::SetText(const QString &text) {
  if (text == text_) return;
  text_ = text;
  Update(this, NeedsLayout);
}

void ShpTextBox::Layout(bool) {
  if (!IsVisible()) {
    SetRect(0, 0, 0, 0);
    return;
  }
  // Each margin is half the frame's pen width plus 3. Example: a pen width of 2 gives 4, so
  // measured text of 50 by 12 grows to 58 by 20 before AlignRect places it.
  marginX_ = marginY_ = GetDrawRect()->GetPenWidth() / 2 + 3;
  Rect r;
  if (autoSize) {
    QImage img = Dc::MeasureImage();
    Dc dc(&img);
    r = drawStr_->Measure(&dc, text_);
    InflateRect(r, marginX_, marginY_);
    r = {0, 0, r.Width(), r.Height()};
  } else {
    r = {0, 0, GetWidth(), GetHeight()};
  }
  SetRect(AlignRect(r, align));
}

void ShpTextBox::Draw(Dc *dc) {
  GetDrawRect()->Draw(dc, GetRect());
  // The text is drawn in the rectangle shrunk by the margins from the last Layout, so Draw relies
  // on Layout having run.
  Rect inner = GetRect();
  InflateRect(inner, -marginX_, -marginY_);
  drawStr_->Draw(dc, text_, inner);
}

std::shared_ptr<MementoGlyph> ShpTextBox::CreateMemento() const {
  auto m = std::make_shared<MementoShpTextBox>();
  m->base = CreateRectMemento();
  m->autoSize = autoSize;
  m->align = align;
  return m;
}

void ShpTextBox::SetMemento(std::shared_ptr<MementoGlyph> memento) {
  auto m = ExactMemento<MementoShpTextBox>(memento);
  if (!m) return;
  RestoreRectMemento(m->base);
  autoSize = m->autoSize;
  align = m->align;
}

// ---- ShpBallon --------------------------------------------------------------------------------

ShpBallon::ShpBallon(GlyGlyph *parent) : GlyShape(parent) {
  line_.Attach(this);
  box_.Attach(this);
}

void ShpBallon::SetTextPos(int x, int y) {
  // The line's end and the box's origin share (x, y), which puts the box at the tip of the line.
  // Only the line end is compared for the early return.
  if (line_.GetEnd() == Point{x, y}) return;
  line_.SetEnd({x, y});
  box_.SetOrigin(x, y);
  Update(this, NeedsLayout);
}

void ShpBallon::Layout(bool force) {
  line_.DoLayout(force);
  box_.DoLayout(force);
}

void ShpBallon::Draw(Dc *dc) {
  line_.DrawAt(dc);
  box_.DrawAt(dc);
}

ShpBallon::Part ShpBallon::HitPart(const Point &p) const {
  using Box = ShpRect::Part;
  const Point o = box_.GetOrigin();
  // The box is tested first, in its own coordinates, so it wins where it overlaps the line.
  // Results that are not listed, such as kNone or a mix of opposite sides, fall through to the
  // line test, which gets p unchanged.
  switch (box_.HitPart({SatSub(p.x, o.x), SatSub(p.y, o.y)})) {
    case Box::kLeft:
      return kBoxLeft;
    case Box::kRight:
      return kBoxRight;
    case Box::kTop:
      return kBoxTop;
    case Box::kTopLeft:
      return kBoxTopLeft;
    case Box::kTopRight:
      return kBoxTopRight;
    case Box::kBottom:
      return kBoxBottom;
    case Box::kBottomLeft:
      return kBoxBottomLeft;
    case Box::kBottomRight:
      return kBoxBottomRight;
    case Box::kInside:
      return kInside;
    default:
      break;
  }
  switch (line_.HitPart(p)) {
    case ShpLine::kStart:
      return kStart;
    case ShpLine::kEnd:
      return kEnd;
    case ShpLine::kBody:
      return kLine;
    default:
      return kNone;
  }
}

std::shared_ptr<MementoGlyph> ShpBallon::CreateMemento() const {
  auto m = std::make_shared<MementoShpBallon>();
  m->base = CreateShapeMemento();
  // The casts hold because ShpLine and ShpTextBox both build exactly these memento types.
  m->line = std::static_pointer_cast<MementoShpLine>(line_.CreateMemento());
  m->textBox = std::static_pointer_cast<MementoShpTextBox>(box_.CreateMemento());
  return m;
}

void ShpBallon::SetMemento(std::shared_ptr<MementoGlyph> memento) {
  auto m = ExactMemento<MementoShpBallon>(memento);
  if (!m) return;
  RestoreShapeMemento(m->base);
  // A null nested memento fails the exact-type check in the child, which then stays unchanged.
  line_.SetMemento(m->line);
  box_.SetMemento(m->textBox);
}

}  // namespace qz
