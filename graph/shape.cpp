/*
 * Implements shapes whose origin is kept as doubles and saved in exact-type mementos, and a text
 * label that measures its own rectangle until one is set. Also holds the integer hit-test helpers
 * for segments, which use wider arithmetic so large coordinates do not overflow.
 */
#include "graph/shape.h"

#include <cmath>
#include <cstdlib>

namespace qz {

// ---- GlyShape ---------------------------------------------------------------------------------

void GlyShape::SetOrigin(int x, int y) {
  // An int setter equal to the stored double does nothing and sends no update.
  if (double(x) == x_ && double(y) == y_) return;
  x_ = x;
  y_ = y;
  Update(this, NeedsLayout);
}

void GlyShape::SetX(int x) {
  if (double(x) == x_) return;
  x_ = x;
  Update(this, NeedsLayout);
}

void GlyShape::SetY(int y) {
  if (double(y) == y_) return;
  y_ = y;
  Update(this, NeedsLayout);
}

std::shared_ptr<MementoGlyShape> GlyShape::CreateShapeMemento() const {
  auto m = std::make_shared<MementoGlyShape>();
  m->x = x_;
  m->y = y_;
  return m;
}

std::shared_ptr<MementoGlyph> GlyShape::CreateMemento() const {
  return CreateShapeMemento();
}

bool GlyShape::RestoreShapeMemento(const std::shared_ptr<MementoGlyph> &m) {
  // Only a memento of exactly MementoGlyShape is accepted, so a derived one such as MementoShpLine
  // is rejected. The origin is restored without an Update.
  auto shape = ExactMemento<MementoGlyShape>(m);
  if (!shape) return false;
  GlyGlyph::SetMemento(shape);
  x_ = shape->x;
  y_ = shape->y;
  return true;
}

void GlyShape::SetMemento(std::shared_ptr<MementoGlyph> memento) {
  RestoreShapeMemento(memento);
}

// ---- GlyShapeText -----------------------------------------------------------------------------

GlyShapeText::GlyShapeText(GlyGlyph *parent)
    : GlyShape(parent), drawer_(std::make_shared<GdiDrawStr>()) {
  drawer_->SetColor(0xFFFFFF);
  drawer_->Attach(this);
}

void GlyShapeText::SetRect(int left, int top, int right, int bottom) {
  const Rect r{left, top, right, bottom};
  if (EqualRect(r, rect_)) return;
  rect_ = r;
  // An explicit rectangle turns measuring off.
  measure_ = false;
  Update(this, NeedsLayout);
}

void GlyShapeText::StoreSide(int *side, int v) {
  if (*side == v) return;
  *side = v;
  measure_ = false;
  Update(this, NeedsLayout);
}

void GlyShapeText::SetLeft(int v) {
  StoreSide(&rect_.left, v);
}
void GlyShapeText::SetRight(int v) {
  StoreSide(&rect_.right, v);
}
void GlyShapeText::SetTop(int v) {
  StoreSide(&rect_.top, v);
}
void GlyShapeText::SetBottom(int v) {
  StoreSide(&rect_.bottom, v);
}

void GlyShapeText::Layout(bool) {
  // Hiding collapses the rectangle but keeps the measuring flag, so a text that was measuring
  // measures again once visible.
  if (!IsVisible()) {
    const bool remembered = measure_;
    SetRect(0, 0, 0, 0);
    if (measure_ != remembered) {
      measure_ = remembered;
      Update(this, NeedsLayout);
    }
    return;
  }
  if (!measure_) return;
  QImage img = Dc::MeasureImage();
  Dc dc(&img);
  // The result is assigned directly rather than through SetRect, so measuring stays on.
  rect_ = drawer_->Measure(&dc, text);
}

void GlyShapeText::Draw(Dc *dc) {
  drawer_->Draw(dc, text, rect_);
}

// ---- hit helpers ------------------------------------------------------------------------------

namespace {
// The magnitude of a product of two coordinate differences, which may exceed 64 bits.
unsigned __int128 AbsProduct(long long a, long long b) {
  // Differences of two ints fit in 33 bits, so their product can need 66 bits.
  const unsigned __int128 ua = static_cast<unsigned __int128>(a < 0 ? -a : a);
  const unsigned __int128 ub = static_cast<unsigned __int128>(b < 0 ? -b : b);
  return ua * ub;
}

int AwayFromZero(double v) {
  return SatInt(v > 0 ? std::ceil(v) : std::floor(v));
}
}  // namespace

int LineSide(Point a, Point p, Point b) {
  const auto c1 = AbsProduct(static_cast<long long>(b.y) - a.y, static_cast<long long>(p.x) - a.x);
  const auto c2 = AbsProduct(static_cast<long long>(p.y) - a.y, static_cast<long long>(b.x) - a.x);
  // Only magnitudes are compared. Example: a = (0, 0), b = (10, 10), p = (3, 5) gives 30 against
  // 50, so the result is -1.
  return c1 > c2 ? 1 : (c1 == c2 ? 0 : -1);
}

bool HitSegment(Point a, Point b, Point p) {
  constexpr int tol = 5;
  const long long px = p.x, py = p.y;
  if (px + tol < std::min(a.x, b.x) || std::max(a.x, b.x) < px - tol) return false;
  if (py + tol < std::min(a.y, b.y) || std::max(a.y, b.y) < py - tol) return false;
  // After a bounding-box test widened by tol, p is shifted tol pixels each way along the segment's
  // normal. It hits when the two shifted points give opposite or zero LineSide results. Segments
  // less than tol wide or tall pass on the box test alone.
  const double theta = std::atan2(double(b.y) - a.y, double(b.x) - a.x) - M_PI / 2;
  const int ox = AwayFromZero(tol * std::cos(theta)), oy = AwayFromZero(tol * std::sin(theta));
  const Point plus{SatAdd(p.x, ox), SatAdd(p.y, oy)};
  const Point minus{SatSub(p.x, ox), SatSub(p.y, oy)};
  if (std::llabs(static_cast<long long>(b.x) - a.x) < tol ||
      std::llabs(static_cast<long long>(b.y) - a.y) < tol)
    return true;
  return LineSide(a, minus, b) * LineSide(a, plus, b) <= 0;
}

Point RootToLocal(const GlyGlyph *glyph, Point p) {
  // The glyph's own origin is subtracted too, then the origin of each ancestor.
  for (const GlyGlyph *g = glyph; g; g = g->GetParent()) {
    const Point o = g->GetOrigin();
    p.x = SatSub(p.x, o.x);
    p.y = SatSub(p.y, o.y);
  }
  return p;
}

}  // namespace qz
