/*
 * Maps a double value range onto a run of pixels between two insets. Setting the total or visible
 * range, or the length, recomputes the units per pixel and asks the graph for a new layout. The
 * scroll bar mirrors the range, and its own moves come back through Update. Layout builds the
 * labels, then places the title and bar by side and sets the rectangle. The graph may thin or
 * shift the labels afterwards, and Draw paints the ticks, labels and axis line.
 */
#include "graph/axis.h"

#include <cmath>

namespace qz {

// The defaults agree with one another: range -50..100 on length 33 with insets of 16 leaves 1
// pixel, so unitsPerPixel_ starts at 150. The title starts hidden.
GlyAxis::GlyAxis(AxisSide side) : GlyGlyphInt(nullptr), side_(side) {
  title_ = std::make_shared<GlyShapeText>(this);
  title_->SetMeasure(true);
  title_->SetFlag(Visible, false);
  scrollBar_ = std::make_shared<GlyScrollBar>(this);
  scrollBar_->SetTotalRange(-50, 100);
  generate_ = std::make_shared<LabelGenerateAutoValue>(this);
  format_ = std::make_shared<LabelFormatValue>(1, this);
  labelDrawer_ = std::make_shared<GdiDrawStr>(this);
  labelDrawer_->SetColor(0xFFFFFF);
  tickDrawer_ = std::make_shared<GdiDrawLine>(this);
  tickDrawer_->SetColor(0xFFFFFF);
}

void GlyAxis::Update(Subject *subject, int flags) {
  // A scroll-bar move sets the axis's visible range. SetVisibleRange returns early when nothing
  // changed, so the bar's echo of the same range goes no further.
  if (subject == scrollBar_.get() && (flags & NeedsLayout))
    SetVisibleRange(scrollBar_->GetVisibleMin(), scrollBar_->GetVisibleMax());
  GlyGlyph::Update(subject, flags);
}

void GlyAxis::UpdateScale() {
  // Pixels between the insets. SetLength rejects lengths not above the insets' sum, so with these
  // insets the divisor stays at least 1. For example, length 200 gives 168 pixels, and range
  // 0..336 gives 2 units per pixel.
  const int divisor = length_ - startInset_ - endInset_;
  unitsPerPixel_ = (visMax_ - visMin_) / divisor;
}

int GlyAxis::ValueOffset(double v) const {
  // Example: visMin_ 0 and 0.5 units per pixel put value 10 at floor(20 + 1e-6) = 20.
  return PixelOffset(v - visMin_, unitsPerPixel_);
}

void GlyAxis::SetTotalRange(double min, double max) {
  // !(min < max) also rejects NaN. A new total range resets the visible range to all of it.
  if ((min == totalMin_ && max == totalMax_) || !(min < max)) return;
  // An endless range has no scale, nor has one whose span does not fit a double.
  if (!std::isfinite(min) || !std::isfinite(max) || !std::isfinite(max - min)) return;
  totalMin_ = visMin_ = min;
  totalMax_ = visMax_ = max;
  UpdateScale();
  scrollBar_->SetTotalRange(min, max);
  GlyGlyph::Update(this, NeedsLayout);
}

void GlyAxis::SetVisibleRange(double min, double max) {
  if ((min == visMin_ && max == visMax_) || !(min < max)) return;
  // Nudges of 1e-12 vanish at large magnitudes (times in seconds); the next representable
  // value then stands in for them.
  auto below = [](double v) {
    const double n = v - 1e-12;
    return n < v ? n : std::nextafter(v, -INFINITY);
  };
  auto above = [](double v) {
    const double n = v + 1e-12;
    return n > v ? n : std::nextafter(v, INFINITY);
  };
  // Example: with total 0..10, a request of 12..15 becomes just below 10 up to 10, a sliver at the
  // top end rather than an empty range.
  if (min < totalMin_) min = totalMin_;
  if (totalMax_ <= min) min = below(totalMax_);
  if (max > totalMax_) max = totalMax_;
  if (totalMin_ >= max) max = above(totalMin_);
  if (min == max) max = above(max);
  visMin_ = min;
  visMax_ = max;
  UpdateScale();
  scrollBar_->SetVisibleRange(min, max);
  GlyGlyph::Update(this, NeedsLayout);
}

void GlyAxis::SetLength(int pixels) {
  if (pixels == length_ || pixels <= 0 || pixels <= startInset_ + endInset_) return;
  length_ = pixels;
  UpdateScale();
  GlyGlyph::Update(this, NeedsLayout);
}

void GlyAxis::SetLabelFormat(std::shared_ptr<LabelFormat> format) {
  // The axis observes only the format; a replaced format is detached so it no longer notifies this
  // axis.
  if (format_) format_->Detach(this);
  format_ = std::move(format);
  if (format_) format_->Attach(this);
}

void GlyAxis::SetLabelGenerate(std::shared_ptr<LabelGenerate> generate) {
  generate_ = std::move(generate);
}

void GlyAxis::SetSide(AxisSide side) {
  if (side == side_) return;
  side_ = side;
  GlyGlyph::Update(this, NeedsLayout);
}

namespace {
// Left, right, top and bottom each have an alignment code of their own, and any other side gets
// the last one.
std::uint8_t AlignForSide(AxisSide side) {
  switch (side) {
    case 1:
      return 0x42;
    case 2:
      return 0x12;
    case 4:
      return 0x24;
    case 8:
      return 0x21;
    default:
      return 0x11;
  }
}
}  // namespace

void GlyAxis::AlignTitle() {
  title_->GetDrawStr()->SetAlign(AlignForSide(side_));
  title_->DoLayout(false);
}

// Label objects are reused and trimmed to the generated count. An unplaced side keeps them
// unpositioned with zero size.
void GlyAxis::BuildLabels() {
  std::vector<double> values;
  if (generate_) values = generate_->Generate(visMin_, visMax_);
  while (labels_.size() < values.size()) {
    auto label = std::make_shared<GlyShapeText>(this);
    label->SetDrawStr(labelDrawer_);
    labels_.push_back(std::move(label));
  }
  if (labels_.size() > values.size()) labels_.resize(values.size());
  labelWidth_ = labelHeight_ = 0;
  if (side_ != 1 && side_ != 2 && side_ != 4 && side_ != 8) return;
  labelDrawer_->SetAlign(AlignForSide(side_));
  for (size_t i = 0; i < values.size(); ++i) {
    GlyShapeText &label = *labels_[i];
    label.text = format_ ? format_->Format(values[i]) : QString();
    label.Update(&label, NeedsLayout);
    label.DoLayout(false);
    // Vertical axes grow upward, so their positions are negated on y. Labels sit one tick length
    // outside the line.
    const int along = SatAdd(startInset_, ValueOffset(values[i]));
    switch (side_) {
      case 1:
        label.SetOrigin(-tickLength_, SatSub(0, along));
        break;
      case 2:
        label.SetOrigin(tickLength_, SatSub(0, along));
        break;
      case 4:
        label.SetOrigin(along, -tickLength_);
        break;
      default:
        label.SetOrigin(along, tickLength_);
        break;
    }
    labelWidth_ = std::max(labelWidth_, label.GetWidth());
    labelHeight_ = std::max(labelHeight_, label.GetHeight());
  }
  // The formatted ends of the total range are measured too, so the label size covers them even
  // while they are scrolled out of view.
  if (format_) {
    GlyShapeText probe(nullptr);
    probe.SetDrawStr(labelDrawer_);
    for (double v : {totalMax_, totalMin_}) {
      probe.text = format_->Format(v);
      probe.DoLayout(true);
      labelWidth_ = std::max(labelWidth_, probe.GetWidth());
      labelHeight_ = std::max(labelHeight_, probe.GetHeight());
    }
  }
}

namespace {
// The rectangle a label covers, in the axis's coordinates.
Rect LabelBox(const GlyShapeText &label) {
  Rect r = label.GetRect();
  OffsetRect(r, label.GetX(), label.GetY());
  return r;
}

// Empty boxes never overlap, and boxes that merely touch do not count.
bool Overlap(const Rect &a, const Rect &b) {
  return !IsRectEmpty(a) && !IsRectEmpty(b) && a.left < b.right && b.left < a.right &&
         a.top < b.bottom && b.top < a.bottom;
}
}  // namespace

// Labels printed over each other cannot be read: while neighbours in the kept series overlap,
// only every second one of them is kept (then every fourth, ...).
void GlyAxis::ThinLabels() {
  // Example: with five labels where neighbours overlap, step 2 checks pairs (0,2) and (2,4). If
  // both are clear, labels 0, 2 and 4 remain. If no step clears, only the first label is kept.
  for (size_t step = 1; step < labels_.size(); step *= 2) {
    bool clear = true;
    for (size_t i = 0; clear && i + step < labels_.size(); i += step)
      clear = !Overlap(LabelBox(*labels_[i]), LabelBox(*labels_[i + step]));
    if (clear) {
      if (step == 1) return;
      std::vector<std::shared_ptr<GlyShapeText>> kept;
      for (size_t i = 0; i < labels_.size(); i += step) kept.push_back(labels_[i]);
      labels_ = std::move(kept);
      return;
    }
  }
  if (labels_.size() > 1) labels_.resize(1);
}

// The right edge is fixed first, then the left, so a label wider than the span ends aligned to
// `left`. Example: span 0..100 and box 90..120 give dx -20.
void GlyAxis::KeepLabelsWithin(int left, int right) {
  if (side_ != 4 && side_ != 8) return;
  for (const auto &label : labels_) {
    const Rect box = LabelBox(*label);
    int dx = 0;
    if (box.right > right) dx = right - box.right;
    if (box.left + dx < left) dx = left - box.left;
    if (dx != 0) label->ShiftText(dx);
  }
}

// The bar is 16 pixels thick and runs the axis's length. An unplaced side keeps its previous
// orientation and rectangle.
void GlyAxis::PlaceScrollBar() {
  if (side_ == 1 || side_ == 2) {
    scrollBar_->SetVertical(true);
    scrollBar_->SetRect(0, 0, 16, length_);
  } else if (side_ == 4 || side_ == 8) {
    scrollBar_->SetVertical(false);
    scrollBar_->SetRect(0, 0, length_, 16);
  }
  scrollBar_->DoLayout(false);
}

// The scale is refreshed even for a hidden axis, which ends with an empty rectangle. The labels
// are built before the title is placed because the title's offset uses their measured size.
void GlyAxis::Layout(bool) {
  UpdateScale();
  if (!IsVisible()) {
    SetRect(0, 0, 0, 0);
    return;
  }
  AlignTitle();
  BuildLabels();
  PlaceScrollBar();
  // The origin is the axis line's low-value end. The rectangle spans from the title's outer edge,
  // past labels and ticks, to the scroll bar on the other side.
  const int L = length_, W = labelWidth_, H = labelHeight_, t = tickLength_;
  Rect r{0, 0, 0, 0};
  GlyShapeText &title = *title_;
  GlyScrollBar &bar = *scrollBar_;
  switch (side_) {
    case 1:
      title.SetOrigin(-(W + t), -(L / 2));
      bar.SetOrigin(1, 1 - L);
      r.left = -title.GetWidth() + title.GetX();
      r.top = -L;
      r.right = bar.IsVisible() ? bar.GetWidth() + 1 : 0;
      break;
    case 2:
      title.SetOrigin(W + t, -(L / 2));
      bar.SetOrigin(-16, 1 - L);
      r.left = bar.IsVisible() ? -(bar.GetWidth() + 1) : 0;
      r.top = -L;
      r.right = title.GetWidth() + title.GetX();
      break;
    case 4:
      title.SetOrigin(L / 2, -(H + t));
      bar.SetOrigin(0, 1);
      r.top = title.GetY() - title.GetHeight();
      r.right = L;
      r.bottom = bar.IsVisible() ? bar.GetHeight() + 1 : 0;
      break;
    case 8:
      title.SetOrigin(L / 2, H + t);
      bar.SetOrigin(0, -16);
      r.top = bar.IsVisible() ? -(bar.GetHeight() + 1) : 0;
      r.right = L;
      r.bottom = title.GetHeight() + title.GetY();
      break;
    default:
      break;
  }
  bar.DoLayout(false);
  SetRect(r);
}

void GlyAxis::Draw(Dc *dc) {
  title_->DrawAt(dc);
  scrollBar_->DrawAt(dc);
  const bool vertical = side_ == 1 || side_ == 2;
  const bool horizontal = side_ == 4 || side_ == 8;
  if (!vertical && !horizontal) return;
  // Each tick runs from the axis line to its label's origin, one tick length out. An unplaced side
  // draws only the title and bar.
  for (const auto &label : labels_) {
    const Point o = label->GetOrigin();
    if (vertical)
      tickDrawer_->Draw(dc, 0, o.y, o.x, o.y);
    else
      tickDrawer_->Draw(dc, o.x, 0, o.x, o.y);
    label->DrawAt(dc);
  }
  // The 1-pixel white axis line uses its own pen, and the previous pen is selected back
  // afterwards.
  const Pen old = dc->SelectPen(SolidPen(1, 0xFFFFFF));
  dc->MoveTo(0, 0);
  if (vertical)
    dc->LineTo(0, -length_);
  else
    dc->LineTo(length_, 0);
  dc->SelectPen(old);
}

}  // namespace qz
