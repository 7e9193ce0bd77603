/*
 * Draws a graph's background, plot frame and grid lines. The grid glyph observes at most one x and
 * one y axis, draws a line at every label of each, and marks its style changed for any update not
 * coming from those axes, so that axis changes are judged by comparing LinePositions instead.
 */
#include "graph/decor.h"

namespace qz {

void GlyGraphBack::Draw(Dc *dc) {
  const Rect r = GetRect();
  DrawingManager dm(*dc);
  dm.FillGradient2(r, 0x000064, 0x0000FF, 0);
  // Shrinking the rectangle by the depth, 3, keeps the shadow band inside the glyph's rectangle.
  dm.DrawShadow({r.left, r.top, r.right - 3, r.bottom - 3}, 3, 100, 50);
}

void GlyGraphFrame::Draw(Dc *dc) {
  Rect r = GetRect();
  r.left += 1;
  r.top += 1;
  r.right -= 1;
  const Brush oldBrush = dc->SelectBrush(NullBrush());
  const Pen oldPen = dc->SelectPen(wide_);
  dc->Rectangle(r);
  dc->SelectPen(thin_);
  dc->Rectangle(r);
  dc->SelectPen(oldPen);
  dc->SelectBrush(oldBrush);
}

GlyGraphScaleLine::GlyGraphScaleLine(GlyGlyph *parent)
    : GlyGlyphInt(parent), line_(std::make_shared<GdiDrawLine>(this)) {
  line_->SetColor(0xC0C0C0);
}

void GlyGraphScaleLine::SetAxis(std::shared_ptr<GlyAxis> axis) {
  if (!axis) return;
  std::shared_ptr<GlyAxis> &member = (axis->GetSide() & 0x1C) ? axisX_ : axisY_;
  if (member == axis) return;
  if (member) member->Detach(this);
  member = std::move(axis);
  member->Attach(this);
  styleChanged_ = true;
  Update(this, NeedsRedraw);
}

void GlyGraphScaleLine::Update(Subject *subject, int flags) {
  // A null or foreign subject counts as a style change; updates from the two axes themselves do
  // not.
  if (!subject || (subject != axisX_.get() && subject != axisY_.get())) styleChanged_ = true;
  GlyGlyphInt::Update(subject, flags);
}

std::vector<int> GlyGraphScaleLine::LinePositions() const {
  // The label counts keep the two lists apart. For example, width 200, height 100, x labels at 0
  // and 50 and no y axis give {200, 100, 2, 0, 50}.
  std::vector<int> out{GetWidth(), GetHeight()};
  if (axisX_) {
    out.push_back(static_cast<int>(axisX_->GetLabels().size()));
    for (const auto &label : axisX_->GetLabels()) out.push_back(label->GetX());
  }
  if (axisY_) {
    out.push_back(static_cast<int>(axisY_->GetLabels().size()));
    for (const auto &label : axisY_->GetLabels()) out.push_back(label->GetY());
  }
  return out;
}

void GlyGraphScaleLine::Draw(Dc *dc) {
  const int w = GetWidth(), h = GetHeight();
  if (axisX_)
    for (const auto &label : axisX_->GetLabels()) {
      const int x = label->GetX();
      line_->Draw(dc, x, 0, x, -h);
    }
  if (axisY_)
    for (const auto &label : axisY_->GetLabels()) {
      const int y = label->GetY();
      line_->Draw(dc, 0, y, w, y);
    }
}

}  // namespace qz
