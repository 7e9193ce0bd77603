/*
 * Keeps each glyph's layout and redraw flags and passes them up the tree: a glyph registers its
 * parent as its observer, so a change marks the glyph and, through Update, every ancestor.
 * DoLayout turns a pending layout into a pending redraw, which DrawAt clears.
 */
#include "graph/glyph.h"

namespace qz {

GlyGlyph::GlyGlyph(GlyGlyph *parent) : parent_(parent) {
  if (parent && parent != this) Attach(parent);
}

void GlyGlyph::Update(Subject *, int flags) {
  flags_ |= static_cast<std::uint32_t>(flags);
  Notify(flags);
}

void GlyGlyph::SetMemento(std::shared_ptr<MementoGlyph> memento) {
  Update(this, NeedsLayout);
  memento.reset();
}

void GlyGlyph::Layout(bool) {}
void GlyGlyph::Draw(Dc *) {}

void GlyGlyph::SetParent(GlyGlyph *parent) {
  if (parent == this) return;
  if (parent_) Detach(parent_);
  Attach(parent);
  parent_ = parent;
}

void GlyGlyph::DoLayout(bool force) {
  if (!force && !HasFlag(NeedsLayout)) return;
  Layout(force);
  flags_ &= ~std::uint32_t(NeedsLayout);
  flags_ |= NeedsRedraw;
}

void GlyGlyph::DrawAt(Dc *dc) {
  if (!HasFlag(Visible)) return;
  const Point o = dc->GetWindowOrg();
  // Moves the window origin back by the glyph's origin, so Draw works in the glyph's own
  // coordinates; the old origin is restored afterwards.
  dc->SetWindowOrg(SatSub(o.x, GetX()), SatSub(o.y, GetY()));
  Draw(dc);
  dc->SetWindowOrg(o);
  flags_ &= ~std::uint32_t(NeedsRedraw);
}

void GlyGlyphInt::SetOrigin(int x, int y) {
  if (x == x_ && y == y_) return;
  x_ = x;
  y_ = y;
  Update(this, NeedsLayout);
}

void GlyGlyphInt::SetRect(int left, int top, int right, int bottom) {
  const Rect r{left, top, right, bottom};
  if (EqualRect(r, rect_)) return;
  rect_ = r;
  Update(this, NeedsLayout);
}

}  // namespace qz
